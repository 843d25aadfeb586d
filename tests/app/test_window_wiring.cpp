/*
 * Drives the main window through direct calls and simulated clicks, and checks what its settings
 * window, file type picker and About window leave behind in the settings file, the form, the
 * record and the open dialogs. Before each test, init() moves the process into an empty temporary
 * folder, which the relative settings path then points into, and installs a restart function that
 * merely counts its calls. cleanup() undoes this in an order that matters, beginning with the main
 * window. The update tests share one version server made for the whole run, and poll for dialogs
 * because answers arrive through the event loop. Two tests start a separate probe program instead,
 * since they time how long a process lives on after its main window closes.
 */
#include <memory>
#include <system_error>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

#include "app/main_window.h"
#include "platform/restart.h"
#include "settings/settings.h"
#include "support/find_widget.h"
#include "support/picker_driver.h"
#include "support/settings_driver.h"
#include "support/wine.h"
#include "update/update_check.h"
#include "version_server.h"
#include "widgets/appearance.h"
#include "widgets/browser.h"
#include "widgets/dialogs.h"
#include "widgets/input_grab.h"

using quillow::Appearance;
using quillow::CustomMessageBox;
using quillow::CustomQuestionBox;
using quillow::FileSorterApp;
using quillow::settings::Record;
using quillow::test::settings_window::act;
using quillow::test::settings_window::button_with_text;
using quillow::test::settings_window::child;
using quillow::test::settings_window::DEFAULTS;
using quillow::test::settings_window::is_open;
using quillow::test::settings_window::move_shown_active;
using quillow::test::settings_window::preferences_of;
using quillow::test::settings_window::press_save;
using quillow::test::settings_window::restart_question;
using quillow::test::settings_window::shown;

