/*
 * Checks what a new controller holds, how it finds its container in a property list, how
 * overlapping saving holds combine, and how enqueueSync orders its work. The chain test feeds in
 * coroutines that record their start and end in a shared list. They suspend on timers, so they
 * advance only while QTRY_COMPARE runs the event loop. The saving flag is reached through static
 * calls, so a hold left behind would leak into later tests.
 */
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TreeLiteral.h"
#include "ViewController/ViewController.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"

#include <QCoroTimer>
#include <QDir>
#include <QThread>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The timer lives in the coroutine frame and so survives the suspension. It needs an event loop on
// the current thread; even a span of 0 ms suspends until the loop runs.
QCoro::Task<void> sleepFor(std::chrono::milliseconds span)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(span);
    co_await timer;
}

} // namespace

// The controller's starting state, the shared flags and the serial sync chain.
class SyncChainTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A new controller starts idle whatever was saved, with the China-mainland address.
    void newController_startsIdle()
    {
        // Both settings are made before the controller is built. The saved region is
        // international, so the mainland address expected below proves that the saved choice is
        // not taken over.
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", "http://127.0.0.1:9");
        UserDefaults::standard().setString(QStringLiteral("selectedRegion"), QStringLiteral("international"));
        ViewController controller;
        QVERIFY(controller.identify.isEmpty());
        QVERIFY(!controller.manualProgressKind);
        QCOMPARE(controller.currentSyncBadge, SyncBadgeStatus::none);
        QCOMPARE(controller.currentSyncPhase, SyncPhase::idle());
        QCOMPARE(controller.lastPendingCount, -1);
        QCOMPARE(controller.selectedServerURL, QStringLiteral("http://127.0.0.1:9"));
        QVERIFY(controller.GLOBAL_LAST_MD5.isEmpty());
        QCOMPARE(controller.uploadRetryCount(), 0);
    }

    // The match is case-sensitive, and unreadable or missing files count as having no container.
    void verdaneContainer_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: the file is missing
        QTest::addColumn<bool>("exists");
        const auto file = [](const QString &topLevel) {
            return PlistCodec::writeBinary(PlistValue(TreeLiteral::fileRoot(topLevel)));
        };
        QTest::newRow("container") << file(QStringLiteral("BookmarksBar[a] Verdane[b]")) << true;
        QTest::newRow("other case") << file(QStringLiteral("BookmarksBar[a] verdane[b]")) << false;
        QTest::newRow("none") << file(QStringLiteral("BookmarksBar[a]")) << false;
        QTest::newRow("not a property list") << QByteArray("junk") << false;
        QTest::newRow("missing") << QByteArray() << false;
    }

    void verdaneContainer()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exists);
        const QString path = QDir::home().filePath(QStringLiteral("container.plist"));
        // The rows share one path, so the previous row's file must go first, or the missing row
        // would test leftover bytes.
        QFile::remove(path);
        if (!bytes.isEmpty())
            TestFiles::writeRaw(path, bytes);
        ViewController controller;
        QCOMPARE(controller.verdaneContainerExists(QUrl::fromLocalFile(path)), exists);
    }

    // Each holder clears only its own hold; the flag stays set while any hold remains.
    void savingHolds_overlap()
    {
        QVERIFY(!SyncState::isSavingPlist());
        auto upload = SyncState::holdSavingPlist();
        {
            SyncState::SavingPlistHold check;
            QVERIFY(SyncState::isSavingPlist());
            // Two holds exist here. The first release leaves the upload's; the second must do
            // nothing, or it would drop a hold that check does not own. The same goes for check's
            // destructor at the end of the block.
            check.release();
            check.release();
            QVERIFY(SyncState::isSavingPlist());
        }
        QVERIFY(SyncState::isSavingPlist());
        upload->release();
        QVERIFY(!SyncState::isSavingPlist());
        // Destroying an already released hold must not release it again.
        upload.reset();
        QVERIFY(!SyncState::isSavingPlist());
    }

    // Operations run one at a time in the order they were appended, from any thread, also
    // when one appended while another runs; one that throws does not stall the rest.
    void operations_runInOrderOneAtATime()
    {
        ViewController controller;
        QStringList events;
        int running = 0;
        int mostAtOnce = 0;
        // Builds an operation without starting it. The inner lambda refers to the list and
        // counters above, which must outlive the chain's work. Its copied values sit in the
        // closure, not in the coroutine frame, so the closure must live until the coroutine ends.
        const auto operation = [&](const QString &name, std::chrono::milliseconds span, bool fail = false) {
            return [&, name, span, fail]() -> QCoro::Task<void> {
                mostAtOnce = std::max(mostAtOnce, ++running);
                events << name + QStringLiteral("+");
                co_await sleepFor(span);
                events << name + QStringLiteral("-");
                // Done before the throw, so a failing operation also records its end and leaves
                // the count balanced.
                --running;
                if (fail)
                    throw std::runtime_error("operation failed");
            };
        };
        LogCapture log;
        controller.enqueueSync(operation(QStringLiteral("a"), 150ms));
        QVERIFY(events.isEmpty()); // appending never runs the operation at once
        controller.enqueueSync(operation(QStringLiteral("b"), 10ms, true));
        QThread *other = QThread::create([&] { controller.enqueueSync(operation(QStringLiteral("c"), 10ms)); });
        other->start();
        // Once the thread has finished, c has been appended, which fixes its place after b and
        // before d.
        other->wait();
        delete other;
        // Operation a is now inside its 150 ms wait, so d is appended while another runs.
        QTRY_COMPARE(events, QStringList { "a+" });
        controller.enqueueSync(operation(QStringLiteral("d"), 0ms));
        // Four operations with two events each make eight; a chain stalled by b's exception would
        // stop at four.
        QTRY_COMPARE(events.size(), 8);
        QCOMPARE(events, (QStringList { "a+", "a-", "b+", "b-", "c+", "c-", "d+", "d-" }));
        QCOMPARE(mostAtOnce, 1);
        QVERIFY(log.contains(QStringLiteral("[enqueueSync] 串行链等待耗时: ")));

        // The chain has drained by now, so e shows that it starts again for new work, bringing the
        // total to ten.
        controller.enqueueSync(operation(QStringLiteral("e"), 0ms));
        QTRY_COMPARE(events.size(), 10);
    }
};

VERDANE_TEST_MAIN(SyncChainTest)
#include "tst_syncchain.moc"
