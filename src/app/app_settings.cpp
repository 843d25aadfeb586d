// The main window's settings record: loading at start-up, saving from the
// Settings window.
#include "app/main_window.h"

namespace quillow {

void FileSorterApp::load_and_apply_settings()
{
    settings = settings::load_settings(config_file.toStdString());
}

void FileSorterApp::save_settings(const settings::Record& new_settings)
{
    settings::save_settings(config_file.toStdString(), new_settings);
    settings = new_settings;
}

} // namespace quillow
