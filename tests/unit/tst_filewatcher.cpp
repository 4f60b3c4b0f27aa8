/*
 * Exercises FileWatcher against real files in temporary folders and checks which event flags it
 * reports for one watched path. The watcher calls back from its own thread into a Recorder, which
 * stores the flags under a mutex, while the test thread polls the count with a generous time
 * limit. Several checks lean on events arriving in order: a later event that comes with its own
 * flag alone shows that nothing earlier was left over. One test covers a folder that does not
 * exist, where starting must fail.
 */
#include "TestEnvironment.h"
#include "TestFiles.h"

#include "platform/FileWatcher.h"

#include <QSaveFile>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

constexpr int kLatencyMs = 150;

// The callback captures this object by address, so a Recorder has to outlive its watcher. The
// tests declare it before the FileWatcher, which makes it the later of the two to be destroyed.
struct Recorder
{
    std::mutex mutex;
    QList<unsigned> events;
    // Goes to true once a callback runs on the application's thread and is not reset. It is atomic
    // because it is set before the mutex is taken.
    std::atomic<bool> onMainThread{false};

    FileWatcher::Callback callback()
    {
        return [this](const QString &, unsigned flags) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                onMainThread = true;
            std::lock_guard lock(mutex);
            events.append(flags);
        };
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(events.size());
    }
};

// QSaveFile writes a temporary file and renames it over the path on commit, so the name then leads
// to a different file.
void replaceAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    QVERIFY(file.commit());
}

} // namespace

using TestFiles::writeRaw;

class TestFileWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void burstOfWrites_isCoalescedIntoOneEvent();
    void atomicReplace_keepsBeingWatched();
    void otherFilesInFolder_areIgnored();
    void missingFolder_failsToStart();
};

void TestFileWatcher::burstOfWrites_isCoalescedIntoOneEvent()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    writeRaw(path, "0");
    Recorder recorder;
    FileWatcher watcher(path, kLatencyMs, recorder.callback());
    QVERIFY(watcher.start());
    for (int i = 0; i < 5; ++i)
        writeRaw(path, QByteArray::number(i));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
    QVERIFY(recorder.events.first() & FileWatcher::Modified);
    // Events are read in order: the removal comes alone only when nothing of the burst was left.
    QVERIFY(QFile::remove(path));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 2, 30000);
    // A second event left over from the burst would sit at index 1 and fail this exact comparison.
    QCOMPARE(recorder.events.at(1), unsigned(FileWatcher::Removed));
    QVERIFY(!recorder.onMainThread);
}

void TestFileWatcher::atomicReplace_keepsBeingWatched()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    writeRaw(path, "0");
    Recorder recorder;
    FileWatcher watcher(path, kLatencyMs, recorder.callback());
    QVERIFY(watcher.start());
    replaceAtomically(path, "1");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
    QVERIFY(recorder.events.first() & FileWatcher::Renamed);
    writeRaw(path, "2"); // the new file under the old name
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 2, 30000);
    watcher.stop(); // its thread has ended: nothing can be delivered any more
    writeRaw(path, "3");
    QCOMPARE(recorder.count(), 2);
}

void TestFileWatcher::otherFilesInFolder_areIgnored()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    Recorder recorder;
    FileWatcher watcher(path, kLatencyMs, recorder.callback());
    QVERIFY(watcher.start());
    writeRaw(dir.filePath(QStringLiteral("Bookmarks.plist.tmp")), "x");
    writeRaw(dir.filePath(QStringLiteral("History.db")), "x");
    // Events are read in order: a rename onto the name, reported alone, proves the others were
    // left out.
    const QString marker = dir.filePath(QStringLiteral("marker"));
    writeRaw(marker, "renamed");
    QCOMPARE(std::rename(QFile::encodeName(marker).constData(), QFile::encodeName(path).constData()), 0);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 1, 30000);
    QCOMPARE(recorder.events.first(), unsigned(FileWatcher::Renamed));
    QVERIFY(QFile::remove(path));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 2, 30000);
    writeRaw(path, "created");
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), 3, 30000);
    // Tested as a bit, not for equality, because writing the new file may add further flags to the
    // same event.
    QVERIFY(recorder.events.at(2) & FileWatcher::Created);
}

void TestFileWatcher::missingFolder_failsToStart()
{
    Recorder recorder;
    FileWatcher watcher(QStringLiteral("/nonexistent-folder-xyz/Bookmarks.plist"), kLatencyMs, recorder.callback());
    QVERIFY(!watcher.start());
    QVERIFY(!watcher.isRunning());
}

VERDANE_TEST_MAIN(TestFileWatcher)
#include "tst_filewatcher.moc"
