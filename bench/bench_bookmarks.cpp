// Times the bookmark file path at 1,000, 10,000 and 40,000 bookmarks: libplist's parse and write
// against our binary writer, the payload build and the add-only download; then the whole overwrite
// download (read, plan, write, outbox) of a 40,000-bookmark file against a server tree that differs
// in about 1% of its nodes, and of one flat folder of 10,000 bookmarks in reversed order. Run by hand
// on a Release build; it works in a temporary home.

#include "BenchBookmarkFile.h"
#include "CompareV2.h"
#include "SyncOutbox.h"
#include "SyncStrategy/AddOnly/KeepICloudAddOnlyStrategy.h"
#include "VerdanePayload.h"
#include "platform/PlistCodec.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QProcess>

#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <malloc.h>

namespace {

using namespace BenchBookmarkFile;

constexpr int kRuns = 5;

// Best of several runs, in seconds.
double timeOf(const std::function<void()> &work)
{
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
    }
    return best;
}

qint64 statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Memory that `work` adds at its peak above what the process holds before, in bytes. Freed heap
// is handed back first and the high-water mark reset, so reused pages do not hide the peak.
qint64 peakMemoryOf(const std::function<void()> &work)
{
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    const qint64 before = statusKilobytes("VmRSS:");
    work();
    return (statusKilobytes("VmHWM:") - before) * 1024;
}

// Measures in a fresh process ("--memory write|payload <file>"), whose heap holds nothing else.
qint64 peakMemoryInChild(const QString &mode, const QString &path)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), mode, path});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().toLongLong();
}

int measureMemory(const QString &mode, const QString &path)
{
    qint64 peak = -1;
    if (mode == QLatin1String("write")) {
        const PlistValue tree = PlistCodec::readFile(path);
        peak = peakMemoryOf([&] { PlistCodec::writeBinary(tree); });
    } else {
        peak = peakMemoryOf([&] { VerdanePayload::md5(VerdanePayload::buildPayload(QUrl::fromLocalFile(path))); });
    }
    std::printf("%lld\n", static_cast<long long>(peak));
    return peak >= 0 ? 0 : 1;
}

// The server's side of a download: the bar's folders and their bookmarks.
struct ServerBookmark
{
    QString url;
    QString title;
};

struct ServerFolder
{
    QString title;
    std::vector<ServerBookmark> bookmarks;
};

ServerBookmark serverBookmarkOf(const PlistValue &leaf)
{
    return {*leaf.string(QStringLiteral("URLString")), *leaf[QStringLiteral("URIDictionary")].string(QStringLiteral("title"))};
}

std::vector<ServerFolder> serverFoldersOf(const PlistValue &bar)
{
    std::vector<ServerFolder> folders;
    for (const PlistValue &folder : *bar.array(QStringLiteral("Children"))) {
        ServerFolder server{*folder.string(QStringLiteral("Title")), {}};
        for (const PlistValue &leaf : *folder.array(QStringLiteral("Children")))
            server.bookmarks.push_back(serverBookmarkOf(leaf));
        folders.push_back(std::move(server));
    }
    return folders;
}

QJsonArray bookmarksJson(const std::vector<ServerBookmark> &bookmarks, int &id)
{
    QJsonArray nodes;
    for (const ServerBookmark &bookmark : bookmarks)
        nodes.append(QJsonObject{{QStringLiteral("id"), QString::number(++id)},
                                 {QStringLiteral("title"), bookmark.title},
                                 {QStringLiteral("url"), bookmark.url}});
    return nodes;
}

QJsonArray foldersJson(const std::vector<ServerFolder> &folders, int &id)
{
    QJsonArray nodes;
    for (const ServerFolder &folder : folders)
        nodes.append(QJsonObject{{QStringLiteral("id"), QString::number(++id)},
                                 {QStringLiteral("title"), folder.title},
                                 {QStringLiteral("children"), bookmarksJson(folder.bookmarks, id)}});
    return nodes;
}

QString serverTreeOf(const QJsonArray &barChildren)
{
    const QJsonObject section{{QStringLiteral("id"), QStringLiteral("1")},
                              {QStringLiteral("title"), QStringLiteral("书签栏")},
                              {QStringLiteral("children"), barChildren}};
    const QJsonObject root{{QStringLiteral("id"), QStringLiteral("0")},
                           {QStringLiteral("title"), QString()},
                           {QStringLiteral("children"), QJsonArray{section}}};
    return QString::fromUtf8(QJsonDocument(QJsonArray{root}).toJson(QJsonDocument::Compact));
}

// The server's tree for an add-only download: the file's bookmarks bar with one new bookmark at the
// end of every folder, as JSON text.
QString serverTreeWithAdditions(PlistValue root, int &added)
{
    std::vector<ServerFolder> folders = serverFoldersOf(barOf(root));
    for (ServerFolder &folder : folders) {
        folder.bookmarks.push_back(
            {QStringLiteral("https://new%1.example.org/").arg(added), QStringLiteral("New %1").arg(added)});
        ++added;
    }
    int id = 100;
    return serverTreeOf(foldersJson(folders, id));
}

