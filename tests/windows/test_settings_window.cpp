#include <algorithm>
#include <memory>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include "app/main_window.h"
#include "platform/restart.h"
#include "settings/settings.h"
#include "support/find_widget.h"
#include "support/wheel.h"
#include "widgets/appearance.h"
#include "widgets/input_grab.h"
#include "windows/settings_window.h"

using quillow::Appearance;
using quillow::FileSorterApp;
using quillow::settings::Record;

namespace {

const QString CONFIG = QStringLiteral("sorter_config.json");
const QString RESTART_MESSAGE =
    QStringLiteral("Some settings require a restart to apply. Would you like to restart Quillow now?");
const char* DEFAULTS =
    R"({"theme":"System","color_theme":"blue","default_operation":"Move","default_subfolders":true})";

int g_restarts = 0;
std::error_code g_restart_result;

std::error_code fake_restart()
{
    ++g_restarts;
    return g_restart_result;
}

void write_config(const QByteArray& bytes)
{
    QFile file(CONFIG);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray read_config()
{
    QFile file(CONFIG);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The saved record in compact form, for comparing with a table's text.
QByteArray saved_record()
{
    return QByteArray::fromStdString(Record::parse(read_config().toStdString()).dump());
}

template <typename T> T* child(QWidget* window, const char* name)
{
    return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
}

// What an option menu shows: its choice, or a stored text outside them.
QString shown(const QComboBox* menu)
{
    return menu->currentIndex() < 0 ? menu->placeholderText() : menu->currentText();
}

QDialog* restart_question()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible() && dialog->windowTitle() == QLatin1String("Restart Required"))
            return dialog;
    }
    return nullptr;
}

QString message_of(const QDialog* dialog)
{
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        if (label->text().contains(RESTART_MESSAGE))
            return label->text();
    return {};
}

QPushButton* button_with_text(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

bool move_shown_active(QWidget* window)
{
    return child<QPushButton>(window, "settings_move_button")->property("quillow_border_width").toInt() ==
               0 &&
           child<QPushButton>(window, "settings_copy_button")->property("quillow_border_width").toInt() == 1;
}

// Plays a user's choices in the open window: "theme=X", "color=X", "move",
// "copy", "subfolders=on|off", "reset", separated by ";".
void act(QWidget* window, const QString& actions)
{
    for (const QString& action : actions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString value = action.section(QLatin1Char('='), 1);
        if (action.startsWith(QLatin1String("theme="))) {
            auto* menu = child<QComboBox>(window, "theme_menu");
            menu->setCurrentIndex(menu->findText(value));
        } else if (action.startsWith(QLatin1String("color="))) {
            auto* menu = child<QComboBox>(window, "color_theme_menu");
            menu->setCurrentIndex(menu->findText(value));
        } else if (action == QLatin1String("move")) {
            child<QPushButton>(window, "settings_move_button")->click();
        } else if (action == QLatin1String("copy")) {
            child<QPushButton>(window, "settings_copy_button")->click();
        } else if (action.startsWith(QLatin1String("subfolders="))) {
            child<QCheckBox>(window, "subfolders_check")->setChecked(value == QLatin1String("on"));
        } else if (action == QLatin1String("reset")) {
            child<QPushButton>(window, "reset_button")->click();
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
        }
    }
}

// What the window acts on: the record's four values through their rules.
quillow::settings::Preferences preferences_of(const QByteArray& record)
{
    return quillow::settings::read_preferences(Record::parse(record.toStdString()));
}

bool is_open(const QPointer<QWidget>& window)
{
    const QWidget* widget = window.data();
    return widget != nullptr && widget->isVisible();
}

QPointer<QWidget> open_settings(FileSorterApp& app)
{
    app.show();
    app.open_settings_window();
    return quillow::test::open_window(&app, "settings_window");
}

void press_save(QWidget* window)
{
    child<QPushButton>(window, "save_button")->click();
}

// A Settings window on its own, shown with the default values and saving
// nowhere.
std::unique_ptr<quillow::SettingsWindow> settings_alone()
{
    auto window = std::make_unique<quillow::SettingsWindow>(nullptr, quillow::settings::Preferences{},
                                                            [](const quillow::settings::Preferences&) {});
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    return window;
}

} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void loading_applies_mode_and_theme_data();
    void loading_applies_mode_and_theme();
    void opens_once_and_focuses_on_a_second_request();
    void items_stack_in_order();
    void initial_state_follows_the_reading_rules_data();
    void initial_state_follows_the_reading_rules();
    void save_and_close_data();
    void save_and_close();
    void reset_then_closing_by_the_frame_changes_nothing();
    void yes_closes_both_windows_and_restarts();
    void no_closes_the_settings_window_only();
    void closing_the_question_by_its_frame_keeps_the_window();
    void second_press_before_the_question_closes_without_asking();
    void failed_save_keeps_the_window_and_a_later_press_retries();
    void works_alone_from_the_values_it_is_given();
    void wheel_over_a_menu_data();
    void wheel_over_a_menu();
    void opens_with_the_focus_on_itself();
    void screen_readers_hear_labels_and_the_active_mode();
    // Last: ends the event loops through QCoreApplication::exit.
    void failed_restart_still_ends_the_program();

