/*
 * Runs the Settings window against a saver held in memory and checks what it shows, what record it
 * hands over, and when it asks for a restart. Most of the flow goes through open_settings(), which
 * puts the appearance in effect, opens the window over `parent_` and collects saved records and
 * restart requests in members. A test then plays choices with act(), presses save, and waits for
 * the window to vanish or for the question to appear. Since closing and asking happen through the
 * event loop, their results are polled for instead of read at once. The appearance is shared by
 * the whole process, so cleanup() puts it back after each test.
 */
#include <algorithm>
#include <memory>
#include <system_error>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWheelEvent>
#include <QtTest>

#include "settings/settings.h"
#include "support/settings_driver.h"
#include "support/wheel.h"
#include "widgets/appearance.h"
#include "widgets/input_grab.h"
#include "windows/settings_window.h"

using quillow::Appearance;
using quillow::SettingsWindow;
using quillow::settings::Preferences;
using quillow::test::settings_window::act;
using quillow::test::settings_window::button_with_text;
using quillow::test::settings_window::child;
using quillow::test::settings_window::DEFAULTS;
using quillow::test::settings_window::is_open;
using quillow::test::settings_window::message_of;
using quillow::test::settings_window::move_shown_active;
using quillow::test::settings_window::preferences_of;
using quillow::test::settings_window::press_save;
using quillow::test::settings_window::RESTART_MESSAGE;
using quillow::test::settings_window::restart_question;
using quillow::test::settings_window::shown;

