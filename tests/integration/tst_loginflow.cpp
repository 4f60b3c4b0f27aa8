/*
 * Follows one login from keystrokes in the popover to the sync screen, with the real store and
 * controller talking to a fake server. The rig has to be attached and the reply scripted before
 * the root view is built and the button clicked. The test then compares what was typed with what
 * was sent and shown, and waits for the sync screen's background loads to finish so that none is
 * still running when the server goes away.
 */
#include "ControllerStoreRig.h"
#include "FakeServer.h"
#include "LanguageManager.h"
#include "LogCapture.h"
#include "MenuBar/Components/MBButton.h"
#include "MenuBar/Components/MBInputField.h"
#include "MenuBar/Screens/Login/LoginScreenViewController.h"
#include "MenuBar/Screens/Sync/MBElidedLabel.h"
#include "MenuBar/Screens/Sync/SyncDashboardView.h"
#include "MenuBar/Screens/Sync/SyncScreenViewController.h"
#include "MenuBar/Services/MenuBarIntentAdapter.h"
#include "MenuBar/Shell/MenuBarRootViewController.h"
#include "RequestMarker.h"
#include "MenuBar/State/AppStateStore.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "ViewController/ViewController.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QtTest>

// A login typed into the popover, carried out by the real store, intents and sync controller
// against the loopback server, up to the sync screen.
class LoginFlowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Timing::setScale(0.05);
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
    }

    void login_reachesTheSyncScreen()
    {
        ControllerStoreRig rig;
        rig.attach();
        FakeServer &server = *rig.server;
        const QString account = QStringLiteral("ann@example.test");
        // Outer blanks and quotes are deliberate: the password must arrive unchanged, while the
        // blanks typed before the account name are trimmed.
        const QString password = QStringLiteral(" p@ss \"word\" ");
        const QString token = QStringLiteral("session-token-4711");
        QJsonObject reply { { "success", true }, { "identify", token }, { "username", account } };
        server.setReply("1000", FakeServer::Reply::json(reply));
        LogCapture log;

        // Created after the rig and so destroyed before it, since the view works on the rig's
        // store.
        MenuBarRootViewController root(*rig.store);
        root.view()->resize(400, 600);
        auto *login = qobject_cast<LoginScreenViewController *>(root.currentScreen());
        QVERIFY(login);
        QTest::keyClicks(login->usernameField()->findChild<QLineEdit *>(), QStringLiteral("  ") + account);
        QTest::keyClicks(login->passwordField()->findChild<QLineEdit *>(), password);
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);

        // The cast gives null for as long as the login screen is showing, so this polls until the
        // screen has been switched.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<SyncScreenViewController *>(root.currentScreen()), 10000);
        auto *sync = qobject_cast<SyncScreenViewController *>(root.currentScreen());
        QCOMPARE(sync->dashboard()->emailLabel()->fullText(), account);
        const QList<FakeServer::Request> requests = server.requests("1000");
        QCOMPARE(requests.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(requests.first().body).object();
        QCOMPARE(body.value(QStringLiteral("username")).toString(), account);
        QCOMPARE(body.value(QStringLiteral("password")).toString(), password);
        // The sync screen's own loads end before the server goes: the share list and the version
        // history say so in the log, other requests started before this marker are answered first.
        const auto ended = [&log](const QString &load) {
            // Failure counts as an end too: what matters is that the load is over, not how it
            // turned out.
            return log.contains(load + QStringLiteral("已加载")) || log.contains(load + QStringLiteral("加载失败"));
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            ended(QStringLiteral("[MenuBar] 分享列表")) && ended(QStringLiteral("[MenuBar] 历史版本")), 30000);
        QVERIFY(RequestMarker::send(server.url()));
        const QString text = log.text();
        // Searching for the trimmed password also catches a log line that dropped its outer
        // blanks.
        QVERIFY(!text.contains(password.trimmed()));
        QVERIFY(!text.contains(token));
    }
};

VERDANE_WIDGET_TEST_MAIN(LoginFlowTest)
#include "tst_loginflow.moc"