private:
    std::unique_ptr<QTemporaryDir> folder_;
    QString previous_folder_;
};

void TestSettingsWindow::init()
{
    previous_folder_ = QDir::currentPath();
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    QVERIFY(QDir::setCurrent(folder_->path()));
    g_restarts = 0;
    g_restart_result = {};
    quillow::set_process_restarter(&fake_restart);
}

void TestSettingsWindow::cleanup()
{
    QDir::setCurrent(previous_folder_);
    folder_.reset();
    quillow::set_process_restarter(nullptr);
}

void TestSettingsWindow::loading_applies_mode_and_theme_data()
{
    QTest::addColumn<QByteArray>("file"); // a null array: no file
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("no file") << QByteArray() << "System"
                             << "blue" << QByteArray(DEFAULTS);
    QTest::newRow("dark green") << QByteArray(R"({"theme": "Dark", "color_theme": "green"})") << "Dark"
                                << "green" << QByteArray(R"({"theme":"Dark","color_theme":"green"})");
    QTest::newRow("odd values kept in the record")
        << QByteArray(R"({"theme": 7, "color_theme": "Blue", "extra": [1]})") << "System"
        << "blue" << QByteArray(R"({"theme":7,"color_theme":"Blue","extra":[1]})");
    QTest::newRow("unknown mode handed over") << QByteArray(R"({"theme": "dark"})") << "dark"
                                              << "blue" << QByteArray(R"({"theme":"dark"})");
    QTest::newRow("duplicate key") << QByteArray(R"({"color_theme": "green", "color_theme": "dark-blue"})")
                                   << "System"
                                   << "dark-blue" << QByteArray(R"({"color_theme":"dark-blue"})");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"theme\": \"Dark\"}") << "System"
                                     << "blue" << QByteArray(DEFAULTS);
    QTest::newRow("trailing comma") << QByteArray(R"({"theme": "Dark",})") << "System"
                                    << "blue" << QByteArray(DEFAULTS);
    QTest::newRow("array") << QByteArray(R"([{"theme": "Dark"}])") << "System"
                           << "blue" << QByteArray(DEFAULTS);
    QTest::newRow("empty file") << QByteArray("") << "System"
                                << "blue" << QByteArray(DEFAULTS);
}

void TestSettingsWindow::loading_applies_mode_and_theme()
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

    FileSorterApp app;

    QCOMPARE(Appearance::instance().appearance_mode(), mode);
    QCOMPARE(Appearance::instance().color_theme(), theme);
    QCOMPARE(app.preferences(), preferences_of(record));
    // Read, never created or repaired.
    QCOMPARE(QFile::exists(CONFIG), !file.isNull());
    if (!file.isNull())
        QCOMPARE(read_config(), file);
}

void TestSettingsWindow::opens_once_and_focuses_on_a_second_request()
{
    FileSorterApp app;
    app.show();
    app.open_settings_window();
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
    QCOMPARE(app.findChildren<QWidget*>(QStringLiteral("settings_window")).size(), 1);

    // Closed, the reference counts as none and the next request opens anew.
    first->close();
    QTRY_VERIFY(!first);
    app.open_settings_window();
    QVERIFY(quillow::test::open_window(&app, "settings_window"));
    QVERIFY(quillow::test::open_window(&app, "settings_window")->isVisible());
}

