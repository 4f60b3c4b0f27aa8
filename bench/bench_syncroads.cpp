// Times the two roads of the sync controller on a 40,000-bookmark file against libplist's parse and
// free of the same file, each road several times in turns with the parse:
//   upload: from the write of the file to the arrival of request "1003" at a loopback server, less
//           the watcher's latency and the debounce (target: at most 3x the parse);
//   download: a version check that merges a newer tree differing in about 1% of its titles, less
//           the request itself (target: at most 5x the parse);
// and a check that finds nothing new. Run by hand on a Release build; it works in a temporary home.

#include "BenchBaseline.h"
#include "BenchBookmarkFile.h"
#include "NetworkUtils.h"
#include "ReplyCaps.h"
#include "Timing.h"
#include "VerdanePayload.h"
#include "ViewController/ViewController.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

using namespace BenchBookmarkFile;

constexpr int kBookmarks = 40000;
constexpr double kScale = 0.01;
constexpr int kRuns = 5;

// Answers every POST at once with a fixed body and notes when a request with a given code came.
class LoopbackServer : public QObject
{
public:
    LoopbackServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void setReply(const QByteArray &code, const QByteArray &body) { m_replies[code] = body; }
    // Waits for a complete request with the code; its arrival, on the timer's clock.
    qint64 waitFor(const QByteArray &code, const QElapsedTimer &clock)
    {
        QEventLoop loop;
        m_waited = code;
        m_arrival = -1;
        m_clock = &clock;
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
        return m_arrival;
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
        buffer.remove(0, headEnd + 4 + length);
        const QByteArray body = m_replies.value(code, "{}");
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        if (code == m_waited && m_loop) {
            m_arrival = m_clock->nsecsElapsed();
            m_loop->quit();
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QByteArray, QByteArray> m_replies;
    QByteArray m_waited;
    qint64 m_arrival = -1;
    const QElapsedTimer *m_clock = nullptr;
    QEventLoop *m_loop = nullptr;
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
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    QCoreApplication app(argc, argv);
    Timing::setScale(kScale);

    LoopbackServer server;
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
    const QByteArray reply = QJsonDocument(
        QJsonObject { { QStringLiteral("version"), QStringLiteral("2") },
            { QStringLiteral("data"),
                tree } }).toJson(QJsonDocument::Compact);
    server.setReply("1006", reply);

    ViewController controller;
    controller.identify = global_identify;
    controller.handleSelectedFile(QUrl::fromLocalFile(path), true, ViewController::bookmarkGrantKey(global_identify));
    QCoreApplication::processEvents();

    // The request alone, for subtraction.
    QElapsedTimer clock;
    clock.start();
    bool fetched = false;
    NetworkUtils::fetchServerData(
        QStringLiteral("POST"), server.url(), { { QStringLiteral("code"), QStringLiteral("1006") } }, std::nullopt,
        ReplyCaps::bookmarkTree())
        .then([&fetched](const QJsonObject &) { fetched = true; },
            [&fetched](const std::exception &) { fetched = true; });
    spinUntil([&fetched] { return fetched; });
    const double request = seconds(clock.nsecsElapsed());

    const auto timeCheck = [&controller] {
        bool done = false;
        controller.checkVersion();
        controller.enqueueSync([&done]() -> QCoro::Task<void> {
            done = true;
            co_return;
        });
        spinUntil([&done] { return done; });
    };
    // Upload road: write, then wait for the request.
    std::size_t nextEdit = 0;
    const BenchBaseline::Piece upload { [&] {
                                           clock.restart();
                                           writeFile(path, edits[nextEdit++ % std::size(edits)]);
                                           server.waitFor("1003", clock);
                                       },
        [&] {
            defaults.setBool(ViewController::kAutoSyncKey, false);
            settle();
            defaults.setBool(ViewController::kAutoSyncKey, true);
            settle();
        } };
    // Download road: a newer tree merged into the original file.
    const BenchBaseline::Piece download { timeCheck, [&] {
                                             defaults.setBool(ViewController::kAutoSyncKey, false);
                                             settle();
                                             writeFile(path, original);
                                             settle();
                                             defaults.setInteger(QStringLiteral("lastVersion"), 1);
                                         } };
    const BenchBaseline::Timing timing = BenchBaseline::inTurns(original, { upload, download }, kRuns);
    const double parse = timing.baseline;
    std::printf(
        "libplist parse of %d bookmarks (%lld bytes): %.1f ms\n", kBookmarks, qlonglong(original.size()), parse * 1e3);

    const double arrived = timing.pieces[0];
    const double waits = seconds(Timing::scaled(Timing::kFileWatcherLatency).count() * 1000000LL
        + Timing::scaled(Timing::kUploadDebounce).count() * 1000000LL);
    std::printf("upload: event to request %.1f ms, less latency and debounce %.1f ms = %.2fx the parse (target 3x)\n",
        arrived * 1e3, (arrived - waits) * 1e3, (arrived - waits) / parse);
    const double newer = timing.pieces[1];
    std::printf("download: newer tree %.1f ms, less the request (%.1f ms) %.1f ms = %.2fx the parse (target 5x)\n",
        newer * 1e3, request * 1e3, (newer - request) * 1e3, (newer - request) / parse);
    const double same = BenchBaseline::secondsOf(timeCheck);
    std::printf("download: nothing newer %.1f ms (the request alone %.1f ms)\n", same * 1e3, request * 1e3);
    return 0;
}
