/*
 * Keeps the mode and theme names in two strings shared by the whole process, which the single
 * Appearance object reads and writes; a new mode is also announced through appearance_changed.
 */
#include "app/appearance.h"

#include <QPushButton>

namespace quillow {

namespace {
QString g_mode = QStringLiteral("System");
QString g_theme = QStringLiteral("blue");
} // namespace

Appearance::Appearance() = default;

Appearance& Appearance::instance()
{
    static Appearance appearance;
    return appearance;
}

void Appearance::set_appearance_mode(const QString& mode) { g_mode = mode; emit appearance_changed(); }
QString Appearance::appearance_mode() const { return g_mode; }
// "Dark" passes through; other values, such as the initial "System", give "Light".
QString Appearance::effective_mode() const { return g_mode == QLatin1String("Dark") ? g_mode : QStringLiteral("Light"); }
void Appearance::set_default_color_theme(const QString& name) { g_theme = name; }
QString Appearance::color_theme() const { return g_theme; }
QString Appearance::button_color() const { return QStringLiteral("#3a7ebf"); }

void apply_toggle_style(QPushButton*, QPushButton*, const QString&) {}

} // namespace quillow
