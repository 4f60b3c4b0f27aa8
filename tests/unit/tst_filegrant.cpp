/*
 * Drives ViewController through choosing the bookmark file, storing a grant for it, resolving that
 * grant and watching the file, with scripted panels and recorded alerts in place of real dialogs.
 * A chosen file first passes a name check, then its grant and file name are saved in UserDefaults
 * under a key made from the token, and finally a watcher starts and SyncState holds the URL. This
 * state is shared by the whole process, so init resets the grant, the watch URL and the token
 * before each test. Work that finishes later in the event loop is awaited with the QTRY macros.
 */
#include "ControllerTestKit.h"
#include "LogCapture.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "ViewController/ViewController.h"
#include "platform/DomainError.h"
#include "platform/FileWatcher.h"
#include "platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QThread>
#include <QWidget>

#include <cerrno>

using ControllerTestKit::NotificationRecorder;
using ControllerTestKit::RecordingAlertPresenter;
using ControllerTestKit::ScriptedOpenPanel;

namespace {

const QString kToken = QStringLiteral("grant-token");
const QString kFileDidChange = QStringLiteral("com.tarvo.Verdane.bookmarkFileDidChange");

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QString grantKey()
{
    return ViewController::bookmarkGrantKey(kToken);
}

// Each call writes the file anew, so calling it for a path that is being watched counts as a
// change. The folder is that of the Safari bookmark file, which lets differently named files lie
// side by side.
QString fileIn(const QString &name)
{
    const QString path = QFileInfo(ControllerTestKit::safariBookmarksPath()).dir().filePath(name);
    ControllerTestKit::writeBookmarkFile(path, QStringLiteral("BookmarksBar[a]"));
    return path;
}

} // namespace

