/*
 * Runs the notification sender against a fake desktop service on a private D-Bus session bus. A
 * dbus-daemon child process prints its address, which goes into the environment, and the fake
 * service registers there and records the calls it receives. Each test notes the length of that
 * record before it acts, because the record is shared and is not cleared between tests. The
 * environment has to be set before the process first uses the session bus, as Qt keeps that
 * connection once it is made.
 */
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
    // The parameter types make up the D-Bus signature susssasa{sv}i. With another type here the
    // call would no longer match the slot and nothing would be recorded.
    uint Notify(const QString &appName, uint, const QString &, const QString &summary, const QString &body,
        const QStringList &, const QVariantMap &hints, int)
    {
        calls.append({ appName, summary, body, hints });
        // The size is taken after the append, so the ids start at 1; the notification protocol
        // does not allow 0.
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
        // With --nofork the daemon stays the direct child, so that kill() in cleanupTestCase
        // reaches it.
        m_bus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address") });
        // A skip in initTestCase skips the test functions of the whole class.
        if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead())
            QSKIP("no dbus-daemon to host a private session bus");
        // The address ends in a newline, which would otherwise become part of it.
        const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("service"));
        // The object goes up before the name, so a client that finds the name also finds the
        // object.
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

    // The body is markup to the service: a server's text in it is escaped, so it shows as text
    // and never as links or images. The summary is plain text to the service and goes as it is.
    void userNotification_reachesTheDesktopService_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sent");
        QTest::newRow("plain") << "书签已更新"
                               << "版本 7"
                               << "版本 7";
        QTest::newRow("tag") << "书签已更新"
                             << "版本 7 <b>"
                             << "版本 7 &lt;b&gt;";
        QTest::newRow("link and image") << "<i>t</i>"
                                        << R"(<a href="https://x.test">go</a><img src="/etc/x.png"/>)"
                                        << "&lt;a href=&quot;https://x.test&quot;&gt;go&lt;/a&gt;"
                                           "&lt;img src=&quot;/etc/x.png&quot;/&gt;";
        // An ampersand is escaped even where it already begins an entity: "&amp;" goes out as
        // "&amp;amp;" and is shown as typed.
        QTest::newRow("entity") << "t"
                                << "a &amp; b & c"
                                << "a &amp;amp; b &amp; c";
    }

    void userNotification_reachesTheDesktopService()
    {
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, sent);
        const qsizetype before = m_service.calls.size();
        NotificationCenter::defaultCenter().deliverUserNotification(title, body);
        // The wait runs the event loop, which the fake service needs: it lives in this thread, and
        // its slot is called from that loop.
        QTRY_COMPARE(m_service.calls.size(), before + 1);
        const FakeNotifications::Call call = m_service.calls.constLast();
        QCOMPARE(call.appName, QStringLiteral("Verdane"));
        QCOMPARE(call.summary, title);
        QCOMPARE(call.body, sent);
        QVERIFY(call.hints.contains(QStringLiteral("sound-name")));
    }

    void userNotification_sinkTakesItInstead()
    {
        const qsizetype before = m_service.calls.size();
        QStringList seen;
        NotificationCenter::defaultCenter().setUserNotificationSink(
            [&](const QString &title, const QString &body) { seen << title << body; });
        NotificationCenter::defaultCenter().deliverUserNotification(QStringLiteral("t"), QStringLiteral("b"));
        // The sink refers to the local list, so it must be gone before this function returns. The
        // marker below also has to take the way over the bus.
        NotificationCenter::defaultCenter().setUserNotificationSink({});
        QCOMPARE(seen, QStringList({ QStringLiteral("t"), QStringLiteral("b") }));
        // The bus delivers in order: a later notification arrives after anything the first sent.
        NotificationCenter::defaultCenter().deliverUserNotification(QStringLiteral("marker"), QString());
        QTRY_COMPARE(m_service.calls.size(), before + 1);
        // Had "t" reached the bus too, the count could pass at the moment it arrived, but the last
        // summary would then be "t".
        QCOMPARE(m_service.calls.constLast().summary, QStringLiteral("marker"));
    }
};

VERDANE_TEST_MAIN(tst_NotificationCenter)
#include "tst_notificationcenter.moc"
