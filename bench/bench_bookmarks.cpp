// Times the bookmark file path at 1,000, 10,000, 40,000, 100,000 and 200,000 bookmarks, each as a
// ratio to the baseline, a whole process's parse and free of the same file with libplist: our
// binary write and read, the payload build, the add-only download (1% added) and the whole
// overwrite download (read, plan, backup, write, read-back, outbox) against a server tree that
// differs in about 1% of its nodes; then one flat folder of 10,000 bookmarks in reversed order.
// Each piece is timed twice, in turns with the baseline's processes: in processes that run it
// several times, and as the first thing a fresh process does once it has loaded what the piece
// needs, so that it pays for the process's cold pages. The payload's and the downloads' peak memory are taken in a
// fresh process each; a download's counts its input, the server's text and the reply parsed from it. The cost per
// bookmark at 1,000 and 10,000 bookmarks against 40,000, and its growth from 40,000 to 200,000, times each piece at the
// two sizes in turns, so that a change in the machine's speed between two measurements does not count: in a process,
// which is the target, and as whole processes, printed beside it. The 40,000 case runs again beside a busy loop on
// every core, and its pieces' growth from quiet to busy is timed in quiet and busy turns that alternate. Each figure
// is printed last with its target, "met" or "NOT met". Run on a Release build (scripts/bench.sh); it works in a
// temporary home and sets the allocator as the application does.

#include "BenchBaseline.h"
#include "BenchBookmarkFile.h"
#include "BenchTarget.h"
#include "CompareV2.h"
#include "Logger.h"
#include "ServerJson.h"
#include "SyncOutbox.h"
#include "SyncStrategy/AddOnly/KeepICloudAddOnlyStrategy.h"
#include "VerdanePayload.h"
#include "platform/Heap.h"
#include "platform/PlistCodec.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include <malloc.h>
#include <unistd.h>

