// The application as a user runs it: the Release binary against a loopback fake server and the fake
// browser agent, with 10-, 40,000- and 200,000-bookmark files, each in its own home. All three start
// together; after the first sync and 60 s idle it measures idle memory and CPU; then, one size at a
// time, a pushed version of the tree with about 1% of its titles changed: push to request "1006",
// the memory peak from the push to the end of the hand-off of its change records, the mean CPU of
// that hand-off, and the memory 60 s after it ended. Targets:
//   idle RSS at 40k at most 3x the file above the 10-bookmark one;
//   idle CPU at the floor: at most the 10-bookmark figure plus 0.1% of a core;
//   60 s after a hand-off ends, RSS at most 1x the file above the idle RSS before the download;
//   at 200k, peak growth from the push through the hand-off at most 5x the file;
//   at 200k, push to "1006" at most 300 ms beyond the 10-bookmark figure;
//   at 200k, the hand-off's mean CPU at most 8% of one core.
// A 1,000,000-bookmark machine, run only when named ("bench_live 1000000"), is measured through its
// download alone: its bookmarks have no iCloud records (a million with them would pass what a
// bookmark file may hold), so its retitles hand nothing off. Targets:
//   at 1M, peak growth from the push to the end of the download at most 6x the file above the RSS
//   before the push;
//   at 1M, RSS 30 s after the download at most 1x the file above the RSS before the push.
// A new machine's first download, run only when named ("bench_live first 200000 1000000"): a file of
// a few bookmarks receives a tree of that many bookmarks directly in the bar, each new, so each gets
// a change record. Targets, at each size, as multiples of the file the download wrote:
//   peak growth from the push to the end of the download at most 6x the file above the RSS before;
//   RSS 30 s after the download at most 1x the file above the RSS before the push;
//   on a second such machine, SIGTERM in the middle of the download ends the process within the
//   quit's bound.
// Prints "met" or "NOT met" for each and exits 1 on a miss. Run by hand on a Release build; sizes
// given as arguments (say "10 200000") run those machines only, and only the targets they cover.

#include "BenchBookmarkFile.h"
#include "FakeServer.h"
#include "MachineSetup.h"
#include "Timing.h"
#include "VerdanePayload.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace BenchBookmarkFile;

constexpr auto kIdle = 60s;
constexpr auto kSample = 50ms;
constexpr auto kAfterDownload = 30s;
// From this size on a machine is measured through its download only.
constexpr int kDownloadOnly = 1000000;
// SIGTERM ends the process within this: the wait for an upload at quit, then the log's flush.
constexpr auto kQuitBound = Timing::kQuitUploadWait + Timing::kLogFlushWait;

const QString kAccount = QStringLiteral("bench-account");

double mb(qint64 bytes)
{
    return double(bytes) / 1e6;
}

// Spins the event loop until `done`, calling `each` about every kSample; false after `limit`.
bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds limit,
    const std::function<void()> &each = [] { })
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, int(kSample.count()));
        each();
    }
    return true;
}

// The server's tree of a bookmark file: the payload the application builds from it.
QByteArray treeOf(const QString &folder, const QByteArray &bytes)
{
    const QString path = folder + QStringLiteral("/tree.plist");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    const QByteArray tree = VerdanePayload::buildPayload(QUrl::fromLocalFile(path)).toUtf8();
    QFile::remove(path);
    return tree;
}

// A server tree of `count` bookmarks directly in the bar, none of them in any bookmark file yet.
QByteArray flatTree(int count)
{
    QByteArray nodes;
    nodes.reserve(qsizetype(count) * 64);
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        nodes += (i ? ",{\"id\":\"n" : "{\"id\":\"n") + n + "\",\"title\":\"t" + n + "\",\"url\":\"https://x.example/" + n
            + "\"}";
    }
    return "[{\"id\":\"0\",\"title\":\"\",\"children\":[{\"id\":\"1\",\"title\":\"书签栏\",\"parentId\":\"0\","
           "\"children\":["
        + nodes + "]}]}]";
}

