/*
 * Exercises login and registration in the legacy window from the filled-in fields to the request
 * on the wire, the session state, the alerts and the log. A Form wires a controller to a fake
 * server, which files requests by code: 1000 for login, 1001 for registration, 1006 for the
 * version check. Tests script a reply, trigger the action, wait for a visible sign that it was
 * handled, and only then check what must not have happened. The session token and the saved user
 * name live outside the Form, so they are cleared before each test.
 */
#include "ControllerTestKit.h"
#include "FakeServer.h"
#include "LogCapture.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "RequestMarker.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "ViewController/MainInterface.h"
#include "ViewController/ViewController.h"
#include "platform/UserDefaults.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

using ControllerTestKit::RecordingAlertPresenter;
using ControllerTestKit::ScriptedOpenPanel;

namespace {

// Distinctive values, because the tests search the log for them to show that neither is written
// there.
const QString kPassword = QStringLiteral("pw-Secret-41");
const QString kToken = QStringLiteral("tok-5a7e1c0ffee");

// The legacy window against the fake server: the international region points at it, the
// China-mainland one nowhere, and the pop-up selects the international one.
struct Form
{
    // Declared first and therefore destroyed last, so the server outlives the controller that
    // talks to it.
    FakeServer server;
    MainInterface::Objects ui = MainInterface::make();
    ViewController controller;
    RecordingAlertPresenter alerts { 0 };
    ScriptedOpenPanel panel;

    Form()
    {
        // Both addresses are set before the selector is set up. A request sent for the wrong
        // region would go to the unreachable address and never show up in the server's list.
        qputenv("VERDANE_API_URL_INTERNATIONAL", server.urlString().toUtf8());
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", FakeServer::unreachableUrlString().toUtf8());
        MainInterface::connect(controller, ui);
        controller.setupRegionSelector();
        controller.setupLegacyInterface();
        // The choice is made by the entry's data, not its label, and only after the setup calls:
        // findData() returns -1 for a missing entry, which would leave nothing selected.
        auto *regions = ui.window->findChild<QComboBox *>(QStringLiteral("RegionSelector"));
        regions->setCurrentIndex(regions->findData(QStringLiteral("international")));
    }
    void fill(const QString &name, const QString &secret)
    {
        controller.userName->setText(name);
        controller.password->setText(secret);
    }
};

// Builds the complete alert a test expects. Title and single button are the same for each notice,
// so only the style and the key of the text vary.
Alert notice(Alert::Style style, const char *infoKey)
{
    return { style, MBS(QStringLiteral("common.notice"), QString()), MBS(QLatin1String(infoKey), QString()),
        { MBS(QStringLiteral("common.ok"), QString()) } };
}

} // namespace

// Lets QCOMPARE compare whole lists of alerts, since QList compares element by element with this
// operator. It stands outside the anonymous namespace so that argument-dependent lookup can find
// it from inside Qt's templates.
inline bool operator==(const Alert &a, const Alert &b)
{
    return a.style == b.style && a.messageText == b.messageText && a.informativeText == b.informativeText
        && a.buttons == b.buttons;
}