namespace {

// A relative name, so it resolves against the current directory. init() makes that a fresh
// temporary folder, which keeps the tests apart from one another and from a settings file in the
// folder the run was started in.
const QString CONFIG = QStringLiteral("sorter_config.json");
// The order here is not the catalogue's: applied through the picker, the same six types come back
// as "pdf, docx, xlsx, txt, jpg, png".
const QString STARTUP_TYPES = QStringLiteral("pdf, docx, xlsx, jpg, png, txt");

// Globals, because fake_restart() is installed as a plain function pointer and can't carry state
// of its own. init() resets both, so a count or an error from one test doesn't reach the next.
int g_restarts = 0;
std::error_code g_restart_result;

// Stands in for the real restart: it counts the call and hands back the result the test has
// chosen. A default error_code means success; failed_restart_still_ends_the_program() sets an
// error before it starts.
std::error_code fake_restart()
{
    ++g_restarts;
    return g_restart_result;
}

// Replaces the whole file. The QFile closes as it goes out of scope, so the bytes are on disk
// before the caller builds a main window that reads them. QVERIFY returns from this helper alone:
// after a failed open the calling test is marked failed but runs on.
void write_config(const QByteArray& bytes)
{
    QFile file(CONFIG);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that can't be opened gives a null array, which compares equal to an empty one. Tests that
// care about the difference check for existence separately.
QByteArray read_config()
{
    QFile file(CONFIG);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The saved record in compact form, for comparing with a table's text.
QByteArray saved_record()
{
    // Parsing and dumping again removes the file's own layout and its escapes. An accented letter
    // stored as an escape comes back as raw UTF-8 bytes, which is how the table rows spell it.
    return QByteArray::fromStdString(Record::parse(read_config().toStdString()).dump());
}

// Looked up by object name on each call, so it gives the window open now, and null when there is
// none. Callers that hold on to the result across a close use a QPointer.
QWidget* settings_window(const FileSorterApp& app)
{
    return quillow::test::open_window(&app, "settings_window");
}

// Null when no picker is open, which the tests use to see that "Apply" or a close has taken
// effect.
QWidget* picker(const FileSorterApp& app)
{
    return quillow::test::open_window(&app, "file_type_selector");
}

QLineEdit* file_types_entry(const FileSorterApp& app)
{
    return quillow::test::widget<QLineEdit>(&app, "file_types_entry");
}

// The open picker's check boxes, in catalogue order, and those checked.
QList<QCheckBox*> type_boxes(const FileSorterApp& app)
{
    return quillow::test::picker::type_boxes(picker(app));
}

QStringList checked_types(const FileSorterApp& app)
{
    return quillow::test::picker::checked_types(picker(app));
}

// Needs an open picker and an existing button name, as neither lookup is checked. The name is the
// button's object name, such as "apply_button", not its caption.
void click_picker_button(const FileSorterApp& app, const char* name)
{
    QTest::mouseClick(picker(app)->findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
}

// Builds the version document by plain substitution without JSON escaping, so neither argument may
// hold a quote or a backslash. Passing both values to one arg() call fills the two places in a
// single pass, so a "%2" inside the first value would stay as it is.
QString document(const char* latest_version, const char* release_url = "https://example.org/download")
{
    return QStringLiteral(R"({"latest_version": "%1", "release_url": "%2"})")
        .arg(QString::fromUtf8(latest_version), QString::fromUtf8(release_url));
}

// Update dialogs are direct children of the window they were shown over.
QList<QDialog*> dialogs_over(QWidget* parent)
{
    // The direct-children search keeps the levels apart: a box shown over About is not counted for
    // the main window, though it is a descendant of it. The casts then pass over other dialogs
    // that share the parent.
    QList<QDialog*> dialogs;
    for (auto* dialog : parent->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<CustomMessageBox*>(dialog) || qobject_cast<CustomQuestionBox*>(dialog))
            dialogs << dialog;
    }
    return dialogs;
}

// Titles come in the order Qt lists the children, which can depend on which answer arrived first;
// a test expecting several has to sort them.
QStringList dialog_titles(QWidget* parent)
{
    QStringList titles;
    for (auto* dialog : dialogs_over(parent))
        titles << dialog->windowTitle();
    return titles;
}

// Looks through the widgets of the whole application, hidden and parentless ones included, so a
// dialog that appeared over the wrong window or outlived its parent is still counted. Each cast
// result adds 0 or 1.
int update_dialog_count()
{
    int count = 0;
    for (auto* widget : QApplication::allWidgets())
        count += qobject_cast<CustomMessageBox*>(widget) || qobject_cast<CustomQuestionBox*>(widget);
    return count;
}

} // namespace

// What the main window does with its secondary windows: it opens each once,
// hands it the current values and takes in what it reports (the settings
// into the file and its record, the picker's list into the form, a press
// of "Check for Updates" into a check of its own), and restarts the program
// when asked.
class TestWindowWiring : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> folder_;
    // The directory to go back to in cleanup() before the temporary folder is removed.
    QString previous_folder_;
    // Lives from initTestCase() to cleanupTestCase(), across all tests and data functions.
    std::unique_ptr<quillow::test::VersionServer> server;
    // The main window of the About window and its update checks.
    std::unique_ptr<FileSorterApp> main_window;
    // What the replaced browser opener was asked to open, in order. The opener stays installed for
    // the whole run, so init() empties this list before each test.
    QList<QUrl> opened;

    // Searches afresh on each call and gives null once About is closed, so a result kept across a
    // close and a reopening can differ from a new one.
    QWidget* about() const { return quillow::test::open_window(main_window.get(), "about_window"); }
    // Finds a named widget inside About. It dereferences about() unchecked, so the window must be
    // open.
    template <class T> T* part(const char* name) const
    {
        return about()->findChild<T*>(QString::fromLatin1(name));
    }

    // A main window with its About window open.
    bool open_about()
    {
        // Held in a member rather than a local, so that a test can destroy the window midway, and
        // cleanup() destroys it when a failed check leaves the test early.
        main_window = std::make_unique<FileSorterApp>();
        main_window->show();
        main_window->open_about_window();
        return about() != nullptr;
    }

    // Sets the endpoint before the click, because the press is what starts the check. It returns
    // without waiting for the answer, so callers poll for the dialog. Called twice in a row, it
    // starts two checks against different addresses. About must be open.
    void check_against(const QUrl& url)
    {
        quillow::update::set_update_endpoint(server->trusting(url));
        QTest::mouseClick(part<QPushButton>("check_for_updates_button"), Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        // Made here because QtTest runs this before the data functions, and those already ask the
        // server for addresses while they build their rows. A failure here ends the run, so a
        // later test that finds failure() set can be running only under wine.
        server = std::make_unique<quillow::test::VersionServer>();
        // Under wine, the tests that need the server skip, each saying why.
        if (!server->failure().isEmpty() && !quillow::test::running_under_wine())
            QFAIL(qPrintable(server->failure()));
        // Records addresses instead of starting a browser. The lambda holds this object, so
        // cleanupTestCase() takes it out again.
        quillow::set_browser_opener([this](const QUrl& url) { opened << url; });
    }
    void cleanupTestCase()
    {
        quillow::set_browser_opener({});
        server.reset();
    }
    // Runs before every test function and, for tests with a table, before every row, so each row
    // starts in an empty folder with no restarts counted.
    void init()
    {
        previous_folder_ = QDir::currentPath();
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        // From here on CONFIG names a file in the temporary folder. This has to come before a main
        // window is built, as its constructor reads the settings.
        QVERIFY(QDir::setCurrent(folder_->path()));
        g_restarts = 0;
        g_restart_result = {};
        quillow::set_process_restarter(&fake_restart);
        opened.clear();
    }
    // Runs after a failed test too. The main window goes first, while the endpoint and the fake
    // restart are still in place, so nothing it does while closing meets the restored defaults.
    void cleanup()
    {
        main_window.reset();
        quillow::update::set_update_endpoint(std::nullopt);
        quillow::set_process_restarter(nullptr);
        // Leaves the temporary folder before deleting it, since some platforms refuse to remove a
        // process's current directory.
        QDir::setCurrent(previous_folder_);
        folder_.reset();
        // Appearance is one shared instance for the process, so a mode or theme set by one test
        // would otherwise show up in the next.
        Appearance::instance().set_appearance_mode(QStringLiteral("System"));
        Appearance::instance().set_default_color_theme(QStringLiteral("blue"));
    }

    // Settings.
    void loading_applies_mode_and_theme_data()
    {
        QTest::addColumn<QByteArray>("file"); // a null array: no file
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QByteArray>("record");

        // Columns are the file's bytes, the mode and theme then in force, and the record kept by
        // the main window. With no file, the record holds the defaults.
        QTest::newRow("no file") << QByteArray() << "System"
                                 << "blue" << QByteArray(DEFAULTS);
        QTest::newRow("dark green") << QByteArray(R"({"theme": "Dark", "color_theme": "green"})") << "Dark"
                                    << "green" << QByteArray(R"({"theme":"Dark","color_theme":"green"})");
        // The record and the appearance part ways here: 7 is no mode name and "Blue" with a
        // capital is no known theme, so System and blue are applied, while the record keeps both
        // values and the extra key as read.
        QTest::newRow("odd values kept in the record")
            << QByteArray(R"({"theme": 7, "color_theme": "Blue", "extra": [1]})") << "System"
            << "blue" << QByteArray(R"({"theme":7,"color_theme":"Blue","extra":[1]})");
        // Unlike a number, an unknown string is passed on as the mode: "dark" in lower case is
        // what appearance_mode() then returns.
        QTest::newRow("unknown mode handed over") << QByteArray(R"({"theme": "dark"})") << "dark"
                                                  << "blue" << QByteArray(R"({"theme":"dark"})");
        // The last of two equal keys wins, so dark-blue is applied and the record holds the key
        // once.
        QTest::newRow("duplicate key")
            << QByteArray(R"({"color_theme": "green", "color_theme": "dark-blue"})") << "System"
            << "dark-blue" << QByteArray(R"({"color_theme":"dark-blue"})");
        // A file that can't be parsed as a plain JSON object gives the defaults as a whole. The
        // "Dark" inside this row and the next two is not picked out, and the mode stays System.
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"theme\": \"Dark\"}") << "System"
                                         << "blue" << QByteArray(DEFAULTS);
        QTest::newRow("trailing comma") << QByteArray(R"({"theme": "Dark",})") << "System"
                                        << "blue" << QByteArray(DEFAULTS);
        QTest::newRow("array") << QByteArray(R"([{"theme": "Dark"}])") << "System"
                               << "blue" << QByteArray(DEFAULTS);
        // An empty array is not a null one: QByteArray("") makes the test write a file of zero
        // bytes, while QByteArray() in the first row means no file at all.
        QTest::newRow("empty file") << QByteArray("") << "System"
                                    << "blue" << QByteArray(DEFAULTS);
    }

    void loading_applies_mode_and_theme()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, mode);
        QFETCH(QString, theme);
        QFETCH(QByteArray, record);
        // Another mode and theme first, so that the load has to set both.
        Appearance::instance().set_appearance_mode(QStringLiteral("Light"));
        Appearance::instance().set_default_color_theme(QStringLiteral("green"));
        if (!file.isNull())
            write_config(file);

