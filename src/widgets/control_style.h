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

// Shows a focus ring on a button that has the keyboard focus because the
// user moved it there (Tab, Shift+Tab, a shortcut), as the property
// quillow_focus_ring that the style sheet draws. A click leaves no ring, so
// the window looks as it always does to a mouse user. Installed once, on
// the application.
class FocusRing final : public QObject {
    Q_OBJECT
public:
    static void install();
    static constexpr const char* PROPERTY = "quillow_focus_ring";

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace quillow
