/*
 * Sets up a controller whose region address is a fake server and reads its status menu back as a
 * user would see it, by looking up menu actions by tag. One test opens the push channel, lets the
 * server acknowledge registration, then cuts the connection and checks how the connection line
 * changes. The other moves the controller through sync phases and checks the colour of the sync
 * line. Menu reads that may lag behind a change are polled with QTRY, which keeps the event loop
 * running so that client and server, sharing one process, can both make progress.
 */
#include "ControllerTestKit.h"
#include "FakeServer.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "ViewController/MainInterface.h"
#include "ViewController/ViewController.h"
#include "WebSocketManager.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QLabel>
#include <QMenu>

namespace {

// The legacy window and menu of a controller whose selected region is the fake server.
struct Lines
{
    // Members are destroyed in reverse order, so the controller goes first, then the widgets it is
    // connected to, and the server last.
    FakeServer server;
    MainInterface::Objects ui = MainInterface::make();
    ViewController controller;

    Lines()
    {
        // The region's address has to be in the environment before the setup calls below and
        // before any connection is opened.
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", server.urlString().toUtf8());
        // Registrations and heartbeats are answered, so the channel stays up until the test drops it.
        server.setFrameResponder([this](int connection, const QString &text) {
            // Text that is not a JSON object yields an empty action here, so it matches neither
            // branch and gets no answer.
            const QString action
                = QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("action")).toString();
            if (action == QLatin1String("heartbeat"))
                server.sendJson(connection, { { "type", "heartbeat_response" } });
            else if (action == QLatin1String("register"))
                server.sendJson(connection, { { "action", "register" }, { "success", true } });
        });
        MainInterface::connect(controller, ui);
        controller.setupRegionSelector();
        controller.setupLegacyInterface();
    }
    ~Lines()
    {
        // Close the channel while the server member still exists, then let events already queued
        // run before the members are destroyed.
        controller.disconnectWebSocket();
        QCoreApplication::processEvents();
    }
    // Finds the menu line by its tag instead of its position, and reads it afresh on each call, so
    // a polling check sees updates. An unknown tag gives a default-constructed line, which makes a
    // comparison fail instead of crashing.
    ViewController::MenuLine line(int tag) const
    {
        // An action without data would convert to 0 and could pass for tag 0, hence the isValid()
        // test first.
        for (const QAction *item : ui.myMenu->actions()) {
            if (item->data().isValid() && item->data().toInt() == tag)
                return *ViewController::attributedTitle(item);
        }
        return {};
    }
};

QString dot(const char *key)
{
    return QStringLiteral("● ") + MBS(QLatin1String(key), QString());
}

} // namespace

// The status menu's connection and iCloud lines as the push channel and the hand-off move.
class LegacyLinesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Timing::setScale(0.02);
        UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), QStringLiteral("en"));
    }

    void connectionLine_followsThePushChannel()
    {
        Lines lines;
        lines.controller.identify = QStringLiteral("tok-lines");
        // Begin from a known disconnected line, so that the connected text below can only come
        // from the channel.
        lines.controller.updateConnectionStatus(MBS(QStringLiteral("conn.disconnected"), QString()), true);
        QTRY_COMPARE(lines.line(ViewController::kStatusMenuItemTag).content, dot("conn.disconnected"));

        lines.controller.setupWebSocketConnection();

        // The tick's own text, without the time stamp of the connected notice, in green.
        QTRY_COMPARE_WITH_TIMEOUT(lines.line(ViewController::kStatusMenuItemTag).content, dot("conn.connected"), 10000);
        QCOMPARE(lines.line(ViewController::kStatusMenuItemTag).contentColor, ViewController::systemGreen());
        QCOMPARE(lines.controller.connectionStatusLabel->text(), MBS(QStringLiteral("conn.connected"), QString()));

        lines.server.abortConnection(0);

        // Only the colour and the leading dot are pinned after the drop, so the wording of the
        // line stays free.
        QTRY_COMPARE(lines.line(ViewController::kStatusMenuItemTag).contentColor, ViewController::systemRed());
        QVERIFY(lines.line(ViewController::kStatusMenuItemTag).content.startsWith(QStringLiteral("● ")));
        QCOMPARE(
            lines.line(ViewController::kStatusMenuItemTag).section, MBS(QStringLiteral("section.status"), QString()));
    }

    void syncLine_followsThePhase_data()
    {
        // SyncPhase and QColor must match the types named in QFETCH exactly. The five rows have
        // five different colours, so a line left over from another phase does not pass.
        QTest::addColumn<SyncPhase>("phase");
        QTest::addColumn<QColor>("color");
        QTest::newRow("syncing") << SyncPhase { SyncPhase::Kind::syncing, 3 } << QColor(0xff, 0x95, 0x00);
        QTest::newRow("stalled") << SyncPhase { SyncPhase::Kind::stalled, 2 } << ViewController::systemRed();
        QTest::newRow("writing") << SyncPhase::writing() << ViewController::systemBlue();
        QTest::newRow("synced") << SyncPhase { SyncPhase::Kind::synced, 0 } << ViewController::systemGreen();
        QTest::newRow("idle") << SyncPhase::idle() << ViewController::systemGray();
    }

    void syncLine_followsThePhase()
    {
        QFETCH(SyncPhase, phase);
        QFETCH(QColor, color);
        Lines lines;
        // Start from another phase, so the line has to change.
        lines.controller.setSyncPhase(
            phase.kind == SyncPhase::Kind::writing ? SyncPhase::idle() : SyncPhase::writing());
        lines.controller.setSyncPhase(phase);

        QTRY_COMPARE(lines.line(ViewController::kSyncStatusMenuItemTag).contentColor, color);
        // The expected text comes from the controller itself: this checks that the menu shows what
        // syncStatusLine() computes, not the wording.
        QCOMPARE(lines.line(ViewController::kSyncStatusMenuItemTag).content, lines.controller.syncStatusLine().content);
    }
};

VERDANE_WIDGET_TEST_MAIN(LegacyLinesTest)
#include "tst_legacylines.moc"