// Times the add-only download of the file at `path` (read, merge, backup and write, outbox), best
// of several runs, each on the original file and an empty outbox. Runs in a child process whose
// data folder is a temporary one; the result goes to standard error, the log lines are dropped.
int measureAddOnlyDownload(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray original = file.readAll();
    file.close();
    int added = 0;
    const QString server = serverTreeWithAdditions(PlistCodec::read(original), added);
    const KeepICloudAddOnlyStrategy strategy;
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(original) != original.size())
            return 1;
        file.close();
        SyncOutbox::shared().clear();
        QElapsedTimer timer;
        timer.start();
        const BookmarkSyncOutcome outcome = QCoro::waitFor(strategy.apply(server, QUrl::fromLocalFile(path), false));
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
        if (outcome.tokens.size() != added || SyncOutbox::shared().count() != added)
            return 1;
    }
    std::fprintf(stderr, "\n%.6f %d\n", best, added);
    return 0;
}

struct AddOnlyTiming
{
    double seconds = -1;
    int added = 0;
};

AddOnlyTiming addOnlyDownloadInChild(const QString &path, const QString &dataDir)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataDir);
    child.setProcessEnvironment(environment);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--add-only"), path});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return {};
    const QList<QByteArray> last = child.readAllStandardError().trimmed().split('\n').last().split(' ');
    return {last.value(0).toDouble(), last.value(1).toInt()};
}

struct Result
{
    bool met = true;
    void check(bool ok) { met = met && ok; }
};

void run(int count, const QString &dir, Result &result)
{
    const QByteArray bytes = PlistCodec::writeBinary(bookmarkFile(count));
    const QString path = dir + QStringLiteral("/Bookmarks.plist");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    const QUrl url = QUrl::fromLocalFile(path);

    const double parse = timeOf([&] {
        plist_t root = nullptr;
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
        plist_free(root);
    });
    plist_t libplistTree = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &libplistTree);
    const double libplistWrite = timeOf([&] {
        char *out = nullptr;
        uint32_t length = 0;
        plist_to_bin(libplistTree, &out, &length);
        free(out);
    });
    plist_free(libplistTree);

    const PlistValue tree = PlistCodec::read(bytes);
    QByteArray ours;
    const double ourWrite = timeOf([&] { ours = PlistCodec::writeBinary(tree); });
    if (!(PlistCodec::read(ours) == tree))
        qFatal("our binary form does not read back equal");
    const qint64 writeMemory = peakMemoryInChild(QStringLiteral("write"), path);

    QString digest;
    const double payload = timeOf([&] { digest = VerdanePayload::md5(VerdanePayload::buildPayload(url)); });
    const qint64 payloadMemory = peakMemoryInChild(QStringLiteral("payload"), path);

    const AddOnlyTiming addOnly = addOnlyDownloadInChild(path, dir + QStringLiteral("/data"));

    const double size = double(bytes.size());
    std::printf("%6d bookmarks, %5.2f MB (ours %5.2f MB)\n", count, size / 1e6, double(ours.size()) / 1e6);
    std::printf("  libplist parse          %8.4f s\n", parse);
    std::printf("  libplist write          %8.4f s\n", libplistWrite);
    std::printf("  our write               %8.4f s   %6.1fx faster than libplist write, %4.2fx libplist parse,"
                " peak memory %.1fx file size\n",
                ourWrite, libplistWrite / ourWrite, ourWrite / parse, double(writeMemory) / size);
    std::printf("  buildPayload + md5      %8.4f s   %4.2fx libplist parse, peak memory %.1fx file size  (%s)\n", payload,
                payload / parse, double(payloadMemory) / size, qPrintable(digest));
    std::printf("  add-only download       %8.4f s   %4.2fx libplist parse  (%d bookmarks added)\n", addOnly.seconds,
                addOnly.seconds / parse, addOnly.added);
    if (count >= 40000) {
        result.check(addOnly.seconds >= 0 && addOnly.seconds <= 6 * parse);
        result.check(ourWrite * 20 <= libplistWrite);
        result.check(ourWrite <= 2 * parse);
        result.check(payload <= 3 * parse);
        result.check(writeMemory >= 0 && writeMemory <= 10 * bytes.size());
        result.check(payloadMemory >= 0 && payloadMemory <= 10 * bytes.size());
    }
}