namespace {

// The values the window is given for a stored record: its four values
// through the reading rules, or the defaults when nothing is stored.
Preferences stored(const QByteArray& record)
{
    // Only a null array means that nothing is stored, which is why table rows write QByteArray().
    // An empty array that is not null would go to the JSON parser.
    return record.isNull() ? Preferences{} : preferences_of(record);
}

// A Settings window on its own, shown with the default values and saving
// nowhere.
std::unique_ptr<SettingsWindow> settings_alone()
{
    auto window = std::make_unique<SettingsWindow>(nullptr, Preferences{}, [](const Preferences&) {});
    // The unique_ptr owns the window. If closing also deleted it, the pointer would delete it a
    // second time.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    return window;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in `_data` fills the table for the slot
// of the same name without the ending, and init() and cleanup() run around each row of such a
// table, not just once for the whole function.
class TestSettingsWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void items_stack_in_order();
    void initial_state_follows_the_reading_rules_data();
    void initial_state_follows_the_reading_rules();
    void save_and_close_data();
    void save_and_close();
    void reset_then_closing_by_the_frame_changes_nothing();
    void no_closes_the_settings_window_only();
    void closing_the_question_by_its_frame_keeps_the_window();
    void second_press_before_the_question_closes_without_asking();
    void failed_save_keeps_the_window_and_a_later_press_retries();
    void works_alone_from_the_values_it_is_given();
    void wheel_over_a_menu_data();
    void wheel_over_a_menu();
    void opens_with_the_focus_on_itself();
    void screen_readers_hear_labels_and_the_active_mode();

private:
    // Opens the window over `parent_` with `current`, the appearance mode
    // and colour theme of `current` in effect as the program puts them at
    // start-up. Its saver keeps each record handed to it in `saved_`, or
    // fails while `refuse_saves_` is set.
    QPointer<QWidget> open_settings(const Preferences& current);

    // Qt parent of the windows from open_settings(), so it also deletes those that a test leaves
    // open.
    std::unique_ptr<QWidget> parent_;
    // One compact JSON record for each save that succeeded, in the order of the saves.
    QList<QByteArray> saved_;
    // Read when a save happens, not when the window opens, so a test can switch it while the
    // window is open.
    bool refuse_saves_ = false;
    int restarts_requested_ = 0;
};

void TestSettingsWindow::init()
{
    parent_ = std::make_unique<QWidget>();
    // Shown so that a test can tell closing the Settings window from closing the window below it.
    parent_->show();
    saved_.clear();
    refuse_saves_ = false;
    restarts_requested_ = 0;
}

void TestSettingsWindow::cleanup()
{
    // Takes any Settings window still open with it, along with a question open over that window,
    // so that neither is found by the next test's search of the top-level windows.
    parent_.reset();
    // Appearance::instance() outlives the test. Tests that use settings_alone() do not set the
    // mode or colour theme themselves and would otherwise start with those of an earlier row.
    Appearance::instance().set_appearance_mode(QStringLiteral("System"));
    Appearance::instance().set_default_color_theme(QStringLiteral("blue"));
}

QPointer<QWidget> TestSettingsWindow::open_settings(const Preferences& current)
{
    // The record's "theme" is the appearance mode and its "color_theme" the colour theme. Both are
    // set before the window exists, so a test that expects the mode to stay "Dark" relies on this
    // call for its starting point.
    Appearance::instance().set_appearance_mode(QString::fromStdString(current.theme));
    Appearance::instance().set_default_color_theme(QString::fromStdString(current.color_theme));
    auto* window = new SettingsWindow(parent_.get(), current, [this](const Preferences& chosen) {
        // Thrown before the record is added, so a refused save leaves no trace in `saved_`.
        if (refuse_saves_)
            throw std::system_error(std::make_error_code(std::errc::no_space_on_device));
        saved_ << QByteArray::fromStdString(quillow::settings::to_record(chosen).dump());
    });
    connect(window, &SettingsWindow::restart_requested, this, [this] { ++restarts_requested_; });
    window->show();
    // The window deletes itself when it closes. The QPointer then turns null, which tests wait for
    // with QTRY_VERIFY(!window); a plain pointer would dangle.
    return window;
}

void TestSettingsWindow::items_stack_in_order()
{
    QPointer<QWidget> window = open_settings(Preferences{});
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(window->size(), QSize(400, 420));
    QVERIFY(window->isWindow());
    QCOMPARE(window->parentWidget(), parent_.get());
    QCOMPARE(quillow::InputGrab::holder(), window.data());

    QList<QWidget*> items;
    for (const char* text : {"Appearance Theme", "Accent Color", "Default Operation Mode"}) {
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->text() == QLatin1String(text)) {
                QVERIFY(label->font().bold());
                items << label;
            }
    }
    // The insertions below go by position, so a heading that is missing or found twice has to stop
    // the test here.
    QCOMPARE(items.size(), 3);
    // The headings start at 0, 1 and 2. Inserting at 1 and then at 3 gives Appearance Theme, its
    // menu, Accent Color, its menu, Default Operation Mode; the five controls added next make ten
    // items from top to bottom.
    items.insert(1, child<QComboBox>(window, "theme_menu"));
    items.insert(3, child<QComboBox>(window, "color_theme_menu"));
    items << child<QPushButton>(window, "settings_move_button")
          << child<QComboBox>(window, "default_date_menu") << child<QCheckBox>(window, "subfolders_check")
          << child<QComboBox>(window, "month_menu") << child<QPushButton>(window, "save_button");
    // The month menu lies whole above the buttons, under its heading.
    auto* months = child<QComboBox>(window, "month_menu");
    QCOMPARE(months->accessibleName(), QStringLiteral("Month folders"));
    // Compares the menu's bottom edge with the top edge of the button, so an overlap fails even if
    // the menu starts higher up.
    QVERIFY(months->mapTo(window, QPoint(0, months->height())).y() <=
            child<QPushButton>(window, "save_button")->mapTo(window, QPoint()).y());
    // Positions are mapped to the window because controls in different containers have coordinates
    // that cannot be compared directly. Equal heights fail too.
    for (int i = 1; i < items.size(); ++i)
        QVERIFY2(items[i - 1]->mapTo(window, QPoint()).y() < items[i]->mapTo(window, QPoint()).y(),
                 qPrintable(items[i]->objectName()));

    auto* move = child<QPushButton>(window, "settings_move_button");
    auto* copy = child<QPushButton>(window, "settings_copy_button");
    QCOMPARE(move->width(), 70);
    QCOMPARE(copy->width(), 70);
    // With Move 70 pixels wide, a distance of 75 between the left edges leaves a gap of 5.
    QCOMPARE(copy->mapTo(window, QPoint()).x() - move->mapTo(window, QPoint()).x(), 75);
    QCOMPARE(child<QCheckBox>(window, "subfolders_check")->text(),
             QStringLiteral("Enable 'Include subfolders' by default"));
    auto* reset = child<QPushButton>(window, "reset_button");
    auto* save = child<QPushButton>(window, "save_button");
    QCOMPARE(reset->text(), QStringLiteral("Reset"));
    // Shown as "Save & Close", without a mnemonic.
    QCOMPARE(save->text(), QStringLiteral("Save && Close"));
    QVERIFY(save->font().bold());
    QCOMPARE(reset->mapTo(window, QPoint()).x(), 20);
    // The right margin matches the left one: in a window 400 wide the save button ends at 380.
    QCOMPARE(save->mapTo(window, QPoint()).x() + save->width(), window->width() - 20);
}

