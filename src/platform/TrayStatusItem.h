#pragma once

#include "StatusItem.h"
#include "StatusNotifierItem.h"
#include "XEmbedTray.h"

#include <QColor>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <optional>

class QScreen;

// A status item in the desktop's tray: the X11 tray's (XEmbed) through Qt, or a
// StatusNotifierItem host's, whichever the desktop runs now; one that starts, changes or goes
// later moves the icon, and the log says when the icon's tray goes and when one comes. Its glyph
// follows what the tray shows of the panel (TrayGlyph), read again at each sign that the panel
// changed. The popover opens beside the X11 tray's panel at the icon, or beside the bar clicked on
// a StatusNotifierItem host; where neither gives a place for the icon, at the pointer of the click;
// with no tray at all, at the virtual anchor.
class TrayStatusItem final : public StatusItem
{
    Q_OBJECT

public:
    TrayStatusItem();

    QRect anchorGeometry() const override;
    Qt::Orientation panelOrientation() const override;
    TrayGlyph::Style glyphStyle() const override;
    void popoverShown() override;

protected:
    void showImage() override;
    void showToolTip() override;

private Q_SLOTS:
    // The portal's SettingChanged(group, key, value).
    void settingChanged(const QDBusMessage &message);
    // The watcher's StatusNotifierHostRegistered and StatusNotifierHostUnregistered.
    void hostsChanged();

private:
    // Where the icon shows; unknown until the bus has said whether a StatusNotifierItem host runs.
    enum class TrayPresence { unknown, missing, statusNotifierHost, xembed };

    void readColorScheme();
    void applyColorScheme(uint scheme);
    void watchStatusNotifierHosts();
    // Asks the watcher whether a host runs; moves the icon to it when one does.
    void checkStatusNotifierHost();
    void setOnStatusNotifierHost(bool onHost);
    // Qt picks the tray icon's back-end when it is made: made while no StatusNotifierItem host
    // runs, it is the X11 tray's, which also docks into a tray that starts later.
    void makeXEmbedIcon();
    // The X11 tray's icon is made anew when `screen`'s pixel ratio is no longer the one it was made
    // at.
    void scaleChanged(const QScreen &screen);
    // The X11 tray's icon at `icon` stretched across the panel that embeds it, where that is known.
    QRect onPanel(const QRect &icon) const;
    // The panel that embeds the X11 tray's icon at `icon`, in Qt's coordinates, and whether it
    // stands along the left or right edge of its screen, where that is known.
    struct IconPanel
    {
        QRect geometry;
        bool upright;
    };
    std::optional<IconPanel> panelAround(const QRect &icon) const;
    // A StatusNotifierItem host's bar under the pointer, in Qt's coordinates, and whether it stands
    // along the left or right edge of its screen; none where no strip is there.
    std::optional<IconPanel> barUnderPointer() const;
    // Looks at the X11 tray again: its icon colour, and the panel's colour behind the icon.
    void samplePanel();
    // The panel's colour as the X11 tray's icon shows it through its clear pixels now; none where
    // it cannot be read or shows no one colour.
    std::optional<QColor> readPanel() const;
    void setPanelColor(const std::optional<QColor> &color);
    // A sign that the panel may look different: it is read again soon.
    void lookAtPanelSoon();
    // The panel has changed: what was read of it is dropped until it is read again, soon.
    void forgetPanel();
    TrayPresence presence() const;
    void reportPresence();

    // Only off a StatusNotifierItem host, once the bus has said none runs.
    std::unique_ptr<QSystemTrayIcon> m_tray;
    XEmbedTray m_xembed;
    StatusNotifierItem m_notifierItem;
    QDBusServiceWatcher m_watcherOwner;
    bool m_onStatusNotifierHost = false;
    bool m_registering = false;
    bool m_registeredWithWatcher = false;
    bool m_statusNotifierChecked = false;
    TrayPresence m_presence = TrayPresence::unknown;
    // Dark (true) or light (false) as the portal prefers; none without a preference.
    std::optional<bool> m_prefersDark;
    // The X11 panel's colour behind the icon, when read since it last changed.
    std::optional<QColor> m_panelColor;
    // What was read of the panel before it last changed, until a reading after the change settles.
    std::optional<QColor> m_panelBeforeChange;
    // The screen's pixel ratio when the X11 tray's icon was made.
    qreal m_iconPixelRatio = 1;
    // The StatusNotifierItem host's bar at the last click on its icon.
    std::optional<IconPanel> m_barAtClick;
    // Gathers a burst of signs that the panel changed into one look at it.
    QTimer m_panelSample;
    // Looks since the last sign that left the panel's colour unsettled.
    int m_panelRereads = 0;
};
