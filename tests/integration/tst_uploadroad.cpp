#include "ControllerTestKit.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "MachineSetup.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "TimerMarker.h"
#include "Timing.h"
#include "TreeLiteral.h"
#include "UnsentEdits.h"
#include "VerdanePayload.h"
#include "ViewController/ViewController.h"
#include "WebSocketManager.h"
#include "platform/DomainError.h"
#include "platform/FileWatcher.h"
#include "platform/LockedFile.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using ControllerTestKit::NotificationRecorder;
using Reply = FakeServer::Reply;

namespace {

const QString kToken = QStringLiteral("tok/secret-Ω");
const QString kAccount = QStringLiteral("account");
// Logged when a debounce wait runs out and its upload starts.
const QString kUploadStarts = QStringLiteral("⏰ 去抖动定时器触发，开始上传");

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

std::optional<QString> storedFingerprint()
{
    return defaults().string(VerdanePayload::kLastPayloadMD5Key);
}

QString fileMD5(const QString &path)
{
    return ViewController::md5(TestFiles::readRaw(path));
}

// Another machine's tree built on `tree`: e added after c.
QByteArray withEAfterC(const QByteArray &tree)
{
    const std::function<QJsonArray(QJsonArray)> addE = [&addE](QJsonArray nodes) {
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            QJsonObject node = nodes[i].toObject();
            if (node[QStringLiteral("url")] == QStringLiteral("https://c.example/")) {
                nodes.insert(
                    i + 1, QJsonObject { { "id", "other-e" }, { "title", "e" }, { "url", "https://e.example/" } });
                return nodes;
            }
            if (node.contains(QStringLiteral("children"))) {
                node[QStringLiteral("children")] = addE(node[QStringLiteral("children")].toArray());
                nodes[i] = node;
            }
        }
        return nodes;
    };
    return QJsonDocument(addE(QJsonDocument::fromJson(tree).array())).toJson(QJsonDocument::Compact);
}

// A logged-in controller with automatic sync on, watching a granted bookmark file, talking to
// the fake server.
struct Road
{
    FakeServer server;
    ViewController controller;
    QString path = ControllerTestKit::safariBookmarksPath();

    explicit Road(const QString &topLevel = QStringLiteral("BookmarksBar[a b]"))
    {
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", server.urlString().toUtf8());
        global_identify = kToken;
        controller.identify = kToken;
        defaults().setBool(ViewController::kAutoSyncKey, true);
        defaults().remove(VerdanePayload::kLastPayloadMD5Key);
        OwnUploads::forget();
        // Nothing a logout of an earlier case kept for the account.
        UnsentEdits::dropFor(ViewController::accountKeyPrefix(kToken));
        server.setReply("1003", Reply::json({ { "success", true } }));
        // No version on the server: the check before an upload finds nothing to merge.
        server.setReply("1006", Reply::json({ { "version", "0" }, { "data", "[]" } }));
        ControllerTestKit::writeBookmarkFile(path, topLevel);
        QVERIFY(
            controller.handleSelectedFile(QUrl::fromLocalFile(path), true, ViewController::bookmarkGrantKey(kToken)));
    }

    QUrl url() const { return QUrl::fromLocalFile(path); }

    // The server keeps the account's tree, and this machine last synced the file as it is, as
    // version 1.
    void syncWithAccount()
    {
        const QString payload = VerdanePayload::buildPayload(url());
        server.addSession(kAccount, kToken);
        server.setAccountTree(kAccount, payload.toUtf8(), 1);
        defaults().setString(VerdanePayload::kLastPayloadMD5Key, VerdanePayload::md5(payload));
        defaults().setInteger(QStringLiteral("lastVersion"), 1);
    }

    void edit(const QString &bar)
    {
        ControllerTestKit::writeBookmarkFile(path, QStringLiteral("BookmarksBar[%1]").arg(bar));
    }

    // An edit on a synced machine under the strategy, whose upload waits for a long timer that the
    // test arms itself.
    void editWaitingForItsUpload(bool keepICloud)
    {
        syncWithAccount();
        defaults().setBool(ViewController::kKeepICloudKey, keepICloud);
        controller.fileWatcher.reset();
        edit(QStringLiteral("a b d"));
        controller.armUploadDebounce(60.0, url());
        QTRY_VERIFY(controller.debounceTimer);
    }

    // Whether every operation queued on the sync chain before now has ended.
    bool chainDrained()
    {
        const auto reached = std::make_shared<bool>(false);
        controller.enqueueSync([reached]() -> QCoro::Task<void> {
            *reached = true;
            co_return;
        });
        return QTest::qWaitFor([&reached] { return *reached; }, kVerdaneTryTimeoutMs);
    }

    // A version check, waited for.
    bool checked()
    {
        controller.checkVersion();
        return chainDrained();
    }

    // Past the debounce: every wait armed before now has run out, so one that should not have fired
    // would have, and an upload it started would have logged its start.
    static bool waitPastDebounce() { return TimerMarker::waitPast(Timing::scaled(Timing::kUploadDebounce)); }
};

} // namespace

