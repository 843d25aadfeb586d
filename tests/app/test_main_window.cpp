/*
 * Exercises the main window through its real widgets: start-up state, form rows, checks before a
 * run, colours, accessibility, fitting to the screen, focus, wheel and closing. Tests look widgets
 * up by object name, act through clicks, keys or setters, and read texts, properties or drawn
 * colours back. The screen provider, folder chooser, sort runner and Appearance instance are
 * shared by the whole process, so a test that changes one restores it or relies on cleanup().
 * Functions ending in _data supply the rows for the test named before that ending.
 */
#include <atomic>
#include <cmath>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include "app/main_window.h"
#include "settings/settings.h"
#include "support/contrast.h"
#include "support/find_widget.h"
#include "support/wheel.h"
#include "widgets/appearance.h"
#include "widgets/control_style.h"
#include "widgets/dialogs.h"
#include "widgets/input_grab.h"
#include "widgets/log_view.h"
#include "widgets/window_fit.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using quillow::Appearance;
using quillow::CustomMessageBox;
using quillow::FileSorterApp;

namespace {

// The text of the one notice dialog open over `window`, or empty text.
QString open_notice(const QWidget& window)
{
    // Hidden boxes are skipped, since a closed one may still be a child of the window. Two notices
    // open at once come out as "Error: A | Error: B", which matches no expected single text, so a
    // surplus notice fails the comparison.
    QStringList texts;
    for (auto* box : window.findChildren<CustomMessageBox*>()) {
        if (box->isVisible())
            texts << box->windowTitle() + QStringLiteral(": ") +
                         box->findChild<QLabel*>(QStringLiteral("message_label"))->text();
    }
    return texts.join(QStringLiteral(" | "));
}

// Opens over the main window what `open` names: "About", "Settings",
// "picker", "notice" or "notice over About".
void open_over(FileSorterApp* app, const QString& open)
{
    // Matches "notice over About" as well as "About". The About window has to be open before the
    // notice branch below looks it up as the master of the message box.
    if (open.contains(QStringLiteral("About")))
        app->open_about_window();
    if (open == QLatin1String("Settings"))
        app->open_settings_window();
    if (open == QLatin1String("picker"))
        app->open_file_type_selector();
    if (open.startsWith(QStringLiteral("notice"))) {
        QWidget* master =
            open.contains(QStringLiteral("About")) ? quillow::test::open_window(app, "about_window") : app;
        // The pointer is not kept: tests find the box among the descendants of the main window,
        // also when the About window is its master.
        new CustomMessageBox(master, QStringLiteral("Error"),
                             QStringLiteral("Origin folder does not exist."));
    }
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private:
    // Lives as long as the test object and serves as the working folder for all tests.
    QTemporaryDir work_dir_;

private slots:
    void initTestCase()
    {
        // No settings file of anybody's: the defaults apply.
        QVERIFY(work_dir_.isValid());
        // The window names its settings file by the relative path sorter_config.json, so an empty
        // working folder means that no settings file is found.
        QVERIFY(QDir::setCurrent(work_dir_.path()));
        // A screen with room for the window's own sizes.
        quillow::set_screen_provider([](const QWidget*) {
            // Larger than the window's preferred 850x750, so no size is cut down. Tests that need
            // another screen swap the provider while they build their window and then put this
            // size back.
            const QRect screen(0, 0, 1920, 1040);
            return quillow::ScreenArea{screen, screen};
        });
    }
    // Runs after every test and every data row, also after a failed check, so a chooser, mode or
    // theme set by one test does not reach the next.
    void cleanup()
    {
        FileSorterApp::set_folder_chooser({});
        Appearance::instance().set_appearance_mode(QStringLiteral("System"));
        Appearance::instance().set_default_color_theme(QStringLiteral("blue"));
    }

    void start_up()
    {
        // Built without a settings file on a roomy screen, so each value below is a built-in
        // default.
        FileSorterApp app;
        QCOMPARE(app.windowTitle(), QStringLiteral("Quillow"));
        QCOMPARE(app.size(), QSize(850, 750));
        QCOMPARE(app.minimumSize(), QSize(800, 700));
        QCOMPARE(app.settings_file(), QStringLiteral("sorter_config.json"));
        QCOMPARE(quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")->currentText(),
                 QStringLiteral("Year/Month"));
        QCOMPARE(quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")->count(), 6);
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "file_types_entry")->text(),
                 QStringLiteral("pdf, docx, xlsx, jpg, png, txt"));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "file_types_entry")->placeholderText(),
                 QStringLiteral("e.g., pdf, docx, jpg"));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "origin_entry")->text(), QString());
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "origin_entry")->placeholderText(),
                 QStringLiteral("Select a source folder..."));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "dest_entry")->text(), QString());
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "dest_entry")->placeholderText(),
                 QStringLiteral("Select a destination folder..."));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "topic_entry")->placeholderText(),
                 QStringLiteral("e.g., Project_Alpha"));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "custom_entry")->placeholderText(),
                 QStringLiteral("{topic}/{type}/{year}-{month}"));
        QVERIFY(quillow::test::widget<quillow::LogView>(&app, "log_area")->to_plain_text().isEmpty());
        QCOMPARE(app.progress_fraction(), 0.0);
        // Default settings: Move active, subfolders on.
        QCOMPARE(app.operation_mode(), QStringLiteral("Move"));
        // The border width tells the pair apart: 0 marks the active button and 1 the inactive one.
        // Other tests read the same property to see which mode is shown.
        QCOMPARE(
            quillow::test::widget<QPushButton>(&app, "move_button")->property("quillow_border_width").toInt(),
            0);
        QCOMPARE(
            quillow::test::widget<QPushButton>(&app, "copy_button")->property("quillow_border_width").toInt(),
            1);
        QVERIFY(quillow::test::widget<QCheckBox>(&app, "recursive_sort")->isChecked());
        QCOMPARE(quillow::test::widget<QCheckBox>(&app, "recursive_sort")->text(),
                 QStringLiteral("Include subfolders (thorough sort)"));
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "move_button")->width(), 70);
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "copy_button")->width(), 70);
        app.show();
        // Visibility and height mean something only from here on: children of a window that is not
        // shown report themselves as not visible, and the layout has yet to give them their final
        // heights.
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QVERIFY(!quillow::test::widget<QFrame>(&app, "topic_frame")->isVisible());
        QVERIFY(!quillow::test::widget<QFrame>(&app, "custom_frame")->isVisible());
        // The log takes the height the other rows leave.
        QVERIFY(quillow::test::widget<quillow::LogView>(&app, "log_area")->height() > 200);
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "sort_button")->text(),
                 QStringLiteral("Start Sorting"));
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "dry_run_button")->text(),
                 QStringLiteral("Dry Run (Preview)"));
        QVERIFY(quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled() &&
                quillow::test::widget<QPushButton>(&app, "dry_run_button")->isEnabled());
        // Logo or, until the pictures exist, the program's name.
        QVERIFY(app.findChild<QLabel*>(QStringLiteral("logo_label")));
    }

    void structure_rows_data()
    {
        // The columns topic and custom say which extra rows the choice must show. A custom pattern
        // may contain a topic, so "Custom..." shows both rows.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("topic");
        QTest::addColumn<bool>("custom");
        QTest::newRow("Year/Month") << "Year/Month" << false << false;
        QTest::newRow("Year/Month/Day") << "Year/Month/Day" << false << false;
        QTest::newRow("File Type") << "File Type" << false << false;
        QTest::newRow("File Type/Year/Month") << "File Type/Year/Month" << false << false;
        QTest::newRow("Topic/Year/Month") << "Topic/Year/Month" << true << false;
        QTest::newRow("Custom...") << "Custom..." << true << true;
    }
    void structure_rows()
    {
        QFETCH(QString, choice);
        QFETCH(bool, topic);
        QFETCH(bool, custom);
        FileSorterApp app;
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        // Taken while the default Year/Month shows neither extra row, so it is the greatest height
        // the log has in this test.
        const int log_height = quillow::test::widget<quillow::LogView>(&app, "log_area")->height();
        // Start from the other extreme so that each row really changes.
        quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")
            ->setCurrentText(topic ? QStringLiteral("Year/Month") : QStringLiteral("Custom..."));
        quillow::test::widget<QLineEdit>(&app, "topic_entry")->setText(QStringLiteral("kept"));
        quillow::test::widget<QLineEdit>(&app, "custom_entry")->setText(QStringLiteral("{year}"));
        // The combo box stood on a different choice just before, so this is a real change even in
        // the Year/Month row, where the window had started with that choice.
        quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")->setCurrentText(choice);
        QCOMPARE(quillow::test::widget<QFrame>(&app, "topic_frame")->isVisible(), topic);
        QCOMPARE(quillow::test::widget<QFrame>(&app, "custom_frame")->isVisible(), custom);
        // Compares two truths: the log must be lower exactly when the topic row shows. For "File
        // Type" both sides are false, for "Custom..." both are true. The check is repeated because
        // the layout may settle only after some events have run.
        QTRY_COMPARE(quillow::test::widget<quillow::LogView>(&app, "log_area")->height() < log_height, topic);
        // Text in a hidden row stays for the next time it shows.
        quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")
            ->setCurrentText(QStringLiteral("Custom..."));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "topic_entry")->text(), QStringLiteral("kept"));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "custom_entry")->text(), QStringLiteral("{year}"));
        // Both rows are visible at this point, and the pattern row has to stand below the topic
        // row.
        QVERIFY(quillow::test::widget<QFrame>(&app, "custom_frame")->y() >
                quillow::test::widget<QFrame>(&app, "topic_frame")->y());
    }

    void settings_to_form_data()
    {
        // The mode column is the text that operation_mode() returns, while copy_active is the
        // button drawn as active. The two can differ in spelling: " COPY " keeps its blanks and
        // still makes Copy active.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("copy_active");
        QTest::addColumn<bool>("subfolders");
        QTest::newRow("defaults") << QByteArray("{}") << "Move" << false << true;
        QTest::newRow("Copy") << QByteArray(R"({"default_operation": "Copy"})") << "Copy" << true << true;
        // A value of the wrong type counts as absent, so the default Move applies.
        QTest::newRow("not a string")
            << QByteArray(R"({"default_operation": false})") << "Move" << false << true;
        // A hand-written text is kept as it is; the toggle shows the mode the
        // run will use: Copy for "copy" in any case, Move for everything else.
        QTest::newRow("lower-case copy")
            << QByteArray(R"({"default_operation": "copy"})") << "copy" << true << true;
        QTest::newRow("upper-case copy with blanks")
            << QByteArray(R"({"default_operation": " COPY "})") << " COPY " << true << true;
        QTest::newRow("other text") << QByteArray(R"({"default_operation": "Sideways"})") << "Sideways"
                                    << false << true;
        QTest::newRow("copy and more")
            << QByteArray(R"({"default_operation": "copy all"})") << "copy all" << false << true;
        // The subfolder rows pin down how values of other types are read: false, null, 0 and the
        // empty string switch the box off, while 1 and the non-empty string "false" switch it on.
        // With the key absent, as in the first row, it is on.
        QTest::newRow("subfolders false")
            << QByteArray(R"({"default_subfolders": false})") << "Move" << false << false;
        QTest::newRow("subfolders null")
            << QByteArray(R"({"default_subfolders": null})") << "Move" << false << false;
        QTest::newRow("subfolders 0")
            << QByteArray(R"({"default_subfolders": 0})") << "Move" << false << false;
        QTest::newRow("subfolders empty")
            << QByteArray(R"({"default_subfolders": ""})") << "Move" << false << false;
        QTest::newRow("subfolders 1")
            << QByteArray(R"({"default_subfolders": 1})") << "Move" << false << true;
        QTest::newRow("subfolders 'false'")
            << QByteArray(R"({"default_subfolders": "false"})") << "Move" << false << true;
    }
    void settings_to_form()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, mode);
        QFETCH(bool, copy_active);
        QFETCH(bool, subfolders);
        FileSorterApp app;
        // The JSON goes through the real parsing and reading of preferences before it reaches the
        // form, so a row covers the whole path from text to widget. It is applied to a finished
        // window and replaces the defaults set there.
        app.apply_settings_to_ui(
            quillow::settings::read_preferences(quillow::settings::Record::parse(json.toStdString())));
        QCOMPARE(app.operation_mode(), mode);
        QCOMPARE(
            quillow::test::widget<QPushButton>(&app, "copy_button")->property("quillow_border_width").toInt(),
            copy_active ? 0 : 1);
        QCOMPARE(
            quillow::test::widget<QPushButton>(&app, "move_button")->property("quillow_border_width").toInt(),
            copy_active ? 1 : 0);
        QCOMPARE(quillow::test::widget<QCheckBox>(&app, "recursive_sort")->isChecked(), subfolders);
        // Screen readers hear which of the pair is active.
        for (auto* button : {quillow::test::widget<QPushButton>(&app, "move_button"),
                             quillow::test::widget<QPushButton>(&app, "copy_button")}) {
            // Asks for what assistive software would receive, because a border or fill says
            // nothing to a screen reader.
            QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(button);
            QVERIFY(toggle != nullptr);
            QVERIFY(toggle->state().checkable);
            // The cast turns a bit field into a plain bool, as QCOMPARE needs equal types that it
            // can refer to. With copy_active false, the move button gives false == false, so it
            // must be checked, and the copy button gives true == false, so it must not be.
            QCOMPARE(bool(toggle->state().checked),
                     (button == quillow::test::widget<QPushButton>(&app, "copy_button")) == copy_active);
        }
    }

    void toggle_colours_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<QString>("inactive_fill");
        // The inactive button has a grey fill in the light appearance and none in the dark one.
        // The active button takes the accent colour in both.
        QTest::newRow("Light") << "Light"
                               << "#C9C9C9";
        QTest::newRow("Dark") << "Dark"
                              << "transparent";
    }
    void toggle_colours()
    {
        QFETCH(QString, appearance);
        QFETCH(QString, inactive_fill);
        FileSorterApp app;
        Appearance::instance().set_appearance_mode(appearance);
        // Set after the window was built, because the window applies the appearance from its own
        // settings. This check makes sure that the requested mode really is in force before any
        // colour is compared.
        QCOMPARE(Appearance::instance().effective_mode(), appearance);
        const QString accent = Appearance::instance().button_color();
        // Guards the comparisons below, which would also hold if the accent and the button's
        // property were both empty.
        QVERIFY(QColor::isValidColorName(accent));
        QTest::mouseClick(quillow::test::widget<QPushButton>(&app, "copy_button"), Qt::LeftButton);
        QCOMPARE(app.operation_mode(), QStringLiteral("Copy"));
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "copy_button")->property("quillow_fill").toString(),
                 accent);
        QCOMPARE(
            quillow::test::widget<QPushButton>(&app, "copy_button")->property("quillow_border_width").toInt(),
            0);
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "move_button")->property("quillow_fill").toString(),
                 inactive_fill);
        QCOMPARE(
            quillow::test::widget<QPushButton>(&app, "move_button")->property("quillow_border_width").toInt(),
            1);
        // The inactive button keeps a link to the theme through its border, which has the accent
        // colour the active one uses as fill.
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "move_button")
                     ->property("quillow_border_color")
                     .toString(),
                 accent);
        QVERIFY(quillow::test::widget<QPushButton>(&app, "copy_button")->isChecked() &&
                !quillow::test::widget<QPushButton>(&app, "move_button")->isChecked());
        // A click on the active button keeps it active.
        QTest::mouseClick(quillow::test::widget<QPushButton>(&app, "copy_button"), Qt::LeftButton);
        // The buttons are checkable, and a plain checkable button would switch itself off on a
        // second click. The pair must keep one button checked at any time.
        QVERIFY(quillow::test::widget<QPushButton>(&app, "copy_button")->isChecked() &&
                !quillow::test::widget<QPushButton>(&app, "move_button")->isChecked());
        QCOMPARE(app.operation_mode(), QStringLiteral("Copy"));
        QTest::mouseClick(quillow::test::widget<QPushButton>(&app, "move_button"), Qt::LeftButton);
        QCOMPARE(app.operation_mode(), QStringLiteral("Move"));
        QVERIFY(quillow::test::widget<QPushButton>(&app, "move_button")->isChecked() &&
                !quillow::test::widget<QPushButton>(&app, "copy_button")->isChecked());
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "move_button")->property("quillow_fill").toString(),
                 accent);
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "copy_button")->property("quillow_fill").toString(),
                 inactive_fill);
        // Text, width and corner radius stay as made.
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "move_button")->text(), QStringLiteral("Move"));
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "move_button")->width(), 70);
        // Looked at after several changes of mode, so a recolouring that dropped the radius from
        // the style sheet would be noticed here.
        QVERIFY(quillow::test::widget<QPushButton>(&app, "move_button")
                    ->styleSheet()
                    .contains(QStringLiteral("border-radius: 5px")));
    }

    // A change of mode re-colours what is open, the toggle pair included.
    void mode_switch_recolours()
    {
        FileSorterApp app;
        app.show();
        Appearance::instance().set_appearance_mode(QStringLiteral("Light"));
        QApplication::processEvents();
        // Read after the pending events have run, so that the palette change has arrived. It is
        // both the measure for the dark colour and the exact value expected on the way back.
        const QColor light_window = app.palette().color(QPalette::Window);
        Appearance::instance().set_appearance_mode(QStringLiteral("Dark"));
        // Polled, because the new palette may reach the window only through later events. Only the
        // lightness is compared, so the exact dark colour is left open.
        QTRY_VERIFY(app.palette().color(QPalette::Window).lightness() < light_window.lightness());
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "copy_button")->property("quillow_fill").toString(),
                 QStringLiteral("transparent"));
        Appearance::instance().set_appearance_mode(QStringLiteral("Light"));
        // Going back must give the very same colour, which shows that nothing from the dark
        // palette is left over.
        QTRY_COMPARE(app.palette().color(QPalette::Window), light_window);
        QCOMPARE(quillow::test::widget<QPushButton>(&app, "copy_button")->property("quillow_fill").toString(),
                 QStringLiteral("#C9C9C9"));
    }

    void colour_themes_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("own_colour");
        QTest::newRow("blue") << "blue" << true;
        QTest::newRow("green") << "green" << true;
        QTest::newRow("dark-blue") << "dark-blue" << true;
        // A theme name that is not known must not fail: both modes then use the fallback colour
        // #3a7ebf.
        QTest::newRow("unknown") << "purple" << false;
    }
    void colour_themes()
    {
        QFETCH(QString, theme);
        QFETCH(bool, own_colour);
        auto& appearance = Appearance::instance();
        appearance.set_default_color_theme(theme);
        QStringList colours;
        for (const char* mode : {"Light", "Dark"}) {
            appearance.set_appearance_mode(QLatin1String(mode));
            colours << appearance.button_color();
        }
        appearance.set_default_color_theme(QStringLiteral("blue"));
        // A known theme is checked by its light colour alone, which must differ from the fallback.
        // For the unknown theme the light and the dark entry must both equal it.
        if (own_colour) {
            QVERIFY(colours[0] != QLatin1String("#3a7ebf"));
        } else {
            QCOMPARE(colours, QStringList({QStringLiteral("#3a7ebf"), QStringLiteral("#3a7ebf")}));
        }
    }

    void folder_choosers()
    {
        FileSorterApp app;
        QString answer = QStringLiteral("/srv/photos");
        // The lambda refers to the local answer, so each later assignment decides what the next
        // chooser returns, without installing a new one. cleanup() removes the lambda.
        FileSorterApp::set_folder_chooser([&](QWidget*) { return answer; });
        app.browse_origin();
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "origin_entry")->text(),
                 QStringLiteral("/srv/photos"));
        answer = QStringLiteral("/srv/sorted");
        QTest::mouseClick(app.findChild<QPushButton*>(QStringLiteral("dest_browse_button")), Qt::LeftButton);
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "dest_entry")->text(), QStringLiteral("/srv/sorted"));
        // The origin entry still holds /srv/photos here. An empty answer must empty it, so
        // cancelling does not keep the earlier choice.
        answer.clear(); // cancelled
        QTest::mouseClick(app.findChild<QPushButton*>(QStringLiteral("origin_browse_button")),
                          Qt::LeftButton);
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "origin_entry")->text(), QString());
    }

    void log_lines_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("text");
        // Every message gets exactly one line break at its end, whatever it contains. An empty
        // message therefore gives a blank line: "a", "" and "b" become "a\n", "\n" and "b\n".
        QTest::newRow("two lines") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << "a\nb\n";
        QTest::newRow("empty message")
            << QStringList{QStringLiteral("a"), QStringLiteral(""), QStringLiteral("b")} << "a\n\nb\n";
        QTest::newRow("leading break") << QStringList{QStringLiteral("\nDone")} << "\nDone\n";
        QTest::newRow("inner breaks") << QStringList{QStringLiteral("x\ny")} << "x\ny\n";
    }
    void log_lines()
    {
        QFETCH(QStringList, messages);
        QFETCH(QString, text);
        FileSorterApp app;
        for (const QString& message : messages)
            app.log(message);
        QCOMPARE(quillow::test::widget<quillow::LogView>(&app, "log_area")->to_plain_text(), text);
    }

    void run_checks_data()
    {
        // An empty message column means that the run must start. Any other text is the notice
        // expected in place of the run.
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("dest");
        QTest::addColumn<QString>("types");
        QTest::addColumn<QString>("structure");
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("message");
        const QString here = QStringLiteral("<dir>");
        const QString fill = QStringLiteral("Please select origin, destination, and at least one file type.");
        const QString missing = QStringLiteral("Origin folder does not exist.");
        const QString topic = QStringLiteral("Please enter a Topic Name for this structure.");
        const QString pattern = QStringLiteral("Please enter a Custom Structure pattern.");
        QTest::newRow("no origin") << ""
                                   << "d"
                                   << "pdf"
                                   << "Year/Month"
                                   << ""
                                   << "" << fill;
        QTest::newRow("no destination") << here << ""
                                        << "pdf"
                                        << "Year/Month"
                                        << ""
                                        << "" << fill;
        QTest::newRow("no types") << here << "d"
                                  << ""
                                  << "Year/Month"
                                  << ""
                                  << "" << fill;
        QTest::newRow("origin missing") << "/no/such/folder"
                                        << "d"
                                        << "pdf"
                                        << "Year/Month"
                                        << ""
                                        << "" << missing;
        // The path exists but is not a folder, and gets the same notice as a path that does not
        // exist.
        QTest::newRow("origin is a file") << "<file>"
                                          << "d"
                                          << "pdf"
                                          << "Year/Month"
                                          << ""
                                          << "" << missing;
        // Blanks are not trimmed away: the entry counts as filled in, and the check for an
        // existing folder is the one that refuses it.
        QTest::newRow("origin of blanks") << "   "
                                          << "d"
                                          << "pdf"
                                          << "Year/Month"
                                          << ""
                                          << "" << missing;
        QTest::newRow("topic needed") << here << "d"
                                      << "pdf"
                                      << "Topic/Year/Month"
                                      << ""
                                      << "" << topic;
        // The pattern is present and asks for {topic}, so the topic is what is missing. The next
        // row leaves both fields empty and gets the notice about the pattern, since without a
        // pattern nothing asks for a topic.
        QTest::newRow("pattern needs topic first") << here << "d"
                                                   << "pdf"
                                                   << "Custom..."
                                                   << ""
                                                   << "{topic}/x" << topic;
        QTest::newRow("no pattern") << here << "d"
                                    << "pdf"
                                    << "Custom..."
                                    << ""
                                    << "" << pattern;
        // The search for {topic} respects case, so {Topic} asks for no topic name and the run
        // starts.
        QTest::newRow("capital Topic needs none") << here << "d"
                                                  << "pdf"
                                                  << "Custom..."
                                                  << ""
                                                  << "{Topic}"
                                                  << "";
        // Two blanks count as a topic here. The check asks only whether the field is empty.
        QTest::newRow("blank topic passes") << here << "d"
                                            << "pdf"
                                            << "Topic/Year/Month"
                                            << "  "
                                            << ""
                                            << "";
        // Commas and blanks make the field non-empty, which is enough for this check although they
        // name no file type.
        QTest::newRow("commas only pass") << here << "d"
                                          << " , ,"
                                          << "Year/Month"
                                          << ""
                                          << ""
                                          << "";
    }
    void run_checks()
    {
        QFETCH(QString, origin);
        QFETCH(QString, dest);
        QFETCH(QString, types);
        QFETCH(QString, structure);
        QFETCH(QString, topic);
        QFETCH(QString, custom);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("plain.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        origin.replace(QStringLiteral("<dir>"), dir.path())
            .replace(QStringLiteral("<file>"), file.fileName());
        // The run itself is not what is tested here.
        std::atomic<int> runs = 0;
        // Takes the place of the real sorting, so no file is touched. It must enable the buttons
        // again itself, because the wait at the end of the test treats that as the end of the run.
        // The counter is atomic, so it holds whichever thread calls the runner.
        FileSorterApp::set_sort_runner([&runs](quillow::sorting::SortingWindow& window, bool) {
            ++runs;
            window.enable_run_buttons();
        });
        FileSorterApp app;
        // Shows what the checks do to the log: a run that starts clears this line, while a refused
        // one leaves it.
        app.log(QStringLiteral("earlier line"));
        quillow::test::widget<QLineEdit>(&app, "origin_entry")->setText(origin);
        quillow::test::widget<QLineEdit>(&app, "dest_entry")->setText(dir.filePath(dest));
        // For an empty name filePath() still returns the folder's path, so the entry has to be
        // cleared by hand to stand for a missing destination.
        if (dest.isEmpty())
            quillow::test::widget<QLineEdit>(&app, "dest_entry")->clear();
        quillow::test::widget<QLineEdit>(&app, "file_types_entry")->setText(types);
        quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")->setCurrentText(structure);
        quillow::test::widget<QLineEdit>(&app, "topic_entry")->setText(topic);
        quillow::test::widget<QLineEdit>(&app, "custom_entry")->setText(custom);
        app.start_sorting_thread(false);
        if (message.isEmpty()) {
            // The runner may be called after start_sorting_thread() has returned, so the count is
            // polled. It must reach exactly one.
            QTRY_COMPARE(runs.load(), 1);
            QCOMPARE(open_notice(app), QString());
            QVERIFY(quillow::test::widget<quillow::LogView>(&app, "log_area")->to_plain_text().isEmpty());
        } else {
            QCOMPARE(open_notice(app), QStringLiteral("Error: ") + message);
            QCOMPARE(quillow::test::widget<quillow::LogView>(&app, "log_area")->to_plain_text(),
                     QStringLiteral("earlier line\n"));
            QVERIFY(quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled() &&
                    quillow::test::widget<QPushButton>(&app, "dry_run_button")->isEnabled());
            // Gives a run started by mistake a moment to be counted. Without the pause the zero
            // below could simply have been read too early.
            QTest::qWait(20);
            QCOMPARE(runs.load(), 0);
        }
        QTRY_VERIFY(quillow::test::widget<QPushButton>(&app, "sort_button")->isEnabled());
        FileSorterApp::set_sort_runner({});
    }

    void accessibility()
    {
        FileSorterApp app;
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "origin_entry")->accessibleName(),
                 QStringLiteral("Origin Folder"));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "dest_entry")->accessibleName(),
                 QStringLiteral("Destination Folder"));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "file_types_entry")->accessibleName(),
                 QStringLiteral("File Types"));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "topic_entry")->accessibleName(),
                 QStringLiteral("Topic Name"));
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "custom_entry")->accessibleName(),
                 QStringLiteral("Custom Structure"));
        QCOMPARE(quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")->accessibleName(),
                 QStringLiteral("Sorting Structure"));
        // Covers hidden buttons too, and names the offending one in the failure message.
        for (auto* button : app.findChildren<QPushButton*>())
            QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
        // The menu is announced by its label, which screen readers take from
        // the label relation (on Linux its name is its current value).
        for (const auto& [name, label] : {std::pair{"sorting_structure_menu", "Sorting Structure"},
                                          std::pair{"date_source_menu", "Date from"}}) {
            // Both menus are checked against their visible label. The comparison with a list of
            // one entry also fails when a menu has no label or more than one.
            QAccessibleInterface* menu =
                QAccessible::queryAccessibleInterface(quillow::test::widget<QComboBox>(&app, name));
            QVERIFY(menu != nullptr);
            QStringList labels;
            for (const auto& relation : menu->relations(QAccessible::Label))
                labels << relation.first->text(QAccessible::Name);
            QCOMPARE(labels, QStringList{QString::fromLatin1(label)});
        }
        QAccessibleInterface* logo =
            QAccessible::queryAccessibleInterface(app.findChild<QLabel*>(QStringLiteral("logo_label")));
        QVERIFY(logo != nullptr);
        // The name has to be the same whether the label shows the picture or the text.
        QCOMPARE(logo->text(QAccessible::Name), QStringLiteral("Quillow"));

        app.log(QStringLiteral("first line"));
        QAccessibleInterface* log =
            QAccessible::queryAccessibleInterface(quillow::test::widget<quillow::LogView>(&app, "log_area"));
        QVERIFY(log);
        QAccessibleTextInterface* log_text = log->textInterface();
        QVERIFY(log_text);
        // Reads the log through the text interface, so it proves that the content itself, and not
        // just the widget's name, is open to assistive software.
        QVERIFY(log_text->text(0, log_text->characterCount()).contains(QStringLiteral("first line")));
        QAccessibleInterface* bar =
            QAccessible::queryAccessibleInterface(quillow::test::widget<QProgressBar>(&app, "progress_bar"));
        QVERIFY(bar);
        QAccessibleValueInterface* bar_value = bar->valueInterface();
        QVERIFY(bar_value);
        QCOMPARE(bar_value->currentValue().toInt(), 0);

        // Tab order follows the form from top to bottom.
        quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")
            ->setCurrentText(QStringLiteral("Custom..."));
        // The topic and pattern entries can be in this list because "Custom..." has just made both
        // rows visible. The list holds selected controls in their required order, not everything
        // that Tab can reach.
        const QList<QWidget*> expected = {
            app.findChild<QPushButton*>(QStringLiteral("settings_button")),
            app.findChild<QPushButton*>(QStringLiteral("about_button")),
            quillow::test::widget<QLineEdit>(&app, "origin_entry"),
            app.findChild<QPushButton*>(QStringLiteral("origin_browse_button")),
            quillow::test::widget<QLineEdit>(&app, "dest_entry"),
            app.findChild<QPushButton*>(QStringLiteral("dest_browse_button")),
            quillow::test::widget<QLineEdit>(&app, "file_types_entry"),
            app.findChild<QPushButton*>(QStringLiteral("file_types_button")),
            quillow::test::widget<QComboBox>(&app, "sorting_structure_menu"),
            quillow::test::widget<QLineEdit>(&app, "topic_entry"),
            quillow::test::widget<QLineEdit>(&app, "custom_entry"),
            quillow::test::widget<QCheckBox>(&app, "recursive_sort"),
            quillow::test::widget<quillow::LogView>(&app, "log_area"),
            quillow::test::widget<QPushButton>(&app, "move_button"),
            quillow::test::widget<QPushButton>(&app, "copy_button"),
            quillow::test::widget<QPushButton>(&app, "dry_run_button"),
            quillow::test::widget<QPushButton>(&app, "sort_button"),
        };
        QList<QWidget*> order;
        QWidget* widget = expected.first();
        // The focus chain is a ring without an end, so 60 steps bound the walk in case an expected
        // control is not met. The walk stops early once all have been collected.
        for (int i = 0; i < 60 && order.size() < expected.size(); ++i) {
            // Hidden widgets and those Tab does not stop at are passed over. Controls outside the
            // expected list, such as the date menu, are skipped as well, so the test says nothing
            // about their place.
            if (widget->focusPolicy() & Qt::TabFocus && widget->isVisible() && expected.contains(widget))
                order << widget;
            widget = widget->nextInFocusChain();
        }
        QCOMPARE(order, expected);
    }

    // The window keeps its sizes where the screen has room for them and
    // shrinks to the screen's free area otherwise, so that every control,
    // the run buttons at the bottom first, can be reached.
    void fits_the_screen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("minimum");
        // In these rows the expected height is the smaller of 750 and the free height less 40: 680
        // gives 640, 728 gives 688 and 720 gives 680. The minimum follows the same way from 700.
        // All the screens are wide enough, so the widths stay at 850 and 800.
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1040) << QSize(850, 750) << QSize(800, 700);
        QTest::newRow("1280x720 with a task bar")
            << QRect(0, 0, 1280, 680) << QSize(850, 640) << QSize(800, 640);
        QTest::newRow("1366x768 with a task bar")
            << QRect(0, 0, 1366, 728) << QSize(850, 688) << QSize(800, 688);
        QTest::newRow("second screen at an offset")
            << QRect(1920, 0, 1280, 720) << QSize(850, 680) << QSize(800, 680);
    }
    void fits_the_screen()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        QFETCH(QSize, minimum);
        // The window takes its sizes while it is being built, so the provider is replaced just
        // around the constructor. Putting the roomy one back at once keeps later tests unaffected
        // even if a check below fails.
        quillow::set_screen_provider([available](const QWidget*) {
            return quillow::ScreenArea{available, available};
        });
        FileSorterApp app;
        quillow::set_screen_provider([](const QWidget*) {
            const QRect screen(0, 0, 1920, 1040);
            return quillow::ScreenArea{screen, screen};
        });
        QCOMPARE(app.size(), size);
        QCOMPARE(app.minimumSize(), minimum);
        // Shows both extra rows and so makes the form as tall as it gets, the hardest case for the
        // buttons at the bottom.
        quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")
            ->setCurrentText(QStringLiteral("Custom..."));
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        // Compared again after showing, since neither the taller form nor the window system may
        // have changed the size.
        QCOMPARE(app.size(), size);
        for (QWidget* control :
             {static_cast<QWidget*>(quillow::test::widget<QPushButton>(&app, "sort_button")),
              static_cast<QWidget*>(quillow::test::widget<QPushButton>(&app, "dry_run_button")),
              static_cast<QWidget*>(quillow::test::widget<QPushButton>(&app, "copy_button")),
              static_cast<QWidget*>(quillow::test::widget<QLineEdit>(&app, "custom_entry"))}) {
            // The control's rectangle is translated into the window's coordinates. It must lie
            // wholly inside, so a button cut off at the lower edge fails too.
            const QRect area(control->mapTo(&app, QPoint(0, 0)), control->size());
            QVERIFY2(app.rect().contains(area), qPrintable(control->objectName()));
        }
        QVERIFY(quillow::test::widget<quillow::LogView>(&app, "log_area")->height() > 50);
    }

    // On a screen smaller than the window's minimum (here a logical 960x540,
    // as a 1920x1080 screen at twice the scale), the form keeps every
    // control at its own minimum height and scrolls instead, whatever the
    // structure; the pattern field is reached with Tab.
    void small_screen_scrolls_data()
    {
        QTest::addColumn<QString>("structure");
        for (const char* structure : {"Year/Month", "Year/Month/Day", "File Type", "File Type/Year/Month",
                                      "Topic/Year/Month", "Custom..."})
            QTest::newRow(structure) << structure;
    }
    void small_screen_scrolls()
    {
        QFETCH(QString, structure);
        // Half the width and height of the usual screen, which is less than the window's normal
        // minimum height of 700.
        quillow::set_screen_provider([](const QWidget*) {
            return quillow::ScreenArea{QRect(0, 0, 960, 540), QRect(0, 0, 960, 540)};
        });
        FileSorterApp app;
        quillow::set_screen_provider([](const QWidget*) {
            return quillow::ScreenArea{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)};
        });
        quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")->setCurrentText(structure);
        app.show();
        // Waits for an active window and not merely a visible one, because the key press and the
        // focus check further down depend on it.
        QVERIFY(QTest::qWaitForWindowActive(&app));
        QVERIFY(app.height() <= 540);
        auto* area = quillow::test::widget<QScrollArea>(&app, "content_scroll_area");
        // A maximum above zero means that the content is taller than the visible part, so the form
        // scrolls rather than squeezing its rows.
        QVERIFY(area->verticalScrollBar()->maximum() > 0);
        const auto controls = app.findChildren<QWidget*>();
        int checked = 0;
        for (QWidget* control : controls) {
            if (!control->isVisible() ||
                !(qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control) ||
                  qobject_cast<QAbstractButton*>(control) || qobject_cast<QLabel*>(control) ||
                  qobject_cast<quillow::LogView*>(control)))
                continue;
            // A widget can be given a minimum height by its own size hint or by an explicit
            // setting. The larger of the two is the height it must not fall below.
            const int minimum = std::max(control->minimumSizeHint().height(), control->minimumHeight());
            QVERIFY2(control->height() >= minimum,
                     qPrintable(control->objectName() + QStringLiteral(" ") +
                                QString::number(control->height()) + QStringLiteral(" < ") +
                                QString::number(minimum)));
            ++checked;
        }
        // Keeps the loop from passing merely because it found hardly any visible controls.
        QVERIFY(checked >= 15);
        // Every entry row is as tall as the first one: none was squeezed.
        const int entry_height = quillow::test::widget<QLineEdit>(&app, "origin_entry")->height();
        QCOMPARE(quillow::test::widget<QLineEdit>(&app, "file_types_entry")->height(), entry_height);

        // The last field of the form comes into view when Tab reaches it.
        QLineEdit* last = structure == QLatin1String("Custom...")
                              ? quillow::test::widget<QLineEdit>(&app, "custom_entry")
                          : structure.contains(QLatin1String("Topic"))
                              ? quillow::test::widget<QLineEdit>(&app, "topic_entry")
                              : quillow::test::widget<QLineEdit>(&app, "file_types_entry");
        QCOMPARE(last->height(), entry_height);
        // Goes back through the focus chain to the nearest widget that takes Tab. Pressing Tab
        // there must lead to the field, so the scrolling is triggered by real keyboard use.
        QWidget* before = last->previousInFocusChain();
        while (before && !(before->focusPolicy() & Qt::TabFocus))
            before = before->previousInFocusChain();
        QVERIFY(before);
        before->setFocus(Qt::TabFocusReason);
        // Scrolled away from the field: to the top for the rows low in the
        // form, to the bottom for the File Types row.
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(last->objectName() == QLatin1String("file_types_entry") ? bar->maximum() : 0);
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(last->hasFocus());
        // Translated into the coordinates of the viewport, where negative values or ones beyond
        // its height mean scrolled out of sight. The whole field has to be inside.
        const QRect shown(last->mapTo(area->viewport(), QPoint(0, 0)), last->size());
        QVERIFY2(area->viewport()->rect().contains(shown), qPrintable(structure));
    }

    // The wheel changes the structure only in a menu the user chose; over
    // a menu nobody chose, the wheel goes on to the window.
    void wheel_over_the_menu_data()
    {
        QTest::addColumn<QString>("menu_name");
        QTest::addColumn<int>("focus");
        QTest::addColumn<bool>("changes");
        for (const char* name : {"sorting_structure_menu", "date_source_menu"}) {
            const QString menu = QString::fromLatin1(name);
            // -1 stands for no focus at all and makes the test skip setFocus(). The other rows
            // store the focus reason as a number, since it decides whether the user chose the
            // menu.
            QTest::addRow("%s never focused", name) << menu << -1 << false;
            QTest::addRow("%s Tab", name) << menu << int(Qt::TabFocusReason) << true;
            QTest::addRow("%s Shift+Tab", name) << menu << int(Qt::BacktabFocusReason) << true;
            QTest::addRow("%s click", name) << menu << int(Qt::MouseFocusReason) << true;
            // Focus that comes from the window opening or from code was not the user's choice, so
            // the wheel must leave the menu alone although it has the focus.
            QTest::addRow("%s given on opening", name) << menu << int(Qt::ActiveWindowFocusReason) << false;
            QTest::addRow("%s given by code", name) << menu << int(Qt::OtherFocusReason) << false;
        }
    }
    void wheel_over_the_menu()
    {
        QFETCH(QString, menu_name);
        QFETCH(int, focus);
        QFETCH(bool, changes);
        FileSorterApp app;
        app.show();
        QVERIFY(QTest::qWaitForWindowActive(&app));
        auto* menu = app.findChild<QComboBox*>(menu_name);
        QVERIFY(menu);
        QCOMPARE(menu->focusPolicy(), Qt::StrongFocus); // a wheel turned over it gives no focus
        if (focus >= 0) {
            menu->setFocus(static_cast<Qt::FocusReason>(focus));
            QVERIFY(menu->hasFocus());
        }
        // Counts the wheel events that reach the menu's parent, which shows whether the menu kept
        // the turn or passed it on.
        quillow::test::WheelCounter parent;
        menu->parentWidget()->installEventFilter(&parent);
        quillow::test::turn_wheel_over(menu);
        // Both menus start at index 0, so one turn leads to index 1 or leaves 0. Together with the
        // count below, the turn must have gone either to the menu or to the parent, not to both or
        // neither.
        QCOMPARE(menu->currentIndex(), changes ? 1 : 0);
        QCOMPARE(parent.count, changes ? 0 : 1);
    }

    // A click leaves no focus on the run buttons, so that no stray key can
    // start a run; Tab still reaches them.
    void run_buttons_take_no_click_focus()
    {
        FileSorterApp app;
        app.show();
        QVERIFY(QTest::qWaitForWindowActive(&app));
        // Puts the focus somewhere definite first, in a field away from the two buttons that are
        // clicked next.
        quillow::test::widget<QLineEdit>(&app, "origin_entry")->setFocus(Qt::MouseFocusReason);
        for (QPushButton* button : {quillow::test::widget<QPushButton>(&app, "dry_run_button"),
                                    quillow::test::widget<QPushButton>(&app, "sort_button")}) {
            QCOMPARE(button->focusPolicy(), Qt::TabFocus);
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(!button->hasFocus());
            // With an empty form each click brings up an error notice. It must be closed before
            // the next round, because an open notice holds the input grab and would swallow the
            // click on the second button.
            for (auto* box : app.findChildren<CustomMessageBox*>())
                box->close();
        }
    }

    // Every control shows a ring when the keyboard brings the focus to it,
    // in both appearances and every theme, standing out by at least 3:1
    // from the control's fill and from the panel around it; a click shows
    // none.
    void focus_ring_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<QString>("theme");
        for (const char* appearance : {"Light", "Dark"}) {
            for (const char* theme : {"blue", "green", "dark-blue"})
                QTest::addRow("%s %s", appearance, theme) << appearance << theme;
        }
    }
    void focus_ring()
    {
        QFETCH(QString, appearance);
        QFETCH(QString, theme);
        // After the window, which applies its settings file's appearance.
        FileSorterApp app;
        Appearance::instance().set_appearance_mode(appearance);
        Appearance::instance().set_default_color_theme(theme);
        QCOMPARE(Appearance::instance().effective_mode(), appearance);
        // Brings the topic and pattern entries into view, so their rings are measured too.
        quillow::test::widget<QComboBox>(&app, "sorting_structure_menu")
            ->setCurrentText(QStringLiteral("Custom..."));
        app.show();
        QVERIFY(QTest::qWaitForWindowActive(&app));
        QList<QWidget*> controls;
        for (QWidget* control : app.findChildren<QWidget*>()) {
            // Collects everything visible that can take focus in some way. The scroll area and its
            // content widget are left out, as they are containers and not controls of the form.
            if (control->isVisible() && control->isEnabled() && control->focusPolicy() != Qt::NoFocus &&
                !qobject_cast<QScrollArea*>(control) && control->objectName() != QLatin1String("content"))
                controls << control;
        }
        // Makes sure the loop below has a full form to examine, so it cannot pass on an almost
        // empty list.
        QVERIFY2(controls.size() >= 16, QByteArray::number(controls.size()));
        // 21 is the contrast of black on white and the highest ratio possible, so the first lower
        // measurement replaces it.
        double least_panel = 21;
        double least_fill = 21;
        QByteArray least_panel_name;
        QByteArray least_fill_name;
        QWidget* log = quillow::test::widget<quillow::LogView>(&app, "log_area");
        for (QWidget* control : controls) {
            const QByteArray name = control->objectName().toLatin1();
            (control == log ? quillow::test::widget<QLineEdit>(&app, "origin_entry") : log)
                ->setFocus(Qt::TabFocusReason);
            // The focus was just moved to another control, the log or, for the log itself, the
            // origin entry. Setting it on a widget that already has it would bring no new focus
            // event, and the Tab reason would be lost.
            control->setFocus(Qt::TabFocusReason);
            QVERIFY2(control->hasFocus(), name);
            QVERIFY2(control->property(quillow::FocusRing::PROPERTY).toBool(), name);
            QWidget* outer = quillow::FocusRing::outer_ring(control);
            QVERIFY2(outer, name);
            // Samples four colours around the control: the outer ring and the panel beyond it, the
            // inner ring and the fill beneath it. The outer ring belongs to another widget, hence
            // the parent passed along as the place to look.
            const auto ring =
                quillow::test::focus_ring(control, outer->parentWidget(), quillow::FocusRing::OUTER_WIDTH);
            // Put together before the checks, so a failure names the control, its colours and both
            // ratios.
            const QByteArray figures =
                name + " ring " + ring.outer.name().toLatin1() + " on panel " +
                ring.beyond.name().toLatin1() + ": " + QByteArray::number(ring.against_panel(), 'f', 2) +
                ", inner " + ring.inner.name().toLatin1() + " on fill " + ring.fill.name().toLatin1() + ": " +
                QByteArray::number(ring.against_fill(), 'f', 2);
            QVERIFY2(ring.against_panel() >= 3.0, figures);
            QVERIFY2(ring.against_fill() >= 3.0, figures);
            if (ring.against_panel() < least_panel) {
                least_panel = ring.against_panel();
                least_panel_name = name;
            }
            if (ring.against_fill() < least_fill) {
                least_fill = ring.against_fill();
                least_fill_name = name;
            }
            // Losing the focus must remove the ring. It also gives the mouse case a fresh start,
            // as the next setFocus() is then a real change with a reason of its own.
            control->clearFocus();
            QVERIFY2(!quillow::FocusRing::outer_ring(control), name);
            control->setFocus(Qt::MouseFocusReason);
            QVERIFY2(!control->property(quillow::FocusRing::PROPERTY).toBool(), name);
            QVERIFY2(!quillow::FocusRing::outer_ring(control), name);
        }
        qInfo("least contrast of the ring: %.2f against the panel (%s), %.2f against the fill (%s)",
              least_panel, least_panel_name.constData(), least_fill, least_fill_name.constData());
    }

    // An unticked check box has an edge that stands out from its panel by
    // at least 3:1 in both appearances.
    void check_box_edge_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("Light") << "Light";
        QTest::newRow("Dark") << "Dark";
    }
    void check_box_edge()
    {
        QFETCH(QString, appearance);
        FileSorterApp app;
        Appearance::instance().set_appearance_mode(appearance);
        QCOMPARE(Appearance::instance().effective_mode(), appearance);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QCheckBox* box = quillow::test::widget<QCheckBox>(&app, "recursive_sort");
        // Ticked, the box could show a filled square instead of its bare edge, so it is unticked
        // before the colours are taken.
        box->setChecked(false);
        const auto colours = quillow::test::check_box_edge(box);
        QVERIFY2(colours.ratio() >= 3.0,
                 qPrintable(colours.edge.name() + QStringLiteral(" on ") + colours.behind.name() +
                            QStringLiteral(": ") + QString::number(colours.ratio())));
    }

    // Closing the main window ends the program, whatever else is open: the
    // other windows and dialogs go with it and the event loop ends. The
    // window system's request (the frame's close button, Alt+F4, the task
    // bar) passes the input grab; so does the program's own call.
    void closing_ends_the_program_data()
    {
        // The column holder is the object name of the widget expected to have the input grab. For
        // "notice over About" that is the message box, the one opened last.
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("by_window_system");
        for (const bool by_window_system : {true, false}) {
            const char* by = by_window_system ? "window system" : "program";
            QTest::addRow("About, %s", by) << "About"
                                           << "about_window" << by_window_system;
            QTest::addRow("Settings, %s", by) << "Settings"
                                              << "settings_window" << by_window_system;
            QTest::addRow("file type picker, %s", by) << "picker"
                                                      << "file_type_selector" << by_window_system;
            QTest::addRow("Error notice, %s", by) << "notice"
                                                  << "CustomMessageBox" << by_window_system;
            QTest::addRow("notice over About, %s", by) << "notice over About"
                                                       << "CustomMessageBox" << by_window_system;
        }
    }
    void closing_ends_the_program()
    {
        QFETCH(QString, open);
        QFETCH(QString, holder);
        QFETCH(bool, by_window_system);
        // Created on the heap because the test deletes it before its end, to see whether the other
        // windows go with it.
        auto* app = new FileSorterApp;
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app));
        open_over(app, open);
        // QPointer turns null when its widget is destroyed, so the list can be examined safely
        // after the close and again after the window has been deleted.
        QList<QPointer<QWidget>> others;
        for (QWidget* widget : app->findChildren<QWidget*>()) {
            if (widget->isWindow() && widget->isVisible())
                others << widget;
        }
        QVERIFY(!others.isEmpty());
        QVERIFY(quillow::InputGrab::holder() != nullptr);
        QCOMPARE(quillow::InputGrab::holder()->objectName(), holder);
        // Nothing is modal in Qt's sense, which would hold the request back.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        // Only a bound against a hang: the close ends the loop on its first turn.
        QTimer give_up;
        give_up.setSingleShot(true);
        // Ends the loop with code 2, so a close that fails to end the program shows up as a failed
        // comparison with 0 instead of a test that hangs.
        connect(&give_up, &QTimer::timeout, &give_up, [] { QCoreApplication::exit(2); });
        give_up.start(60000);
        // The close has to happen inside the event loop started below. A request to quit made
        // before exec() would not end that loop.
        QTimer::singleShot(0, app, [app, by_window_system] {
            if (!by_window_system) {
                app->close();
                return;
            }
            // As Qt hands on the window system's request: a spontaneous
            // close event to the native window.
            QCloseEvent request;
            // Marks the event as coming from outside the program. It is passed to notify()
            // directly, as sendEvent() would reset this mark.
            QSpontaneKeyEvent::setSpontaneous(&request);
            qApp->notify(app->windowHandle(), &request);
        });
        // Code 0 means that the close itself ended the loop, and not the timer.
        QCOMPARE(QCoreApplication::exec(), 0);
        give_up.stop();
        QVERIFY(!app->isVisible());
        for (const auto& other : others) {
            // A window may already have been destroyed by the close. Those that still exist must
            // at least be hidden.
            if (QWidget* window = other.data())
                QVERIFY(window->isHidden());
        }
        delete app;
        // Objects marked with deleteLater() are normally destroyed by the event loop, which has
        // ended by now. Their events are delivered by hand, so that the check after it sees the
        // final state.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& other : others)
            QVERIFY(other.isNull());
    }

