// The Settings window and the restart that it offers.
#include "windows/settings_window.h"

#include <array>
#include <string_view>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QtGlobal>

#include "sorting/form_values.h"
#include "widgets/appearance.h"
#include "widgets/dialogs.h"
#include "widgets/form_kit.h"
#include "widgets/operation_toggle.h"
#include "widgets/wheel_guard.h"
#include "windows/secondary_window.h"

namespace quillow {

namespace {

// A lower bound only, so a menu with longer choices can still grow wider.
constexpr int MENU_WIDTH = 140;

// Turns a settings table of any length into menu entries in the table's order. The size is passed
// along because a string_view need not end in a null character.
template <std::size_t N> QStringList choices(const std::array<std::string_view, N>& names)
{
    QStringList list;
    for (const std::string_view name : names)
        list << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    return list;
}

// The month menu lists the month forms in their table's order.
int month_form_index(sorting::MonthForm form)
{
    // The position is searched for, not assumed, so reordering the table moves the menu entries
    // and this index together. A form in the second row gives 1.
    for (std::size_t i = 0; i < sorting::MONTH_FORM_TABLE.size(); ++i)
        if (sorting::MONTH_FORM_TABLE[i].form == form)
            return static_cast<int>(i);
    // A form without a row falls back to the first entry, so the caller never gets -1, which would
    // leave the menu with nothing selected.
    return 0;
}

// Preferences hold their texts as UTF-8 in std::string. fromStdString reads them as such, and
// toStdString in chosen() is the way back.
QString from_utf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// The spacing is added here by hand because the constructor sets the stack's own spacing to 0. The
// label is returned so that add_menu can tie a menu to it.
QLabel* add_heading(QVBoxLayout* stack, const QString& text, QWidget* parent)
{
    QLabel* label = make_bold_label(text, parent);
    stack->addSpacing(20);
    stack->addWidget(label, 0, Qt::AlignHCenter);
    stack->addSpacing(5);
    return label;
}

// An option menu that can show a text outside its choices, as a stored
// appearance mode may be: the text stands in the box, with no choice
// selected, until the user picks one.
void set_menu_value(QComboBox* menu, const QString& value)
{
    // Case counts: a stored "dark" would not select a choice "Dark" but would be shown as a text
    // outside the choices.
    const int index = menu->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A value that is found clears the placeholder, so a text left from an earlier call cannot
    // linger. For one that is not found, index -1 deselects everything and lets the placeholder
    // show.
    menu->setPlaceholderText(index < 0 ? value : QString());
    menu->setCurrentIndex(index);
}

// The counterpart of set_menu_value. With nothing selected the value lives in the placeholder, so
// an unlisted stored value that the user leaves alone is saved again unchanged, not as an empty
// text.
QString menu_value(const QComboBox* menu)
{
    return menu->currentIndex() < 0 ? menu->placeholderText() : menu->currentText();
}

// A menu under its heading: screen readers announce it by the heading,
// and the wheel changes it only once the user has chosen it.
QComboBox* add_menu(QVBoxLayout* stack, QLabel* heading, const char* name, const QStringList& choices,
                    QWidget* parent)
{
    auto* menu = new QComboBox(parent);
    menu->setObjectName(QLatin1String(name));
    menu->setAccessibleName(heading->text());
    heading->setBuddy(menu);
    WheelGuard::protect(menu);
    // Filling an empty box selects its first entry, so the menu shows a stored value only after
    // the constructor has set one.
    menu->addItems(choices);
    menu->setMinimumWidth(MENU_WIDTH);
    stack->addWidget(menu, 0, Qt::AlignHCenter);
    return menu;
}

} // namespace

// The build calls come first because they create the controls that the lines after them fill, and
// their order is the order from top to bottom in the window. A copy of the preferences stays in
// `stored`, for save_and_close to compare against.
SettingsWindow::SettingsWindow(QWidget* parent, const settings::Preferences& current, Saver saver)
    : QWidget(parent, Qt::Window), save(std::move(saver)), stored(current)
{
    make_secondary_window(this, QStringLiteral("settings_window"), QStringLiteral("Settings"), {400, 420});

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    build_menus(stack);
    build_operation(stack);
    build_buttons(stack);

    set_menu_value(theme_menu, from_utf8(current.theme));
    set_menu_value(color_theme_menu, from_utf8(current.color_theme));
    settings_op_mode_var->set_mode(from_utf8(current.default_operation));
    subfolders_check->setChecked(current.default_subfolders);
    set_menu_value(default_date_menu, from_utf8(current.default_date_source));
    month_menu->setCurrentIndex(
        month_form_index(current.month_numbers ? sorting::MonthForm::number : sorting::MonthForm::name));

    // The window opens with the focus on itself, not on a menu: focus that
    // the user did not give would let the wheel change the menu, and a key
    // pressed by chance would act on it. Tab reaches every control.
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::ActiveWindowFocusReason);
}

