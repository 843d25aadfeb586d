#include "app/main_window.h"

namespace quillow {

FileSorterApp::FileSorterApp()
{
    config_file = QString::fromUtf8(settings::CONFIG_FILE);
    load_and_apply_settings();
    setWindowTitle(QStringLiteral("Quillow"));
    resize(850, 750);
    setMinimumSize(800, 700);
}

FileSorterApp::~FileSorterApp() = default;

void FileSorterApp::set_operation_mode(const QString& mode) { operation_mode_var = mode; }
void FileSorterApp::update_operation_button_styles() {}
void FileSorterApp::apply_settings_to_ui(const settings::Record&) {}
void FileSorterApp::browse_origin() {}
void FileSorterApp::browse_dest() {}
void FileSorterApp::log(const QString&) {}
void FileSorterApp::start_sorting_thread(bool) {}

} // namespace quillow
