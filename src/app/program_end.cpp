#include "app/program_end.h"

#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>

#include "app/run_channel.h"
#include "update/update_check.h"

namespace quillow {

namespace {

// Qt's teardown of its Wayland connection can wait forever: it stops its
// event thread for the main queue, which may quit with a read that the GUI
// thread prepared for it still pending, and the thread for the frame queue
// then waits in wl_display_read_events for that read, while the teardown
// waits for the thread. The compositor frees what the program holds there
// once the connection closes.
bool wayland_teardown_may_hang()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

int end_program(int code)
{
    // A sorting run still going must not keep the program alive, nor run
    // into the teardown of the process: end at once, as the user asked. The
    // same for an update check given up during its host name lookup, which
    // Qt's teardown would wait for, and for a connection to a Wayland
    // compositor.
    if (RunChannel::runs_in_progress() > 0 || update::update_check_left_running() ||
        wayland_teardown_may_hang()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace quillow
