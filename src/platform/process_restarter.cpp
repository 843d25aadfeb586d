/*
 * Keeps the current restart function in one replaceable, process-wide pointer.
 */
#include "platform/restart.h"

namespace quillow {

namespace {

ProcessRestarter g_restarter = &restart_process;

} // namespace

void set_process_restarter(ProcessRestarter restarter)
{
    // The pointer never becomes null, so callers can invoke it unchecked.
    g_restarter = restarter ? restarter : &restart_process;
}

ProcessRestarter process_restarter()
{
    return g_restarter;
}

} // namespace quillow
