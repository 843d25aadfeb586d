// The Settings window and the restart that it offers.
#include "windows/settings_window.h"

#include <memory>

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

#include "app/appearance.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/restart.h"
#include "windows/secondary_window.h"

namespace quillow {

namespace {

ProcessRestarter g_restarter = &restart_process;

constexpr int MENU_WIDTH = 140;

const QStringList THEME_CHOICES = {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")};
const QStringList COLOR_THEME_CHOICES = {QStringLiteral("blue"), QStringLiteral("green"),
                                         QStringLiteral("dark-blue")};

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

QComboBox* add_menu(QVBoxLayout* stack, const char* name, const QStringList& choices, QWidget* parent)
{
    auto* menu = new QComboBox(parent);
    menu->setObjectName(QLatin1String(name));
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

void FileSorterApp::open_settings_window()
{
    if (focus_open_window(settings_window))
        return;

    auto* window = make_secondary_window(this, QStringLiteral("settings_window"), QStringLiteral("Settings"),
                                         {400, 420});
    settings_window = window;

    auto* stack = new QVBoxLayout(window);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    add_heading(stack, QStringLiteral("Appearance Theme"), window);
    auto* theme_menu = add_menu(stack, "theme_menu", THEME_CHOICES, window);
    set_menu_value(theme_menu, from_utf8(settings::read_theme(settings)));

    add_heading(stack, QStringLiteral("Accent Color"), window);
    auto* color_theme_menu = add_menu(stack, "color_theme_menu", COLOR_THEME_CHOICES, window);
    set_menu_value(color_theme_menu, from_utf8(settings::read_color_theme(settings)));

    add_heading(stack, QStringLiteral("Default Operation Mode"), window);
    auto* op_frame = new QFrame(window);
    op_frame->setObjectName(QStringLiteral("settings_op_frame"));
    op_frame->setProperty("quillow_transparent", true);
    auto* op_row = new QHBoxLayout(op_frame);
    op_row->setContentsMargins(0, 0, 0, 0);
    op_row->setSpacing(0);
    auto* settings_move_button = make_button(QStringLiteral("Move"), "settings_move_button", op_frame);
    auto* settings_copy_button = make_button(QStringLiteral("Copy"), "settings_copy_button", op_frame);
    settings_move_button->setFixedWidth(70);
    settings_copy_button->setFixedWidth(70);
    op_row->addWidget(settings_move_button);
    op_row->addSpacing(5);
    op_row->addWidget(settings_copy_button);
    stack->addWidget(op_frame, 0, Qt::AlignHCenter);

    // The window's own operation mode, apart from the main window's.
    auto settings_op_mode_var =
        std::make_shared<QString>(from_utf8(settings::read_default_operation(settings)));
    const auto update_settings_op_buttons = [=] {
        apply_toggle_style(settings_move_button, settings_copy_button, *settings_op_mode_var);
    };
    connect(settings_move_button, &QPushButton::clicked, window, [=] {
        *settings_op_mode_var = QStringLiteral("Move");
        update_settings_op_buttons();
    });
    connect(settings_copy_button, &QPushButton::clicked, window, [=] {
        *settings_op_mode_var = QStringLiteral("Copy");
        update_settings_op_buttons();
    });
    update_settings_op_buttons();

    auto* subfolders_check = new QCheckBox(QStringLiteral("Enable 'Include subfolders' by default"), window);
    subfolders_check->setObjectName(QStringLiteral("subfolders_check"));
    subfolders_check->setChecked(settings::read_default_subfolders(settings));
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
        const auto defaults = settings::get_default_settings();
        set_menu_value(theme_menu, from_utf8(settings::read_theme(defaults)));
        set_menu_value(color_theme_menu, from_utf8(settings::read_color_theme(defaults)));
        *settings_op_mode_var = from_utf8(settings::read_default_operation(defaults));
        subfolders_check->setChecked(settings::read_default_subfolders(defaults));
        update_settings_op_buttons();
    };
    connect(reset_button, &QPushButton::clicked, window, reset_to_defaults);

    const auto save_and_close = [=, this] {
        const QString old_theme = from_utf8(settings::read_theme(settings));
        const QString old_color_theme = from_utf8(settings::read_color_theme(settings));
        const QString old_operation = from_utf8(settings::read_default_operation(settings));
        const bool old_subfolders = settings::read_default_subfolders(settings);

        const QString new_theme = menu_value(theme_menu);
        const QString new_color_theme = menu_value(color_theme_menu);
        const QString new_operation = *settings_op_mode_var;
        const bool new_subfolders = subfolders_check->isChecked();

        const bool theme_changed = new_theme != old_theme;
        if (theme_changed) {
            Appearance::instance().set_appearance_mode(new_theme);
            update_operation_button_styles();
        }

        auto new_settings = settings::Record::object();
        new_settings["theme"] = new_theme.toStdString();
        new_settings["color_theme"] = new_color_theme.toStdString();
        new_settings["default_operation"] = new_operation.toStdString();
        new_settings["default_subfolders"] = new_subfolders;
        try {
            save_settings(new_settings);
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
        // Posted with the window as context: if the window is gone by then,
        // no question is asked.
        QTimer::singleShot(50, window, [=, this] {
            if (!window->isVisible())
                return;
            QString message = QStringLiteral(
                "Some settings require a restart to apply. Would you like to restart Quillow now?");
            if (theme_changed)
                message.prepend(QStringLiteral("Appearance mode updated.\n"));
            const auto on_yes_action = [=, this] {
                window->close();
                _restart_app();
            };
            const auto on_no_action = [=] { window->close(); };
            new CustomQuestionBox(window, QStringLiteral("Restart Required"), message, on_yes_action,
                                  on_no_action);
        });
    };
    connect(save_button, &QPushButton::clicked, window, save_and_close);

    window->show();
}

void FileSorterApp::_restart_app()
{
    close();
    const std::error_code error = g_restarter();
    // A started run never comes back here (only a test's stand-in does).
    // A failed start still ends the program: its windows are gone.
    if (!error)
        return;
    qWarning("Restart failed: %s", error.message().c_str());
    QCoreApplication::exit(EXIT_FAILURE);
}

} // namespace quillow
