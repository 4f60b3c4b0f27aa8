// Times the bookmark file path at 1,000, 10,000, 40,000 and 100,000 bookmarks, each as a ratio to
// libplist's parse of the same file: our binary write and read, the payload build, the add-only
// download (1% added) and the whole overwrite download (read, plan, backup, write, read-back, outbox)
// against a server tree that differs in about 1% of its nodes; then one flat folder of 10,000
// bookmarks in reversed order. The 40,000 case runs again beside a busy loop on every core. The
// last line holds each ratio with its target, "met" or "NOT met". Run on a Release build
// (scripts/bench.sh); it works in a temporary home.

#include "BenchBookmarkFile.h"
#include "CompareV2.h"
#include "Logger.h"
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
#include <cmath>
#include <memory>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>

#include <malloc.h>

namespace {

using namespace BenchBookmarkFile;

constexpr int kRuns = 7;

// glibc keeps small freed blocks aside and only merges them into its free lists when a later large
// allocation asks for room, so one piece of work would pay for the frees of the piece before it:
// timed right after libplist had freed its tree, our reader took four times as long as it takes
// alone. Asking for a large block at the end of each timed run charges every piece with its own
// frees.
void mergeFreedBlocks()
{
    static void *volatile block;
    block = std::malloc(64 * 1024);
    std::free(block);
}

// One run of `work`, its frees included, in seconds.
double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    mergeFreedBlocks();
    return double(timer.nsecsElapsed()) / 1e9;
}

// libplist's parse of `bytes`, and freeing what it built.
void libplistParse(const QByteArray &bytes)
{
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    plist_free(root);
}

// The best time of each piece of work, in seconds, running them in turns several times. A piece
// shorter than the first is run several times a turn, so that each turn of it lasts about as long:
// beside busy cores the scheduler then interrupts every piece about as often, where a short piece
// alone would swing with whether an interruption happened to fall inside it.
std::vector<double> bestOfInTurns(const std::vector<std::function<void()>> &works)
{
    std::vector<int> repeats(works.size(), 1);
    const double first = secondsOf(works[0]);
    for (std::size_t w = 1; w < works.size(); ++w)
        repeats[w] = std::max(1, int(std::lround(first / secondsOf(works[w]))));
    std::vector<double> best(works.size(), 1e9);
    for (int i = 0; i < kRuns; ++i) {
        for (std::size_t w = 0; w < works.size(); ++w) {
            const double seconds = secondsOf([&] {
                for (int r = 0; r < repeats[w]; ++r)
                    works[w]();
            });
            best[w] = std::min(best[w], seconds / repeats[w]);
        }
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

// Measures in a fresh process ("--memory <file>"), whose heap holds nothing else.
qint64 peakMemoryInChild(const QString &path)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), path});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    return child.readAllStandardOutput().trimmed().split('\n').last().toLongLong();
}

// The peak memory of buildPayload and its MD5.
int measureMemory(const QString &path)
{
    const qint64 peak
        = peakMemoryOf([&] { VerdanePayload::md5(VerdanePayload::buildPayload(QUrl::fromLocalFile(path))); });
    Logger::flush();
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
// of several runs, each on the original file and an empty outbox, and libplist's parse of the file
// in turns with them. Runs in a child process whose data folder is a temporary one; the results go
// to standard error, the log lines are dropped.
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
    double parse = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(original) != original.size())
            return 1;
        file.close();
        SyncOutbox::shared().clear();
        parse = std::min(parse, secondsOf([&] { libplistParse(original); }));
        BookmarkSyncOutcome outcome;
        best = std::min(best, secondsOf([&] {
                            outcome = QCoro::waitFor(strategy.apply(server, QUrl::fromLocalFile(path), false));
                        }));
        if (outcome.tokens.size() != added || SyncOutbox::shared().count() != added)
            return 1;
    }
    std::fprintf(stderr, "\n%.6f %.6f %d\n", best, parse, added);
    return 0;
}

struct AddOnlyTiming
{
    double seconds = -1;
    double parse = -1;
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
    return {last.value(0).toDouble(), last.value(1).toDouble(), last.value(2).toInt()};
}

