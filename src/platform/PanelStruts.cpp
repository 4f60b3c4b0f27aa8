/*
 * Works out what the desktop's panels leave free of a monitor. availableGeometry() has read() ask
 * the X server for the listed windows and their struts, lets freeArea() cut these from the monitor
 * in X pixels, and turns the result into insets in Qt's coordinates. Struts are measured from the
 * edges of the whole X screen, not of a monitor, which shapes the arithmetic throughout. No
 * reading is kept between calls.
 */
#include "PanelStruts.h"

#include "Xcb.h"

#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// Indexes into a Strut. The order is that of the property's values, which strutOf() copies
// straight in, so it must not change.
enum Field : size_t {
    left,
    right,
    top,
    bottom,
    leftStartY,
    leftEndY,
    rightStartY,
    rightEndY,
    topStartX,
    topEndX,
    bottomStartX,
    bottomEndX
};
// _NET_WM_STRUT has the first four fields only, and spans the whole edge.
constexpr int kPartialFields = 12;
constexpr int kWholeEdgeFields = 4;
// As many windows as any desktop has.
constexpr uint32_t kMaxClients = 4096;

// Both ends count: rows 0 to 1079 make 1080. A reversed range gives 0, hence an empty band that
// freeArea() passes over.
int span(quint32 first, quint32 last)
{
    return last < first ? 0 : int(last - first + 1);
}

// The strut that a property of `fields` 32-bit values holds; none where it holds fewer.
std::optional<PanelStruts::Strut> strutOf(const xcb_get_property_reply_t *reply, int fields, const QSize &root)
{
    // The length is in bytes, so twelve fields need 48 and four need 16. A window without the
    // property fails here too, as its reply has format 0.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply) < fields * 4)
        return std::nullopt;
    const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply));
    PanelStruts::Strut strut {};
    std::copy(values, values + fields, strut.begin());
    if (fields == kWholeEdgeFields) {
        const quint32 lastRow = quint32(root.height() - 1);
        const quint32 lastColumn = quint32(root.width() - 1);
        strut[leftEndY] = strut[rightEndY] = lastRow;
        strut[topEndX] = strut[bottomEndX] = lastColumn;
    }
    return strut;
}

xcb_get_property_cookie_t askProperty(
    xcb_connection_t *connection, xcb_window_t window, quint32 property, uint32_t length)
{
    return xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, length);
}

} // namespace

QRect PanelStruts::freeArea(const QRect &monitor, const QSize &root, const QList<Strut> &struts)
{
    // Struts only ever shrink this, and each is tested against the whole monitor, so their order
    // doesn't matter and the thickest at an edge wins.
    QRect free = monitor;
    for (const Strut &strut : struts) {
        const int leftWidth = int(strut[left]);
        const int rightWidth = int(strut[right]);
        const int topHeight = int(strut[top]);
        const int bottomHeight = int(strut[bottom]);
        const auto reaches = [&monitor](const QRect &band) { return !band.isEmpty() && band.intersects(monitor); };
        if (reaches({ 0, int(strut[leftStartY]), leftWidth, span(strut[leftStartY], strut[leftEndY]) }))
            free.setLeft(std::max(free.left(), leftWidth));
        // QRect's right() is the last column inside, hence the -1: 50 pixels kept on a root 3840
        // wide leave 3789 as the last free column.
        if (reaches({ root.width() - rightWidth, int(strut[rightStartY]), rightWidth,
                span(strut[rightStartY], strut[rightEndY]) }))
            free.setRight(std::min(free.right(), root.width() - rightWidth - 1));
        if (reaches({ int(strut[topStartX]), 0, span(strut[topStartX], strut[topEndX]), topHeight }))
            free.setTop(std::max(free.top(), topHeight));
        // On a 3840x1080 root, a panel 40 high over columns 1920 to 3839 gives a band at (1920,
        // 1040). It misses a monitor covering columns 0 to 1919, while the one to its right gets
        // 1039 as its last free row.
        if (reaches({ int(strut[bottomStartX]), root.height() - bottomHeight,
                span(strut[bottomStartX], strut[bottomEndX]), bottomHeight }))
            free.setBottom(std::min(free.bottom(), root.height() - bottomHeight - 1));
    }
    // A panel 50 wide at the left of a second monitor starting at x 1920 keeps 1970 pixels from
    // the root's edge. That swallows a first monitor ending at 1919, which therefore keeps its
    // whole area.
    return free.isEmpty() ? monitor : free;
}

