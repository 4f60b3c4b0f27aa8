#include "TrayStatusItem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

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

} // namespace

TrayStatusItem::TrayStatusItem()
{
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT clicked();
    });
    readColorScheme();
}

QRect TrayStatusItem::anchorGeometry() const
{
    // Without a tray host (yet) the icon has no place on the screen.
    const QRect geometry = m_tray.geometry();
    return geometry.isEmpty() ? virtualAnchor() : geometry;
}

void TrayStatusItem::showImage()
{
    m_tray.setIcon(QIcon(QPixmap::fromImage(image())));
    // Shown once it has an image. Shown, it stays shown: Qt puts it into a tray host that starts
    // later or comes back.
    m_tray.show();
}

void TrayStatusItem::showToolTip()
{
    m_tray.setToolTip(toolTip());
}

QColor TrayStatusItem::glyphColor() const
{
    if (m_prefersDark)
        return *m_prefersDark ? Qt::white : Qt::black;
    return StatusItem::glyphColor();
}

void TrayStatusItem::readColorScheme()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // A slot taking the variant itself does not connect: the message is read instead.
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QDBusMessage)));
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

void TrayStatusItem::settingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() == 3 && arguments.at(0).toString() == kAppearance
        && arguments.at(1).toString() == kColorScheme)
        applyColorScheme(unwrap(arguments.at(2)));
}

void TrayStatusItem::applyColorScheme(uint scheme)
{
    m_prefersDark = scheme == kPrefersDark ? std::optional(true)
        : scheme == kPrefersLight          ? std::optional(false)
                                           : std::nullopt;
    Q_EMIT glyphColorChanged();
}