namespace {

using namespace BenchBookmarkFile;

constexpr int kRuns = 7;
// A process keeps the placement it started with on the machine's cores and memory for its whole
// life, so each figure in a process is the median of several processes' figures.
constexpr int kTurnProcesses = 3;

struct Limit
{
    const char *piece;
    double limit;
};

// The timed pieces with their targets, as multiples of the baseline.
constexpr Limit kTimed[]
    = { { "read", 0.35 }, { "write", 0.35 }, { "payload", 0.45 }, { "overwrite", 1.5 }, { "add-only", 1.5 } };
// The pieces whose peak memory is measured, with their targets as multiples of the file's size.
constexpr Limit kMemory[] = { { "payload", 3 }, { "overwrite", 7 }, { "add-only", 7 } };

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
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

// A case's folder holds the bookmark file as generated (original.plist), the server's reply for
// the overwrite download (overwrite.json) and for the add-only one (add-only.json); the pieces
// work on Bookmarks.plist beside them.
struct CaseData
{
    QString path;
    QByteArray original;
    PlistValue tree;
    QByteArray server;
};

QString originalOf(const QString &caseDir)
{
    return caseDir + QStringLiteral("/original.plist");
}

// The server's reply to a version check that carries `tree`.
QByteArray replyOf(const QString &tree)
{
    return QJsonDocument(
        QJsonObject { { QStringLiteral("version"), QStringLiteral("2") }, { QStringLiteral("data"), tree } })
        .toJson(QJsonDocument::Compact);
}

// The tree a version check's reply carries, as UTF-8: the version check keeps it so and drops the
// parsed reply before the download starts.
QByteArray treeOf(const QByteArray &reply)
{
    return ServerJson::parse(reply).object().value(QStringLiteral("data")).toString().toUtf8();
}

// Loads what the piece `name` needs, which is the set-up of a process doing it, and returns it.
// With `withInput`, a download starts from the server's reply as it arrives, and parses it.
BenchBaseline::Piece loadPiece(const QString &name, const QString &caseDir, CaseData &data, bool withInput = false)
{
    data.path = caseDir + QStringLiteral("/Bookmarks.plist");
    data.original = readAll(originalOf(caseDir));
    const QUrl url = QUrl::fromLocalFile(data.path);
    // Every download starts from the original file and an empty outbox, on a disk with nothing
    // left to write: a synced write waits for what the run before it left unwritten, which timed
    // in turns with a larger case would charge the larger one's writes to the smaller one.
    const auto restore = [&data] {
        writeAll(data.path, data.original);
        SyncOutbox::shared().clear();
        ::sync();
    };
    // Each piece drops what it builds, so that its run pays for its frees as the baseline does.
    if (name == QLatin1String("read"))
        return { [&data] { PlistCodec::read(data.original); }, {} };
    if (name == QLatin1String("write")) {
        data.tree = PlistCodec::read(data.original);
        return { [&data] { PlistCodec::writeBinary(data.tree); }, {} };
    }
    // Only the payload and the downloads work on the file, which starts as the original: a
    // process that writes a large file it does not need waits on its writeback at random.
    writeAll(data.path, data.original);
    if (name == QLatin1String("payload"))
        return { [url] { VerdanePayload::md5(VerdanePayload::buildPayload(url)); }, {} };
    std::function<void(const QByteArray &)> download;
    if (name == QLatin1String("overwrite"))
        download = [url](const QByteArray &server) {
            CompareV2 engine;
            QCoro::waitFor(engine.v2(server, url));
        };
    else if (name == QLatin1String("add-only"))
        download = [url](const QByteArray &server) {
            const KeepICloudAddOnlyStrategy strategy;
            QCoro::waitFor(strategy.apply(server, url, false));
        };
    else
        qFatal("no piece %s", qPrintable(name));
    const QString replyPath = caseDir + QLatin1Char('/') + name + QStringLiteral(".json");
    if (withInput)
        return { [replyPath, download] { download(treeOf(readAll(replyPath))); }, restore };
    data.server = treeOf(readAll(replyPath));
    return { [&data, download] { download(data.server); }, restore };
}

// The medians of the piece on the cases in two folders, timed in turns, in seconds.
QByteArray bothSizesInTurns(const QString &name, const QString &caseDir, const QString &otherCaseDir)
{
    CaseData data;
    CaseData otherData;
    const BenchBaseline::Piece piece = loadPiece(name, caseDir, data);
    const BenchBaseline::Piece otherPiece = loadPiece(name, otherCaseDir, otherData);
    const BenchBaseline::Timing timing = BenchBaseline::inTurns({}, { piece, otherPiece }, kRuns);
    return QByteArray::number(timing.pieces[0], 'g', 9) + ' ' + QByteArray::number(timing.pieces[1], 'g', 9);
}

// A child process doing one piece on a case: "run" does it once and reports its seconds, "memory"
// its peak memory in bytes, "runs" the median of several runs in seconds; "sizes" the medians of
// the piece on the case and on a second one, `otherCaseDir`, timed in turns. The report is the
// last line of standard error.
int runChild(const QString &mode, const QString &name, const QString &caseDir, const QString &otherCaseDir)
{
    if (mode == QLatin1String("sizes")) {
        std::fprintf(stderr, "\n%s\n", bothSizesInTurns(name, caseDir, otherCaseDir).constData());
        return 0;
    }
    // The application's logger runs from its first line on.
    Logger::flush();
    CaseData data;
    const BenchBaseline::Piece piece = loadPiece(name, caseDir, data, mode == QLatin1String("memory"));
    if (piece.setUp)
        piece.setUp();
    QByteArray report;
    if (mode == QLatin1String("run")) {
        // The piece ends once its log lines are in the run log, which a process waits for before
        // it exits.
        const double seconds = BenchBaseline::secondsOf([&piece] {
            piece.work();
            Logger::flush();
        });
        report = QByteArray::number(seconds, 'g', 9);
    } else if (mode == QLatin1String("memory")) {
        report = QByteArray::number(peakMemoryOf(piece.work));
    } else if (mode == QLatin1String("runs")) {
        report = QByteArray::number(BenchBaseline::inTurns({}, { piece }, kRuns).pieces[0], 'g', 9);
    }
    Logger::flush();
    std::fprintf(stderr, "\n%s\n", report.constData());
    return 0;
}

// Runs a child with `arguments`; its report. Each child keeps its backups in a data folder of its
// own, as a user's holds the backups of their own file: a download removes the oldest backups, which
// in a folder shared by every case would be a larger case's.
QList<QByteArray> child(const QStringList &arguments)
{
    const QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QCoreApplication::applicationFilePath(), QStringList { QStringLiteral("--child") } + arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("child %s failed", qPrintable(arguments.join(QLatin1Char(' '))));
    return process.readAllStandardError().trimmed().split('\n').last().split(' ');
}

// The seconds of a piece done by a fresh process, from the end of its set-up.
double processSeconds(const QString &name, const QString &caseDir)
{
    return child({ QStringLiteral("run"), name, caseDir }).value(0).toDouble();
}

struct PieceFigures
{
    double ratio = -1; // in-process, to the baseline
    double seconds = -1; // in-process
    double processRatio = -1; // as whole processes, to the baseline
    double processSeconds = -1;
    double baselineSeconds = -1; // the baseline's processes, in turns with both
};

// The seconds of the turns of a piece, each turn a baseline's process, the piece as a whole process
// and, in the first few turns, a process that runs it several times.
struct Turns
{
    std::vector<double> baseline;
    std::vector<double> piece;
    std::vector<double> inProcess;

