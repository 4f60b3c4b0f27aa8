// Times the two roads of the sync controller on a 40,000-bookmark file against the baseline's
// parse and free of the same file, each road several times in turns with the baseline:
//   upload: from the write of the file to the arrival of request "1003" at a loopback server, less
//           the watcher's latency and the debounce (target: at most 3x the parse);
//   download: from a pushed bookmark update to the file written with a newer tree that differs in
//           about 1% of its titles, less the time the server took to reply to request "1006" as
//           the server measures it (target: at most 5x the parse);
// and a push that finds nothing new, to its check done, less the server's reply time. The server
// runs on a thread of its own, so that its work takes nothing from the application's thread. Run
// by hand on a Release build; it works in a temporary home.

#include "BenchBaseline.h"
#include "BenchBookmarkFile.h"
#include "BenchRenameWatch.h"
#include "BenchTarget.h"
#include "Timing.h"
#include "VerdanePayload.h"
#include "ViewController/ViewController.h"
#include "platform/Heap.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

using namespace BenchBookmarkFile;

constexpr int kBookmarks = 40000;
// Short enough for a quick run, long enough that a large reply under load does not meet the
// server request's time-out (6 s without data).
constexpr double kScale = 0.1;
constexpr int kRuns = 5;
// The longest wait for the server's or the file watch's thread to note what has happened.
constexpr qint64 kNoteWait = 10000;

// Answers every POST at once with a fixed body, on a thread of its own, and notes for the last
// request of each code when it came and how long the reply took, on the caller's clock.
class LoopbackServer : public QObject
{
public:
    struct Exchange
    {
        int count = 0;
        qint64 arrival = -1; // nanoseconds on the clock
        qint64 replyTime = -1; // nanoseconds from the arrival to the reply handed to the socket
    };

    explicit LoopbackServer(const QElapsedTimer &clock)
        : m_clock(clock)
        , m_server(new QTcpServer(this))
    {
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server->nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        });
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            this, [this] { m_server->listen(QHostAddress::LocalHost); }, Qt::BlockingQueuedConnection);
    }
    ~LoopbackServer() override
    {
        QMetaObject::invokeMethod(
            this, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()); }
    void setReply(const QByteArray &code, const QByteArray &body)
    {
        const QMutexLocker lock(&m_mutex);
        m_replies[code] = body;
    }
    Exchange last(const QByteArray &code) const
    {
        const QMutexLocker lock(&m_mutex);
        return m_exchanges.value(code);
    }

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        QByteArray code;
        qsizetype length = 0;
        for (const QByteArray &line : buffer.left(headEnd).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "code")
                code = value;
            else if (name == "content-length")
                length = value.toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            return;
        const qint64 arrival = m_clock.nsecsElapsed();
        buffer.remove(0, headEnd + 4 + length);
        QByteArray body;
        {
            const QMutexLocker lock(&m_mutex);
            body = m_replies.value(code, "{}");
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        const qint64 replied = m_clock.nsecsElapsed();
        const QMutexLocker lock(&m_mutex);
        Exchange &exchange = m_exchanges[code];
        exchange = { exchange.count + 1, arrival, replied - arrival };
    }

    const QElapsedTimer &m_clock;
    QThread m_thread;
    QTcpServer *m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    mutable QMutex m_mutex;
    QHash<QByteArray, QByteArray> m_replies;
    QHash<QByteArray, Exchange> m_exchanges;
};

double seconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e9;
}

void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Waits for what another thread notes of an event that has happened, for a bounded time.
void waitUpTo(const std::function<bool()> &noted)
{
    QElapsedTimer wait;
    wait.start();
    spinUntil([&] { return noted() || wait.elapsed() > kNoteWait; });
}

// Handles what the last road left behind (a file event, a debounced upload) before the next one.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    const qint64 waits
        = 2 * (Timing::scaled(Timing::kFileWatcherLatency) + Timing::scaled(Timing::kUploadDebounce)).count();
    spinUntil([&] { return timer.elapsed() > waits; });
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// The file with every hundredth bookmark retitled, differently for each variant.
QByteArray retitled(const QByteArray &bytes, int variant)
{
    PlistValue root = PlistCodec::read(bytes);
    int n = 0;
    for (PlistValue &folder : *barOf(root).dict()->find(QStringLiteral("Children"))->array()) {
        for (PlistValue &leaf : *folder.dict()->find(QStringLiteral("Children"))->array()) {
            if (n++ % 100 == 0)
                leaf.dict()
                    ->find(QStringLiteral("URIDictionary"))
                    ->dict()
                    ->insert(QStringLiteral("title"), QStringLiteral("renamed %1 (%2)").arg(n).arg(variant));
        }
    }
    return PlistCodec::writeBinary(root);
}

} // namespace