// What a machine holds and what is pushed to it.
enum class Shape {
    retitled, // its file of that many bookmarks, about 1% of them retitled elsewhere
    firstDownload, // a file of a few bookmarks; the pushed tree holds that many, every one new
};

// One user's machine: its home, its bookmark file and the application running on it.
class Machine
{
public:
    Machine(FakeServer &server, int bookmarks, Shape shape = Shape::retitled,
        const std::shared_ptr<const QByteArray> &newerTree = {})
        : m_server(server)
        , m_bookmarks(bookmarks)
        , m_shape(shape)
        , m_token(QStringLiteral("bench-token-%1-%2").arg(bookmarks).arg(++s_machines))
    {
        PlistValue root = BenchBookmarkFile::bookmarkFile(shape == Shape::firstDownload ? 10 : bookmarks);
        if (bookmarks >= kDownloadOnly && shape == Shape::retitled)
            dropICloudIdentities(root);
        const QByteArray original = PlistCodec::writeBinary(root);
        m_fileBytes = original.size();
        if (shape == Shape::firstDownload) {
            m_newerTree = newerTree ? newerTree : std::make_shared<const QByteArray>(flatTree(bookmarks));
        } else {
            PlistValue newer = root;
            retitleEveryHundredth(newer, QStringLiteral("renamed "));
            m_newerTree = std::make_shared<const QByteArray>(treeOf(m_root.path(), PlistCodec::writeBinary(newer)));
        }
        const QString file = MachineSetup::bookmarkFilePath(home());
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(original);
        out.close();
        m_server.addSession(account(), m_token);
        m_server.setAccountTree(account(), treeOf(m_root.path(), original), 1);
        UserDefaults defaults(m_root.filePath(QStringLiteral("config/Verdane/com.quelna.Verdane.plist")));
        MachineSetup::saveLogin(defaults, m_token, file, true);
    }

    ~Machine() { stop(); }