// Choosing, granting and watching the bookmark file; the refused-read helpers.
class FileGrantTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Timing::setScale(0.05); }

    void init()
    {
        // A grant takes two entries, the data and the file name under the same key with a suffix.
        // Both have to go, or a test could start with half a grant.
        defaults().remove(grantKey());
        defaults().remove(grantKey() + QStringLiteral("_filename"));
        // watcherSkips_inOrder turns this setting off and leaves it so; it is put back here.
        defaults().setBool(ViewController::kAutoSyncKey, true);
        SyncState::setWatch_url(std::nullopt);
        global_identify = kToken;
    }

    void grantKey_neverHoldsTheToken()
    {
        // The key starts with the first 16 hex digits of the SHA-256 hash, which stand for 8 of
        // its 32 bytes.
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(kToken.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
        QCOMPARE(ViewController::bookmarkGrantKey(kToken), hash + QStringLiteral("_bookmark0"));
        QVERIFY(!ViewController::bookmarkGrantKey(kToken).contains(kToken));
        // An empty token is not hashed, although SHA-256 has a value for empty input; the key is
        // then just the suffix.
        QCOMPARE(ViewController::bookmarkGrantKey(QString()), QStringLiteral("_bookmark0"));
    }

    // A file replaced at its path (a new inode) is the same grant; stale only when nothing is there.
    void grantData_resolvesToThePath()
    {
        const QString path = fileIn(QStringLiteral("Bookmarks.plist"));
        const std::optional<QByteArray> grant = ViewController::makeBookmarkData(QUrl::fromLocalFile(path));
        QVERIFY(grant);

        const QString replacement = path + QStringLiteral(".new");
        TestFiles::writeRaw(replacement, TestFiles::readRaw(path));
        // The rename puts another file at the path in one step, so the path is the same and the
        // inode is not.
        QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()) == 0);
        auto resolved = ViewController::resolveBookmarkData(*grant);
        QVERIFY(resolved);
        QCOMPARE(resolved->url, QUrl::fromLocalFile(path));
        QVERIFY(!resolved->isStale);

        QFile::remove(path);
        resolved = ViewController::resolveBookmarkData(*grant);
        // A missing file still resolves to a result, marked stale. Making a new grant is stricter
        // and needs the file to be there.
        QVERIFY(resolved && resolved->isStale);
        QVERIFY(!ViewController::makeBookmarkData(QUrl::fromLocalFile(path)));
        QVERIFY(!ViewController::resolveBookmarkData("not json"));
        // Valid JSON is not enough: device and inode numbers without a path give no result.
        QVERIFY(!ViewController::resolveBookmarkData(R"({"device":"1","inode":"2"})"));
    }

    void otherNames_areRefused_data()
    {
        // The name has to match exactly, including the case of its extension.
        QTest::addColumn<QString>("name");
        QTest::newRow("lower case") << QStringLiteral("bookmarks.plist");
        QTest::newRow("upper extension") << QStringLiteral("Bookmarks.PLIST");
        QTest::newRow("backup") << QStringLiteral("Bookmarks.plist.bak");
    }

    // The alert, the log line and the panel again; nothing saved.
    void otherNames_areRefused()
    {
        QFETCH(QString, name);
        // Neither this nor the panel is handed to the controller. Both take effect by existing, so
        // they are built before the call and have to live through it.
        RecordingAlertPresenter alerts;
        ScriptedOpenPanel panel;
        QWidget window;
        ViewController controller;
        controller.setView(&window);
        LogCapture log;
        // The second argument asks for the grant to be saved; the name check comes before that, so
        // the key stays absent.
        QVERIFY(!controller.handleSelectedFile(QUrl::fromLocalFile(fileIn(name)), true, grantKey()));
        QCOMPARE(alerts.alerts().size(), 1);
        QCOMPARE(alerts.alerts().first().messageText, MBS(QStringLiteral("common.notice"), QString()));
        QVERIFY(alerts.alerts().first().informativeText.contains(name));
        QVERIFY(log.contains(QStringLiteral("用户选择了非 Bookmarks.plist 文件: %1，不保存").arg(name)));
        // The refused choice opens the panel once more, starting in the Safari folder.
        QCOMPARE(panel.requests().size(), 1);
        QCOMPARE(panel.requests().first().directory, QDir::homePath() + QStringLiteral("/Library/Safari"));
        QVERIFY(!defaults().contains(grantKey()));
        QVERIFY(!SyncState::watch_url());
    }

    void panelFolder_fallsBackToHome()
    {
        const QString safari = QDir::homePath() + QStringLiteral("/Library/Safari");
        QVERIFY(QDir(safari).removeRecursively());
        QCOMPARE(ViewController::bookmarkPanelFolder(), QDir::homePath());
        // The folder is made again so that later tests find it.
        QVERIFY(QDir().mkpath(safari));
        QCOMPARE(ViewController::bookmarkPanelFolder(), safari);
    }

    void withoutGrant_adoptionFails()
    {
        ViewController controller;
        const QString path = fileIn(QStringLiteral("Bookmarks.plist"));
        LogCapture log;
        // The file exists and can be read, but init removed the grant and this call does not save
        // one. Without saving, adoption depends on a stored grant.
        QVERIFY(!controller.handleSelectedFile(QUrl::fromLocalFile(path), false, grantKey()));
        QVERIFY(log.contains(QStringLiteral("无法访问文件: ") + path));
        QVERIFY(!SyncState::watch_url());
        QVERIFY(!controller.fileWatcher);
    }

    // Saving stores the grant and its file name; adopting again without saving watches the
    // granted file whatever URL is passed.
    void adoption_watchesTheGrantedFile()
    {
        ViewController controller;
        const QString path = fileIn(QStringLiteral("Bookmarks.plist"));
        // Saving is requested here, so one call stores both entries, sets the watch URL and starts
        // the watcher.
        QVERIFY(controller.handleSelectedFile(QUrl::fromLocalFile(path), true, grantKey()));
        QCOMPARE(defaults().string(grantKey() + QStringLiteral("_filename")), QStringLiteral("Bookmarks.plist"));
        QVERIFY(defaults().data(grantKey()));
        QCOMPARE(SyncState::watch_url(), QUrl::fromLocalFile(path));
        QVERIFY(controller.fileWatcher && controller.fileWatcher->isRunning());

        // The URL passed in names a file that was never granted; the file to watch comes from the
        // stored grant.
        QVERIFY(controller.handleSelectedFile(
            QUrl::fromLocalFile(QStringLiteral("/elsewhere/x.plist")), false, grantKey()));
        QCOMPARE(SyncState::watch_url(), QUrl::fromLocalFile(path));
    }

    // A watcher that cannot start (here: its folder vanished) makes the adoption fail, logged and
    // with the error badge, so that the popover's request for the file answers with the failure.
    void watcherCannotStart_adoptionFails()
    {
        // A subfolder of its own, so that removing it does not take away the files of other tests.
        const QString folder = QFileInfo(ControllerTestKit::safariBookmarksPath()).dir().filePath(QStringLiteral("w"));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/Bookmarks.plist");
        ControllerTestKit::writeBookmarkFile(path, QStringLiteral("BookmarksBar[a]"));
        // The grant is written straight into the defaults, because handleSelectedFile would start
        // a watcher at once. It has to be made before the folder goes, since makeBookmarkData
        // needs the file.
        defaults().set(grantKey(), PlistValue(*ViewController::makeBookmarkData(QUrl::fromLocalFile(path))));
        defaults().setString(grantKey() + QStringLiteral("_filename"), QStringLiteral("Bookmarks.plist"));
        QVERIFY(QDir(folder).removeRecursively());
        ViewController controller;
        LogCapture log;
        QVERIFY(!controller.handleSelectedFile(QUrl::fromLocalFile(path), false, grantKey()));
        QVERIFY2(log.contains(QStringLiteral("❌ 文件监控启动失败: ") + path), qPrintable(log.text()));
        QVERIFY(!controller.fileWatcher);
        // The badge may change only after the event loop has run, so it is awaited.
        QTRY_COMPARE(controller.currentSyncBadge, SyncBadgeStatus::error);
    }

    void hostAccess_data()
    {
        QTest::addColumn<QString>("fileName"); // saved name; empty: none saved
        QTest::addColumn<bool>("deleteFile");
        QTest::addColumn<bool>("access");
        QTest::addColumn<bool>("authorized");
        QTest::newRow("granted") << QStringLiteral("Bookmarks.plist") << false << true << true;
        // The two questions differ: access needs the grant and the exact saved name, while the
        // authorized URL needs only a grant that resolves to an existing file. A missing or
        // differently written name therefore gives false and true.
        QTest::newRow("no file name") << QString() << false << false << true;
        QTest::newRow("name in lower case") << QStringLiteral("bookmarks.plist") << false << false << true;
        QTest::newRow("file gone: stale") << QStringLiteral("Bookmarks.plist") << true << false << false;
    }

    void hostAccess()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, deleteFile);
        QFETCH(bool, access);
        QFETCH(bool, authorized);
        ViewController controller;
        controller.identify = kToken;
        // Nothing is stored yet, so both answers have to be negative before the grant is added.
        QVERIFY(!controller.hasBookmarkAccess());
        QVERIFY(!controller.authorizedBookmarkFileURL());

        const QString path = fileIn(QStringLiteral("Bookmarks.plist"));
        defaults().set(grantKey(), PlistValue(*ViewController::makeBookmarkData(QUrl::fromLocalFile(path))));
        if (!fileName.isEmpty())
            defaults().setString(grantKey() + QStringLiteral("_filename"), fileName);
        if (deleteFile)
            QFile::remove(path);
        QCOMPARE(controller.hasBookmarkAccess(), access);
        QCOMPARE(controller.authorizedBookmarkFileURL().has_value(), authorized);
        if (authorized)
            QCOMPARE(*controller.authorizedBookmarkFileURL(), QUrl::fromLocalFile(path));
        // Asking does not clean up: even the stale grant stays in the defaults.
        QVERIFY(defaults().contains(grantKey()));
    }

    void picker_data()
    {
        QTest::addColumn<QString>("chosen"); // empty: cancelled
        QTest::addColumn<bool>("adopted");
        QTest::newRow("cancelled") << QString() << false;
        QTest::newRow("the bookmark file") << QStringLiteral("Bookmarks.plist") << true;
        QTest::newRow("another file") << QStringLiteral("History.plist") << false;
    }

    void picker()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, adopted);
        RecordingAlertPresenter alerts;
        // A chosen name also creates the file; no name makes the panel answer as if the user had
        // cancelled.
        ScriptedOpenPanel panel(chosen.isEmpty() ? std::nullopt : std::optional(QUrl::fromLocalFile(fileIn(chosen))));
        ViewController controller;
        // A token of its own keeps this key apart from the one that init resets, so its two
        // entries are removed by hand below.
        controller.identify = QStringLiteral("picker-token");
        const QString key = ViewController::bookmarkGrantKey(controller.identify);
        defaults().remove(key);
        defaults().remove(key + QStringLiteral("_filename"));
        const QStringList keysBefore = SyncState::FILE_WATCHER_KEY_SET();
        std::optional<bool> result;
        controller.presentBookmarkFilePicker([&result](bool ok) { result = ok; });
        // The callback has already run when the picker returns. Comparing optionals also fails if
        // it was never called, which a plain bool would hide as false.
        QCOMPARE(result, std::optional(adopted));
        QCOMPARE(panel.requests().first().prompt, MBS(QStringLiteral("openpanel.prompt"), QString()));
        QVERIFY(!panel.requests().first().window);
        if (adopted) {
            // An adopted key goes to the front of the list and appears there once, not twice; a
            // refused or cancelled choice leaves the list as it was.
            QCOMPARE(SyncState::FILE_WATCHER_KEY_SET().first(), key);
            QCOMPARE(SyncState::FILE_WATCHER_KEY_SET().count(key), 1);
        } else {
            QCOMPARE(SyncState::FILE_WATCHER_KEY_SET(), keysBefore);
        }
        QCOMPARE(controller.hasBookmarkAccess(), adopted);
    }

    void accessDenied_data()
    {
        QTest::addColumn<int>("sysErrno"); // 0: not a file error
        QTest::addColumn<bool>("denied");
        QTest::newRow("EACCES") << EACCES << true;
        QTest::newRow("EPERM") << EPERM << true;
        // A missing file is an error but not a refusal, so it must not count as denied access.
        QTest::newRow("ENOENT") << ENOENT << false;
        QTest::newRow("other error") << 0 << false;
    }

    void accessDenied()
    {
        QFETCH(int, sysErrno);
        QFETCH(bool, denied);
        // The value 0 selects an exception of another type, to show that the helper copes with
        // errors that carry no errno.
        const std::exception_ptr error = sysErrno ? std::make_exception_ptr(DomainError::fromErrno(
                                             QStringLiteral("POSIX"), sysErrno, QStringLiteral("f"), sysErrno))
                                                  : std::make_exception_ptr(std::runtime_error("x"));
        QCOMPARE(ViewController::isPlistAccessDeniedError(error), denied);
    }

    // Callers on several threads at once: one prompt for the whole run.
    void fullDiskAccessPrompt_oncePerRun()
    {
        RecordingAlertPresenter alerts(0);
        // All threads are created before the first one starts, which brings their calls close
        // together.
        QList<QThread *> callers;
        for (int i = 0; i < 4; ++i)
            callers << QThread::create([] { ViewController::promptForFullDiskAccessIfNeeded(); });
        for (QThread *caller : callers)
            caller->start();
        for (QThread *caller : callers) {
            // A QThread must have finished before it is deleted, so each is waited for first.
            caller->wait();
            delete caller;
        }
        // Waiting for the threads does not run the event loop, so the queued prompts are delivered
        // here, on the main thread.
        QCoreApplication::sendPostedEvents(); // every prompt the callers queued
        QCOMPARE(alerts.alerts().size(), 1);
        const Alert alert = alerts.alerts().first();
        QCOMPARE(alert.messageText, MBS(QStringLiteral("permission.fda.title"), QString()));
        QCOMPARE(alert.informativeText, MBS(QStringLiteral("permission.fda.info"), QString()));
        QCOMPARE(alert.buttons,
            (QStringList { MBS(QStringLiteral("permission.fda.grant"), QString()),
                MBS(QStringLiteral("permission.fda.later"), QString()) }));
        // A later call stays silent as well. What remembers the prompt lasts as long as the
        // process, so another test in this program could not expect to see it.
        ViewController::promptForFullDiskAccessIfNeeded();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(alerts.alerts().size(), 1);
    }

    void watcherSkips_inOrder_data()
    {
        QTest::addColumn<bool>("autoSync");
        QTest::addColumn<bool>("saving");
        QTest::addColumn<bool>("fromPush");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("recordsTime");
        // The rows overlap on purpose of order: all three reasons hold here and only the first is
        // reported. The next row drops that one and leaves saving ahead of the push.
        QTest::newRow("automatic sync off")
            << false << true << true << QStringLiteral("⏭️ 跳过上传: 自动同步已关闭") << false;
        QTest::newRow("saving") << true << true << true
                                << QStringLiteral("⏭️  跳过上传: 正在保存 plist 文件") << false;
        QTest::newRow("push download")
            << true << false << true
            << QStringLiteral(
                   "⏭️  跳过上传: 书签更新由 WebSocket 消息触发（记录时间，完成后补检）")
            << true;
        QTest::newRow("considered") << true << false << false << QStringLiteral("🔍 开始检测书签变化...") << false;
    }

    // Every event posts the change notification; the first skip that holds ends the handling.
    void watcherSkips_inOrder()
    {
        QFETCH(bool, autoSync);
        QFETCH(bool, saving);
        QFETCH(bool, fromPush);
        QFETCH(QString, line);
        QFETCH(bool, recordsTime);
        ViewController controller;
        const QString path = fileIn(QStringLiteral("Bookmarks.plist"));
        QVERIFY(controller.handleSelectedFile(QUrl::fromLocalFile(path), true, grantKey()));
        // Changed after the file was adopted, so the handler has to read the setting when the
        // event arrives, not when watching starts.
        defaults().setBool(ViewController::kAutoSyncKey, autoSync);
        // The hold lasts until the method ends, so saving is still in progress whenever the file
        // event comes in.
        std::optional<SyncState::SavingPlistHold> hold;
        if (saving)
            hold.emplace();
        SyncState::setIsUpdatingFromWebSocket(fromPush);
        // Cleared first, so a time found later can come only from this event.
        SyncState::setLastSkippedFileEventAt(std::nullopt);
        // The recorder and the log capture are set up before the file changes; an early event
        // would otherwise be missed.
        NotificationRecorder<QVariant> changed(kFileDidChange, QStringLiteral("x"));
        LogCapture log;

        // Replaced by a rename, as editors and the browser save.
        const QString replacement = path + QStringLiteral(".tmp");
        // The new content is written beside the watched file, because a rename works only within
        // one file system.
        ControllerTestKit::writeBookmarkFile(replacement, QStringLiteral("BookmarksBar[a b]"));
        QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()) == 0);

        QTRY_VERIFY(log.contains(line));
        // One rename may be reported as more than one event, so the count has only a lower bound.
        QVERIFY(changed.count() >= 1);
        QVERIFY(log.contains(QStringLiteral("📁 文件监控触发: ") + path));
        // The third text stops before the bracket, so it is a prefix of the full line in the data
        // row and startsWith matches it.
        const QStringList skips { QStringLiteral("⏭️ 跳过上传: 自动同步已关闭"),
            QStringLiteral("⏭️  跳过上传: 正在保存 plist 文件"),
            QStringLiteral("⏭️  跳过上传: 书签更新由 WebSocket 消息触发") };
        for (const QString &skip : skips)
            QCOMPARE(log.contains(skip), line.startsWith(skip));
        QTRY_COMPARE(SyncState::lastSkippedFileEventAt().has_value(), recordsTime);
        // An event that passes all skips leads on to the debounce timer; a skipped one must not
        // even log that checking began.
        if (line.startsWith(QStringLiteral("🔍")))
            QTRY_VERIFY(controller.debounceTimer);
        else
            QVERIFY(!log.contains(QStringLiteral("🔍 开始检测书签变化...")));
        // init does not touch this flag, so it is cleared here for the tests that follow.
        SyncState::setIsUpdatingFromWebSocket(false);
    }
};

VERDANE_WIDGET_TEST_MAIN(FileGrantTest)
#include "tst_filegrant.moc"
