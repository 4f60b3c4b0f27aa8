/*
 * Checks the problem report that MBReportService sends, and the error text it ends with for
 * different replies and addresses. The submission tests post to a FakeServer under code 1045 and
 * unpack the body with ZipCheck, while the log tests call makeArchive() directly and need no
 * server. The log file is shared by the whole program, so tests that depend on its content replace
 * it through setLog() first. outcome() turns a thrown error into text, which lets the reply and
 * address tables state an error or an empty string for success.
 */
#include "FakeServer.h"
#include "TaskWait.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "ZipCheck.h"

#include "LanguageManager.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/Services/MBAuthService.h"
#include "MenuBar/Services/MBReportService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using Reply = FakeServer::Reply;

namespace {

// Distinctive enough that finding it in an archive entry can only mean that the token was copied
// there.
const QString kToken = QStringLiteral("tok-0123456789-secret");
constexpr qint64 kMax = MBReportService::maxLogBytes;

QString logPath()
{
    // Needs a logger that has a log file, since the result is dereferenced directly.
    return *Logger::logFileURL();
}

// Replaces the run log with these bytes; a null array removes it.
void setLog(const QByteArray &bytes)
{
    // Flushed before the file is replaced, so that lines logged earlier do not end up in the new
    // content.
    Logger::flush();
    QFile::remove(logPath());
    // Null and empty differ here: QByteArray("") is not null and leaves an empty file,
    // QByteArray() leaves none.
    if (!bytes.isNull())
        TestFiles::writeRaw(logPath(), bytes);
}

// Looked up through MBS rather than written as a literal, because this program does not fix a
// language.
QString serverText()
{
    return MBS(QStringLiteral("menubar.auth.error.server"), QStringLiteral("服务器返回异常，请稍后重试"));
}

// The error text a submission ends with; empty when it succeeds.
QString outcome(const MBReportService &service)
{
    // Catches the common base class, so the text is compared whatever type the service throws.
    try {
        TaskWait::blockingWait(service.submit(QStringLiteral("problem"), {}));
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

QJsonObject metaOf(const ZipCheck::Entries &entries)
{
    // meta.json is the last entry with or without a log, so its position is taken from the end.
    // The list must not be empty.
    return QJsonDocument::fromJson(entries.constLast().second).object();
}

} // namespace

class TestMBReportService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void submit_postsTheArchiveWithoutTheToken()
    {
        FakeServer server;
        server.setReply("1045", Reply::json(QJsonObject { { QStringLiteral("success"), true } }));
        // The token stands in the middle of a line, so the test can show that it alone is masked
        // and the text around it is kept.
        setLog("first line\nsession " + kToken.toUtf8() + " opened\n");
        const MBReportService service(server.urlString(), kToken);
        // Two of these keys collide with what the service writes itself: identify must come out
        // masked, and the caller's reportedAt must give way to the real time. The region passes
        // through unchanged.
        const MBReportService::Context context { { QStringLiteral("identify"), kToken },
            { QStringLiteral("region"), QStringLiteral("china_mainland") },
            { QStringLiteral("reportedAt"), QStringLiteral("caller's time") } };

        TaskWait::blockingWait(service.submit(QStringLiteral("它坏了\nsteps"), context));

        QCOMPARE(server.requests("1045").size(), 1);
        const FakeServer::Request request = server.requests("1045").constFirst();
        QCOMPARE(request.header("Content-Type"), QByteArray("application/octet-stream"));
        // The header carries the token in full, as the server needs it; the checks on the entries
        // below make sure that the body does not.
        QCOMPARE(request.header("identify"), kToken.toUtf8());
        QCOMPARE(request.header("version"), MBAuthService::defaultVersion().toUtf8());
        QCOMPARE(
            request.header("lang"), MBAuthService::serverLanguageCode(LanguageManager::currentLanguage()).toUtf8());
        QCOMPARE(request.header("Content-Length"), QByteArray::number(request.body.size()));
        QVERIFY(ZipCheck::unzipAccepts(request.body));

        const std::optional<ZipCheck::Entries> entries = ZipCheck::pythonEntries(request.body);
        QVERIFY(entries);
        // The number and order of the entries are fixed: the problem text, the log, then the
        // metadata.
        QCOMPARE(entries->size(), 3);
        QCOMPARE(entries->at(0), qMakePair(QStringLiteral("problem.txt"), QStringLiteral("它坏了\nsteps").toUtf8()));
        QCOMPARE(entries->at(1).first, QStringLiteral("verdane_run.log"));
        QCOMPARE(entries->at(1).second, "first line\nsession " + Logger::maskToken(kToken).toUtf8() + " opened\n");
        QCOMPARE(entries->at(2).first, QStringLiteral("meta.json"));

        const QJsonObject meta = metaOf(*entries);
        // QJsonObject returns its keys sorted, so this list is alphabetical. A new key has to be
        // added at its sorted place.
        QCOMPARE(meta.keys(),
            (QStringList { QStringLiteral("identify"), QStringLiteral("logBytes"), QStringLiteral("logPath"),
                QStringLiteral("logTruncated"), QStringLiteral("region"), QStringLiteral("reportedAt") }));
        // Numbers and flags are written as strings too, hence the comparison with "false" below.
        for (const QJsonValue &value : meta)
            QVERIFY(value.isString());
        QCOMPARE(meta.value(QStringLiteral("identify")).toString(), Logger::maskToken(kToken));
        QCOMPARE(meta.value(QStringLiteral("region")).toString(), QStringLiteral("china_mainland"));
        QCOMPARE(meta.value(QStringLiteral("logPath")).toString(), logPath());
        // Counts the bytes as stored in the archive, after masking, not the size of the file on
        // disk.
        QCOMPARE(meta.value(QStringLiteral("logBytes")).toString(), QString::number(entries->at(1).second.size()));
        QCOMPARE(meta.value(QStringLiteral("logTruncated")).toString(), QStringLiteral("false"));
        const QString reportedAt = meta.value(QStringLiteral("reportedAt")).toString();
        // UTC to the second with a closing Z; the caller's text from the context would not match.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                     .match(reportedAt)
                     .hasMatch(),
            qPrintable(reportedAt));
        // Allows five minutes either way, enough for a slow run while still proving that the time
        // is current.
        QVERIFY(qAbs(QDateTime::fromString(reportedAt, Qt::ISODate).secsTo(QDateTime::currentDateTimeUtc())) < 300);

        // Searches the unpacked entries, since compression could hide the token in the raw body.
        for (const auto &entry : *entries)
            QVERIFY2(!entry.second.contains(kToken.toUtf8()), qPrintable(entry.first));
    }

