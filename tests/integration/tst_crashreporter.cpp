/*
 * Runs a helper process until a signal kills it, then lets CrashReporter work on the log left in a
 * temporary folder. A recording presenter takes the dialog's place: it keeps what it is offered
 * and returns an answer prepared by the test. A local server receives the reports, so a test can
 * check what was sent or refused. Reporters built within one test share the folder and the
 * defaults object, which is how a second one behaves like the application's next start. Both are
 * renewed before the next test.
 */
#include "FakeServer.h"
#include "LogCapture.h"
#include "RequestMarker.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "platform/CrashReportPresenter.h"
#include "platform/CrashReporter.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <sys/stat.h>

namespace {

// A test sets the answer before the check runs. Left untouched it is the default-constructed one,
// which declined_sendsNothing uses as the refusal.
class RecordingPresenter final : public CrashReportPresenter
{
public:
    CrashReportAnswer present(const CrashReportOffer &offer) override
    {
        offers.append(offer);
        return answer;
    }

    QList<CrashReportOffer> offers;
    CrashReportAnswer answer;
};

} // namespace

class TestCrashReporter : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    RecordingPresenter m_presenter;
    // Created in init(), because its file lies in the folder that init() empties first.
    std::unique_ptr<UserDefaults> m_defaults;

    // Runs the helper until it dies by the signal; gives the crash logs then in the folder.
    QStringList crash(const QString &signal)
    {
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The sanitizers must leave these signals to the application's handler.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            QStringLiteral("handle_segv=0:handle_sigbus=0:handle_abort=0:detect_leaks=0"));
        helper.setProcessEnvironment(environment);
        helper.start(QStringLiteral(VERDANE_TEST_BINARY_DIR "/CrashingHelper"), { m_folder.path(), signal });
        const bool finished = helper.waitForFinished(30000);
        // A helper that hangs or exits normally gives an empty list, so the caller's size check
        // fails. One still running after 30 seconds is killed when the QProcess is destroyed.
        if (!finished || helper.exitStatus() != QProcess::CrashExit)
            return {};
        // Lists the logs of earlier crashes in the same test too, so a second crash is expected to
        // give two.
        return QDir(m_folder.path()).entryList({ QStringLiteral("crash-*.log") }, QDir::Files, QDir::Name);
    }

    // A reporter used as a temporary dies at the end of its statement. Tests that wait for
    // reportFinished must keep it in a variable.
    std::unique_ptr<CrashReporter> reporter(const QUrl &reportURL = QUrl(QStringLiteral("http://127.0.0.1:9/")))
    {
        return std::make_unique<CrashReporter>(
            reportURL, QUrl(QStringLiteral("https://example.org/privacy")), *m_defaults, m_folder.path());
    }