void TestSettingsWindow::initial_state_follows_the_reading_rules_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("color_theme");
    QTest::addColumn<bool>("move_active");
    QTest::addColumn<bool>("subfolders");

    QTest::newRow("defaults") << QByteArray() << "System"
                              << "blue" << true << true;
    QTest::newRow("all set")
        << QByteArray(
               R"({"theme": "Dark", "color_theme": "dark-blue", "default_operation": "Copy", "default_subfolders": false})")
        << "Dark"
        << "dark-blue" << false << false;
    // The pair shows the mode a run would use: Move for any text but "copy"
    // in some letter case.
    QTest::newRow("unknown texts")
        << QByteArray(R"({"theme": "Sepia", "color_theme": "red", "default_operation": "Shred"})") << "Sepia"
        << "blue" << true << true;
    // Neither the spaces around the word nor its small letters matter: " copy " is read as Copy,
    // so Move is not shown active.
    QTest::newRow("hand-written copy") << QByteArray(R"({"default_operation": " copy "})") << "System"
                                       << "blue" << false << true;
    // Numbers in place of texts give the default themes, and `false` as the operation gives Move.
    // The subfolders value is converted instead: 0 unticks the box.
    QTest::newRow("wrong types")
        << QByteArray(
               R"({"theme": 7, "color_theme": 1, "default_operation": false, "default_subfolders": 0})")
        << "System"
        << "blue" << true << false;
    // A text is not read for its meaning here: the word "false" leaves the box ticked.
    QTest::newRow("word false is true") << QByteArray(R"({"default_subfolders": "false"})") << "System"
                                        << "blue" << true << true;
}

void TestSettingsWindow::initial_state_follows_the_reading_rules()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, theme);
    QFETCH(QString, color_theme);
    QFETCH(bool, move_active);
    QFETCH(bool, subfolders);
    QWidget* window = open_settings(stored(file));

    // An unlisted theme is kept and shown, while an unlisted colour theme is replaced. For "Sepia"
    // and "red" the row expects "Sepia" and "blue".
    QCOMPARE(shown(child<QComboBox>(window, "theme_menu")), theme);
    QCOMPARE(shown(child<QComboBox>(window, "color_theme_menu")), color_theme);
    QCOMPARE(move_shown_active(window), move_active);
    QCOMPARE(child<QCheckBox>(window, "subfolders_check")->isChecked(), subfolders);
    // The menus offer the three choices only, whatever is stored.
    QCOMPARE(child<QComboBox>(window, "theme_menu")->count(), 3);
    QCOMPARE(child<QComboBox>(window, "color_theme_menu")->count(), 3);
}

