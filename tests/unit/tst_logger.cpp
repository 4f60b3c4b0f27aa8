#include "TestEnvironment.h"

#include "Logger.h"

#include <QRegularExpression>

#include <thread>

class TestLogger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void formatEntry_data();
    void formatEntry();
    void log_appendsToExistingLog_inPrivateFolder();
    void log_fromManyThreads_keepsEntriesWhole();
    void log_manyLines_keepCallOrder_data();
    void log_manyLines_keepCallOrder();
    void log_unopenableLog_isNeverReplaced();
    void maskToken_hidesToken();
    void outside_escapesControlsAndCaps_data();
    void outside_escapesControlsAndCaps();

private:
    QString logText();
    QString m_path;
};

void TestLogger::initTestCase()
{
    // A log left by an earlier run.
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Verdane");
    m_path = folder + QStringLiteral("/verdane_run.log");
    QDir().mkpath(folder);
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("earlier run\n");
}

QString TestLogger::logText()
{
    Logger::flush();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void TestLogger::formatEntry_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("tail");
    QTest::newRow("path") << QStringLiteral("你好") << QByteArray("/src/a/ViewController.cpp") << 42
                          << QStringLiteral(" [ViewController.cpp:42] 你好");
    QTest::newRow("trailing separator") << QStringLiteral("m") << QByteArray("/src/folder/") << 1
                                        << QStringLiteral(" [folder:1] m");
    QTest::newRow("bare name") << QStringLiteral("m") << QByteArray("Logger.cpp") << 0
                               << QStringLiteral(" [Logger.cpp:0] m");
    QTest::newRow("negative line, empty message") << QString() << QByteArray("x.cpp") << -7
                                                  << QStringLiteral(" [x.cpp:-7] ");
    QTest::newRow("line breaks kept") << QStringLiteral("a\nb") << QByteArray("x.cpp") << 3
                                      << QStringLiteral(" [x.cpp:3] a\nb");
    QTest::newRow("lone surrogate") << QStringView(u"a\xD800" u"b\xDC00").toString() << QByteArray("x.cpp") << 4
                                    << QStringLiteral(" [x.cpp:4] a?b?");
}

void TestLogger::formatEntry()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QString, tail);
    const QString entry = Logger::formatEntry(message, file.constData(), line);
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\]"));
    QVERIFY2(stamp.match(entry).hasMatch(), qPrintable(entry));
    QCOMPARE(entry.mid(25), tail);
}

void TestLogger::log_appendsToExistingLog_inPrivateFolder()
{
    const int line = __LINE__ + 1;
    VLOG(QStringLiteral("第一行"));
    VLOG(QStringLiteral("second"));
    const QStringList lines = logText().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("earlier run"));
    QVERIFY(lines.value(1).endsWith(QStringLiteral("[tst_logger.cpp:%1] 第一行").arg(line)));
    QVERIFY(lines.value(2).endsWith(QStringLiteral("] second")));
    QCOMPARE(*Logger::logFileURL(), m_path);
    const auto others = QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QVERIFY(!(QFile::permissions(QFileInfo(m_path).absolutePath()) & others));
}

void TestLogger::log_fromManyThreads_keepsEntriesWhole()
{
    const QString payload(300, QLatin1Char('x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < 50; ++i)
                VLOG(QStringLiteral("thread %1 entry %2 %3").arg(t).arg(i).arg(payload));
        });
    }
    for (auto &thread : threads)
        thread.join();
    int count = 0;
    for (const QString &line : logText().split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("thread ")))
            continue;
        ++count;
        QVERIFY2(line.startsWith(QLatin1Char('[')) && line.endsWith(payload), qPrintable(line.left(80)));
    }
    QCOMPARE(count, 400);
}

void TestLogger::log_manyLines_keepCallOrder_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("padding");
    QTest::newRow("short lines") << 5000 << 0;
    // Far more than the logger's backlog: callers write lines out themselves, between its blocks.
    QTest::newRow("past the backlog") << 400 << int(Logger::kMaxBacklogBytes / 50);
}

