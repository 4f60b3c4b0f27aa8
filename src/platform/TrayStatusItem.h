#pragma once

#include "StatusItem.h"
#include "StatusNotifierItem.h"
#include "XEmbedTray.h"

#include <QColor>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>
#include <QTimer>

#include <optional>

// A status item in the desktop's tray: the X11 tray's (XEmbed) through Qt, or a
// StatusNotifierItem host's, whichever the desktop runs now; one that starts or changes later
// gets the icon too. Its glyph follows what the tray shows of the panel (TrayGlyph). Where
// the tray gives no place for the icon the popover opens at the pointer of the click; with no
// tray at all, at the virtual anchor, and the log says so.
class TrayStatusItem final : public StatusItem
{
    Q_OBJECT

public:
    TrayStatusItem();

    QRect anchorGeometry() const override;
    TrayGlyph::Style glyphStyle() const override;

protected:
    void showImage() override;
    void showToolTip() override;

private Q_SLOTS:
    // The portal's SettingChanged(group, key, value).
    void settingChanged(const QDBusMessage &message);
    // The watcher's StatusNotifierHostRegistered.
    void hostRegistered();

private:
    enum class TrayPresence { unknown, present, missing, appeared };

    void readColorScheme();
    void applyColorScheme(uint scheme);
    void watchStatusNotifierHosts();
    // Asks the watcher whether a host runs; moves the icon to it when one does.
    void checkStatusNotifierHost();
    void setOnStatusNotifierHost(bool onHost);
    // Looks at the X11 tray again: its icon colour, and the panel's colour behind the icon.
    void samplePanel();
    void reportPresence();

    QSystemTrayIcon m_tray;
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
    // The X11 panel's colour behind the icon, when read.
    std::optional<QColor> m_panelColor;
    // Gathers a burst of window moves into one look at the panel.
    QTimer m_panelSample;
};
