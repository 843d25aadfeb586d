/*
 * Lets tests read and drive an open Settings window from outside, through its object names and
 * visible texts. act() plays a string of choices on the controls, press_save() clicks the save
 * button, and restart_question() then searches the application's top-level windows for the dialog
 * that may follow. No state is kept between calls: each helper looks its widgets up afresh. The
 * window must be open and hold the named controls, because act(), press_save() and
 * move_shown_active() use what child() finds directly.
 */
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <QtTest>

#include "settings/settings.h"

// A user's part in the Settings window: its controls found by their object
// names, its choices played, its restart question found.
namespace quillow::test::settings_window {

inline const QString RESTART_MESSAGE =
    QStringLiteral("Some settings require a restart to apply. Would you like to restart Quillow now?");
// Tests compare this byte for byte with a dumped record, so the key order and the absence of
// spaces matter.
inline constexpr const char* DEFAULTS =
    R"({"theme":"System","color_theme":"blue","default_operation":"Move","default_subfolders":true})";

// The record `bytes` (compact JSON) through the four reading rules.
inline settings::Preferences preferences_of(const QByteArray& bytes)
{
    return settings::read_preferences(settings::Record::parse(bytes.toStdString()));
}

template <typename T> T* child(QWidget* window, const char* name)
{
    return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
}

// What an option menu shows: its choice, or a stored text outside them.
inline QString shown(const QComboBox* menu)
{
    // Index -1 means that no entry is chosen. A stored theme "Sepia", which is not an entry, is
    // then read from the placeholder.
    return menu->currentIndex() < 0 ? menu->placeholderText() : menu->currentText();
}

inline QDialog* restart_question()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        // The visibility test keeps a dialog that is closed but not yet deleted from counting as
        // an open question.
        if (dialog && dialog->isVisible() && dialog->windowTitle() == QLatin1String("Restart Required"))
            return dialog;
    }
    return nullptr;
}

inline QString message_of(const QDialog* dialog)
{
    // Searches by part of the text, since a line about the appearance mode may come before the
    // question, and returns the whole label.
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        if (label->text().contains(RESTART_MESSAGE))
            return label->text();
    return {};
}

inline QPushButton* button_with_text(QWidget* parent, const QString& text)
{
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

inline bool move_shown_active(QWidget* window)
{
    // The active button has border width 0 and the other 1; both are checked, so two buttons that
    // look alike give false.
    return child<QPushButton>(window, "settings_move_button")->property("quillow_border_width").toInt() ==
               0 &&
           child<QPushButton>(window, "settings_copy_button")->property("quillow_border_width").toInt() == 1;
}

inline bool is_open(const QPointer<QWidget>& window)
{
    const QWidget* widget = window.data();
    return widget != nullptr && widget->isVisible();
}

inline void press_save(QWidget* window)
{
    child<QPushButton>(window, "save_button")->click();
}

// Plays a user's choices in the open window: "theme=X", "color=X", "move",
// "copy", "date=X", "subfolders=on|off", "months=TEXT", "reset", separated by ";".
inline void act(QWidget* window, const QString& actions)
{
    for (const QString& action : actions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Takes all after the first "=": "theme=Dark" gives "Dark", and "move" gives an empty
        // text.
        const QString value = action.section(QLatin1Char('='), 1);
        if (action.startsWith(QLatin1String("theme="))) {
            auto* menu = child<QComboBox>(window, "theme_menu");
            menu->setCurrentIndex(menu->findText(value));
        } else if (action.startsWith(QLatin1String("color="))) {
            auto* menu = child<QComboBox>(window, "color_theme_menu");
            menu->setCurrentIndex(menu->findText(value));
        } else if (action.startsWith(QLatin1String("date="))) {
            auto* menu = child<QComboBox>(window, "default_date_menu");
            menu->setCurrentIndex(menu->findText(value));
        } else if (action == QLatin1String("move")) {
            child<QPushButton>(window, "settings_move_button")->click();
        } else if (action == QLatin1String("copy")) {
            child<QPushButton>(window, "settings_copy_button")->click();
        } else if (action.startsWith(QLatin1String("subfolders="))) {
            child<QCheckBox>(window, "subfolders_check")->setChecked(value == QLatin1String("on"));
        } else if (action.startsWith(QLatin1String("months="))) {
            auto* menu = child<QComboBox>(window, "month_menu");
            menu->setCurrentIndex(menu->findText(value));
        } else if (action == QLatin1String("reset")) {
            child<QPushButton>(window, "reset_button")->click();
        } else {
            // Marks the running test as failed and leaves act(), so later actions in the string
            // are not played.
            QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
        }
    }
}

} // namespace quillow::test::settings_window
