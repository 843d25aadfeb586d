#include "windows/secondary_window.h"

#include <QGuiApplication>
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
    // On X11, Qt gives only dialogs the hint (WM_TRANSIENT_FOR) by which the
    // window manager keeps a window above its parent, a click on the parent
    // included, and places it over the parent rather than where there is
    // room. Elsewhere the window keeps its kind, so that Wayland and Windows
    // frame and place it as before.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    window->setObjectName(object_name);
    window->setAttribute(Qt::WA_DeleteOnClose);
    InputGrab::take(window);
    window->setWindowTitle(title);
    window->resize(size);
}

} // namespace quillow