#ifdef Q_OS_WIN
    // The close request as Windows sends it (the title bar's close button,
    // Alt+F4, the taskbar): WM_CLOSE to the main window, while a dialog
    // holds the program's input, still ends the program.
    void close_request_ends_the_program_on_windows_data()
    {
        QTest::addColumn<QString>("open");
        QTest::newRow("Settings") << "Settings";
        QTest::newRow("Error notice") << "notice";
    }
    void close_request_ends_the_program_on_windows()
    {
        // On other Qt platforms, such as offscreen, the window has no native handle that could
        // receive WM_CLOSE.
        if (QGuiApplication::platformName() != QLatin1String("windows"))
            QSKIP("needs the windows platform's own window messages");
        QFETCH(QString, open);
        auto* app = new FileSorterApp;
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app));
        if (open == QLatin1String("Settings"))
            app->open_settings_window();
        else
            new CustomMessageBox(app, QStringLiteral("Error"),
                                 QStringLiteral("Origin folder does not exist."));
        QTRY_VERIFY(quillow::InputGrab::holder() != nullptr);
        // Held in a QPointer, since the close may destroy the dialog before the check below looks
        // at it.
        QPointer<QWidget> modal = quillow::InputGrab::holder();

        QTimer give_up;
        give_up.setSingleShot(true);
        connect(&give_up, &QTimer::timeout, &give_up, [] { QCoreApplication::exit(2); });
        give_up.start(30000);
        const auto window = reinterpret_cast<HWND>(app->winId());
        // Posting puts the message in the queue, where the running loop picks it up through Qt's
        // own Windows event handling. The handle is taken beforehand and copied into the lambda.
        QTimer::singleShot(0, app, [window] { PostMessageW(window, WM_CLOSE, 0, 0); });
        QCOMPARE(QCoreApplication::exec(), 0);
        give_up.stop();
        QVERIFY(!app->isVisible());
        if (QWidget* dialog = modal.data())
            QVERIFY(dialog->isHidden());
        delete app;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
