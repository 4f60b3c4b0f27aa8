/*
 * Keeps the sync badge on the tray icon: which badge shows, whether it pulses, and when it goes
 * away by itself. A status change drops the old timers, stores and draws the new badge, posts a
 * notification, then starts the timers that status needs. Pulse ticks and the auto-clear come back
 * through the same drawing path, which also remembers the connection state for the next redraw.
 */
#include "ViewController.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBStatusIcon.h"
#include "Timing.h"
#include "platform/NotificationCenter.h"
#include "platform/TrayGlyph.h"

#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

namespace {

const QString kBadgeDidChange = QStringLiteral("com.tarvo.Verdane.syncBadgeDidChange");
constexpr double kPulseDimmed = 0.55;

} // namespace

void ViewController::setSyncBadge(SyncBadgeStatus status)
{
    // The timers below are children of this object and must be created and started in its thread,
    // so a call from another thread is queued there and returns before the badge changes.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, status] { setSyncBadge(status); }, Qt::QueuedConnection);
        return;
    }
    // Comes before the redraw because it also resets the opacity: a new badge starts at full
    // strength even if the old one was dimmed.
    invalidateSyncBadgeTimers();
    currentSyncBadge = status;
    updateStatusItemIcon(_isConnected, status);
    NotificationCenter::defaultCenter().post(
        kBadgeDidChange, { { QStringLiteral("badge"), QVariant::fromValue(status) } });
    if (isAnimated(status)) {
        syncBadgePulseTimer = new QTimer(this);
        connect(syncBadgePulseTimer, &QTimer::timeout, this, &ViewController::syncBadgePulseFired);
        syncBadgePulseTimer->start(Timing::scaled(Timing::kSyncBadgePulseInterval));
    }
    if (const int clearMs = autoClearMs(status); clearMs > 0) {
        syncBadgeAutoClearTimer = new QTimer(this);
        syncBadgeAutoClearTimer->setSingleShot(true);
        connect(syncBadgeAutoClearTimer, &QTimer::timeout, this, &ViewController::clearSyncBadge);
        syncBadgeAutoClearTimer->start(Timing::scaled(Timing::Ms(clearMs)));
    }
}

void ViewController::invalidateSyncBadgeTimers()
{
    invalidateTimer(syncBadgeAutoClearTimer);
    invalidateTimer(syncBadgePulseTimer);
    syncBadgeOpacity = 1.0;
}

void ViewController::clearSyncBadge()
{
    setSyncBadge(SyncBadgeStatus::none);
}

void ViewController::syncBadgePulseFired()
{
    // Alternates 1.0, 0.55, 1.0; the exact comparison works because the value is assigned, not
    // computed.
    syncBadgeOpacity = syncBadgeOpacity == 1.0 ? kPulseDimmed : 1.0;
    updateStatusItemIcon(_isConnected, currentSyncBadge);
}

void ViewController::updateStatusItemIcon(bool isConnected, SyncBadgeStatus syncBadge)
{
    onMain([this, isConnected, syncBadge] { drawStatusItemIcon(isConnected, syncBadge); });
}

void ViewController::drawStatusItemIcon(bool isConnected, SyncBadgeStatus syncBadge)
{
    _isConnected = isConnected;
    // Passing none keeps a badge already showing, so clearing it needs currentSyncBadge set to
    // none before drawing, as setSyncBadge does.
    const SyncBadgeStatus badge = syncBadge == SyncBadgeStatus::none && currentSyncBadge != SyncBadgeStatus::none
        ? currentSyncBadge
        : syncBadge;
    if (!myStatusItem)
        return;
    // The artwork is a template, drawn outlined so it shows on light and dark panels.
    const TrayGlyph::Style style = TrayGlyph::style({});
    const QImage glyph = MBStatusIcon::tinted(statusBarIcon, style.color, style.outline);
    myStatusItem->setIcon(QIcon(QPixmap::fromImage(statusItemImage(glyph, isConnected, badge, syncBadgeOpacity))));
}

QImage ViewController::statusItemImage(const QImage &base, bool isConnected, SyncBadgeStatus badge, double opacity)
{
    if (base.isNull())
        return base;
    return MBStatusIcon::render(base, isConnected, badge, opacity).image;
}

void ViewController::clickStatusItem()
{
    VLOG(QStringLiteral("点击了状态栏按钮"));
}
