/*
 * Runs real HTTP and WebSocket clients against a FakeServer and compares what they receive with
 * what the server recorded. Each test creates its own server, so records, connection indexes and
 * account versions start fresh, while the network manager is shared. HTTP tests set up the
 * replies, send with post(), wait with finish() and only then read the records. The account test
 * registers sockets through openClient() and reads the stored state back through versionCheck().
 * Much of the checking depends on order: connections are addressed by the order in which they
 * opened, and a later request or frame shows that an earlier one had no effect.
 */
#include "FakeServer.h"
#include "TestEnvironment.h"
#include "TreeLiteral.h"
#include "platform/PlistCodec.h"

#include <QJsonDocument>
#include <QJsonObject>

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
    // Starts the request without waiting; the caller passes the reply to finish() before reading
    // it. A null token means that no identify header is sent, which the routing test checks on the
    // server's side.
    QNetworkReply *post(FakeServer &server, const QByteArray &code, const QByteArray &body,
                        const QByteArray &identify = QByteArray())
    {
        QNetworkRequest request(server.url());
        request.setRawHeader("code", code);
        if (!identify.isNull())
            request.setRawHeader("identify", identify);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = m_manager.post(request, body);
        // A reply starts out as a child of the manager. Reparenting it keeps it alive with the
        // test object, so callers don't delete it.
        reply->setParent(this);
        return reply;
    }

    // Runs the event loop until the reply is finished, for at most five seconds, and returns false
    // on timeout. A reply that ended in an error or an HTTP failure also counts as finished, so
    // callers check the status or error separately.
    static bool finish(QNetworkReply *reply)
    {
        return QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000);
    }

    // A client that registers with a token and collects what it is sent.
    struct Client
    {
        QWebSocket socket;
        QStringList received;
    };
    // Connects, registers the token and consumes the success answer. On return the received list
    // is empty again, so tests can count pushes from zero. Each call waits for its connection, so
    // the order of calls fixes the server's connection indexes.
    void openClient(FakeServer &server, Client &client, const QString &token)
    {
        // Connected before the socket opens, so the answer to the registration can't be missed.
        // The lambda holds a reference to the client, which therefore has to stay in place while
        // the socket can deliver.
        connect(&client.socket, &QWebSocket::textMessageReceived, this,
                [&client](const QString &text) { client.received.append(text); });
        QWebSocketHandshakeOptions options;
        options.setSubprotocols({ QStringLiteral("chat") });
        client.socket.open(QNetworkRequest(server.wsUrl()), options);
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
        client.socket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject { { "action", "register" }, { "identify", token } }).toJson()));
        QTRY_COMPARE(client.received.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(client.received.takeFirst().toUtf8()).object().value("success"), true);
    }

    // Sends code 1006 with an empty body and returns the parsed answer. A timeout gives an empty
    // object, whose missing values then fail the caller's comparison.
    QJsonObject versionCheck(FakeServer &server, const QByteArray &token)
    {
        QNetworkReply *reply = post(server, "1006", QByteArray(), token);
        if (!finish(reply))
            return {};
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

    QNetworkAccessManager m_manager;

private Q_SLOTS:
    void http_routesByCode_andRecordsRequest()
    {
        FakeServer server;
        server.setReply("1000", FakeServer::Reply::json({ { "success", true } }));
        // A queued reply is used once and goes before the standing one for the same code: the
        // first post gets status 500 and the HTML, the second falls back to the JSON.
        server.enqueueReply("1000", FakeServer::Reply::raw("<html>", "text/html", 500));

        QNetworkReply *first = post(server, "1000", R"({"a":1})");
        QVERIFY(finish(first));
        QCOMPARE(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
        QCOMPARE(first->readAll(), QByteArray("<html>"));

        QNetworkReply *second = post(server, "1000", "{}");
        QVERIFY(finish(second));
        QCOMPARE(second->readAll(), QByteArray(R"({"success":true})"));

        // A code without a reply is answered with 404 but still recorded, which is why the total
        // below is three and not two.
        QNetworkReply *unknown = post(server, "7777", "{}");
        QVERIFY(finish(unknown));
        QCOMPARE(unknown->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

        QCOMPARE(server.requests().size(), 3);
        // The first record for the code is the post with the body {"a":1}. Looking up "CODE"
        // although "code" was sent shows that header names match regardless of case.
        const FakeServer::Request recorded = server.requests("1000").first();
        QCOMPARE(recorded.method, QByteArray("POST"));
        QCOMPARE(recorded.path, QByteArray("/"));
        QCOMPARE(recorded.header("CODE"), QByteArray("1000"));
        QCOMPARE(recorded.jsonBody().value("a").toInt(), 1);
        QVERIFY(!recorded.hasHeader("identify"));
    }

    // Both requests carry code 1000, so only the path tells them apart. The path with its own GET
    // reply wins over the code; the path without one falls through to the reply for the code.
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

        // Recording doesn't depend on which rule answered: b.zip was served by its code yet is
        // found by its path, and both requests count under code 1000.
        QCOMPARE(server.getRequests("/files/a.zip").size(), 1);
        QCOMPARE(server.getRequests("/files/b.zip").size(), 1);
        QCOMPARE(server.requests("1000").size(), 2);
    }

    // Covers three ways a reply can misbehave: it comes late, the connection is dropped without an
    // answer, or nothing ever comes.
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
        // The bound is 10 ms below the configured 100 ms, so a timer that fires slightly early
        // doesn't fail the test. Connection time adds to the measured span, so only a lower bound
        // is checked.
        QVERIFY(clock.elapsed() >= 90);
        QCOMPARE(delayed->error(), QNetworkReply::NoError);

        QNetworkReply *dropped = post(server, "2", "{}");
        QVERIFY(finish(dropped));
        QVERIFY(dropped->error() != QNetworkReply::NoError);

        QNetworkRequest request(server.url());
        request.setRawHeader("code", "3");
        // The server never ends this exchange, so the client has to. After 200 ms without progress
        // Qt aborts the request and reports OperationCanceledError, well inside the five seconds
        // finish() allows. The request is built by hand because post() sets no timeout.
        request.setTransferTimeout(200);
        QNetworkReply *hanging = m_manager.post(request, QByteArray("{}"));
        hanging->setParent(this);
        QVERIFY(finish(hanging));
        QCOMPARE(hanging->error(), QNetworkReply::OperationCanceledError);
    }

    // A held reply waits for the test, then the connection serves the next request.
    void http_heldUntilReleased()
    {
        FakeServer server;
        server.enqueueReply("1", FakeServer::Reply::json({ { "n", 1 } }).untilReleased());
        QNetworkReply *held = post(server, "1", "{}");
        // Makes sure the held request has reached the server before the second one is sent.
        QVERIFY(server.waitForRequests(1));
        QNetworkReply *other = post(server, "2", "{}");
        QVERIFY(finish(other));
        // Code 2 has no reply set, but finish() needs only a completed exchange. The event loop
        // ran during that wait, so the held reply had its chance to finish and did not.
        QVERIFY(!held->isFinished());
        server.releaseHeld();
        QVERIFY(finish(held));
        QCOMPARE(held->readAll(), QByteArray(R"({"n":1})"));
    }

    void webSocket_handshakeFramesAndClose()
    {
        FakeServer server;
        // Answers one particular text only, so the test can tell a frame that was merely recorded
        // from one that also caused a reply.
        server.setFrameResponder([&server](int connection, const QString &text) {
            if (text == QLatin1String("ping-me"))
                server.sendText(connection, QStringLiteral("pong"));
        });

        QStringList received; // outlives the client and what it sends while it goes
        QWebSocket client;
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
        // Both frames are recorded in the order sent, though only the second is answered, so the
        // client ends up with a single "pong".
        QVERIFY(server.waitForReceivedFrames(0, 2));
        QTRY_COMPARE(received, QStringList { QStringLiteral("pong") });
        QCOMPARE(server.receivedFrames(0), (QStringList { QStringLiteral("silent"), QStringLiteral("ping-me") }));

        server.sendJson(0, { { "type", "notification" } });
        QTRY_COMPARE(received.size(), 2);
        // Codes 4000 to 4999 are left to applications by the WebSocket standard and have no
        // enumerator in Qt, hence the cast. The client must see the same number, 4404.
        server.closeConnection(0, QWebSocketProtocol::CloseCode(4404), QStringLiteral("refused"));
        QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(int(client.closeCode()), 4404);

        // The second connection gets index 1, as the closed first one keeps index 0. This time the
        // client closes, and the server must record the normal code, 1000.
        QWebSocket second;
        second.open(server.wsUrl(), options);
        QVERIFY(server.waitForWsConnections(2));
        QTRY_COMPARE(second.state(), QAbstractSocket::ConnectedState);
        second.close(QWebSocketProtocol::CloseCodeNormal);
        QVERIFY(server.waitForWsClosed(1));
        QCOMPARE(server.wsConnection(1).closeCode, 1000);
    }

    // Follows an account through two accepted uploads and a rejected one. Each accepted upload
    // raises the version by one and is pushed to the account's other client, not to the sender or
    // to another session.
    void accounts_uploadsMakeVersions_andPushToTheAccountsOtherClients()
    {
        FakeServer server;
        // Two tokens share one account, so an upload under one must reach the other. The token
        // tok-b is never added here, yet it registers and has its own empty state.
        server.addSession("alice", "tok-a1");
        server.addSession("alice", "tok-a2");
        Client uploader, sibling, stranger;
        // The opening order matters: the stranger comes third and so is connection 2, the index
        // used for the marker below.
        openClient(server, uploader, "tok-a1");
        openClient(server, sibling, "tok-a2");
        openClient(server, stranger, "tok-b");
        QCOMPARE(versionCheck(server, "tok-a2").value("version"), QStringLiteral("0"));

        const QByteArray payload = TreeLiteral::serverTree(QStringLiteral("a")).toUtf8();
        QNetworkReply *upload = post(server, "1003", payload, "tok-a1");
        QVERIFY(finish(upload));
        QCOMPARE(QJsonDocument::fromJson(upload->readAll()).object().value("success"), true);
        QCOMPARE(server.accountVersion("alice"), 1);

        // The push carries the receiver's own token, not the uploader's, and the version as a
        // number. The version check returns the same version as a string.
        QTRY_COMPARE(sibling.received.size(), 1);
        const QJsonObject push = QJsonDocument::fromJson(sibling.received.constFirst().toUtf8()).object();
        QCOMPARE(push.value("action"), QStringLiteral("bookmark_update"));
        QCOMPARE(push.value("identify"), QStringLiteral("tok-a2"));
        QCOMPARE(push.value("version").toInteger(), 1);
        const QJsonObject latest = versionCheck(server, "tok-a2");
        QCOMPARE(latest.value("version"), QStringLiteral("1"));
        // The stored tree comes back byte for byte as it was uploaded.
        QCOMPARE(latest.value("data").toString().toUtf8(), payload);

        // The bookmark file itself becomes the tree the application would upload for it.
        const PlistDict root = TreeLiteral::fileRoot(QStringLiteral("BookmarksBar[b]"));
        // Sent under the second token, so the roles swap: the first client now gets its only push,
        // which also shows that its own earlier upload wasn't echoed to it.
        QNetworkReply *file = post(server, "1044", PlistCodec::writeBinary(PlistValue(root)), "tok-a2");
        QVERIFY(finish(file));
        QCOMPARE(server.accountVersion("alice"), 2);
        // The stored JSON writes each slash as a backslash and a slash, so the search text has to
        // contain the backslashes too.
        QVERIFY(server.accountTree("alice").contains("https:\\/\\/b.example\\/"));
        QTRY_COMPARE(uploader.received.size(), 1);

        // A body that isn't a tree is refused with 400 and leaves the version at 2.
        QNetworkReply *junk = post(server, "1003", "not a tree", "tok-a1");
        QVERIFY(finish(junk));
        QCOMPARE(junk->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
        QCOMPARE(server.accountVersion("alice"), 2);

        // Frames on one connection keep their order: a marker arrives after any push sent before it.
        server.sendText(2, QStringLiteral("marker"));
        QTRY_COMPARE(stranger.received, QStringList { QStringLiteral("marker") });
        // One push to the sibling and one to the uploader make two; the rejected upload adds none.
        QCOMPARE(server.bookmarkUpdatesPushed(), 2);
        QCOMPARE(versionCheck(server, "tok-b").value("data"), QStringLiteral("[]"));
    }

    void webSocket_refusedUpgrade()
    {
        FakeServer server;
        server.refuseUpgrades(401);
        bool failed = false; // outlives the client and what it sends while it goes
        QWebSocket client;
        // The name stands for both a signal and a getter, so qOverload picks the signal by its
        // argument type.
        connect(&client, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [&] { failed = true; });
        client.open(server.wsUrl());
        QTRY_VERIFY(failed);
        // A refused upgrade is recorded as a request and counted as a refusal, but never becomes a
        // connection.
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
        // Waits until the first upgrade request has arrived while stalling is on. Switching it off
        // earlier could let that request be answered.
        QTRY_COMPARE(server.upgradeRequests().size(), 1);
        // A later connection, answered, completes its whole handshake after any answer to the first.
        server.stallUpgrades(false);
        QWebSocket later;
        later.open(server.wsUrl());
        QTRY_COMPARE(later.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(client.state(), QAbstractSocket::ConnectingState);
        // Only the later client counts as connected; the stalled one left just its upgrade
        // request.
        QCOMPARE(server.wsConnectionCount(), 1);
        later.abort();
        client.abort();
    }
};

VERDANE_TEST_MAIN(FakeServerTest)
#include "tst_fakeserver.moc"
