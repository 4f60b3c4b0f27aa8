/*
 * Sends the five account operations of MBAuthService to a FakeServer and checks the requests that
 * arrive and the values or MBAuthError that come back. The data slots supply an operation or a
 * JSON reply, and the matching slot sets the reply under the operation's code, waits for the task
 * and compares. run() and codeOf() let one table cover all five operations, while service() builds
 * a client with known language and version. The Chinese error texts are compared literally, so the
 * language is fixed before the first test. The time scale is process-wide state: init() sets it
 * again before each row because the time-out rows lower it.
 */
#include "FakeServer.h"
#include "LanguageManager.h"
#include "MenuBar/Services/MBAuthService.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "Timing.h"

#include <QJsonArray>
#include <QJsonDocument>

using Reply = FakeServer::Reply;

namespace {

// The order is part of the meaning: codeOf() uses the enumerator's value as an index, so a new
// operation needs a code at the same position there and a case in run().
enum class Operation { Login, Register, PasswordReset, AccountSnapshot, DestroyAccount };

// Drops the results so that all operations share one task type; an MBAuthError still passes
// through co_await to whoever waits. The service is held by reference, so it must live until the
// task ends. Callers that pass a temporary therefore wait within the same full expression.
QCoro::Task<void> run(const MBAuthService &service, Operation operation)
{
    switch (operation) {
    case Operation::Login:
        co_await service.login(QStringLiteral("alice"), QStringLiteral("pw"));
        break;
    case Operation::Register:
        co_await service.registerAccount(QStringLiteral("alice"), QStringLiteral("pw"));
        break;
    case Operation::PasswordReset:
        // The address travels in the "username" field of the body, as the reset row of
        // envelope_data() expects.
        co_await service.requestPasswordReset(QStringLiteral("a@b.c"));
        break;
    case Operation::AccountSnapshot:
        co_await service.fetchAccountSnapshot();
        break;
    case Operation::DestroyAccount:
        co_await service.destroyAccount();
        break;
    }
}

QByteArray codeOf(Operation operation)
{
    // Same order as Operation: AccountSnapshot has the value 3 and so gives "1009". Swapping two
    // entries would set the fake reply under the wrong code.
    static const QByteArray codes[] = { "1000", "1001", "1021", "1009", "1008" };
    return codes[int(operation)];
}

// Shortens the reply rows. Text that does not parse gives an empty object rather than an error, so
// a typing slip in a row acts like a reply without fields.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

const QString kNetworkText = QStringLiteral("网络连接失败，请检查网络后重试");
// Shared by two error kinds, malformedResponse and a server refusal without a message, so the
// tests compare the kind as well as the text.
const QString kServerText = QStringLiteral("服务器返回异常，请稍后重试");

} // namespace

// Test columns hold their values in QVariant, which needs these types known to the metatype
// system.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(MBAuthError::Kind)
Q_DECLARE_METATYPE(MBProfile)

// The account requests against the fake server.
class MBAuthServiceTest : public QObject
{
    Q_OBJECT

private:
    // The failure tests loop over this list, so an operation left out here is not covered by them.
    const QList<Operation> m_operations { Operation::Login, Operation::Register, Operation::PasswordReset,
        Operation::AccountSnapshot, Operation::DestroyAccount };

