#include "app/main_window.h"

namespace quillow {

void FileSorterApp::open_file_type_selector() {}
void FileSorterApp::update_selected_file_types() {}

} // namespace quillow
