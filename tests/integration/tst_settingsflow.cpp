/*
 * Drives the shares list, the recover history, the iCloud strategy pane and the suggestion box
 * against a fake server and desktop. Clicks or direct store calls start each operation, and the
 * outcome is read from the requests the server recorded, the clipboard, the store's state or the
 * settings on disk. Replies are keyed by a request number and set before the step that needs them.
 * Every test gets its own logged-in rig, so request counts start afresh.
 */
#include "ControllerStoreRig.h"
#include "FakeDesktop.h"
#include "FakeServer.h"
#include "LanguageManager.h"
#include "MenuBar/Components/MBButton.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBRadioButton.h"
#include "MenuBar/Components/MBTextAreaField.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/Screens/Settings/SettingsScreenViewController.h"
#include "MenuBar/Screens/Settings/SuggestPane.h"
#include "MenuBar/Screens/Settings/SyncOptionPane.h"
#include "MenuBar/Screens/Shares/ShareRowView.h"
#include "MenuBar/Screens/Shares/SharesScreenViewController.h"
#include "MenuBar/Services/MenuBarIntentAdapter.h"
#include "MenuBar/State/AppStateStore.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "ViewController/ViewController.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Ids and titles count from zero: shares(2) gives s0/t0 and s1/t1, so a test can tell from an id
// which row it hit.
QJsonArray shares(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(
            QJsonObject { { "shareId", QStringLiteral("s%1").arg(i) }, { "title", QStringLiteral("t%1").arg(i) } });
    return list;
}

} // namespace

// The settings and shares screens' operations through the real store, adapter and a logged-in controller.
class SettingsFlowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerStoreRig> m_rig;