void TestSettingsWindow::save_and_close_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("actions");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QString>("question"); // empty: none expected
    QTest::addColumn<QString>("mode");

    const QString plain = RESTART_MESSAGE;
    // The extra first line is expected where the mode changed together with something that needs a
    // restart. A change of mode alone brings no question at all.
    const QString with_mode = QStringLiteral("Appearance mode updated.\n") + RESTART_MESSAGE;

    // Saving without a change still hands over a full record, here the defaults written out.
    QTest::newRow("nothing changed") << QByteArray() << "" << QByteArray(DEFAULTS) << ""
                                     << "System";
    // The mode takes effect during the save press itself, so there is nothing to restart for.
    QTest::newRow("mode only")
        << QByteArray() << "theme=Dark"
        << QByteArray(
               R"({"theme":"Dark","color_theme":"blue","default_operation":"Move","default_subfolders":true})")
        << ""
        << "Dark";
    QTest::newRow("colour theme")
        << QByteArray() << "color=green"
        << QByteArray(
               R"({"theme":"System","color_theme":"green","default_operation":"Move","default_subfolders":true})")
        << plain << "System";
    QTest::newRow("colour theme and mode")
        << QByteArray() << "theme=Light;color=dark-blue"
        << QByteArray(
               R"({"theme":"Light","color_theme":"dark-blue","default_operation":"Move","default_subfolders":true})")
        << with_mode << "Light";
    QTest::newRow("operation")
        << QByteArray() << "copy"
        << QByteArray(
               R"({"theme":"System","color_theme":"blue","default_operation":"Copy","default_subfolders":true})")
        << plain << "System";
    // What counts is the final state against the starting one, not the presses: Copy and then Move
    // ends where it began, so no question is expected.
    QTest::newRow("operation pressed back") << QByteArray() << "copy;move" << QByteArray(DEFAULTS) << ""
                                            << "System";
    QTest::newRow("subfolders")
        << QByteArray() << "subfolders=off"
        << QByteArray(
               R"({"theme":"System","color_theme":"blue","default_operation":"Move","default_subfolders":false})")
        << plain << "System";
    // The month key is written only when it is not the default, and needs
    // no restart: the next run reads it.
    QTest::newRow("month numbers")
        << QByteArray() << QString::fromUtf8("months=01 \u2026 12")
        << QByteArray(R"({"theme":"System","color_theme":"blue","default_operation":"Move",)"
                      R"("default_subfolders":true,"month_folders":"numbers"})")
        << ""
        << "System";
    // Going back to the default removes the "month_folders" key from the record instead of writing
    // the default out.
    QTest::newRow("month names chosen back")
        << QByteArray(R"({"month_folders": "numbers"})") << QString::fromUtf8("months=JAN \u2026 DEC")
        << QByteArray(DEFAULTS) << ""
        << "System";
    QTest::newRow("month numbers kept, reset")
        << QByteArray(R"({"month_folders": "numbers"})") << "reset" << QByteArray(DEFAULTS) << ""
        << "System";
    // Changes are judged on the values as read, not on their spelling in the file. The stored 1, 0
    // and "false" of this and the next two rows are written back as true, false and true, and none
    // of them brings the question.
    QTest::newRow("stored 1, box ticked")
        << QByteArray(R"({"default_subfolders": 1})") << "" << QByteArray(DEFAULTS) << ""
        << "System";
    QTest::newRow("stored 0, box unticked")
        << QByteArray(R"({"default_subfolders": 0})") << ""
        << QByteArray(
               R"({"theme":"System","color_theme":"blue","default_operation":"Move","default_subfolders":false})")
        << ""
        << "System";
    QTest::newRow("stored word false, box ticked")
        << QByteArray(R"({"default_subfolders": "false"})") << "" << QByteArray(DEFAULTS) << ""
        << "System";
    // "red" has already been read as "blue", so writing "blue" is no change for the user. The
    // unknown key "extra" is not carried over into the saved record.
    QTest::newRow("stored colour outside the three")
        << QByteArray(R"({"color_theme": "red", "extra": 1})") << "" << QByteArray(DEFAULTS) << ""
        << "System";
    // A menu that the user leaves alone keeps the unlisted text: "Sepia" is saved again and stays
    // the mode in effect.
    QTest::newRow("stored mode outside the three")
        << QByteArray(R"({"theme": "Sepia"})") << ""
        << QByteArray(
               R"({"theme":"Sepia","color_theme":"blue","default_operation":"Move","default_subfolders":true})")
        << ""
        << "Sepia";
    // The buttons show Move for "Shred", yet the stored text is saved unchanged because neither
    // button was pressed. What is shown and what is saved differ here on purpose of the table.
    QTest::newRow("stored operation outside the two")
        << QByteArray(R"({"default_operation": "Shred"})") << ""
        << QByteArray(
               R"({"theme":"System","color_theme":"blue","default_operation":"Shred","default_subfolders":true})")
        << ""
        << "System";
    // Only the mode differs from the defaults, so the reset is saved without a question; the
    // unknown key "x" is dropped.
    QTest::newRow("reset from defaults of the three")
        << QByteArray(R"({"theme": "Dark", "x": 1})") << "reset" << QByteArray(DEFAULTS) << ""
        << "System";
    QTest::newRow("reset from other values")
        << QByteArray(
               R"({"theme": "Dark", "color_theme": "green", "default_operation": "Copy", "default_subfolders": false})")
        << "reset" << QByteArray(DEFAULTS) << with_mode << "System";
    // Like the month key, the date key appears only when it differs from the default. Unlike the
    // month key, changing it asks for a restart.
    QTest::newRow("date default")
        << QByteArray() << "date=Taken"
        << QByteArray(R"({"theme":"System","color_theme":"blue","default_operation":"Move",)"
                      R"("default_subfolders":true,"default_date_source":"Taken"})")
        << plain << "System";
    QTest::newRow("stored date default kept")
        << QByteArray(R"({"default_date_source": "Modified"})") << ""
        << QByteArray(R"({"theme":"System","color_theme":"blue","default_operation":"Move",)"
                      R"("default_subfolders":true,"default_date_source":"Modified"})")
        << ""
        << "System";
    // The date choice alone causes the question. The expected text also fixes the order of the
    // optional keys: the date comes before the months, although the months were chosen first.
    QTest::newRow("date default and month numbers")
        << QByteArray() << QString::fromUtf8("months=01 \u2026 12;date=Taken")
        << QByteArray(R"({"theme":"System","color_theme":"blue","default_operation":"Move",)"
                      R"("default_subfolders":true,"default_date_source":"Taken","month_folders":"numbers"})")
        << plain << "System";
    QTest::newRow("date default reset") << QByteArray(R"({"default_date_source": "Taken"})") << "reset"
                                        << QByteArray(DEFAULTS) << plain << "System";
    QTest::newRow("non-ASCII text written back")
        << QByteArray("{\"theme\": \"caf\xC3\xA9\"}") << ""
        << QByteArray("{\"theme\":\"caf\xC3\xA9\",\"color_theme\":\"blue\",\"default_operation\":\"Move\","
                      "\"default_subfolders\":true}")
        << "" << QString::fromUtf8("caf\xC3\xA9");
}

