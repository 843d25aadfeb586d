#include "app/main_window.h"

namespace quillow {

void FileSorterApp::open_about_window() {}
void FileSorterApp::check_for_updates() {}

} // namespace quillow
