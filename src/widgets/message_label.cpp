/*
 * Lays out and paints wrapped, centred text with QTextLayout. heightForWidth() and paintEvent()
 * both take their width from text_width_for() and their lines from lay_out(), so the height given
 * to a layout fits the lines that are painted. Keep both on that path, or the measured and painted
 * line breaks can differ.
 */
#include "widgets/message_label.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace quillow {

namespace {

// QTextLayout breaks lines only at line separators, not at '\n'.
QString layout_text(const QString& text)
{
    QString result = text;
    result.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return result;
}

} // namespace

MessageLabel::MessageLabel(const QString& text, int wrap_length, QWidget* parent)
    : QLabel(text, parent), wrap_length_(wrap_length)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A new QSizePolicy starts without this flag, and setSizePolicy() replaces the label's whole
    // policy.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int MessageLabel::horizontal_margins() const
{
    const QMargins margins = contentsMargins();
    return margins.left() + margins.right();
}

int MessageLabel::vertical_margins() const
{
    const QMargins margins = contentsMargins();
    return margins.top() + margins.bottom();
}

int MessageLabel::text_width_for(int width) const
{
    // With margins of 20 in all and a wrap length of 400, a width of 500 gives 400 and a width of
    // 300 gives 280; a width below the margins gives 1.
    return std::max(1, std::min(width - horizontal_margins(), wrap_length_));
}

int MessageLabel::lay_out(QTextLayout& layout, int text_width) const
{
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    layout.setText(layout_text(text()));
    const QFontMetricsF metrics(font());
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(text_width);
        line.setPosition(QPointF(0, height));
        // The height is known only after setLineWidth() has filled the line. No line counts as
        // lower than the font's own height.
        height += std::max(line.height(), metrics.height());
    }
    layout.endLayout();
    // Rounded up, so that a fraction of a pixel is not lost from the last line.
    return static_cast<int>(std::ceil(height));
}

int MessageLabel::heightForWidth(int width) const
{
    QTextLayout layout;
    return lay_out(layout, text_width_for(width)) + vertical_margins();
}

QSize MessageLabel::sizeHint() const
{
    // As wide as the longest line, up to the wrap length.
    const QFontMetricsF metrics(font());
    qreal natural = 0;
    for (const QString& line : text().split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    // Rounding down could make the longest line wrap. At 180.3 pixels with margins of 10 the width
    // is 191, and heightForWidth() takes the 10 off again, leaving 181.
    const int width = std::min(static_cast<int>(std::ceil(natural)), wrap_length_) + horizontal_margins();
    return {width, heightForWidth(width)};
}

QSize MessageLabel::minimumSizeHint() const
{
    return {horizontal_margins() + 1, QFontMetrics(font()).height() + vertical_margins()};
}

void MessageLabel::paintEvent(QPaintEvent* /*event*/)
{
    const QRect area = contentsRect();
    const int text_width = text_width_for(width());
    QTextLayout layout;
    const int text_height = lay_out(layout, text_width);
    // The block of lines centred in the label, each line centred in it.
    const qreal x = area.left() + (area.width() - text_width) / 2.0;
    // Text taller than the label starts at the top edge instead of above it.
    const qreal y = area.top() + std::max(0, area.height() - text_height) / 2.0;
    QPainter painter(this);
    // The Active colours serve for every enabled state, so the text keeps its colour when the
    // window is not the active one.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    layout.draw(&painter, QPointF(x, y));
}

} // namespace quillow
