/*
 * Sets up secondary windows, with their name, title, size and input grab, and finds or brings
 * forward one that is already open.
 */
#include "windows/secondary_window.h"

#include <QWidget>

#include "widgets/input_grab.h"

namespace quillow {

QWidget* open_window(const QPointer<QWidget>& field)
{
    QWidget* window = field.data();
    return window && window->isVisible() ? window : nullptr;
}

bool focus_open_window(const QPointer<QWidget>& field)
{
    QWidget* window = open_window(field);
    if (!window)
        return false;
    // raise() changes only the stacking order; the keyboard focus needs activateWindow() as well.
    window->raise();
    window->activateWindow();
    return true;
}

void make_secondary_window(QWidget* window, const QString& object_name, const QString& title, QSize size)
{
    window->setObjectName(object_name);
    window->setAttribute(Qt::WA_DeleteOnClose);
    InputGrab::take(window);
    window->setWindowTitle(title);
    window->resize(size);
}

} // namespace quillow
