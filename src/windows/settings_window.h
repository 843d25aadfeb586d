#pragma once

#include <functional>
#include <system_error>

#include <QWidget>

#include "settings/preferences.h"

namespace quillow {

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

signals:
    // A new appearance mode was put into effect by "Save & Close".
    void appearance_mode_changed();
    // "Yes" to the restart question; the window has closed itself.
    void restart_requested();
};

// What the main window calls to start the new run once its windows are
// closed; it returns only when the new run could not be started.
// restart_process (platform/restart.h) unless a test puts its own in place;
// nullptr restores it.
using ProcessRestarter = std::error_code (*)();
void set_process_restarter(ProcessRestarter restarter);
ProcessRestarter process_restarter();

} // namespace quillow
