/*
 * Drives DashboardClient against a local server and checks both directions: the request each
 * operation sends, and how replies become results or errors. Operations share one path and are
 * told apart by a numeric code, which is also how a test chooses the reply to prepare. Token,
 * region, demo switch and user name come from the process-wide UserDefaults, so they are reset
 * before each test. Tasks are waited for synchronously, and parsed records are flattened to text
 * rows so that a table can state the expected outcome. The share link, expiry and region helpers
 * are checked without any request.
 */
#include "DashboardClient.h"
#include "FakeServer.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "ViewController/ViewController.h"
#include "platform/DomainError.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>

#include <limits>

using namespace std::chrono_literals;

namespace {

const QString kToken = QStringLiteral("token-abcdef-123456");

// Turns a task with a result into one without, so runOperation can return a single type. The task
// is taken by value, which keeps it alive in the coroutine's frame while it is awaited.
template <typename T> QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// One dashboard operation by name, its result dropped.
QCoro::Task<> runOperation(const QString &name)
{
    DashboardClient &client = DashboardClient::shared();
    if (name == QLatin1String("history"))
        return discard(client.historyList());
    if (name == QLatin1String("recover"))
        return client.recover(QStringLiteral("1700000000123"));
    if (name == QLatin1String("keep"))
        return client.setForever(QStringLiteral("1700000000123"), QStringLiteral("备注"), true);
    // Releasing passes a null tag; the envelope table expects it to be sent as an empty text, not
    // left out.
    if (name == QLatin1String("release"))
        return client.setForever(QStringLiteral("1700000000123"), QString(), false);
    if (name == QLatin1String("shares"))
        return discard(client.listShares());
    // The id holds URL delimiters on purpose: it travels in the JSON body and must arrive
    // unchanged.
    if (name == QLatin1String("delete"))
        return client.deleteShare(QStringLiteral("a/b?c"));
    if (name == QLatin1String("snapshot"))
        return discard(client.fetchServerSnapshot());
    if (name == QLatin1String("create"))
        return discard(
            client.createShare(QJsonArray { QJsonObject { { QStringLiteral("title"), QStringLiteral("t") } } },
                QStringLiteral("合集"), QStringLiteral("pw"), 72));
    // The null password here must make the password key disappear from the body, unlike the "pw"
    // case above.
    if (name == QLatin1String("createNoPassword"))
        return discard(client.createShare(QJsonArray(), QStringLiteral("合集"), QString(), 24));
    // Ends the process, so a mistyped operation name in the table cannot pass unnoticed, and no
    // return is needed after it.
    qFatal("unknown operation");
}

// JSON written with single quotes, which keep the fixtures readable.
QByteArray json(const char *text)
{
    // Replaces every single quote, so a fixture cannot contain an apostrophe. A backslash before
    // the quote survives, which gives an escaped quote for JSON nested inside a JSON text.
    return QByteArray(text).replace('\'', '"');
}

// Text that is not a JSON object gives an empty object, so a broken fixture shows up as a mismatch
// and not as a parse error.
QJsonObject parse(const QByteArray &bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// A missing tag is shown as "-" and an empty one as nothing: "5|-" against "5|".
QString historyRow(const DashHistoryRecord &record)
{
    return record.timeKey() + QLatin1Char('|') + record.tag.value_or(QStringLiteral("-"));
}

// Field order: id, title, creation time, expiry time, views, bookmarks, then "pw" or "open". An
// entry with only an empty id becomes "||0|0|0|0|open".
QString shareRow(const DashShareItem &item)
{
    return QStringList { item.shareId, item.title, QString::number(item.createdAtMs), QString::number(item.expireAtMs),
        QString::number(item.viewCount), QString::number(item.bookmarkCount),
        item.passwordEnabled ? QStringLiteral("pw") : QStringLiteral("open") }
        .join(QLatin1Char('|'));
}

} // namespace

class TestDashboardClient : public QObject
{
    Q_OBJECT

private:
    // A new server for each test, so its request list starts empty and counts such as "exactly
    // one" hold.
    FakeServer *m_server = nullptr;
    // The store is shared by the whole process, so a key that a test sets stays until init()
    // removes or overwrites it.
    UserDefaults &defaults() { return UserDefaults::standard(); }

