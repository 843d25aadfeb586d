#include "widgets/wheel_guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QWheelEvent>
#include <QWidget>

namespace quillow {

namespace {

// Ways of getting the focus that are the user's own doing.
bool is_users_choice(Qt::FocusReason reason)
{
    switch (reason) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::PopupFocusReason: return true;
    default: return false;
    }
}

// Ways of losing the focus after which it comes back to the control by
// itself: another window or the control's own list took it for a while.
bool comes_back(Qt::FocusReason reason)
{
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

// Hands `event` to the parents of `control`, nearest first, until one takes
// it, as Qt does with a wheel event that a widget leaves: the window under
// the pointer scrolls as if the control were not there. Qt itself passes on
// only the events that come from the window system; this works for all.
void pass_to_parents(QWidget* control, const QWheelEvent* event)
{
    QWidget* const window = control->window();
    for (QWidget* parent = control; parent != window;) {
        parent = qobject_cast<QWidget*>(parent->parent());
        if (!parent)
            return;
        QWheelEvent copy(control->mapTo(parent, event->position()), event->globalPosition(),
                         event->pixelDelta(), event->angleDelta(), event->buttons(), event->modifiers(),
                         event->phase(), event->inverted(), event->source(), event->pointingDevice());
        copy.setTimestamp(event->timestamp());
        QCoreApplication::sendEvent(parent, &copy);
        if (copy.isAccepted())
            return;
    }
}

} // namespace

WheelGuard::WheelGuard(QWidget* control) : QObject(control), control_(control) {}

void WheelGuard::protect(QWidget* control)
{
    if (!control || control->findChild<WheelGuard*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // A wheel turned over the control must not give it the focus either.
    control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelGuard(control));
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != control_)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        if (is_users_choice(static_cast<QFocusEvent*>(event)->reason()))
            chosen_ = true;
        break;
    case QEvent::FocusOut:
        if (!comes_back(static_cast<QFocusEvent*>(event)->reason()))
            chosen_ = false;
        break;
    case QEvent::Wheel:
        if (!(chosen_ && control_->hasFocus())) {
            // Not for this control: the parents have it, and Qt must not
            // pass it on once more.
            pass_to_parents(control_, static_cast<QWheelEvent*>(event));
            event->accept();
            return true;
        }
        break;
    default: break;
    }
    return false;
}

} // namespace quillow
