#include "widgets/control_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace quillow {

ControlStyle::ControlStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void ControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox || !option)
        return;
    // Over Fusion's own edge, in the palette's muted text colour: about 4:1
    // against the light panels and 5:1 against the dark ones.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    // Keyboard focus shows in the box's text colour (the style sheet).
    painter->setPen(option->palette.color(QPalette::PlaceholderText));
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->restore();
}

void FocusRing::install()
{
    static FocusRing* ring = nullptr;
    if (ring || !qApp)
        return;
    ring = new FocusRing(qApp);
    qApp->installEventFilter(ring);
}

namespace {

void show_ring(QWidget* button, bool on)
{
    if (button->property(FocusRing::PROPERTY).toBool() == on)
        return;
    button->setProperty(FocusRing::PROPERTY, on);
    // Style sheets read properties when a widget is polished.
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

} // namespace

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
        return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button)
        return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (event->type() == QEvent::FocusIn) {
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason: show_ring(button, true); break;
        // Back from another window: the ring shows again if it showed.
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason: break;
        default: show_ring(button, false); break;
        }
    } else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        show_ring(button, false);
    }
    return false;
}

} // namespace quillow