void TestSettingsWindow::items_stack_in_order()
{
    FileSorterApp app;
    QWidget* window = open_settings(app);
    QVERIFY(QTest::qWaitForWindowExposed(window));

    QList<QWidget*> items;
    for (const char* text : {"Appearance Theme", "Accent Color", "Default Operation Mode"}) {
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->text() == QLatin1String(text)) {
                QVERIFY(label->font().bold());
                items << label;
            }
    }
    QCOMPARE(items.size(), 3);
    items.insert(1, child<QComboBox>(window, "theme_menu"));
    items.insert(3, child<QComboBox>(window, "color_theme_menu"));
    items << child<QPushButton>(window, "settings_move_button")
          << child<QCheckBox>(window, "subfolders_check") << child<QPushButton>(window, "save_button");
    for (int i = 1; i < items.size(); ++i)
        QVERIFY2(items[i - 1]->mapTo(window, QPoint()).y() < items[i]->mapTo(window, QPoint()).y(),
                 qPrintable(items[i]->objectName()));

    auto* move = child<QPushButton>(window, "settings_move_button");
    auto* copy = child<QPushButton>(window, "settings_copy_button");
    QCOMPARE(move->width(), 70);
    QCOMPARE(copy->width(), 70);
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
    QTest::newRow("hand-written copy") << QByteArray(R"({"default_operation": " copy "})") << "System"
                                       << "blue" << false << true;
    QTest::newRow("wrong types")
        << QByteArray(
               R"({"theme": 7, "color_theme": 1, "default_operation": false, "default_subfolders": 0})")
        << "System"
        << "blue" << true << false;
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
    if (!file.isNull())
        write_config(file);
    FileSorterApp app;
    QWidget* window = open_settings(app);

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
    const QString with_mode = QStringLiteral("Appearance mode updated.\n") + RESTART_MESSAGE;

    QTest::newRow("nothing changed") << QByteArray() << "" << QByteArray(DEFAULTS) << ""
                                     << "System";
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
    QTest::newRow("operation pressed back") << QByteArray() << "copy;move" << QByteArray(DEFAULTS) << ""
                                            << "System";
    QTest::newRow("subfolders")
        << QByteArray() << "subfolders=off"
        << QByteArray(
               R"({"theme":"System","color_theme":"blue","default_operation":"Move","default_subfolders":false})")
        << plain << "System";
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
    QTest::newRow("stored colour outside the three")
        << QByteArray(R"({"color_theme": "red", "extra": 1})") << "" << QByteArray(DEFAULTS) << ""
        << "System";
    QTest::newRow("stored mode outside the three")
        << QByteArray(R"({"theme": "Sepia"})") << ""
        << QByteArray(
               R"({"theme":"Sepia","color_theme":"blue","default_operation":"Move","default_subfolders":true})")
        << ""
        << "Sepia";
    QTest::newRow("stored operation outside the two")
        << QByteArray(R"({"default_operation": "Shred"})") << ""
        << QByteArray(
               R"({"theme":"System","color_theme":"blue","default_operation":"Shred","default_subfolders":true})")
        << ""
        << "System";
    QTest::newRow("reset from defaults of the three")
        << QByteArray(R"({"theme": "Dark", "x": 1})") << "reset" << QByteArray(DEFAULTS) << ""
        << "System";
    QTest::newRow("reset from other values")
        << QByteArray(
               R"({"theme": "Dark", "color_theme": "green", "default_operation": "Copy", "default_subfolders": false})")
        << "reset" << QByteArray(DEFAULTS) << with_mode << "System";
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
    if (!file.isNull())
        write_config(file);
    FileSorterApp app;
    QPointer<QWidget> window = open_settings(app);
    act(window, actions);

    press_save(window);

    QCOMPARE(saved_record(), saved);
    QCOMPARE(app.preferences(), preferences_of(saved));
    QCOMPARE(Appearance::instance().appearance_mode(), mode);
    QVERIFY(!read_config().contains("\xC3"));
    if (question.isEmpty()) {
        QTRY_VERIFY(!window);
        QTest::qWait(150);
        QVERIFY(!restart_question());
    } else {
        // Asked a moment later, over the still open window.
        QVERIFY(is_open(window));
        QVERIFY(!restart_question());
        QTRY_VERIFY(restart_question());
        QDialog* dialog = restart_question();
        QCOMPARE(dialog->parentWidget(), window.data());
        QCOMPARE(message_of(dialog), question);
    }
    QCOMPARE(g_restarts, 0);
}