    // The entry column is what the archive must hold for the given log, and the limit applies to
    // the end of the log, so the newest lines survive.
    void makeArchive_logTail_data()
    {
        QTest::addColumn<QByteArray>("log"); // null: no file
        QTest::addColumn<QByteArray>("entry"); // null: no log entry
        QTest::addColumn<bool>("truncated");

        // Eight bytes a line, repeated kMax / 8 times, fill the limit exactly as long as it is a
        // multiple of 8. At the limit nothing is cut.
        const QByteArray exact = QByteArray("0123456\n").repeated(kMax / 8);
        QTest::newRow("exactly the limit, whole") << exact << exact << false;
        // The last kMax bytes begin just after the "A", in the middle of the first line. The
        // remainder of that line, "0123456\n", is dropped too, so the entry starts 8 bytes into
        // the lines.
        const QByteArray over = "A" + exact;
        QTest::newRow("one byte over, cut after the first line feed") << over << exact.mid(8) << true;
        // With no line feed in the tail there is no line start to move to, so all of the last kMax
        // bytes are kept instead of none.
        const QByteArray noLineFeed(kMax + 100, 'x');
        QTest::newRow("cut without a line feed stays whole") << noLineFeed << QByteArray(kMax, 'x') << true;
        // Each invalid byte becomes U+FFFD, three bytes in UTF-8, so the entry is four bytes
        // longer than the file and still counts as not truncated.
        QTest::newRow("bad bytes replaced, file whole")
            << QByteArray("ok \xff\xfe end\n") << QByteArray("ok \xef\xbf\xbd\xef\xbf\xbd end\n") << false;
        QTest::newRow("empty log counts as none") << QByteArray("") << QByteArray() << false;
        QTest::newRow("no log") << QByteArray() << QByteArray() << false;
    }

