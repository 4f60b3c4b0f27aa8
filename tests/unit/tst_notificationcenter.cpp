#include "TestEnvironment.h"
#include "platform/NotificationCenter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

namespace {

// The desktop's notification service, on a private session bus.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        QString appName;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    QList<Call> calls;

public Q_SLOTS:
    uint Notify(const QString &appName, uint, const QString &, const QString &summary, const QString &body,
        const QStringList &, const QVariantMap &hints, int)
    {
        calls.append({ appName, summary, body, hints });
        return uint(calls.size());
    }
};

} // namespace

class tst_NotificationCenter : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    FakeNotifications m_service;

private Q_SLOTS:
    void initTestCase()
    {
        m_bus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead())
            QSKIP("no dbus-daemon to host a private session bus");
        const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("service"));
        QVERIFY(service.registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &m_service, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        m_bus.kill();
        m_bus.waitForFinished();
    }

    void userNotification_reachesTheDesktopService()
    {
        const qsizetype before = m_service.calls.size();
        NotificationCenter::defaultCenter().deliverUserNotification(
            QStringLiteral("书签已更新"), QStringLiteral("版本 7 <b>"));
        QTRY_COMPARE(m_service.calls.size(), before + 1);
        const FakeNotifications::Call call = m_service.calls.constLast();
        QCOMPARE(call.appName, QStringLiteral("Verdane"));
        QCOMPARE(call.summary, QStringLiteral("书签已更新"));
        QCOMPARE(call.body, QStringLiteral("版本 7 <b>"));
        QVERIFY(call.hints.contains(QStringLiteral("sound-name")));
    }

    void userNotification_sinkTakesItInstead()
    {
        const qsizetype before = m_service.calls.size();
        QStringList seen;
        NotificationCenter::defaultCenter().setUserNotificationSink(
            [&](const QString &title, const QString &body) { seen << title << body; });
        NotificationCenter::defaultCenter().deliverUserNotification(QStringLiteral("t"), QStringLiteral("b"));
        NotificationCenter::defaultCenter().setUserNotificationSink({});
        QCOMPARE(seen, QStringList({ QStringLiteral("t"), QStringLiteral("b") }));
        // The bus delivers in order: a later notification arrives after anything the first sent.
        NotificationCenter::defaultCenter().deliverUserNotification(QStringLiteral("marker"), QString());
        QTRY_COMPARE(m_service.calls.size(), before + 1);
        QCOMPARE(m_service.calls.constLast().summary, QStringLiteral("marker"));
    }
};

VERDANE_TEST_MAIN(tst_NotificationCenter)
#include "tst_notificationcenter.moc"