#endif

    // While a window or dialog holds the grab, the main window's form takes
    // no click and no key, though the window stays enabled; with nothing
    // open it takes both.
    void form_takes_no_input_under_a_grab_data()
    {
        QTest::addColumn<QString>("open");
        // The counterpart to the other rows: it proves that the same keys and clicks do work when
        // nothing holds the grab, so their failure elsewhere is due to the grab.
        QTest::newRow("nothing") << "";
        QTest::newRow("About") << "About";
        QTest::newRow("Settings") << "Settings";
        QTest::newRow("file type picker") << "picker";
        QTest::newRow("Error notice") << "notice";
        QTest::newRow("notice over About") << "notice over About";
    }
    void form_takes_no_input_under_a_grab()
    {
        QFETCH(QString, open);
        FileSorterApp app;
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        auto* origin = quillow::test::widget<QLineEdit>(&app, "origin_entry");
        origin->setFocus();
        open_over(&app, open);
        const bool takes = open.isEmpty();
        // Ensures that the grab is there in exactly the rows with something open, before any input
        // is tried.
        QCOMPARE(quillow::InputGrab::holder() == nullptr, takes);
        QVERIFY(app.isEnabled());

        // QTest sends the keys straight to the entry, wherever the focus is. An empty entry
        // therefore shows that the grab dropped the keys, not that they went to the dialog.
        QTest::keyClicks(origin, QStringLiteral("/tmp"));
        QCOMPARE(origin->text(), takes ? QStringLiteral("/tmp") : QString());
        QTest::mouseClick(quillow::test::widget<QPushButton>(&app, "copy_button"), Qt::LeftButton);
        // Move is the default, so an unchanged mode means that the click on Copy had no effect.
        QCOMPARE(app.operation_mode(), takes ? QStringLiteral("Copy") : QStringLiteral("Move"));
        for (auto* box : app.findChildren<CustomMessageBox*>())
            box->close();
    }
};

// Supplies main() with a QApplication and runs the private slots. The class with Q_OBJECT is
// defined in this source file, which is why the generated moc code is included right after it.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
