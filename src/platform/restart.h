#pragma once

#include <system_error>

namespace quillow {

// Starts the program anew: its own executable file, with the command-line
// arguments it was started with, in the working directory it runs in.
// On POSIX the running process is replaced in place (execv); on Windows a
// new process is started and this one ends at once. Either way the call does
// not return when the new run starts; it returns the reason when it cannot.
// Buffered standard output is flushed first.
std::error_code restart_process();

// What the program calls to start its new run: restart_process unless a
// test puts its own in place; nullptr restores it.
using ProcessRestarter = std::error_code (*)();
void set_process_restarter(ProcessRestarter restarter);
ProcessRestarter process_restarter();

} // namespace quillow
