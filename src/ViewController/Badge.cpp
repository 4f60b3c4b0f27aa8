#include "ViewController.h"

#include "Logger.h"
#include "Timing.h"
#include "ViewController/SyncBadgeStyle.h"
#include "platform/NotificationCenter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

namespace {

const QString kBadgeDidChange = QStringLiteral("com.tarvo.Verdane.syncBadgeDidChange");
constexpr double kPulseDimmed = 0.55;

} // namespace

QString SyncBadgeStyle::symbol(SyncBadgeStatus status)
{
    switch (status) {
    case SyncBadgeStatus::uploading:
        return QStringLiteral("\u25B2");
    case SyncBadgeStatus::downloading:
        return QStringLiteral("\u25BC");
    case SyncBadgeStatus::success:
        return QStringLiteral("\u2713");
    case SyncBadgeStatus::error:
        return QStringLiteral("\u2717");
    case SyncBadgeStatus::uptodate:
        return QStringLiteral("=");
    case SyncBadgeStatus::none:
        break;
    }
    return QString();
}

QColor SyncBadgeStyle::color(SyncBadgeStatus status)
{
    switch (status) {
    case SyncBadgeStatus::uploading:
        return QColor::fromRgbF(0.13f, 0.59f, 0.95f);
    case SyncBadgeStatus::downloading:
        return QColor::fromRgbF(1.0f, 0.6f, 0.0f);
    case SyncBadgeStatus::success:
        return QColor::fromRgbF(0.3f, 0.69f, 0.31f);
    case SyncBadgeStatus::error:
        return QColor::fromRgbF(0.96f, 0.26f, 0.21f);
    case SyncBadgeStatus::uptodate:
        return QColor::fromRgbF(0.62f, 0.62f, 0.62f);
    case SyncBadgeStatus::none:
        break;
    }
    return QColor(Qt::transparent);
}

void ViewController::setSyncBadge(SyncBadgeStatus status)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, status] { setSyncBadge(status); }, Qt::QueuedConnection);
        return;
    }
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
    const SyncBadgeStatus badge = syncBadge == SyncBadgeStatus::none && currentSyncBadge != SyncBadgeStatus::none
        ? currentSyncBadge
        : syncBadge;
    if (!myStatusItem)
        return;
    myStatusItem->setIcon(
        QIcon(QPixmap::fromImage(statusItemImage(statusBarIcon, isConnected, badge, syncBadgeOpacity))));
}

QImage ViewController::statusItemImage(const QImage &base, bool isConnected, SyncBadgeStatus badge, double opacity)
{
    // Not connected: the plain base image, which the tray tints as a template.
    if (!isConnected || base.isNull())
        return base;
    const double w = base.width();
    const double h = base.height();
    QImage image(base.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPointF(0, 0), base);
    // Coordinates below have their origin at the bottom left, as the icon's design gives them.
    const auto flipped = [h](const QRectF &rect) {
        return QRectF(rect.x(), h - rect.y() - rect.height(), rect.width(), rect.height());
    };
    if (badge == SyncBadgeStatus::none) {
        const double d = 0.22 * w;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(52, 199, 89)); // the system green
        painter.drawEllipse(flipped(QRectF(w - d - 2, 2, d, d)));
        return image;
    }
    const double s = 0.48 * w;
    const QRectF square = flipped(QRectF(w - s - 1, 1, s, s));
    QColor fill = SyncBadgeStyle::color(badge);
    if (isAnimated(badge))
        fill.setAlphaF(float(opacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(square, 0.28 * s, 0.28 * s);
    QFont font;
    font.setBold(true);
    font.setPixelSize(qMax(1, qRound(0.6 * s)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QString text = SyncBadgeStyle::symbol(badge);
    const QSizeF size = QFontMetricsF(font).size(Qt::TextSingleLine, text);
    const QPointF centre = square.center();
    // Half a point lower in the bottom-up design is half a pixel further down here.
    painter.drawText(
        QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2 + 0.5, size.width(), size.height()),
        Qt::AlignCenter, text);
    return image;
}

void ViewController::clickStatusItem()
{
    VLOG(QStringLiteral("点击了状态栏按钮"));
}
