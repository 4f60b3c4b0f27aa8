#pragma once

#include "StatusItem.h"

#include <QColor>
#include <QDBusMessage>
#include <QSystemTrayIcon>

#include <optional>

// A status item in the desktop's system tray. Its glyph colour follows the desktop's colour
// scheme when the settings portal answers, else the palette; while no tray host shows the icon,
// the virtual anchor stands in for its place.
class TrayStatusItem final : public StatusItem
{
    Q_OBJECT

public:
    TrayStatusItem();

    QRect anchorGeometry() const override;
    QColor glyphColor() const override;

protected:
    void showImage() override;
    void showToolTip() override;

private Q_SLOTS:
    // The portal's SettingChanged(group, key, value).
    void settingChanged(const QDBusMessage &message);

private:
    void readColorScheme();
    void applyColorScheme(uint scheme);

    QSystemTrayIcon m_tray;
    // Dark (true) or light (false) as the portal prefers; none without a preference.
    std::optional<bool> m_prefersDark;
};
