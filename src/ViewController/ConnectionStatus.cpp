// The connection line: what the push channel is doing, as the legacy window and status menu show it.
#include "ViewController.h"

#include "MenuBar/DesignSystem/MBLocalization.h"
#include "Timing.h"
#include "WebSocketManager.h"
#include "platform/UserDefaults.h"

#include <QLabel>
#include <QTimer>

void ViewController::updateConnectionStatus(const QString &status, bool isError)
{
    // Always later, also on the main thread, so lines show in the order they were posted.
    QMetaObject::invokeMethod(
        this,
        [this, status, isError] {
            // Stored even without a label, and before the signal, which carries no text: a
            // listener finds the new line already in place.
            m_connectionLine = { status, isError };
            if (connectionStatusLabel) {
                // Keeps markup in a message from being interpreted, so it shows as written.
                connectionStatusLabel->setTextFormat(Qt::PlainText);
                connectionStatusLabel->setText(status);
                connectionStatusLabel->setStyleSheet(
                    isError ? QStringLiteral("color: red;") : QStringLiteral("color: green;"));
            }
            Q_EMIT connectionLineChanged();
        },
        Qt::QueuedConnection);
}

void ViewController::showConnectionInfo(const QString &message)
{
    updateConnectionStatus(WebSocketManager::timeStamp() + QStringLiteral("] ") + message, false);
}

void ViewController::startConnectionStatusUpdates()
{
    // A second start replaces the running timer, so two do not poll side by side. The first
    // refresh comes one interval later, not at once.
    invalidateTimer(connectionStatusTimer);
    connectionStatusTimer = new QTimer(this);
    connect(connectionStatusTimer, &QTimer::timeout, this, &ViewController::updateConnectionInfo);
    connectionStatusTimer->start(Timing::scaledMs(Timing::kConnectionStatusInterval));
}

void ViewController::stopConnectionStatusUpdates()
{
    invalidateTimer(connectionStatusTimer);
}

// Each tick of the timer replaces the line, so a message from showConnectionInfo lasts only until
// the next one.
void ViewController::updateConnectionInfo()
{
    const bool connected = WebSocketManager::shared().isConnected();
    if (connected)
        updateConnectionStatus(MBS(QStringLiteral("conn.connected"), QString()));
    else
        updateConnectionStatus(MBS(QStringLiteral("conn.disconnected"), QString()), true);
    // Refreshes the stored connection state as well, which later badge redraws reuse.
    updateStatusItemIcon(connected);
}

void ViewController::updateWebSocketConnectionStatus()
{
    updateConnectionInfo();
}

QString ViewController::getServerDisplay() const
{
    // An unset or unrecognised region falls through to the China label. The match is exact and
    // case-sensitive: "local" gives the local label, "Local" the China one.
    const QString region = UserDefaults::standard().string(QStringLiteral("selectedRegion")).value_or(QString());
    if (region == QLatin1String("international"))
        return MBS(QStringLiteral("region.oversea"), QString());
    if (region == QLatin1String("local"))
        return MBS(QStringLiteral("region.local"), QString());
    return MBS(QStringLiteral("region.china"), QString());
}