    // Applies only to requests with this code; others still get the default reply from init().
    void replyWith(const QByteArray &code, const QByteArray &body)
    {
        m_server->setReply(code, FakeServer::Reply::raw(body, "application/json"));
    }

private Q_SLOTS:
    // The expected region names, demo titles and the not-logged-in message are Chinese, so the
    // language must be fixed before the first test.
    void initTestCase() { defaults().setString(QStringLiteral("selectedLanguage"), QStringLiteral("zh-Hans")); }

    void init()
    {
        m_server = new FakeServer(this);
        // With no region saved, the mainland address is used, so requests reach the local server.
        // The other two addresses only need to be recognisable in links and region checks.
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", m_server->urlString().toUtf8());
        qputenv("VERDANE_API_URL_INTERNATIONAL", "https://intl.example.net");
        qputenv("VERDANE_API_URL_LOCAL", "http://10.0.0.2:8080");
        defaults().remove(QStringLiteral("selectedRegion"));
        defaults().remove(QStringLiteral("dash_demo_enabled"));
        defaults().remove(QStringLiteral("saved_username"));
        // Operations need a token to be sent at all. Tests about a missing one remove or replace
        // this value.
        defaults().setString(QStringLiteral("global_identify"), kToken);
        // Lets an operation succeed when the test does not care about the reply.
        m_server->setDefaultReply(FakeServer::Reply::json({ { QStringLiteral("success"), true } }));
    }

    void cleanup()
    {
        delete m_server;
        m_server = nullptr;
        // Put back here and not in the tests, because a failed check returns early and would leave
        // the shortened times to the next test.
        Timing::setScale(1);
    }

    void envelope_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QVariantMap>("extraHeaders");
        QTest::addColumn<QByteArray>("body"); // null: the request carries no body

        const QVariantMap none;
        const QVariantMap time { { QStringLiteral("time"), QStringLiteral("1700000000123") } };
        // Keeping and releasing share code 1016 and the time header; only the type header, 1 or 0,
        // and the tag in the body differ.
        QVariantMap keep = time;
        keep.insert(QStringLiteral("type"), QStringLiteral("1"));
        QVariantMap release = time;
        release.insert(QStringLiteral("type"), QStringLiteral("0"));
        const QVariantMap agent { { QStringLiteral("User-Agent"), QStringLiteral("Mozilla/5.0 (Macintosh) Safari") } };

        QTest::newRow("history") << "history" << QByteArray("1014") << none << QByteArray();
        QTest::newRow("recover") << "recover" << QByteArray("1015") << time << QByteArray();
        QTest::newRow("keep") << "keep" << QByteArray("1016") << keep << json("{'tag':'备注'}");
        // Even a release carries a body, so the tag key is expected with an empty text.
        QTest::newRow("release keeps tag") << "release" << QByteArray("1016") << release << json("{'tag':''}");
        QTest::newRow("shares") << "shares" << QByteArray("1030") << none << QByteArray();
        QTest::newRow("delete") << "delete" << QByteArray("1029") << none << json("{'shareId':'a/b?c'}");
        QTest::newRow("snapshot") << "snapshot" << QByteArray("1006") << agent << QByteArray();
        QTest::newRow("create") << "create" << QByteArray("1027") << none
                                << json(
                                       "{'bookmarks':[{'title':'t'}],'title':'合集','expireHours':72,'password':'pw'}");
        // The password key is absent here, not empty, and an empty bookmark list is still sent as
        // an array.
        QTest::newRow("create without password") << "createNoPassword" << QByteArray("1027") << none
                                                 << json("{'bookmarks':[],'title':'合集','expireHours':24}");
    }

