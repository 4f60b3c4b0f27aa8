#include "FakeServer.h"
#include "ReplyCaps.h"
#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QTemporaryDir>

using Reply = FakeServer::Reply;

namespace {

const QByteArray kManifestPath = "/verdane/version.json";
const QByteArray kArchivePath = "/downloads/update.zip";
// The archive limit the download is given, and the bookmark file's read limit for the tree.
constexpr qint64 kArchiveCap = qint64(400) << 20;
constexpr qint64 kTreeReadLimit = qint64(4) << 20;
// What the reading process's peak memory may grow by, whatever the body: the largest reply kept
// (the tree at its limit) a few times over as it is parsed, far below any body that piles up.
constexpr qint64 kPeakGrowthLimitKiB = 64 * 1024;

qint64 capOf(const QString &kind)
{
    if (kind == QLatin1String("archive"))
        return kArchiveCap;
    if (kind == QLatin1String("manifest"))
        return ReplyCaps::kUpdateManifest;
    if (kind == QLatin1String("tree"))
        return kTreeReadLimit;
    return ReplyCaps::kAccount;
}

// A JSON object of exactly `size` bytes: `fields` followed by a padding text.
QByteArray paddedJson(const QByteArray &fields, qint64 size)
{
    const QByteArray head = "{" + fields + ",\"pad\":\"";
    return head + QByteArray(size - head.size() - 2, 'p') + "\"}";
}

QString fillerDigest(qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray block(1 << 20, Reply::kFiller);
    for (qint64 left = size; left > 0; left -= block.size())
        hash.addData(QByteArrayView(block).first(std::min<qint64>(left, block.size())));
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

// Each kind of reply is read through the application's own request in a process of its own, against
// a fake server that streams bodies without holding them: a reply within its cap is taken, one past
// it is refused with a log line, and the process's peak memory stays bounded either way.
class TestReplyCaps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reply_takenWithinCap_refusedPastIt_memoryBounded_data();
    void reply_takenWithinCap_refusedPastIt_memoryBounded();
};

void TestReplyCaps::reply_takenWithinCap_refusedPastIt_memoryBounded_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("size"); // "cap": exactly the cap; "over": one byte more; "endless"
    for (const char *kind : { "archive", "manifest", "tree", "account" }) {
        for (const char *size : { "cap", "over", "endless" })
            QTest::addRow("%s, %s", kind, size) << QString::fromLatin1(kind) << QString::fromLatin1(size);
    }
}

void TestReplyCaps::reply_takenWithinCap_refusedPastIt_memoryBounded()
{
    QFETCH(QString, kind);
    QFETCH(QString, size);
    const qint64 cap = capOf(kind);
    const qint64 bytes = size == QLatin1String("over") ? cap + 1 : cap;
    const bool endless = size == QLatin1String("endless");
    FakeServer server;
    QString address = server.urlString();
    QString detail;
    if (kind == QLatin1String("archive")) {
        server.setGetReply(kArchivePath, endless ? Reply::endless() : Reply::streaming(bytes));
        address += QString::fromLatin1(kArchivePath);
        detail = fillerDigest(bytes);
    } else {
        const QByteArray path = kind == QLatin1String("manifest") ? kManifestPath : QByteArray();
        const QByteArray code = kind == QLatin1String("tree") ? "1006" : "1009";
        const QByteArray fields = kind == QLatin1String("manifest")
            ? R"("version":"3.1","url":"https://example.test/u.zip","sha256":"AB12")"
            : kind == QLatin1String("tree") ? R"("success":true,"version":"5","data":"[]")"
                                            : R"("success":true,"totalBookmarks":12)";
        const Reply reply = endless ? Reply::endless() : Reply::raw(paddedJson(fields, bytes), "application/json");
        if (path.isEmpty())
            server.setReply(code, reply);
        else
            server.setGetReply(path, reply);
        address += QString::fromLatin1(path);
        detail = kind == QLatin1String("manifest") ? QStringLiteral("3.1")
            : kind == QLatin1String("tree")        ? QStringLiteral("5")
                                                   : QStringLiteral("12");
    }
    QTemporaryDir work;
    QProcess reader;
    // The sanitizer keeps freed blocks a while before it reuses them; that is not the reader's memory.
    // Qt's network thread may still be taking a refused connection down when the reader ends, which
    // is no leak of the reader's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList sanitizerOptions { QStringLiteral("quarantine_size_mb=8"), QStringLiteral("detect_leaks=0") };
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        sanitizerOptions.prepend(environment.value(QStringLiteral("ASAN_OPTIONS")));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), sanitizerOptions.join(QLatin1Char(':')));
    reader.setProcessEnvironment(environment);
    reader.start(QCoreApplication::applicationDirPath() + QStringLiteral("/ReplyReader"),
        { kind, address, QString::number(kind == QLatin1String("tree") ? kTreeReadLimit : cap), work.path() });
    QVERIFY(reader.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 600000);
    QVERIFY2(reader.exitStatus() == QProcess::NormalExit, reader.readAllStandardError().right(4000).constData());
    const QString output = QString::fromUtf8(reader.readAllStandardOutput());

    if (size == QLatin1String("cap")) {
        QVERIFY2(output.contains(QStringLiteral("outcome: ok ") + detail + QLatin1Char('\n')), qPrintable(output));
    } else {
        QVERIFY2(output.contains(QStringLiteral("outcome: failed\n")), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("⚠️ 服务器回复超过大小上限（%1 字节），已放弃请求: ").arg(cap)),
            qPrintable(output));
    }
    const qsizetype at = output.indexOf(QStringLiteral("growth-kib: "));
    QVERIFY2(at >= 0, qPrintable(output));
    const qint64 growthKiB = QStringView(output).mid(at + 12).split(QLatin1Char('\n')).first().toLongLong();
    qInfo("peak memory growth: %lld KiB", growthKiB);
    QVERIFY2(growthKiB < kPeakGrowthLimitKiB, qPrintable(output.left(2000)));
}

VERDANE_TEST_MAIN(TestReplyCaps)
#include "tst_replycaps.moc"
