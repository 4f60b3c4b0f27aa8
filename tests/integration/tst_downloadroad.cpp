#include "ControllerTestKit.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "LoggedInApp.h"
#include "MachineSetup.h"
#include "ServerTreeFileSize.h"
#include "SyncOutbox.h"
#include "SyncStrategy/LastSyncedBar.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "UnsentEdits.h"
#include "VerdanePayload.h"
#include "ViewController/ViewController.h"
#include "WebSocketManager.h"
#include "platform/AtomicFile.h"
#include "platform/LockedFile.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QThread>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <sys/stat.h>

using namespace std::chrono_literals;
using ControllerTestKit::NotificationRecorder;
using Reply = FakeServer::Reply;

namespace {

const QString kToken = QStringLiteral("download-token");
const QString kBadgeDidChange = QStringLiteral("com.tarvo.Verdane.syncBadgeDidChange");
const QString kProgressDidChange = QStringLiteral("com.tarvo.Verdane.syncProgressDidChange");
const QString kLastVersionKey = QStringLiteral("lastVersion");
// The bookmark file's read limit in the outcome table: far above its trees.
constexpr qint64 kReadLimit = 1024 * 1024;

// The bookmark file limit of the application run by a test.
constexpr qint64 kAppFileLimit = 256 * 1024;

// A server tree whose bar holds `count` bookmarks.
QByteArray barOfBookmarks(int count)
{
    QByteArrayList nodes;
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        nodes << "{\"id\":\"n" + n + "\",\"title\":\"t" + n + "\",\"url\":\"https://x.example/" + n + "\"}";
    }
    return "[{\"id\":\"0\",\"title\":\"\",\"children\":[{\"id\":\"1\",\"title\":\"\",\"children\":[" + nodes.join(',')
        + "]}]}]";
}

// The most bookmarks of such a tree that take at most `bytes` in the file, as estimated.
int bookmarksWithin(qint64 bytes)
{
    int fit = 0;
    int tooMany = int(bytes / 32); // each takes more than that
    while (tooMany - fit > 1) {
        const int middle = (fit + tooMany) / 2;
        (ServerTreeFileSize::estimate(barOfBookmarks(middle)) <= bytes ? fit : tooMany) = middle;
    }
    return fit;
}

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

Reply versionReply(const QJsonValue &version, const QJsonValue &data)
{
    QJsonObject object;
    if (!version.isUndefined())
        object.insert(QStringLiteral("version"), version);
    if (!data.isUndefined())
        object.insert(QStringLiteral("data"), data);
    return Reply::json(object);
}

QString serverBar(const QString &bar)
{
    return TreeLiteral::serverTree(bar);
}

std::optional<QString> storedFingerprint()
{
    return defaults().string(VerdanePayload::kLastPayloadMD5Key);
}

QString payloadFingerprint(const QString &path)
{
    return VerdanePayload::md5(VerdanePayload::buildPayload(QUrl::fromLocalFile(path)));
}

// The bookmarks bar of a bookmark file in tree-literal notation.
QString barOf(const QString &path)
{
    const PlistValue root = PlistCodec::readFile(path);
    for (const PlistValue &top : *root.array(QStringLiteral("Children"))) {
        if (top.string(QStringLiteral("Title")) == QStringLiteral("BookmarksBar"))
            return TreeLiteral::render(top[QStringLiteral("Children")]);
    }
    return QString();
}

// "upload 0.02" ... "none": the progress values as posted.
QStringList describe(const QList<MBSyncProgress> &values)
{
    QStringList texts;
    for (const MBSyncProgress &progress : values) {
        if (progress.kind() == MBSyncProgress::Case::none)
            texts << QStringLiteral("none");
        else
            texts << QStringLiteral("%1 %2")
                         .arg(progress.kind() == MBSyncProgress::Case::upload ? QStringLiteral("upload")
                                                                              : QStringLiteral("download"))
                         .arg(*progress.value());
    }
    return texts;
}

// While it lives, the first sync to disk a worker makes once the bookmark file was replaced (right
// after a download's write landed, while the download goes on) waits for a logout on the
// controller's thread.
class LogoutAfterWrite
{
public:
    LogoutAfterWrite(ViewController &controller, const QString &path)
    {
        s_file = QFile::encodeName(path);
        s_inodeBefore = inodeOf(s_file);
        s_controller = &controller;
        AtomicFile::setSyncFunction(sync);
    }
    ~LogoutAfterWrite()
    {
        AtomicFile::setSyncFunction(nullptr);
        s_controller = nullptr;
    }
    LogoutAfterWrite(const LogoutAfterWrite &) = delete;
    LogoutAfterWrite &operator=(const LogoutAfterWrite &) = delete;

private:
    static ino_t inodeOf(const QByteArray &path)
    {
        struct stat info
        {
        };
        return ::stat(path.constData(), &info) == 0 ? info.st_ino : 0;
    }

    static int sync(int fd)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread() && s_controller.load()
            && inodeOf(s_file) != s_inodeBefore) {
            if (ViewController *controller = s_controller.exchange(nullptr))
                QMetaObject::invokeMethod(
                    controller, [controller] { controller->performLogout(); }, Qt::BlockingQueuedConnection);
        }
        return ::fsync(fd);
    }

    static inline std::atomic<ViewController *> s_controller { nullptr };
    static inline QByteArray s_file;
    static inline ino_t s_inodeBefore = 0;
};