private Q_SLOTS:
    void initTestCase()
    {
        Timing::setScale(0.05);
        // The shares test compares a note with its Chinese wording, so the language must not
        // depend on the machine.
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
    }

    void init()
    {
        m_rig = std::make_unique<ControllerStoreRig>();
        // Set before the session is adopted, so that a 1009 request from then on finds its answer.
        m_rig->server->setReply("1009", FakeServer::Reply::ok());
        m_rig->controller->adoptSessionAfterLogin(QStringLiteral("session-token"), QStringLiteral("ann"));
        m_rig->attach();
        // A failure here makes Qt Test skip the test function, so the bodies can rely on a login.
        QVERIFY(m_rig->store->state().login.isLoggedIn());
    }

    // Runs after the test function has returned, so its screens and panes, which were given a raw
    // store pointer, are gone before the rig.
    void cleanup() { m_rig.reset(); }

    void shares_fiveRowsThenDeleteAndCopy()
    {
        m_rig->server->setReply("1030", FakeServer::Reply::ok({ { "shares", shares(8) } }));
        auto screen = std::make_shared<SharesScreenViewController>(m_rig->store.get());
        screen->view()->resize(400, 600);
        screen->startObservingHost();
        QTRY_COMPARE(screen->mode(), SharesScreenViewController::Mode::list);
        // Eight shares with five rows shown leave three, the number in the note.
        QCOMPARE(screen->rowViews().size(), 5);
        QVERIFY(screen->isNoteShown());
        QCOMPARE(screen->noteText(), QStringLiteral("还有 3 条分享未显示，请到网页端查看全部"));

        m_rig->server->setReply("1029", FakeServer::Reply::ok());
        screen->rowViews().first()->deleteButton()->click();
        // Looked up without waiting: the panel must exist as soon as the click returns. The delete
        // goes on only from its primary button.
        auto *panel = screen->view()->findChild<MBModalPanel *>();
        QVERIFY(panel);
        panel->primaryButton()->click();
        QTRY_COMPARE(m_rig->store->state().shares->size(), 7);
        QCOMPARE(m_rig->server->requests("1029").size(), 1);
        QCOMPARE(m_rig->server->requests("1029").first().jsonBody().value("shareId").toString(), QStringLiteral("s0"));
        // Still the one request from the start: the list went from 8 to 7 without being fetched
        // again.
        QCOMPARE(m_rig->server->requests("1030").size(), 1);
        QCOMPARE(screen->rowViews().size(), 5);

        // The rows are asked for again because the delete changed them: s0 is gone and the first
        // row is now s1, as the copied link shows.
        screen->rowViews().first()->copyButton()->click();
        QTRY_VERIFY(m_rig->desktop->clipboard.has_value());
        QVERIFY(m_rig->desktop->clipboard->endsWith(QStringLiteral("/share_view.html?id=s1")));
    }

    void history_listRestoreKeep()
    {
        m_rig->server->setReply("1014",
            FakeServer::Reply::ok({ { "data", QJsonArray { QJsonObject { { "time", "5" } }, QJsonObject { { "time", "7" } } } } }));
        m_rig->server->setReply("1015", FakeServer::Reply::ok());
        m_rig->server->setReply("1016", FakeServer::Reply::ok());
        // An empty optional is the result expected of a successful call.
        QCOMPARE(TaskWait::blockingWait(m_rig->store->loadRecoverHistory()), std::nullopt);
        QCOMPARE(m_rig->server->requests("1014").size(), 1);
        QCOMPARE(TaskWait::blockingWait(m_rig->store->recoverHistory(MBHistoryRecord { 5, std::nullopt })), std::nullopt);
        QCOMPARE(m_rig->server->requests("1015").size(), 1);
        // The record's time travels as a request header, while the tag of 1016 below is in the
        // JSON body.
        QCOMPARE(m_rig->server->requests("1015").first().header("time"), QByteArray("5"));
        QCOMPARE(TaskWait::blockingWait(
                     m_rig->store->setRecoverPermanent(MBHistoryRecord { 7, std::nullopt }, QStringLiteral("kept"), true)),
            std::nullopt);
        QCOMPARE(m_rig->server->requests("1016").size(), 1);
        QCOMPARE(m_rig->server->requests("1016").first().jsonBody().value("tag").toString(), QStringLiteral("kept"));
    }

    void strategy_bothWaysThroughThePane_onDisk()
    {
        // Opens the settings file anew on each call, so that polling sees what has been written by
        // then.
        const auto keepsOnDisk = [] {
            return UserDefaults(UserDefaults::standardPath()).boolean(QStringLiteral("dashboard.keepICloudBookmarks"));
        };
        QWidget window;
        window.resize(400, 400);
        auto *pane = new SyncOptionPane(m_rig->store.get(), &window);
        pane->applyLocalizedText();
        pane->keepICloudRadio()->performClick();
        QTRY_VERIFY(keepsOnDisk());

        pane->ignoreICloudRadio()->performClick();
        auto *panel = window.findChild<MBModalPanel *>();
        QVERIFY(panel);
        // Opening the panel must change nothing yet; the setting flips only after the primary
        // button.
        QVERIFY(keepsOnDisk());
        panel->primaryButton()->click();
        QTRY_VERIFY(!keepsOnDisk());
        QCOMPARE(m_rig->store->syncStrategy(), BookmarkSyncPreference(BookmarkSyncPreference::ignoreICloud));
    }

    void suggestion_sendsNothingAndKeepsItsText()
    {
        m_rig->server->setReply("1014", FakeServer::Reply::ok({ { "data", QJsonArray {} } }));
        auto screen = std::make_shared<SettingsScreenViewController>(m_rig->store.get());
        screen->view()->resize(400, 600);
        // The history load has to finish first, or its request could arrive after the count below
        // is taken and spoil the comparison.
        QTRY_COMPARE(m_rig->store->state().recover.loadState, MBRecoverLoadState::loaded);
        QPlainTextEdit *editor = screen->suggestPane()->inputField()->editor();
        editor->insertPlainText(QStringLiteral("more colours"));
        const qsizetype before = m_rig->server->requests().size();
        screen->suggestPane()->submitButton()->click();
        // The toast shows that the click has been handled, so the request count is compared only
        // after it.
        QTRY_VERIFY(!screen->view()->findChildren<MBToast *>().isEmpty());
        QCOMPARE(m_rig->server->requests().size(), before);
        QCOMPARE(editor->toPlainText(), QStringLiteral("more colours"));
    }
};

VERDANE_WIDGET_TEST_MAIN(SettingsFlowTest)
#include "tst_settingsflow.moc"