    void stop()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char *name : { "API_URL_CHINA_MAINLAND", "API_URL_INTERNATIONAL", "API_URL_LOCAL",
                 "SHARE_SITE_URL", "SHARE_SITE_URL_INTERNATIONAL", "STORE_PAGE_URL", "SITE_URL",
                 "UPDATE_URL_CHINA_MAINLAND", "UPDATE_URL_INTERNATIONAL", "UPDATE_URL_LOCAL", "CRASH_REPORT_URL",
                 "PRIVACY_POLICY_URL" })
            env.insert(QStringLiteral("VERDANE_") + QLatin1String(name), m_server.urlString());
        env.insert(QStringLiteral("VERDANE_SAFARI_COMMAND"),
            QStringLiteral("\"%1\" \"%2\"").arg(QStringLiteral(VERDANE_AGENT_BINARY), bookmarkFile()));
        // Private, as the system makes it: one the toolkit would not take puts every machine's
        // single-instance lock in one shared folder.
        QDir().mkpath(m_root.filePath(QStringLiteral("runtime")));
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral(VERDANE_APP_BINARY), {});
        if (!m_process.waitForStarted())
            qFatal("bench_live: the application did not start");
    }

    int bookmarks() const { return m_bookmarks; }
    Shape shape() const { return m_shape; }
    bool downloadOnly() const { return m_shape == Shape::firstDownload || m_bookmarks >= kDownloadOnly; }
    qint64 fileBytes() const { return m_fileBytes; }
    qint64 bookmarkFileBytes() const { return QFileInfo(bookmarkFile()).size(); }
    std::shared_ptr<const QByteArray> newerTree() const { return m_newerTree; }
    bool running() const { return m_process.state() == QProcess::Running; }

    // Seconds from SIGTERM to the end of the process; -1 when it outlives `limit`.
    double terminate(std::chrono::milliseconds limit)
    {
        QElapsedTimer clock;
        clock.start();
        m_process.terminate();
        if (!m_process.waitForFinished(int(limit.count())))
            return -1;
        return double(clock.nsecsElapsed()) / 1e9;
    }

    // Resident memory now, in bytes.
    qint64 rss() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').constFirst().toLongLong() * 1024;
        }
        return 0;
    }

    // CPU time used so far (user and system), in seconds.
    double cpuSeconds() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // The fields after the command name, which ends with the last ')': state is field 3.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }

    // How many times the run log holds `line` so far.
    int logCount(const QString &line)
    {
        QFile log(m_root.filePath(QStringLiteral("data/Verdane/verdane_run.log")));
        if (log.open(QIODevice::ReadOnly) && log.seek(m_logRead)) {
            m_log += QString::fromUtf8(log.readAll());
            m_logRead = log.pos();
        }
        return int(m_log.count(line));
    }

    // The version checks that have ended, with a newer version or without.
    int checksEnded()
    {
        return logCount(QStringLiteral("清除 isSavingPlist 标志")) + logCount(QStringLiteral("版本未发生变化"));
    }

    // Records still waiting in the outbox.
    int outboxCount() const { return MachineSetup::outboxRecords(m_root.filePath(QStringLiteral("data/Verdane"))); }

    int checkRequests() const
    {
        int count = 0;
        for (const FakeServer::Request &request : m_server.requests("1006"))
            count += request.header("identify") == m_token.toUtf8() ? 1 : 0;
        return count;
    }

    // The push channel's connection that registered this machine, -1 before it did.
    int connection() const
    {
        for (const FakeServer::Frame &frame : m_server.frames()) {
            if (frame.direction == FakeServer::Direction::Received && frame.text.contains(QStringLiteral("register"))
                && frame.text.contains(m_token))
                return frame.connection;
        }
        return -1;
    }

    // The newer tree is stored and its "1006" answer made ready, held until answerCheck(), so
    // that the request is noted as it comes, not after its large answer is made.
    void preparePush()
    {
        const qint64 version = m_server.accountVersion(account()) + 1;
        m_server.setAccountTree(account(), *m_newerTree, version);
        m_server.enqueueReply("1006",
            FakeServer::Reply::json({ { QStringLiteral("success"), true },
                                        { QStringLiteral("version"), QString::number(version) },
                                        { QStringLiteral("data"), QString::fromUtf8(*m_newerTree) } })
                .untilReleased());
    }

    // The newer version is pushed to this machine.
    void push()
    {
        const qint64 version = m_server.accountVersion(account());
        m_server.sendJson(connection(),
            { { QStringLiteral("action"), QStringLiteral("bookmark_update") }, { QStringLiteral("identify"), m_token },
                { QStringLiteral("version"), version } });
    }

    void answerCheck() { m_server.releaseHeld(); }

private:
    QString account() const { return kAccount + m_token; }
    QString home() const { return m_root.filePath(QStringLiteral("home")); }
    QString bookmarkFile() const { return MachineSetup::bookmarkFilePath(home()); }

    static inline int s_machines = 0;
    FakeServer &m_server;
    int m_bookmarks;
    Shape m_shape;
    QString m_token;
    QTemporaryDir m_root;
    QProcess m_process;
    qint64 m_fileBytes = 0;
    std::shared_ptr<const QByteArray> m_newerTree;
    QString m_log;
    qint64 m_logRead = 0;
};

struct Figures
{
    qint64 idleRss = 0;
    double idleCpu = 0; // % of a core
    double pushToCheckMs = 0;
    qint64 beforeRss = 0; // at the push
    qint64 downloadPeakRss = 0; // from the push to the end of the download
    qint64 afterDownloadRss = 0; // kAfterDownload after it
    qint64 writtenFileBytes = 0; // the bookmark file the download wrote
    qint64 peakRss = 0;
    double handoffSeconds = 0;
    double handoffCpu = 0; // % of a core
    qint64 afterRss = 0;
};

bool g_allMet = true;

void verdict(bool met, const QByteArray &what)
{
    std::printf("  %-72s %s\n", what.constData(), met ? "met" : "NOT met");
    g_allMet = g_allMet && met;
}

