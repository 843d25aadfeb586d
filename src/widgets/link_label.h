#pragma once

#include <functional>

#include <QLabel>

namespace quillow {

// A line of text that opens something, as a web link does: a press of the
// left mouse button on it acts at once, and so do Space and Enter while it
// has the keyboard focus, which Tab gives it (a click does not). It shows
// a ring while it has that focus, and screen readers know it as a link with
// a press action.
class LinkLabel final : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString& text, std::function<void()> on_activate, QWidget* parent = nullptr);

    void activate();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> on_activate_;
};

} // namespace quillow
