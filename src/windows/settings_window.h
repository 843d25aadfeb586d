#pragma once

#include <functional>

#include <QWidget>

#include "settings/preferences.h"

class QCheckBox;
class QComboBox;
class QVBoxLayout;

namespace quillow {

class OperationToggle;

// The Settings window: appearance mode, accent colour, and the operation
// mode and subfolder option the form starts with. It shows `current` and
// hands the chosen values to `save`, which stores them or throws; a failed
// save leaves the window as it was. When a stored change needs a restart it
// asks, 50 ms later, whether to restart now.
class SettingsWindow final : public QWidget {
    Q_OBJECT
public:
    using Saver = std::function<void(const settings::Preferences&)>;

    SettingsWindow(QWidget* parent, const settings::Preferences& current, Saver save);

    // "Reset": the defaults into the window; nothing is saved or applied.
    void reset_to_defaults();
    // "Save & Close": applies a new appearance mode, saves, then closes the
    // window or asks for the restart that a changed start value needs.
    void save_and_close();

signals:
    // A new appearance mode was put into effect by "Save & Close".
    void appearance_mode_changed();
    // "Yes" to the restart question; the window has closed itself.
    void restart_requested();

private:
    void build_menus(QVBoxLayout* stack);
    void build_operation(QVBoxLayout* stack);
    void build_buttons(QVBoxLayout* stack);
    // The values the window shows now.
    settings::Preferences chosen() const;
    void show_restart_dialog(bool theme_changed);

    Saver save;
    // What is stored: the values shown at the start, then those last saved.
    settings::Preferences stored;
    QComboBox* theme_menu = nullptr;
    QComboBox* color_theme_menu = nullptr;
    QComboBox* month_menu = nullptr;
    // The window's own operation mode, apart from the main window's.
    OperationToggle* settings_op_mode_var = nullptr;
    QComboBox* default_date_menu = nullptr;
    QCheckBox* subfolders_check = nullptr;
};

} // namespace quillow
