// The program as its own main() runs it, for the stacking test on X11 with a
// window manager: once the main window is on the screen it opens the
// secondary window its first argument names ("about", "settings" or
// "picker"), and with a second argument "dialog" a dialog over that window
// too, as the update check's result over About or the restart question over
// Settings comes. When all are on the screen it prints "ready" and waits,
// as the program does, for its main window to be closed.
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include "app/main_window.h"
#include "app/program_end.h"
#include "widgets/dialogs.h"

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

bool on_screen(const QWidget* window)
{
    return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const char* open = argc > 1 ? argv[1] : "";
    const bool dialog = argc > 2 && std::strcmp(argv[2], "dialog") == 0;
    const char* name = std::strcmp(open, "about") == 0      ? "about_window"
                       : std::strcmp(open, "settings") == 0 ? "settings_window"
                       : std::strcmp(open, "picker") == 0   ? "file_type_selector"
                                                            : nullptr;
    if (!name) {
        std::fprintf(stderr, "usage: stacking_probe about|settings|picker [dialog]\n");
        return 2;
    }
    int code = 0;
    {
        quillow::FileSorterApp window;
        window.show();
        // Checked every 50 ms: the window system shows windows in its own time.
        QTimer poll;
        int step = 0;
        QObject::connect(&poll, &QTimer::timeout, &window, [&] {
            auto* secondary = window.findChild<QWidget*>(QLatin1String(name));
            if (step == 0 && on_screen(&window)) {
                if (std::strcmp(open, "about") == 0)
                    window.open_about_window();
                else if (std::strcmp(open, "settings") == 0)
                    window.open_settings_window();
                else
                    window.open_file_type_selector();
                step = 1;
            } else if (step == 1 && on_screen(secondary)) {
                if (dialog && std::strcmp(open, "settings") == 0)
                    new quillow::CustomQuestionBox(secondary, QStringLiteral("Restart Required"),
                                                   QStringLiteral("Restart now?"));
                else if (dialog)
                    new quillow::CustomMessageBox(secondary, QStringLiteral("Update Error"),
                                                  QStringLiteral("Could not reach the server."));
                step = 2;
            } else if (step == 2) {
                for (const QWidget* box : secondary->findChildren<quillow::CustomDialog*>()) {
                    if (!on_screen(box))
                        return;
                }
                poll.stop();
                say("ready");
            }
        });
        poll.start(50);
        code = QApplication::exec();
    }
    say("ended");
    return quillow::end_program(code);
}
