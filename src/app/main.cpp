#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>

#include "app/main_window.h"
#include "app/program_end.h"

namespace {

#if defined(Q_OS_LINUX) && !defined(Q_OS_ANDROID)
bool set_in_environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}
#endif

// On Linux, a window needs an X11 or Wayland session. Without one, Qt would
// abort (and leave a core dump) when the application is made; say so in a
// line instead. A platform chosen on purpose (offscreen, vnc, ...) is left
// to Qt.
bool desktop_session_missing(int argc, char* argv[])
{
#if defined(Q_OS_LINUX) && !defined(Q_OS_ANDROID)
    if (set_in_environment("QT_QPA_PLATFORM") || set_in_environment("DISPLAY") ||
        set_in_environment("WAYLAND_DISPLAY"))
        return false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return false;
    }
    return true;
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return false;
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    if (desktop_session_missing(argc, argv)) {
        std::fputs("Quillow needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                   "to run it without one, start it under Xvfb: xvfb-run quillow\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    // Wayland compositors take the taskbar icon from the desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quillow_app.Quillow"));
    int code = 0;
    {
        quillow::FileSorterApp window;
        window.show();
        code = QApplication::exec();
    }
    return quillow::end_program(code);
}
