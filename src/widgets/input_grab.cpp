#include "widgets/input_grab.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace quillow {

namespace {

// The events by which the user's mouse, keyboard, pen or finger reach a
// window, entering it included (it would light up what lies under the
// pointer), and dragged data dropped on it.
bool is_input(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Enter:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NativeGesture: return true;
    default: return false;
    }
}

// The start of a click, a touch or a stroke: the user turns to the window.
bool is_press(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
           type == QEvent::TouchBegin || type == QEvent::TabletPress;
}

// `widget` is `window` or belongs to it: one of its controls, or a popup,
// menu or dialog opened from it.
bool is_within(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w == window)
            return true;
    }
    return false;
}

} // namespace

InputGrab::InputGrab(QObject* parent) : QObject(parent) {}

InputGrab* InputGrab::instance()
{
    static QPointer<InputGrab> grab;
    if (!grab && qApp) {
        grab = new InputGrab(qApp);
        qApp->installEventFilter(grab);
    }
    return grab;
}

void InputGrab::take(QWidget* window)
{
    InputGrab* grab = instance();
    if (!grab || !window)
        return;
    auto& entries = grab->entries_;
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [window](const Entry& entry) { return !entry.window || entry.window == window; }),
        entries.end());
    entries.push_back({.window = window, .shown = window->isVisible() ? ++grab->show_count_ : 0});
}

QWidget* InputGrab::holder()
{
    InputGrab* grab = instance();
    return grab ? grab->top() : nullptr;
}

bool InputGrab::blocks(const QWidget* widget)
{
    const QWidget* holder = InputGrab::holder();
    return holder && !is_within(widget, holder);
}

// The shown window that was shown last.
QWidget* InputGrab::top() const
{
    QWidget* last = nullptr;
    quint64 last_shown = 0;
    for (const Entry& entry : entries_) {
        QWidget* window = entry.window.data();
        if (window && window->isVisible() && (!last || entry.shown > last_shown)) {
            last = window;
            last_shown = entry.shown;
        }
    }
    return last;
}

// A native window of the program is the grabbing window's, or one of its
// popups' or dialogs' (whose transient parent leads back to it), or another.
bool InputGrab::blocks_window(const QWindow* window) const
{
    const QWidget* holder = top();
    const QWindow* own = holder ? holder->windowHandle() : nullptr;
    if (!own)
        return false;
    for (const QWindow* w = window; w; w = w->parent(QWindow::IncludeTransients)) {
        if (w == own)
            return false;
    }
    return true;
}

// After the event at hand, not inside it: raising and activating may send
// events of their own.
void InputGrab::bring_forward()
{
    if (forward_pending_)
        return;
    forward_pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            forward_pending_ = false;
            if (QWidget* holder = top()) {
                holder->raise();
                holder->activateWindow();
            }
        },
        Qt::QueuedConnection);
}

bool InputGrab::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Show) {
        for (Entry& entry : entries_) {
            if (entry.window == watched)
                entry.shown = ++show_count_;
        }
        return false;
    }
    if (!is_input(type) && type != QEvent::Close && type != QEvent::WindowActivate)
        return false;
    if (!top())
        return false;
    // An open popup (a menu's list, say) has the input to itself until it
    // closes, wherever it belongs, as with Qt's modality: a click outside
    // it or Escape must still close it.
    if (is_input(type) && QApplication::activePopupWidget())
        return false;

    if (watched->isWindowType()) {
        // Input as the window system hands it to a native window, before Qt
        // passes it on to a control.
        if (!is_input(type) || !blocks_window(static_cast<QWindow*>(watched)))
            return false;
    } else if (watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (!blocks(widget))
            return false;
        if (type == QEvent::WindowActivate) {
            // The window system gave a blocked window the focus (the task
            // bar, a click on its frame): the grabbing window takes it back.
            bring_forward();
            return false;
        }
        if (type == QEvent::Close) {
            // Only the window system's request to close a blocked secondary
            // window is refused. The main window (a window without a parent)
            // always takes it, and the program's own calls pass.
            if (!event->spontaneous() || !widget->isWindow() || !widget->parentWidget())
                return false;
            event->ignore();
            return true;
        }
    } else {
        return false;
    }
    if (is_press(type))
        bring_forward();
    event->ignore();
    return true;
}

} // namespace quillow
