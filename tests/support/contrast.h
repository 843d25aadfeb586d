#pragma once

#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QStyle>
#include <QStyleOptionButton>

// How well a colour stands out from another, as a reader sees it.
namespace quillow::test {

// WCAG's contrast ratio of two colours, from 1 to 21.
inline double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colours of a check box's indicator edge and of the panel just left
// of it, as drawn on the box's parent: the contrast of the two is how well
// an unticked box can be seen.
struct EdgeColours {
    QColor edge;
    QColor behind;
    double ratio() const { return contrast(edge, behind); }
};

inline EdgeColours check_box_edge(const QCheckBox* box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QWidget* panel = box->parentWidget();
    const QImage image = panel->grab().toImage();
    const QPoint at = box->mapTo(panel, QPoint(indicator.left(), indicator.center().y()));
    return {image.pixelColor(at), image.pixelColor(at - QPoint(3, 0))};
}

// The colours of a keyboard focus ring, read on the panel that shows it at
// the middle of the control's left edge: the outer band just outside the
// edge and the panel beyond it; the control's edge just inside (where a
// button draws its inner band) and its fill a little further in.
struct RingColours {
    QColor outer;
    QColor beyond;
    QColor inner;
    QColor fill;
    // How the ring stands out from the panel around the control.
    double against_panel() const { return contrast(outer, beyond); }
    // How the ring stands out from the control's fill: by its inner band or
    // by its outer one, whichever shows more.
    double against_fill() const { return std::max(contrast(inner, fill), contrast(outer, fill)); }
};

inline RingColours focus_ring(const QWidget* control, QWidget* panel, int outer_width)
{
    const QImage image = panel->grab().toImage();
    const QPoint edge = control->mapTo(panel, QPoint(0, control->height() / 2));
    return {image.pixelColor(edge - QPoint(1, 0)), image.pixelColor(edge - QPoint(outer_width + 3, 0)),
            image.pixelColor(edge + QPoint(1, 0)), image.pixelColor(edge + QPoint(4, 0))};
}

} // namespace quillow::test
