// The program as its own main() runs it, for the closing tests on real
// display servers: once the main window is on the screen it presses the main
// window's own Settings button, and when the Settings window is on the
// screen too it prints "ready" and which window holds the input. With the
// argument "chooser" it presses the origin's "Browse..." button instead and,
// with the folder chooser on the screen, starts a run that fails, so that
// the run's "Error" notice opens over the chooser; "ready" follows once the
// notice is on the screen. Then, as the program does, it waits for its main
// window to be closed. It prints "ended" once the event loop has ended, and
// ends as the program does.
#include <cstdio>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "app/main_window.h"
#include "app/program_end.h"
#include "support/failing_run.h"
#include "widgets/dialogs.h"
#include "widgets/input_grab.h"

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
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
    say(QStringLiteral("platform: ") + QGuiApplication::platformName());
    int code = 0;
    {
        quillow::FileSorterApp window;
        window.show();
        // Checked every 50 ms: the window system shows windows in its own time.
        QTimer poll;
        const bool chooser = argc > 1 && QByteArray(argv[1]) == "chooser";
        const QTemporaryDir dir;
        int step = 0;
        QObject::connect(&poll, &QTimer::timeout, &window, [&] {
            if (!on_screen(&window))
                return;
            if (step == 0) {
                const char* button = chooser ? "origin_browse_button" : "settings_button";
                window.findChild<QPushButton*>(QLatin1String(button))->click();
                step = 1;
            }
            if (chooser) {
                if (step == 1 && on_screen(window.findChild<QWidget*>(QStringLiteral("folder_chooser")))) {
                    if (!quillow::test::start_failing_run(window, dir)) {
                        say(QStringLiteral("cannot make the failing run's folders"));
                        QCoreApplication::exit(1);
                    }
                    step = 2;
                }
                if (step != 2 || !on_screen(window.findChild<quillow::CustomMessageBox*>()))
                    return;
            } else if (!on_screen(window.findChild<QWidget*>(QStringLiteral("settings_window")))) {
                return;
            }
            poll.stop();
            const QWidget* holder = quillow::InputGrab::holder();
            say(QStringLiteral("input held by: ") +
                (holder ? holder->objectName() : QStringLiteral("no window")));
            say(QStringLiteral("ready"));
        });
        poll.start(50);
        code = QApplication::exec();
    }
    say(QStringLiteral("ended"));
    return quillow::end_program(code);
}