void TestSettingsWindow::save_and_close()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, actions);
    QFETCH(QByteArray, saved);
    QFETCH(QString, question);
    QFETCH(QString, mode);
    QPointer<QWidget> window = open_settings(stored(file));
    act(window, actions);

    press_save(window);

    // Compares the whole list, so a second save from the same press would fail as well.
    QCOMPARE(saved_, QList<QByteArray>{saved});
    QCOMPARE(Appearance::instance().appearance_mode(), mode);
    if (question.isEmpty()) {
        QTRY_VERIFY(!window);
        // The question comes with a delay. Checking at once would find none even if one were on
        // its way.
        QTest::qWait(150);
        QVERIFY(!restart_question());
    } else {
        // Asked a moment later, over the still open window.
        QVERIFY(is_open(window));
        // Must come before the next line, whose polling runs the event loop and lets the question
        // open.
        QVERIFY(!restart_question());
        QTRY_VERIFY(restart_question());
        QDialog* dialog = restart_question();
        QCOMPARE(dialog->parentWidget(), window.data());
        QCOMPARE(message_of(dialog), question);
    }
    // Asking is not yet requesting: the signal is expected only after the user answers Yes.
    QCOMPARE(restarts_requested_, 0);
}

void TestSettingsWindow::reset_then_closing_by_the_frame_changes_nothing()
{
    const QByteArray record = R"({"theme": "Dark", "color_theme": "green", "default_operation": "Copy"})";
    QPointer<QWidget> window = open_settings(stored(record));

    // The record has no subfolders value, so the box starts ticked. Unticking it first gives the
    // reset something to undo there.
    act(window, QStringLiteral("subfolders=off;reset"));
    QCOMPARE(shown(child<QComboBox>(window, "theme_menu")), QStringLiteral("System"));
    QCOMPARE(shown(child<QComboBox>(window, "color_theme_menu")), QStringLiteral("blue"));
    QVERIFY(move_shown_active(window));
    QVERIFY(child<QCheckBox>(window, "subfolders_check")->isChecked());
    // Reset changes the controls only; nothing reaches the saver until the save button is pressed.
    QVERIFY(saved_.isEmpty());

    window->close();
    QTRY_VERIFY(!window);
    QVERIFY(saved_.isEmpty());
    // Still the mode set by open_settings(), although the menu showed "System" after the reset.
    QCOMPARE(Appearance::instance().appearance_mode(), QStringLiteral("Dark"));
    QCOMPARE(restarts_requested_, 0);
}