    void take(const QString &name, const QString &caseDir)
    {
        baseline.push_back(BenchBaseline::processSeconds(originalOf(caseDir)));
        piece.push_back(processSeconds(name, caseDir));
        if (inProcess.size() < std::size_t(kTurnProcesses))
            inProcess.push_back(child({ QStringLiteral("runs"), name, caseDir }).value(0).toDouble());
    }

    PieceFigures figures() const
    {
        PieceFigures figures;
        figures.baselineSeconds = BenchBaseline::median(baseline);
        figures.seconds = BenchBaseline::median(inProcess);
        figures.ratio = figures.seconds / figures.baselineSeconds;
        figures.processSeconds = BenchBaseline::median(piece);
        figures.processRatio = figures.processSeconds / figures.baselineSeconds;
        return figures;
    }
};

// The piece timed in a process and as whole processes, in turns with the baseline's processes;
// medians of several runs.
PieceFigures measurePiece(const QString &name, const QString &caseDir)
{
    Turns turns;
    for (int i = 0; i < kRuns; ++i)
        turns.take(name, caseDir);
    return turns.figures();
}

// The figures of one file size.
struct Figures
{
    int count = 0;
    std::vector<PieceFigures> timed; // in the order of kTimed
    std::vector<double> memory; // peak memory over the file's size, in the order of kMemory
};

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
    return { *leaf.string(QStringLiteral("URLString")),
        *leaf[QStringLiteral("URIDictionary")].string(QStringLiteral("title")) };
}