void TestLogger::log_manyLines_keepCallOrder()
{
    // Written in batches on the logger's thread, the lines still come out in the order of the calls,
    // each with the time of its call.
    QFETCH(int, count);
    QFETCH(int, padding);
    const QString tail = QString(padding, QLatin1Char('p'));
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    const QString marker = QStringLiteral("] ordered%1 ").arg(count);
    for (int i = 0; i < count; ++i)
        VLOG(marker.mid(2) + QString::number(i) + QLatin1Char(' ') + tail);
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    QList<int> numbers;
    for (const QString &line : logText().split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(marker);
        if (at < 0)
            continue;
        numbers << line.mid(at + marker.size()).section(QLatin1Char(' '), 0, 0).toInt();
        QVERIFY(line.endsWith(QLatin1Char(' ') + tail));
        const QDateTime stamp = QDateTime::fromString(line.mid(1, 23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        QVERIFY2(stamp.toMSecsSinceEpoch() >= start && stamp.toMSecsSinceEpoch() <= end, qPrintable(line.left(40)));
    }
    QCOMPARE(numbers.size(), count);
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(numbers[i], i);
}

void TestLogger::log_unopenableLog_isNeverReplaced()
{
    Logger::flush();
    QVERIFY(QFile::rename(m_path, m_path + QStringLiteral(".saved")));
    QVERIFY(QDir().mkdir(m_path)); // a folder where the log should be: it cannot be opened
    VLOG(QStringLiteral("lost for the file"));
    Logger::flush();
    QVERIFY(QFileInfo(m_path).isDir());
    QVERIFY(QDir().rmdir(m_path));
    QVERIFY(QFile::rename(m_path + QStringLiteral(".saved"), m_path));
    VLOG(QStringLiteral("back again"));
    const QString text = logText();
    QVERIFY(text.startsWith(QStringLiteral("earlier run\n")));
    QVERIFY(!text.contains(QStringLiteral("lost for the file")));
    QVERIFY(text.contains(QStringLiteral("back again")));
}

void TestLogger::maskToken_hidesToken()
{
    const QString token = QStringLiteral("8f14e45fceea167a5a36dedd4bea2543");
    const QString masked = Logger::maskToken(token);
    QVERIFY(!masked.contains(token.mid(3, 20)));
    QCOMPARE(Logger::maskToken(QStringLiteral("short")), QStringLiteral("***"));
}

// Outside text is one value of one line: it cannot forge lines of its own, and a huge one costs
// the log at most kMaxValueBytes.
void TestLogger::outside_escapesControlsAndCaps_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged"); // null: cut, checked by size and mark
    const QString forged = QStringLiteral("ok\n[2026-01-01 00:00:00.000] [Push.cpp:1] 伪造");
    QTest::newRow("plain, non-ASCII kept") << QStringLiteral("书签 <b> \\ é 😀") << QStringLiteral("书签 <b> \\ é 😀");
    QTest::newRow("forged line") << forged << QStringLiteral("ok\\n[2026-01-01 00:00:00.000] [Push.cpp:1] 伪造");
    QTest::newRow("CR, tab, NUL, ESC, DEL") << QStringLiteral("a\rb\tc") + QChar(0) + QStringLiteral("\x1b[2J\x7f")
                                            << QStringLiteral("a\\rb\\tc\\x00\\x1B[2J\\x7F");
    QTest::newRow("C1 next line, line and paragraph separators")
        << QStringLiteral("a\u0085b\u2028c\u2029") << QStringLiteral("a\\x85b\\u2028c\\u2029");
    QTest::newRow("exactly the limit") << QString(Logger::kMaxValueBytes, QLatin1Char('x'))
                                       << QString(Logger::kMaxValueBytes, QLatin1Char('x'));
    QTest::newRow("50 MB frame") << QString(50 << 20, QLatin1Char('y')) << QString();
    QTest::newRow("line feeds over the limit") << QString(Logger::kMaxValueBytes, QLatin1Char('\n')) << QString();
    QTest::newRow("emoji across the limit")
        << QStringLiteral("x") + QString::fromUcs4(U"\U0001F600").repeated(Logger::kMaxValueBytes / 4) << QString();
}

void TestLogger::outside_escapesControlsAndCaps()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    const QString value = Logger::outside(text);
    if (!logged.isNull()) {
        QCOMPARE(value, logged);
    } else {
        QVERIFY(value.toUtf8().size() <= Logger::kMaxValueBytes);
        QVERIFY(value.toUtf8().size() > Logger::kMaxValueBytes - 100);
        QVERIFY(value.endsWith(QStringLiteral("…（已截断，共 %1 个字符）").arg(text.size())));
        QCOMPARE(QString::fromUtf8(value.toUtf8()), value); // no character cut in half
    }

    Logger::log(QStringLiteral("收到: ") + value, "Push.cpp", "f", 9);
    Logger::log(QStringLiteral("marker"), "Push.cpp", "f", 10);
    const QStringList lines = logText().split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(QRegularExpression(QStringLiteral(".* \\[Push.cpp:10\\] marker")));
    QVERIFY(at > 0);
    QVERIFY(lines.at(at - 1).contains(QStringLiteral(" [Push.cpp:9] 收到: ")));
}

VERDANE_TEST_MAIN(TestLogger)
#include "tst_logger.moc"