    void envelope()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, code);
        QFETCH(QVariantMap, extraHeaders);
        QFETCH(QByteArray, body);

        TaskWait::blockingWait(runOperation(operation));

        QCOMPARE(m_server->requests().size(), 1);
        // Copying is not needed: nothing below sends another request that could change the list.
        const FakeServer::Request &request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        // The path is the same for the operations in the table; the code compared next is what
        // tells them apart.
        QCOMPARE(request.path, QByteArray("/"));
        QCOMPARE(request.code(), code);
        QCOMPARE(request.header("identify"), kToken.toUtf8());
        QCOMPARE(request.header("browser"), QByteArray("Safari"));
        for (auto it = extraHeaders.cbegin(); it != extraHeaders.cend(); ++it) {
            const QByteArray name = it.key().toUtf8();
            QCOMPARE(request.header(name), it.value().toString().toUtf8());
            // Looking a header up by name gives one value and would hide a second one, for example
            // a default User-Agent next to the operation's own. Names are compared without case,
            // as HTTP does.
            QCOMPARE(std::count_if(request.headers.cbegin(), request.headers.cend(),
                         [&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; }),
                1);
        }
        // A default-constructed QByteArray is null, while one made by json() is not. The
        // difference separates "no body" from a body to compare.
        if (body.isNull()) {
            QVERIFY(request.body.isEmpty());
            QVERIFY(!request.hasHeader("Content-Type"));
        } else {
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            // Compared as parsed objects, so the order of keys does not matter.
            QCOMPARE(request.jsonBody(), parse(body));
        }
    }

    // The rows set the order of judgement. A body that is not a JSON object is an http error
    // whatever the status. With an error status, a text message makes it a server error, otherwise
    // it is an http error. With a success status, only a boolean false in "success" refuses.
    void replyJudgement_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind"); // -1: success
        QTest::addColumn<QString>("description");

        // The kinds are cast to int so that -1, for success, fits in the same column.
        const int ok = -1;
        const int http = int(DashServerError::Kind::http);
        const int server = int(DashServerError::Kind::server);
        QTest::newRow("empty object") << 200 << QByteArray("{}") << ok << QString();
        QTest::newRow("success true") << 200 << json("{'success':true}") << ok << QString();
        // The text 'false' is not the boolean false, so this reply counts as a success.
        QTest::newRow("success as text") << 200 << json("{'success':'false'}") << ok << QString();
        QTest::newRow("created") << 201 << json("{'data':[]}") << ok << QString();
        QTest::newRow("refused with message")
            << 200 << json("{'success':false,'message':'版本不存在'}") << server << QStringLiteral("版本不存在");
        QTest::newRow("refused, message is a key, shown as is")
            << 200 << json("{'success':false,'message':'share.not_found'}") << server
            << QStringLiteral("share.not_found");
        // A refusal without a usable message stays a server error with an empty description; the
        // status is not put in its place.
        QTest::newRow("refused without message") << 200 << json("{'success':false}") << server << QString();
        QTest::newRow("refused, message not text")
            << 200 << json("{'success':false,'message':7}") << server << QString();
        QTest::newRow("500 with an object") << 500 << QByteArray("{}") << http << QStringLiteral("HTTP 500 · {}");
        QTest::newRow("403 refusal shows the server's message")
            << 403 << json("{'success':false,'message':'会话已过期'}") << server << QStringLiteral("会话已过期");
        // The status outweighs the body's success flag, yet the message is still what the user
        // gets to see.
        QTest::newRow("error status with a message fails even when it claims success")
            << 500 << json("{'success':true,'message':'维护中'}") << server << QStringLiteral("维护中");
        QTest::newRow("error status, message not text")
            << 404 << json("{'message':3}") << http << QString::fromUtf8(json("HTTP 404 · {'message':3}"));
        QTest::newRow("array") << 200 << QByteArray("[1,2]") << http << QStringLiteral("HTTP 200 · [1,2]");
        // With an empty body, the separator is left out along with the body text.
        QTest::newRow("no content") << 204 << QByteArray() << http << QStringLiteral("HTTP 204");
        QTest::newRow("broken json") << 200 << json("{'success':") << http
                                     << QString::fromUtf8(json("HTTP 200 · {'success':"));
        QTest::newRow("html error page") << 502 << QByteArray("<html>bad gateway</html>") << http
                                         << QStringLiteral("HTTP 502 · <html>bad gateway</html>");
        // The byte 0xff cannot occur in UTF-8, so the body is left out of the description and only
        // the status remains.
        QTest::newRow("not utf-8") << 200 << QByteArray("\xff\xfe garbage") << http << QStringLiteral("HTTP 200");
    }

    void replyJudgement()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, description);

        // Code 1015 belongs to recover(), the operation used below to provoke the judgement.
        m_server->setReply("1015", FakeServer::Reply::raw(body, "application/json", status));
        const std::optional<DashServerError> error
            = TaskWait::blockingWaitForError<DashServerError>(DashboardClient::shared().recover(QStringLiteral("1")));
        if (kind < 0) {
            // The text is read only when there is an error, since this row passes with an empty
            // optional.
            QVERIFY2(!error, error ? qPrintable(error->description()) : "");
            return;
        }
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
        QCOMPARE(error->description(), description);
        // The status is compared for http errors only; for server errors the message is what
        // counts.
        if (error->kind() == DashServerError::Kind::http)
            QCOMPARE(error->statusCode(), status);
    }

    void transportFailure_data()
    {
        QTest::addColumn<bool>("hang");
        QTest::newRow("connection dropped") << false;
        QTest::newRow("no answer within the time-out") << true;
    }

    void transportFailure()
    {
        QFETCH(bool, hang);
        // Shrinks the waiting times to a hundredth, so the row where the server never answers ends
        // quickly.
        Timing::setScale(0.01);
        m_server->setReply("1030", hang ? FakeServer::Reply::hanging() : FakeServer::Reply::dropped());
        const std::optional<DomainError> error
            = TaskWait::blockingWaitForError<DomainError>(DashboardClient::shared().listShares());
        // Without any reply there is nothing to judge, so the failure arrives as a DomainError in
        // the network layer's domain and not as a DashServerError.
        QVERIFY(error);
        QCOMPARE(error->domain(), QStringLiteral("QNetworkReply"));
        QVERIFY(error->code() != 0);
    }

    void sessionToken_data()
    {
        QTest::addColumn<QString>("saved"); // null: nothing saved
        QTest::addColumn<QString>("processWide");
        QTest::addColumn<QString>("sent"); // null: not logged in, nothing sent

        // A saved token goes before the process-wide one, which is used only when nothing is
        // saved.
        QTest::newRow("saved token") << kToken << "other" << kToken;
        QTest::newRow("nothing saved: process-wide token") << QString() << "process-token"
                                                           << "process-token";
        // The literal "" becomes an empty but not null QString, so it is really saved. It then
        // hides the process-wide token and the user counts as not logged in.
        QTest::newRow("saved empty wins") << ""
                                          << "process-token" << QString();
        QTest::newRow("no token anywhere") << QString() << "" << QString();
        // A line break would split the header line, so such a token counts as none. It does not
        // fall back to the process-wide token either.
        QTest::newRow("saved token with CR LF is none") << "tok-1234\r\nX-Injected: yes"
                                                        << "process-token" << QString();
    }

    void sessionToken()
    {
        QFETCH(QString, saved);
        QFETCH(QString, processWide);
        QFETCH(QString, sent);
        // Null and empty differ here: null removes the token that init() saved, while empty is
        // stored as a value.
        if (saved.isNull())
            defaults().remove(QStringLiteral("global_identify"));
        else
            defaults().setString(QStringLiteral("global_identify"), saved);
        global_identify = processWide;
        // Clears the process-wide token also when a check below returns early, so it cannot reach
        // later tests.
        const auto restore = qScopeGuard([] { global_identify.clear(); });

        const std::optional<DashServerError> error = TaskWait::blockingWaitForError<DashServerError>(
            DashboardClient::shared().deleteShare(QStringLiteral("x")));
        if (sent.isNull()) {
            QVERIFY(error);
            QCOMPARE(error->kind(), DashServerError::Kind::server);
            QCOMPARE(error->description(), QStringLiteral("尚未登录，请先登录账户"));
            // The error must arise before anything is sent, so the server has seen no request.
            QCOMPARE(m_server->requests().size(), 0);
        } else {
            QVERIFY(!error);
            QCOMPARE(m_server->requests().first().header("identify"), sent.toUtf8());
        }
    }

    void demo_listsAnswerWithoutRequest()
    {
        // Without a token a real request would fail as not logged in, so the demo answers are
        // shown not to need one.
        defaults().remove(QStringLiteral("global_identify"));
        defaults().setBool(QStringLiteral("dash_demo_enabled"), true);
        defaults().setString(QStringLiteral("saved_username"), QStringLiteral("me@example.com"));
        Timing::setScale(0.01);
        QVERIFY(DashboardClient::isDemo());

        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QList<DashHistoryRecord> history = TaskWait::blockingWait(DashboardClient::shared().historyList());
        QCOMPARE(history.size(), 5);
        QCOMPARE(history[0].tag, std::optional<QString>(QStringLiteral("我的快照")));
        QCOMPARE(history[1].tag, std::nullopt);
        QCOMPARE(history[4].tag, std::optional<QString>(QStringLiteral("222")));
        QCOMPARE(history[0].timeMs % 1000, 0);
        // The fourth record is dated 1036800 seconds, or 12 days, before now. One second of
        // difference is allowed because the clock may tick between reading it and building the
        // list.
        QVERIFY(qAbs(history[3].timeMs / 1000 - (before - 1036800)) <= 1);

        const QList<DashShareItem> shares = TaskWait::blockingWait(DashboardClient::shared().listShares());
        QCOMPARE(shares.size(), 2);
        // The first two fields of the row are the id and the title, which are enough to recognise
        // the entry.
        QCOMPARE(shareRow(shares[1]).section(QLatin1Char('|'), 0, 1), QStringLiteral("d4e5f6|设计资源"));
        QVERIFY(shares[1].passwordEnabled);
        QVERIFY(!shares[0].isExpired());

        const DashServerSnapshot snapshot = TaskWait::blockingWait(DashboardClient::shared().fetchServerSnapshot());
        QCOMPARE(snapshot.version, 3);
        // The demo snapshot takes its account from the saved user name set above.
        QCOMPARE(snapshot.accountEmail, QStringLiteral("me@example.com"));
        QCOMPARE(snapshot.cloudLeaves, 464);
        QVERIFY(snapshot.hasSafari && !snapshot.hasChrome);
        QCOMPARE(m_server->requests().size(), 0);
    }

    // Demo mode replaces the answers of the two lists and the snapshot; deleting still needs the
    // token from init() and reaches the server.
    void demo_otherRequestsStillGoToServer()
    {
        defaults().setBool(QStringLiteral("dash_demo_enabled"), true);
        TaskWait::blockingWait(DashboardClient::shared().deleteShare(QStringLiteral("a1b2c3")));
        QCOMPARE(m_server->requests("1029").size(), 1);
    }

    void historyParsing_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("rows");

        // A time must be given as text. The second record, with a number, is dropped while the
        // first stays.
        QTest::newRow("text time kept, number time dropped")
            << json("{'data':[{'time':'1700000000123','tag':'快照'},{'time':1700000000456}]}")
            << QStringList { QStringLiteral("1700000000123|快照") };
        // A record with a bad time is dropped alone, but an element that is no object makes the
        // whole list empty.
        QTest::newRow("one non-object rejects all") << json("{'data':[{'time':'1'},'x']}") << QStringList();
        // Records are neither sorted nor merged: time 5 appears twice and stays around 3. An empty
        // tag is kept as a tag, while the number 9 counts as none.
        QTest::newRow("order kept, tags")
            << json("{'data':[{'time':'5','tag':''},{'time':'3','tag':9},{'time':'5'}]}")
            << QStringList { QStringLiteral("5|"), QStringLiteral("3|-"), QStringLiteral("5|-") };
        // The time is read as a whole number and printed again, so '+12' becomes 12 and '007'
        // becomes 7.
        QTest::newRow("signs and leading zeros")
            << json("{'data':[{'time':'+12'},{'time':'-7'},{'time':'007'}]}")
            << QStringList { QStringLiteral("12|-"), QStringLiteral("-7|-"), QStringLiteral("7|-") };
        // Spaces, a lone sign, exponents and non-ASCII digits are rejected. 9223372036854775808 is
        // one more than a signed 64-bit number can hold, so it is dropped, while the largest value
        // itself is kept.
        QTest::newRow("malformed times dropped")
            << json("{'data':[{'time':' 1'},{'time':'1 '},{'time':'+'},{'time':''},{'time':'1e3'},"
                    "{'time':'9223372036854775808'},{'time':'١٢'},{'tag':'no time'},{'time':'9223372036854775807'}]}")
            << QStringList { QStringLiteral("9223372036854775807|-") };
        QTest::newRow("data absent") << json("{'success':true}") << QStringList();
        QTest::newRow("data null") << json("{'data':null}") << QStringList();
        QTest::newRow("data object") << json("{'data':{'time':'1'}}") << QStringList();
    }

    void historyParsing()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, rows);
        replyWith("1014", reply);
        QStringList actual;
        for (const DashHistoryRecord &record : TaskWait::blockingWait(DashboardClient::shared().historyList()))
            actual.append(historyRow(record));
        QCOMPARE(actual, rows);
    }

    void shareParsing_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("full entry") << json(
            "{'shares':[{'shareId':'s1','title':'书签','createdAt':1700000000000,"
            "'expireAt':1800000000000,'viewCount':5,'bookmarkCount':12,'passwordEnabled':true}]}")
                                    << QStringList { QStringLiteral("s1|书签|1700000000000|1800000000000|5|12|pw") };
        // The id only has to be a text: absent or numeric ids drop the entry, an empty one is
        // accepted.
        QTest::newRow("without shareId dropped, empty id kept")
            << json("{'shares':[{'title':'a'},{'shareId':3},{'shareId':''}]}")
            << QStringList { QStringLiteral("||0|0|0|0|open") };
        // Apart from the id, a field of the wrong type does not drop the entry; it takes its
        // default, 0, empty or open.
        QTest::newRow("numbers as text count as missing") << json(
            "{'shares':[{'shareId':'s','title':5,'createdAt':'1700','expireAt':'1800',"
            "'viewCount':'3','passwordEnabled':'true'}]}") << QStringList { QStringLiteral("s||0|0|0|0|open") };
        // Fractions are cut towards zero, so 1700000000123.9 ends in 123 and -2.5 becomes -2. The
        // value 1e300 fits no integer and becomes 0.
        QTest::newRow("fraction cut, out of range ignored") << json(
            "{'shares':[{'shareId':'s','createdAt':1700000000123.9,'viewCount':1e300,"
            "'bookmarkCount':-2.5}]}") << QStringList { QStringLiteral("s||1700000000123|0|0|-2|open") };
        QTest::newRow("non-object element rejects all") << json("{'shares':[{'shareId':'s'},null]}") << QStringList();
        QTest::newRow("shares not an array") << json("{'shares':'s'}") << QStringList();
    }

    void shareParsing()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, rows);
        replyWith("1030", reply);
        QStringList actual;
        for (const DashShareItem &item : TaskWait::blockingWait(DashboardClient::shared().listShares()))
            actual.append(shareRow(item));
        QCOMPARE(actual, rows);
    }

    void shareExpiry()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        DashShareItem item;
        // An expiry of zero or below means that the share never expires, shown as the largest
        // double for the remaining time.
        for (qint64 never : { qint64(0), qint64(-5) }) {
            item.expireAtMs = never;
            QVERIFY(!item.isExpired());
            QCOMPARE(item.remainingSeconds(), std::numeric_limits<double>::max());
        }
        item.expireAtMs = now + 3600 * 1000;
        QVERIFY(!item.isExpired());
        // The five seconds of tolerance cover the time that passes between taking now and asking
        // the item, which reads the clock itself.
        QVERIFY(qAbs(item.remainingSeconds() - 3600) < 5);
        item.expireAtMs = now - 1000;
        QVERIFY(item.isExpired());
        // The remaining time is not held at zero: a share that ended a second ago gives about -1.
        QVERIFY(item.remainingSeconds() < 0);
    }

    // Qt Test calls the data function before init(), when the server does not exist yet. The rows
    // therefore write SERVER, which the test replaces with the real address.
    void shareLink_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("shareId");
        QTest::addColumn<QString>("link");

        QTest::newRow("international") << "international"
                                       << "a1b2c3"
                                       << "https://intl.example.net/share/a1b2c3";
        QTest::newRow("local") << "local"
                               << "a1"
                               << "http://10.0.0.2:8080/share/a1";
        // The region is compared with case, so "International" matches no known region and falls
        // back to mainland, the local server.
        QTest::newRow("case differs: mainland") << "International"
                                                << "a1"
                                                << "SERVER/share/a1";
        // Slash, question mark, equals sign and hash are percent-encoded, so the id stays one path
        // segment and cannot start a query or fragment. Dots need no encoding.
        QTest::newRow("delimiters stay in the segment") << "international"
                                                        << "a/../b?c=1#f"
                                                        << "https://intl.example.net/share/a%2F..%2Fb%3Fc%3D1%23f";
        // Non-ASCII characters are encoded as their UTF-8 bytes, three for each of these two, and
        // the space as %20.
        QTest::newRow("spaces and non-ASCII") << "international"
                                              << "设 计"
                                              << "https://intl.example.net/share/%E8%AE%BE%20%E8%AE%A1";
        // A segment of two dots means the parent folder in a URL and has no other spelling that
        // would avoid this, so the result is an empty, invalid URL.
        QTest::newRow("dot-dot gives no link") << "international"
                                               << ".."
                                               << "";
    }

    void shareLink()
    {
        QFETCH(QString, region);
        QFETCH(QString, shareId);
        QFETCH(QString, link);
        defaults().setString(QStringLiteral("selectedRegion"), region);
        link.replace(QStringLiteral("SERVER"), m_server->urlString());
        DashShareItem item;
        item.shareId = shareId;
        // The fully encoded form keeps the percent escapes, which a decoded one would hide from
        // the comparison.
        QCOMPARE(item.url().toString(QUrl::FullyEncoded), link);
        QCOMPARE(item.url().isValid(), !link.isEmpty());
    }

    void region_data()
    {
        QTest::addColumn<QString>("region"); // empty: nothing saved
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");

        QTest::newRow("nothing saved") << QString() << "SERVER" << QStringLiteral("中国大陆节点");
        QTest::newRow("china_mainland") << "china_mainland"
                                        << "SERVER" << QStringLiteral("中国大陆节点");
        QTest::newRow("international") << "international"
                                       << "https://intl.example.net" << QStringLiteral("国际节点");
        QTest::newRow("local") << "local"
                               << "http://10.0.0.2:8080" << QStringLiteral("本地节点");
        QTest::newRow("LOCAL") << "LOCAL"
                               << "SERVER" << QStringLiteral("中国大陆节点");
    }

    void region()
    {
        QFETCH(QString, region);
        QFETCH(QString, address);
        QFETCH(QString, name);
        // For the null row the key stays as init() left it, removed, which tests the default
        // region.
        if (!region.isNull())
            defaults().setString(QStringLiteral("selectedRegion"), region);
        address.replace(QStringLiteral("SERVER"), m_server->urlString());
        QCOMPARE(dashCurrentServerURL(), address);
        QCOMPARE(dashRegionDisplayName(), name);
    }

    void snapshotParsing_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("version");
        QTest::addColumn<QString>("email");
        QTest::addColumn<qint64>("forever");
        QTest::addColumn<bool>("chrome");
        QTest::addColumn<bool>("safari");
        QTest::addColumn<int>("leaves");
        QTest::addColumn<bool>("hasCloudJSON");

        QTest::newRow("full") << json(
            "{'version':'42','a':'me@x.com','foreverRecords':3,'source':{'hasChrome':true,'hasSafari':'yes'},"
            "'data':'[{\\'url\\':\\'https://a\\'},{\\'children\\':[{\\'url\\':\\'https://"
            "b\\'},{\\'url\\':\\'\\'}]},7]'}")
                              << qint64(42) << "me@x.com" << qint64(3) << true << false << 2 << true;
        // Wrong types give defaults: a numeric version and a count given as text both become 0,
        // and a source that is an array sets no browser. Without data there is no cloud JSON.
        QTest::newRow("version as number") << json("{'version':42,'a':5,'foreverRecords':'3','source':[true]}")
                                           << qint64(0) << "" << qint64(0) << false << false << 0 << false;
        // The tree must be a list to have leaves, so this object counts 0, yet its text is still
        // kept as the cloud JSON.
        QTest::newRow("tree is an object") << json("{'version':'x','data':'{\\'url\\':\\'https://a\\'}'}") << qint64(0)
                                           << "" << qint64(0) << false << false << 0 << true;
    }

    void snapshotParsing()
    {
        QFETCH(QByteArray, reply);
        replyWith("1006", reply);
        const DashServerSnapshot snapshot = TaskWait::blockingWait(DashboardClient::shared().fetchServerSnapshot());
        // QTEST compares with the column of the given name in the current row, so these columns
        // need no QFETCH.
        QTEST(snapshot.version, "version");
        QTEST(snapshot.accountEmail, "email");
        QTEST(snapshot.foreverCount, "forever");
        QTEST(snapshot.hasChrome, "chrome");
        QTEST(snapshot.hasSafari, "safari");
        QTEST(snapshot.cloudLeaves, "leaves");
        QTEST(snapshot.cloudJSON.has_value(), "hasCloudJSON");
        // The size counts UTF-8 bytes, not characters, in units of 1024: a text of 512 bytes gives
        // 0.5.
        if (snapshot.cloudJSON)
            QCOMPARE(snapshot.cloudSizeKB, double(snapshot.cloudJSON->toUtf8().size()) / 1024);
    }

    void createShare_readsReply()
    {
        replyWith("1027", json("{'shareId':'n1','expireAt':1800000000000,'passwordEnabled':true,'bookmarkCount':4}"));
        DashboardClient::ShareCreated created = TaskWait::blockingWait(
            DashboardClient::shared().createShare(QJsonArray(), QStringLiteral("t"), std::nullopt, 1));
        QCOMPARE(created.shareId, QStringLiteral("n1"));
        QCOMPARE(created.expireAtMs, 1800000000000);
        QVERIFY(created.passwordEnabled);
        QCOMPARE(created.bookmarkCount, 4);

        // Each given field has the wrong type and the bookmark count is missing. The reply still
        // succeeds, with defaults; the number 1 does not count as true.
        replyWith("1027", json("{'shareId':5,'expireAt':'1','passwordEnabled':1}"));
        // The whole result is replaced, so the defaults checked below cannot be left over from the
        // first reply.
        created = TaskWait::blockingWait(
            DashboardClient::shared().createShare(QJsonArray(), QStringLiteral("t"), std::nullopt, 1));
        QCOMPARE(created.shareId, QString());
        QCOMPARE(created.expireAtMs, 0);
        QVERIFY(!created.passwordEnabled);
        QCOMPARE(created.bookmarkCount, 0);
    }
};

VERDANE_TEST_MAIN(TestDashboardClient)
#include "tst_dashboardclient.moc"
