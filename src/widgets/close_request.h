#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>

class QWidget;

namespace quillow {

// Closing the main window ends the program, whatever else is open. While a
// secondary window or a dialog holds the program's input, though, Qt holds
// back the window system's request to close the main window as well. This
// filter takes that request (the frame's close button, Alt+F4, the task
// bar's "Close") from the window system itself and closes the main window.
// It knows X11 and Windows; elsewhere Qt's own handling stays.
class MainWindowCloseRelay final : public QAbstractNativeEventFilter {
public:
    explicit MainWindowCloseRelay(QWidget* main_window);

    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

    // The two X11 atoms of the close request; set from the X server when
    // the program runs on one. Tests give their own.
    void set_x11_atoms(quint32 wm_protocols, quint32 wm_delete_window);

private:
    bool is_held_back() const;
    void close_main_window();

    QPointer<QWidget> main_window_;
    quint32 wm_protocols_ = 0;
    quint32 wm_delete_window_ = 0;
};

} // namespace quillow