    // The default token suits tests that do not care about it; envelope() passes nullopt and an
    // empty string to cover the two ways of having none. The language given here, zh-Hant, reaches
    // the server under another code, zh-TW.
    MBAuthService service(const FakeServer &server, std::optional<QString> identify = QStringLiteral("tok"))
    {
        return MBAuthService(
            server.urlString(), std::move(identify), QStringLiteral("zh-Hant"), QStringLiteral("2.3.4"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans")); // the texts compared below
    }

    // Request time-outs of seconds, time enough for any reply on a busy machine; the time-out rows
    // shorten them.
    void init() { Timing::setScale(0.1); }

    // The body column is the JSON object the server must have received; operations without input
    // expect an empty one.
    void envelope_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<std::optional<QString>>("identify");
        QTest::addColumn<QJsonObject>("body");

        const QJsonObject credentials { { "username", "alice" }, { "password", "pw" } };
        QTest::newRow("login") << Operation::Login << std::optional<QString>("tok") << credentials;
        QTest::newRow("register, no token") << Operation::Register << std::optional<QString>() << credentials;
        // An optional that holds an empty string differs from nullopt in the row above, yet both
        // must leave out the identify header.
        QTest::newRow("reset, empty token")
            << Operation::PasswordReset << std::optional<QString>(QString()) << QJsonObject { { "username", "a@b.c" } };
        QTest::newRow("snapshot") << Operation::AccountSnapshot << std::optional<QString>("tok") << QJsonObject();
        QTest::newRow("destroy") << Operation::DestroyAccount << std::optional<QString>("tok") << QJsonObject();
    }

    void envelope()
    {
        QFETCH(Operation, operation);
        QFETCH(std::optional<QString>, identify);
        QFETCH(QJsonObject, body);
        FakeServer server;
        // One reply serves all five operations: login and registration fail without a usable
        // token, so it carries one even where it is not needed.
        server.setReply(codeOf(operation), Reply::json({ { "success", true }, { "identify", "t" } }));

        TaskWait::blockingWait(run(service(server, identify), operation));

        // Exactly one request may arrive; a repeated or additional one would fail here.
        QCOMPARE(server.requests().size(), 1);
        const FakeServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        // The path is the same for all operations, so the code checked next is what tells them
        // apart.
        QCOMPARE(request.path, QByteArray("/"));
        QCOMPARE(request.code(), codeOf(operation));
        QCOMPARE(request.header("lang"), QByteArray("zh-TW"));
        QCOMPARE(request.header("version"), QByteArray("2.3.4"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Mirrors the rule for the header: it is sent for a non-empty token and otherwise absent
        // altogether, not sent with an empty value.
        const bool hasToken = identify && !identify->isEmpty();
        QCOMPARE(request.hasHeader("identify"), hasToken);
        if (hasToken)
            QCOMPARE(request.header("identify"), identify->toUtf8());
        // Compared as parsed objects, so key order and white space in the body do not matter.
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
    }

    void defaults_languageAndVersion()
    {
        // Leaves out language and version to reach the constructor's defaults. The language is
        // only required to be non-empty, while the version has a fixed fallback.
        const MBAuthService service(QStringLiteral("http://x"), std::nullopt);
        QCOMPARE(service.version(), QStringLiteral("0.0.0")); // the test program sets no version
        QVERIFY(!service.language().isEmpty());
    }

    // An identify value marks a row that must succeed. The kind and text in such rows are fillers,
    // since sessionReply() returns before it reads them. In the failing rows the kind tells two
    // cases apart: an unusable token after success is malformedResponse, and a success value that
    // is not accepted is server.
    void sessionReply_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("identify"); // empty: the request fails
        QTest::addColumn<QString>("username");
        QTest::addColumn<MBAuthError::Kind>("kind");
        QTest::addColumn<QString>("text");

        using K = MBAuthError::Kind;
        QTest::newRow("session") << object(R"({"success":true,"identify":"T1","username":"Bob"})") << "T1"
                                 << "Bob" << K::server << "";
        // The number 1 counts as true here, whereas the text "true" further down is refused.
        QTest::newRow("success as 1") << object(R"({"success":1,"identify":"T1"})") << "T1"
                                      << "alice" << K::server << "";
        // Without a username in the reply the session takes the name that was sent, "alice"; an
        // empty username is treated the same way.
        QTest::newRow("no username") << object(R"({"success":true,"identify":"T1"})") << "T1"
                                     << "alice" << K::server << "";
        QTest::newRow("empty username") << object(R"({"success":true,"identify":"T1","username":""})") << "T1"
                                        << "alice" << K::server << "";
        QTest::newRow("empty token") << object(R"({"success":true,"identify":""})") << ""
                                     << "" << K::malformedResponse << kServerText;
        // A number is not converted to the text "5"; the token must be a JSON string.
        QTest::newRow("number token") << object(R"({"success":true,"identify":5})") << ""
                                      << "" << K::malformedResponse << kServerText;
        QTest::newRow("no token") << object(R"({"success":true})") << ""
                                  << "" << K::malformedResponse << kServerText;
        // The token goes out as a raw header: one that is not printable ASCII is no session.
        QTest::newRow("token with CR LF") << object(R"({"success":true,"identify":"T1\r\nX-Injected: yes"})") << ""
                                          << "" << K::malformedResponse << kServerText;
        QTest::newRow("token with NUL") << object(R"({"success":true,"identify":"T1\u0000"})") << ""
                                        << "" << K::malformedResponse << kServerText;
        QTest::newRow("token with tab") << object(R"({"success":true,"identify":"T\t1"})") << ""
                                        << "" << K::malformedResponse << kServerText;
        // DEL is 0x7f, one above the last printable ASCII character 0x7e, so this row pins the
        // upper edge of the allowed range.
        QTest::newRow("token with DEL") << object(R"({"success":true,"identify":"T1\u007f"})") << ""
                                        << "" << K::malformedResponse << kServerText;
        QTest::newRow("token not ASCII") << object(R"({"success":true,"identify":"T\u00e91"})") << ""
                                         << "" << K::malformedResponse << kServerText;
        QTest::newRow("success as text") << object(R"({"success":"true","identify":"T1"})") << ""
                                         << "" << K::server << kServerText;
        // A token alone makes no session: success is checked as well, and its absence counts as a
        // refusal.
        QTest::newRow("no success") << object(R"({"identify":"T1"})") << ""
                                    << "" << K::server << kServerText;
        QTest::newRow("refused, no message") << object(R"({"success":false})") << ""
                                             << "" << K::server << kServerText;
    }

    void sessionReply()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, identify);
        QFETCH(QString, username);
        QFETCH(MBAuthError::Kind, kind);
        QFETCH(QString, text);
        FakeServer server;
        server.setReply("1000", Reply::json(reply));

        // The empty identify is the table's mark for failure, so this branch handles the sessions
        // and the code below it the errors.
        if (!identify.isEmpty()) {
            const MBAuthSession session = TaskWait::blockingWait(service(server).login("alice", "pw"));
            QCOMPARE(session, (MBAuthSession { identify, username }));
            return;
        }
        const auto error = TaskWait::blockingWaitForError<MBAuthError>(service(server).login("alice", "pw"));
        QVERIFY(error);
        QCOMPARE(error->kind(), kind);
        QCOMPARE(error->errorDescription(), text);
        // what() must carry the same text as errorDescription(), encoded as UTF-8, for callers
        // that catch std::exception.
        QCOMPARE(QString::fromUtf8(error->what()), text);
    }