// The upload road: a change of the granted file, its detection, the debounce, the payload upload
// "1003" with its retries, and the direct file upload "1044".
class UploadRoadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { Timing::setScale(0.05); }

    // A burst of edits is one upload of the final payload after the file went quiet; the
    // fingerprint and the file baseline are recorded.
    void burstOfEdits_uploadsOnce()
    {
        Road road;
        LogCapture log;
        for (const char *bar : { "BookmarksBar[a b c]", "BookmarksBar[a b c d]", "BookmarksBar[a b c d e]" }) {
            ControllerTestKit::writeBookmarkFile(road.path, QString::fromLatin1(bar));
            QTest::qWait(50);
        }
        QVERIFY(road.server.waitForRequests(1, 10s));
        QVERIFY(Road::waitPastDebounce());
        QCOMPARE(log.text().count(kUploadStarts), 1);
        QCOMPARE(road.server.requests("1003").size(), 1);

        const FakeServer::Request request = road.server.requests("1003").first();
        const QString payload = VerdanePayload::buildPayload(road.url());
        QCOMPARE(request.body, payload.toUtf8());
        QCOMPARE(request.header("identify"), kToken.toUtf8());
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Content-Length"), QByteArray::number(payload.toUtf8().size()));
        QTRY_COMPARE(storedFingerprint(), VerdanePayload::md5(payload));
        QTRY_COMPARE(road.controller.GLOBAL_LAST_MD5, fileMD5(road.path));
        QVERIFY(!SyncState::isSavingPlist());
        QVERIFY(!road.controller.lastUploadedPath);
        QVERIFY(!log.contains(kToken));
    }

    // After an upload, a touch changes no byte and a rewrite in another format changes no
    // bookmark: neither sends anything.
    void rewritesWithoutNewBookmarks_sendNothing()
    {
        Road road;
        ControllerTestKit::writeBookmarkFile(road.path, QStringLiteral("BookmarksBar[a b c]"));
        QVERIFY(road.server.waitForRequests(1, 10s));
        QTRY_COMPARE(road.controller.GLOBAL_LAST_MD5, fileMD5(road.path));

        LogCapture log;
        const QByteArray bytes = TestFiles::readRaw(road.path);
        TestFiles::writeRaw(road.path, bytes);
        QTRY_VERIFY(log.contains(QStringLiteral("❌ 书签无实质性变化，跳过上传")));

        const PlistValue tree = PlistCodec::read(bytes);
        TestFiles::writeRaw(road.path, PlistCodec::writeXml(tree));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("⏭️ Verdane payload 未变化(")), 10000);
        QTRY_COMPARE(road.controller.GLOBAL_LAST_MD5, fileMD5(road.path));
        QVERIFY(Road::waitPastDebounce());
        QCOMPARE(log.text().count(kUploadStarts), 1);
        QCOMPARE(road.server.requests("1003").size(), 1);
    }

    void secondEdit_reachesTheServer_data()
    {
        QTest::addColumn<QString>("when"); // of the second edit, against the upload of the first
        QTest::addColumn<bool>("keepICloud");
        QTest::addColumn<int>("uploads"); // payload uploads
        for (const bool keep : { false, true }) {
            const char *strategy = keep ? "add only" : "overwrite";
            QTest::addRow("before, %s", strategy) << QStringLiteral("before") << keep << 1;
            QTest::addRow("during, %s", strategy) << QStringLiteral("during") << keep << 2;
            QTest::addRow("after, %s", strategy) << QStringLiteral("after") << keep << 2;
            // The first edit goes as the file itself.
            QTest::addRow("during a manual upload, %s", strategy) << QStringLiteral("manual") << keep << 1;
        }
    }

    // Two edits made one after the other, the second before the first one's upload left, while its
    // answer is awaited or after it came: both reach the server while the machine is online, so
    // that the next version from another machine keeps them under either strategy.
    void secondEdit_reachesTheServer()
    {
        QFETCH(QString, when);
        QFETCH(bool, keepICloud);
        QFETCH(int, uploads);
        const bool manual = when == QLatin1String("manual");
        Road road;
        road.syncWithAccount();
        road.controller.setKeepsICloudBookmarks(keepICloud);
        const bool held = manual || when == QLatin1String("during");
        if (held)
            road.server.enqueueReply(manual ? "1044" : "1003", Reply::ok().untilReleased().afterApplying());
        if (manual) {
            road.controller.performManualUpload();
            QVERIFY(road.server.waitForRequests(1, 10s));
        } else {
            road.edit(QStringLiteral("a b c"));
            if (when == QLatin1String("during"))
                QTRY_VERIFY_WITH_TIMEOUT(!road.server.requests("1003").isEmpty(), 10000);
            if (when == QLatin1String("after"))
                QTRY_COMPARE(road.controller.GLOBAL_LAST_MD5, fileMD5(road.path));
        }
        const QString edited = manual ? QStringLiteral("a b d") : QStringLiteral("a b c d");
        if (held) {
            // The answer comes once the controller has seen the edit.
            LogCapture log;
            road.edit(edited);
            QTRY_VERIFY(log.contains(QStringLiteral("📁 文件监控触发")));
            road.server.releaseHeld();
        } else {
            road.edit(edited);
        }
        QTRY_VERIFY_WITH_TIMEOUT(road.server.accountTree(kAccount).contains("d.example"), 10000);
        QVERIFY(Road::waitPastDebounce());
        QCOMPARE(road.server.requests("1003").size(), uploads);
        QCOMPARE(road.server.accountTree(kAccount), VerdanePayload::buildPayload(road.url()).toUtf8());

        // Another machine adds e to what the server holds.
        road.server.setAccountTree(kAccount, TreeLiteral::serverTree(edited + QStringLiteral(" e")).toUtf8(),
            road.server.accountVersion(kAccount) + 1);
        QVERIFY(road.checked());
        QStringList addresses;
        for (const QString &name : (edited + QStringLiteral(" e")).split(QLatin1Char(' ')))
            addresses << QStringLiteral("https://%1.example/").arg(name);
        QCOMPARE(MachineSetup::barAddresses(road.path), addresses);
    }

    void badFiles_neverUploadAnEmptyBar_data()
    {
        QTest::addColumn<QByteArray>("bytes"); // empty: a file without a bookmarks bar
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("committed");
        QTest::newRow("no bookmarks bar")
            << QByteArray()
            << QStringLiteral("⏭️ Verdane 上传跳过: 顶层缺少 BookmarksBar(结构异常)，防误清空")
            << true;
        QTest::newRow("not a property list")
            << QByteArray("not a plist") << QStringLiteral("❌ Verdane payload 构建失败: ") << false;
        QTest::newRow("truncated") << QByteArray("bplist00\xd1\x01\x02", 11)
                                   << QStringLiteral("❌ Verdane payload 构建失败: ") << false;
    }

    void badFiles_neverUploadAnEmptyBar()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        QFETCH(bool, committed);
        Road road;
        LogCapture log;
        if (bytes.isEmpty())
            ControllerTestKit::writeBookmarkFile(road.path, QStringLiteral("History[a] Other[b]"));
        else
            TestFiles::writeRaw(road.path, bytes);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(line), 10000);
        if (committed) {
            QTRY_COMPARE(road.controller.GLOBAL_LAST_MD5, fileMD5(road.path));
        } else {
            // A file that makes no payload is no failed upload: nothing retries it on the network's
            // schedule.
            QCOMPARE(road.controller.uploadRetryCount(), 0);
            QVERIFY(!road.controller.debounceTimer);
        }
        QVERIFY(road.server.requests("1003").isEmpty());
        QVERIFY(!SyncState::isSavingPlist());
    }

    // A file whose payload cannot be built is said once for each version of it: looked at again
    // unchanged it is not built again, and once it changes it is.
    void refusedFile_isSaidOncePerVersion()
    {
        Road road;
        const QString refusal = QStringLiteral("❌ Verdane payload 构建失败: ");
        LogCapture log;
        TestFiles::writeRaw(road.path, "not a plist");
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(refusal), 10000);
        road.controller.armUploadDebounce(0, road.url());
        QTRY_COMPARE_WITH_TIMEOUT(log.text().count(kUploadStarts), 2, 10000);
        bool checked = false;
        road.controller.enqueueSync([&checked]() -> QCoro::Task<void> {
            checked = true;
            co_return;
        });
        QTRY_VERIFY_WITH_TIMEOUT(checked, 10000);
        QCOMPARE(log.text().count(refusal), 1);

        TestFiles::writeRaw(road.path, "still not a plist");
        QTRY_COMPARE_WITH_TIMEOUT(log.text().count(refusal), 2, 10000);
        QVERIFY(road.server.requests("1003").isEmpty());
    }

    // Five retries after the first failure, then the cycle is given up with the baseline
    // uncommitted, so the next event starts a new cycle even with the same bytes.
    void failures_retryFiveTimesThenGiveUp()
    {
        Timing::setScale(0.01);
        Road road;
        road.server.setReply("1003", Reply::json({ { "success", false } }, 500));
        LogCapture log;
        ControllerTestKit::writeBookmarkFile(road.path, QStringLiteral("BookmarksBar[a b c]"));
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(
                QStringLiteral("❌ 上传重试 5 次仍失败，放弃本轮；基准未提交，之后任何一次文件变化都会重新触发上传")),
            20000);
        QCOMPARE(road.server.requests("1003").size(), 6);
        // Each retry waits a delay drawn around the 30 s, so that machines that failed together
        // do not retry together.
        QSet<int> delays;
        for (int retry = 1; retry <= 5; ++retry) {
            const QRegularExpressionMatch line
                = QRegularExpression(QStringLiteral("🔁 上传失败，(\\d+)s 后重试（第 %1/5 次）").arg(retry))
                      .match(log.text());
            QVERIFY(line.hasMatch());
            const int delay = line.captured(1).toInt();
            QVERIFY2(delay >= 15 && delay <= 45, qPrintable(line.captured()));
            delays.insert(delay);
        }
        QVERIFY(delays.size() > 1);
        QCOMPARE(road.controller.uploadRetryCount(), 0);
        QVERIFY(road.controller.GLOBAL_LAST_MD5.isEmpty());
        QVERIFY(!road.controller.debounceTimer);

        road.server.setReply("1003", Reply::json({ { "success", true } }));
        TestFiles::writeRaw(road.path, TestFiles::readRaw(road.path));
        QVERIFY(road.server.waitForRequests(7, 10s));
        QTRY_COMPARE(road.controller.GLOBAL_LAST_MD5, fileMD5(road.path));
    }

    // The server took the payload and its answer was lost: the retry finds the payload in the
    // server's tree and sends nothing, so that no second version goes to every machine.
    void lostAnswer_ofATakenUpload_isNotSentAgain()
    {
        Road road;
        road.syncWithAccount();
        road.server.enqueueReply("1003", Reply::dropped().afterApplying());
        LogCapture log;
        road.edit(QStringLiteral("a b c"));
        QTRY_VERIFY_WITH_TIMEOUT(
            road.server.requests("1006").size() == 1 || road.server.requests("1003").size() == 2, 10000);
        QTRY_COMPARE(road.controller.GLOBAL_LAST_MD5, fileMD5(road.path));
        QCOMPARE(road.server.requests("1003").size(), 1);
        QCOMPARE(road.server.accountVersion(kAccount), 2);
        QCOMPARE(storedFingerprint(), VerdanePayload::md5(VerdanePayload::buildPayload(road.url())));
        QCOMPARE(road.controller.uploadRetryCount(), 0);
        QVERIFY(log.contains(QStringLiteral("✅ 服务器已有上次上传的书签，视为上传成功，不再重复上传")));
    }

    void lostAnswer_thenChecksWithoutAnswer_keepTheUploadOwn_data()
    {
        QTest::addColumn<int>("failures"); // checks that get no answer after the lost one
        QTest::addColumn<bool>("edit"); // a bookmark deleted after the upload
        QTest::addColumn<bool>("keepICloud");
        for (const bool keepICloud : { false, true }) {
            for (const int failures : { 1, 2 }) {
                for (const bool edit : { true, false }) {
                    QTest::addRow("%s, %d unanswered, %s", keepICloud ? "add only" : "overwrite", failures,
                        edit ? "deletion" : "no edit")
                        << failures << edit << keepICloud;
                }
            }
        }
    }

    // The server took an upload whose answer was lost, and the checks that follow get no answer
    // either. The upload stays this machine's own until a check is answered: the version holding it
    // is taken as merged, the deleted bookmark does not come back, and the upload is not sent again.
    void lostAnswer_thenChecksWithoutAnswer_keepTheUploadOwn()
    {
        QFETCH(int, failures);
        QFETCH(bool, edit);
        QFETCH(bool, keepICloud);
        Road road;
        road.syncWithAccount();
        road.controller.setKeepsICloudBookmarks(keepICloud);
        road.controller.fileWatcher.reset(); // the retries of the upload are the application's own
        road.server.enqueueReply("1003", Reply::dropped().afterApplying().untilReleased());
        LogCapture log;
        road.edit(QStringLiteral("a b c"));
        road.controller.armUploadDebounce(0.0, road.url());
        // The check before the upload has been answered; the ones after it get no answer.
        QTRY_VERIFY(!road.server.requests("1003").isEmpty());
        for (int i = 0; i < failures; ++i)
            road.server.enqueueReply("1006", Reply::dropped());
        if (edit)
            road.edit(QStringLiteral("b c"));
        road.server.releaseHeld();
        QTRY_VERIFY(log.contains(QStringLiteral("❌ Verdane 上传失败: ")));
        QCOMPARE(road.server.accountVersion(kAccount), 2);

        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("✅ 服务器已有上次上传的书签，视为上传成功，不再重复上传")), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(road.controller.GLOBAL_LAST_MD5, fileMD5(road.path), 20000);
        QCOMPARE(log.text().count(QStringLiteral("❌ 上传前核对服务器版本失败，本次不上传: ")), failures);
        QVERIFY(!log.contains(QStringLiteral("🔁 服务器上没有上次上传的书签，重新上传")));
        QVERIFY(!log.contains(QStringLiteral("🔀 服务器有本机未合并的版本")));
        QCOMPARE(road.server.requests("1003").size(), edit ? 2 : 1);
        QCOMPARE(road.server.accountVersion(kAccount), edit ? 3 : 2);
        QCOMPARE(road.server.accountTree(kAccount), VerdanePayload::buildPayload(road.url()).toUtf8());
        QCOMPARE(MachineSetup::barAddresses(road.path).contains(QStringLiteral("https://a.example/")), !edit);
    }

    // After a version of another machine's was merged, a later version holding the tree this
    // machine uploaded before it (a restore, say) is no upload of this machine's: it is merged.
    void ownOldTree_afterAnotherMachinesVersion_isMerged()
    {
        Road road;
        road.syncWithAccount();
        road.controller.setKeepsICloudBookmarks(false);
        LogCapture log;
        road.edit(QStringLiteral("a b c"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("✅ Verdane 上传成功，已记录 payload 基线")), 10000);
        QTRY_COMPARE(road.controller.GLOBAL_LAST_MD5, fileMD5(road.path));
        const QByteArray own = road.server.accountTree(kAccount);
        road.server.setAccountTree(kAccount, TreeLiteral::serverTree(QStringLiteral("a b c e")).toUtf8(), 3);
        QVERIFY(road.checked());
        QTRY_VERIFY(MachineSetup::barAddresses(road.path).contains(QStringLiteral("https://e.example/")));

        road.server.setAccountTree(kAccount, own, 4);
        QVERIFY(road.checked());
        QVERIFY2(log.contains(QStringLiteral("版本发生变化: 旧版本[3] -> 新版本[4]")), qPrintable(log.text()));
        QVERIFY(!log.contains(QStringLiteral("即本机上次上传的书签")));
        QCOMPARE(MachineSetup::barAddresses(road.path),
            QStringList({ "https://a.example/", "https://b.example/", "https://c.example/" }));
        QCOMPARE(defaults().integer(QStringLiteral("lastVersion")), 4);
    }

    void lostAnswer_thenAnotherMachineBuildsOnIt_nothingPending_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::newRow("overwrite") << false;
        QTest::newRow("add only") << true;
    }

    // The server took an upload whose answer was lost, and another machine added a bookmark to it
    // before this machine checked again. The merged file is the server's tree: it is stored as
    // synced, nothing is sent, and no edit is said to be replaced.
    void lostAnswer_thenAnotherMachineBuildsOnIt_nothingPending()
    {
        QFETCH(bool, keepICloud);
        Road road;
        road.syncWithAccount();
        road.controller.setKeepsICloudBookmarks(keepICloud);
        road.controller.fileWatcher.reset();
        road.server.enqueueReply("1003", Reply::dropped().afterApplying());
        road.edit(QStringLiteral("a b c"));
        QVERIFY(!TaskWait::blockingWait(road.controller.submitVerdanePayloadUpload(road.url(), true)));
        QVERIFY(OwnUploads::unanswered());
        road.server.setAccountTree(kAccount, withEAfterC(road.server.accountTree(kAccount)), 3);

        LogCapture log;
        // The check, then the re-check of the file it may queue.
        QVERIFY(road.checked() && road.chainDrained());
        QVERIFY2(log.contains(QStringLiteral("版本发生变化: 旧版本[1] -> 新版本[3]")), qPrintable(log.text()));
        QCOMPARE(MachineSetup::barAddresses(road.path),
            QStringList({ "https://a.example/", "https://b.example/", "https://c.example/", "https://e.example/" }));
        QCOMPARE(road.server.requests("1003").size(), 1);
        QCOMPARE(storedFingerprint(), VerdanePayload::md5(VerdanePayload::buildPayload(road.url())));
        QVERIFY(!log.contains(QStringLiteral("服务器的新版本替换了本地尚未上传的变更")));
    }

    // The server took an upload whose answer was lost, and another machine added a bookmark to it
    // before the retry. The retry's check does not take the upload as lost: the version built on
    // it is merged, nothing of the file is dropped or backed up, and nothing is sent.
    void lostAnswer_thenAnotherMachineBuildsOnIt_retrySendsNothing()
    {
        Road road;
        road.syncWithAccount();
        road.controller.setKeepsICloudBookmarks(false);
        road.controller.fileWatcher.reset();
        road.server.enqueueReply("1003", Reply::dropped().afterApplying());
        LogCapture log;
        road.edit(QStringLiteral("a b c"));
        road.controller.armUploadDebounce(0.0, road.url());
        QTRY_VERIFY(log.contains(QStringLiteral("🔁 上传失败")));
        road.server.setAccountTree(kAccount, withEAfterC(road.server.accountTree(kAccount)), 3);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("🔀 服务器有本机未合并的版本")), 20000);
        QTRY_VERIFY(!road.controller.debounceTimer && road.chainDrained());
        QVERIFY2(!log.contains(QStringLiteral("🔁 服务器上没有上次上传的书签，重新上传")), qPrintable(log.text()));
        QVERIFY(!log.contains(QStringLiteral("备份到")));
        QCOMPARE(MachineSetup::barAddresses(road.path),
            QStringList({ "https://a.example/", "https://b.example/", "https://c.example/", "https://e.example/" }));
        QCOMPARE(road.server.requests("1003").size(), 1);
        QCOMPARE(storedFingerprint(), VerdanePayload::md5(VerdanePayload::buildPayload(road.url())));
    }

    void logoutWithAnEditWaiting_keepsTheEdit_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::addColumn<bool>("accepted"); // else the server refuses the upload
        for (const bool keepICloud : { false, true }) {
            const char *strategy = keepICloud ? "add only" : "overwrite";
            QTest::addRow("%s, sent", strategy) << keepICloud << true;
            QTest::addRow("%s, refused", strategy) << keepICloud << false;
        }
    }

    // A bookmark deleted, its upload waiting, then a logout and a login to the same account. The
    // logout sends the edit while the login is still valid, and the login's download brings nothing
    // back; an edit the server refused stays with the account, in a backup the log names, and the
    // login sends it.
    void logoutWithAnEditWaiting_keepsTheEdit()
    {
        QFETCH(bool, keepICloud);
        QFETCH(bool, accepted);
        // A real bound for the logout's wait.
        Timing::setScale(1.0);
        Road road;
        const auto restore = qScopeGuard([] {
            WebSocketManager::shared().suspend();
            global_identify = kToken;
        });
        road.syncWithAccount();
        road.controller.setKeepsICloudBookmarks(keepICloud);
        road.controller.fileWatcher.reset(); // the test arms the wait itself
        road.edit(QStringLiteral("b"));
        road.controller.armUploadDebounce(60.0, road.url());
        QTRY_VERIFY(road.controller.debounceTimer);
        if (!accepted)
            road.server.enqueueReply("1003", Reply::json({ { "success", false } }));
        LogCapture log;
        QVERIFY(road.controller.performLogout());
        road.controller.adoptSessionAfterLogin(kToken, QStringLiteral("user@example.com"));
        QTRY_VERIFY(SyncState::watch_url());
        QVERIFY(road.checked());

        const QString text = log.text();
        const QStringList edited { QStringLiteral("https://b.example/") };
        QCOMPARE(MachineSetup::barAddresses(road.path), edited);
        QTRY_COMPARE(road.server.requests("1003").size(), accepted ? 1 : 2);
        QTRY_VERIFY(!road.server.accountTree(kAccount).contains("a.example"));
        if (accepted) {
            QVERIFY2(text.contains(QStringLiteral("✅ 登出前的书签变更已处理")), qPrintable(text));
            return;
        }
        const QString kept
            = QStringLiteral("⚠️ 登出前未能上传书签变更，本地尚未上传的变更已先备份到 ");
        const qsizetype at = text.indexOf(kept);
        QVERIFY2(at >= 0, qPrintable(text));
        const qsizetype from = at + kept.size();
        const QString backup = text.mid(from, text.indexOf(QLatin1Char('\n'), from) - from).trimmed();
        QCOMPARE(MachineSetup::barAddresses(backup), edited);
    }

    // A logout while an upload's answer is out: the answer stores nothing for the login that has
    // ended, so the next login's first download finds no edit of it.
    void logoutWhileAnUploadIsOut_storesNothingAfterIt()
    {
        Road road;
        const auto restore = qScopeGuard([] { global_identify = kToken; });
        road.syncWithAccount();
        road.server.enqueueReply("1003", Reply::ok().untilReleased().afterApplying());
        LogCapture log;
        road.edit(QStringLiteral("a b c"));
        QTRY_VERIFY_WITH_TIMEOUT(!road.server.requests("1003").isEmpty(), 10000);
        QVERIFY(road.controller.performLogout());
        road.server.releaseHeld();
        QTRY_VERIFY(log.contains(QStringLiteral("Verdane 上传成功(code 1003)")));
        QVERIFY(road.chainDrained());
        QVERIFY(!storedFingerprint());
        QVERIFY(!OwnUploads::accepted() && !OwnUploads::unanswered());
        QVERIFY(road.controller.GLOBAL_LAST_MD5.isEmpty());
    }

    // A wait armed before automatic sync went off or the session ended sends nothing.
    void pendingWait_afterSyncOffOrLogout_sendsNothing_data()
    {
        QTest::addColumn<bool>("syncOff");
        QTest::newRow("automatic sync off") << true;
        QTest::newRow("session token gone") << false;
    }

    void pendingWait_afterSyncOffOrLogout_sendsNothing()
    {
        QFETCH(bool, syncOff);
        Road road;
        LogCapture log;
        ControllerTestKit::writeBookmarkFile(road.path, QStringLiteral("BookmarksBar[a b c]"));
        QTRY_VERIFY(road.controller.debounceTimer);
        if (syncOff)
            defaults().setBool(ViewController::kAutoSyncKey, false);
        else
            global_identify.clear();
        QTRY_VERIFY(!road.controller.debounceTimer);
        QVERIFY(Road::waitPastDebounce());
        QVERIFY(!log.contains(kUploadStarts));
        QVERIFY(road.server.requests().isEmpty());
        // A direct submission still goes out with automatic sync off; without a session nothing
        // does, and the log says why. The same for a manual upload.
        QCOMPARE(TaskWait::blockingWait(road.controller.submitVerdanePayloadUpload(road.url())), syncOff);
        QCOMPARE(road.server.requests().size(), syncOff ? 1 : 0);
        QCOMPARE(log.contains(QStringLiteral("❌ 未登录（无会话令牌），跳过 Verdane 上传")), !syncOff);
        if (!syncOff) {
            road.controller.performManualUpload();
            QVERIFY(log.contains(QStringLiteral("错误: 未登录（无会话令牌），无法手动上传")));
            QCOMPARE(road.controller.currentSyncBadge, SyncBadgeStatus::error);
            QVERIFY(road.server.requests().isEmpty());
        }
    }

    void pendingUploadAtQuit_isCarriedOut_data()
    {
        QTest::addColumn<bool>("waiting"); // an upload waits for its timer
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("line"); // empty: nothing logged
        QTest::newRow("accepted") << true << Reply::json({ { "success", true } })
                                  << QStringLiteral("✅ 退出前的书签变更已处理");
        QTest::newRow("refused") << true << Reply::json({ { "success", false } })
                                 << QStringLiteral("⚠️ 退出前未能上传书签变更，下次启动时补传");
        QTest::newRow("no answer within the wait")
            << true << Reply::hanging()
            << QStringLiteral("⚠️ 退出前未能上传书签变更，下次启动时补传");
        QTest::newRow("nothing waiting") << false << Reply::json({ { "success", true } }) << QString();
    }

    // Quitting does not lose an edit whose upload waits for its timer: it is sent before the
    // application exits, and the exit waits for it only so long.
    void pendingUploadAtQuit_isCarriedOut()
    {
        QFETCH(bool, waiting);
        QFETCH(Reply, reply);
        QFETCH(QString, line);
        const bool hangs = reply.hang;
        // A real wait for the answers; a short one where none comes.
        Timing::setScale(hangs ? 0.05 : 1.0);
        Road road;
        road.server.setReply("1003", reply);
        road.controller.fileWatcher.reset(); // the test arms the wait itself
        ControllerTestKit::writeBookmarkFile(road.path, QStringLiteral("BookmarksBar[a b c]"));
        if (waiting) {
            road.controller.armUploadDebounce(60.0, road.url());
            QTRY_VERIFY(road.controller.debounceTimer);
        }
        LogCapture log;
        // The quit gives up every later wait for a file's lock; the next test is no quit.
        const auto noLongerQuitting = qScopeGuard(
            [] { LockedFile::giveUpWaitsAt(std::chrono::steady_clock::time_point::max()); });
        road.controller.uploadPendingEditBeforeQuit();
        if (line.isEmpty()) {
            QVERIFY(!log.contains(QStringLiteral("退出前")));
            QVERIFY(road.server.requests().isEmpty());
            return;
        }
        QVERIFY2(log.contains(line), qPrintable(log.text()));
        QCOMPARE(storedFingerprint().has_value(), line.startsWith(QStringLiteral("✅")));
        if (hangs) {
            QTRY_COMPARE(road.server.requests("1003").size(), 1);
            // The attempt ends later, as a failure to be retried.
            QTRY_COMPARE_WITH_TIMEOUT(road.controller.uploadRetryCount(), 1, 30000);
        } else {
            QCOMPARE(road.server.requests("1003").size(), 1);
        }
    }

    void quitDuringADownload_waitArmedBeforeIt_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::newRow("overwrite: the edit replaced, the wait dropped") << false;
        QTest::newRow("add only: the edit kept, sent with the merged tree") << true;
    }

    // A quit while a download runs, with an upload wait armed before the download began: the wait's
    // upload comes after the download. One that left nothing pending drops the wait, and no version
    // goes to every machine; one that kept the edit has the merged file sent.
    void quitDuringADownload_waitArmedBeforeIt()
    {
        QFETCH(bool, keepICloud);
        // The exit waits long enough for the download to end.
        Timing::setScale(1.0);
        Road road;
        road.editWaitingForItsUpload(keepICloud);
        const QString tree = TreeLiteral::serverTree(QStringLiteral("a b c"));
        road.server.setAccountTree(kAccount, tree.toUtf8(), 2);
        road.server.enqueueReply(
            "1006", Reply::ok({ { "version", "2" }, { "data", tree } }).untilReleased());
        road.controller.checkVersion();
        QVERIFY(road.server.waitForRequests(1, 10s));

        LogCapture log;
        const auto noLongerQuitting = qScopeGuard(
            [] { LockedFile::giveUpWaitsAt(std::chrono::steady_clock::time_point::max()); });
        // The server's tree comes once the quit waits.
        QTimer::singleShot(0, &road.server, [&road] { road.server.releaseHeld(); });
        road.controller.uploadPendingEditBeforeQuit();
        QVERIFY2(log.contains(QStringLiteral("✅ 退出前的书签变更已处理")), qPrintable(log.text()));
        QCOMPARE(road.server.requests("1003").size(), keepICloud ? 1 : 0);
        QCOMPARE(road.server.accountVersion(kAccount), keepICloud ? 3 : 2);
        if (keepICloud)
            QCOMPARE(road.server.requests("1003").first().body, VerdanePayload::buildPayload(road.url()).toUtf8());
        QCOMPARE(MachineSetup::barAddresses(road.path).contains(QStringLiteral("https://d.example/")), keepICloud);
    }

    // The quit's wait runs out while its upload waits its turn behind a check, after a download
    // replaced the edit: nothing was left to send, and the log says so rather than promising an
    // upload at the next start.
    void quitWaitRunsOut_afterADownloadSettledTheEdit()
    {
        Road road;
        road.editWaitingForItsUpload(false);
        road.server.setAccountTree(kAccount, TreeLiteral::serverTree(QStringLiteral("a b c")).toUtf8(), 2);
        LogCapture log;
        road.controller.checkVersion();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("清除 isSavingPlist 标志")), 10000);
        // The next check holds the chain past the quit's bound.
        road.server.enqueueReply("1006", Reply::ok().untilReleased());
        road.controller.checkVersion();
        QTRY_COMPARE(road.server.requests("1006").size(), 2);

        const auto noLongerQuitting = qScopeGuard(
            [] { LockedFile::giveUpWaitsAt(std::chrono::steady_clock::time_point::max()); });
        road.controller.uploadPendingEditBeforeQuit();
        QVERIFY2(log.contains(QStringLiteral("⏭️ 退出前的等待已到时限，其间的下载已合并书签，无待上传的变更")),
            qPrintable(log.text()));
        QVERIFY(!log.contains(QStringLiteral("⚠️ 退出前未能上传书签变更")));
        QVERIFY(road.server.requests("1003").isEmpty());
    }

    // The upload became a later version than the one after its check: the versions between were
    // taken while it was on its way, and it replaced them. The check that finds it takes it as
    // merged and names them.
    void ownUpload_pastVersionsNeverMerged_namesThem()
    {
        Road road;
        road.syncWithAccount();
        LogCapture log;
        road.edit(QStringLiteral("a b c"));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("✅ Verdane 上传成功，已记录 payload 基线")), 10000);
        road.server.setAccountTree(kAccount, road.server.accountTree(kAccount), 4);
        road.controller.checkVersion();
        QTRY_VERIFY_WITH_TIMEOUT(
            log.contains(QStringLiteral("✅ 服务器版本[4]即本机上次上传的书签，记为已合并")), 10000);
        QVERIFY2(log.contains(QStringLiteral(
                     "⚠️ 本机上传的书签成为服务器版本[4]，其间本机未合并的版本[2]至[3]可能已被替换，可在历史版本中恢复")),
            qPrintable(log.text()));
        QCOMPARE(defaults().integer(QStringLiteral("lastVersion")), 4);
        QCOMPARE(road.server.requests("1003").size(), 1);
    }

    void reply1003_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("domain"); // empty: accepted
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString upload = ViewController::kVerdaneUploadErrorDomain;
        QTest::newRow("object") << Reply::json({}) << QString() << 0 << QString();
        QTest::newRow("success true") << Reply::json({ { "success", true } }) << QString() << 0 << QString();
        QTest::newRow("success as text") << Reply::json({ { "success", "false" } }) << QString() << 0 << QString();
        QTest::newRow("refused with message") << Reply::json({ { "success", false }, { "message", "x" } }) << upload
                                              << -2 << QStringLiteral("服务器拒绝: x");
        QTest::newRow("refused without message")
            << Reply::json({ { "success", false } }) << upload << -2 << QStringLiteral("服务器拒绝: 服务器拒绝");
        QTest::newRow("refused with 500")
            << Reply::json({ { "success", false } }, 500) << upload << -2 << QStringLiteral("服务器拒绝: 服务器拒绝");
        QTest::newRow("500 page") << Reply::raw("oops", "text/html", 500) << upload << 500
                                  << QStringLiteral("HTTP 500");
        QTest::newRow("200 empty body") << Reply::raw("", "application/json") << upload << 200
                                        << QStringLiteral("HTTP 200");
        QTest::newRow("200 portal page") << Reply::raw("<html>login</html>", "text/html") << upload << 200
                                         << QStringLiteral("HTTP 200");
        QTest::newRow("200 array") << Reply::raw("[]", "application/json") << upload << 200
                                   << QStringLiteral("HTTP 200");
        QTest::newRow("dropped") << Reply::dropped() << QStringLiteral("QNetworkReply") << -1 << QString();
    }

    // The reply decides; only an accepted upload records the fingerprint.
    void reply1003()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, message);
        Road road;
        road.server.setReply("1003", reply);
        const auto error = TaskWait::blockingWaitForError<DomainError>(road.controller.uploadPayloadVia1003(
            QStringLiteral("{}"), road.server.url(), { { QStringLiteral("code"), QStringLiteral("1003") } }));
        QCOMPARE(error.has_value(), !domain.isEmpty());
        if (error) {
            QCOMPARE(error->domain(), domain);
            if (code != -1) {
                QCOMPARE(error->code(), code);
                QCOMPARE(error->message(), message);
            }
        }
        QCOMPARE(TaskWait::blockingWait(road.controller.submitVerdanePayloadUpload(road.url())), domain.isEmpty());
        QCOMPARE(storedFingerprint().has_value(), domain.isEmpty());
        QCOMPARE(road.server.requests("1003").size(), 2);
    }

    // The debug listing reads the whole file as the payload's build does: the build waits for the
    // listing, so that the two are never held at once.
    void upload_buildsOnceTheListingIsDone()
    {
        Road road;
        road.controller.fileWatcher.reset(); // the test arms the wait itself
        QVERIFY(TaskWait::blockingWait(road.controller.checkIfDidChange(road.url())));
        QThreadPool::globalInstance()->waitForDone();
        // The file's digest is known, so the check reads nothing and the listing is the first to
        // wait for the file.
        std::mutex lock;
        std::condition_variable letGo;
        bool done = false;
        std::atomic<bool> held = false;
        std::thread otherProgram([&] {
            LockedFile file(road.path);
            held = true;
            std::unique_lock guard(lock);
            letGo.wait_for(guard, 30s, [&] { return done; });
        });
        const auto release = [&] {
            {
                std::lock_guard guard(lock);
                done = true;
            }
            letGo.notify_all();
            if (otherProgram.joinable())
                otherProgram.join();
        };
        const auto end = qScopeGuard(release);
        QTRY_VERIFY(held);
        LogCapture log;
        road.controller.armUploadDebounce(0.0, road.url());
        QTRY_VERIFY(log.contains(QStringLiteral("📤 检测到书签变化，构建并上传 Verdane payload (code 1003)")));
        QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 1);
        release();
        // The version check, then the upload.
        QVERIFY(road.server.waitForRequests(2, 10s));
        QCOMPARE(road.server.requests("1003").size(), 1);
    }

    void sameFingerprint_sendsNothing()
    {
        Road road;
        defaults().setString(
            VerdanePayload::kLastPayloadMD5Key, VerdanePayload::md5(VerdanePayload::buildPayload(road.url())));
        QVERIFY(TaskWait::blockingWait(road.controller.submitVerdanePayloadUpload(road.url())));
        QVERIFY(road.server.requests().isEmpty());
    }

    void reply1044_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<int>("code"); // 0: uploaded
        QTest::addColumn<QString>("message");
        QTest::newRow("200") << Reply::json({}) << true << 0 << QString();
        QTest::newRow("200 body ignored") << Reply::raw("<html/>", "text/html") << true << 0 << QString();
        QTest::newRow("200 refused") << Reply::json({ { "success", false }, { "message", "no" } }) << true << -2
                                     << QStringLiteral("服务器拒绝: no");
        QTest::newRow("201") << Reply::json({}, 201) << true << 201
                             << QStringLiteral("Server returned status code 201");
        QTest::newRow("413") << Reply::json({}, 413) << true << 413
                             << MBS(QStringLiteral("error.file_too_large"), QString());
        QTest::newRow("no file") << Reply::json({}) << false << -1 << QStringLiteral("File does not exist");
    }

    void reply1044()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, fileExists);
        QFETCH(int, code);
        QFETCH(QString, message);
        Road road;
        road.server.setReply("1044", reply);
        NotificationRecorder<QVariant> uploaded(QStringLiteral("com.tarvo.Verdane.didUpload"), QStringLiteral("x"));
        const QUrl file = fileExists ? road.url() : QUrl::fromLocalFile(road.path + QStringLiteral(".gone"));
        const auto error = TaskWait::blockingWaitForError<DomainError>(road.controller.uploadFileDirect(
            file, road.server.url(), { { QStringLiteral("code"), QStringLiteral("1044") } }));
        QCOMPARE(error.has_value(), code != 0);
        if (error) {
            QCOMPARE(error->domain(), ViewController::kFileUploaderErrorDomain);
            QCOMPARE(error->code(), code);
            QCOMPARE(error->message(), message);
        }
        QCOMPARE(uploaded.count(), code == 0 ? 1 : 0);
        QCOMPARE(road.server.requests("1044").size(), fileExists ? 1 : 0);
        if (fileExists) {
            const FakeServer::Request request = road.server.requests("1044").first();
            QCOMPARE(request.body, TestFiles::readRaw(road.path));
            QCOMPARE(request.header("Content-Type"), QByteArray("application/octet-stream"));
        }
    }
};

VERDANE_TEST_MAIN(UploadRoadTest)
#include "tst_uploadroad.moc"
