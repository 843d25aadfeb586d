/*
 * Builds a bold text logo and resolves resource paths; the icon and title bar functions do
 * nothing.
 */
#include "app/window_dressing.h"

#include <QDir>
#include <QFont>
#include <QLabel>

namespace quillow {

// Resolves against the working directory at the time of the call; an absolute path comes back
// unchanged.
QString resource_path(const QString& relative_path)
{
    return QDir::current().absoluteFilePath(relative_path);
}

void set_window_icon(QWidget*) {}

QLabel* make_logo_label(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("Quillow"), parent);
    QFont font = label->font();
    font.setPointSize(20);
    font.setBold(true);
    label->setFont(font);
    return label;
}

void apply_dark_title_bar(QWidget*) {}

} // namespace quillow