std::vector<ServerFolder> serverFoldersOf(const PlistValue &bar)
{
    std::vector<ServerFolder> folders;
    for (const PlistValue &folder : *bar.array(QStringLiteral("Children"))) {
        ServerFolder server { *folder.string(QStringLiteral("Title")), {} };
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
        nodes.append(QJsonObject { { QStringLiteral("id"), QString::number(++id) },
            { QStringLiteral("title"), bookmark.title }, { QStringLiteral("url"), bookmark.url } });
    return nodes;
}

QJsonArray foldersJson(const std::vector<ServerFolder> &folders, int &id)
{
    QJsonArray nodes;
    for (const ServerFolder &folder : folders)
        nodes.append(
            QJsonObject { { QStringLiteral("id"), QString::number(++id) }, { QStringLiteral("title"), folder.title },
                { QStringLiteral("children"), bookmarksJson(folder.bookmarks, id) } });
    return nodes;
}

QString serverTreeOf(const QJsonArray &barChildren)
{
    const QJsonObject section { { QStringLiteral("id"), QStringLiteral("1") },
        { QStringLiteral("title"), QStringLiteral("书签栏") }, { QStringLiteral("children"), barChildren } };
    const QJsonObject root { { QStringLiteral("id"), QStringLiteral("0") }, { QStringLiteral("title"), QString() },
        { QStringLiteral("children"), QJsonArray { section } } };
    return QString::fromUtf8(QJsonDocument(QJsonArray { root }).toJson(QJsonDocument::Compact));
}

// The server's tree for an add-only download: the file's bookmarks bar with one new bookmark at the
// end of every folder, as JSON text.
QString serverTreeWithAdditions(PlistValue root, int &added)
{
    std::vector<ServerFolder> folders = serverFoldersOf(barOf(root));
    for (ServerFolder &folder : folders) {
        folder.bookmarks.push_back(
            { QStringLiteral("https://new%1.example.org/").arg(added), QStringLiteral("New %1").arg(added) });
        ++added;
    }
    int id = 100;
    return serverTreeOf(foldersJson(folders, id));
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
        retitled.bookmarks[std::size_t(random.bounded(int(retitled.bookmarks.size())))].title
            += QStringLiteral(" (edited)");

        ServerFolder &grown = anyFolder();
        grown.bookmarks.insert(grown.bookmarks.begin() + random.bounded(int(grown.bookmarks.size()) + 1),
            { QStringLiteral("https://new.example.com/%1").arg(i), QStringLiteral("New %1").arg(i) });

        ServerFolder &shrunk = anyFolder();
        shrunk.bookmarks.erase(shrunk.bookmarks.begin() + random.bounded(int(shrunk.bookmarks.size())));
    }
    for (int i = 0; i < 4; ++i)
        std::swap(folders[std::size_t(random.bounded(int(folders.size())))],
            folders[std::size_t(random.bounded(int(folders.size())))]);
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
    return { PlistCodec::writeBinary(flat), serverTreeOf(bookmarksJson(reversed, id)) };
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
            loop->start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("while :; do :; done") });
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

QString caseDirOf(const QString &dir, int count)
{
    return dir + QStringLiteral("/case-%1").arg(count);
}

// Writes the case of `count` bookmarks into `caseDir`; the file's size.
qint64 writeCase(int count, const QString &caseDir)
{
    QDir().mkpath(caseDir);
    PlistValue file = bookmarkFile(count);
    syncFolders(barOf(file));
    const QByteArray bytes = PlistCodec::writeBinary(file);
    std::vector<ServerFolder> folders = serverFoldersOf(barOf(file));
    perturb(folders, std::max(1, count / 400));
    int id = 100;
    int added = 0;
    writeAll(originalOf(caseDir), bytes);
    writeAll(caseDir + QStringLiteral("/overwrite.json"), replyOf(serverTreeOf(foldersJson(folders, id))));
    writeAll(caseDir + QStringLiteral("/add-only.json"), replyOf(serverTreeWithAdditions(file, added)));
    return bytes.size();
}

Figures measure(int count, const QString &dir)
{
    const QString caseDir = caseDirOf(dir, count);
    const double size = double(writeCase(count, caseDir));
    Figures figures { count, {}, {} };
    for (const Limit &timed : kTimed)
        figures.timed.push_back(measurePiece(QLatin1String(timed.piece), caseDir));
    for (const Limit &memory : kMemory)
        figures.memory.push_back(
            child({ QStringLiteral("memory"), QLatin1String(memory.piece), caseDir }).value(0).toDouble() / size);

    std::printf("%7d bookmarks, %6.2f MB; as multiples of the baseline, in a process / as whole processes:\n", count,
        size / 1e6);
    for (std::size_t i = 0; i < std::size(kTimed); ++i) {
        const PieceFigures &piece = figures.timed[i];
        std::printf("  %-9s %5.2f / %5.2f   (%.4f s / %.4f s against %.4f s)\n", kTimed[i].piece, piece.ratio,
            piece.processRatio, piece.seconds, piece.processSeconds, piece.baselineSeconds);
    }
    std::printf("  peak memory, as multiples of the file:");
    for (std::size_t i = 0; i < std::size(kMemory); ++i)
        std::printf(" %s %.1f", kMemory[i].piece, figures.memory[i]);
    std::printf("\n");
    std::fflush(stdout);
    return figures;
}

