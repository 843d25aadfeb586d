#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointF>
#include <QWheelEvent>
#include <QWidget>

namespace quillow::test {

// Counts the wheel events that reach a widget.
class WheelCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel)
            ++count;
        return false;
    }
};

// One notch of the mouse wheel, turned down, over `widget`.
inline void turn_wheel_over(QWidget* widget)
{
    const QPointF at(5, 5);
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

} // namespace quillow::test
