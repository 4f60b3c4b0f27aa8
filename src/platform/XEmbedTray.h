#pragma once

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <QObject>
#include <QRect>

#include <optional>

struct xcb_connection_t;

// The X11 system tray as the desktop's tray manager announces it: whether one runs, the icon
// colour it asks for (_NET_SYSTEM_TRAY_COLORS), and when either of them changes; and the signs
// that a panel may look different now. Only on the xcb platform; elsewhere it reports no tray.
class XEmbedTray final : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit XEmbedTray(QObject *parent = nullptr);
    ~XEmbedTray() override;

    bool hasManager() const { return m_owner != 0; }
    std::optional<QColor> foreground() const { return m_foreground; }
    // The panel that embeds the icon window `icon`: the top-level window that holds it, in X
    // pixels from the icon's corner; none for a window no other window holds.
    std::optional<QRect> panelAround(quint32 icon) const;
    // The top-level window under the pointer, in X pixels from the pointer.
    std::optional<QRect> windowUnderPointer() const;

    // Reads the icon colour again and makes sure its changes are heard: Qt's own tray code sets
    // its event mask on the manager's window when it docks an icon, in place of this one's.
    void refresh();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    // A tray manager came, went or was replaced.
    void managerChanged();
    void foregroundChanged();
    // A window moved or was reparented: an icon's place may have changed.
    void windowsMoved();
    // The desktop's wallpaper changed (_XROOTPMAP_ID or ESETROOT_PMAP_ID on the root window): a
    // panel that shows it through itself looks different now.
    void wallpaperChanged();
    // One of this application's windows was exposed, its background drawn anew.
    void windowExposed(quint32 window);

private:
    void findManager();
    void readForeground();
    // Adds `mask` to the events this client gets from `window`, keeping those it already gets.
    void listenTo(quint32 window, quint32 mask);

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_selection = 0;
    quint32 m_manager = 0;
    quint32 m_colors = 0;
    quint32 m_rootPixmap = 0;
    quint32 m_setRootPixmap = 0;
    quint32 m_owner = 0;
    std::optional<QColor> m_foreground;
};
