// The Settings window and the restart that it offers.
#include "windows/settings_window.h"

#include <array>
#include <memory>
#include <string_view>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QtGlobal>

#include "platform/restart.h"
#include "sorting/form_values.h"
#include "widgets/appearance.h"
#include "widgets/dialogs.h"
#include "widgets/wheel_guard.h"
#include "windows/secondary_window.h"

namespace quillow {

namespace {

ProcessRestarter g_restarter = &restart_process;

constexpr int MENU_WIDTH = 140;

template <std::size_t N> QStringList choices(const std::array<std::string_view, N>& names)
{
    QStringList list;
    for (const std::string_view name : names)
        list << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    return list;
}

QString label_of(sorting::Operation operation)
{
    const std::string_view label = sorting::operation_label(operation);
    return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

QString from_utf8(const std::string& text)
{
    return QString::fromStdString(text);
}

QLabel* add_heading(QVBoxLayout* stack, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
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
    const int index = menu->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    menu->setPlaceholderText(index < 0 ? value : QString());
    menu->setCurrentIndex(index);
}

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
    menu->addItems(choices);
    menu->setMinimumWidth(MENU_WIDTH);
    stack->addWidget(menu, 0, Qt::AlignHCenter);
    return menu;
}

QPushButton* make_button(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

} // namespace

void set_process_restarter(ProcessRestarter restarter)
{
    g_restarter = restarter ? restarter : &restart_process;
}

ProcessRestarter process_restarter()
{
    return g_restarter;
}

SettingsWindow::SettingsWindow(QWidget* parent, const settings::Preferences& current, Saver save)
    : QWidget(parent, Qt::Window)
{
    make_secondary_window(this, QStringLiteral("settings_window"), QStringLiteral("Settings"), {400, 420});
    QWidget* window = this;

    auto* stack = new QVBoxLayout(window);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    QLabel* theme_heading = add_heading(stack, QStringLiteral("Appearance Theme"), window);
    auto* theme_menu = add_menu(stack, theme_heading, "theme_menu", choices(settings::THEMES), window);
    set_menu_value(theme_menu, from_utf8(current.theme));

    QLabel* color_heading = add_heading(stack, QStringLiteral("Accent Color"), window);
    auto* color_theme_menu =
        add_menu(stack, color_heading, "color_theme_menu", choices(settings::COLOR_THEMES), window);
    set_menu_value(color_theme_menu, from_utf8(current.color_theme));

    add_heading(stack, QStringLiteral("Default Operation Mode"), window);
    auto* op_frame = new QFrame(window);
    op_frame->setObjectName(QStringLiteral("settings_op_frame"));
    op_frame->setProperty("quillow_transparent", true);
    auto* op_row = new QHBoxLayout(op_frame);
    op_row->setContentsMargins(0, 0, 0, 0);
    op_row->setSpacing(0);
    auto* settings_move_button =
        make_button(label_of(sorting::Operation::move), "settings_move_button", op_frame);
    auto* settings_copy_button =
        make_button(label_of(sorting::Operation::copy), "settings_copy_button", op_frame);
    settings_move_button->setFixedWidth(70);
    settings_copy_button->setFixedWidth(70);
    // One of the pair is always the chosen mode: a checkable, exclusive pair
    // tells screen readers which, besides the colours.
    auto* op_group = new QButtonGroup(op_frame);
    op_group->setExclusive(true);
    for (QPushButton* button : {settings_move_button, settings_copy_button}) {
        button->setCheckable(true);
        op_group->addButton(button);
    }
    op_row->addWidget(settings_move_button);
    op_row->addSpacing(5);
    op_row->addWidget(settings_copy_button);
    stack->addWidget(op_frame, 0, Qt::AlignHCenter);

    // The window's own operation mode, apart from the main window's.
    auto settings_op_mode_var = std::make_shared<QString>(from_utf8(current.default_operation));
    const auto update_settings_op_buttons = [=] {
        apply_toggle_style(settings_move_button, settings_copy_button,
                           sorting::parse_operation(settings_op_mode_var->toStdString()));
    };
    connect(settings_move_button, &QPushButton::clicked, window, [=] {
        *settings_op_mode_var = label_of(sorting::Operation::move);
        update_settings_op_buttons();
    });
    connect(settings_copy_button, &QPushButton::clicked, window, [=] {
        *settings_op_mode_var = label_of(sorting::Operation::copy);
        update_settings_op_buttons();
    });
    update_settings_op_buttons();

    auto* subfolders_check = new QCheckBox(QStringLiteral("Enable 'Include subfolders' by default"), window);
    subfolders_check->setObjectName(QStringLiteral("subfolders_check"));
    subfolders_check->setChecked(current.default_subfolders);
    stack->addSpacing(20);
    stack->addWidget(subfolders_check, 0, Qt::AlignHCenter);
    stack->addSpacing(10);

    auto* button_frame = new QFrame(window);
    button_frame->setObjectName(QStringLiteral("settings_button_frame"));
    button_frame->setProperty("quillow_transparent", true);
    auto* button_row = new QHBoxLayout(button_frame);
    button_row->setContentsMargins(20, 0, 20, 0);
    button_row->setSpacing(0);
    auto* reset_button = make_button(QStringLiteral("Reset"), "reset_button", button_frame);
    reset_button->setStyleSheet(QStringLiteral("QPushButton { background-color: gray; }"));
    // "&&" shows one ampersand; a single one would make a keyboard mnemonic.
    auto* save_button = make_button(QStringLiteral("Save && Close"), "save_button", button_frame);
    QFont bold = save_button->font();
    bold.setBold(true);
    save_button->setFont(bold);
    button_row->addWidget(reset_button);
    button_row->addStretch(1);
    button_row->addWidget(save_button);
    stack->addSpacing(20);
    stack->addWidget(button_frame);
    stack->addSpacing(10);
    stack->addStretch(1);

    const auto reset_to_defaults = [=] {
        const settings::Preferences defaults;
        set_menu_value(theme_menu, from_utf8(defaults.theme));
        set_menu_value(color_theme_menu, from_utf8(defaults.color_theme));
        *settings_op_mode_var = from_utf8(defaults.default_operation);
        subfolders_check->setChecked(defaults.default_subfolders);
        update_settings_op_buttons();
    };
    connect(reset_button, &QPushButton::clicked, window, reset_to_defaults);

    // What is stored: the values shown at the start, then those last saved.
    auto stored = std::make_shared<settings::Preferences>(current);
    const auto save_and_close = [=, this, save = std::move(save)] {
        const QString old_theme = from_utf8(stored->theme);
        const QString old_color_theme = from_utf8(stored->color_theme);
        const QString old_operation = from_utf8(stored->default_operation);
        const bool old_subfolders = stored->default_subfolders;

        const QString new_theme = menu_value(theme_menu);
        const QString new_color_theme = menu_value(color_theme_menu);
        const QString new_operation = *settings_op_mode_var;
        const bool new_subfolders = subfolders_check->isChecked();

        const bool theme_changed = new_theme != old_theme;
        if (theme_changed) {
            Appearance::instance().set_appearance_mode(new_theme);
            emit appearance_mode_changed();
        }

        const settings::Preferences chosen{new_theme.toStdString(), new_color_theme.toStdString(),
                                           new_operation.toStdString(), new_subfolders};
        try {
            save(chosen);
            *stored = chosen;
        } catch (const std::exception& error) {
            // The user sees nothing; the window keeps the choices and a
            // further press tries again.
            qWarning("Settings not saved: %s", error.what());
            return;
        }

        const bool restart_needed = new_color_theme != old_color_theme || new_operation != old_operation ||
                                    new_subfolders != old_subfolders;
        if (!restart_needed) {
            window->close();
            return;
        }
        const auto show_restart_dialog = [=, this] {
            if (!window->isVisible())
                return;
            QString message = QStringLiteral(
                "Some settings require a restart to apply. Would you like to restart Quillow now?");
            if (theme_changed)
                message.prepend(QStringLiteral("Appearance mode updated.\n"));
            const auto on_yes_action = [=, this] {
                window->close();
                emit restart_requested();
            };
            const auto on_no_action = [=] { window->close(); };
            new CustomQuestionBox(window, QStringLiteral("Restart Required"), message, on_yes_action,
                                  on_no_action);
        };
        // Posted with the window as context: if the window is gone by then,
        // no question is asked.
        QTimer::singleShot(50, window, show_restart_dialog);
    };
    connect(save_button, &QPushButton::clicked, window, save_and_close);

    // The window opens with the focus on itself, not on a menu: focus that
    // the user did not give would let the wheel change the menu, and a key
    // pressed by chance would act on it. Tab reaches every control.
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::ActiveWindowFocusReason);
}

} // namespace quillow
