/*
 * Runs ICloudBookmarkSyncManager on a bookmark file in a temporary folder and compares the
 * statuses it reports with the expected ones. The helper run() starts a sync, gathers the statuses
 * in a shared list and can play the agent by removing records from inside the status callback.
 * Success and time-out are covered by data rows, while separate tests handle a stall, an
 * unreadable file and a second run started during the first.
 */
#include "FakeSafariAgent.h"
#include "ICloudBookmarkSyncManager.h"
#include "TestEnvironment.h"
#include "platform/PlistCodec.h"

#include <QTemporaryDir>

namespace {

using Kind = BookmarkSyncStatus::Kind;

// A bookmark file whose change list holds records with the given tokens.
void writeFileWithRecords(const QString &path, const QStringList &tokens)
{
    PlistArray records;
    for (const QString &token : tokens) {
        PlistDict record;
        record.insert(QStringLiteral("Type"), QStringLiteral("Add"));
        record.insert(QStringLiteral("Token"), token);
        records.push_back(std::move(record));
    }
    PlistDict sync;
    sync.insert(QStringLiteral("Changes"), std::move(records));
    PlistDict root;
    root.insert(QStringLiteral("Children"), PlistArray());
    root.insert(QStringLiteral("Sync"), std::move(sync));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(PlistCodec::writeBinary(PlistValue(std::move(root))));
}

// Joins the descriptions into one string, so a failed comparison prints the whole sequence at
// once.
QString render(const QList<BookmarkSyncStatus> &statuses)
{
    QStringList names;
    for (const BookmarkSyncStatus &status : statuses)
        names << status.description();
    return names.join(QStringLiteral(" | "));
}

} // namespace

class tst_ICloudBookmarkSyncManager : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;
    // Shared with the status callback, so a test that did not wait can still watch statuses arrive
    // after run() has returned.
    std::shared_ptr<QList<BookmarkSyncStatus>> m_lastRun; // what the last run reported so far

    // Runs to the end; after each status the agent consumes `consumeOnStatus` records.
    QList<BookmarkSyncStatus> run(ICloudBookmarkSyncManager &manager, ICloudBookmarkSyncManager::Parameters parameters,
        int consumeOnStatus = 0, bool *ended = nullptr)
    {
        // The list and the flag are shared pointers copied into the callbacks, since this function
        // may return while the run goes on and its locals are gone.
        auto statuses = std::make_shared<QList<BookmarkSyncStatus>>();
        m_lastRun = statuses;
        auto finished = std::make_shared<bool>(false);
        const QString file = m_file;
        manager.startSyncAndObserve(QUrl::fromLocalFile(m_file),
            { [statuses, file, consumeOnStatus](const BookmarkSyncStatus &status) {
                 statuses->append(status);
                 // With three tokens and one consumed per syncing status, the pending records go
                 // 3, 2, 1, 0: three syncing statuses, then success.
                 if (consumeOnStatus > 0 && status.kind == Kind::syncing)
                     FakeSafariAgent::consume(file, { consumeOnStatus, false, {} });
             },
                [finished] { *finished = true; } },
            parameters);
        // A non-null pointer means "do not wait". The flag behind it is not written, and the
        // statuses that follow are read through m_lastRun.
        if (ended)
            return *statuses;
        if (!QTest::qWaitFor([&] { return *finished; }, 10000))
            qWarning("the run did not end");
        return *statuses;
    }

