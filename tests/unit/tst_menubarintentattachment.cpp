/*
 * Checks how MenuBarIntentAttachment looks for a sync controller through the function it is given,
 * retries on a timer, and once it has one puts an adapter into the store as its intent handler. A
 * second group installs an MBPreviewHost on the attachment before attaching, so that the adapter
 * answers from sample data without a controller. The time scale set in initTestCase keeps the
 * retry waits short, and the export delay test changes it for a moment and puts it back.
 */
#include "FakeSyncController.h"
#include "LogCapture.h"
#include "MenuBar/Preview/MBPreviewHost.h"
#include "MenuBar/Preview/MBPreviewSamples.h"
#include "MenuBar/Services/MenuBarIntentAttachment.h"
#include "MenuBar/State/AppStateStore.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "TimerMarker.h"
#include "Timing.h"
#include "platform/DesktopIntegration.h"

// Attaching the intent adapter to the store once the sync controller can be found.
class MenuBarIntentAttachmentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Timing::setScale(0.02); }

    // One attempt at the start plus 20 retries makes 21 lookups, so the last row finds the
    // controller at the final chance.
    void foundAtTheNthLookup_data()
    {
        QTest::addColumn<int>("lookup");
        QTest::newRow("first") << 1;
        QTest::newRow("fifth") << 5;
        QTest::newRow("last") << 21;
    }

    void foundAtTheNthLookup()
    {
        QFETCH(int, lookup);
        FakeSyncController controller;
        int lookups = 0;
        // Returns null until the count reaches lookup: for 5, four misses and then the controller.
        // The controller and the counter are declared first and so outlive the attachment that
        // calls this.
        MenuBarIntentAttachment attachment(
            [&]() -> MBSyncControllerInterface * { return ++lookups >= lookup ? &controller : nullptr; });
        int setups = 0;
        attachment.setAdapterSetup([&](MenuBarIntentAdapter &) { ++setups; });
        AppStateStore store { AppState() };
        LogCapture log;
        attachment.attachIntentHandler(&store);
        // The retries are driven by timers, so the wait has to run the event loop.
        QTRY_VERIFY(store.intentHandler());
        QCOMPARE(store.intentHandler(), attachment.menuBarIntentAdapter());
        QVERIFY(log.contains(QStringLiteral("[MenuBar] 业务链路已接入（第 %1 次尝试）").arg(lookup)));

        // A later attempt while attached does nothing.
        attachment.attachIntentHandler(&store);
        // Past one more retry interval, a stray timer would have raised the lookup count.
        QVERIFY(TimerMarker::waitPast(Timing::scaled(Timing::kIntentHandlerAttachRetry)));
        QCOMPARE(lookups, lookup);
        QCOMPARE(setups, 1);
    }

    void neverFound_givesUpAfterTwentyRetries()
    {
        int lookups = 0;
        MenuBarIntentAttachment attachment([&]() -> MBSyncControllerInterface * {
            ++lookups;
            return nullptr;
        });
        AppStateStore store { AppState() };
        LogCapture log;
        attachment.attachIntentHandler(&store);
        QTRY_VERIFY(log.contains(QStringLiteral("[MenuBar] 重试 20 次仍未定位到 ViewController，账号功能不可用")));
        // The message alone does not prove that the retries ended; a further interval shows that
        // no 22nd lookup follows.
        QVERIFY(TimerMarker::waitPast(Timing::scaled(Timing::kIntentHandlerAttachRetry)));
        QCOMPARE(lookups, 21);
        QVERIFY(!store.intentHandler());
        QVERIFY(!attachment.menuBarIntentAdapter());
    }

    void previewHost_answersFromTheSamples_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("autoSyncAtStart");
        QTest::newRow("sync") << "sync" << true << true;
        QTest::newRow("autosync-auto") << "autosync-auto" << true << false;
        QTest::newRow("autosync-manual") << "autosync-manual" << true << true;
        QTest::newRow("logged out") << "default" << false << true;
    }

    // A preview's adapter works over the host of samples: its lists, figures, switch and strategy
    // answer from memory, and no request leaves (a request would fail: every address refuses here).
    void previewHost_answersFromTheSamples()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, loggedIn);
        QFETCH(bool, autoSyncAtStart);
        // This lookup finds no controller, yet the adapter is in the store right after
        // attachIntentHandler: the installed host takes its place without a retry, which is why it
        // is installed before attaching.
        MenuBarIntentAttachment attachment([]() -> MBSyncControllerInterface * { return nullptr; });
        const std::unique_ptr<MBPreviewHost> host = MBPreviewHost::install(attachment, scenario, true);
        AppStateStore store { AppState() };
        LogCapture log;
        attachment.attachIntentHandler(&store);
        MenuBarIntentAdapter *adapter = attachment.menuBarIntentAdapter();
        QVERIFY(adapter && store.intentHandler() == adapter);
        QCOMPARE(host->isLoggedIn(), loggedIn);
        QCOMPARE(adapter->hasBookmarkAccess(), true);
        QCOMPARE(adapter->isAutoSyncEnabled(), autoSyncAtStart);
        QCOMPARE(store.state().connection == AppState::ConnectionState::connected, autoSyncAtStart);

        QCOMPARE(TaskWait::blockingWait(adapter->loadShares()), std::nullopt);
        QCOMPARE(store.state().shares->size(), MBPreviewSamples::previewShares().size());
        QCOMPARE(store.state().shares->first().title, MBPreviewSamples::previewShares().first().title);
        QCOMPARE(TaskWait::blockingWait(adapter->loadRecoverHistory()), std::nullopt);
        QCOMPARE(store.state().recover.records.size(), MBPreviewSamples::previewHistory().size());
        TaskWait::blockingWait(adapter->refreshProfile());
        QCOMPARE(store.state().profile, MBPreviewSamples::previewProfile());
        QVERIFY2(!log.contains(QStringLiteral("失败")), qPrintable(log.text()));

        // The switch and the strategy are the host's; the channel does not come up in a preview.
        adapter->setAutoSyncEnabled(!autoSyncAtStart);
        QCOMPARE(adapter->isAutoSyncEnabled(), !autoSyncAtStart);
        // Expected after a change in either direction: the sync row turns the switch off, and
        // autosync-auto turns it on without a connection following.
        QCOMPARE(store.state().connection, AppState::ConnectionState::disconnected);
        QCOMPARE(adapter->syncStrategy(), BookmarkSyncPreference::keepICloud);
        QCOMPARE(TaskWait::blockingWait(adapter->setSyncStrategy(BookmarkSyncPreference::ignoreICloud)), std::nullopt);
        QCOMPARE(adapter->syncStrategy(), BookmarkSyncPreference::ignoreICloud);

        // An export's link copy stays in memory.
        QCOMPARE(TaskWait::blockingWait(adapter->copyShareLink(store.state().shares->first())), std::nullopt);
        // Read through DesktopIntegration::current(), which the host replaced because it was
        // installed with true.
        QVERIFY(DesktopIntegration::current().clipboardText()->contains(QStringLiteral("share_view.html?id=")));
    }

    void previewHost_leavesTheDesktopWithIt()
    {
        MenuBarIntentAttachment attachment;
        // The address is what gets compared: with true the host puts its own desktop in place, and
        // its destruction at the end of the block brings the former one back; with false the
        // desktop stays as it was.
        DesktopIntegration *system = &DesktopIntegration::current();
        {
            const std::unique_ptr<MBPreviewHost> exporting
                = MBPreviewHost::install(attachment, QStringLiteral("sync"), true);
            QVERIFY(&DesktopIntegration::current() != system);
        }
        QCOMPARE(&DesktopIntegration::current(), system);
        const std::unique_ptr<MBPreviewHost> previewing
            = MBPreviewHost::install(attachment, QStringLiteral("sync"), false);
        QCOMPARE(&DesktopIntegration::current(), system);
    }

    void exportDelay_followsTheScenariosLastStep_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("default") << "default" << 0;
        QTest::newRow("sync") << "sync" << 2500;
        QTest::newRow("shares") << "shares" << 2500;
        QTest::newRow("time-machine") << "time-machine" << 2800;
        QTest::newRow("subtab-repro") << "subtab-repro" << 3300;
        QTest::newRow("clip-repro") << "clip-repro" << 4600;
    }

    void exportDelay_followsTheScenariosLastStep()
    {
        QFETCH(QString, scenario);
        QFETCH(int, delayMs);
        Timing::setScale(1);
        const auto delay = MBPreviewSamples::exportDelay(scenario);
        // The other tests share this scale, so it goes back before QCOMPARE, which leaves the slot
        // on a failure. At 1 the delays are full milliseconds.
        Timing::setScale(0.02);
        QCOMPARE(int(delay.count()), delayMs);
    }

    void registeredController_isResolvedWhileItExists()
    {
        QVERIFY(!MenuBarIntentAttachment::resolveViewController());
        auto controller = std::make_unique<FakeSyncController>();
        MenuBarIntentAttachment::registerViewController(controller.get());
        QCOMPARE(MenuBarIntentAttachment::resolveViewController(), controller.get());
        // Registering does not pass ownership: the unique_ptr destroys the controller, and the
        // lookup then has to give null rather than a dangling pointer.
        controller.reset();
        QVERIFY(!MenuBarIntentAttachment::resolveViewController());
    }
};

VERDANE_TEST_MAIN(MenuBarIntentAttachmentTest)
#include "tst_menubarintentattachment.moc"