    // A refusal keeps the server's message key and parameters. The 409 status does not turn it
    // into a network error, because the body is a JSON object; compare "html 500" below, where it
    // is not.
    void refusal_carriesKeyAndParams()
    {
        FakeServer server;
        server.setReply(
            "1001", Reply::json(object(R"({"success":false,"message":"server.taken","params":["x"]})"), 409));
        const auto error = TaskWait::blockingWaitForError<MBAuthError>(service(server).registerAccount("a", "b"));
        QVERIFY(error);
        QCOMPARE(error->kind(), MBAuthError::Kind::server);
        QCOMPARE(error->messageKey(), std::optional<QString>("server.taken"));
        QCOMPARE(error->params(), std::optional<QJsonValue>(QJsonArray { "x" }));

        // A message that is not text gives no key, but a params field that is present and null
        // stays a JSON null, distinct from nullopt for an absent one.
        server.setReply("1001", Reply::json(object(R"({"success":false,"message":7,"params":null})")));
        const auto numeric = TaskWait::blockingWaitForError<MBAuthError>(service(server).registerAccount("a", "b"));
        QVERIFY(numeric);
        QCOMPARE(numeric->messageKey(), std::nullopt);
        QCOMPARE(numeric->params(), std::optional<QJsonValue>(QJsonValue::Null));
    }