// Push, download and hand-off on one machine.
bool pushAndHandOff(Machine &machine, Figures &figures)
{
    const int checksBefore = machine.checksEnded();
    const int requestsBefore = machine.checkRequests();
    figures.beforeRss = machine.rss();
    figures.peakRss = figures.beforeRss;
    const auto sample = [&] { figures.peakRss = std::max(figures.peakRss, machine.rss()); };
    machine.preparePush();
    QElapsedTimer clock;
    clock.start();
    machine.push();
    if (!spinUntil([&] { return machine.checkRequests() > requestsBefore; }, 60s, sample))
        return false;
    figures.pushToCheckMs = double(clock.nsecsElapsed()) / 1e6;
    machine.answerCheck();
    if (!spinUntil([&] { return machine.checksEnded() > checksBefore; }, 600s, sample))
        return false;
    figures.downloadPeakRss = figures.peakRss;
    figures.writtenFileBytes = machine.bookmarkFileBytes();
    if (machine.downloadOnly()) {
        spinUntil([] { return false; }, kAfterDownload);
        figures.afterDownloadRss = machine.rss();
        return true;
    }
    const double cpuBefore = machine.cpuSeconds();
    QElapsedTimer handoff;
    handoff.start();
    QElapsedTimer polled;
    polled.start();
    // The outbox is looked at once a second: the hand-off ticks every 8.
    const bool drained = spinUntil(
        [&] {
            if (polled.elapsed() < 1000)
                return false;
            polled.restart();
            return machine.outboxCount() == 0;
        },
        1800s, sample);
    figures.handoffSeconds = double(handoff.elapsed()) / 1e3;
    figures.handoffCpu = 100 * (machine.cpuSeconds() - cpuBefore) / figures.handoffSeconds;
    if (!drained)
        return false;
    spinUntil([] { return false; }, kIdle);
    figures.afterRss = machine.rss();
    return true;
}

// Registered, checked, and nothing left to hand off.
bool firstSynced(const Machine &machine)
{
    auto &m = const_cast<Machine &>(machine);
    return m.connection() >= 0 && m.checksEnded() >= 1 && m.outboxCount() == 0;
}

// A new machine like `like` receives the same tree and is sent SIGTERM once the merge is under way
// and has taken memory of the reply's size: the seconds until the process ended, -1 past kQuitBound.
double terminateDuringDownload(FakeServer &server, const Machine &like)
{
    Machine machine(server, like.bookmarks(), Shape::firstDownload, like.newerTree());
    machine.start();
    if (!spinUntil([&] { return firstSynced(machine); }, 600s))
        return -1;
    const qint64 before = machine.rss();
    const int requestsBefore = machine.checkRequests();
    machine.preparePush();
    machine.push();
    if (!spinUntil([&] { return machine.checkRequests() > requestsBefore; }, 60s))
        return -1;
    machine.answerCheck();
    const qint64 grown = before + machine.newerTree()->size();
    spinUntil([&] { return machine.logCount(QStringLiteral("版本发生变化")) > 0 && machine.rss() > grown; }, 600s);
    return machine.terminate(kQuitBound * 10);
}

} // namespace

