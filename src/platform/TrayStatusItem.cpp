#include "TrayStatusItem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// Values of the portal's color-scheme setting.
constexpr uint kPrefersDark = 1;
constexpr uint kPrefersLight = 2;

// The portal wraps the value in one or two variants, depending on its version.
uint unwrap(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value.toUInt();
}

QImage tinted(const QImage &image, const QColor &color)
{
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

} // namespace

TrayStatusItem::TrayStatusItem()
{
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT clicked();
    });
    readColorScheme();
    m_tray.show();
}

QRect TrayStatusItem::anchorGeometry() const
{
    return m_tray.geometry();
}

void TrayStatusItem::showImage()
{
    m_tray.setIcon(QIcon(QPixmap::fromImage(isTemplate() ? tinted(image(), templateColor()) : image())));
}

void TrayStatusItem::showToolTip()
{
    m_tray.setToolTip(toolTip());
}

QColor TrayStatusItem::templateColor() const
{
    if (m_prefersDark)
        return *m_prefersDark ? Qt::white : Qt::black;
    return QGuiApplication::palette().color(QPalette::WindowText);
}

void TrayStatusItem::readColorScheme()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read
        = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    read << kAppearance << kColorScheme;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QVariant> reply = *call;
        if (!reply.isError())
            applyColorScheme(unwrap(reply.value()));
        call->deleteLater();
    });
}

void TrayStatusItem::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == kAppearance && key == kColorScheme)
        applyColorScheme(unwrap(value.variant()));
}

void TrayStatusItem::applyColorScheme(uint scheme)
{
    m_prefersDark = scheme == kPrefersDark ? std::optional(true)
        : scheme == kPrefersLight          ? std::optional(false)
                                           : std::nullopt;
    if (!image().isNull())
        showImage();
}
