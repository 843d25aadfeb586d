/*
 * Runs a stored callback when a text label is pressed, whether by mouse, by key or through
 * assistive technology. The three routes meet in activate(), which does nothing if the callback is
 * empty. The constructor installs the factory that lets Qt's accessibility layer describe the
 * label as a link.
 */
#include "widgets/link_label.h"

#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "widgets/accessibility.h"

namespace quillow {

namespace {

class LinkLabelAccessible final : public QAccessibleWidget {
public:
    explicit LinkLabelAccessible(LinkLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text kind) const override
    {
        const QString own = QAccessibleWidget::text(kind);
        // An accessible name set on the widget wins; the visible text stands in only when the base
        // class has none.
        if (kind == QAccessible::Name && own.isEmpty())
            return static_cast<const LinkLabel*>(object())->text();
        return own;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            static_cast<LinkLabel*>(object())->activate();
    }
};

QAccessibleInterface* make_accessible(const QString& class_name, QObject* object)
{
    // The name compared is the meta-object's, namespace included, so renaming the class or the
    // namespace means changing this string too.
    if (class_name == QLatin1String("quillow::LinkLabel"))
        return new LinkLabelAccessible(static_cast<LinkLabel*>(object));
    return nullptr;
}

} // namespace

LinkLabel::LinkLabel(const QString& text, std::function<void()> on_activate, QWidget* parent)
    : QLabel(text, parent), on_activate_(std::move(on_activate))
{
    install_accessible_factory(&make_accessible);
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Room for the focus ring around the text.
    setContentsMargins(3, 1, 3, 1);
}

void LinkLabel::activate()
{
    if (on_activate_)
        on_activate_();
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        activate();
    QLabel::mousePressEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held key acts once: its repeats are accepted below without acting, so they do not
        // reach the parents either.
        if (!event->isAutoRepeat())
            activate();
        event->accept();
        return;
    default: QLabel::keyPressEvent(event);
    }
}

void LinkLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel in on each side keeps the 1-pixel stroke inside the label: at a width of 100
    // the path runs from 0.5 to 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

} // namespace quillow
