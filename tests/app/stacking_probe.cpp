// The program as its own main() runs it, for the stacking test on X11 with a
// window manager: once the main window is on the screen it opens the
// secondary window its first argument names ("about", "settings", "picker",
// or "chooser": the origin's folder chooser), and with a second argument
// "dialog" a dialog too, as the update check's result comes over About, the
// restart question over Settings, and a failed run's notice over the main
// window while the chooser is open. When all are on the screen it prints
// "ready" and waits, as the program does, for its main window to be closed.
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "app/main_window.h"
#include "app/program_end.h"
#include "support/failing_run.h"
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
                       : std::strcmp(open, "chooser") == 0  ? "folder_chooser"
                                                            : nullptr;
    if (!name) {
        std::fprintf(stderr, "usage: stacking_probe about|settings|picker|chooser [dialog]\n");
        return 2;
    }
    int code = 0;
    {
        quillow::FileSorterApp window;
        window.show();
        // Checked every 50 ms: the window system shows windows in its own time.
        QTimer poll;
        const QTemporaryDir dir;
        int step = 0;
        QObject::connect(&poll, &QTimer::timeout, &window, [&] {
            auto* secondary = window.findChild<QWidget*>(QLatin1String(name));
            if (step == 0 && on_screen(&window)) {
                if (std::strcmp(open, "about") == 0)
                    window.open_about_window();
                else if (std::strcmp(open, "settings") == 0)
                    window.open_settings_window();
                else if (std::strcmp(open, "picker") == 0)
                    window.open_file_type_selector();
                else
                    window.findChild<QPushButton*>(QStringLiteral("origin_browse_button"))->click();
                step = 1;
            } else if (step == 1 && on_screen(secondary)) {
                if (dialog && std::strcmp(open, "chooser") == 0) {
                    if (!quillow::test::start_failing_run(window, dir)) {
                        say("cannot make the failing run's folders");
                        QCoreApplication::exit(1);
                    }
                } else if (dialog && std::strcmp(open, "settings") == 0) {
                    new quillow::CustomQuestionBox(secondary, QStringLiteral("Restart Required"),
                                                   QStringLiteral("Restart now?"));
                } else if (dialog) {
                    new quillow::CustomMessageBox(secondary, QStringLiteral("Update Error"),
                                                  QStringLiteral("Could not reach the server."));
                }
                step = 2;
            } else if (step == 2) {
                const auto boxes = window.findChildren<quillow::CustomDialog*>();
                if (dialog && boxes.isEmpty())
                    return;
                for (const QWidget* box : boxes) {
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
