// The program as its own main() runs it, for the closing tests on real
// display servers: once the main window is on the screen it presses the main
// window's own Settings button, and when the Settings window is on the
// screen too it prints "ready" and which window holds the input. Then, as
// the program does, it waits for its main window to be closed. It prints
// "ended" once the event loop has ended, and ends as the program does.
#include <cstdio>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include "app/main_window.h"
#include "app/program_end.h"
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
        bool pressed = false;
        QObject::connect(&poll, &QTimer::timeout, &window, [&] {
            if (!on_screen(&window))
                return;
            if (!pressed) {
                window.findChild<QPushButton*>(QStringLiteral("settings_button"))->click();
                pressed = true;
            }
            const auto* settings = window.findChild<QWidget*>(QStringLiteral("settings_window"));
            if (!on_screen(settings))
                return;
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
