#pragma once

#include <system_error>

namespace quillow {

// What FileSorterApp::_restart_app calls once its windows are closed to start
// the new run; it returns only when the new run could not be started.
// restart_process (app/restart.h) unless a test puts its own in place;
// nullptr restores it.
using ProcessRestarter = std::error_code (*)();
void set_process_restarter(ProcessRestarter restarter);

} // namespace quillow