    void makeArchive_logTail()
    {
        QFETCH(QByteArray, log);
        QFETCH(QByteArray, entry);
        QFETCH(bool, truncated);

        setLog(log);
        const std::optional<QByteArray> archive = MBReportService::makeArchive(QString(), {}, kToken);
        QVERIFY(archive);
        const std::optional<ZipCheck::Entries> entries = ZipCheck::pythonEntries(*archive);
        QVERIFY(entries);
        const QJsonObject meta = metaOf(*entries);
        // The problem text has its entry even when it is empty.
        QCOMPARE(entries->constFirst(), qMakePair(QStringLiteral("problem.txt"), QByteArray()));
        // Without a log the archive shrinks to two entries, and logMissing takes the place of
        // logPath in the metadata.
        if (entry.isNull()) {
            QCOMPARE(entries->size(), 2);
            QCOMPARE(meta.value(QStringLiteral("logMissing")).toString(), QStringLiteral("true"));
            QVERIFY(!meta.contains(QStringLiteral("logPath")));
            return;
        }
        QCOMPARE(entries->size(), 3);
        QCOMPARE(entries->at(1).first, QStringLiteral("verdane_run.log"));
        // The size is compared first, so that a wrong cut shows up as two lengths.
        QCOMPARE(entries->at(1).second.size(), entry.size());
        QVERIFY(entries->at(1).second == entry);
        QCOMPARE(meta.value(QStringLiteral("logBytes")).toString(), QString::number(entry.size()));
        QCOMPARE(meta.value(QStringLiteral("logTruncated")).toString(),
            truncated ? QStringLiteral("true") : QStringLiteral("false"));
        QVERIFY(!meta.contains(QStringLiteral("logMissing")));
    }

    // A report is refused only by success being exactly false. Once the status is 200 and the body
    // is a JSON object, a missing or mistyped success is accepted.
    void submit_reply_data()
    {
        QTest::addColumn<FakeServer::Reply>("reply");
        QTest::addColumn<QString>("error"); // empty: accepted

        const QString notLoggedIn = QStringLiteral("dash.error.not_login");
        const auto object = [](const char *json) { return Reply::raw(json, "application/json"); };
        QTest::newRow("success true") << object(R"({"success":true})") << QString();
        QTest::newRow("no success") << object(R"({"id":7})") << QString();
        QTest::newRow("success not a Boolean") << object(R"({"success":"no"})") << QString();
        // The message is a key to look up, not text to show, so the expected error goes through
        // MBS as well.
        QTest::newRow("success false with message")
            << object(R"({"success":false,"message":"dash.error.not_login"})") << MBS(notLoggedIn, serverText());
        QTest::newRow("success false without message") << object(R"({"success":false})") << serverText();
        // A 200 status is not enough: a body that is not a JSON object, here a page and below an
        // array, counts as a server error.
        QTest::newRow("200 portal page") << Reply::raw("<html>login</html>", "text/html") << serverText();
        QTest::newRow("200 JSON array") << object("[true]") << serverText();
        // The status alone selects this text, as the body is empty.
        QTest::newRow("413") << Reply::json({}, 413)
                             << MBS(QStringLiteral("menubar.report.error.too_large"),
                                    QStringLiteral("日志体积过大，上报失败，请稍后再试"));
        // The status outweighs the body, so success true does not rescue a 500.
        QTest::newRow("500") << Reply::json(QJsonObject { { QStringLiteral("success"), true } }, 500) << serverText();
        QTest::newRow("dropped") << Reply::dropped()
                                 << MBS(QStringLiteral("menubar.auth.error.network"),
                                        QStringLiteral("网络连接失败，请检查网络后重试"));
    }

    void submit_reply()
    {
        QFETCH(FakeServer::Reply, reply);
        QFETCH(QString, error);

        FakeServer server;
        server.setReply("1045", reply);
        setLog("a line\n");
        QCOMPARE(outcome(MBReportService(server.urlString(), kToken)), error);
    }

    // An address that cannot be used gives the server text, and a valid one that refuses the
    // connection gives the network text.
    void submit_badAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("error");

        QTest::newRow("not an address") << QStringLiteral("::not a url") << serverText();
        QTest::newRow("empty") << QString() << serverText();
        QTest::newRow("refused") << FakeServer::unreachableUrlString()
                                 << MBS(QStringLiteral("menubar.auth.error.network"),
                                        QStringLiteral("网络连接失败，请检查网络后重试"));
    }

    void submit_badAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, error);

        QCOMPARE(outcome(MBReportService(address, kToken)), error);
    }
};

VERDANE_TEST_MAIN(TestMBReportService)
#include "tst_mbreportservice.moc"