        // Building the window is what loads the settings; it needn't be shown for the mode and
        // theme to change.
        FileSorterApp app;

        QCOMPARE(Appearance::instance().appearance_mode(), mode);
        QCOMPARE(Appearance::instance().color_theme(), theme);
        QCOMPARE(app.preferences(), preferences_of(record));
        // Read, never created or repaired.
        QCOMPARE(QFile::exists(CONFIG), !file.isNull());
        if (!file.isNull())
            QCOMPARE(read_config(), file);
    }

    void opens_once_and_focuses_on_a_second_request()
    {
        FileSorterApp app;
        app.show();
        app.open_settings_window();
        // A QPointer turns null when the widget is destroyed, which is how the test below sees
        // that closing deletes the window and doesn't just hide it.
        QPointer<QWidget> first = quillow::test::open_window(&app, "settings_window");
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->windowTitle(), QStringLiteral("Settings"));
        QCOMPARE(first->size(), QSize(400, 420));
        QVERIFY(first->isWindow());
        QCOMPARE(first->parentWidget(), &app);
        QCOMPARE(quillow::InputGrab::holder(), first);

        app.open_settings_window();
        QCOMPARE(quillow::test::open_window(&app, "settings_window"), first.data());
        // Counts by object name among all descendants, so a second window made and hidden behind
        // the first would be found as well.
        QCOMPARE(app.findChildren<QWidget*>(QStringLiteral("settings_window")).size(), 1);

        // Closed, the reference counts as none and the next request opens anew.
        first->close();
        // Polls, because the deletion happens once the event loop runs and not inside close().
        QTRY_VERIFY(!first);
        app.open_settings_window();
        QVERIFY(quillow::test::open_window(&app, "settings_window"));
        QVERIFY(quillow::test::open_window(&app, "settings_window")->isVisible());
    }

    // The actions are a small script for act(), with steps separated by semicolons:
    // "theme=Dark;color=green;copy;subfolders=off" changes four controls in turn, and an empty
    // string presses "Save & Close" on the values as first shown.
    void saved_settings_reach_the_file_and_the_record_data()
    {
        QTest::addColumn<QByteArray>("file"); // a null array: no file
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QByteArray>("saved");

        QTest::newRow("nothing changed") << QByteArray() << "" << QByteArray(DEFAULTS);
        QTest::newRow("all four changed")
            << QByteArray() << "theme=Dark;color=green;copy;subfolders=off"
            << QByteArray(
                   R"({"theme":"Dark","color_theme":"green","default_operation":"Copy","default_subfolders":false})");
        // Saving writes what the controls show, not the old record. "red" is not among the themes,
        // so blue is written; the key "extra" disappears; and the number 0 counts as off, so the
        // file gets false.
        QTest::newRow("extra keys and odd values left out")
            << QByteArray(R"({"color_theme": "red", "extra": 1, "default_subfolders": 0})") << ""
            << QByteArray(
                   R"({"theme":"System","color_theme":"blue","default_operation":"Move","default_subfolders":false})");
        // An unknown mode that is a string survives a save, unlike the unknown theme in the row
        // above. The accented letter is the two bytes C3 A9 here and in the expected text, but not
        // in the file itself.
        QTest::newRow("non-ASCII text written back")
            << QByteArray("{\"theme\": \"caf\xC3\xA9\"}") << ""
            << QByteArray(
                   "{\"theme\":\"caf\xC3\xA9\",\"color_theme\":\"blue\",\"default_operation\":\"Move\","
                   "\"default_subfolders\":true}");
        // The date source is written only when one is set; the rows without it expect four keys
        // and no fifth.
        QTest::newRow("date default set")
            << QByteArray() << "date=Taken"
            << QByteArray(R"({"theme":"System","color_theme":"blue","default_operation":"Move",)"
                          R"("default_subfolders":true,"default_date_source":"Taken"})");
        // Matching is case-sensitive: "taken" is not "Taken", so the key is dropped and the
        // defaults are saved.
        QTest::newRow("date default outside the three left out")
            << QByteArray(R"({"default_date_source": "taken"})") << "" << QByteArray(DEFAULTS);
    }

    // "Save & Close" writes the settings file and the main window's record;
    // the form keeps its own operation mode and subfolder option until the
    // next start.
    void saved_settings_reach_the_file_and_the_record()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, actions);
        QFETCH(QByteArray, saved);
        if (!file.isNull())
            write_config(file);
        FileSorterApp app;
        app.show();
        // Both form values are read before the settings window opens, to be compared after the
        // save. In the row that picks Copy and turns subfolders off, the record changes and these
        // two must not.
        const QString operation = app.operation_mode();
        const bool subfolders = quillow::test::widget<QCheckBox>(&app, "recursive_sort")->isChecked();
        app.open_settings_window();
        QPointer<QWidget> window = settings_window(app);
        QVERIFY(window);
        act(window, actions);

        press_save(window);

        QCOMPARE(saved_record(), saved);
        // No raw C3 byte may be in the file: non-ASCII text is written in escaped form.
        // saved_record() can't show this, because its dump turns the escape back into bytes.
        QVERIFY(!read_config().contains("\xC3"));
        QCOMPARE(app.preferences(), preferences_of(saved));
        QCOMPARE(app.operation_mode(), operation);
        QCOMPARE(quillow::test::widget<QCheckBox>(&app, "recursive_sort")->isChecked(), subfolders);
    }

    // Each opening shows the main window's record: what is stored, not what
    // a window closed by its frame last showed, and what was saved last.
    void next_opening_shows_the_stored_values()
    {
        // Leaves out "default_subfolders", so the check box must fall back to on when the window
        // opens a second time.
        const QByteArray stored = R"({"theme": "Dark", "color_theme": "green", "default_operation": "Copy"})";
        write_config(stored);
        FileSorterApp app;
        app.show();
        app.open_settings_window();
        QPointer<QWidget> window = settings_window(app);
        QVERIFY(window);
        // Changes the window without saving, first the box and then everything through reset, so
        // that the close has something to discard.
        act(window, QStringLiteral("subfolders=off;reset"));
        window->close();
        QTRY_VERIFY(!window);
        QCOMPARE(read_config(), stored);
        QCOMPARE(app.preferences(), preferences_of(stored));
        // Reset shows in the window, but once it is closed unsaved the stored mode is in force,
        // not the default.
        QCOMPARE(Appearance::instance().appearance_mode(), QStringLiteral("Dark"));

        app.open_settings_window();
        window = settings_window(app);
        QVERIFY(window);
        QCOMPARE(shown(child<QComboBox>(window, "theme_menu")), QStringLiteral("Dark"));
        QCOMPARE(shown(child<QComboBox>(window, "color_theme_menu")), QStringLiteral("green"));
        // The stored operation is Copy, so Move must not be the active choice.
        QVERIFY(!move_shown_active(window));
        QVERIFY(child<QCheckBox>(window, "subfolders_check")->isChecked());

        // A change of mode alone is saved without a question.
        act(window, QStringLiteral("theme=Light"));
        press_save(window);
        QTRY_VERIFY(!window);
        app.open_settings_window();
        QCOMPARE(shown(child<QComboBox>(settings_window(app), "theme_menu")), QStringLiteral("Light"));
        // The save changed the mode alone, so the Copy loaded from the file has to come through it
        // and the new opening unchanged.
        QVERIFY(!move_shown_active(settings_window(app)));
    }

    // A failed write reaches the window as a failed save: the file and the
    // main window's record stay as they were until a later press succeeds.
    void failed_write_keeps_the_stored_settings()
    {
        FileSorterApp app;
        app.show();
        app.open_settings_window();
        QPointer<QWidget> window = settings_window(app);
        QVERIFY(window);
        // A folder by the file's name makes every save fail.
        QVERIFY(QDir().mkdir(CONFIG));
        act(window, QStringLiteral("theme=Dark;color=green"));

        // Works both ways: the expected warning is kept out of the log, and the test fails if it
        // doesn't appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Settings not saved: ")));
        press_save(window);

        // Gives the event loop time for a late close or a late restart question. Checked straight
        // after the press, the absence of either would prove little.
        QTest::qWait(150);
        QVERIFY(is_open(window));
        QVERIFY(!restart_question());
        QVERIFY(QFileInfo(CONFIG).isDir());
        QCOMPARE(app.preferences(), preferences_of(DEFAULTS));

        // Removing the folder frees the name. The same window, with its choices still in place,
        // can then save on the next press.
        QVERIFY(QDir().rmdir(CONFIG));
        press_save(window);
        const QByteArray saved =
            R"({"theme":"Dark","color_theme":"green","default_operation":"Move","default_subfolders":true})";
        QCOMPARE(saved_record(), saved);
        QCOMPARE(app.preferences(), preferences_of(saved));
        // The colour theme changed, and that is what brings up the question; a save that changes
        // just the mode closes without one.
        QTRY_VERIFY(restart_question());
    }

    // Follows "Yes" to its end: one restart is requested, the main window is hidden and the
    // settings window deleted. The fake reports success and returns, so the test can go on looking
    // at the windows after the point where a real restart would replace the program.
    void yes_closes_both_windows_and_restarts()
    {
        FileSorterApp app;
        app.show();
        app.open_settings_window();
        QPointer<QWidget> window = settings_window(app);
        act(window, QStringLiteral("color=green"));
        press_save(window);
        QTRY_VERIFY(restart_question());

        button_with_text(restart_question(), QStringLiteral("Yes"))->click();

        // Checked without polling, as the restart is requested within the click itself. The
        // settings window is deleted later through the event loop, hence QTRY_VERIFY for that one.
        QCOMPARE(g_restarts, 1);
        QVERIFY(!app.isVisible());
        QTRY_VERIFY(!window);
        QVERIFY(!restart_question());
    }

    // The file type picker.

    void one_picker_at_a_time()
    {
        FileSorterApp app;
        app.show();
        // Sets the entry explicitly, so the test doesn't depend on what the form starts with.
        file_types_entry(app)->setText(STARTUP_TYPES);
        app.open_file_type_selector();
        QWidget* first = picker(app);
        QVERIFY(first);
        QCOMPARE(first->parentWidget(), &app);
        QCOMPARE(quillow::InputGrab::holder(), first);
        app.open_file_type_selector();
        // The second request must give the very same widget, not an equal one, and the count below
        // rules out a hidden second picker.
        QCOMPARE(picker(app), first);
        QCOMPARE(app.findChildren<QWidget*>(QStringLiteral("file_type_selector")).size(), 1);
        QCOMPARE(type_boxes(app).size(), 30);

        click_picker_button(app, "apply_button");
        app.open_file_type_selector();
        QVERIFY(picker(app));
        QVERIFY(picker(app) != first);
    }

    void applied_types_replace_the_file_types_entry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("on");
        QTest::addColumn<QString>("applied");

        // "entry" is the text before opening, "on" the boxes then checked in catalogue order, and
        // "applied" the text after "Apply". Here txt moves ahead of jpg and png, since the list is
        // rebuilt from the boxes and not from the typed order.
        QTest::newRow("start-up text")
            << STARTUP_TYPES
            << QStringList{QStringLiteral("pdf"), QStringLiteral("docx"), QStringLiteral("xlsx"),
                           QStringLiteral("txt"), QStringLiteral("jpg"),  QStringLiteral("png")}
            << QStringLiteral("pdf, docx, xlsx, txt, jpg, png");
        // psd has no box, so applying without touching anything still removes it from the entry.
        QTest::newRow("type outside the catalogue dropped")
            << QStringLiteral("pdf, psd") << QStringList{QStringLiteral("pdf")} << QStringLiteral("pdf");
        // Types are separated by commas. "pdf docx" is therefore read as one name, which matches
        // no box, and applying the empty selection clears the entry.
        QTest::newRow("no match empties the entry")
            << QStringLiteral("pdf docx") << QStringList{} << QString();
    }

    // The picker starts from the form's file types and "Apply" puts its list
    // in their place.
    void applied_types_replace_the_file_types_entry()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, on);
        QFETCH(QString, applied);
        FileSorterApp app;
        app.show();
        file_types_entry(app)->setText(entry);
        app.open_file_type_selector();
        QVERIFY(picker(app));
        // Compared before the click, so a wrong start selection is told apart from a wrong result
        // of "Apply".
        QCOMPARE(checked_types(app), on);

        click_picker_button(app, "apply_button");

        QCOMPARE(file_types_entry(app)->text(), applied);
        QVERIFY(!picker(app));
    }

    void closing_the_picker_by_its_frame_keeps_the_entry()
    {
        FileSorterApp app;
        app.show();
        file_types_entry(app)->setText(QStringLiteral("pdf, PSD"));
        app.open_file_type_selector();
        QVERIFY(picker(app));
        // Checks every box first, so a close that applied the selection by mistake would change
        // the entry visibly.
        click_picker_button(app, "select_all_button");
        picker(app)->close();
        // Lets the event loop run once, because a picker closed by its frame is removed from
        // there.
        QTest::qWait(0);
        QVERIFY(!picker(app));
        // The text stays character for character, PSD included, although the picker has no box for
        // it and couldn't give it back.
        QCOMPARE(file_types_entry(app)->text(), QStringLiteral("pdf, PSD"));

        app.open_file_type_selector();
        // The new picker is filled from the entry again: the discarded "select all" leaves no
        // trace, and pdf alone is checked.
        QCOMPARE(checked_types(app), QStringList{QStringLiteral("pdf")});
        QCOMPARE(type_boxes(app).size(), 30);
    }

    // About and the update check.
    void one_window_at_a_time()
    {
        QVERIFY(open_about());
        QWidget* first = about();
        QCOMPARE(first->parentWidget(), main_window.get());
        QCOMPARE(quillow::InputGrab::holder(), first);
        main_window->open_about_window();
        QCOMPARE(about(), first);
        QCOMPARE(main_window->findChildren<QWidget*>(QStringLiteral("about_window")).size(), 1);

        QTest::mouseClick(part<QPushButton>("about_close_button"), Qt::LeftButton);
        QVERIFY(!first->isVisible());
        main_window->open_about_window();
        // The event loop hasn't run since the close, so this asks for a new About at a moment when
        // the old one may still be waiting for deletion. The closed window must not be taken for
        // an open one.
        QVERIFY(about() && about() != first);
        // One turn of the event loop removes the old window; after it a single About must be left.
        QTest::qWait(0);
        QCOMPARE(main_window->findChildren<QWidget*>(QStringLiteral("about_window")).size(), 1);
    }

    void check_ends_in_one_dialog_over_about_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // The running version is 1.0.0. "1.0. 1" counts as newer in spite of the space, and the
        // message shows it as the server sent it.
        QTest::newRow("newer") << server->document(document("1.0. 1")) << QStringLiteral("Update Available")
                               << QStringLiteral("A new version (v1.0. 1) is available!\n"
                                                 "Would you like to go to the download page?");
        // "1.0" equals 1.0.0, as a missing part counts as zero. The message names the running
        // version, not the server's shorter text.
        QTest::newRow("same") << server->document(document("1.0")) << QStringLiteral("Up to Date")
                              << QStringLiteral("You are running the latest version (v1.0.0).");
        // The body offers version 2, which would be newer, but with status 500 it must not be
        // used.
        QTest::newRow("error status")
            << server->document(document("2"), 500) << QStringLiteral("Update Error")
            << QStringLiteral("Could not check for updates.\nPlease check your internet connection.");
        // The one row that doesn't use the test server. This address gets a dialog of its own
        // rather than the connection error.
        QTest::newRow("not configured")
            << QUrl(QStringLiteral(
                   "https://raw.githubusercontent.com/YOUR_USERNAME/quillow/main/version.json"))
            << QStringLiteral("Configuration Needed")
            << QStringLiteral(
                   "The update check is not configured.\nPlease set the GITHUB_VERSION_URL in the script.");
    }

    void check_ends_in_one_dialog_over_about()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        QVERIFY(open_about());
        QFETCH(QUrl, url);
        QFETCH(QString, title);
        QFETCH(QString, message);
        check_against(url);
        // The click must return before a dialog appears, in the row for the unconfigured address
        // as well.
        QVERIFY(dialog_titles(about()).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(dialog_titles(about()), QStringList{title}, 20000);
        auto* label = dialogs_over(about()).front()->findChild<QLabel*>(QStringLiteral("message_label"));
        QVERIFY(label);
        QCOMPARE(label->text(), message);
        // Waits a little longer and then counts across the whole application, to catch a second
        // dialog that comes late or over another window.
        QTest::qWait(100);
        QCOMPARE(update_dialog_count(), 1);
    }

    // Only http and https addresses may reach the browser. The other rows still bring up the
    // question, and "Yes" then opens nothing.
    void yes_opens_only_web_release_pages_data()
    {
        QTest::addColumn<QString>("release_url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << QStringLiteral("https://example.org/quillow/v2") << true;
        QTest::newRow("http") << QStringLiteral("http://example.org/quillow/v2") << true;
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("program path") << QStringLiteral("/usr/bin/xterm") << false;
        QTest::newRow("other handler") << QStringLiteral("mailto:someone@example.org") << false;
    }

    void yes_opens_only_web_release_pages()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        QVERIFY(open_about());
        QFETCH(QString, release_url);
        QFETCH(bool, opens);
        // The temporary UTF-8 array lives until the end of this statement, and document() copies
        // the text into its result before that.
        check_against(server->document(document("2", release_url.toUtf8().constData())));
        QTRY_COMPARE_WITH_TIMEOUT(about()->findChildren<CustomQuestionBox*>().size(), 1, 20000);
        auto* question = about()->findChildren<CustomQuestionBox*>().front();
        QCOMPARE(question->windowTitle(), QStringLiteral("Update Available"));
        auto* yes = question->findChild<QPushButton*>(QStringLiteral("yes_button"));
        QVERIFY(yes);
        QTest::mouseClick(yes, Qt::LeftButton);
        // The opener runs within the click, so the list is final here: exactly the address from
        // the document, or nothing.
        QCOMPARE(opened, opens ? QList<QUrl>{QUrl(release_url)} : QList<QUrl>{});
    }

    void about_closed_before_the_answer()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        QVERIFY(open_about());
        // The event loop doesn't run between this press and the click on the close button, so the
        // answer is taken in after About has closed. Version 0.1 is older than the running one,
        // which gives "Up to Date".
        check_against(server->document(document("0.1"), 200, QStringLiteral("application/json"), 1.0));
        QTest::mouseClick(part<QPushButton>("about_close_button"), Qt::LeftButton);
        // With About gone, the dialog appears over the main window instead of being lost.
        QTRY_COMPARE_WITH_TIMEOUT(dialog_titles(main_window.get()), QStringList{QStringLiteral("Up to Date")},
                                  20000);
        QVERIFY(!quillow::test::open_window(main_window.get(), "about_window"));
    }

    // A second press neither cancels nor blocks the first check: 3 is newer and 0.3 older than the
    // running version, so each answer can be recognised by its own title.
    void two_checks_at_once()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        QVERIFY(open_about());
        check_against(server->document(document("3"), 200, QStringLiteral("application/json"), 0.5));
        check_against(server->document(document("0.3"), 200, QStringLiteral("application/json"), 0.5));
        QWidget* window = about();
        QVERIFY(window);
        // About stays usable while both checks are under way.
        QVERIFY(window->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(dialog_titles(about()).size(), 2, 20000);
        auto titles = dialog_titles(about());
        // The answers can arrive in either order. Sorted, "Up to Date" comes first, because the
        // space after "Up" sorts before the "d" of "Update".
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("Up to Date"), QStringLiteral("Update Available")}));
    }

    void main_window_closed_during_a_check()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        QVERIFY(open_about());
        check_against(server->https(QStringLiteral("/silent")));
        // Gives the check time to get under way, so that the window is destroyed in the middle of
        // it.
        QTest::qWait(200);
        main_window.reset();
        // Time for events left over from the check to be handled. None may crash or bring up a
        // dialog after its window is gone.
        QTest::qWait(300);
        QCOMPARE(update_dialog_count(), 0);
    }

    // Uses a separate process, because what is timed is the end of a whole program. The probe
    // takes the address to check, the certificate authority file, the milliseconds before it
    // closes its window and the check's time-out.
    void process_ends_when_the_main_window_closes()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        // The check holds an open connection to a server that never answers,
        // with a time-out of 60 s.
        const auto probe =
            start_probe(QStringLiteral(QUILLOW_EXIT_PROBE),
                        {server->https(QStringLiteral("/silent")).toString(), server->test_authority_file(),
                         QStringLiteral("300"), QStringLiteral("60000")});
        const auto elapsed = ms_from_close_to_exit(*probe);
        // Held on by the check, it would live until that time-out.
        QVERIFY2(elapsed >= 0 && elapsed < 30000, qPrintable(QString::number(elapsed)));
    }

    void process_ends_while_a_name_lookup_hangs()
    {
        if (!server->failure().isEmpty())
            QSKIP(qPrintable(server->failure()));
        // The probe gets a mount namespace of its own whose resolv.conf names
        // a port that this test holds and never answers on.
        QUdpSocket silent_resolver;
        if (!silent_resolver.bind(QHostAddress(QStringLiteral("127.0.0.77")), 53))
            QSKIP("cannot hold UDP port 53 on 127.0.0.77 (needs root)");
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("no unshare command");
        QTemporaryDir dir;
        QFile resolv(dir.filePath(QStringLiteral("resolv.conf")));
        QVERIFY(resolv.open(QIODevice::WriteOnly));
        resolv.write("nameserver 127.0.0.77\noptions timeout:30 attempts:1\n");
        // Closing writes the buffered text out, which must happen before other processes read the
        // file through the mount.
        resolv.close();

        // "$1" is the prepared file and the rest is the command to run; the extra "sh" among the
        // arguments fills $0. After the shift, exec replaces the shell with that command, so the
        // exit code and the end that QProcess sees are the command's own.
        const QString script = QStringLiteral(R"(mount --bind "$1" /etc/resolv.conf && shift && exec "$@")");
        QProcess mount_check;
        // A trial run with the command "true": it shows whether namespaces and bind mounts are
        // allowed here, so a missing permission leads to a skip and not to a failed probe.
        mount_check.start(unshare, {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                    QStringLiteral("sh"), resolv.fileName(), QStringLiteral("true")});
        if (!mount_check.waitForFinished(30000) || mount_check.exitCode() != 0)
            QSKIP("cannot give a process its own resolv.conf here (unshare -m and mount --bind)");

        // One closes the main window during the lookup, one after the check
        // gave up on it (the 5 s time-out) while the lookup still runs.
        std::vector<std::unique_ptr<QProcess>> probes;
        // Both probes start at once and run side by side, which saves waiting for one after the
        // other.
        for (const char* close_after_ms : {"300", "6500"}) {
            probes.push_back(start_probe(
                unshare, {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                          QStringLiteral("sh"), resolv.fileName(), QStringLiteral(QUILLOW_EXIT_PROBE),
                          QStringLiteral("https://updates.example.com/version.json"),
                          server->test_authority_file(), QString::fromLatin1(close_after_ms)}));
        }
        // The clock starts when a probe's "closing" line is read, not when it was written. The
        // probes are therefore timed in the order in which they close, 300 ms before 6500 ms.
        for (auto& probe : probes) {
            const auto elapsed = ms_from_close_to_exit(*probe);
            // Waiting for the lookup would take the resolver's 30 s.
            QVERIFY2(elapsed >= 0 && elapsed < 15000, qPrintable(QString::number(elapsed)));
        }
    }

    // Last: ends the event loops through QCoreApplication::exit.
    void failed_restart_still_ends_the_program()
    {
        // Set after init() has cleared it, so the fake restart now counts the call and reports
        // failure.
        g_restart_result = std::make_error_code(std::errc::no_such_file_or_directory);
        FileSorterApp app;
        app.show();

        QEventLoop loop;
        // Queued to run inside loop.exec(). Called directly, the restart would ask to end a loop
        // that hasn't started yet.
        QTimer::singleShot(0, &app, [&app] { app._restart_app(); });
        // Only a bound against a hang: the failed restart ends the loop at once.
        QTimer::singleShot(60000, &loop, [&loop] { loop.exit(42); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Restart failed: ")));
        const int code = loop.exec();

        QCOMPARE(code, EXIT_FAILURE);
        // The failed restart is tried once and not repeated, and the window stays closed.
        QCOMPARE(g_restarts, 1);
        QVERIFY(!app.isVisible());
    }

private:
    // Returns without waiting for the start, so several probes can run at once. Standard error
    // goes to the test's own, while standard output stays readable for the "closing" line.
    // Destroying the QProcess kills a probe that is still running, so one left over from a failed
    // test doesn't stay behind.
    static std::unique_ptr<QProcess> start_probe(const QString& program, const QStringList& arguments)
    {
        auto probe = std::make_unique<QProcess>();
        probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe->start(program, arguments);
        return probe;
    }

    // The time from the probe's closing of the main window to its end, or -1
    // when it failed.
    static qint64 ms_from_close_to_exit(QProcess& probe)
    {
        if (!probe.waitForStarted(30000))
            return -1;
        // Start-up diagnostics may come first.
        bool closing = false;
        // Looks for a buffered line before waiting, because waitForReadyRead() waits for new data
        // and would miss a line that has already arrived. The loop ends at "closing", or after 30
        // s without output.
        while (!closing && (probe.canReadLine() || probe.waitForReadyRead(30000))) {
            // One read can bring several lines, so all complete ones are gone through before
            // waiting again. trimmed() takes off the line end, whichever form the platform uses.
            while (!closing && probe.canReadLine())
                closing = probe.readLine().trimmed() == "closing";
        }
        // The output ended or stalled before the window closed, so there is no moment to measure
        // from.
        if (!closing)
            return -1;
        QElapsedTimer clock;
        clock.start();
        // A crash or a non-zero exit code counts as a failure even if it came quickly, so a short
        // time always means an orderly end.
        if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            return -1;
        return clock.elapsed();
    }
};

// Runs the slots in the order they are declared, which is why the test that exits the event loops
// stands last. The moc output is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(TestWindowWiring)
#include "test_window_wiring.moc"
