/*
 * Asks the X server short questions over the connection Qt already holds, each sent and waited for
 * on the spot. Replies are malloc'd by xcb, so Reply frees them on each way out.
 */
#include "Xcb.h"

#include <QGuiApplication>

namespace Xcb {

xcb_connection_t *connection()
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

int screenNumber()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    // The last dot counts only behind the last colon: ":0.1" gives 1, while ":0" and "a.b:0" give
    // 0.
    return dot > display.lastIndexOf(':') ? display.mid(dot + 1).toInt() : 0;
}

xcb_screen_t *screen(xcb_connection_t *connection)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // When the number is past the last screen, rem reaches 0 and the result is null.
    for (int i = 0; i < screenNumber() && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    return screens.rem > 0 ? screens.data : nullptr;
}

quint32 atom(xcb_connection_t *connection, const QByteArray &name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr),
        &std::free);
    return reply ? reply->atom : 0;
}

std::optional<QRect> topLevelUnderPointer(xcb_connection_t *connection, xcb_window_t root)
{
    const Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr), &std::free);
    // The child is the window directly below the root; on another screen the pointer's coordinates
    // would not fit this root.
    if (!pointer || !pointer->same_screen || pointer->child == XCB_WINDOW_NONE)
        return std::nullopt;
    const Reply<xcb_get_geometry_reply_t> window(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, pointer->child), nullptr), &std::free);
    if (!window)
        return std::nullopt;
    // A top-level window's place is its place on the root window.
    return QRect(window->x - pointer->root_x, window->y - pointer->root_y, window->width, window->height);
}

} // namespace Xcb
