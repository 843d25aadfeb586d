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
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include "app/main_window.h"
#include "app/program_end.h"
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

// A run that fails at its first file: a file stands where its type folder
// must go.
bool start_failing_run(quillow::FileSorterApp& window, const QTemporaryDir& dir)
{
    const QString origin = dir.filePath(QStringLiteral("in"));
    const QString dest = dir.filePath(QStringLiteral("out"));
    QFile source(origin + QStringLiteral("/a.pdf"));
    QFile obstacle(dest + QStringLiteral("/pdf"));
    if (!QDir().mkpath(origin) || !QDir().mkpath(dest) || !source.open(QIODevice::WriteOnly) ||
        !obstacle.open(QIODevice::WriteOnly))
        return false;
    window.findChild<QLineEdit*>(QStringLiteral("origin_entry"))->setText(origin);
    window.findChild<QLineEdit*>(QStringLiteral("dest_entry"))->setText(dest);
    window.findChild<QComboBox*>(QStringLiteral("sorting_structure_menu"))
        ->setCurrentText(QStringLiteral("File Type"));
    window.start_sorting_thread(false);
    return true;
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
                    if (!start_failing_run(window, dir)) {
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