void TestSettingsWindow::reset_then_closing_by_the_frame_changes_nothing()
{
    const QByteArray stored = R"({"theme": "Dark", "color_theme": "green", "default_operation": "Copy"})";
    write_config(stored);
    FileSorterApp app;
    QPointer<QWidget> window = open_settings(app);

    act(window, QStringLiteral("subfolders=off;reset"));
    QCOMPARE(shown(child<QComboBox>(window, "theme_menu")), QStringLiteral("System"));
    QCOMPARE(shown(child<QComboBox>(window, "color_theme_menu")), QStringLiteral("blue"));
    QVERIFY(move_shown_active(window));
    QVERIFY(child<QCheckBox>(window, "subfolders_check")->isChecked());
    QCOMPARE(read_config(), stored);

    window->close();
    QTRY_VERIFY(!window);
    QCOMPARE(read_config(), stored);
    QCOMPARE(app.preferences(), preferences_of(stored));
    QCOMPARE(Appearance::instance().appearance_mode(), QStringLiteral("Dark"));

    // The next opening starts from the stored record again.
    app.open_settings_window();
    QCOMPARE(shown(child<QComboBox>(quillow::test::open_window(&app, "settings_window"), "theme_menu")),
             QStringLiteral("Dark"));
    QVERIFY(!move_shown_active(quillow::test::open_window(&app, "settings_window")));
}

void TestSettingsWindow::yes_closes_both_windows_and_restarts()
{
    FileSorterApp app;
    QPointer<QWidget> window = open_settings(app);
    act(window, QStringLiteral("color=green"));
    press_save(window);
    QTRY_VERIFY(restart_question());

    button_with_text(restart_question(), QStringLiteral("Yes"))->click();

    QCOMPARE(g_restarts, 1);
    QVERIFY(!app.isVisible());
    QTRY_VERIFY(!window);
    QVERIFY(!restart_question());
}

void TestSettingsWindow::no_closes_the_settings_window_only()
{
    FileSorterApp app;
    QPointer<QWidget> window = open_settings(app);
    act(window, QStringLiteral("copy"));
    press_save(window);
    QTRY_VERIFY(restart_question());

    button_with_text(restart_question(), QStringLiteral("No"))->click();

    QTRY_VERIFY(!window);
    QVERIFY(!restart_question());
    QVERIFY(app.isVisible());
    QCOMPARE(g_restarts, 0);
    QCOMPARE(
        saved_record(),
        QByteArray(
            R"({"theme":"System","color_theme":"blue","default_operation":"Copy","default_subfolders":true})"));
}

void TestSettingsWindow::closing_the_question_by_its_frame_keeps_the_window()
{
    FileSorterApp app;
    QPointer<QWidget> window = open_settings(app);
    act(window, QStringLiteral("color=green;subfolders=off"));
    press_save(window);
    QTRY_VERIFY(restart_question());

    restart_question()->close();

    QTRY_VERIFY(!restart_question());
    QVERIFY(is_open(window));
    QCOMPARE(shown(child<QComboBox>(window, "color_theme_menu")), QStringLiteral("green"));
    QVERIFY(!child<QCheckBox>(window, "subfolders_check")->isChecked());
    QCOMPARE(g_restarts, 0);

    // Saved already: a further press finds nothing changed.
    press_save(window);
    QTRY_VERIFY(!window);
    QTest::qWait(150);
    QVERIFY(!restart_question());
}

void TestSettingsWindow::second_press_before_the_question_closes_without_asking()
{
    FileSorterApp app;
    QPointer<QWidget> window = open_settings(app);
    act(window, QStringLiteral("color=dark-blue"));

    press_save(window);
    press_save(window);

    QTRY_VERIFY(!window);
    QTest::qWait(150);
    QVERIFY(!restart_question());
    QCOMPARE(
        saved_record(),
        QByteArray(
            R"({"theme":"System","color_theme":"dark-blue","default_operation":"Move","default_subfolders":true})"));
}

void TestSettingsWindow::failed_save_keeps_the_window_and_a_later_press_retries()
{
    FileSorterApp app;
    QPointer<QWidget> window = open_settings(app);
    // A folder by the file's name makes every save fail.
    QVERIFY(QDir().mkdir(CONFIG));
    act(window, QStringLiteral("theme=Dark;color=green"));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Settings not saved: ")));
    press_save(window);

    QTest::qWait(150);
    QVERIFY(is_open(window));
    QVERIFY(!restart_question());
    const auto widgets = QApplication::topLevelWidgets();
    QVERIFY(std::none_of(widgets.begin(), widgets.end(), [](QWidget* widget) {
        return widget->isVisible() && qobject_cast<QDialog*>(widget);
    }));
    QCOMPARE(app.preferences(), preferences_of(DEFAULTS));
    QCOMPARE(shown(child<QComboBox>(window, "theme_menu")), QStringLiteral("Dark"));
    QCOMPARE(shown(child<QComboBox>(window, "color_theme_menu")), QStringLiteral("green"));
    // The new mode was applied before the save and stays.
    QCOMPARE(Appearance::instance().appearance_mode(), QStringLiteral("Dark"));

    QVERIFY(QDir().rmdir(CONFIG));
    press_save(window);
    QCOMPARE(
        saved_record(),
        QByteArray(
            R"({"theme":"Dark","color_theme":"green","default_operation":"Move","default_subfolders":true})"));
    QTRY_VERIFY(restart_question());
    QCOMPARE(message_of(restart_question()), QStringLiteral("Appearance mode updated.\n") + RESTART_MESSAGE);
}

