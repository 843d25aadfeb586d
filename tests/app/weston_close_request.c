/*
 * A module for the weston compositor, for the closing tests. It sends the
 * compositor's close request (xdg_toplevel.close) to the windows of a given
 * title, as a desktop's close button, task bar or Alt+F4 binding does; and
 * it clicks with a mouse of its own, as the user does, on a point of a
 * window given from its top right corner (the close button of the frame
 * that a program draws itself where the compositor draws none, as weston
 * and GNOME).
 *
 * It reads commands, one a line, from the FIFO named by QUILLOW_CLOSE_FIFO:
 *   list              prints "toplevel: TITLE" for each mapped window, then
 *                     "listed"
 *   close TITLE       sends the close request to each window titled TITLE
 *                     and prints "closed TITLE: N", N being how many there
 *                     were
 *   click DX DY TITLE clicks the left button DX pixels left of the right
 *                     edge and DY pixels below the top edge of each window
 *                     titled TITLE; prints "clicked TITLE: N"
 * Its lines go to standard error.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <libweston-desktop/libweston-desktop.h>
#include <libweston/libweston.h>

/* What weston's own input backends call (libweston's internal headers,
   which weston does not install). */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *compositor, const char *seat_name);
int weston_seat_init_pointer(struct weston_seat *seat);
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time, double x, double y);
void notify_button(struct weston_seat *seat, const struct timespec *time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_pointer_frame(struct weston_seat *seat);

#define LEFT_BUTTON 0x110 /* BTN_LEFT */

struct closer {
    struct weston_compositor *compositor;
    struct weston_seat seat;
    char line[512];
    size_t length;
};

static struct closer *the_closer;
static float click_dx, click_dy;

/* Calls `visit` once for each desktop window that has a view in a layer. */
static int for_each_toplevel(struct weston_compositor *compositor, const char *title,
                             void (*visit)(struct weston_desktop_surface *surface))
{
    struct weston_desktop_surface *seen[64];
    int count = 0;
    int matched = 0;
    struct weston_layer *layer;
    wl_list_for_each(layer, &compositor->layer_list, link)
    {
        struct weston_view *view;
        wl_list_for_each(view, &layer->view_list.link, layer_link.link)
        {
            struct weston_desktop_surface *surface = weston_surface_get_desktop_surface(view->surface);
            if (!surface)
                continue;
            int known = 0;
            for (int i = 0; i < count; ++i)
                known |= seen[i] == surface;
            if (known || count == 64)
                continue;
            seen[count++] = surface;
            const char *own = weston_desktop_surface_get_title(surface);
            if (title && (!own || strcmp(own, title) != 0))
                continue;
            ++matched;
            visit(surface);
        }
    }
    return matched;
}

static void print_title(struct weston_desktop_surface *surface)
{
    const char *title = weston_desktop_surface_get_title(surface);
    fprintf(stderr, "toplevel: %s\n", title ? title : "");
}

static void click(struct weston_desktop_surface *surface)
{
    struct weston_surface *own = weston_desktop_surface_get_surface(surface);
    struct weston_view *view;
    wl_list_for_each(view, &own->views, surface_link)
    {
        float x, y;
        weston_view_to_global_float(view, (float)own->width - click_dx, click_dy, &x, &y);
        struct weston_seat *seat = &the_closer->seat;
        struct timespec now;
        weston_compositor_get_time(&now);
        notify_motion_absolute(seat, &now, x, y);
        notify_pointer_frame(seat);
        notify_button(seat, &now, LEFT_BUTTON, WL_POINTER_BUTTON_STATE_PRESSED);
        notify_pointer_frame(seat);
        notify_button(seat, &now, LEFT_BUTTON, WL_POINTER_BUTTON_STATE_RELEASED);
        notify_pointer_frame(seat);
        return;
    }
}

static void run_command(struct closer *closer, const char *command)
{
    int title_at = 0;
    if (strcmp(command, "list") == 0) {
        for_each_toplevel(closer->compositor, NULL, print_title);
        fprintf(stderr, "listed\n");
    } else if (strncmp(command, "close ", 6) == 0) {
        const int count =
            for_each_toplevel(closer->compositor, command + 6, weston_desktop_surface_close);
        fprintf(stderr, "closed %s: %d\n", command + 6, count);
    } else if (sscanf(command, "click %f %f %n", &click_dx, &click_dy, &title_at) == 2 && title_at > 0) {
        const int count = for_each_toplevel(closer->compositor, command + title_at, click);
        fprintf(stderr, "clicked %s: %d\n", command + title_at, count);
    } else {
        fprintf(stderr, "unknown command: %s\n", command);
    }
    fflush(stderr);
}

static int on_readable(int fd, uint32_t mask, void *data)
{
    (void)mask;
    struct closer *closer = data;
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] == '\n') {
            closer->line[closer->length] = '\0';
            run_command(closer, closer->line);
            closer->length = 0;
        } else if (closer->length + 1 < sizeof closer->line) {
            closer->line[closer->length++] = buffer[i];
        }
    }
    return 0;
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[])
{
    (void)argc;
    (void)argv;
    const char *path = getenv("QUILLOW_CLOSE_FIFO");
    if (!path) {
        fprintf(stderr, "QUILLOW_CLOSE_FIFO is not set\n");
        return -1;
    }
    /* Opened for writing as well, so that the FIFO never reads as ended
       between two writers. */
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "cannot open %s: %s\n", path, strerror(errno));
        return -1;
    }
    struct closer *closer = calloc(1, sizeof *closer);
    if (!closer) {
        close(fd);
        return -1;
    }
    closer->compositor = compositor;
    the_closer = closer;
    /* The mouse, there before any program connects. */
    weston_seat_init(&closer->seat, compositor, "quillow-test");
    if (weston_seat_init_pointer(&closer->seat) < 0) {
        close(fd);
        free(closer);
        return -1;
    }
    struct wl_event_loop *loop = wl_display_get_event_loop(compositor->wl_display);
    if (!wl_event_loop_add_fd(loop, fd, WL_EVENT_READABLE, on_readable, closer)) {
        close(fd);
        free(closer);
        return -1;
    }
    fprintf(stderr, "close request module ready\n");
    return 0;
}
