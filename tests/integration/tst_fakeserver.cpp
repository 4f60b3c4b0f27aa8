#include "FakeServer.h"
#include "TestEnvironment.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

using namespace std::chrono_literals;

// The fake server itself: the later network tests rely on its routing and its record.
class FakeServerTest : public QObject
{
    Q_OBJECT

private:
    QNetworkReply *post(FakeServer &server, const QByteArray &code, const QByteArray &body)
    {
        QNetworkRequest request(server.url());
        request.setRawHeader("code", code);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = m_manager.post(request, body);
        reply->setParent(this);
        return reply;
    }

    static bool finish(QNetworkReply *reply)
    {
        return QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000);
    }

    QNetworkAccessManager m_manager;

private Q_SLOTS:
    void http_routesByCode_andRecordsRequest()
    {
        FakeServer server;
        server.setReply("1000", FakeServer::Reply::json({ { "success", true } }));
        server.enqueueReply("1000", FakeServer::Reply::raw("<html>", "text/html", 500));

        QNetworkReply *first = post(server, "1000", R"({"a":1})");
        QVERIFY(finish(first));
        QCOMPARE(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
        QCOMPARE(first->readAll(), QByteArray("<html>"));

        QNetworkReply *second = post(server, "1000", "{}");
        QVERIFY(finish(second));
        QCOMPARE(second->readAll(), QByteArray(R"({"success":true})"));

        QNetworkReply *unknown = post(server, "7777", "{}");
        QVERIFY(finish(unknown));
        QCOMPARE(unknown->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

        QCOMPARE(server.requests().size(), 3);
        const FakeServer::Request recorded = server.requests("1000").first();
        QCOMPARE(recorded.method, QByteArray("POST"));
        QCOMPARE(recorded.path, QByteArray("/"));
        QCOMPARE(recorded.header("CODE"), QByteArray("1000"));
        QCOMPARE(recorded.jsonBody().value("a").toInt(), 1);
        QVERIFY(!recorded.hasHeader("identify"));
    }

    void http_getByPath_beforeCode()
    {
        FakeServer server;
        server.setGetReply("/files/a.zip", FakeServer::Reply::raw("zip bytes", "application/zip"));
        server.setReply("1000", FakeServer::Reply::json({ { "success", true } }));
        auto get = [&](const QByteArray &path, const QByteArray &code) {
            QNetworkRequest request(server.url().resolved(QUrl(QString::fromLatin1(path))));
            request.setRawHeader("code", code);
            QNetworkReply *reply = m_manager.get(request);
            reply->setParent(this);
            return reply;
        };

        QNetworkReply *file = get("/files/a.zip", "1000");
        QVERIFY(finish(file));
        QCOMPARE(file->readAll(), QByteArray("zip bytes"));
        QNetworkReply *otherPath = get("/files/b.zip", "1000");
        QVERIFY(finish(otherPath));
        QCOMPARE(otherPath->readAll(), QByteArray(R"({"success":true})"));

        QCOMPARE(server.getRequests("/files/a.zip").size(), 1);
        QCOMPARE(server.getRequests("/files/b.zip").size(), 1);
        QCOMPARE(server.requests("1000").size(), 2);
    }

    void http_delayDropAndHang()
    {
        FakeServer server;
        server.setReply("1", FakeServer::Reply::json({ { "ok", 1 } }).after(100ms));
        server.setReply("2", FakeServer::Reply::dropped());
        server.setReply("3", FakeServer::Reply::hanging());

        QElapsedTimer clock;
        clock.start();
        QNetworkReply *delayed = post(server, "1", "{}");
        QVERIFY(finish(delayed));
        QVERIFY(clock.elapsed() >= 90);
        QCOMPARE(delayed->error(), QNetworkReply::NoError);

        QNetworkReply *dropped = post(server, "2", "{}");
        QVERIFY(finish(dropped));
        QVERIFY(dropped->error() != QNetworkReply::NoError);

        QNetworkRequest request(server.url());
        request.setRawHeader("code", "3");
        request.setTransferTimeout(200);
        QNetworkReply *hanging = m_manager.post(request, QByteArray("{}"));
        hanging->setParent(this);
        QVERIFY(finish(hanging));
        QCOMPARE(hanging->error(), QNetworkReply::OperationCanceledError);
    }

    void webSocket_handshakeFramesAndClose()
    {
        FakeServer server;
        server.setFrameResponder([&server](int connection, const QString &text) {
            if (text == QLatin1String("ping-me"))
                server.sendText(connection, QStringLiteral("pong"));
        });

        QWebSocket client;
        QStringList received;
        connect(&client, &QWebSocket::textMessageReceived, this, [&](const QString &text) { received.append(text); });
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({ QStringLiteral("chat") });
        QNetworkRequest request(server.wsUrl());
        request.setRawHeader("User-Agent", "probe");
        client.open(request, options);
        QVERIFY(server.waitForWsConnections(1));
        QTRY_COMPARE(client.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(client.subprotocol(), QStringLiteral("chat"));
        QCOMPARE(server.wsConnection(0).subprotocol, QStringLiteral("chat"));
        QCOMPARE(server.wsConnection(0).path, QByteArray("/ws"));

        client.sendTextMessage(QStringLiteral("silent"));
        client.sendTextMessage(QStringLiteral("ping-me"));
        QVERIFY(server.waitForReceivedFrames(0, 2));
        QTRY_COMPARE(received, QStringList { QStringLiteral("pong") });
        QCOMPARE(server.receivedFrames(0), (QStringList { QStringLiteral("silent"), QStringLiteral("ping-me") }));

        server.sendJson(0, { { "type", "notification" } });
        QTRY_COMPARE(received.size(), 2);
        server.closeConnection(0, QWebSocketProtocol::CloseCode(4404), QStringLiteral("refused"));
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(int(client.closeCode()), 4404);

        QWebSocket second;
        second.open(server.wsUrl(), options);
        QVERIFY(server.waitForWsConnections(2));
        QTRY_COMPARE(second.state(), QAbstractSocket::ConnectedState);
        second.close(QWebSocketProtocol::CloseCodeNormal);
        QVERIFY(server.waitForWsClosed(1));
        QCOMPARE(server.wsConnection(1).closeCode, 1000);
    }

    void webSocket_refusedUpgrade()
    {
        FakeServer server;
        server.refuseUpgrades(401);
        QWebSocket client;
        bool failed = false;
        connect(&client, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [&] { failed = true; });
        client.open(server.wsUrl());
        QTRY_VERIFY(failed);
        QCOMPARE(server.upgradeRefusals(), 1);
        QCOMPARE(server.wsConnectionCount(), 0);
        QCOMPARE(server.upgradeRequests().size(), 1);
        QCOMPARE(server.upgradeRequests().first().path, QByteArray("/ws"));
    }

    void webSocket_stalledUpgrade_neverConnects()
    {
        FakeServer server;
        server.stallUpgrades(true);
        QWebSocket client;
        client.open(server.wsUrl());
        QTRY_COMPARE(server.upgradeRequests().size(), 1);
        QTest::qWait(100);
        QCOMPARE(client.state(), QAbstractSocket::ConnectingState);
        QCOMPARE(server.wsConnectionCount(), 0);
        client.abort();
    }
};

VERDANE_TEST_MAIN(FakeServerTest)
#include "tst_fakeserver.moc"