// The browser's edit of the bookmark file, written by a rename as the browser writes, the moment the
// application's own write of the file landed: at the first file the application syncs to disk after
// the file at the path was replaced, before anything reads the file back. Once.
class EditRightAfterTheWrite
{
public:
    EditRightAfterTheWrite(const QString &path, const QString &bar)
    {
        std::lock_guard lock(s_lock);
        s_path = QFile::encodeName(path);
        s_edit
            = PlistCodec::writeBinary(PlistValue(TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[%1]").arg(bar))));
        s_inode = inodeOf(s_path);
        s_landed = false;
        AtomicFile::setSyncFunction(syncThenEdit);
    }
    ~EditRightAfterTheWrite() { AtomicFile::setSyncFunction(nullptr); }

    bool landed() const
    {
        std::lock_guard lock(s_lock);
        return s_landed;
    }

private:
    static ino_t inodeOf(const QByteArray &path)
    {
        struct stat info
        {
        };
        return ::stat(path.constData(), &info) == 0 ? info.st_ino : 0;
    }

    static int syncThenEdit(int fd)
    {
        {
            std::lock_guard lock(s_lock);
            if (!s_landed && inodeOf(s_path) != s_inode) {
                const QByteArray beside = s_path + ".browser";
                QFile file(QFile::decodeName(beside));
                s_landed = file.open(QIODevice::WriteOnly) && file.write(s_edit) == s_edit.size() && file.flush()
                    && ::rename(beside.constData(), s_path.constData()) == 0;
            }
        }
        return ::fsync(fd);
    }

    static inline std::mutex s_lock;
    static inline QByteArray s_path;
    static inline QByteArray s_edit;
    static inline ino_t s_inode = 0;
    static inline bool s_landed = false;
};

// A logged-in controller watching a granted file, with the server's answer to "1006" set.
struct Download
{
    FakeServer server;
    ViewController controller;
    QString path = ControllerTestKit::safariBookmarksPath();

    explicit Download(const QString &bar = QStringLiteral("a b"))
    {
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", server.urlString().toUtf8());
        global_identify = kToken;
        controller.identify = kToken;
        defaults().setBool(ViewController::kAutoSyncKey, false);
        defaults().remove(ViewController::kKeepICloudKey);
        defaults().remove(VerdanePayload::kLastPayloadMD5Key);
        LastSyncedBar::forget();
        OwnUploads::forget();
        // Nothing a logout of an earlier case kept for the account.
        UnsentEdits::dropFor(ViewController::accountKeyPrefix(kToken));
        SyncState::setLastSkippedFileEventAt(std::nullopt);
        server.setReply("1003", Reply::json({ { "success", true } }));
        ControllerTestKit::writeBookmarkFile(path, QStringLiteral("BookmarksBar[%1]").arg(bar));
        QVERIFY(
            controller.handleSelectedFile(QUrl::fromLocalFile(path), true, ViewController::bookmarkGrantKey(kToken)));
        controller.updateSelectedServerURL();
        defaults().remove(kLastVersionKey);
    }

    // Queues a check and waits until it and its catch-up have ended.
    void check()
    {
        controller.checkVersion();
        waitForChain();
    }

    // Waits until every operation queued on the sync chain before now has ended.
    void waitForChain()
    {
        bool done = false;
        controller.enqueueSync([&done]() -> QCoro::Task<void> {
            done = true;
            co_return;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
    }

    QString bar() const { return barOf(path); }
};

} // namespace

// The download road: the version check "1006" on the serial chain, its outcomes, the catch-up
// upload, and the manual transfers with their progress.
class DownloadRoadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { Timing::setScale(0.05); }

    void versionRule_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("unmerged");
        QTest::newRow("nothing stored") << QString() << QStringLiteral("5") << true;
        QTest::newRow("reset to 0, server 0") << QStringLiteral("0") << QStringLiteral("0") << false;
        QTest::newRow("server without a version") << QStringLiteral("7") << QStringLiteral("0") << false;
        QTest::newRow("negative server") << QStringLiteral("0") << QStringLiteral("-3") << false;
        QTest::newRow("same") << QStringLiteral("7") << QStringLiteral("7") << false;
        QTest::newRow("server behind") << QStringLiteral("7") << QStringLiteral("5") << true;
        QTest::newRow("stored not numeric") << QStringLiteral("abc") << QStringLiteral("5") << true;
        QTest::newRow("plus sign") << QStringLiteral("4") << QStringLiteral("+5") << true;
        QTest::newRow("space") << QString() << QStringLiteral(" 5") << false;
        QTest::newRow("letter") << QString() << QStringLiteral("v5") << false;
        QTest::newRow("fraction") << QString() << QStringLiteral("5.0") << false;
        QTest::newRow("empty server") << QString() << QString() << false;
        QTest::newRow("largest") << QStringLiteral("1") << QStringLiteral("9223372036854775807") << true;
        QTest::newRow("overflow") << QString() << QStringLiteral("9223372036854775808") << false;
    }

    void versionRule()
    {
        QFETCH(QString, stored);
        QFETCH(QString, server);
        QFETCH(bool, unmerged);
        QCOMPARE(ViewController::isServerVersionUnmerged(stored, server), unmerged);
    }

    void newerTree_isMerged_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::newRow("overwrite") << false;
        QTest::newRow("add only") << true;
    }

    // Both strategies merge the tree, record the version and the file's fingerprint, hand the
    // records to the outbox and show success; the check asks with exactly its headers.
    void newerTree_isMerged()
    {
        QFETCH(bool, keepICloud);
        Download road;
        road.controller.setKeepsICloudBookmarks(keepICloud);
        defaults().setString(VerdanePayload::kLastPayloadMD5Key, payloadFingerprint(road.path));
        road.server.setReply("1006", versionReply("5", serverBar(QStringLiteral("a b c"))));
        NotificationRecorder<SyncBadgeStatus> badges(kBadgeDidChange, QStringLiteral("badge"));
        const int queued = SyncOutbox::shared().count();
        SyncState::setIsUpdatingFromWebSocket(true);
        LogCapture log;
        road.check();

        QCOMPARE(road.bar(), QStringLiteral("a b c!"));
        QCOMPARE(defaults().integer(kLastVersionKey), 5);
        QCOMPARE(storedFingerprint(), payloadFingerprint(road.path));
        QVERIFY(SyncOutbox::shared().count() > queued);
        QCOMPARE(badges.values().first(), SyncBadgeStatus::success);
        QVERIFY(!SyncState::isSavingPlist());
        QVERIFY(!SyncState::isUpdatingFromWebSocket());
        QVERIFY(log.contains(QStringLiteral("版本发生变化: 旧版本[] -> 新版本[5]")));
        QVERIFY(log.contains(QStringLiteral("下载策略: ")
            + (keepICloud ? QStringLiteral("保留 iCloud(只增)") : QStringLiteral("忽略 iCloud(完全覆盖)"))));
        QVERIFY(log.contains(QStringLiteral("清除 isSavingPlist 标志")));
        QVERIFY(!log.contains(kToken));
        // "writing" for the merge, then the forced count after the write: the records wait in the
        // outbox, so the file lists none.
        QTRY_COMPARE(road.controller.currentSyncPhase, (SyncPhase{SyncPhase::Kind::synced, 0}));

        const FakeServer::Request request = road.server.requests("1006").first();
        QCOMPARE(request.header("identify"), kToken.toUtf8());
        QCOMPARE(request.header("browser"), QByteArray("Safari"));
        QVERIFY(request.header("User-Agent").startsWith("Mozilla/5.0 (Windows NT 10.0; Win64; x64)"));
        QVERIFY(request.body.isEmpty());
        // The merge's own write uploads nothing afterwards: its file event is answered without one.
        QTRY_VERIFY(log.contains(QStringLiteral("⏭️ 跳过上传: 自动同步已关闭")));
        QVERIFY(road.server.requests("1003").isEmpty());
    }