void TestSettingsWindow::no_closes_the_settings_window_only()
{
    QPointer<QWidget> window = open_settings(Preferences{});
    act(window, QStringLiteral("copy"));
    press_save(window);
    QTRY_VERIFY(restart_question());

    button_with_text(restart_question(), QStringLiteral("No"))->click();

    QTRY_VERIFY(!window);
    QVERIFY(!restart_question());
    QVERIFY(parent_->isVisible());
    QCOMPARE(restarts_requested_, 0);
    // The record was saved before the question was asked, so No refuses the restart and not the
    // save.
    QCOMPARE(
        saved_,
        QList<QByteArray>{
            R"({"theme":"System","color_theme":"blue","default_operation":"Copy","default_subfolders":true})"});
}

void TestSettingsWindow::closing_the_question_by_its_frame_keeps_the_window()
{
    QPointer<QWidget> window = open_settings(Preferences{});
    act(window, QStringLiteral("color=green;subfolders=off"));
    press_save(window);
    QTRY_VERIFY(restart_question());

    // Closing by the frame is a third answer besides Yes and No: it takes back neither the save
    // nor the choices, and the Settings window stays open.
    restart_question()->close();

    QTRY_VERIFY(!restart_question());
    QVERIFY(is_open(window));
    QCOMPARE(shown(child<QComboBox>(window, "color_theme_menu")), QStringLiteral("green"));
    QVERIFY(!child<QCheckBox>(window, "subfolders_check")->isChecked());
    QCOMPARE(restarts_requested_, 0);

    // Saved already: a further press finds nothing changed.
    press_save(window);
    QTRY_VERIFY(!window);
    QTest::qWait(150);
    QVERIFY(!restart_question());
    QCOMPARE(restarts_requested_, 0);
}

void TestSettingsWindow::second_press_before_the_question_closes_without_asking()
{
    QPointer<QWidget> window = open_settings(Preferences{});
    act(window, QStringLiteral("color=dark-blue"));

    press_save(window);
    // No event loop runs between the two presses, so the question cannot have opened yet. The
    // first press saved "dark-blue", so the second finds nothing changed and closes the window,
    // and the question must not turn up afterwards.
    press_save(window);

    QTRY_VERIFY(!window);
    QTest::qWait(150);
    QVERIFY(!restart_question());
    // Only the last record is checked below, so the test leaves open whether the second press
    // saves again. The check for an empty list has to come first, as constLast() needs an element.
    QVERIFY(!saved_.isEmpty());
    QCOMPARE(
        saved_.constLast(),
        QByteArray(
            R"({"theme":"System","color_theme":"dark-blue","default_operation":"Move","default_subfolders":true})"));
    QCOMPARE(restarts_requested_, 0);
}

void TestSettingsWindow::failed_save_keeps_the_window_and_a_later_press_retries()
{
    QPointer<QWidget> window = open_settings(Preferences{});
    refuse_saves_ = true;
    act(window, QStringLiteral("theme=Dark;color=green"));

    // Has to be set before the press. It also makes the warning compulsory: the test fails if no
    // such message is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Settings not saved: ")));
    press_save(window);

    QTest::qWait(150);
    QVERIFY(is_open(window));
    QVERIFY(!restart_question());
    // Looks for a visible dialog of any title, so an error box would fail the test as well as the
    // restart question.
    const auto widgets = QApplication::topLevelWidgets();
    QVERIFY(std::none_of(widgets.begin(), widgets.end(), [](QWidget* widget) {
        return widget->isVisible() && qobject_cast<QDialog*>(widget);
    }));
    QVERIFY(saved_.isEmpty());
    QCOMPARE(shown(child<QComboBox>(window, "theme_menu")), QStringLiteral("Dark"));
    QCOMPARE(shown(child<QComboBox>(window, "color_theme_menu")), QStringLiteral("green"));
    // The new mode was applied before the save and stays.
    QCOMPARE(Appearance::instance().appearance_mode(), QStringLiteral("Dark"));

    refuse_saves_ = false;
    press_save(window);
    // The failed save must not count as the new starting point. If it did, the retry would find
    // nothing changed and close without asking.
    QCOMPARE(
        saved_,
        QList<QByteArray>{
            R"({"theme":"Dark","color_theme":"green","default_operation":"Move","default_subfolders":true})"});
    QTRY_VERIFY(restart_question());
    // The line about the mode is still expected, although the mode was already applied by the
    // failed attempt: the change is measured from the values last saved.
    QCOMPARE(message_of(restart_question()), QStringLiteral("Appearance mode updated.\n") + RESTART_MESSAGE);
}

