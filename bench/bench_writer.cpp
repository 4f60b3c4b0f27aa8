// Times the write of a 40,000-bookmark file (backup, in-place write, read-back check) against
// libplist's parse of the same file. Runs in a temporary data folder.

#include "BenchBookmarkFile.h"
#include "iCloudSyncTrigger.h"
#include "platform/PlistCodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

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

    const double parseMs = medianMs(kRuns, [&] {
        plist_t parsed = nullptr;
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
        plist_free(parsed);
    });
    const double serialiseMs = medianMs(kRuns, [&] { PlistCodec::writeBinary(root); });
    const double writeMs
        = medianMs(kRuns, [&] { iCloudSyncTrigger::shared().savePlistFileWithSync(root, QUrl::fromLocalFile(path), false); });

    std::printf("file: %d bookmarks, %lld bytes\n", kBookmarks, static_cast<long long>(bytes.size()));
    std::printf("libplist parse:                      %8.1f ms\n", parseMs);
    std::printf("binary serialisation alone:          %8.1f ms\n", serialiseMs);
    std::printf("write (backup, write, read-back):    %8.1f ms  (%.2fx parse, limit 4x)\n", writeMs, writeMs / parseMs);
    return writeMs <= 4 * parseMs ? 0 : 2;
}