QRect PanelStruts::availableGeometry(const QScreen &screen)
{
    const QRect qtArea = screen.availableGeometry();
    const std::optional<Reading> reading = read();
    if (!reading)
        return qtArea;
    // Qt keeps a screen's top left corner in X pixels and divides its size by the pixel ratio.
    const QRect geometry = screen.geometry();
    const qreal ratio = screen.devicePixelRatio();
    const QRect native(geometry.topLeft(), (QSizeF(geometry.size()) * ratio).toSize());
    const QRect free = freeArea(native, reading->root, reading->struts);
    // Rounded up so that no partly covered Qt pixel counts as free: 45 X pixels at a ratio of 2
    // become 23.
    const auto inset = [ratio](int pixels) { return int(std::ceil(pixels / ratio)); };
    // Intersecting with Qt's own area means the result can only be smaller than it, never larger.
    return qtArea
        & geometry.adjusted(inset(free.left() - native.left()), inset(free.top() - native.top()),
            -inset(native.right() - free.right()), -inset(native.bottom() - free.bottom()));
}

std::optional<PanelStruts::Reading> PanelStruts::read()
{
    xcb_connection_t *connection = Xcb::connection();
    const xcb_screen_t *screen = connection ? Xcb::screen(connection) : nullptr;
    if (!screen)
        return std::nullopt;
    Reading reading { QSize(screen->width_in_pixels, screen->height_in_pixels), {} };
    const quint32 partialAtom = Xcb::atom(connection, "_NET_WM_STRUT_PARTIAL");
    const quint32 wholeEdgeAtom = Xcb::atom(connection, "_NET_WM_STRUT");
    // xcb allocates replies with malloc and leaves them to the caller, hence std::free as the
    // deleter.
    const Xcb::Reply<xcb_get_property_reply_t> clients(
        xcb_get_property_reply(connection,
            xcb_get_property(connection, 0, screen->root, Xcb::atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0,
                kMaxClients),
            nullptr),
        &std::free);
    // No usable list means no reading, and the caller falls back to Qt's area. An empty list is
    // still a reading, just without struts.
    if (!clients || clients->format != 32 || clients->type != XCB_ATOM_WINDOW)
        return std::nullopt;
    // Points into the reply, so `clients` must stay alive while the windows are asked about.
    const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(clients.get()));
    const int count = xcb_get_property_value_length(clients.get()) / 4;
    // Every question first, then the answers: one round trip for all the windows.
    QList<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> asked;
    for (int i = 0; i < count; ++i) {
        asked.append({ askProperty(connection, windows[i], partialAtom, kPartialFields),
            askProperty(connection, windows[i], wholeEdgeAtom, kWholeEdgeFields) });
    }
    for (const auto &[partialCookie, wholeEdgeCookie] : asked) {
        // A window closed since the list was read gives a null reply, which strutOf() takes as no
        // strut.
        const Xcb::Reply<xcb_get_property_reply_t> partial(
            xcb_get_property_reply(connection, partialCookie, nullptr), &std::free);
        // Fetched even when the partial strut is enough, since xcb would otherwise hold the
        // unclaimed reply.
        const Xcb::Reply<xcb_get_property_reply_t> wholeEdge(
            xcb_get_property_reply(connection, wholeEdgeCookie, nullptr), &std::free);
        std::optional<Strut> strut = strutOf(partial.get(), kPartialFields, reading.root);
        // Only a fallback, so a window that sets both properties counts once, with the more exact
        // one.
        if (!strut)
            strut = strutOf(wholeEdge.get(), kWholeEdgeFields, reading.root);
        if (strut)
            reading.struts.append(*strut);
    }
    return reading;
}