std::vector<BenchTarget> targetsOf(const Figures &figures, const QString &when)
{
    std::vector<BenchTarget> targets;
    for (std::size_t i = 0; i < std::size(kTimed); ++i) {
        const QString name = QLatin1String(kTimed[i].piece) + when;
        targets.push_back({ name, figures.timed[i].ratio, kTimed[i].limit });
        targets.push_back({ name + QStringLiteral(" process"), figures.timed[i].processRatio, kTimed[i].limit });
    }
    for (std::size_t i = 0; i < std::size(kMemory); ++i)
        targets.push_back({ QLatin1String(kMemory[i].piece) + QStringLiteral(" memory") + when, figures.memory[i],
            kMemory[i].limit });
    return targets;
}

// Makes `largest` the figure of `piece` when that is larger, named after the piece.
void keepLargest(BenchTarget &largest, const QString &name, double value, const char *piece, bool process)
{
    if (value > largest.value)
        largest = { QStringLiteral("%1 (%2%3)")
                        .arg(name, QLatin1String(piece), process ? QStringLiteral(" process") : QString()),
            value, largest.limit };
}

// The piece whose ratio to the baseline grew most from quiet to busy, in a process or as a
// whole process. Quiet and busy turns alternate: the machine's speed drifts over the minutes
// between two measurements of a case (the baseline's own figure by a quarter and more), and the
// drift would count as the busy loops' effect.
BenchTarget busyAgainstQuiet(const QString &caseDir)
{
    const QString name = QStringLiteral("busy/quiet");
    BenchTarget largest { name, -1, 1.5 };
    std::printf("40000 bookmarks, busy against quiet, in turns, in a process / as whole processes:\n");
    for (const Limit &timed : kTimed) {
        Turns quietTurns;
        Turns busyTurns;
        for (int i = 0; i < kRuns; ++i) {
            quietTurns.take(QLatin1String(timed.piece), caseDir);
            const BusyCores busy;
            busyTurns.take(QLatin1String(timed.piece), caseDir);
        }
        const PieceFigures quiet = quietTurns.figures();
        const PieceFigures busy = busyTurns.figures();
        const double inProcess = busy.ratio / quiet.ratio;
        const double process = busy.processRatio / quiet.processRatio;
        std::printf("  %-9s %5.2f / %5.2f\n", timed.piece, inProcess, process);
        keepLargest(largest, name, inProcess, timed.piece, false);
        keepLargest(largest, name, process, timed.piece, true);
    }
    std::fflush(stdout);
    return largest;
}

// The cost per bookmark at `count` bookmarks over that at `reference` of the piece where it is
// largest in a process, the two sizes timed in turns. The same as whole processes is printed beside
// it but is no target: a fresh process pays for the first touch of every page its work uses, on a
// virtual machine as much as the work on that page or more. A large file's work is on large pages
// and pays once per 2 MiB; a small file's, for which a large page would be mostly waste, per 4 KiB.
// The cold process has its targets against the baseline at 40,000 and 200,000 bookmarks.
BenchTarget perBookmark(const QString &dir, int count, int reference, double limit)
{
    const QString measured = caseDirOf(dir, count);
    const QString base = caseDirOf(dir, reference);
    const QString target = QStringLiteral("%1k/%2k per bookmark").arg(count / 1000).arg(reference / 1000);
    BenchTarget largest { target, -1, limit };
    std::printf("%d against %d bookmarks per bookmark, the sizes in turns, in a process / as whole processes (no "
                "target):\n",
        count, reference);
    const auto perBookmarkRatio
        = [&](double seconds, double referenceSeconds) { return seconds / count / (referenceSeconds / reference); };
    for (const Limit &timed : kTimed) {
        const QString name = QLatin1String(timed.piece);
        std::vector<double> inProcessRatios;
        for (int i = 0; i < kTurnProcesses; ++i) {
            const QList<QByteArray> turns = child({ QStringLiteral("sizes"), name, measured, base });
            inProcessRatios.push_back(perBookmarkRatio(turns.value(0).toDouble(), turns.value(1).toDouble()));
        }
        const double inProcess = BenchBaseline::median(inProcessRatios);
        std::vector<double> times;
        std::vector<double> referenceTimes;
        for (int i = 0; i < kRuns; ++i) {
            times.push_back(processSeconds(name, measured));
            referenceTimes.push_back(processSeconds(name, base));
        }
        const double process = perBookmarkRatio(BenchBaseline::median(times), BenchBaseline::median(referenceTimes));
        std::printf("  %-9s %5.2f / %5.2f\n", timed.piece, inProcess, process);
        keepLargest(largest, target, inProcess, timed.piece, false);
    }
    std::fflush(stdout);
    return largest;
}