// The window on its own: no parent, no settings file; it shows the values
// it is given and hands the chosen ones to its saver.
void TestSettingsWindow::works_alone_from_the_values_it_is_given()
{
    // The saver and the signal handler hold references to these locals, so the window has to be
    // gone before the function returns; the wait for `guard` near the end sees to that.
    QList<Preferences> saved;
    bool refuse = true;
    auto* window = new SettingsWindow(
        nullptr,
        {.theme = "Sepia", .color_theme = "green", .default_operation = "Copy", .default_subfolders = false},
        [&](const Preferences& chosen) {
            // The text of the exception is what follows "Settings not saved: " in the warning
            // expected below.
            if (refuse)
                throw std::runtime_error("disk full");
            saved << chosen;
        });
    // Tells when the window has deleted itself; `window` may be used only until then.
    QPointer<QWidget> guard = window;
    int restarts_asked = 0;
    connect(window, &SettingsWindow::restart_requested, [&] { ++restarts_asked; });
    window->show();

    QCOMPARE(shown(child<QComboBox>(window, "theme_menu")), QStringLiteral("Sepia"));
    QCOMPARE(shown(child<QComboBox>(window, "color_theme_menu")), QStringLiteral("green"));
    QVERIFY(!move_shown_active(window));
    QVERIFY(!child<QCheckBox>(window, "subfolders_check")->isChecked());

    act(window, QStringLiteral("color=blue;move"));
    QTest::ignoreMessage(QtWarningMsg, "Settings not saved: disk full");
    press_save(window);
    QVERIFY(saved.isEmpty());
    QVERIFY(is_open(guard));

    refuse = false;
    press_save(window);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. "Sepia" comes back unchanged because the theme menu was never touched.
    QCOMPARE(saved, (QList<Preferences>{{.theme = "Sepia",
                                         .color_theme = "blue",
                                         .default_operation = "Move",
                                         .default_subfolders = false}}));
    QTRY_VERIFY(restart_question());
    QCOMPARE(restart_question()->parentWidget(), window);
    // Yes emits the signal once and closes the window. Nothing restarts here, since the handler
    // only counts.
    button_with_text(restart_question(), QStringLiteral("Yes"))->click();
    QTRY_VERIFY(!guard);
    QCOMPARE(restarts_asked, 1);
}

// The wheel changes a menu only once the user chose it (Tab, a click);
// otherwise it goes on to the window, also over the menu the window had
// focused by itself.
void TestSettingsWindow::wheel_over_a_menu_data()
{
    QTest::addColumn<QString>("menu_name");
    QTest::addColumn<int>("focus"); // -1: never focused
    QTest::addColumn<bool>("changes");

    for (const char* menu : {"theme_menu", "color_theme_menu", "default_date_menu"}) {
        const QString name = QString::fromLatin1(menu);
        QTest::addRow("%s never focused", menu) << name << -1 << false;
        // Focus that comes with the window's activation is not a choice by the user, so the wheel
        // must still pass the menu by.
        QTest::addRow("%s given on opening", menu) << name << int(Qt::ActiveWindowFocusReason) << false;
        QTest::addRow("%s Tab", menu) << name << int(Qt::TabFocusReason) << true;
        QTest::addRow("%s click", menu) << name << int(Qt::MouseFocusReason) << true;
    }
}

