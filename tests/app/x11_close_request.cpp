// The window manager's part in the closing tests on an X server without
// one: sends the close request (a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW) to the program's top-level windows, as a window manager
// does for the frame's close button, Alt+F4 or the task bar's "Close".
//
//   x11_close_request list          prints "toplevel: TITLE" for each
//                                   mapped top-level window
//   x11_close_request close TITLE   sends the request to each mapped
//                                   top-level window titled TITLE that
//                                   takes it; prints "closed TITLE: N"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <xcb/xcb.h>

namespace {

// An xcb reply is one malloc'd block that the caller must free, so the deleter is std::free;
// delete would not match the allocation.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> take(T* reply)
{
    return Reply<T>(reply, &std::free);
}

// Asks for the atom of a name and waits for the answer. The 0 is only_if_exists, so the server
// makes an atom for a name it does not know yet; None comes back when the request itself fails.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    auto reply = take(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The property's value, or an empty one.
std::vector<char> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                           xcb_atom_t type)
{
    // The length counts units of four bytes, so 4096 reads at most 16384 bytes and a longer value
    // is cut there. The 0 after the connection leaves the property in place.
    auto reply = take(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 4096), nullptr));
    // A missing property is answered with the type None, not with an error. A property of another
    // type than the one asked for comes with no value, so it ends as an empty vector too.
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    return {value, value + length};
}

struct Atoms {
    xcb_atom_t protocols, delete_window, net_wm_name, utf8_string;
};

// The UTF-8 title wins; WM_NAME is asked for when that one is missing or empty, and then only as a
// STRING.
std::string title_of(xcb_connection_t* connection, const Atoms& atoms, xcb_window_t window)
{
    std::vector<char> name = property(connection, window, atoms.net_wm_name, atoms.utf8_string);
    if (name.empty())
        name = property(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    return {name.begin(), name.end()};
}

bool takes_delete_window(xcb_connection_t* connection, const Atoms& atoms, xcb_window_t window)
{
    const std::vector<char> value = property(connection, window, atoms.protocols, XCB_ATOM_ATOM);
    for (std::size_t at = 0; at + sizeof(xcb_atom_t) <= value.size(); at += sizeof(xcb_atom_t)) {
        xcb_atom_t protocol = XCB_ATOM_NONE;
        // A vector of char promises no alignment for an atom, so the four bytes are copied out
        // instead of read through a cast pointer.
        std::memcpy(&protocol, value.data() + at, sizeof protocol);
        if (protocol == atoms.delete_window)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string command = argc > 1 ? argv[1] : "";
    // Each command fixes its own argument count, so argv[2] exists wherever the close command uses
    // it below.
    if (!(command == "list" && argc == 2) && !(command == "close" && argc == 3)) {
        std::fprintf(stderr, "usage: x11_close_request list | close TITLE\n");
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot connect to the X server\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const Atoms atoms{atom(connection, "WM_PROTOCOLS"), atom(connection, "WM_DELETE_WINDOW"),
                      atom(connection, "_NET_WM_NAME"), atom(connection, "UTF8_STRING")};
    // With no window manager to put frames around them, the programs' top-level windows are direct
    // children of the root window.
    auto tree = take(xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr));
    if (!tree)
        return 1;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    int closed = 0;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t window = children[i];
        auto attributes = take(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr));
        // A window can vanish between the tree query and this one; its reply is then null and it
        // is passed over like an unmapped one.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        const std::string title = title_of(connection, atoms, window);
        if (command == "list") {
            std::printf("toplevel: %s\n", title.c_str());
            continue;
        }
        if (title != argv[2] || !takes_delete_window(connection, atoms, window))
            continue;
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = window;
        request.type = atoms.protocols;
        request.data.data32[0] = atoms.delete_window;
        request.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the server delivers the event to the client that created the
        // window, whatever events that client selected.
        xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&request));
        ++closed;
    }
    // Sending only queues the request, so the last ones must be pushed out before the connection
    // closes.
    xcb_flush(connection);
    if (command == "close")
        std::printf("closed %s: %d\n", argv[2], closed);
    xcb_disconnect(connection);
    return 0;
}
