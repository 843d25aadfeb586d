#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "app/main_window.h"
#include "app/run_channel.h"
#include "update/update_check.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Wayland compositors take the taskbar icon from the desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quillow_app.Quillow"));
    int code = 0;
    {
        quillow::FileSorterApp window;
        window.show();
        code = QApplication::exec();
    }
    // A sorting run still going must not keep the program alive, nor run
    // into the teardown of the process: end at once, as the user asked. The
    // same for an update check given up during its host name lookup, which
    // Qt's teardown would wait for.
    if (quillow::RunChannel::runs_in_progress() > 0 || quillow::update::update_check_left_running()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
