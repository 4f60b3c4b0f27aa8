#include "ControllerTestKit.h"
#include "FakeServer.h"
#include "FaultInjection.h"
#include "LogCapture.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "ViewController/ViewController.h"
#include "platform/SessionTokenStore.h"
#include "platform/UserDefaults.h"

#include <QTimer>

using Reply = FakeServer::Reply;

namespace {

const QString kToken = QStringLiteral("host-token");

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// While it lives every write of the settings file fails: a folder stands at the file's path.
class BlockedSettings
{
public:
    BlockedSettings()
    {
        QFile::remove(m_path);
        QDir().mkpath(m_path + QStringLiteral("/blocker"));
    }
    ~BlockedSettings()
    {
        QDir(m_path).removeRecursively();
        defaults().synchronize();
    }

private:
    const QString m_path = UserDefaults::standardPath();
};

} // namespace

// What the menu-bar host calls: the sync settings with their side effects, the session queries
// and logout.
class HostOperationsTest : public QObject
{
    Q_OBJECT

private:
    FakeServer *m_server = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        Timing::setScale(0.01);
        m_server = new FakeServer(this);
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", m_server->urlString().toUtf8());
        m_server->setReply("1006", Reply::json({ { "version", "1" }, { "data", "[]" } }));
    }

    void init()
    {
        global_identify = kToken;
        defaults().remove(ViewController::kAutoSyncKey);
        defaults().remove(ViewController::kKeepICloudKey);
    }

    void settings_readOnlyBooleans()
    {
        ViewController controller;
        defaults().setString(ViewController::kAutoSyncKey, QStringLiteral("true"));
        defaults().setString(ViewController::kKeepICloudKey, QStringLiteral("true"));
        QVERIFY(!controller.isAutoSyncEnabled());
        QVERIFY(!ViewController::dashboardAutoSyncAllowed());
        QVERIFY(!controller.keepsICloudBookmarks());
    }

    // Writing the current value does nothing; switching on connects and checks, switching off
    // cancels a pending automatic upload.
    void autoSync_switch()
    {
        ViewController controller;
        // The check asks the server only for a file the account holds a grant for.
        const QString path = ControllerTestKit::safariBookmarksPath();
        ControllerTestKit::writeBookmarkFile(path, QStringLiteral("BookmarksBar[a]"));
        controller.identify = kToken;
        QVERIFY(controller.handleSelectedFile(QUrl::fromLocalFile(path), true, ViewController::bookmarkGrantKey(kToken)));
        LogCapture log;
        controller.setAutoSyncEnabled(false);
        QVERIFY(log.text().isEmpty());
        QVERIFY(!defaults().contains(ViewController::kAutoSyncKey));

        const qsizetype checks = m_server->requests("1006").size();
        controller.setAutoSyncEnabled(true);
        QVERIFY(defaults().boolean(ViewController::kAutoSyncKey));
        QVERIFY(log.contains(QStringLiteral("自动同步已开启：建立 WebSocket 长连接（推送驱动，无定时请求）")));
        QVERIFY(log.contains(QStringLiteral("菜单栏：自动同步已开启，建立 WebSocket 连接")));
        QTRY_COMPARE(m_server->requests("1006").size(), checks + 1);

        controller.armUploadDebounce(60.0, QUrl::fromLocalFile(QStringLiteral("/nowhere/Bookmarks.plist")));
        QTRY_VERIFY(controller.debounceTimer);
        controller.setAutoSyncEnabled(false);
        QVERIFY(!controller.debounceTimer);
        QVERIFY(log.contains(QStringLiteral("自动同步已关闭：断开 WebSocket 长连接，改为手动同步")));
    }

    void startAutoSync_whileOff_checksNothing()
    {
        ViewController controller;
        LogCapture log;
        const qsizetype checks = m_server->requests("1006").size();
        controller.startAutoSync();
        QVERIFY(log.contains(QStringLiteral("自动同步已关闭：不建立长连接、不做版本核对（仅手动同步）")));
        // A check would have been queued on the sync chain before this marker, so run before it.
        bool done = false;
        controller.enqueueSync([&done]() -> QCoro::Task<void> {
            done = true;
            co_return;
        });
        QTRY_VERIFY(done);
        QCOMPARE(m_server->requests("1006").size(), checks);
    }

    void keepICloud_switch()
    {
        ViewController controller;
        LogCapture log;
        controller.setKeepsICloudBookmarks(false);
        QVERIFY(log.text().isEmpty());
        controller.setKeepsICloudBookmarks(true);
        QVERIFY(controller.keepsICloudBookmarks());
        QVERIFY(log.contains(QStringLiteral("保留 iCloud 书签已开启：下载只新增，不改/删/移动")));
        controller.setKeepsICloudBookmarks(false);
        QVERIFY(log.contains(QStringLiteral("保留 iCloud 书签已关闭：下载将完全覆盖本地书签栏")));
    }

    // A switch whose setting cannot be written keeps its saved state, which the popover reads
    // back, and does nothing else.
    void switch_settingsNotWritten_keepsItsState_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("automatic sync") << ViewController::kAutoSyncKey;
        QTest::newRow("keep iCloud") << ViewController::kKeepICloudKey;
    }

    void switch_settingsNotWritten_keepsItsState()
    {
        QFETCH(QString, key);
        const bool autoSync = key == ViewController::kAutoSyncKey;
        ViewController controller;
        LogCapture log;
        {
            BlockedSettings blocked;
            if (autoSync)
                controller.setAutoSyncEnabled(true);
            else
                controller.setKeepsICloudBookmarks(true);
            QVERIFY(!(autoSync ? controller.isAutoSyncEnabled() : controller.keepsICloudBookmarks()));
            QVERIFY(!defaults().contains(key));
        }
        QVERIFY2(log.contains(QStringLiteral("❌ 设置未能保存(%1)，保持原值").arg(key)), qPrintable(log.text()));
        QVERIFY(!log.contains(QStringLiteral("已开启")));
        QVERIFY(!UserDefaults(UserDefaults::standardPath()).contains(key));
    }

    // Logout forgets the session, cancels a pending upload and stops watching the file; the grant
    // stays, the account's own, for its next login.
    void logout()
    {
        ViewController controller;
        controller.identify = kToken;
        const QString path = ControllerTestKit::safariBookmarksPath();
        ControllerTestKit::writeBookmarkFile(path, QStringLiteral("BookmarksBar[a]"));
        QVERIFY(
            controller.handleSelectedFile(QUrl::fromLocalFile(path), true, ViewController::bookmarkGrantKey(kToken)));
        defaults().setString(QStringLiteral("saved_username"), QStringLiteral("ann"));
        QVERIFY(controller.isLoggedIn());
        QCOMPARE(controller.savedUsername(), QStringLiteral("ann"));
        QVERIFY(controller.hasBookmarkAccess());
        QVERIFY(controller.hasLocalBookmarks());
        controller.armUploadDebounce(60.0, QUrl::fromLocalFile(path));
        QTRY_VERIFY(controller.debounceTimer);

        LogCapture log;
        QVERIFY(controller.performLogout());
        QVERIFY(log.contains(QStringLiteral("🔓 用户执行登出操作")));
        QVERIFY(log.contains(QStringLiteral("✅ 登出完成：WebSocket 已断开，账号信息已清除，文件授权已保留")));
        // No secret service answers here, so nothing confirms the removal: the settings file keeps
        // an empty token and the next start is logged out.
        QVERIFY(log.contains(
            QStringLiteral("⚠️ 未能从密钥存储中删除登录令牌：已清除设置中的副本，下次启动保持登出")));
        QCOMPARE(defaults().string(QStringLiteral("global_identify")), std::optional(QString()));
        QCOMPARE(SessionTokenStore::shared().load(), QString());
        QVERIFY(!controller.isLoggedIn());
        QVERIFY(controller.identify.isEmpty());
        QVERIFY(controller.savedUsername().isEmpty());
        QVERIFY(!controller.debounceTimer);
        QVERIFY(!controller.hasBookmarkAccess());
        QVERIFY(defaults().contains(ViewController::bookmarkGrantKey(kToken)));
        QVERIFY(!SyncState::watch_url() && !controller.fileWatcher);
        QVERIFY(!controller.hasLocalBookmarks());

        log.reset();
        QVERIFY(!controller.performLogout());
        QVERIFY(log.text().isEmpty());

        LogCapture restore;
        controller.restoreBookmarkMonitoringForCurrentSession();
        QVERIFY(restore.text().isEmpty());
    }

    // A logout the settings file cannot take: this run is logged out, but the token is still on
    // disk for the next start, and the user and the log are told so instead of a success.
    void logout_settingsNotWritten_saysTheNextStartResumes()
    {
        ViewController controller;
        controller.identify = kToken;
        SessionTokenStore::shared().save(kToken); // no secret service answers here: into the settings file
        ControllerTestKit::RecordingAlertPresenter alerts;
        LogCapture log;
        {
            const FaultInjection::FullDisk full;
            QVERIFY(controller.performLogout());
        }
        QVERIFY(!controller.isLoggedIn());
        QCOMPARE(SessionTokenStore::shared().load(), QString());
        QCOMPARE(UserDefaults(UserDefaults::standardPath()).string(SessionTokenStore::kKey), kToken);
        QVERIFY2(log.contains(QStringLiteral("❌ 登出未能写入设置文件：登录令牌仍保存在磁盘上，下次启动将恢复登录")),
            qPrintable(log.text()));
        QVERIFY(!log.contains(QStringLiteral("✅ 登出完成")));
        QVERIFY(!log.contains(QStringLiteral("下次启动保持登出")));
        QCOMPARE(alerts.alerts().size(), 1);
        const QString told = MBS(QStringLiteral("alert.logout_not_saved.info"), QString());
        QVERIFY(!told.isEmpty());
        QCOMPARE(alerts.alerts().constFirst().informativeText, told);
    }
};

VERDANE_TEST_MAIN(HostOperationsTest)
#include "tst_hostoperations.moc"
