// Times the write of a 40,000-bookmark file (backup, in-place write, read-back check) against
// the baseline's parse and free of the same file (target: at most 4x). Runs in a temporary data
// folder.

#include "BenchBaseline.h"
#include "BenchBookmarkFile.h"
#include "BenchTarget.h"
#include "iCloudSyncTrigger.h"
#include "platform/Heap.h"
#include "platform/PlistCodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kBookmarks = 40000;
constexpr int kRuns = 7;

// The bookmark file with an iCloud identity on every folder too.
PlistValue bookmarkFile()
{
    PlistValue root = BenchBookmarkFile::bookmarkFile(kBookmarks);
    BenchBookmarkFile::syncFolders(BenchBookmarkFile::barOf(root));
    return root;
}

} // namespace

int main(int argc, char *argv[])
{
    Heap::configure();
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    QCoreApplication app(argc, argv);

    const PlistValue root = bookmarkFile();
    const QByteArray bytes = PlistCodec::writeBinary(root);
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    file.close();

    const BenchBaseline::Timing timing = BenchBaseline::inTurns(bytes,
        { { [&] { PlistCodec::writeBinary(root); }, {} },
            { [&] { iCloudSyncTrigger::shared().savePlistFileWithSync(root, QUrl::fromLocalFile(path), false); },
                {} } },
        kRuns);
    const double parseMs = timing.baseline * 1e3;
    const double serialiseMs = timing.pieces[0] * 1e3;
    const double writeMs = timing.pieces[1] * 1e3;

    std::printf("file: %d bookmarks, %lld bytes\n", kBookmarks, static_cast<long long>(bytes.size()));
    std::printf("libplist parse, whole process:       %8.1f ms\n", parseMs);
    std::printf("binary serialisation alone:          %8.1f ms\n", serialiseMs);
    std::printf("write (backup, write, read-back):    %8.1f ms  (%.2fx parse)\n", writeMs, writeMs / parseMs);
    return BenchTarget::report({ { QStringLiteral("write/parse"), writeMs / parseMs, 4 } }) ? 0 : 1;
}
