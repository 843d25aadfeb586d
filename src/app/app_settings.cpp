// The main window's settings record: loading at start-up, saving from the
// Settings window.
#include "app/appearance.h"
#include "app/main_window.h"

namespace quillow {

namespace {

std::filesystem::path settings_path(const QString& config_file)
{
    return std::filesystem::path(config_file.toStdU16String());
}

} // namespace

void FileSorterApp::load_and_apply_settings()
{
    settings = settings::load_settings(settings_path(config_file));
    // The colour theme must be in place before the first widget of the form
    // is made: widgets take it when they are created.
    auto& appearance = Appearance::instance();
    appearance.set_appearance_mode(QString::fromStdString(settings::read_theme(settings)));
    appearance.set_default_color_theme(QString::fromStdString(settings::read_color_theme(settings)));
}

void FileSorterApp::save_settings(const settings::Record& new_settings)
{
    settings::save_settings(settings_path(config_file), new_settings);
    settings = new_settings;
}

} // namespace quillow