void reportFlatCase(const QString &dir)
{
    const QString caseDir = dir + QStringLiteral("/flat");
    QDir().mkpath(caseDir);
    const auto [bytes, tree] = reversedDownloadCase();
    writeAll(originalOf(caseDir), bytes);
    writeAll(caseDir + QStringLiteral("/overwrite.json"), replyOf(tree));
    std::vector<double> baseline;
    for (int i = 0; i < kTurnProcesses; ++i)
        baseline.push_back(BenchBaseline::processSeconds(originalOf(caseDir)));
    const double parse = BenchBaseline::median(baseline);
    const double download = child({ QStringLiteral("runs"), QStringLiteral("overwrite"), caseDir }).value(0).toDouble();
    std::printf("overwrite download, one flat folder of 10,000 bookmarks reversed: %8.4f s, %4.2fx the "
                "baseline (%8.4f s)\n",
        download, download / parse, parse);
}

} // namespace

int main(int argc, char *argv[])
{
    Heap::configure();
    QCoreApplication app(argc, argv);
    if ((argc == 5 || argc == 6) && QByteArray(argv[1]) == "--child")
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
            QString::fromLocal8Bit(argv[4]), argc == 6 ? QString::fromLocal8Bit(argv[5]) : QString());
    QTemporaryDir dir;
    // The download keeps backups, the outbox and the run log under the data folder; the children
    // inherit these, each with a data folder of its own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.path() + QStringLiteral("/cache")));
    qputenv("VERDANE_SAFARI_COMMAND", "/bin/true");
    // Sizes on the command line replace the usual ones; the targets need 40,000 among them, which
    // the others' per bookmark are set against.
    QList<int> counts { 1000, 10000, 40000, 100000, 200000 };
    if (argc > 1) {
        counts.clear();
        for (int i = 1; i < argc; ++i)
            counts << QByteArray(argv[i]).toInt();
    }
    std::vector<BenchTarget> targets;
    for (int count : counts) {
        const Figures figures = measure(count, dir.path());
        if (count == 40000 || count == 200000)
            for (const BenchTarget &target : targetsOf(figures, QStringLiteral(" %1k").arg(count / 1000)))
                targets.push_back(target);
    }
    if (!counts.contains(40000))
        return 0;
    // A small file pays no more than three times as much per bookmark as one of 40,000.
    for (int small : { 1000, 10000 })
        if (counts.contains(small))
            targets.push_back(perBookmark(dir.path(), small, 40000, 3));
    // No super-linear step: from 40,000 to 200,000 no piece takes a quarter longer per bookmark.
    if (counts.contains(200000))
        targets.push_back(perBookmark(dir.path(), 200000, 40000, 1.25));
    reportFlatCase(dir.path());

    std::printf("beside a busy loop on each of %u cores:\n", std::thread::hardware_concurrency());
    Figures loaded;
    {
        BusyCores busy;
        loaded = measure(40000, dir.path());
    }
    for (const BenchTarget &target : targetsOf(loaded, QStringLiteral(" 40k busy")))
        targets.push_back(target);
    targets.push_back(busyAgainstQuiet(caseDirOf(dir.path(), 40000)));

    return BenchTarget::report(targets) ? 0 : 1;
}