int main(int argc, char *argv[])
{
    Heap::configure();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    QCoreApplication app(argc, argv);
    Timing::setScale(kScale);

    // One clock for the roads and the server, which reads it on its thread.
    QElapsedTimer clock;
    clock.start();
    LoopbackServer server(clock);
    qputenv("VERDANE_API_URL_CHINA_MAINLAND", server.url().toUtf8());
    server.setReply("1003", "{\"success\":true}");
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setBool(ViewController::kAutoSyncKey, true);
    global_identify = QStringLiteral("bench-token");

    const QString folder = QDir::homePath() + QStringLiteral("/Library/Safari");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/Bookmarks.plist");
    const QByteArray original = PlistCodec::writeBinary(bookmarkFile(kBookmarks));
    // The uploads write these in turn, so that every write changes the file.
    const QByteArray edits[] = { retitled(original, 1), retitled(original, 2), retitled(original, 3) };
    // The newer tree the downloads merge: the payload of another edit.
    writeFile(path, retitled(original, 0));
    const QString tree = VerdanePayload::buildPayload(QUrl::fromLocalFile(path));
    writeFile(path, original);
    server.setReply("1006",
        QJsonDocument(
            QJsonObject { { QStringLiteral("version"), QStringLiteral("2") }, { QStringLiteral("data"), tree } })
            .toJson(QJsonDocument::Compact));
    const BenchRenameWatch written(folder, QStringLiteral("Bookmarks.plist"), clock);

    ViewController controller;
    controller.identify = global_identify;
    controller.handleSelectedFile(QUrl::fromLocalFile(path), true, ViewController::bookmarkGrantKey(global_identify));
    QCoreApplication::processEvents();

    // A bookmark update pushed for this account; the road from it to `done`, less the server's
    // reply time, in seconds.
    const auto pushRoad = [&](const std::function<qint64()> &done) {
        bool checked = false;
        const int exchanges = server.last("1006").count;
        const qint64 pushed = clock.nsecsElapsed();
        controller.handleWebSocketMessage(
            QStringLiteral(R"({"action":"bookmark_update","identify":"bench-token","version":2})"), global_identify);
        controller.enqueueSync([&checked]() -> QCoro::Task<void> {
            checked = true;
            co_return;
        });
        spinUntil([&checked] { return checked; });
        waitUpTo([&] { return server.last("1006").count > exchanges; });
        const LoopbackServer::Exchange exchange = server.last("1006");
        if (exchange.count != exchanges + 1)
            qFatal("the push made %d requests \"1006\"", exchange.count - exchanges);
        return seconds(done() - pushed - exchange.replyTime);
    };
    const auto checkedAt = [&clock] { return clock.nsecsElapsed(); };
    // Lets the next push through with automatic sync on; the file's version is `version`.
    const auto readyForPush = [&](int version) {
        defaults.setBool(ViewController::kAutoSyncKey, false);
        settle();
        writeFile(path, original);
        settle();
        defaults.setInteger(QStringLiteral("lastVersion"), version);
        defaults.setBool(ViewController::kAutoSyncKey, true);
    };

    // Upload road: write, then wait for the request.
    std::size_t nextEdit = 0;
    std::vector<double> uploads;
    const double waits = seconds(Timing::scaled(Timing::kFileWatcherLatency).count() * 1000000LL
        + Timing::scaled(Timing::kUploadDebounce).count() * 1000000LL);
    const BenchBaseline::Piece upload { [&] {
                                           const int exchanges = server.last("1003").count;
                                           const qint64 start = clock.nsecsElapsed();
                                           writeFile(path, edits[nextEdit++ % std::size(edits)]);
                                           spinUntil([&] { return server.last("1003").count > exchanges; });
                                           uploads.push_back(seconds(server.last("1003").arrival - start) - waits);
                                       },
        [&] {
            defaults.setBool(ViewController::kAutoSyncKey, false);
            settle();
            // The server's version is merged: the check before the upload lets it go.
            defaults.setInteger(QStringLiteral("lastVersion"), 2);
            defaults.setBool(ViewController::kAutoSyncKey, true);
            settle();
        } };
    // Download road: a push, then the newer tree merged into the original file.
    std::vector<double> downloads;
    const BenchBaseline::Piece download { [&] {
                                             const int renames = written.count();
                                             downloads.push_back(pushRoad([&] {
                                                 waitUpTo([&] { return written.count() > renames; });
                                                 if (written.count() != renames + 1)
                                                     qFatal("the download did not replace the file once");
                                                 return written.last();
                                             }));
                                         },
        [&] { readyForPush(1); } };
    // A push that finds nothing newer.
    std::vector<double> same;
    const BenchBaseline::Piece nothingNewer { [&] { same.push_back(pushRoad(checkedAt)); }, [&] { readyForPush(2); } };
    const BenchBaseline::Timing timing = BenchBaseline::inTurns(original, { upload, download, nothingNewer }, kRuns);
    const double parse = timing.baseline;
    const double uploadRoad = BenchBaseline::median(uploads);
    const double downloadRoad = BenchBaseline::median(downloads);
    const double sameRoad = BenchBaseline::median(same);
    std::printf("libplist parse of %d bookmarks (%lld bytes), whole process: %.1f ms\n", kBookmarks,
        qlonglong(original.size()), parse * 1e3);
    std::printf("upload: write to request, less latency and debounce (%.1f ms): %.1f ms = %.2fx the parse\n",
        waits * 1e3, uploadRoad * 1e3, uploadRoad / parse);
    std::printf("download: push to the file written with a newer tree, less the server's reply time: %.1f ms = "
                "%.2fx the parse (the server's reply time %.1f ms)\n",
        downloadRoad * 1e3, downloadRoad / parse, seconds(server.last("1006").replyTime) * 1e3);
    std::printf("download: push to its check done with nothing newer, less the server's reply time: %.1f ms = "
                "%.2fx the parse\n",
        sameRoad * 1e3, sameRoad / parse);
    return BenchTarget::report({ { QStringLiteral("upload/parse"), uploadRoad / parse, 3 },
               { QStringLiteral("download/parse"), downloadRoad / parse, 5 } })
        ? 0
        : 1;
}