// About 1% of the nodes changed: bookmarks moved within their folder, retitled, added and
// deleted, and a few folders moved.
void perturb(std::vector<ServerFolder> &folders, int changesOfEachKind)
{
    QRandomGenerator random(40000);
    const auto anyFolder = [&]() -> ServerFolder & { return folders[random.bounded(int(folders.size()))]; };
    for (int i = 0; i < changesOfEachKind; ++i) {
        ServerFolder &moved = anyFolder();
        const int from = random.bounded(int(moved.bookmarks.size()));
        const ServerBookmark bookmark = moved.bookmarks[std::size_t(from)];
        moved.bookmarks.erase(moved.bookmarks.begin() + from);
        moved.bookmarks.insert(moved.bookmarks.begin() + random.bounded(int(moved.bookmarks.size()) + 1), bookmark);

        ServerFolder &retitled = anyFolder();
        retitled.bookmarks[std::size_t(random.bounded(int(retitled.bookmarks.size())))].title += QStringLiteral(" (edited)");

        ServerFolder &grown = anyFolder();
        grown.bookmarks.insert(grown.bookmarks.begin() + random.bounded(int(grown.bookmarks.size()) + 1),
                               {QStringLiteral("https://new.example.com/%1").arg(i), QStringLiteral("New %1").arg(i)});

        ServerFolder &shrunk = anyFolder();
        shrunk.bookmarks.erase(shrunk.bookmarks.begin() + random.bounded(int(shrunk.bookmarks.size())));
    }
    for (int i = 0; i < 4; ++i)
        std::swap(folders[std::size_t(random.bounded(int(folders.size())))],
                  folders[std::size_t(random.bounded(int(folders.size())))]);
}

struct DownloadTiming
{
    double parse = 0;
    double download = 0;
    std::size_t records = 0;
};

// Best of several whole downloads, each from the original file and an empty outbox.
DownloadTiming timeDownload(const QString &path, const QByteArray &bytes, const QString &networkData)
{
    DownloadTiming timing;
    timing.parse = timeOf([&] {
        plist_t root = nullptr;
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
        plist_free(root);
    });
    timing.download = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        SyncOutbox::shared().clear();
        QElapsedTimer timer;
        timer.start();
        CompareV2 engine;
        timing.records = std::size_t(QCoro::waitFor(engine.v2(networkData, QUrl::fromLocalFile(path))).size());
        timing.download = std::min(timing.download, double(timer.nsecsElapsed()) / 1e9);
    }
    SyncOutbox::shared().clear();
    return timing;
}

// The 40,000-bookmark file and a server tree that differs from it in about 1% of the nodes.
std::pair<QByteArray, QString> largeDownloadCase()
{
    PlistValue file = bookmarkFile(40000);
    syncFolders(barOf(file));
    std::vector<ServerFolder> folders = serverFoldersOf(barOf(file));
    perturb(folders, 100);
    int id = 100;
    return {PlistCodec::writeBinary(file), serverTreeOf(foldersJson(folders, id))};
}

// One flat folder of 10,000 bookmarks (the bar itself) and the server's in reversed order.
std::pair<QByteArray, QString> reversedDownloadCase()
{
    PlistArray leaves;
    std::vector<ServerBookmark> reversed;
    for (int n = 0; n < 10000; ++n) {
        leaves.push_back(bookmark(n));
        reversed.push_back(serverBookmarkOf(leaves.back()));
    }
    std::reverse(reversed.begin(), reversed.end());
    PlistValue flat = bookmarkFile(0);
    barOf(flat).dict()->insert(QStringLiteral("Children"), std::move(leaves));
    int id = 100;
    return {PlistCodec::writeBinary(flat), serverTreeOf(bookmarksJson(reversed, id))};
}

void reportDownload(const char *name, const DownloadTiming &timing)
{
    std::printf("overwrite download, %s: %zu records\n", name, timing.records);
    std::printf("  libplist parse          %8.4f s\n", timing.parse);
    std::printf("  v2 (read, plan, write, outbox) %8.4f s   %4.2fx libplist parse\n", timing.download,
                timing.download / timing.parse);
}

void runOverwriteDownloads(const QString &dir, Result &result)
{
    const QString path = dir + QStringLiteral("/Bookmarks.plist");
    // The process holds only the file's bytes and the server text, as the application would.
    const auto [bytes, networkData] = largeDownloadCase();
    malloc_trim(0);
    const DownloadTiming large = timeDownload(path, bytes, networkData);
    reportDownload("40,000 bookmarks, ~1% changed", large);
    result.check(large.download <= 6 * large.parse);

    const auto [flatBytes, flatTree] = reversedDownloadCase();
    malloc_trim(0);
    reportDownload("one flat folder of 10,000 bookmarks reversed", timeDownload(path, flatBytes, flatTree));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--memory")
        return measureMemory(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && QByteArray(argv[1]) == "--add-only")
        return measureAddOnlyDownload(QString::fromLocal8Bit(argv[2]));
    QTemporaryDir dir;
    // The download keeps backups, the outbox and the run log under the data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path() + QStringLiteral("/cache")));
    qputenv("VERDANE_SAFARI_COMMAND", "/bin/true");
    Result result;
    for (int count : {1000, 10000, 40000})
        run(count, dir.path(), result);
    runOverwriteDownloads(dir.path(), result);
    std::printf("targets at 40,000 bookmarks (write <= 1/20 libplist write and <= 2x parse, payload <= 3x parse,"
                " memory <= 10x file, add-only and overwrite downloads <= 6x parse): %s\n", result.met ? "met" : "NOT met");
    return result.met ? 0 : 1;
}