    // Crosses five operations with five failures, 25 rows in all, named by code and failure, such
    // as "1000 dropped".
    void failedExchange_isNetworkError_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Reply>("reply");

        // In these cases no JSON object arrives: the body is something else, is cut short or never
        // comes. All must look alike to the caller.
        const QList<QPair<const char *, Reply>> failures {
            { "html 500", Reply::raw("<html>oops</html>", "text/html", 500) },
            { "array", Reply::raw("[]", "application/json") },
            { "broken json", Reply::raw(R"({"success":)", "application/json") },
            { "dropped", Reply::dropped() },
            { "time-out", Reply::hanging() },
        };
        for (Operation operation : m_operations) {
            for (const auto &[name, reply] : failures) {
                QTest::addRow("%s %s", codeOf(operation).constData(), name) << operation << reply;
            }
        }
    }

    void failedExchange_isNetworkError()
    {
        QFETCH(Operation, operation);
        QFETCH(Reply, reply);
        // A hanging reply ends by time-out alone, so the scale drops from 0.1 to 0.005, a
        // twentieth of the wait. It is set before the service is built and the request starts.
        if (reply.hang)
            Timing::setScale(0.005);
        FakeServer server;
        server.setReply(codeOf(operation), reply);
        const auto error = TaskWait::blockingWaitForError<MBAuthError>(run(service(server), operation));
        QVERIFY(error);
        QCOMPARE(error->kind(), MBAuthError::Kind::network);
        // There is no server message to name, so the text comes from the client.
        QCOMPARE(error->messageKey(), std::nullopt);
        QCOMPARE(error->errorDescription(), kNetworkText);
    }

    void unreachableOrBadAddress_isNetworkError()
    {
        // Covers a well-formed address that cannot be reached and one that is no valid URL because
        // of the blank in its host. Neither may end in another kind of error.
        for (const QString &address : { FakeServer::unreachableUrlString(), QStringLiteral("http://bad host") }) {
            for (Operation operation : m_operations) {
                const MBAuthService service(address, std::nullopt);
                const auto error = TaskWait::blockingWaitForError<MBAuthError>(run(service, operation));
                QVERIFY(error);
                QCOMPARE(error->kind(), MBAuthError::Kind::network);
            }
        }
    }

    // A figure that is missing or unusable becomes 0 and does not fail the snapshot. The profile
    // values stand in the order bookmarks, storage used, storage total, sync count.
    void accountSnapshot_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<MBProfile>("profile");
        QTest::addColumn<QStringList>("notices");

        // Storage figures lose their fraction, 1.9 becoming 1, and 1e10 needs more than 32 bits.
        // The sync count is sent as text. Notices keep their markup but lose outer blanks, so " b
        // " becomes "b".
        QTest::newRow("all figures") << object(
            R"({"success":true,"totalBookmarks":12,"storageUsed":1.9,"storageTotal":1e10,)"
            R"("syncCount":"7","message":["<b>a</b>"," b "]})")
                                     << MBProfile { 12, 1, 10000000000, 7 } << QStringList { "<b>a</b>", "b" };
        QTest::newRow("integral real count")
            << object(R"({"success":true,"totalBookmarks":12.0})") << MBProfile { 12, 0, 0, 0 } << QStringList();
        // The expected types are strict: counts and storage as text are ignored, and so are a sync
        // count as a number and a single notice outside an array.
        QTest::newRow("mistyped figures")
            << object(R"({"success":true,"totalBookmarks":"3","storageUsed":"5","storageTotal":true,)"
                      R"("syncCount":7,"message":"<b>one</b>"})")
            << MBProfile {} << QStringList();
        // The two kinds of figure differ: a bookmark count of 12.5 is rejected and gives 0, not
        // 12, while storage is cut toward zero, so -2.7 gives -2 and not -3.
        QTest::newRow("fractional count") << object(R"({"success":true,"totalBookmarks":12.5,"storageUsed":-2.7})")
                                          << MBProfile { 0, -2, 0, 0 } << QStringList();
        QTest::newRow("sync count texts")
            << object(R"({"success":true,"syncCount":"-4"})") << MBProfile { 0, 0, 0, -4 } << QStringList();
        // The whole text must be an integer, so a leading blank or a decimal point gives 0 instead
        // of 4.
        QTest::newRow("sync count with blank")
            << object(R"({"success":true,"syncCount":" 4"})") << MBProfile {} << QStringList();
        QTest::newRow("sync count decimal")
            << object(R"({"success":true,"syncCount":"4.0"})") << MBProfile {} << QStringList();
        // Twenty nines exceed the largest signed 64-bit value, 9223372036854775807; the result is
        // 0 and not the nearest limit.
        QTest::newRow("sync count too long")
            << object(R"({"success":true,"syncCount":"99999999999999999999"})") << MBProfile {} << QStringList();
        // 1e300 fits no 64-bit integer, and converting such a double directly is undefined in C++,
        // so it must be caught by range and read as 0.
        QTest::newRow("huge storage") << object(R"({"success":true,"storageUsed":1e300,"totalBookmarks":1e300})")
                                      << MBProfile {} << QStringList();
        // One element that is not text discards the whole list, including the valid "a" before it.
        QTest::newRow("notice not text") << object(R"({"success":true,"message":["a",1]})") << MBProfile {}
                                         << QStringList();
        QStringList many;
        // The count must stay above kMaxNotices for this row to show a cut; mid() below then
        // expects the first ones, in order.
        for (int i = 0; i < 30000; ++i)
            many << QStringLiteral("n%1").arg(i);
        QTest::newRow("more notices than are read")
            << QJsonObject { { "success", true }, { "message", QJsonArray::fromStringList(many) } } << MBProfile {}
            << many.mid(0, MBNoticeParser::kMaxNotices);
    }

    void accountSnapshot()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(MBProfile, profile);
        QFETCH(QStringList, notices);
        FakeServer server;
        server.setReply("1009", Reply::json(reply));
        const MBAccountSnapshot snapshot = TaskWait::blockingWait(service(server).fetchAccountSnapshot());
        QCOMPARE(snapshot.profile, profile);
        QStringList raw;
        for (const MBNoticeItem &item : snapshot.notices)
            raw.append(item.rawHTML);
        QCOMPARE(raw, notices);
    }

    // A service may be released as soon as its operation has started.
    void serviceReleasedWhileRunning_requestCompletes()
    {
        // The reply is held back 50 ms so that the request is still open when the service is
        // destroyed.
        FakeServer server;
        server.setReply(
            "1009", Reply::json({ { "success", true }, { "totalBookmarks", 3 } }).after(std::chrono::milliseconds(50)));
        // The lambda is an ordinary function called at once: it starts the operation, and its
        // local service is destroyed on return. The task must therefore hold whatever it still
        // needs by itself.
        QCoro::Task<MBAccountSnapshot> task = [&] {
            const MBAuthService temporary(server.urlString(), QStringLiteral("tok"));
            return temporary.fetchAccountSnapshot();
        }();
        QCOMPARE(TaskWait::blockingWait(std::move(task)).profile.cloudBookmarkCount, 3);
    }
};

VERDANE_TEST_MAIN(MBAuthServiceTest)
#include "tst_mbauthservice.moc"
