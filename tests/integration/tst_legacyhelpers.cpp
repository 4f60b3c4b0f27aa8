/*
 * Checks the upload helpers of ViewController against a FakeServer, and its multipart builder, URL
 * opening and JSON parsing directly. The upload tests are driven by tables: a row names a helper,
 * upload() calls the matching method, and an Outcome collects what the completion reports. The
 * exact bytes of a multipart body are fixed in one test, and the request test then uses the same
 * builder to work out the body it expects. All upload tests send the file written by
 * initTestCase(), apart from the rows that need an unreadable one.
 */
#include "FakeServer.h"
#include "LogCapture.h"
#include "RequestMarker.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "Timing.h"
#include "ViewController/ViewController.h"

#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Replaces the random boundary, so that whole bodies can be compared byte for byte.
const QString kBoundary = QStringLiteral("Boundary-FIXED");

// What an upload helper reported; the completion must come exactly once.
struct Outcome
{
    // The count separates "not reported yet" from "reported success", as the error is empty in
    // both cases. Tests check it before they look at the error.
    int calls = 0;
    std::optional<DomainError> error;
    // The returned callback writes into this object, so the Outcome must stay alive and in place
    // until the upload has reported.
    ViewController::UploadCompletion completion()
    {
        return [this](std::optional<DomainError> result) {
            ++calls;
            error = std::move(result);
        };
    }
};

enum class Helper { Multipart, Multipart2, Raw };

} // namespace

// Lets the enum travel through the QTest data columns, which hold their values as variants. The
// macro has to stand outside the namespace because it specializes a Qt template.
Q_DECLARE_METATYPE(Helper)