// The texts in these menus are themselves the values that get stored, so rewording an entry in the
// settings tables also changes what is saved and what an older stored value matches.
void SettingsWindow::build_menus(QVBoxLayout* stack)
{
    QLabel* theme_heading = add_heading(stack, QStringLiteral("Appearance Theme"), this);
    theme_menu = add_menu(stack, theme_heading, "theme_menu", choices(settings::THEMES), this);
    QLabel* color_heading = add_heading(stack, QStringLiteral("Accent Color"), this);
    color_theme_menu =
        add_menu(stack, color_heading, "color_theme_menu", choices(settings::COLOR_THEMES), this);
}

void SettingsWindow::build_operation(QVBoxLayout* stack)
{
    add_heading(stack, QStringLiteral("Default Operation Mode"), this);
    settings_op_mode_var = new OperationToggle(this, "settings_op_frame", "settings_");
    stack->addWidget(settings_op_mode_var, 0, Qt::AlignHCenter);
    QLabel* date_heading = add_heading(stack, QStringLiteral("Default date"), this);
    default_date_menu =
        add_menu(stack, date_heading, "default_date_menu", choices(settings::DATE_SOURCES), this);

    subfolders_check = new QCheckBox(QStringLiteral("Enable 'Include subfolders' by default"), this);
    subfolders_check->setObjectName(QStringLiteral("subfolders_check"));
    stack->addSpacing(20);
    stack->addWidget(subfolders_check, 0, Qt::AlignHCenter);
    stack->addSpacing(10);

    // Unlike the other menus, this one shows labels that are never stored: chosen() looks only at
    // the position. The entries must therefore keep the table's order, on which month_form_index
    // relies.
    QStringList month_forms;
    for (const sorting::MonthFormTraits& row : sorting::MONTH_FORM_TABLE)
        month_forms << QString::fromUtf8(row.label.data(), static_cast<qsizetype>(row.label.size()));
    QLabel* month_heading = add_heading(stack, QStringLiteral("Month folders"), this);
    month_menu = add_menu(stack, month_heading, "month_menu", month_forms, this);
}

void SettingsWindow::build_buttons(QVBoxLayout* stack)
{
    QFrame* button_frame = make_frame(this, "settings_button_frame", true);
    auto* button_row = new QHBoxLayout(button_frame);
    button_row->setContentsMargins(20, 0, 20, 0);
    button_row->setSpacing(0);
    QPushButton* reset_button = make_button(QStringLiteral("Reset"), button_frame, "reset_button");
    reset_button->setStyleSheet(QStringLiteral("QPushButton { background-color: gray; }"));
    // "&&" shows one ampersand; a single one would make a keyboard mnemonic.
    QPushButton* save_button = make_button(QStringLiteral("Save && Close"), button_frame, "save_button");
    QFont bold = save_button->font();
    bold.setBold(true);
    save_button->setFont(bold);
    button_row->addWidget(reset_button);
    // The stretch takes the spare width, which keeps Reset at the left edge and Save at the right.
    button_row->addStretch(1);
    button_row->addWidget(save_button);
    stack->addSpacing(20);
    stack->addWidget(button_frame);
    stack->addSpacing(10);
    // Spare height gathers below the buttons, so the controls keep their spacing when the window
    // is made taller.
    stack->addStretch(1);

    connect(reset_button, &QPushButton::clicked, this, &SettingsWindow::reset_to_defaults);
    connect(save_button, &QPushButton::clicked, this, &SettingsWindow::save_and_close);
}