    void troubleshootingLines_data()
    {
        QTest::addColumn<QString>("data");
        const QString plain = serverBar(QStringLiteral("bing"));
        QTest::newRow("plain text") << plain;
        QTest::newRow("spelled by escapes")
            << QString(plain).replace(QStringLiteral("bing"), QStringLiteral("\\u0062ing"));
    }

    // The server's tree is searched for the troubleshooting lines however its text spells the word.
    void troubleshootingLines()
    {
        QFETCH(QString, data);
        Download road;
        road.server.setReply("1006", versionReply("5", data));
        LogCapture log;
        road.check();
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("[Debug][下载] 服务器命中必应书签: ")), 20000);
    }

    void outcomes_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("line"); // empty: none
        QTest::addColumn<SyncBadgeStatus>("badge"); // the badge the check ends with
        const QString tree = serverBar(QStringLiteral("a b c"));
        QTest::newRow("up to date") << versionReply("5", tree)
                                    << QStringLiteral("版本未发生变化: 旧版本[5] -> 新版本[5]")
                                    << SyncBadgeStatus::uptodate;
        QTest::newRow("version not a number")
            << versionReply("v6", tree) << QStringLiteral("版本未发生变化: 旧版本[5] -> 新版本[v6]")
            << SyncBadgeStatus::uptodate;
        QTest::newRow("request dropped") << Reply::dropped() << QStringLiteral("检查版本时发生错误: ")
                                         << SyncBadgeStatus::error;
        QTest::newRow("not json") << Reply::raw("<html/>", "text/html", 502) << QStringLiteral("检查版本时发生错误: ")
                                  << SyncBadgeStatus::error;
        QTest::newRow("no version") << versionReply(QJsonValue::Undefined, tree) << QString() << SyncBadgeStatus::none;
        QTest::newRow("refused") << Reply::json({ { "success", false }, { "message", "会话已过期" } }, 401)
                                 << QStringLiteral("❌ 版本检查被服务器拒绝: 会话已过期") << SyncBadgeStatus::error;
        QTest::newRow("version as number") << versionReply(6, tree) << QStringLiteral("❌ 版本检查被服务器拒绝: 服务器拒绝")
                                           << SyncBadgeStatus::error;
        Reply redirect = Reply::raw({}, "text/html", 307);
        redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("http://127.0.0.1:1/elsewhere")));
        QTest::newRow("redirect") << redirect
                                  << QStringLiteral("⚠️ 服务器要求重定向（HTTP 307 -> http://127.0.0.1:1/elsewhere），未跟随")
                                  << SyncBadgeStatus::error;
        // Refused as a body that expands too far is: by Qt's decompression, beside a status of 200.
        Reply broken = Reply::raw(QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + QByteArray(64, '\xff'),
            "application/json");
        broken.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        QTest::newRow("gzip body refused") << broken << QStringLiteral("⚠️ 服务器回复解压被拒绝")
                                           << SyncBadgeStatus::error;
        QTest::newRow("no data") << versionReply("6", QJsonValue::Undefined) << QStringLiteral("数据错误")
                                 << SyncBadgeStatus::none;
        QTest::newRow("tree not decodable")
            << versionReply("6", "{oops") << QStringLiteral("检查版本时发生错误: ") << SyncBadgeStatus::error;
        Reply oversized = versionReply("6", tree);
        oversized.body.insert(1, "\"pad\":\"" + QByteArray(kReadLimit, 'p') + "\",");
        QTest::newRow("newer tree in a reply past the bookmark file's read limit")
            << oversized << QStringLiteral("检查版本时发生错误: 服务器回复超过大小上限") << SyncBadgeStatus::error;
        // Nodes that would take more than the read limit in the file, in a reply well under it.
        const QByteArray smallNodes = QByteArray(",{\"id\":\"k\",\"title\":\"\"}").repeated(kReadLimit / 64).mid(1);
        QTest::newRow("tree past the file limit")
            << versionReply("6",
                   QString::fromUtf8("[{\"id\":\"0\",\"title\":\"\",\"children\":[{\"id\":\"1\",\"title\":\"\","
                                     "\"parentId\":\"0\",\"children\":["
                       + smallNodes + "]}]}]"))
            << QStringLiteral("❌ 服务器书签树写入书签文件将超过 %1 字节，书签文件无法容纳，已拒绝，未写入")
                   .arg(kReadLimit)
            << SyncBadgeStatus::error;
        QTest::newRow("lone surrogate in a title")
            << versionReply("6", "[{\"id\":\"0\",\"title\":\"\",\"children\":[{\"id\":\"1\",\"title\":\"\\ud800\"}]}]")
            << QStringLiteral("检查版本时发生错误: ") << SyncBadgeStatus::error;
    }

    // Every failure ends in its row with the file, the version and the fingerprint untouched,
    // no running badge left, the flags cleared and the chain free for the next check.
    void outcomes()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, line);
        QFETCH(SyncBadgeStatus, badge);
        LockedFile::setMaxSize(kReadLimit);
        const auto restoreLimit = qScopeGuard([] { LockedFile::setMaxSize(0); });
        Download road;
        defaults().setInteger(kLastVersionKey, 5);
        defaults().setString(VerdanePayload::kLastPayloadMD5Key, QStringLiteral("f"));
        road.server.setReply("1006", reply);
        const QByteArray before = TestFiles::readRaw(road.path);
        SyncState::setIsUpdatingFromWebSocket(true);
        road.controller.setSyncBadge(SyncBadgeStatus::downloading);
        NotificationRecorder<SyncBadgeStatus> badges(kBadgeDidChange, QStringLiteral("badge"));
        LogCapture log;
        road.check();

        if (!line.isEmpty())
            QVERIFY2(log.contains(line), qPrintable(log.text()));
        QCOMPARE(badges.values().value(0, SyncBadgeStatus::downloading), badge);
        QCOMPARE(TestFiles::readRaw(road.path), before);
        QCOMPARE(defaults().integer(kLastVersionKey), 5);
        QCOMPARE(storedFingerprint(), QStringLiteral("f"));
        QVERIFY(!SyncState::isSavingPlist());
        QVERIFY(!SyncState::isUpdatingFromWebSocket());

        road.server.setReply("1006", versionReply("5", serverBar(QStringLiteral("a b"))));
        road.check();
        QCOMPARE(road.server.requests("1006").size(), 2);
    }

    void treeAtTheFileLimit_inTheApplication_data()
    {
        QTest::addColumn<bool>("over");
        QTest::newRow("one bookmark more than the file may hold") << true;
        QTest::newRow("as many as fit beside the file's own nodes") << false;
    }

    // The application itself, its bookmark file limited: a tree that would take more than the file
    // may hold is refused before it is built, the file left as it was; one that fits is written.
    void treeAtTheFileLimit_inTheApplication()
    {
        QFETCH(bool, over);
        FakeServer server;
        server.addSession(QStringLiteral("account"), kToken);
        LoggedInApp app(server, kToken);
        app.setVariable(QStringLiteral("VERDANE_MAX_FILE_SIZE"), QString::number(kAppFileLimit));
        const QByteArray before = TestFiles::readRaw(app.bookmarkFile());
        const int count = over ? bookmarksWithin(kAppFileLimit) + 1 : bookmarksWithin(kAppFileLimit - before.size());
        const QByteArray tree = barOfBookmarks(count);
        // The reply itself is well within its cap.
        QVERIFY(versionReply("6", QString::fromUtf8(tree)).body.size() < kAppFileLimit - 1024);
        server.setAccountTree(QStringLiteral("account"), tree, 6);
        app.start();

        const QString refused
            = QStringLiteral("❌ 服务器书签树写入书签文件将超过 %1 字节，书签文件无法容纳，已拒绝，未写入")
                  .arg(kAppFileLimit);
        if (over) {
            QTRY_VERIFY_WITH_TIMEOUT(app.logTail().contains(refused), 60000);
            QCOMPARE(TestFiles::readRaw(app.bookmarkFile()), before);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(MachineSetup::barAddresses(app.bookmarkFile()).size(), count, 60000);
            QVERIFY(!app.logTail().contains(refused));
        }
        QVERIFY(app.quit());
    }

    // A burst of checks (pushes arriving together) runs them one after another, never two at once.
    void burstOfChecks_neverOverlap()
    {
        Download road;
        road.server.setReply("1006", versionReply("5", serverBar(QStringLiteral("a b"))).after(100ms));
        LogCapture log;
        road.controller.checkVersion();
        road.controller.checkVersion();
        road.check();
        QCOMPARE(road.server.requests("1006").size(), 3);
        QStringList order;
        for (const QString &line : log.text().split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("正在发送 HTTP 请求到: ")))
                order << QStringLiteral("send");
            else if (line.contains(QStringLiteral("版本未发生变化: "))
                || line.contains(QStringLiteral("版本发生变化: ")))
                order << QStringLiteral("end");
        }
        QCOMPARE(order, (QStringList { "send", "end", "send", "end", "send", "end" }));
    }

    // A number too large for a double under a key the tree does not read fails nothing.
    void hugeNumberInAnUnreadKey_isMerged()
    {
        Download road;
        road.server.setReply("1006",
            Reply::raw("{\"version\":\"6\",\"stamp\":1e400,\"data\":"
                    + QJsonDocument(QJsonArray { serverBar(QStringLiteral("a b c")) })
                          .toJson(QJsonDocument::Compact)
                          .mid(1)
                          .chopped(1)
                    + "}",
                "application/json"));
        road.check();
        QCOMPARE(defaults().integer(kLastVersionKey), 6);
        QCOMPARE(road.bar(), QStringLiteral("a b c!"));
    }

    // A server restored to an earlier version holds another machine's bookmark: it is merged and
    // stored before this machine's unsent edit goes out, with the edit.
    void serverGoneBack_isMergedBeforeTheEditGoesOut()
    {
        Download road(QStringLiteral("a b"));
        road.controller.setKeepsICloudBookmarks(true);
        defaults().setBool(ViewController::kAutoSyncKey, true);
        const QTemporaryDir folder;
        const QString synced = folder.filePath(QStringLiteral("synced-Bookmarks.plist"));
        ControllerTestKit::writeBookmarkFile(synced, QStringLiteral("BookmarksBar[a]"));
        defaults().setString(VerdanePayload::kLastPayloadMD5Key, payloadFingerprint(synced));
        QFile::remove(synced);
        defaults().setInteger(kLastVersionKey, 10);
        road.server.setReply("1006", versionReply("2", serverBar(QStringLiteral("a c"))));
        LogCapture log;
        road.check();
        QCOMPARE(road.bar(), QStringLiteral("a b c!"));
        QCOMPARE(defaults().integer(kLastVersionKey), 2);
        QVERIFY(log.contains(QStringLiteral("⚠️ 服务器版本回退: 旧版本[10] -> 新版本[2]")));
        QTRY_VERIFY(log.contains(QStringLiteral("recheckLocalChangesAfterSync: 补传成功")));
        QCOMPARE(road.server.requests("1003").size(), 1);
        QCOMPARE(road.server.requests("1003").first().body,
            VerdanePayload::buildPayload(QUrl::fromLocalFile(road.path)).toUtf8());
    }

    void skipsAndMissingFile()
    {
        Download road;
        LogCapture log;
        road.controller.isAwaitingBookmarkRestore = true;
        SyncState::setIsUpdatingFromWebSocket(true);
        road.check();
        QVERIFY(log.contains(QStringLiteral("⏭️ 跳过版本检查：等待书签文件重建")));
        QVERIFY(road.server.requests().isEmpty());
        QVERIFY(!SyncState::isUpdatingFromWebSocket());

        road.controller.isAwaitingBookmarkRestore = false;
        SyncState::setWatch_url(std::nullopt);
        road.server.setReply("1006", versionReply("5", serverBar(QStringLiteral("a"))));
        road.check();
        QVERIFY(log.contains(QStringLiteral("错误: watch_url 为 nil")));
        QVERIFY(!defaults().contains(kLastVersionKey) || defaults().integer(kLastVersionKey) == 0);
    }

    void catchUp_data()
    {
        QTest::addColumn<int>("skippedSecondsAgo"); // unscaled; negative: in the future
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<bool>("rechecked");
        QTest::newRow("59 s ago") << 59 << true << true;
        QTest::newRow("60 s ago") << 60 << true << false;
        QTest::newRow("clock set back") << -5 << true << true;
        QTest::newRow("automatic sync switched off meanwhile") << 5 << false << false;
    }

    // An event skipped during the check is caught up at its end, inside the window and with
    // automatic sync on only; the recorded time is consumed either way.
    void catchUp()
    {
        QFETCH(int, skippedSecondsAgo);
        QFETCH(bool, autoSync);
        QFETCH(bool, rechecked);
        Timing::setScale(1.0);
        Download road;
        defaults().setBool(ViewController::kAutoSyncKey, autoSync);
        defaults().setInteger(kLastVersionKey, 5);
        road.server.setReply("1006", versionReply("5", serverBar(QStringLiteral("a b"))));
        SyncState::setLastSkippedFileEventAt(QDateTime::currentDateTime().addSecs(-skippedSecondsAgo));
        LogCapture log;
        road.check();
        QVERIFY(!SyncState::lastSkippedFileEventAt());
        if (rechecked) {
            QTRY_VERIFY(log.contains(QStringLiteral("recheckLocalChangesAfterSync: 补传成功")));
            QCOMPARE(road.server.requests("1003").size(), 1);
            QCOMPARE(road.controller.GLOBAL_LAST_MD5, ViewController::md5(TestFiles::readRaw(road.path)));
        } else {
            // The catch-up is decided before the check ends; without it nothing is left to send.
            QVERIFY(!log.contains(QStringLiteral("recheckLocalChangesAfterSync")));
            QVERIFY(road.server.requests("1003").isEmpty());
        }
    }

    // What stays pending after a download: bookmarks of this machine's that the merged bar holds
    // and the server's tree lacks (compared as the strategy matches them), and under add-only any
    // edit not yet sent. With automatic sync on they go out once; with it off the stored
    // fingerprint stays as it was. Otherwise the fingerprint follows the written file.
    void afterADownload_whatStaysPending_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<QString>("file"); // the bar before the download
        QTest::addColumn<QString>("synced"); // the bar last synced; empty: never synced
        QTest::addColumn<QString>("server"); // the newer server version's bar
        QTest::addColumn<QString>("merged"); // the bar after the download
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("replaced"); // the log names a backup of edits the server's version replaced
        const auto t = [](const char *text) { return QString::fromUtf8(text); };
        for (const bool keep : { false, true }) {
            const char *strategy = keep ? "add only" : "overwrite";
            for (const bool sync : { true, false }) {
                const char *on = sync ? "on" : "off";
                // The user added b; the server's new version has the bar last synced.
                QTest::addRow("%s, sync %s, kept addition", strategy, on)
                    << keep << sync << t("a b") << t("a") << t("a") << t("a b") << true << false;
                QTest::addRow("%s, sync %s, none", strategy, on)
                    << keep << sync << t("a") << t("a") << t("a c") << t("a c!") << false << false;
            }
        }
        QTest::newRow("add only, retitle not sent")
            << true << true << t("a b=B") << t("a b") << t("a b c") << t("a b=B c!") << true << false;
        QTest::newRow("overwrite, retitle not sent")
            << false << true << t("a b=B") << t("a b") << t("a b c") << t("a b c!") << false << true;
        QTest::newRow("overwrite, addition replaced")
            << false << true << t("a b") << t("a") << t("a c") << t("a c!") << false << true;
        QTest::newRow("add only, never synced, holds more")
            << true << true << t("a b") << t("") << t("c") << t("a b c!") << true << false;
        QTest::newRow("add only, never synced, holds nothing more")
            << true << true << t("a") << t("") << t("a b") << t("a b!") << false << false;
        QTest::newRow("overwrite, never synced")
            << false << true << t("a b") << t("") << t("c") << t("c!") << false << false;
    }

    void afterADownload_whatStaysPending()
    {
        QFETCH(bool, keepICloud);
        QFETCH(bool, autoSync);
        QFETCH(QString, file);
        QFETCH(QString, synced);
        QFETCH(QString, server);
        QFETCH(QString, merged);
        QFETCH(bool, pending);
        QFETCH(bool, replaced);
        std::optional<QString> stored;
        if (!synced.isEmpty()) {
            const QTemporaryDir folder;
            const QString elsewhere = folder.filePath(QStringLiteral("synced-Bookmarks.plist"));
            ControllerTestKit::writeBookmarkFile(elsewhere, QStringLiteral("BookmarksBar[%1]").arg(synced));
            stored = payloadFingerprint(elsewhere);
            QFile::remove(elsewhere);
        }
        Download road(file);
        road.controller.setKeepsICloudBookmarks(keepICloud);
        defaults().setBool(ViewController::kAutoSyncKey, autoSync);
        if (stored)
            defaults().setString(VerdanePayload::kLastPayloadMD5Key, *stored);
        road.server.setReply("1006", versionReply("5", serverBar(server)));
        LogCapture log;
        road.check();
        QCOMPARE(road.bar(), merged);
        const bool uploads = pending && autoSync;
        if (uploads) {
            QTRY_VERIFY(log.contains(QStringLiteral("recheckLocalChangesAfterSync: 补传成功")));
            // The log says why: an edit made here since the last sync, or, on a machine that never
            // synced, bookmarks the server lacks.
            const QString edit = QStringLiteral("合并前有未上传的本地变更，补检文件变更");
            const QString lacking = QStringLiteral("本地有服务器上没有的书签，补检文件变更");
            QCOMPARE(log.contains(edit), !synced.isEmpty());
            QCOMPARE(log.contains(lacking), synced.isEmpty());
            QCOMPARE(road.server.requests("1003").size(), 1);
            QCOMPARE(road.server.requests("1003").first().body,
                VerdanePayload::buildPayload(QUrl::fromLocalFile(road.path)).toUtf8());
        } else {
            // The decision is taken when the check ends: nothing was started.
            QVERIFY2(!log.contains(QStringLiteral("补检文件变更")), qPrintable(log.text().right(3000)));
            QVERIFY(road.server.requests("1003").isEmpty());
        }
        QCOMPARE(log.contains(QStringLiteral("自动同步已关闭，本地未上传的变更留待之后上传")), pending && !autoSync);
        QCOMPARE(storedFingerprint(), pending && !autoSync ? stored : payloadFingerprint(road.path));

        const QString line = QStringLiteral("服务器的新版本替换了本地尚未上传的变更，原书签已备份到 ");
        QCOMPARE(log.contains(line), replaced);
        if (replaced) {
            const QString text = log.text();
            const qsizetype at = text.indexOf(line) + line.size();
            // The backup holds the bar as it was before the download.
            QCOMPARE(barOf(text.mid(at, text.indexOf(QLatin1Char('\n'), at) - at).trimmed()), file);
        }
    }

    void editRightAfterTheWrite_isSent_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::addColumn<QString>("edited"); // the bar the browser writes over the merged "a b c"
        QTest::newRow("overwrite, rename") << false << QStringLiteral("a b=B c");
        QTest::newRow("overwrite, deletion") << false << QStringLiteral("a c");
        QTest::newRow("add only, rename") << true << QStringLiteral("a b=B c");
        QTest::newRow("add only, deletion") << true << QStringLiteral("a c");
    }

    // The browser writes a rename or a deletion right after the download's write, before the file is
    // read back: what the download wrote is what is synced, and the edit goes to the server.
    void editRightAfterTheWrite_isSent()
    {
        QFETCH(bool, keepICloud);
        QFETCH(QString, edited);
        Download road;
        road.controller.setKeepsICloudBookmarks(keepICloud);
        defaults().setBool(ViewController::kAutoSyncKey, true);
        defaults().setString(VerdanePayload::kLastPayloadMD5Key, payloadFingerprint(road.path));
        road.server.setReply("1006", versionReply("5", serverBar(QStringLiteral("a b c"))));
        {
            const EditRightAfterTheWrite browser(road.path, edited);
            road.check();
            QVERIFY(browser.landed());
        }
        const QByteArray sent = VerdanePayload::buildPayload(QUrl::fromLocalFile(road.path)).toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(!road.server.requests("1003").isEmpty(), 20000);
        QCOMPARE(road.server.requests("1003").constLast().body, sent);
        QCOMPARE(road.bar(), edited);
        QTRY_COMPARE(storedFingerprint(), payloadFingerprint(road.path));
    }

    // What a download wrote is what the server holds: the look at the file its write sets off finds
    // nothing to send, so no payload of the whole file is built for it.
    void downloadsOwnWrite_isNoChangeToSend()
    {
        Download road;
        defaults().setString(VerdanePayload::kLastPayloadMD5Key, payloadFingerprint(road.path));
        road.server.setReply("1006", versionReply("5", serverBar(QStringLiteral("a b c"))));
        road.check();
        QCOMPARE(road.bar(), QStringLiteral("a b c!"));
        QCOMPARE(TaskWait::wait(road.controller.checkIfDidChange(QUrl::fromLocalFile(road.path))), false);
    }

    // "lastVersion" and the fingerprint belong to one account on one server: the next account
    // (or the next server) starts from nothing, so the first add-only download sends it the
    // bookmarks it did not have.
    void newAccountOrServer_startsFromNothing_data()
    {
        QTest::addColumn<bool>("login");
        QTest::newRow("login of another account") << true;
        QTest::newRow("region change") << false;
    }

    void newAccountOrServer_startsFromNothing()
    {
        QFETCH(bool, login);
        const QString other = QStringLiteral("second-account-token");
        Download road;
        qputenv("VERDANE_API_URL_INTERNATIONAL", road.server.urlString().toUtf8());
        const auto restore = qScopeGuard([&] {
            WebSocketManager::shared().suspend();
            road.controller.updateSelectedServerURL(QStringLiteral("china_mainland"));
            global_identify = kToken;
        });
        road.controller.setKeepsICloudBookmarks(true);
        defaults().setBool(ViewController::kAutoSyncKey, true);
        defaults().setString(VerdanePayload::kLastPayloadMD5Key, payloadFingerprint(road.path));
        defaults().setInteger(kLastVersionKey, 5);
        road.server.setReply("1006", versionReply("5", serverBar(QStringLiteral("c"))));
        LogCapture log;
        if (login) {
            ControllerTestKit::grantFileTo(other, road.path);
            road.controller.adoptSessionAfterLogin(other, QStringLiteral("second@example.com"));
        } else {
            road.controller.updateSelectedServerURL(QStringLiteral("international"));
        }
        QCOMPARE(defaults().integer(kLastVersionKey), 0);
        QVERIFY(!storedFingerprint());
        road.check();
        QTRY_VERIFY(log.contains(QStringLiteral("recheckLocalChangesAfterSync: 补传成功")));
        QCOMPARE(road.server.requests("1003").size(), 1);
        QCOMPARE(road.server.requests("1003").first().header("identify"), (login ? other : kToken).toUtf8());
        QCOMPARE(road.bar(), QStringLiteral("a b c!"));
    }

    // The grant is the account's: after a switch the file the last account chose is neither read
    // nor written until the user chooses it for the new account, and then sync starts.
    void accountSwitch_syncsNoFileWithoutItsGrant()
    {
        const QString other = QStringLiteral("second-account-token");
        Download road;
        const auto restore = qScopeGuard([] {
            WebSocketManager::shared().suspend();
            global_identify = kToken;
        });
        road.controller.setKeepsICloudBookmarks(true);
        defaults().setBool(ViewController::kAutoSyncKey, true);
        road.server.setReply("1006", versionReply("3", serverBar(QStringLiteral("c"))));
        // The new account has chosen no file.
        const QString otherGrant = ViewController::bookmarkGrantKey(other);
        defaults().remove(otherGrant);
        defaults().remove(otherGrant + QStringLiteral("_filename"));
        QVERIFY(road.controller.performLogout());
        QVERIFY(!SyncState::watch_url() && !road.controller.fileWatcher);
        road.controller.adoptSessionAfterLogin(other, QStringLiteral("second@example.com"));
        road.check();
        QCOMPARE(road.bar(), QStringLiteral("a b"));
        // Nothing is asked for: no file could take the server's tree.
        QVERIFY(road.server.requests("1006").isEmpty());
        QVERIFY(road.server.requests("1003").isEmpty());

        ControllerTestKit::ScriptedOpenPanel panel(QUrl::fromLocalFile(road.path));
        bool adopted = false;
        road.controller.presentBookmarkFilePicker([&adopted](bool ok) { adopted = ok; });
        QVERIFY(adopted);
        QTRY_COMPARE_WITH_TIMEOUT(road.server.requests("1003").size(), 1, 20000);
        QCOMPARE(road.server.requests("1003").first().header("identify"), other.toUtf8());
        QCOMPARE(road.bar(), QStringLiteral("a b c!"));
    }

    void logout_forgetsTheSyncedPair()
    {
        Download road;
        defaults().setString(VerdanePayload::kLastPayloadMD5Key, QStringLiteral("f"));
        defaults().setInteger(kLastVersionKey, 5);
        road.controller.GLOBAL_LAST_MD5 = QStringLiteral("x");
        QVERIFY(road.controller.performLogout());
        QVERIFY(!storedFingerprint());
        QCOMPARE(defaults().integer(kLastVersionKey), 0);
        QVERIFY(road.controller.GLOBAL_LAST_MD5.isEmpty());
        global_identify = kToken;
    }

    // A logout while a download writes: the check stores nothing for the session that ended, and
    // the download's records stay with the file they were made for.
    void logoutDuringTheWrite_storesNothingAfterIt()
    {
        Download road;
        const auto restore = qScopeGuard([] { global_identify = kToken; });
        road.server.setReply("1006", versionReply("3", serverBar(QStringLiteral("c"))));
        LogCapture log;
        {
            const LogoutAfterWrite logout(road.controller, road.path);
            road.check();
        }
        QVERIFY(log.contains(QStringLiteral("✅ 登出完成")));
        QCOMPARE(road.bar(), QStringLiteral("c!"));
        QCOMPARE(defaults().integer(kLastVersionKey), 0);
        QVERIFY(!storedFingerprint());
        QVERIFY(!LastSyncedBar::load(BookmarkSyncPreference::ignoreICloud));
        QVERIFY(!SyncOutbox::shared().peek(1, road.path).empty());
        QVERIFY(
            log.contains(QStringLiteral("⏭️ 会话已结束：下载已写盘，不记录版本与同步基线")));
    }

    void manualDownload_showsItsProgress()
    {
        Download road;
        defaults().setInteger(kLastVersionKey, 5);
        road.server.setReply("1006", versionReply("5", serverBar(QStringLiteral("a b c"))));
        NotificationRecorder<MBSyncProgress> progress(kProgressDidChange, QStringLiteral("progress"));
        NotificationRecorder<SyncBadgeStatus> badges(kBadgeDidChange, QStringLiteral("badge"));
        road.controller.performManualDownload();
        QTRY_COMPARE(describe(progress.values()),
            (QStringList { "download 0.02", "download 0.45", "download 0.7", "download 0.9", "download 1", "none" }));
        QCOMPARE(badges.values().mid(0, 2),
            (QList<SyncBadgeStatus> { SyncBadgeStatus::downloading, SyncBadgeStatus::success }));
        QCOMPARE(defaults().integer(kLastVersionKey), 5);
        QCOMPARE(road.bar(), QStringLiteral("a b c!"));
    }

    void manualDownload_afterAManualUpload_appliesTheServersBookmarks_data()
    {
        QTest::addColumn<bool>("keepICloud");
        QTest::newRow("overwrite: the edit backed up and replaced") << false;
        QTest::newRow("add only: the missing bookmark added") << true;
    }

    // With automatic sync off the user downloads, uploads, deletes a bookmark and downloads again:
    // the server's version, though it holds this machine's upload, is applied by the strategy.
    void manualDownload_afterAManualUpload_appliesTheServersBookmarks()
    {
        QFETCH(bool, keepICloud);
        Download road;
        road.controller.setKeepsICloudBookmarks(keepICloud);
        road.server.addSession(QStringLiteral("account"), kToken);
        road.server.setAccountTree(QStringLiteral("account"), serverBar(QStringLiteral("a b")).toUtf8(), 2);
        const auto download = [&road] {
            road.controller.performManualDownload();
            road.waitForChain();
        };
        download();
        LogCapture log;
        road.controller.performManualUpload();
        QTRY_VERIFY(log.contains(QStringLiteral("结束手动上传书签")));
        QCOMPARE(road.server.accountVersion(QStringLiteral("account")), 3);
        ControllerTestKit::writeBookmarkFile(road.path, QStringLiteral("BookmarksBar[b]"));

        download();
        QVERIFY2(log.contains(QStringLiteral("版本发生变化: 旧版本[0] -> 新版本[3]")), qPrintable(log.text()));
        QVERIFY(!log.contains(QStringLiteral("即本机上次上传的书签")));
        QVERIFY(MachineSetup::barAddresses(road.path).contains(QStringLiteral("https://a.example/")));
        QCOMPARE(log.contains(QStringLiteral("本地尚未上传的变更已先备份到 ")), !keepICloud);
        QCOMPARE(defaults().integer(kLastVersionKey), 3);
    }

    // Without a session nothing is asked: the user is told to log in, and the download fails as
    // downloads do.
    void manualDownload_loggedOut_asksForALogin()
    {
        Download road;
        global_identify.clear();
        const auto restore = qScopeGuard([] { global_identify = kToken; });
        road.server.setReply("1006", versionReply("5", serverBar(QStringLiteral("a b c"))));
        NotificationRecorder<MBSyncProgress> progress(kProgressDidChange, QStringLiteral("progress"));
        NotificationRecorder<SyncBadgeStatus> badges(kBadgeDidChange, QStringLiteral("badge"));
        LogCapture log;
        road.controller.performManualDownload();
        QTRY_COMPARE(describe(progress.values()), (QStringList { "download 0.02", "download 0", "none" }));
        QCOMPARE(badges.values().mid(0, 2),
            (QList<SyncBadgeStatus> { SyncBadgeStatus::downloading, SyncBadgeStatus::error }));
        QVERIFY(log.contains(QStringLiteral("❌ 未登录（无会话令牌），无法检查书签版本，请先登录")));
        QVERIFY(road.server.requests().isEmpty());
        QCOMPARE(road.bar(), QStringLiteral("a b"));
    }

    void manualUpload_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("progress");
        QTest::addColumn<SyncBadgeStatus>("badge");
        QTest::newRow("uploaded") << true << Reply::json({})
                                  << QStringList { "upload 0.02", "upload 0.35", "upload 1", "none" }
                                  << SyncBadgeStatus::success;
        QTest::newRow("refused in a 200")
            << true << Reply::json({ { "success", false } })
            << QStringList { "upload 0.02", "upload 0.35", "upload 0", "none" } << SyncBadgeStatus::error;
        QTest::newRow("413") << true << Reply::json({}, 413)
                             << QStringList { "upload 0.02", "upload 0.35", "upload 0", "none" }
                             << SyncBadgeStatus::error;
        QTest::newRow("no bookmark file")
            << false << Reply::json({}) << QStringList { "upload 0.02", "upload 0", "none" } << SyncBadgeStatus::error;
    }

    void manualUpload()
    {
        QFETCH(bool, granted);
        QFETCH(Reply, reply);
        QFETCH(QStringList, progress);
        QFETCH(SyncBadgeStatus, badge);
        Download road;
        road.server.setReply("1044", reply);
        if (!granted)
            SyncState::setWatch_url(std::nullopt);
        NotificationRecorder<MBSyncProgress> posted(kProgressDidChange, QStringLiteral("progress"));
        NotificationRecorder<SyncBadgeStatus> badges(kBadgeDidChange, QStringLiteral("badge"));
        LogCapture log;
        road.controller.performManualUpload();
        QTRY_COMPARE(describe(posted.values()), progress);
        QCOMPARE(badges.values().mid(0, 2), (QList<SyncBadgeStatus> { SyncBadgeStatus::uploading, badge }));
        QCOMPARE(road.server.requests("1044").size(), granted ? 1 : 0);
        QTRY_VERIFY(!SyncState::isSavingPlist());
        QVERIFY(!log.contains(kToken));
        if (granted)
            QCOMPARE(road.server.requests("1044").first().body, TestFiles::readRaw(road.path));
    }

    // A transfer that outlives the watchdog ends its progress as failed; its late end still
    // sets the badge and publishes nothing more.
    void watchdog_endsAForgottenProgress()
    {
        // The watchdog ends the progress after 1.5 s; the answer is held back until then, and the
        // transfer would time out only after 6 s.
        Timing::setScale(0.05);
        Download road;
        road.server.setReply("1044", Reply::json({}).untilReleased());
        NotificationRecorder<MBSyncProgress> posted(kProgressDidChange, QStringLiteral("progress"));
        NotificationRecorder<SyncBadgeStatus> badges(kBadgeDidChange, QStringLiteral("badge"));
        LogCapture log;
        road.controller.performManualUpload();
        QTRY_COMPARE(describe(posted.values()), (QStringList { "upload 0.02", "upload 0.35", "upload 0", "none" }));
        QVERIFY(log.contains(QStringLiteral("⚠️ 手动同步进度 30s 未收尾，强制复位按钮（某条出口漏了 "
                                            "finishManualProgress）")));
        QVERIFY(SyncState::isSavingPlist());
        QTRY_COMPARE(road.server.requests("1044").size(), 1);
        road.server.releaseHeld();
        QTRY_VERIFY(badges.values().size() >= 2);
        QCOMPARE(badges.values().at(1), SyncBadgeStatus::success);
        QTRY_VERIFY(!SyncState::isSavingPlist());
        QCOMPARE(posted.count(), 4);
    }

    // A check that ends during a manual upload leaves the upload's saving flag alone.
    void checkDuringUpload_keepsTheUploadsFlag()
    {
        Download road;
        // Answered once the whole check has ended.
        road.server.setReply("1044", Reply::json({}).untilReleased());
        road.server.setReply("1006", versionReply("5", serverBar(QStringLiteral("a b c"))));
        road.controller.performManualUpload();
        QTRY_VERIFY(SyncState::isSavingPlist());
        road.check();
        QCOMPARE(defaults().integer(kLastVersionKey), 5);
        QVERIFY(SyncState::isSavingPlist());
        QTRY_COMPARE(road.server.requests("1044").size(), 1);
        road.server.releaseHeld();
        QTRY_VERIFY(!SyncState::isSavingPlist());
    }
};

VERDANE_TEST_MAIN(DownloadRoadTest)
#include "tst_downloadroad.moc"
