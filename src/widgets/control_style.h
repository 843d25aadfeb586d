#pragma once

#include <QObject>
#include <QProxyStyle>

class QWidget;

namespace quillow {

// The program's widget style: Qt's Fusion, with a check box edge that
// stands out from the background (at least 3:1) in the light and the dark
// appearance alike. Fusion derives the edge from the window colour, which
// leaves an unticked box all but invisible on a dark panel.
class ControlStyle final : public QProxyStyle {
    Q_OBJECT
public:
    ControlStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

// Shows a focus ring on a control that has the keyboard focus because the
// user moved it there (Tab, Shift+Tab, a shortcut). The ring has two parts,
// so that it stands out both from the control's fill and from the panel
// around it in either appearance:
// - inside a button, the style sheet draws a border (white on the accent
//   fill, the text colour on the inactive toggle), through the property
//   quillow_focus_ring;
// - around every control, an outer band in the window's text colour (dark
//   on the light panels, light on the dark ones), drawn by a frame just
//   outside the control.
// A click leaves no ring, so the window looks as it always does to a mouse
// user. Installed once, on the application.
class FocusRing final : public QObject {
    Q_OBJECT
public:
    static void install();
    static constexpr const char* PROPERTY = "quillow_focus_ring";
    // Width of the outer band, in pixels; it touches the control's edge.
    static constexpr int OUTER_WIDTH = 2;
    // The frame that draws the outer band around `control`, while it shows.
    static QWidget* outer_ring(const QWidget* control);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace quillow
