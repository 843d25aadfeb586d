// Drives the program's own windows under wine, where Qt Test is missing, and
// prints what it saw, one fact a line; the smoke test scripts judge it.
//
//   windows_probe settings
//       In a folder holding sorter_config.json: prints how the main window
//       and the Settings window took the file, then presses "Save & Close".
//   windows_probe look
//       Prints whether the program's windows are drawn light or dark.
//   windows_probe restart
//       Picks the accent "green" in the Settings window, saves, prints the
//       question that follows and answers Yes: the program starts anew. The
//       new run finds "green" stored and, as its output goes nowhere, notes
//       "restarted: green" in restarted.txt, then "closed" once its main
//       window closed normally.
//   windows_probe update URL
//       Presses "Check for Updates" in the About window with URL as the
//       version document, trusting the system's certificate store, and
//       prints the title and message of the dialog that answers.
//   windows_probe chooser
//       Presses the origin's "Browse..." and cancels the folder chooser that
//       opens (Qt's, native on Windows), then prints "chooser: closed".
//
// Widgets are found by their object names and pressed as the user would.
// Exits 0 when the main window closed normally after the last step.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <windows.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "app/main_window.h"
#include "update/update_check.h"
#include "windows/about_window.h"

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString& why)
{
    say(QStringLiteral("FAILED: ") + why);
    std::fflush(nullptr);
    std::_Exit(3);
}

// Runs the event loop until `ready` holds, or fails after `seconds`.
void wait_for(const std::function<bool()>& ready, const QString& what, int seconds = 30)
{
    const QDeadlineTimer deadline(seconds * 1000);
    while (!ready()) {
        if (deadline.hasExpired())
            fail(QStringLiteral("no ") + what + QStringLiteral(" within %1 s").arg(seconds));
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
}

template <typename T> T* child(QObject* parent, const char* name)
{
    auto* found = parent->findChild<T*>(QLatin1String(name));
    if (found == nullptr)
        fail(QStringLiteral("no widget named ") + QLatin1String(name));
    return found;
}

QWidget* visible_window(QObject* parent, const char* name)
{
    auto* window = parent->findChild<QWidget*>(QLatin1String(name));
    return window != nullptr && window->isVisible() ? window : nullptr;
}

QWidget* open_settings(QWidget& main_window)
{
    child<QPushButton>(&main_window, "settings_button")->click();
    QWidget* settings = nullptr;
    wait_for([&] { return (settings = visible_window(&main_window, "settings_window")) != nullptr; },
             QStringLiteral("Settings window"));
    return settings;
}

QDialog* wait_for_dialog(QWidget* parent)
{
    QDialog* dialog = nullptr;
    wait_for(
        [&] {
            for (auto* candidate : parent->findChildren<QDialog*>()) {
                if (candidate->isVisible())
                    dialog = candidate;
            }
            return dialog != nullptr;
        },
        QStringLiteral("dialog"));
    return dialog;
}

void say_dialog(QDialog* dialog)
{
    say(QStringLiteral("title: ") + dialog->windowTitle());
    say(QStringLiteral("message: ") +
        child<QLabel>(dialog, "message_label")->text().replace(QLatin1Char('\n'), QLatin1String("\\n")));
}

void say_look()
{
    const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    say(QStringLiteral("look: ") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
}

void probe_settings(QWidget& main_window)
{
    say_look();
    say(QStringLiteral("include subfolders: ") +
        (child<QCheckBox>(&main_window, "recursive_sort")->isChecked() ? QStringLiteral("on")
                                                                       : QStringLiteral("off")));
    QWidget* settings = open_settings(main_window);
    say(QStringLiteral("appearance: ") + child<QComboBox>(settings, "theme_menu")->currentText());
    say(QStringLiteral("accent: ") + child<QComboBox>(settings, "color_theme_menu")->currentText());
    child<QPushButton>(settings, "save_button")->click();
    // Nothing was changed, so no restart question: the window closes.
    wait_for([&] { return visible_window(&main_window, "settings_window") == nullptr; },
             QStringLiteral("closing of the Settings window"));
    say(QStringLiteral("saved"));
}

void note(const char* line)
{
    QFile file(QStringLiteral("restarted.txt"));
    if (!file.open(QIODevice::Append) || file.write(line) < 0)
        fail(QStringLiteral("cannot write restarted.txt"));
}

void probe_restart(QWidget& main_window)
{
    QWidget* settings = open_settings(main_window);
    auto* accent = child<QComboBox>(settings, "color_theme_menu");
    if (accent->currentText() == QLatin1String("green")) {
        note("restarted: green\n");
        settings->close();
        return;
    }
    accent->setCurrentText(QStringLiteral("green"));
    child<QPushButton>(settings, "save_button")->click();
    QDialog* question = wait_for_dialog(settings);
    say_dialog(question);
    child<QPushButton>(question, "yes_button")->click();
    fail(QStringLiteral("Yes did not restart the program"));
}

void probe_update(QWidget& main_window, const QString& url)
{
    quillow::update::set_update_endpoint(quillow::update::Endpoint{url, {}});
    child<QPushButton>(&main_window, "about_button")->click();
    QWidget* about = nullptr;
    wait_for([&] { return (about = visible_window(&main_window, "about_window")) != nullptr; },
             QStringLiteral("About window"));
    child<QPushButton>(about, "check_for_updates_button")->click();
    say_dialog(wait_for_dialog(about));
}

void probe_chooser(QWidget& main_window)
{
    // The system's chooser runs its own loop; Qt's timers still fire in it.
    bool cancelled = false;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        DWORD process = 0;
        for (HWND window = FindWindowW(L"#32770", nullptr); window != nullptr;
             window = FindWindowExW(nullptr, window, L"#32770", nullptr)) {
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId() && IsWindowVisible(window)) {
                PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
                cancelled = true;
            }
        }
    });
    cancel.start(200);
    child<QPushButton>(&main_window, "origin_browse_button")->click();
    if (!cancelled)
        fail(QStringLiteral("no folder chooser opened"));
    say(QStringLiteral("chooser: closed"));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const QString mode = arguments.value(1);
    const QStringList plain_modes = {QStringLiteral("settings"), QStringLiteral("look"),
                                     QStringLiteral("restart"), QStringLiteral("chooser")};
    if (!(plain_modes.contains(mode) && arguments.size() == 2) &&
        !(mode == QLatin1String("update") && arguments.size() == 3)) {
        say(QStringLiteral("usage: windows_probe settings | look | restart | chooser | update URL"));
        return 2;
    }
    int code = 0;
    {
        quillow::FileSorterApp window;
        window.show();
        wait_for([&] { return window.isVisible(); }, QStringLiteral("main window"));
        if (mode == QLatin1String("settings"))
            probe_settings(window);
        else if (mode == QLatin1String("look"))
            say_look();
        else if (mode == QLatin1String("restart"))
            probe_restart(window);
        else if (mode == QLatin1String("chooser"))
            probe_chooser(window);
        else
            probe_update(window, arguments.at(2));
        QMetaObject::invokeMethod(&window, &QWidget::close, Qt::QueuedConnection);
        code = QApplication::exec();
    }
    say(QStringLiteral("closed"));
    if (mode == QLatin1String("restart"))
        note("closed\n");
    if (quillow::update::update_check_left_running()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