// Designated initializers must follow the order in which Preferences declares its fields. The
// month choice becomes a bool by position: if the number form is in row 1, index 1 gives true and
// any other index false.
settings::Preferences SettingsWindow::chosen() const
{
    return {
        .theme = menu_value(theme_menu).toStdString(),
        .color_theme = menu_value(color_theme_menu).toStdString(),
        .default_operation = settings_op_mode_var->mode().toStdString(),
        .default_subfolders = subfolders_check->isChecked(),
        .default_date_source = menu_value(default_date_menu).toStdString(),
        .month_numbers = month_menu->currentIndex() == month_form_index(sorting::MonthForm::number),
    };
}

// Fills the controls as the constructor does, but from a default-constructed Preferences, so a new
// setting needs a line in both places and in chosen(). `stored` stays as it is, and a later save
// still compares with what was last saved.
void SettingsWindow::reset_to_defaults()
{
    const settings::Preferences defaults;
    set_menu_value(theme_menu, from_utf8(defaults.theme));
    set_menu_value(color_theme_menu, from_utf8(defaults.color_theme));
    settings_op_mode_var->set_mode(from_utf8(defaults.default_operation));
    subfolders_check->setChecked(defaults.default_subfolders);
    set_menu_value(default_date_menu, from_utf8(defaults.default_date_source));
    month_menu->setCurrentIndex(
        month_form_index(defaults.month_numbers ? sorting::MonthForm::number : sorting::MonthForm::name));
}

void SettingsWindow::save_and_close()
{
    // A copy, because `stored` is overwritten after the save while the restart check below still
    // needs the earlier values.
    const settings::Preferences old_values = stored;
    const settings::Preferences new_values = chosen();

    // Texts compare letter for letter, case included.
    const bool theme_changed = new_values.theme != old_values.theme;
    if (theme_changed) {
        Appearance::instance().set_appearance_mode(from_utf8(new_values.theme));
        emit appearance_mode_changed();
    }
    try {
        save(new_values);
        // Reached only when save did not throw. After a failure `stored` keeps the old values, so
        // the next press finds the same differences again.
        stored = new_values;
    } catch (const std::exception& error) {
        // The user sees nothing; the window keeps the choices and a further
        // press tries again.
        qWarning("Settings not saved: %s", error.what());
        return;
    }

    // A new theme alone does not count, as it is already in effect: the window then simply closes.
    // A new accent color leads to the question instead, and the window stays open until it is
    // answered.
    const bool restart_needed = new_values.color_theme != old_values.color_theme ||
                                new_values.default_operation != old_values.default_operation ||
                                new_values.default_subfolders != old_values.default_subfolders ||
                                new_values.default_date_source != old_values.default_date_source;
    if (!restart_needed) {
        close();
        return;
    }
    // Posted with the window as context: if the window is gone by then, no
    // question is asked.
    QTimer::singleShot(50, this, [this, theme_changed] { show_restart_dialog(theme_changed); });
}

void SettingsWindow::show_restart_dialog(bool theme_changed)
{
    // A closed window exists until the event loop deletes it, so the timer can still fire in
    // between. Without this check the question would open over a hidden window.
    if (!isVisible())
        return;
    QString message =
        QStringLiteral("Some settings require a restart to apply. Would you like to restart Quillow now?");
    // Goes in front as a line of its own, since the appearance mode, unlike the rest, needs no
    // restart.
    if (theme_changed)
        message.prepend(QStringLiteral("Appearance mode updated.\n"));
    const auto on_yes_action = [this] {
        // Closing first means that receivers of the signal find the window already hidden.
        // Emitting afterwards still works because delete-on-close defers the deletion to the event
        // loop.
        close();
        emit restart_requested();
    };
    const auto on_no_action = [this] { close(); };
    new CustomQuestionBox(this, QStringLiteral("Restart Required"), message, on_yes_action, on_no_action);
}

} // namespace quillow