void TestSettingsWindow::wheel_over_a_menu()
{
    QFETCH(QString, menu_name);
    QFETCH(int, focus);
    QFETCH(bool, changes);
    const auto window = settings_alone();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto* menu = window->findChild<QComboBox*>(menu_name);
    QVERIFY(menu);
    // A wheel turned over the menu gives it no focus either.
    QCOMPARE(menu->focusPolicy(), Qt::StrongFocus);
    if (focus >= 0) {
        // The reason is the only thing that differs between the focused rows: the menu has the
        // focus in each of them, yet only Tab and click let the wheel change it.
        menu->setFocus(static_cast<Qt::FocusReason>(focus));
        QVERIFY(menu->hasFocus());
    }
    // One notch down moves to the next entry, so the rows that expect a change need a default
    // choice that is not the last entry.
    const int before = menu->currentIndex();
    quillow::test::WheelCounter behind;
    // Qt passes a wheel event that a widget ignores on to its parent, so a filter there sees
    // exactly what the menu did not take.
    menu->parentWidget()->installEventFilter(&behind);

    quillow::test::turn_wheel_over(menu);

    QCOMPARE(menu->currentIndex() != before, changes);
    // Either the menu uses the notch and the parent sees nothing, or the menu stays as it was and
    // the parent gets the event once.
    QCOMPARE(behind.count, changes ? 0 : 1);
}

// No key pressed by chance acts on a control, and the wheel finds no menu
// focused: the window itself has the focus, and Tab goes on to the first
// menu.
void TestSettingsWindow::opens_with_the_focus_on_itself()
{
    const auto window = settings_alone();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QCOMPARE(QApplication::focusWidget(), window.get());

    // On a focused menu, Space would open the list and Down would move the choice. With the focus
    // on the window, both keys must leave the theme as it is.
    QTest::keyClick(window.get(), Qt::Key_Space);
    QTest::keyClick(window.get(), Qt::Key_Down);
    QCOMPARE(shown(child<QComboBox>(window.get(), "theme_menu")), QStringLiteral("System"));

    QTest::keyClick(window.get(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), child<QComboBox>(window.get(), "theme_menu"));
}

// Each menu is announced by its heading, and which of Move/Copy is the
// chosen mode is told by its checked state, not by colour alone.
void TestSettingsWindow::screen_readers_hear_labels_and_the_active_mode()
{
    const auto window = settings_alone();
    for (const auto& [name, heading] :
         {std::pair{"theme_menu", "Appearance Theme"}, std::pair{"color_theme_menu", "Accent Color"}}) {
        auto* menu = child<QComboBox>(window.get(), name);
        QLabel* label = nullptr;
        for (QLabel* candidate : window->findChildren<QLabel*>())
            if (candidate->text() == QLatin1String(heading))
                label = candidate;
        QVERIFY(label);
        // The buddy link is what Qt's accessibility layer turns into the label relation read
        // below. Without it the menu would have no spoken heading, however close the label stands.
        QCOMPARE(label->buddy(), menu);
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(menu);
        QVERIFY(access);
        QStringList labels;
        for (const auto& relation : access->relations(QAccessible::Label))
            labels << relation.first->text(QAccessible::Name);
        // Compares the full list, so a second label attached to the same menu would fail too.
        QCOMPARE(labels, QStringList{QLatin1String(heading)});
    }

    auto* move = child<QPushButton>(window.get(), "settings_move_button");
    auto* copy = child<QPushButton>(window.get(), "settings_copy_button");
    const auto checked = [](QPushButton* button) {
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
        // Both flags are needed: a button that is not checkable has no checked state to announce.
        return access && access->state().checkable && access->state().checked;
    };
    // The defaults: Move.
    QVERIFY(checked(move));
    QVERIFY(!checked(copy));
    // The window is kept from one round to the next, so each starts where the last one ended:
    // Copy, Copy, Move, Move. Pressing Copy twice shows that the active button cannot be switched
    // off by a further press.
    for (const QString& actions : {QStringLiteral("copy"), QStringLiteral("copy;copy"),
                                   QStringLiteral("move"), QStringLiteral("copy;reset")}) {
        act(window.get(), actions);
        // Ties the spoken state to the visible one, the border widths, so the two cannot drift
        // apart.
        QCOMPARE(checked(move), move_shown_active(window.get()));
        QCOMPARE(checked(copy), !move_shown_active(window.get()));
    }
    // The loop only shows that the two states agree; this last step also fixes which mode they
    // agree on.
    act(window.get(), QStringLiteral("copy"));
    QVERIFY(checked(copy));
    QVERIFY(!move_shown_active(window.get()));
}

// Supplies main() with a QApplication. The .moc file is included below because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
