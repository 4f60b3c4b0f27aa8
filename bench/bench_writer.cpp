// Times the write of a 40,000-bookmark file (backup, in-place write, read-back check) against
// libplist's parse of the same file. Runs in a temporary data folder.

#include "iCloudSyncTrigger.h"
#include "platform/PlistCodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kBookmarks = 40000;
constexpr int kPerFolder = 100;
constexpr int kRuns = 7;

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

PlistDict syncDict()
{
    QByteArray data(40, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    PlistDict sync;
    sync.insert(QStringLiteral("ServerID"), uuid());
    sync.insert(QStringLiteral("Data"), data);
    return sync;
}

PlistValue bookmarkFile()
{
    PlistArray folders;
    for (int start = 0; start < kBookmarks; start += kPerFolder) {
        PlistArray leaves;
        for (int i = start; i < start + kPerFolder; ++i) {
            PlistDict uri;
            uri.insert(QStringLiteral("title"), QStringLiteral("Bookmark number %1").arg(i));
            PlistDict leaf;
            leaf.insert(QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeLeaf"));
            leaf.insert(QStringLiteral("WebBookmarkUUID"), uuid());
            leaf.insert(
                QStringLiteral("URLString"), QStringLiteral("https://www.example.com/path/%1?ref=bench").arg(i));
            leaf.insert(QStringLiteral("URIDictionary"), uri);
            leaf.insert(QStringLiteral("Sync"), syncDict());
            leaves.push_back(leaf);
        }
        PlistDict folder;
        folder.insert(QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeList"));
        folder.insert(QStringLiteral("WebBookmarkUUID"), uuid());
        folder.insert(QStringLiteral("Title"), QStringLiteral("Folder %1").arg(start / kPerFolder));
        folder.insert(QStringLiteral("Sync"), syncDict());
        folder.insert(QStringLiteral("Children"), leaves);
        folders.push_back(folder);
    }
    PlistDict bar;
    bar.insert(QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeList"));
    bar.insert(QStringLiteral("WebBookmarkUUID"), uuid());
    bar.insert(QStringLiteral("Title"), QStringLiteral("BookmarksBar"));
    bar.insert(QStringLiteral("Children"), folders);
    PlistDict root;
    root.insert(QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeList"));
    root.insert(QStringLiteral("Children"), PlistArray { bar });
    root.insert(QStringLiteral("Sync"), PlistDict());
    return root;
}

double medianMs(const std::function<void()> &run)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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

    const double parseMs = medianMs([&] {
        plist_t parsed = nullptr;
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
        plist_free(parsed);
    });
    const double serialiseMs = medianMs([&] { PlistCodec::writeBinary(root); });
    const double writeMs
        = medianMs([&] { iCloudSyncTrigger::shared().savePlistFileWithSync(root, QUrl::fromLocalFile(path), false); });

    std::printf("file: %d bookmarks, %lld bytes\n", kBookmarks, static_cast<long long>(bytes.size()));
    std::printf("libplist parse:                      %8.1f ms\n", parseMs);
    std::printf("binary serialisation alone:          %8.1f ms\n", serialiseMs);
    std::printf("write (backup, write, read-back):    %8.1f ms  (%.2fx parse, limit 4x)\n", writeMs, writeMs / parseMs);
    return writeMs <= 4 * parseMs ? 0 : 2;
}
