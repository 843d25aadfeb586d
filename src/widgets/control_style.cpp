#include "widgets/control_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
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

// Transparent frames hug their controls; the ring is drawn on the nearest
// ancestor that is not one, where there is room around the control.
QWidget* ring_host(QWidget* control)
{
    QWidget* host = control->parentWidget();
    while (host && !host->isWindow() && host->parentWidget() &&
           host->property("quillow_transparent").toBool())
        host = host->parentWidget();
    return host;
}

// The outer band of the ring: a frame on the host, above the controls
// there, that follows the control's place and draws only outside it.
class OuterRing final : public QWidget {
public:
    explicit OuterRing(QWidget* control) : QWidget(ring_host(control)), control_(control)
    {
        setObjectName(QStringLiteral("quillow_focus_ring_frame"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // The control moves on its host when it or a frame between them
        // moves. Qt forgets a filter that is deleted.
        for (QWidget* widget = control; widget && widget != parentWidget(); widget = widget->parentWidget())
            widget->installEventFilter(this);
        connect(control, &QObject::destroyed, this, [this] {
            control_ = nullptr;
            hide();
            deleteLater();
        });
        current() = this;
        follow();
    }
    ~OuterRing() override
    {
        if (current() == this)
            current() = nullptr;
    }
    // The ring showing now, if any.
    static OuterRing*& current()
    {
        static OuterRing* ring = nullptr;
        return ring;
    }
    QWidget* control() const { return control_; }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide: follow(); break;
        default: break;
        }
        return false;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF outer = rect();
        const QRectF inner = outer.adjusted(FocusRing::OUTER_WIDTH, FocusRing::OUTER_WIDTH,
                                            -FocusRing::OUTER_WIDTH, -FocusRing::OUTER_WIDTH);
        QPainterPath band;
        band.addRoundedRect(outer, 7, 7);
        QPainterPath hole;
        hole.addRect(inner);
        painter.fillPath(band - hole, palette().color(QPalette::WindowText));
    }

private:
    void follow()
    {
        QWidget* host = parentWidget();
        if (!control_ || !host || !control_->isVisibleTo(host)) {
            hide();
            return;
        }
        const int w = FocusRing::OUTER_WIDTH;
        const QRect place(control_->mapTo(host, QPoint(0, 0)), control_->size());
        setGeometry(place.adjusted(-w, -w, w, w));
        raise();
        show();
    }

    QWidget* control_;
};

void show_outer_ring(QWidget* control, bool on)
{
    OuterRing* ring = OuterRing::current();
    if (ring && (!on || ring->control() != control)) {
        OuterRing::current() = nullptr;
        ring->hide();
        ring->deleteLater();
        ring = nullptr;
    }
    if (on && !ring && !control->isWindow() && ring_host(control))
        new OuterRing(control);
}

void show_ring(QWidget* control, bool on)
{
    show_outer_ring(control, on);
    if (control->property(FocusRing::PROPERTY).toBool() == on)
        return;
    control->setProperty(FocusRing::PROPERTY, on);
    // Only buttons draw a part of the ring from the style sheet.
    if (!qobject_cast<QAbstractButton*>(control))
        return;
    // Style sheets read properties when a widget is polished.
    control->style()->unpolish(control);
    control->style()->polish(control);
    control->update();
}

// Controls that take the focus in a window, not in a popup menu. (The
// unchecked button of an exclusive pair has no Tab focus; the arrow keys
// reach it.)
bool takes_a_ring(const QWidget* widget)
{
    return !widget->isWindow() && widget->focusPolicy() != Qt::NoFocus &&
           widget->window()->windowType() != Qt::Popup &&
           widget->objectName() != QLatin1String("quillow_focus_ring_frame");
}

} // namespace

QWidget* FocusRing::outer_ring(const QWidget* control)
{
    OuterRing* ring = OuterRing::current();
    if (ring == nullptr || ring->control() != control || !ring->isVisible())
        return nullptr;
    return ring;
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
        return false;
    if (!watched->isWidgetType())
        return false;
    auto* control = static_cast<QWidget*>(watched);
    if (!takes_a_ring(control))
        return false;
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (event->type() == QEvent::FocusIn) {
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason: show_ring(control, true); break;
        // Back from another window: the ring shows again if it showed.
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
            if (control->property(PROPERTY).toBool())
                show_outer_ring(control, true);
            break;
        default: show_ring(control, false); break;
        }
    } else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
        show_ring(control, false);
    }
    return false;
}

} // namespace quillow
