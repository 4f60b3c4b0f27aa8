// Covers the root window of the display it runs on with upright stripes: StripedWallpaper <width>
// <colour>... draws each colour ("#rrggbb") in turn, `width` pixels wide, from the left edge on.
// The picture is named in _XROOTPMAP_ID and ESETROOT_PMAP_ID, where panels that show the wallpaper
// through themselves look for it, and stays when the program ends. Exits 0 when the server took it.
#include <QColor>
#include <QList>
#include <QString>

#include "XcbDisplay.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

int main(int argc, char *argv[])
{
    const int width = argc > 2 ? atoi(argv[1]) : 0;
    QList<QColor> colors;
    for (int i = 2; i < argc; ++i)
        colors.append(QColor(QString::fromLatin1(argv[i])));
    if (width <= 0 || colors.isEmpty())
        return 2;
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return 1;
    const xcb_screen_t *screen = xcbScreen(connection, screenNumber);
    const xcb_pixmap_t picture = xcb_generate_id(connection);
    xcb_create_pixmap(
        connection, screen->root_depth, picture, screen->root, screen->width_in_pixels, screen->height_in_pixels);
    const xcb_gcontext_t pen = xcb_generate_id(connection);
    xcb_create_gc(connection, pen, picture, 0, nullptr);
    for (int x = 0, stripe = 0; x < screen->width_in_pixels; x += width, ++stripe) {
        // The 24-bit true-colour visual of the X servers the tests start.
        const uint32_t pixel = colors.at(stripe % colors.size()).rgb() & 0xffffffu;
        xcb_change_gc(connection, pen, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t band { int16_t(x), 0, uint16_t(width), screen->height_in_pixels };
        xcb_poly_fill_rectangle(connection, picture, pen, 1, &band);
    }
    xcb_change_window_attributes(connection, screen->root, XCB_CW_BACK_PIXMAP, &picture);
    xcb_clear_area(connection, 0, screen->root, 0, 0, 0, 0);
    for (const char *name : { "_XROOTPMAP_ID", "ESETROOT_PMAP_ID" }) {
        xcb_change_property(
            connection, XCB_PROP_MODE_REPLACE, screen->root, xcbAtom(connection, name), XCB_ATOM_PIXMAP, 32, 1, &picture);
    }
    xcb_set_close_down_mode(connection, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    // After a round trip every request above has been taken, or its error has come.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    bool taken = !xcb_connection_has_error(connection);
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
        taken = taken && event->response_type != 0;
        std::free(event);
    }
    xcb_disconnect(connection);
    return taken ? 0 : 1;
}
