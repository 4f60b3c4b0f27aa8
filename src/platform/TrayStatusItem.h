#pragma once

#include "StatusItem.h"

#include <QColor>
#include <QDBusVariant>
#include <QSystemTrayIcon>

#include <optional>

// A status item in the desktop's system tray. Template images take the text colour of the
// desktop's colour scheme (from the settings portal when one answers), else of the palette.
class TrayStatusItem final : public StatusItem
{
    Q_OBJECT

public:
    TrayStatusItem();

    QRect anchorGeometry() const override;

protected:
    void showImage() override;
    void showToolTip() override;

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void readColorScheme();
    void applyColorScheme(uint scheme);
    QColor templateColor() const;

    QSystemTrayIcon m_tray;
    // Dark (true) or light (false) as the portal prefers; none without a preference.
    std::optional<bool> m_prefersDark;
};
