#include "LogCapture.h"
#include "MenuBar/Services/LocalBookmarkCounter.h"
#include "MenuBar/State/AppNotifications.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "Timing.h"
#include "platform/DomainError.h"
#include "platform/NotificationCenter.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

enum class Outcome { count, fail, deny };

// A count parser whose answer the test sets; it records on which thread it ran.
struct ScriptedParser
{
    std::atomic<int> calls = 0;
    std::atomic<int> answer = 7;
    std::atomic<Outcome> outcome = Outcome::count;
    std::atomic<bool> onCounterThread = true;

    LocalBookmarkCounter::CountParser parser()
    {
        return [this](const QUrl &) {
            ++calls;
            if (QThread::currentThread()->objectName() != QLatin1String("com.verdane.local-bookmark-counter"))
                onCounterThread = false;
            if (outcome == Outcome::deny)
                throw DomainError::fromErrno(QStringLiteral("test"), 1, QStringLiteral("open"), EACCES);
            if (outcome == Outcome::fail)
                throw std::runtime_error("not a property list");
            return answer.load();
        };
    }
};

} // namespace

Q_DECLARE_METATYPE(std::function<void(LocalBookmarkCounter &, const QString &)>)

// The local bookmark counter: its cache, its debounce and what it publishes.
class LocalBookmarkCounterTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    QList<qint64> m_published;
    bool m_publishedOffMainThread = false;
    NotificationCenter::Token m_token = 0;

    QUrl fileUrl() const { return QUrl::fromLocalFile(m_path); }

private Q_SLOTS:
    void initTestCase()
    {
        Timing::setScale(0.05);
        m_token = NotificationCenter::defaultCenter().addObserver(
            AppNotifications::verdaneLocalBookmarkCountDidChange, [this](const NotificationCenter::Notification &n) {
                if (QThread::currentThread() != QCoreApplication::instance()->thread())
                    m_publishedOffMainThread = true;
                m_published.append(n.userInfo.value(LocalBookmarkCounter::countKey).toLongLong());
            });
    }

    void cleanupTestCase() { NotificationCenter::defaultCenter().removeObserver(m_token); }

    void init()
    {
        m_path = m_dir.filePath(QStringLiteral("Bookmarks.plist"));
        TestFiles::writeRaw(m_path, "first version");
        m_published.clear();
    }

    void burst_isCountedOnce()
    {
        // Each request restarts the debounce (500 ms, far longer than the burst takes); the last
        // one's timer fires after every earlier one, so once its count is published no other
        // count can follow.
        Timing::setScale(0.5);
        ScriptedParser script;
        LocalBookmarkCounter counter(script.parser());
        for (int i = 0; i < 5; ++i) {
            counter.invalidate();
            counter.refresh(fileUrl(), false, Timing::kLocalCountFileChangeDebounce);
        }
        QTRY_COMPARE(m_published, QList<qint64> { 7 });
        Timing::setScale(0.05);
        QCOMPARE(script.calls.load(), 1);
        QVERIFY(script.onCounterThread);
        QVERIFY(!m_publishedOffMainThread);
    }

    void unchangedFile_isNotParsedAgain()
    {
        ScriptedParser script;
        LocalBookmarkCounter counter(script.parser());
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published.size(), 1);
        LogCapture log;
        script.answer = 9;
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published, (QList<qint64> { 7, 7 }));
        QCOMPARE(script.calls.load(), 1);
        QVERIFY(log.contains(QStringLiteral("[LocalBookmark] 文件未变化，复用缓存：7")));
    }

    void countsAgain_data()
    {
        using Step = std::function<void(LocalBookmarkCounter &, const QString &)>;
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("force");

        QTest::newRow("invalidated") << Step([](LocalBookmarkCounter &c, const QString &) { c.invalidate(); }) << false;
        QTest::newRow("forced") << Step([](LocalBookmarkCounter &, const QString &) {}) << true;
        QTest::newRow("replaced by a file of equal size and time") << Step(
            [](LocalBookmarkCounter &, const QString &path) {
                const QDateTime modified = QFileInfo(path).lastModified();
                const QString other = path + QStringLiteral(".new");
                TestFiles::writeRaw(other, "other version");
                QFile file(other);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
                file.close();
                QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
            }) << false;
        QTest::newRow("content changed") << Step([](LocalBookmarkCounter &, const QString &path) {
            TestFiles::writeRaw(path, "a longer second version");
        }) << false;
    }

    void countsAgain()
    {
        QFETCH(std::function<void(LocalBookmarkCounter &, const QString &)>, step);
        QFETCH(bool, force);
        TestFiles::writeRaw(m_path, "first version");
        ScriptedParser script;
        LocalBookmarkCounter counter(script.parser());
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published.size(), 1);
        step(counter, m_path);
        script.answer = 8;
        counter.refresh(fileUrl(), force, Timing::kLocalCountFileChosenDebounce);
        QTRY_COMPARE(m_published, (QList<qint64> { 7, 8 }));
        QCOMPARE(script.calls.load(), 2);
    }

    void noFile_publishesNothingAndKeepsTheCache()
    {
        ScriptedParser script;
        LocalBookmarkCounter counter(script.parser());
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published.size(), 1);
        LogCapture log;
        counter.refresh(std::nullopt);
        QTRY_VERIFY(log.contains(QStringLiteral("[LocalBookmark] 跳过统计：尚无有效书签授权")));
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published, (QList<qint64> { 7, 7 }));
        QCOMPARE(script.calls.load(), 1);
    }

    void failedCount_keepsLastResult_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("prompts");
        QTest::newRow("unreadable") << Outcome::fail << "[LocalBookmark] 统计失败（保留上次结果）：not a property list"
                                    << 0;
        QTest::newRow("denied") << Outcome::deny << "[LocalBookmark] 统计失败：无权限读取书签文件" << 2;
    }

    void failedCount_keepsLastResult()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QString, line);
        QFETCH(int, prompts);
        ScriptedParser script;
        std::atomic<int> prompted = 0;
        LocalBookmarkCounter counter(script.parser());
        counter.setAccessDeniedHandler([&prompted] { ++prompted; });
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published.size(), 1);

        LogCapture log;
        script.outcome = outcome;
        counter.refresh(fileUrl(), true);
        counter.refresh(fileUrl(), true);
        QTRY_COMPARE(log.text().count(line), 2);
        QCOMPARE(prompted.load(), prompts);

        // The cache still holds the last good count for the unchanged file. Its count is published
        // after anything the failed counts could have published: nothing came in between.
        script.outcome = Outcome::count;
        counter.refresh(fileUrl());
        QTRY_COMPARE(m_published, (QList<qint64> { 7, 7 }));
        QCOMPARE(script.calls.load(), 3);
    }
};

VERDANE_TEST_MAIN(LocalBookmarkCounterTest)
#include "tst_localbookmarkcounter.moc"