// The ratios of one file size.
struct Ratios
{
    double write = -1;
    double read = -1;
    double payload = -1;
    double payloadMemory = -1; // peak memory over the file size
    double addOnly = -1;
    double overwrite = -1;
};

struct Target
{
    QString name;
    double value;
    double limit;
    bool met() const { return value >= 0 && value <= limit; }
};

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

// Best of several whole downloads, each from the original file and an empty outbox, and of
// libplist's parse of the file in turns with them.
DownloadTiming timeDownload(const QString &path, const QByteArray &bytes, const QString &networkData)
{
    DownloadTiming timing;
    timing.parse = 1e9;
    timing.download = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        SyncOutbox::shared().clear();
        timing.parse = std::min(timing.parse, secondsOf([&] { libplistParse(bytes); }));
        timing.download = std::min(timing.download, secondsOf([&] {
                                        CompareV2 engine;
                                        timing.records = std::size_t(
                                            QCoro::waitFor(engine.v2(networkData, QUrl::fromLocalFile(path))).size());
                                    }));
    }
    SyncOutbox::shared().clear();
    return timing;
}

// A file of `count` bookmarks and a server tree that differs from it in about 1% of the nodes.
std::pair<QByteArray, QString> overwriteDownloadCase(int count)
{
    PlistValue file = bookmarkFile(count);
    syncFolders(barOf(file));
    std::vector<ServerFolder> folders = serverFoldersOf(barOf(file));
    perturb(folders, std::max(1, count / 400));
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

Ratios run(int count, const QString &dir)
{
    const auto [bytes, networkData] = overwriteDownloadCase(count);
    const QString path = dir + QStringLiteral("/Bookmarks.plist");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    const QUrl url = QUrl::fromLocalFile(path);

    PlistValue tree;
    QByteArray ours;
    QString digest;
    // Taken in turns, so that a change in the machine's load meets libplist and us alike.
    const std::vector<double> best = bestOfInTurns({[&] { libplistParse(bytes); },
                                                     [&] { tree = PlistCodec::read(bytes); },
                                                     [&] { ours = PlistCodec::writeBinary(tree); },
                                                     [&] {
                                                         digest = VerdanePayload::md5(
                                                             VerdanePayload::buildPayload(url));
                                                     }});
    const double parse = best[0], read = best[1], write = best[2], payload = best[3];
    if (!(PlistCodec::read(ours) == tree))
        qFatal("our binary form does not read back equal");
    const qint64 payloadMemory = peakMemoryInChild(path);
    const AddOnlyTiming addOnly = addOnlyDownloadInChild(path, dir + QStringLiteral("/data"));
    malloc_trim(0);
    const DownloadTiming overwrite = timeDownload(path, bytes, networkData);

    const double size = double(bytes.size());
    Ratios ratios{write / parse, read / parse, payload / parse, double(payloadMemory) / size,
                  addOnly.seconds < 0 ? -1 : addOnly.seconds / addOnly.parse, overwrite.download / overwrite.parse};
    std::printf("%7d bookmarks, %6.2f MB   libplist parse %8.4f s; as multiples of it:\n", count, size / 1e6, parse);
    std::printf("  our write %5.2f   our read %5.2f   buildPayload+md5 %5.2f (peak memory %.1fx file)\n",
                ratios.write, ratios.read, ratios.payload, ratios.payloadMemory);
    std::printf("  add-only download %5.2f (%d added)   overwrite download %5.2f (%zu records)\n",
                ratios.addOnly, addOnly.added, ratios.overwrite, overwrite.records);
    std::fflush(stdout);
    return ratios;
}

void reportDownload(const char *name, const DownloadTiming &timing)
{
    std::printf("overwrite download, %s: %zu records\n", name, timing.records);
    std::printf("  libplist parse          %8.4f s\n", timing.parse);
    std::printf("  v2 (read, plan, write, outbox) %8.4f s   %4.2fx libplist parse\n", timing.download,
                timing.download / timing.parse);
}

std::vector<Target> targetsOf(const Ratios &ratios, const QString &when)
{
    return {{QStringLiteral("write") + when, ratios.write, 0.5},
            {QStringLiteral("read") + when, ratios.read, 0.5},
            {QStringLiteral("payload") + when, ratios.payload, 0.5},
            {QStringLiteral("payload memory") + when, ratios.payloadMemory, 4},
            {QStringLiteral("overwrite") + when, ratios.overwrite, 2.5},
            {QStringLiteral("add-only") + when, ratios.addOnly, 2}};
}

// The piece of work whose ratio grew most from `before` to `after`, as a target on that growth.
Target largestChange(const QString &name, const Ratios &after, const Ratios &before, double limit)
{
    const std::pair<const char *, double> changes[] = {{"write", after.write / before.write},
                                                       {"read", after.read / before.read},
                                                       {"payload", after.payload / before.payload},
                                                       {"add-only", after.addOnly / before.addOnly},
                                                       {"overwrite", after.overwrite / before.overwrite}};
    const auto largest = *std::max_element(std::begin(changes), std::end(changes),
                                           [](const auto &a, const auto &b) { return a.second < b.second; });
    return {QStringLiteral("%1 (%2)").arg(name, QLatin1String(largest.first)), largest.second, limit};
}

// A busy loop on every core for as long as it lives, each in a process of its own, as other
// programs would run beside the application.
class BusyCores
{
public:
    BusyCores()
    {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
            auto loop = std::make_unique<QProcess>();
            loop->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            loop->waitForStarted();
            m_loops.push_back(std::move(loop));
        }
    }
    ~BusyCores()
    {
        for (const auto &loop : m_loops) {
            loop->kill();
            loop->waitForFinished();
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
};

} // namespace

int main(int argc, char *argv[])
{
    // Freed memory stays with the process, so that no run pays for pages an earlier one handed
    // back: otherwise which work happens to run on a fresh heap swings the ratios threefold. Large
    // buffers keep coming from their own mappings, as they do by default.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--memory")
        return measureMemory(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && QByteArray(argv[1]) == "--add-only")
        return measureAddOnlyDownload(QString::fromLocal8Bit(argv[2]));
    QTemporaryDir dir;
    // The download keeps backups, the outbox and the run log under the data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path() + QStringLiteral("/cache")));
    qputenv("VERDANE_SAFARI_COMMAND", "/bin/true");
    std::vector<Target> targets;
    Ratios at40000;
    Ratios previous;
    // Sizes on the command line replace the usual ones; the targets need 40,000 among them.
    QList<int> counts{1000, 10000, 40000, 100000};
    if (argc > 1) {
        counts.clear();
        for (int i = 1; i < argc; ++i)
            counts << QByteArray(argv[i]).toInt();
    }
    for (int count : counts) {
        const Ratios ratios = run(count, dir.path());
        if (count == 40000) {
            at40000 = ratios;
            targets = targetsOf(ratios, QString());
        }
        if (count == 100000) {
            // No super-linear step: from 40,000 to 100,000 no ratio grows by more than a quarter.
            targets.push_back(largestChange(QStringLiteral("100k/40k"), ratios, previous, 1.25));
        }
        previous = ratios;
    }
    if (!counts.contains(40000))
        return 0;
    const auto [flatBytes, flatTree] = reversedDownloadCase();
    malloc_trim(0);
    reportDownload("one flat folder of 10,000 bookmarks reversed",
                   timeDownload(dir.path() + QStringLiteral("/Bookmarks.plist"), flatBytes, flatTree));

    std::printf("beside a busy loop on each of %u cores:\n", std::thread::hardware_concurrency());
    Ratios loaded;
    {
        BusyCores busy;
        loaded = run(40000, dir.path());
    }
    for (const Target &target : targetsOf(loaded, QStringLiteral(" busy")))
        targets.push_back(target);
    targets.push_back(largestChange(QStringLiteral("busy/quiet"), loaded, at40000, 1.5));

    QStringList line;
    bool met = true;
    for (const Target &target : targets) {
        line << QStringLiteral("%1 %2/%3 %4")
                    .arg(target.name)
                    .arg(target.value, 0, 'f', 2)
                    .arg(target.limit, 0, 'g', 3)
                    .arg(target.met() ? QStringLiteral("met") : QStringLiteral("NOT met"));
        met = met && target.met();
    }
    std::printf("targets at 40,000 bookmarks (ratio/target): %s\n", qPrintable(line.join(QStringLiteral("; "))));
    return met ? 0 : 1;
}