void TestSettingsWindow::failed_restart_still_ends_the_program()
{
    g_restart_result = std::make_error_code(std::errc::no_such_file_or_directory);
    FileSorterApp app;
    app.show();

    QEventLoop loop;
    QTimer::singleShot(0, &app, [&app] { app._restart_app(); });
    // Only a bound against a hang: the failed restart ends the loop at once.
    QTimer::singleShot(60000, &loop, [&loop] { loop.exit(42); });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Restart failed: ")));
    const int code = loop.exec();

    QCOMPARE(code, EXIT_FAILURE);
    QCOMPARE(g_restarts, 1);
    QVERIFY(!app.isVisible());
}

// The wheel changes a menu only once the user chose it (Tab, a click);
// otherwise it goes on to the window, also over the menu the window had
// focused by itself.
void TestSettingsWindow::wheel_over_a_menu_data()
{
    QTest::addColumn<QString>("menu_name");
    QTest::addColumn<int>("focus"); // -1: never focused
    QTest::addColumn<bool>("changes");

    for (const char* menu : {"theme_menu", "color_theme_menu"}) {
        const QString name = QString::fromLatin1(menu);
        QTest::addRow("%s never focused", menu) << name << -1 << false;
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
        menu->setFocus(static_cast<Qt::FocusReason>(focus));
        QVERIFY(menu->hasFocus());
    }
    const int before = menu->currentIndex();
    quillow::test::WheelCounter behind;
    menu->parentWidget()->installEventFilter(&behind);

    quillow::test::turn_wheel_over(menu);

    QCOMPARE(menu->currentIndex() != before, changes);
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
        QCOMPARE(label->buddy(), menu);
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(menu);
        QVERIFY(access);
        QStringList labels;
        for (const auto& relation : access->relations(QAccessible::Label))
            labels << relation.first->text(QAccessible::Name);
        QCOMPARE(labels, QStringList{QLatin1String(heading)});
    }

    auto* move = child<QPushButton>(window.get(), "settings_move_button");
    auto* copy = child<QPushButton>(window.get(), "settings_copy_button");
    const auto checked = [](QPushButton* button) {
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
        return access && access->state().checkable && access->state().checked;
    };
    // The defaults: Move.
    QVERIFY(checked(move));
    QVERIFY(!checked(copy));
    for (const QString& actions : {QStringLiteral("copy"), QStringLiteral("copy;copy"),
                                   QStringLiteral("move"), QStringLiteral("copy;reset")}) {
        act(window.get(), actions);
        QCOMPARE(checked(move), move_shown_active(window.get()));
        QCOMPARE(checked(copy), !move_shown_active(window.get()));
    }
    act(window.get(), QStringLiteral("copy"));
    QVERIFY(checked(copy));
    QVERIFY(!move_shown_active(window.get()));
}

QTEST_MAIN(TestSettingsWindow)
// The window on its own: no main window, no settings file; it shows the
// values it is given and hands the chosen ones to its saver.
void TestSettingsWindow::works_alone_from_the_values_it_is_given()
{
    QList<quillow::settings::Preferences> saved;
    bool refuse = true;
    auto* window = new quillow::SettingsWindow(
        nullptr,
        {.theme = "Sepia", .color_theme = "green", .default_operation = "Copy", .default_subfolders = false},
        [&](const quillow::settings::Preferences& chosen) {
            if (refuse)
                throw std::runtime_error("disk full");
            saved << chosen;
        });
    QPointer<QWidget> guard = window;
    int restarts_asked = 0;
    connect(window, &quillow::SettingsWindow::restart_requested, [&] { ++restarts_asked; });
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
    QCOMPARE(saved, (QList<quillow::settings::Preferences>{{.theme = "Sepia",
                                                            .color_theme = "blue",
                                                            .default_operation = "Move",
                                                            .default_subfolders = false}}));
    QTRY_VERIFY(restart_question());
    QCOMPARE(restart_question()->parentWidget(), window);
    button_with_text(restart_question(), QStringLiteral("Yes"))->click();
    QTRY_VERIFY(!guard);
    QCOMPARE(restarts_asked, 1);
    QCOMPARE(g_restarts, 0);
}

#include "test_settings_window.moc"
