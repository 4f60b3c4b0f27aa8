/*
 * Publishes the application's tray icon on D-Bus and offers it to the desktop's watcher. setImage
 * and setToolTip store the values that the property getters return, then emit a change signal that
 * tells a host to read them again. registerWithWatcher first exports the object and claims its
 * service name, then sends that name to the watcher and passes the outcome to a callback. Clicks
 * travel the other way, as Activate calls from the host.
 */
#include "StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QtEndian>

namespace {

const QString kPath = QStringLiteral("/StatusNotifierItem");
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// Packs the image row by row, four bytes a pixel in the order alpha, red, green, blue on any
// machine: opaque red, 0xffff0000, becomes ff ff 00 00.
StatusNotifierItem::Pixmap pixmap(const QImage &image)
{
    // This format keeps each pixel in one 32-bit word, which the copy below relies on, and does
    // not premultiply the colours by alpha.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierItem::Pixmap result { argb.width(), argb.height(), {} };
    result.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto *out = reinterpret_cast<quint32 *>(result.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian(line[x]);
    }
    return result;
}

} // namespace

QDBusArgument &operator<<(QDBusArgument &argument, const StatusNotifierItem::Pixmap &pixmap)
{
    // The order of the fields is the wire format, (iiay), and must match the reading operator
    // below.
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, StatusNotifierItem::Pixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const StatusNotifierItem::ToolTipData &toolTip)
{
    argument.beginStructure();
    // Goes out as (sa(iiay)ss); the nested icons use the Pixmap operator above.
    argument << toolTip.iconName << toolTip.icon << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, StatusNotifierItem::ToolTipData &toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.icon >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

// The process id keeps the service names of two running instances apart: process 4242 claims
// org.kde.StatusNotifierItem-4242-verdane.
StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_service(QStringLiteral("org.kde.StatusNotifierItem-%1-verdane").arg(QCoreApplication::applicationPid()))
{
    // QtDBus can marshal only the custom types it has been told of, so they are registered before
    // the object can be exported.
    qDBusRegisterMetaType<Pixmap>();
    qDBusRegisterMetaType<Pixmaps>();
    qDBusRegisterMetaType<ToolTipData>();
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (m_exported) {
        m_bus.unregisterObject(kPath);
        m_bus.unregisterService(m_service);
    }
}

QString StatusNotifierItem::id() const
{
    return QCoreApplication::applicationName();
}

void StatusNotifierItem::setImage(const QImage &image)
{
    m_icon = { pixmap(image) };
    Q_EMIT NewIcon();
}

void StatusNotifierItem::setToolTip(const QString &toolTip)
{
    m_toolTip = toolTip;
    Q_EMIT NewToolTip();
}

bool StatusNotifierItem::exportOnBus()
{
    // Exports once, so registering again with a new watcher reuses the same object and name. The
    // object comes before the name: whoever sees the name appear finds the object already there.
    if (!m_exported) {
        m_exported = m_bus.registerObject(kPath, this,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                             | QDBusConnection::ExportAllProperties)
            && m_bus.registerService(m_service);
    }
    return m_exported;
}

void StatusNotifierItem::registerWithWatcher(std::function<void(bool)> done)
{
    // On this path done runs before the function returns; otherwise it runs later, when the reply
    // arrives.
    if (!exportOnBus()) {
        done(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("RegisterStatusNotifierItem"));
    call << m_service;
    // Both the parent and the connection's context are this item, so if it is destroyed before the
    // reply, done is not called.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher *reply) {
            done(!reply->isError());
            reply->deleteLater();
        });
}

// The host's coordinates are ignored; TrayStatusItem, which sets onActivate, reads the pointer's
// position itself.
void StatusNotifierItem::Activate(int, int)
{
    if (onActivate)
        onActivate();
}

// A middle click, a right click and the wheel do nothing, as on the other trays.
void StatusNotifierItem::SecondaryActivate(int, int) { }

void StatusNotifierItem::ContextMenu(int, int) { }

void StatusNotifierItem::Scroll(int, const QString &) { }
