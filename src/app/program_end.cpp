#include "app/program_end.h"

#include <cstdio>
#include <cstdlib>

#include "app/run_channel.h"
#include "update/update_check.h"

namespace quillow {

int end_program(int code)
{
    // A sorting run still going must not keep the program alive, nor run
    // into the teardown of the process: end at once, as the user asked. The
    // same for an update check given up during its host name lookup, which
    // Qt's teardown would wait for.
    if (RunChannel::runs_in_progress() > 0 || update::update_check_left_running()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace quillow
