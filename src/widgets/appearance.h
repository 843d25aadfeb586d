#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>

#include "sorting/form_values.h"

class QPushButton;

namespace quillow {

// Qt has no appearance modes or named colour themes; this is ours.
// Appearance mode: "System" (follows the operating system), "Light" or
// "Dark"; any other text is kept as given and behaves like "System".
// Colour theme: "blue", "green" or "dark-blue", chosen before widgets are
// made; an unknown name looks like "blue". UI thread only.
//
// Applying a mode sets the application palette and one application style
// sheet, so every open window is re-coloured at once.
class Appearance : public QObject {
    Q_OBJECT
public:
    static Appearance& instance();

    void set_appearance_mode(const QString& mode);
    QString appearance_mode() const { return mode_; }
    // The mode in effect: "Light" or "Dark".
    QString effective_mode() const;
    bool is_dark() const;

    void set_default_color_theme(const QString& name);
    QString color_theme() const { return theme_; }
    // The theme's normal button fill colour in the mode in effect, as a
    // "#rrggbb" text.
    QString button_color() const;

    // Colours of the palette in effect, for widgets that draw their own.
    QPalette palette() const;

signals:
    // Emitted after the mode in effect or its palette changed.
    void appearance_changed();

private:
    Appearance();
    void apply();
    bool system_is_dark() const;

    QString mode_ = QStringLiteral("System");
    QString theme_ = QStringLiteral("blue");
    QPalette desktop_palette_;
    bool applied_dark_ = false;
};

// The Move/Copy toggle styling: the button of the operation `mode` is
// filled with the theme's button colour and has no border; the other is
// "transparent" (Dark) or "#C9C9C9" with a 1-pixel border in the theme's
// button colour. Text, width and corner radius stay as made.
void apply_toggle_style(QPushButton* move_button, QPushButton* copy_button, sorting::Operation mode);

} // namespace quillow
