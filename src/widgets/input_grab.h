#pragma once

#include <vector>

#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

namespace quillow {

// The program's own input grab. A window that takes it gets the program's
// mouse and keyboard input for as long as it is shown; the program's other
// windows get none, and a click on one of them brings the grabbing window
// forward. Windows shown later take the grab over (a notice over the About
// window); when one closes, the grab goes back to the one before it.
//
// Unlike Qt's window modality, this leaves the other windows enabled for the
// window system, so that the window system's close request for the main
// window (its frame's close button, Alt+F4, the task bar's "Close") reaches
// the program on every platform and ends it. A secondary window without the
// grab still refuses the window system's close request, as it did before.
//
// The popups, menus and dialogs of the grabbing window (its descendants)
// take input as part of it. A popup that is open when another window takes
// the grab keeps the input until it closes, as with Qt's modality.
class InputGrab final : public QObject {
    Q_OBJECT
public:
    // `window`, a top-level widget, takes the grab each time it is shown,
    // until it is hidden or destroyed.
    static void take(QWidget* window);
    // The window holding the grab now, or none.
    static QWidget* holder();
    // Whether the grab keeps input away from `widget` now.
    static bool blocks(const QWidget* widget);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit InputGrab(QObject* parent);
    static InputGrab* instance();
    QWidget* top() const;
    bool blocks_window(const QWindow* window) const;
    void bring_forward();

    struct Entry {
        QPointer<QWidget> window;
        quint64 shown = 0; // when it was last shown, in a running count
    };
    std::vector<Entry> entries_;
    quint64 show_count_ = 0;
    bool forward_pending_ = false;
};

} // namespace quillow
