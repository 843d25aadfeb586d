#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace quillow {

// Keeps the mouse wheel from changing a control (an option menu, say) that
// the user has not chosen: the wheel changes it only while it has the focus
// that the user gave it, by a click, Tab or its open list. Otherwise the
// wheel event goes on to the control's parents, so that the window under
// the pointer scrolls as if the control were not there. Focus that a window
// gives a control by itself (on opening, or from code) does not count.
class WheelGuard final : public QObject {
    Q_OBJECT
public:
    // Guards `control` for as long as it lives; also takes the wheel out of
    // the ways the control may get the focus.
    static void protect(QWidget* control);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelGuard(QWidget* control);

    QPointer<QWidget> control_;
    bool chosen_ = false;
};

} // namespace quillow