// The legacy upload helpers, the browser hand-off and the JSON reader.
class LegacyHelpersTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QUrl m_file;

    // Gives the three helpers one signature, so a single test body serves them all. The raw helper
    // takes no form fields, so they are dropped for it.
    void upload(ViewController &controller, Helper helper, const QUrl &file, const QUrl &to,
        const QMap<QString, QString> &headers, const QMap<QString, QString> &fields, Outcome &outcome)
    {
        switch (helper) {
        case Helper::Multipart:
            controller.uploadFile(file, to, headers, fields, outcome.completion());
            break;
        case Helper::Multipart2:
            controller.uploadFile2(file, to, headers, fields, outcome.completion());
            break;
        case Helper::Raw:
            controller.uploadFile1(file, to, headers, outcome.completion());
            break;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        Timing::setScale(0.01);
        const QString path = m_dir.filePath(QStringLiteral("Bookmarks.plist"));
        // The content holds a zero byte, a line break and a leading "--", which would show up any
        // handling of the file as text or as a multipart delimiter. The literal macro takes its
        // length from the array, so the zero byte doesn't cut it short.
        TestFiles::writeRaw(path, QByteArrayLiteral("bplist00\x00\x01\r\n--x"));
        m_file = QUrl::fromLocalFile(path);
    }

    // Fixes the layout: one part per field, then the file part, then the closing delimiter. Names
    // are written as UTF-8, so the one non-ASCII character becomes the three bytes e5 90 8d. The
    // data keeps its own line break and gets another before the delimiter, hence the doubled one
    // after DATA.
    void multipartBody_bytes()
    {
        const QByteArray body = ViewController::multipartBody(kBoundary,
            { { QStringLiteral("a"), QStringLiteral("1") }, { QStringLiteral("名"), QStringLiteral("x y") } },
            QStringLiteral("b.plist"), QByteArray("DATA\r\n"));
        QCOMPARE(body,
            QByteArray("--Boundary-FIXED\r\n"
                       "Content-Disposition: form-data; name=\"a\"\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                       "1\r\n"
                       "--Boundary-FIXED\r\n"
                       "Content-Disposition: form-data; name=\"\xe5\x90\x8d\"\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                       "x y\r\n"
                       "--Boundary-FIXED\r\n"
                       "Content-Disposition: form-data; name=\"file\"; filename=\"b.plist\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n"
                       "DATA\r\n\r\n"
                       "--Boundary-FIXED--\r\n"));
        // With no fields and no file data only the closing delimiter is left.
        QCOMPARE(ViewController::multipartBody(kBoundary, {}, QString(), std::nullopt),
            QByteArray("--Boundary-FIXED--\r\n"));
    }

    void multipartBody_hostileNamesStayInTheirHeader()
    {
        // Quotes and line breaks in a name could end the header early. The quote becomes %22 and
        // the line break is removed, so the rest of the name stays on the same line as plain text.
        const QByteArray body = ViewController::multipartBody(kBoundary,
            { { QStringLiteral("x\"\r\nContent-Type: evil"), QStringLiteral("v") } }, QStringLiteral("a\"b\r\n.plist"),
            QByteArray("D"));
        QVERIFY(body.contains("name=\"x%22Content-Type: evil\"\r\n"));
        QVERIFY(body.contains("filename=\"a%22b.plist\"\r\n"));
        QCOMPARE(body.count("\r\nContent-Type: evil"), 0);
    }

    void boundary_freshEachTime()
    {
        const QString first = ViewController::newMultipartBoundary();
        // The suffix must be a UUID in uppercase hexadecimal, grouped 8-4-4-4-12, and a second
        // call must give a different one.
        QVERIFY(QRegularExpression(
            QStringLiteral("^Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first)
                    .hasMatch());
        QVERIFY(first != ViewController::newMultipartBoundary());
    }

    void upload_requestAndStatus_data()
    {
        QTest::addColumn<Helper>("helper");
        QTest::addColumn<int>("status");
        for (const auto &[name, helper] : { std::pair { "multipart", Helper::Multipart },
                 std::pair { "multipart with session", Helper::Multipart2 }, std::pair { "raw", Helper::Raw } }) {
            // Three helpers with four statuses make twelve rows. Codes 201 and 204 are there
            // because the helpers accept 200 alone as success.
            for (const int status : { 200, 201, 204, 500 })
                QTest::addRow("%s, %d", name, status) << helper << status;
        }
    }

    void upload_requestAndStatus()
    {
        QFETCH(Helper, helper);
        QFETCH(int, status);
        FakeServer server;
        server.setReply("77", FakeServer::Reply::raw("ok", "text/plain", status));
        ViewController controller;
        // Set for all three helpers, though only the second one is shown below to fail without a
        // session.
        controller.identify = QStringLiteral("session");
        controller.makeMultipartBoundary = [] { return kBoundary; };
        // The code header selects the server's reply. The content type is given on purpose: the
        // raw helper must send it unchanged, while the multipart helpers must replace it with
        // their own, which names the boundary.
        const QMap<QString, QString> headers { { QStringLiteral("code"), QStringLiteral("77") },
            { QStringLiteral("Content-Type"), QStringLiteral("text/plain") } };
        const QMap<QString, QString> fields { { QStringLiteral("kind"), QStringLiteral("full") } };
        Outcome outcome;

        upload(controller, helper, m_file, server.url(), headers, fields, outcome);

        QTRY_COMPARE(outcome.calls, 1);
        // Any status but 200 is reported as an error whose code is the HTTP status, so 204 gives
        // an error with code 204.
        QCOMPARE(outcome.error.has_value(), status != 200);
        if (outcome.error) {
            QCOMPARE(outcome.error->domain(), QStringLiteral("FileUploaderErrorDomain"));
            QCOMPARE(outcome.error->code(), status);
        }
        QCOMPARE(server.requests().size(), 1);
        const FakeServer::Request request = server.requests().first();
        const QByteArray bytes = TestFiles::readRaw(m_file.toLocalFile());
        if (helper == Helper::Raw) {
            QCOMPARE(request.header("Content-Type"), QByteArray("text/plain"));
            QCOMPARE(request.body, bytes);
        } else {
            QCOMPARE(request.header("Content-Type"), QByteArray("multipart/form-data; boundary=Boundary-FIXED"));
            // The file name in the part is the last component of the local path, and the content
            // is the file's bytes unchanged.
            QCOMPARE(request.body,
                ViewController::multipartBody(kBoundary, fields, QStringLiteral("Bookmarks.plist"), bytes));
            QCOMPARE(request.header("Content-Length"), QByteArray::number(request.body.size()));
        }
        // A second report would already be queued behind the first.
        QObject context;
        bool marker = false;
        QMetaObject::invokeMethod(&context, [&marker] { marker = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(marker);
        QCOMPARE(outcome.calls, 1);
    }

    // Each row breaks a single precondition, so the message can only come from that one: the
    // unreadable rows have a session, and the row without a session has a readable file.
    void upload_failures_data()
    {
        QTest::addColumn<Helper>("helper");
        QTest::addColumn<bool>("session");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("message");
        QTest::newRow("multipart, unreadable file") << Helper::Multipart << true << false << "File reading error";
        QTest::newRow("multipart with session, unreadable file")
            << Helper::Multipart2 << true << false << "File reading error";
        QTest::newRow("multipart with session, no session") << Helper::Multipart2 << false << true << "No session";
        QTest::newRow("raw, unreadable file") << Helper::Raw << true << false << "File reading error";
    }

    void upload_failures()
    {
        QFETCH(Helper, helper);
        QFETCH(bool, session);
        QFETCH(bool, readable);
        QFETCH(QString, message);
        FakeServer server;
        ViewController controller;
        if (session)
            controller.identify = QStringLiteral("session");
        const QUrl file = readable ? m_file : QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing.plist")));
        Outcome outcome;

        upload(controller, helper, file, server.url(), {}, {}, outcome);

        // Checked without waiting: these failures are reported before the helper returns. Their
        // code is -1, as there is no HTTP status to give.
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->domain(), QStringLiteral("FileUploaderErrorDomain"));
        QCOMPARE(outcome.error->code(), -1);
        QCOMPARE(outcome.error->message(), message);
        // The marker goes to the same server after the helper has run. If the helper had sent
        // anything, the count would be two.
        QVERIFY(RequestMarker::send(server.url()));
        QCOMPARE(server.requests().size(), 1); // the marker alone
    }

    void upload_unreachable_reportsTheTransportError()
    {
        ViewController controller;
        Outcome outcome;
        // The file is readable, so the failure comes from the connection. It keeps its own error
        // domain, which lets a caller tell it from a bad status or a local failure.
        controller.uploadFile(m_file, QUrl(FakeServer::unreachableUrlString()), {}, {}, outcome.completion());
        QTRY_COMPARE(outcome.calls, 1);
        QVERIFY(outcome.error);
        QVERIFY(outcome.error->domain() != QStringLiteral("FileUploaderErrorDomain"));
    }

    // Only http and https addresses with a host are handed on. The rejected rows cover an empty
    // text, an unclosed bracket, two other schemes, and an https address that parses but has no
    // host.
    void openURLInDefaultBrowser_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://verdane.app/help" << true;
        QTest::newRow("http") << "http://127.0.0.1:9/" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("not an address") << "http://[::1" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("no host") << "https:relative" << false;
    }

    void openURLInDefaultBrowser()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        ViewController controller;
        QList<QUrl> handed;
        // Replaces the hand-off with a recorder, so no browser starts and the test sees exactly
        // which addresses were passed.
        controller.openURL = [&handed](const QUrl &url) { handed << url; };
        LogCapture log;
        controller.openURLInDefaultBrowser(address);
        QCOMPARE(handed, opened ? QList<QUrl> { QUrl(address) } : QList<QUrl>());
        // The log line and the hand-off exclude each other: an address is either opened or
        // reported as invalid.
        QCOMPARE(log.contains(QStringLiteral("无效的 URL")), !opened);
    }

    // Objects and arrays are both accepted at the top level. A bare word isn't JSON, so it gives
    // an empty optional and a log line.
    void convertJSONStringToJSONObject()
    {
        QCOMPARE(ViewController::convertJSONStringToJSONObject(QStringLiteral("{\"a\":1}")),
            std::optional<QJsonValue>(QJsonObject { { "a", 1 } }));
        QCOMPARE(ViewController::convertJSONStringToJSONObject(QStringLiteral("[true]"))->toArray().size(), 1);
        LogCapture log;
        QVERIFY(!ViewController::convertJSONStringToJSONObject(QStringLiteral("success")));
        QVERIFY(log.contains(QStringLiteral("JSON 解析失败: ")));
    }
};

VERDANE_WIDGET_TEST_MAIN(LegacyHelpersTest)
#include "tst_legacyhelpers.moc"
