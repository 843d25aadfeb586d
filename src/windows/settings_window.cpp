#include "app/main_window.h"

namespace quillow {

void FileSorterApp::open_settings_window() {}
void FileSorterApp::_restart_app() {}

} // namespace quillow
