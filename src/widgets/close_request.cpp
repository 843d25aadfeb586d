/*
 * Lets a request to close the main window take effect while another modal window blocks its input.
 * nativeEventFilter() picks out X11 or Windows close messages meant for the main window's native
 * handle. If is_held_back() confirms the block, it queues a close and consumes the message;
 * otherwise Qt handles it as usual. The constructor looks up the X11 atoms needed for the match
 * but does not install the filter, which is left to the owner.
 */
#include "widgets/close_request.h"

#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#ifdef QUILLOW_HAVE_XCB
#include <xcb/xcb.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace quillow {

namespace {

#ifdef QUILLOW_HAVE_XCB
quint32 intern_atom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    // Waits for the server's answer. The reply is allocated by xcb and must be released with
    // free(); a failure gives 0, which the filter takes as no atom.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return 0;
    const quint32 atom = reply->atom;
    std::free(reply);
    return atom;
}
#endif

} // namespace

MainWindowCloseRelay::MainWindowCloseRelay(QWidget* main_window) : main_window_(main_window)
{
#ifdef QUILLOW_HAVE_XCB
    // The interface is null when Qt does not run on X11, for instance under Wayland, and no lookup
    // is made.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (xcb_connection_t* connection = x11->connection())
            set_x11_atoms(intern_atom(connection, "WM_PROTOCOLS"),
                          intern_atom(connection, "WM_DELETE_WINDOW"));
    }
#endif
}

void MainWindowCloseRelay::set_x11_atoms(quint32 wm_protocols, quint32 wm_delete_window)
{
    wm_protocols_ = wm_protocols;
    wm_delete_window_ = wm_delete_window;
}

// Only while another window holds the input; otherwise Qt delivers the
// request itself.
bool MainWindowCloseRelay::is_held_back() const
{
    QWidget* modal = QApplication::activeModalWidget();
    return main_window_ && modal && modal != main_window_.data();
}

void MainWindowCloseRelay::close_main_window()
{
    // After the native event has been handled, not inside it.
    QMetaObject::invokeMethod(
        main_window_.data(),
        [window = main_window_] {
            // The lambda holds its own guarded pointer, since the window may be destroyed before
            // the queued call runs.
            if (window)
                window->close();
        },
        Qt::QueuedConnection);
}

bool MainWindowCloseRelay::nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result)
{
    Q_UNUSED(result);
    if (!main_window_ || !message)
        return false;
    // The native window, where it exists already (this never creates one).
    const QWindow* handle = main_window_->windowHandle();
    // winId() would create the native window if there were none, so its existence is tested first.
    if (!handle || !handle->handle())
        return false;
    const WId window = handle->winId();
#ifdef QUILLOW_HAVE_XCB
    if (event_type == "xcb_generic_event_t" && wm_delete_window_ != 0) {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client, as close requests are, and is masked
        // off: 0xa1 becomes 0x21, a client message.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        // The format is tested before data32 is read, as only format 32 carries 32-bit items.
        if (client->format != 32 || client->type != wm_protocols_ ||
            client->data.data32[0] != wm_delete_window_ || client->window != window || !is_held_back())
            return false;
        close_main_window();
        return true;
    }
#endif
#ifdef Q_OS_WIN
    if (event_type == "windows_generic_MSG") {
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_CLOSE || reinterpret_cast<WId>(msg->hwnd) != window || !is_held_back())
            return false;
        close_main_window();
        // Returning true keeps Qt from handling the same message as well.
        return true;
    }
#endif
    Q_UNUSED(event_type);
    Q_UNUSED(window);
    return false;
}

} // namespace quillow
