#include "FakeServer.h"
#include "NetworkUtils.h"
#include "ReplyCaps.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "Timing.h"
#include "platform/DomainError.h"

#include <QNetworkReply>

using namespace std::chrono_literals;
using Reply = FakeServer::Reply;
using Headers = QMap<QString, QString>;

// The generic JSON request against the fake server.
class NetworkUtilsTest : public QObject
{
    Q_OBJECT

private:
    QCoro::Task<QJsonObject> fetch(const QString &url, const Headers &headers = { { "code", "1006" } },
        std::optional<QJsonObject> body = QJsonObject())
    {
        return NetworkUtils::fetchServerData(
            QStringLiteral("POST"), url, headers, std::move(body), ReplyCaps::kAccount);
    }

private Q_SLOTS:
    // The 60 s time-out becomes 3 s: short for the test, long for any answer on a busy machine.
    void initTestCase() { Timing::setScale(0.05); }

    void anyStatusWithObjectBody_isReturned_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }

    void anyStatusWithObjectBody_isReturned()
    {
        QFETCH(int, status);
        FakeServer server;
        server.setReply("1006", Reply::json({ { "success", false }, { "n", 2 } }, status));
        const QJsonObject reply = TaskWait::blockingWait(fetch(server.urlString()));
        QCOMPARE(reply, (QJsonObject { { "success", false }, { "n", 2 } }));
    }

    void envelope_withAndWithoutBody()
    {
        FakeServer server;
        server.setReply("1006", Reply::json({}));
        const Headers headers { { "code", "1006" }, { "Content-Type", "text/plain" }, { "identify", "tok" } };

        TaskWait::blockingWait(fetch(server.urlString(), headers, QJsonObject()));
        TaskWait::blockingWait(fetch(server.urlString(), headers, std::nullopt));
        TaskWait::blockingWait(fetch(server.urlString(), headers, QJsonObject { { "a", "b" } }));

        QCOMPARE(server.requests().size(), 3);
        const FakeServer::Request empty = server.requests().at(0);
        QCOMPARE(empty.method, QByteArray("POST"));
        QCOMPARE(empty.path, QByteArray("/"));
        QCOMPARE(empty.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(empty.body, QByteArray("{}"));
        QCOMPARE(empty.header("identify"), QByteArray("tok"));

        const FakeServer::Request bodiless = server.requests().at(1);
        QCOMPARE(bodiless.header("Content-Type"), QByteArray("text/plain"));
        QVERIFY(bodiless.body.isEmpty());

        QCOMPARE(server.requests().at(2).body, QByteArray(R"({"a":"b"})"));
    }

    void badAddress_failsWithoutSending_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("empty") << QString();
        QTest::newRow("space in host") << QStringLiteral("http://exa mple.com");
    }

    void badAddress_failsWithoutSending()
    {
        QFETCH(QString, address);
        const auto error = TaskWait::blockingWaitForError<NetworkUtils::APIError>(fetch(address));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("地址非法: ") + address);
    }

    void unusableReply_fails_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("domain"); // empty: NetworkUtils::APIError "数据转换异常"

        QTest::newRow("array") << Reply::raw("[]", "application/json") << QString();
        QTest::newRow("empty body") << Reply::raw("", "application/json") << NetworkUtils::kJsonErrorDomain;
        QTest::newRow("html 500") << Reply::raw("<html>oops</html>", "text/html", 500)
                                  << NetworkUtils::kJsonErrorDomain;
        QTest::newRow("broken json") << Reply::raw(R"({"success": tr)", "application/json")
                                     << NetworkUtils::kJsonErrorDomain;
        QTest::newRow("dropped") << Reply::dropped() << NetworkUtils::kTransportErrorDomain;
        QTest::newRow("time-out") << Reply::hanging() << NetworkUtils::kTransportErrorDomain;
    }

    void unusableReply_fails()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, domain);
        FakeServer server;
        server.setReply("1006", reply);
        if (domain.isEmpty()) {
            const auto error = TaskWait::blockingWaitForError<NetworkUtils::APIError>(fetch(server.urlString()));
            QVERIFY(error);
            QCOMPARE(error->message(), QStringLiteral("数据转换异常"));
        } else {
            const auto error = TaskWait::blockingWaitForError<DomainError>(fetch(server.urlString()));
            QVERIFY(error);
            QCOMPARE(error->domain(), domain);
        }
    }

    // A connection that drops before any reply is the transport error: the request is never sent
    // a second time, with a body or without.
    void droppedConnection_sendsOnce_data()
    {
        QTest::addColumn<std::optional<QJsonObject>>("body");
        QTest::newRow("json body") << std::optional(QJsonObject { { "shareId", "a1" } });
        QTest::newRow("no body") << std::optional<QJsonObject>();
    }

    void droppedConnection_sendsOnce()
    {
        QFETCH(std::optional<QJsonObject>, body);
        FakeServer server;
        server.setReply("1029", Reply::dropped());
        const auto error = TaskWait::blockingWaitForError<DomainError>(
            fetch(server.urlString(), { { "code", "1029" } }, std::move(body)));
        QVERIFY(error);
        QCOMPARE(error->domain(), NetworkUtils::kTransportErrorDomain);
        // A second attempt would have started before the error was reported, so before this one.
        server.setReply("1030", Reply::json({}));
        TaskWait::blockingWait(fetch(server.urlString(), { { "code", "1030" } }));
        QCOMPARE(server.requests("1029").size(), 1);
    }

    void refusedConnection_isTransportError()
    {
        const auto error = TaskWait::blockingWaitForError<DomainError>(fetch(FakeServer::unreachableUrlString()));
        QVERIFY(error);
        QCOMPARE(error->domain(), NetworkUtils::kTransportErrorDomain);
    }

    // A failed exchange says what happened; a reply that trickles in ends by the deadline.
    void failedExchange_saysWhatHappened_data()
    {
        QTest::addColumn<std::optional<Reply>>("reply"); // none: nothing listens
        QTest::addColumn<std::optional<QJsonObject>>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        const auto closed = int(QNetworkReply::RemoteHostClosedError);
        const auto timedOut = int(QNetworkReply::TimeoutError);
        const std::optional<QJsonObject> json = QJsonObject { { "a", 1 } };
        QTest::newRow("closed, no body") << std::optional(Reply::dropped()) << std::optional<QJsonObject>() << closed
                                         << QStringLiteral("连接已被服务器关闭");
        QTest::newRow("closed, json body")
            << std::optional(Reply::dropped()) << json << closed << QStringLiteral("连接已被服务器关闭");
        QTest::newRow("refused") << std::optional<Reply>() << json << int(QNetworkReply::ConnectionRefusedError)
                                 << QStringLiteral("服务器拒绝连接");
        QTest::newRow("silent") << std::optional(Reply::hanging()) << json << timedOut << QStringLiteral("请求超时");
        // A byte every 10 ms never meets the idle time-out (300 ms here), but the reply would take
        // far longer than the whole request may (300 ms here).
        const Reply trickling = Reply::trickling(QByteArray(2000, ' ') + R"({"success":true})", 10ms);
        QTest::newRow("trickling") << std::optional(trickling) << std::optional<QJsonObject>() << timedOut
                                   << QStringLiteral("请求超时");
    }

    void failedExchange_saysWhatHappened()
    {
        QFETCH(std::optional<Reply>, reply);
        QFETCH(std::optional<QJsonObject>, body);
        QFETCH(int, code);
        QFETCH(QString, message);
        FakeServer server;
        if (reply)
            server.setReply("1006", *reply);
        const QString address = reply ? server.urlString() : FakeServer::unreachableUrlString();
        const auto error = TaskWait::blockingWaitForError<DomainError>(fetch(address, { { "code", "1006" } }, body));
        QVERIFY(error);
        QCOMPARE(error->domain(), NetworkUtils::kTransportErrorDomain);
        QCOMPARE(error->code(), code);
        QCOMPARE(error->message(), message);
    }

    // However far the reader falls behind, the network layer holds no more of a reply than the read
    // buffer, also for a request that sends a body. Nothing of the reply is read here; a second
    // exchange, answered after the server wrote the first reply whole, marks the point by which the
    // layer would have taken it all.
    void unreadReply_heldBackAtTheReadBuffer()
    {
        FakeServer server;
        server.setReply("1006", Reply::raw(QByteArray(16 * ReplyCaps::kReadBuffer, 'v'), "application/json"));
        server.setReply("1030", Reply::json({}));
        QNetworkRequest request(server.url());
        request.setRawHeader("code", "1006");
        const NetworkUtils::Reply reply = NetworkUtils::send(request, "POST", QByteArray("{}"), 10min);
        ReplyBodyReader::limitReadBuffer(*reply);
        QTRY_VERIFY(reply->bytesAvailable() > 0);
        TaskWait::blockingWait(fetch(server.urlString(), { { "code", "1030" } }));
        QVERIFY2(
            reply->bytesAvailable() <= ReplyCaps::kReadBuffer, qPrintable(QString::number(reply->bytesAvailable())));
        QVERIFY(reply->isRunning());

        // The connection ends with the test: an exchange after the abort marks the network thread's
        // having taken it, so nothing of this reply is left running when the application goes.
        reply->abort();
        TaskWait::blockingWait(fetch(server.urlString(), { { "code", "1030" } }));
    }
};

VERDANE_TEST_MAIN(NetworkUtilsTest)
#include "tst_networkutils.moc"
