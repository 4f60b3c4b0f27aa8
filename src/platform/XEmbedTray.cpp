/*
 * Follows the X11 system tray through its manager selection: who owns it, which icon colour the
 * owner names, and where the panel around an icon lies. X events drive it: the filter turns them
 * into signals or into a new look at the owner or its colour, and findManager and readForeground
 * signal when what they hold has changed. The panel and pointer queries ask the X server afresh at
 * each call.
 */
#include "XEmbedTray.h"

#include "Xcb.h"

#include <QGuiApplication>

namespace {

// The properties' 16-bit channels: foreground red, green, blue (error, warning, success follow).
constexpr int kColorChannels = 3;
// Deeper than any panel nests its icons.
constexpr int kMaxWindowDepth = 32;

using Xcb::Reply;

} // namespace

XEmbedTray::XEmbedTray(QObject *parent)
    : QObject(parent)
{
    m_connection = Xcb::connection();
    const xcb_screen_t *screen = m_connection ? Xcb::screen(m_connection) : nullptr;
    if (!screen) {
        // A null connection marks the object as idle: no filter is installed, and the geometry
        // queries return nothing.
        m_connection = nullptr;
        return;
    }
    m_root = screen->root;
    // Each X screen has a tray selection of its own, such as _NET_SYSTEM_TRAY_S0 for screen 0.
    m_selection = Xcb::atom(m_connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(Xcb::screenNumber()));
    m_manager = Xcb::atom(m_connection, "MANAGER");
    m_colors = Xcb::atom(m_connection, "_NET_SYSTEM_TRAY_COLORS");
    m_rootPixmap = Xcb::atom(m_connection, "_XROOTPMAP_ID");
    m_setRootPixmap = Xcb::atom(m_connection, "ESETROOT_PMAP_ID");
    // A new tray manager announces itself to the root window, and a new wallpaper is named there.
    listenTo(m_root, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    qGuiApp->installNativeEventFilter(this);
    // Asked after listening has begun, so a manager that starts in between is still announced;
    // this finds one already running.
    findManager();
}

XEmbedTray::~XEmbedTray()
{
    // The application object may be gone before this one.
    if (qGuiApp && m_connection)
        qGuiApp->removeNativeEventFilter(this);
}

bool XEmbedTray::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent by another client, as the MANAGER announcement is; without the
    // mask those would match no case.
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto *client = static_cast<const xcb_client_message_event_t *>(message);
        if (client->window == m_root && client->type == m_manager && client->data.data32[1] == m_selection)
            // After Qt's own tray code has seen it: it sets its own event mask on the manager.
            QMetaObject::invokeMethod(this, &XEmbedTray::findManager, Qt::QueuedConnection);
        break;
    }
    case XCB_DESTROY_NOTIFY:
        // The owner's window is gone, so the selection is looked up again: it has no owner now, or
        // a new one.
        if (m_owner && static_cast<const xcb_destroy_notify_event_t *>(message)->window == m_owner)
            QMetaObject::invokeMethod(this, &XEmbedTray::findManager, Qt::QueuedConnection);
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto *property = static_cast<const xcb_property_notify_event_t *>(message);
        if (m_owner && property->window == m_owner && property->atom == m_colors)
            readForeground();
        else if (property->window == m_root && (property->atom == m_rootPixmap || property->atom == m_setRootPixmap))
            Q_EMIT wallpaperChanged();
        break;
    }
    case XCB_EXPOSE: {
        // The last of a series.
        const auto *expose = static_cast<const xcb_expose_event_t *>(message);
        if (expose->count == 0)
            Q_EMIT windowExposed(expose->window);
        break;
    }
    case XCB_CONFIGURE_NOTIFY:
    case XCB_REPARENT_NOTIFY:
        Q_EMIT windowsMoved();
        break;
    default:
        break;
    }
    // Nothing is consumed, so Qt still handles every event seen here.
    return false;
}

void XEmbedTray::findManager()
{
    const Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr),
        &std::free);
    const quint32 owner = reply ? reply->owner : 0;
    // Several announcements may queue several calls; those that find the same owner end here
    // without a signal.
    if (owner == m_owner)
        return;
    m_owner = owner;
    if (m_owner)
        listenTo(m_owner, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    // While this signal is delivered directly, m_foreground still holds the former manager's
    // colour; foregroundChanged follows if the new one differs.
    Q_EMIT managerChanged();
    readForeground();
}

void XEmbedTray::refresh()
{
    if (!m_owner)
        return;
    // Selects the events again in case the mask on the manager was replaced since, and catches up
    // on a colour change missed meanwhile.
    listenTo(m_owner, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    readForeground();
}

void XEmbedTray::readForeground()
{
    std::optional<QColor> foreground;
    if (m_owner) {
        const Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_connection,
                xcb_get_property(m_connection, 0, m_owner, m_colors, XCB_ATOM_CARDINAL, 0, kColorChannels), nullptr),
            &std::free);
        // The length is in bytes: three 32-bit items make 12. A shorter property or another format
        // counts as no colour.
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= kColorChannels * 4) {
            const auto *channels = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
            // Each 32-bit item carries a 16-bit channel, so 65535 is full intensity.
            foreground = QColor::fromRgba64(quint16(channels[0]), quint16(channels[1]), quint16(channels[2]));
        }
    }
    if (foreground == m_foreground)
        return;
    m_foreground = foreground;
    Q_EMIT foregroundChanged();
}

// Climbs from the icon through its parents to the window directly below the root, which is taken
// as the panel. The result is relative to the icon's top left corner, in X pixels; none when a
// window vanishes on the way or the climb gets too deep.
std::optional<QRect> XEmbedTray::panelAround(quint32 icon) const
{
    if (!m_connection || !icon)
        return std::nullopt;
    xcb_window_t window = icon;
    for (int depth = 0;; ++depth) {
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr), &std::free);
        if (!tree || depth == kMaxWindowDepth)
            return std::nullopt;
        if (tree->parent == tree->root)
            break;
        window = tree->parent;
    }
    // An icon directly below the root is embedded in no panel.
    if (window == icon)
        return std::nullopt;
    const Reply<xcb_get_geometry_reply_t> panel(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr), &std::free);
    const Reply<xcb_translate_coordinates_reply_t> corner(
        xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, icon, window, 0, 0), nullptr),
        &std::free);
    if (!panel || !corner)
        return std::nullopt;
    // The corner is the icon's origin inside the panel, so negating it gives the panel's origin
    // seen from the icon: an icon at (1200, 4) in a 1920 by 32 panel gives (-1200, -4, 1920, 32).
    return QRect(-corner->dst_x, -corner->dst_y, panel->width, panel->height);
}

std::optional<QRect> XEmbedTray::windowUnderPointer() const
{
    return m_connection ? Xcb::topLevelUnderPointer(m_connection, m_root) : std::nullopt;
}

void XEmbedTray::listenTo(quint32 window, quint32 mask)
{
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr),
        &std::free);
    if (!attributes)
        return;
    // Setting an event mask replaces the one this connection had on the window, so the events
    // already selected are kept by adding to them.
    const quint32 events = attributes->your_event_mask | mask;
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &events);
    // No reply is awaited here that would push the request out, so it is sent at once.
    xcb_flush(m_connection);
}