int main(int argc, char *argv[])
{
    // The benchmark's own files (the payloads it builds log) stay out of the user's folders.
    QTemporaryDir own;
    for (const char *name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        qputenv(name, (own.path() + QLatin1Char('/') + QLatin1String(name)).toUtf8());
    QCoreApplication app(argc, argv);
    FakeServer server;
    QStringList arguments = app.arguments().mid(1);
    const Shape shape = arguments.value(0) == QLatin1String("first") ? Shape::firstDownload : Shape::retitled;
    if (shape == Shape::firstDownload)
        arguments.removeFirst();
    QList<int> sizes;
    for (const QString &argument : std::as_const(arguments))
        sizes << argument.toInt();
    if (sizes.isEmpty())
        sizes = shape == Shape::firstDownload ? QList<int> { 200000, 1000000 } : QList<int> { 10, 40000, 200000 };
    std::vector<std::unique_ptr<Machine>> machines;
    for (const int bookmarks : sizes)
        machines.push_back(std::make_unique<Machine>(server, bookmarks, shape));
    for (const auto &machine : machines)
        machine->start();

    // The first sync: registered, checked, and nothing left to hand off.
    const bool synced = spinUntil(
        [&] {
            return std::all_of(machines.begin(), machines.end(),
                [](const std::unique_ptr<Machine> &machine) { return firstSynced(*machine); });
        },
        600s);
    if (!synced) {
        std::printf("bench_live: the first sync did not end\n");
        return 1;
    }
    // Then quiet: what the start left to do (a second check, the first look at the file) is done
    // when a machine spends less than 0.5% of a core over 10 s.
    std::vector<double> cpuBefore;
    const bool quiet = spinUntil(
        [&] {
            std::vector<double> now;
            for (const auto &machine : machines)
                now.push_back(machine->cpuSeconds());
            bool still = cpuBefore.size() == now.size();
            for (std::size_t i = 0; still && i < now.size(); ++i)
                still = now[i] - cpuBefore[i] < 0.05;
            cpuBefore = now;
            if (!still)
                spinUntil([] { return false; }, 10s);
            return still;
        },
        600s);
    if (!quiet) {
        std::printf("bench_live: the machines did not settle after the first sync\n");
        return 1;
    }
    std::vector<Figures> figures(machines.size());
    cpuBefore.clear();
    for (const auto &machine : machines)
        cpuBefore.push_back(machine->cpuSeconds());
    spinUntil([] { return false; }, kIdle);
    for (std::size_t i = 0; i < machines.size(); ++i) {
        figures[i].idleRss = machines[i]->rss();
        figures[i].idleCpu = 100 * (machines[i]->cpuSeconds() - cpuBefore[i]) / double(kIdle.count());
    }
    for (std::size_t i = 0; i < machines.size(); ++i) {
        if (!pushAndHandOff(*machines[i], figures[i]) || !machines[i]->running()) {
            std::printf("bench_live: the push to the %d-bookmark machine did not end\n", machines[i]->bookmarks());
            return 1;
        }
    }

    // Each machine's download is over: a second machine of each first-download size is stopped
    // in the middle of its own.
    std::vector<double> termSeconds;
    if (shape == Shape::firstDownload) {
        for (const auto &machine : machines) {
            machine->stop();
            termSeconds.push_back(terminateDuringDownload(server, *machine));
        }
    }

    std::printf("live application (Release binary, loopback server, fake agent; intervals as shipped)\n");
    for (std::size_t i = 0; i < machines.size(); ++i) {
        const Machine &machine = *machines[i];
        const Figures &f = figures[i];
        const double file = double(machine.fileBytes());
        if (machine.shape() == Shape::firstDownload) {
            const double written = double(f.writtenFileBytes);
            std::printf("%7d bookmarks, first download, wrote %.1f MB: %.1f MB at the push; peak %.1f MB (+%.2fx the "
                        "file); %lld s after it %.1f MB (%+.2fx the file); SIGTERM during it: %.1f s\n",
                machine.bookmarks(), mb(f.writtenFileBytes), mb(f.beforeRss), mb(f.downloadPeakRss),
                double(f.downloadPeakRss - f.beforeRss) / written, qint64(kAfterDownload.count()),
                mb(f.afterDownloadRss), double(f.afterDownloadRss - f.beforeRss) / written, termSeconds[i]);
            continue;
        }
        if (machine.bookmarks() >= kDownloadOnly) {
            std::printf("%7d bookmarks, file %.1f MB: idle %.1f MB RSS; %.1f MB at the push; download peak %.1f MB "
                        "(+%.2fx the file); %lld s after it %.1f MB (%+.2fx the file)\n",
                machine.bookmarks(), mb(machine.fileBytes()), mb(f.idleRss), mb(f.beforeRss), mb(f.downloadPeakRss),
                double(f.downloadPeakRss - f.beforeRss) / file, qint64(kAfterDownload.count()), mb(f.afterDownloadRss),
                double(f.afterDownloadRss - f.beforeRss) / file);
            continue;
        }
        std::printf("%6d bookmarks, file %.1f MB: idle %.1f MB RSS, %.3f%% CPU; push to 1006 %.0f ms; peak %.1f MB "
                    "(+%.2fx the file); hand-off %.0f s at %.1f%% CPU; 60 s after it %.1f MB (%+.2fx the file)\n",
            machine.bookmarks(), mb(machine.fileBytes()), mb(f.idleRss), f.idleCpu, f.pushToCheckMs, mb(f.peakRss),
            double(f.peakRss - f.idleRss) / file, f.handoffSeconds, f.handoffCpu, mb(f.afterRss),
            double(f.afterRss - f.idleRss) / file);
    }
    const auto of = [&](int bookmarks) -> std::pair<const Figures *, double> {
        const int at = int(sizes.indexOf(bookmarks));
        return at < 0 ? std::pair<const Figures *, double>(nullptr, 0)
                      : std::pair(&figures[std::size_t(at)], double(machines[std::size_t(at)]->fileBytes()));
    };
    const Figures *small = of(10).first;
    const auto [medium, mediumFile] = of(40000);
    const auto [large, largeFile] = of(200000);
    std::printf("targets:\n");
    if (shape == Shape::firstDownload) {
        for (std::size_t i = 0; i < machines.size(); ++i) {
            const Figures &f = figures[i];
            const double written = double(f.writtenFileBytes);
            const QByteArray size = QByteArray::number(machines[i]->bookmarks());
            verdict(double(f.downloadPeakRss - f.beforeRss) <= 6 * written,
                size + ", first download: peak growth at most 6x the file written");
            verdict(double(f.afterDownloadRss - f.beforeRss) <= written,
                size + ", first download: 30 s after it, RSS at most 1x the file above the push");
            verdict(termSeconds[i] >= 0 && termSeconds[i] <= double(kQuitBound.count()) / 1000,
                size + ", first download: SIGTERM during it ends the process within the quit's bound");
        }
        return g_allMet ? 0 : 1;
    }
    if (small && medium)
        verdict(double(medium->idleRss - small->idleRss) <= 3 * mediumFile,
            "idle RSS at 40k at most 3x the file above the 10-bookmark one");
    if (small && medium && large)
        verdict(medium->idleCpu <= small->idleCpu + 0.1 && large->idleCpu <= small->idleCpu + 0.1,
            "idle CPU at 40k and 200k at most the 10-bookmark figure + 0.1% of a core");
    if (medium)
        verdict(double(medium->afterRss - medium->idleRss) <= mediumFile,
            "40k: 60 s after the hand-off, RSS at most 1x the file above idle");
    if (large) {
        verdict(double(large->afterRss - large->idleRss) <= largeFile,
            "200k: 60 s after the hand-off, RSS at most 1x the file above idle");
        verdict(double(large->peakRss - large->idleRss) <= 5 * largeFile,
            "200k: peak growth from the push through the hand-off at most 5x the file");
        verdict(large->handoffCpu <= 8, "200k: the hand-off's mean CPU at most 8% of one core");
    }
    if (small && large)
        verdict(large->pushToCheckMs <= small->pushToCheckMs + 300,
            "200k: push to 1006 at most 300 ms beyond 10 bookmarks");
    if (const auto [largest, largestFile] = of(kDownloadOnly); largest) {
        verdict(double(largest->downloadPeakRss - largest->beforeRss) <= 6 * largestFile,
            "1M: peak growth from the push to the end of the download at most 6x the file");
        verdict(double(largest->afterDownloadRss - largest->beforeRss) <= largestFile,
            "1M: 30 s after the download, RSS at most 1x the file above the RSS at the push");
    }
    return g_allMet ? 0 : 1;
}
