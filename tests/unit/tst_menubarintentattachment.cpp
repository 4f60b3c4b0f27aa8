#include "FakeSyncController.h"
#include "LogCapture.h"
#include "MenuBar/Services/MenuBarIntentAttachment.h"
#include "MenuBar/State/AppStateStore.h"
#include "TestEnvironment.h"
#include "TimerMarker.h"
#include "Timing.h"

// Attaching the intent adapter to the store once the sync controller can be found.
class MenuBarIntentAttachmentTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Timing::setScale(0.02); }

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
        MenuBarIntentAttachment attachment(
            [&]() -> MBSyncControllerInterface * { return ++lookups >= lookup ? &controller : nullptr; });
        int setups = 0;
        attachment.setAdapterSetup([&](MenuBarIntentAdapter &) { ++setups; });
        AppStateStore store { AppState() };
        LogCapture log;
        attachment.attachIntentHandler(&store);
        QTRY_VERIFY(store.intentHandler());
        QCOMPARE(store.intentHandler(), attachment.menuBarIntentAdapter());
        QVERIFY(log.contains(QStringLiteral("[MenuBar] 业务链路已接入（第 %1 次尝试）").arg(lookup)));

        // A later attempt while attached does nothing.
        attachment.attachIntentHandler(&store);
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
        QVERIFY(TimerMarker::waitPast(Timing::scaled(Timing::kIntentHandlerAttachRetry)));
        QCOMPARE(lookups, 21);
        QVERIFY(!store.intentHandler());
        QVERIFY(!attachment.menuBarIntentAdapter());
    }

    void registeredController_isResolvedWhileItExists()
    {
        QVERIFY(!MenuBarIntentAttachment::resolveViewController());
        auto controller = std::make_unique<FakeSyncController>();
        MenuBarIntentAttachment::registerViewController(controller.get());
        QCOMPARE(MenuBarIntentAttachment::resolveViewController(), controller.get());
        controller.reset();
        QVERIFY(!MenuBarIntentAttachment::resolveViewController());
    }
};

VERDANE_TEST_MAIN(MenuBarIntentAttachmentTest)
#include "tst_menubarintentattachment.moc"