// The legacy login and registration form against the fake server.
class LegacyLoginTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Every request keeps a deadline of seconds, time enough for the 4 MiB reply on a busy machine.
        Timing::setScale(0.1);
        UserDefaults::standard().setString(QStringLiteral("selectedLanguage"), QStringLiteral("en"));
    }

    // Qt Test runs this before each test function and each data row. Without it, a token adopted
    // by one row would satisfy the next row's wait at once, or break its check that nothing was
    // adopted.
    void init()
    {
        UserDefaults::standard().remove(QStringLiteral("saved_username"));
        global_identify.clear();
    }

    void login_sendsOneTrimmedRequestAndAdoptsTheSession_data()
    {
        QTest::addColumn<bool>("byReturnKey");
        QTest::newRow("login button") << false;
        QTest::newRow("return in the password field") << true;
    }

    void login_sendsOneTrimmedRequestAndAdoptsTheSession()
    {
        QFETCH(bool, byReturnKey);
        Form form;
        form.server.setReply("1000", FakeServer::Reply::json({ { "success", true }, { "identify", kToken } }));
        // Blanks surround both values: "  alice \n" must arrive as "alice", and the password
        // without its leading space and trailing tab.
        form.fill(QStringLiteral("  alice \n"), QStringLiteral(" ") + kPassword + QStringLiteral("\t"));
        LogCapture log;

        if (byReturnKey)
            QTest::keyClick(form.controller.password, Qt::Key_Return);
        else
            form.controller.loginButton->click();

        // The token is set only once the reply has been handled, so waiting for it lets the checks
        // below read settled state.
        QTRY_COMPARE(global_identify, kToken);
        QCOMPARE(form.controller.identify, kToken);
        // A count of one also rules out the Return key submitting the form twice.
        QCOMPARE(form.server.requests("1000").size(), 1);
        const FakeServer::Request request = form.server.requests("1000").first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        for (const char *absent : { "identify", "lang", "version" })
            QVERIFY2(!request.hasHeader(absent), absent);
        QCOMPARE(request.jsonBody(), (QJsonObject { { "username", "alice" }, { "password", kPassword } }));
        QCOMPARE(form.controller.savedUsername(), QStringLiteral("alice"));
        // The user name's line is found by position, so adding or removing a menu item before
        // index 7 means changing this number.
        QTRY_COMPARE(
            ViewController::attributedTitle(form.ui.myMenu->actions().at(7))->content, QStringLiteral("alice"));
        // The user name is expected in the log, while the password and the token must be absent
        // from all of it.
        QVERIFY(log.contains(QStringLiteral("  - 用户名: alice")));
        QVERIFY(!LogCapture::wholeLog().contains(kPassword));
        QVERIFY(!LogCapture::wholeLog().contains(kToken));
        QVERIFY(form.alerts.alerts().isEmpty());
    }

    // Each row pairs a reply with the log line that marks it as handled and with whether the
    // session is adopted. An empty log line means that there is none to wait for.
    void loginReply_data()
    {
        QTest::addColumn<FakeServer::Reply>("reply");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("adopted");
        using Reply = FakeServer::Reply;
        const QJsonObject good { { "success", true }, { "identify", kToken } };
        QTest::newRow("success") << Reply::json(good) << "是否成功: true" << true;
        QTest::newRow("status 500 is not read") << Reply::json(good, 500) << "是否成功: true" << true;
        QTest::newRow("success false") << Reply::json({ { "success", false }, { "message", "no" } })
                                       << "是否成功: false" << false;
        // The text "true" is not converted to a boolean, so the valid token beside it is not
        // adopted either.
        QTest::newRow("success as text") << Reply::json({ { "success", "true" }, { "identify", kToken } })
                                         << "无法解析 'success' 字段为 Bool 类型" << false;
        QTest::newRow("no identify") << Reply::json({ { "success", true } }) << "无法获取 identify 字段" << false;
        QTest::newRow("empty identify") << Reply::json({ { "success", true }, { "identify", "" } })
                                        << "无法获取 identify 字段" << false;
        QTest::newRow("identify a number")
            << Reply::json({ { "success", true }, { "identify", 7 } }) << "无法获取 identify 字段" << false;
        // The value is refused whole and logged like a missing one; it is not cut down to the part
        // before the line break.
        QTest::newRow("identify with CR LF and a header")
            << Reply::json({ { "success", true }, { "identify", "tok-1234\r\nX-Injected: yes" } })
            << "无法获取 identify 字段" << false;
        QTest::newRow("identify not ASCII")
            << Reply::json({ { "success", true }, { "identify", "tök-12345" } }) << "无法获取 identify 字段" << false;
        QTest::newRow("not JSON") << Reply::raw("success", "text/plain") << "JSON 转换失败" << false;
        QTest::newRow("empty body") << Reply::raw("", "application/json") << "JSON 转换失败" << false;
        // The padding alone is 4 << 20 = 4194304 characters, and the other fields push the body
        // past 4 MiB. The reply is otherwise a good one, so only its size can cause the refusal.
        QTest::newRow("past the account reply cap")
            << Reply::json(
                   { { "success", true }, { "identify", kToken }, { "pad", QString(4 << 20, QLatin1Char('x')) } })
            << "请求失败: 服务器回复超过大小上限" << false;
        // Only the start of the line is matched, as the network error's own text follows it.
        QTest::newRow("dropped") << Reply::dropped() << "请求失败: " << false;
        // Valid JSON, but an array and not an object, so there is no success field to look up.
        QTest::newRow("array") << Reply::raw("[true]", "application/json") << "" << false;
        // The bytes FF and FE never occur in UTF-8, so this body cannot be decoded as text.
        QTest::newRow("not UTF-8") << Reply::raw("{\"success\":true,\"identify\":\"\xff\xfe\"}", "application/json")
                                   << "" << false;
    }

    void loginReply()
    {
        QFETCH(FakeServer::Reply, reply);
        QFETCH(QString, logLine);
        QFETCH(bool, adopted);
        Form form;
        form.server.setReply("1000", reply);
        form.fill(QStringLiteral("bob"), kPassword);
        LogCapture log;

        form.controller.OnLoginClick1();

        // This shows only that the request has arrived. The reply may still be on its way, so the
        // branches below wait for it to be handled.
        QVERIFY(form.server.waitForRequests(1));
        if (logLine.isEmpty()) {
            // Nothing is logged for these: a later request's answer, sent after this reply, is read
            // after it; then look for effects.
            QVERIFY(RequestMarker::send(form.server.url()));
            QVERIFY(!log.contains(QStringLiteral("是否成功")));
            QVERIFY(!log.contains(QStringLiteral("JSON 转换失败")));
        } else {
            QTRY_VERIFY(log.contains(logLine));
        }
        // For a refused reply this holds from the start, because init() cleared the token. It
        // means something only after the wait for the log line or the marker above.
        QTRY_COMPARE(global_identify.isEmpty(), !adopted);
        QCOMPARE(form.controller.savedUsername().isEmpty(), !adopted);
        QCOMPARE(form.server.requests("1000").size(), 1);
        QVERIFY(!log.contains(kToken));
    }

    // Each blank field gives one warning. A login with a blank field sends nothing, whereas a
    // registration warns and is sent all the same: two blanks give two warnings and 0 requests for
    // a login, but 1 request for a registration.
    void blankFields_data()
    {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<int>("requests");
        QTest::newRow("login, both blank") << false << ""
                                           << "" << 2 << 0;
        QTest::newRow("login, name of blanks and line breaks") << false << " \n\t "
                                                               << "pw" << 1 << 0;
        QTest::newRow("login, blank password") << false << "carol"
                                               << "   " << 1 << 0;
        QTest::newRow("registration, blank password is sent") << true << "carol"
                                                              << " " << 1 << 1;
        QTest::newRow("registration, both blank are sent") << true << ""
                                                           << "" << 2 << 1;
    }

    void blankFields()
    {
        QFETCH(bool, registration);
        QFETCH(QString, name);
        QFETCH(QString, secret);
        QFETCH(int, warnings);
        QFETCH(int, requests);
        Form form;
        form.fill(name, secret);
        LogCapture log;

        if (registration)
            form.controller.registerButton->click();
        else
            form.controller.loginButton->click();

        const QByteArray code = registration ? "1001" : "1000";
        // When no request is expected there is nothing to wait for, so a marker request is sent
        // instead; once it is through, an earlier login would have been counted.
        if (requests)
            QVERIFY(form.server.waitForRequests(requests));
        else
            QVERIFY(RequestMarker::send(form.server.url()));
        QCOMPARE(form.server.requests(code).size(), requests);
        // Builds the expected list as that many copies of one notice, so two blank fields must
        // raise the same alert twice.
        QCOMPARE(form.alerts.alerts(), QList<Alert>(warnings, notice(Alert::Style::Warning, "alert.empty_field.info")));
        QCOMPARE(log.text().count(QStringLiteral("文本框为空")), warnings);
        if (requests)
            QCOMPARE(form.server.requests(code).first().jsonBody(),
                (QJsonObject { { "username", name.trimmed() }, { "password", secret.trimmed() } }));
    }

    // A registration logs nobody in: the version check that follows asks for a login and sends
    // nothing.
    void registration_notices_andItsCheckAsksForALogin()
    {
        Form form;
        // The reply offers a token on purpose: the empty session checked at the end shows that
        // registration ignores it.
        form.server.setReply("1001", FakeServer::Reply::json({ { "success", true }, { "identify", kToken } }));
        form.fill(QStringLiteral("dave"), kPassword);
        LogCapture log;

        form.controller.registerButton->click();

        QTRY_COMPARE(
            form.alerts.alerts(), QList<Alert> { notice(Alert::Style::Informational, "alert.register_success.info") });
        QTRY_VERIFY(log.contains(QStringLiteral("succes")));
        // Wait for the version check to report its decision before looking for its request; looked
        // at earlier, the empty list would prove nothing.
        QTRY_VERIFY(log.contains(QStringLiteral("❌ 未登录（无会话令牌），无法检查书签版本，请先登录")));
        QVERIFY(form.server.requests("1006").isEmpty());
        const FakeServer::Request request = form.server.requests("1001").first();
        QCOMPARE(request.header("code"), QByteArray("1001"));
        QCOMPARE(request.jsonBody(), (QJsonObject { { "username", "dave" }, { "password", kPassword } }));
        QVERIFY(global_identify.isEmpty());
        QVERIFY(form.controller.savedUsername().isEmpty());
        QVERIFY(!LogCapture::wholeLog().contains(kPassword));
    }

    // The address lacks its closing bracket, which makes it an invalid URL. The call must log that
    // and drop the request without ever invoking the callback.
    void sendPostRequest_unusableAddress_sendsNothing()
    {
        ViewController controller;
        LogCapture log;
        bool called = false;
        controller.sendPostRequest(QStringLiteral("http://[::1"), {}, {}, [&called](auto &&...) { called = true; });
        // Gives a callback that was merely queued the chance to run before the test claims it was
        // not called.
        QCoreApplication::processEvents();
        QVERIFY(log.contains(QStringLiteral("无效的 URL")));
        QVERIFY(!called);
    }
};

VERDANE_WIDGET_TEST_MAIN(LegacyLoginTest)
#include "tst_legacylogin.moc"