private Q_SLOTS:
    void init()
    {
        // This removes the folder itself, not just its content, so it has to be made again before
        // the defaults file can go there.
        QDir(m_folder.path()).removeRecursively();
        QDir().mkpath(m_folder.path());
        m_defaults = std::make_unique<UserDefaults>(m_folder.filePath(QStringLiteral("defaults.plist")));
        // Assigning to the member clears old offers and the old answer while its address,
        // registered on the next line, stays the same.
        m_presenter = RecordingPresenter();
        CrashReportPresenter::setCurrent(&m_presenter);
    }

    // The registered pointer belongs to this object, so it is withdrawn after the test, also when
    // a check failed.
    void cleanup() { CrashReportPresenter::setCurrent(nullptr); }

    void fatalSignal_leavesOneLogOfferedOnce_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::newRow("SIGSEGV") << QStringLiteral("SIGSEGV");
        QTest::newRow("SIGABRT") << QStringLiteral("SIGABRT");
    }

    void fatalSignal_leavesOneLogOfferedOnce()
    {
        QFETCH(QString, signal);

        const QStringList logs = crash(signal);
        QCOMPARE(logs.size(), 1);
        const QString path = m_folder.filePath(logs.constFirst());
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        // The mask drops the file type bits and leaves the permissions: only the owner may read
        // and write the log.
        QCOMPARE(status.st_mode & 0777, mode_t(0600));
        const QString text = QString::fromUtf8(TestFiles::readRaw(path));
        QVERIFY2(text.contains(QStringLiteral("(%1)").arg(signal)), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("version: 9.8.7\n")));
        // Takes what follows the first "backtrace:" line, one frame per line. Without that line
        // the section is empty, giving no frames and a failure.
        const QStringList frames = text.section(QStringLiteral("backtrace:\n"), 1).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(frames.size() >= 2, qPrintable(text));

        // The argument comes back as the offer's collectEmail; declined_sendsNothing passes false
        // and expects false there.
        reporter()->checkForCrashReport(true);
        QCOMPARE(m_presenter.offers.size(), 1);
        QCOMPARE(m_presenter.offers.constFirst().logText, text);
        QVERIFY(m_presenter.offers.constFirst().collectEmail);
        // The next start finds nothing new.
        reporter()->checkForCrashReport(true);
        QCOMPARE(m_presenter.offers.size(), 1);
    }

    void alwaysSend_postsWithoutTheDialog()
    {
        FakeServer server;
        server.setDefaultReply(FakeServer::Reply::json({}));
        // The last value makes later reports automatic, and the address is kept for them.
        m_presenter.answer = { true, QStringLiteral("me@example.org"), true };
        QCOMPARE(crash(QStringLiteral("SIGABRT")).size(), 1);
        auto first = reporter(server.url());
        // The spy must exist before the check starts, or an early signal would be missed.
        QSignalSpy firstReport(first.get(), &CrashReporter::reportFinished);
        first->checkForCrashReport(true);
        QCOMPARE(m_presenter.offers.size(), 1);
        QVERIFY(first->sendsAutomatically());
        QTRY_COMPARE(firstReport.size(), 1);

        // Read after the first log was written, so once the clock passes it the second crash
        // cannot reuse that log's name and leave only one file.
        const qint64 firstSecond = QDateTime::currentSecsSinceEpoch();
        QTRY_VERIFY(QDateTime::currentSecsSinceEpoch() > firstSecond); // a later second in the next log's name
        QCOMPARE(crash(QStringLiteral("SIGSEGV")).size(), 2);
        auto second = reporter(server.url());
        QSignalSpy secondReport(second.get(), &CrashReporter::reportFinished);
        second->checkForCrashReport(true);
        QTRY_COMPARE(secondReport.size(), 1);
        QCOMPARE(secondReport.constFirst().constFirst().toBool(), true);
        // Still the offer from the first crash; the second report went out without asking.
        QCOMPARE(m_presenter.offers.size(), 1);

        QCOMPARE(server.requests().size(), 2);
        const FakeServer::Request request = server.requests().constLast();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        const QJsonObject body = request.jsonBody();
        // The signal name shows that the newer log was sent, not the SIGABRT one again.
        QVERIFY(body.value(QStringLiteral("log")).toString().contains(QStringLiteral("(SIGSEGV)")));
        QCOMPARE(body.value(QStringLiteral("email")).toString(), QStringLiteral("me@example.org"));
        QVERIFY(body.value(QStringLiteral("name")).toString().startsWith(QStringLiteral("crash-")));
        QVERIFY(body.contains(QStringLiteral("version")));
    }

    // The refusal's reason phrase is the server's text: it reaches the run log escaped.
    void refused_reasonPhraseLoggedEscaped()
    {
        FakeServer server;
        FakeServer::Reply refusal = FakeServer::Reply::json({}, 503);
        // Terminal control sequences: raw, they would set the window title and clear the screen of
        // whoever views the log.
        refusal.reason = "Busy\x1b]0;owned\x07\x1b[2J";
        server.setDefaultReply(refusal);
        m_presenter.answer = { true, QString(), false };
        QCOMPARE(crash(QStringLiteral("SIGABRT")).size(), 1);
        auto sender = reporter(server.url());
        QSignalSpy report(sender.get(), &CrashReporter::reportFinished);
        LogCapture log;
        sender->checkForCrashReport(true);
        QTRY_COMPARE(report.size(), 1);
        QCOMPARE(report.constFirst().constFirst().toBool(), false);
        const QString text = log.text();
        // Control bytes become a backslash, an x and two uppercase hex digits, while the printable
        // characters between them stay.
        QVERIFY2(text.contains(QStringLiteral("Busy\\x1B]0;owned\\x07\\x1B[2J")), qPrintable(text));
        QVERIFY(!text.contains(QLatin1Char('\x1b')));
        QVERIFY(!text.contains(QLatin1Char('\x07')));
    }

    // Only what the handler wrote is read, and only so much of it: a link is not followed, another
    // user's file not read, and a large file read no further than the limit.
    void oddLog_readOnlyAsWritten_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qsizetype>("offeredSize"); // -1: nothing offered
        QTest::newRow("link to a file") << QStringLiteral("link") << qsizetype(-1);
        QTest::newRow("another user's file") << QStringLiteral("other") << qsizetype(-1);
        QTest::newRow("past the limit") << QStringLiteral("large") << qsizetype(CrashReporter::kMaxLogBytes);
    }

    void oddLog_readOnlyAsWritten()
    {
        QFETCH(QString, kind);
        QFETCH(qsizetype, offeredSize);
        const QString log = m_folder.filePath(QStringLiteral("crash-20990101-000000.log"));
        const QString target = m_folder.filePath(QStringLiteral("target.txt"));
        // One-byte characters make the offered text's length equal to the number of bytes read,
        // 4096 fewer than the file holds.
        const QByteArray text(CrashReporter::kMaxLogBytes + 4096, 'x');
        // For the link, the content goes to the target, so the log's name leads to a readable file
        // and only its being a link can prevent the offer.
        TestFiles::writeRaw(kind == QLatin1String("link") ? target : log, text);
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(target, log));
        if (kind == QLatin1String("other") && !TestFiles::giveToOtherUser(log))
            QSKIP("only the superuser can give a file to another user");

        reporter()->checkForCrashReport(true);

        QCOMPARE(m_presenter.offers.size(), offeredSize < 0 ? 0 : 1);
        if (offeredSize >= 0)
            QCOMPARE(m_presenter.offers.constFirst().logText.size(), offeredSize);
    }

    void declined_sendsNothing()
    {
        FakeServer server;
        QCOMPARE(crash(QStringLiteral("SIGSEGV")).size(), 1);
        reporter(server.url())->checkForCrashReport(false);
        QCOMPARE(m_presenter.offers.size(), 1);
        QVERIFY(!m_presenter.offers.constFirst().collectEmail);
        // The marker is a request known to arrive. With it counted, a total of one shows that no
        // report reached the server before it.
        QVERIFY(RequestMarker::send(server.url()));
        QCOMPARE(server.requests().size(), 1); // the marker alone
    }
};

VERDANE_TEST_MAIN(TestCrashReporter)
#include "tst_crashreporter.moc"