private Q_SLOTS:
    void init() { m_file = m_dir.filePath(QStringLiteral("Bookmarks.plist")); }

    void run_statusSequence_data()
    {
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<int>("consumePerSyncing");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<QString>("expected");
        const QString pending = QStringLiteral("⏳ 等待同步开始");
        const QString syncing = QStringLiteral("🔄 正在同步到 iCloud…");
        const QString success = QStringLiteral("✅ iCloud 同步完成");
        QTest::newRow("nothing pending") << QStringList() << 0 << 30.0 << pending + " | " + success;
        QTest::newRow("consumed one by one") << QStringList(
            { "A", "B", "C" }) << 1 << 30.0 << QStringList({ pending, syncing, syncing, syncing, success }).join(" | ");
        QTest::newRow("never consumed, time-out cut to whole seconds")
            << QStringList({ "A" }) << 0 << 0.3
            << QStringList({ pending, syncing, QStringLiteral("❌ 同步失败: 同步超时（0s）") }).join(" | ");
        QTest::newRow("time-out 0 never looks again")
            << QStringList({ "A" }) << 0 << 0.0
            << QStringList({ pending, syncing, QStringLiteral("❌ 同步失败: 同步超时（0s）") }).join(" | ");
    }

    void run_statusSequence()
    {
        QFETCH(QStringList, tokens);
        QFETCH(int, consumePerSyncing);
        QFETCH(double, timeout);
        QFETCH(QString, expected);
        writeFileWithRecords(m_file, tokens);
        ICloudBookmarkSyncManager manager;
        // The last value, 90, lies above the longest time-out of 30, so none of these rows can end
        // as a stall. The stall test lowers it to 0.1.
        QCOMPARE(render(run(manager, { timeout, false, 0.02, 90 }, consumePerSyncing)), expected);
        QVERIFY(!manager.isSyncing());
    }

    void run_stalls_whenNothingMovesForTheThreshold()
    {
        writeFileWithRecords(m_file, { "A", "B" });
        ICloudBookmarkSyncManager manager;
        const QList<BookmarkSyncStatus> statuses = run(manager, { 30, false, 0.02, 0.1 });
        QCOMPARE(statuses.constLast(), BookmarkSyncStatus::failure(QStringLiteral("同步停滞: 剩余 2 条 0s 未消费")));
    }

    // A file that cannot be read never counts as consumed.
    void unreadableFile_isNeverSuccess()
    {
        // The first half starts on a broken file and expects a read error at once. The second half
        // breaks the file after a good start and expects the run to go on until its time-out.
        QFile garbage(m_file);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a property list");
        garbage.close();
        ICloudBookmarkSyncManager manager;
        QCOMPARE(run(manager, { 30, false, 0.02, 90 }).constLast(),
            BookmarkSyncStatus::failure(QStringLiteral("无法读取书签文件")));

        writeFileWithRecords(m_file, { "A" });
        bool notWaited = false;
        run(manager, { 0.3, false, 0.02, 90 }, 0, &notWaited);
        // The file may be broken only after both statuses are in. Any earlier, the start itself
        // could read the garbage and report the other error.
        QTRY_COMPARE(m_lastRun->size(), 2); // pending, syncing: the start was read
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a property list");
        garbage.close();
        QTRY_VERIFY(!manager.isSyncing());
        QCOMPARE(m_lastRun->constLast(), BookmarkSyncStatus::failure(QStringLiteral("同步超时（0s）")));
    }

    void secondRun_whileActive_failsBusy_andFirstGoesOn()
    {
        writeFileWithRecords(m_file, { "A" });
        ICloudBookmarkSyncManager manager;
        bool notWaited = false;
        run(manager, { 1, false, 0.05, 90 }, 0, &notWaited);
        QTRY_VERIFY(manager.isSyncing());
        // The refused run has to call its finished callback too, or run() would wait out its 10
        // seconds and warn. Its single status is the refusal.
        QCOMPARE(run(manager, {}),
            QList<BookmarkSyncStatus>({ BookmarkSyncStatus::failure(QStringLiteral("已有同步正在运行")) }));
        QVERIFY(manager.isSyncing());
        manager.cancel();
        // Waits for the cancelled run to be over before the manager goes out of scope.
        QTRY_VERIFY(!manager.isSyncing());
    }
};

VERDANE_TEST_MAIN(tst_ICloudBookmarkSyncManager)
#include "tst_icloudbookmarksyncmanager.moc"
