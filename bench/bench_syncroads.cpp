// Times the two roads of the sync controller on a 40,000-bookmark file against libplist's parse of
// the same file:
//   upload: from the write of the file to the arrival of request "1003" at a loopback server, less
//           the watcher's latency and the debounce (target: at most 3x the parse);
//   download: a version check that merges a newer tree differing in about 1% of its titles, less
//           the request itself (target: at most 7x the parse);
// and a check that finds nothing new. Run by hand on a Release build; it works in a temporary home.

#include "BenchBookmarkFile.h"
#include "NetworkUtils.h"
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

#include <plist/plist.h>

#include <cstdio>
#include <functional>

namespace {

using namespace BenchBookmarkFile;

constexpr int kBookmarks = 40000;
constexpr double kScale = 0.01;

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

double libplistParse(const QByteArray &bytes)
{
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        plist_t root = nullptr;
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
        plist_free(root);
        best = std::min(best, seconds(timer.nsecsElapsed()));
    }
    return best;
}

void spinUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The file with every hundredth bookmark retitled.
QByteArray retitled(const QByteArray &bytes)
{
    PlistValue root = PlistCodec::read(bytes);
    int n = 0;
    for (PlistValue &folder : *barOf(root).dict()->find(QStringLiteral("Children"))->array()) {
        for (PlistValue &leaf : *folder.dict()->find(QStringLiteral("Children"))->array()) {
            if (n++ % 100 == 0)
                leaf.dict()
                    ->find(QStringLiteral("URIDictionary"))
                    ->dict()
                    ->insert(QStringLiteral("title"), QStringLiteral("renamed %1").arg(n));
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
    const QByteArray edited = retitled(original);
    const double parse = libplistParse(original);
    std::printf(
        "libplist parse of %d bookmarks (%lld bytes): %.1f ms\n", kBookmarks, qlonglong(original.size()), parse * 1e3);

    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(original);
    file.close();
    ViewController controller;
    controller.identify = global_identify;
    controller.handleSelectedFile(QUrl::fromLocalFile(path), true, ViewController::bookmarkGrantKey(global_identify));
    QCoreApplication::processEvents();

    // Upload road: write, then wait for the request.
    QElapsedTimer clock;
    clock.start();
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(edited);
    file.close();
    const double arrived = seconds(server.waitFor("1003", clock));
    const double waits = seconds(Timing::scaled(Timing::kFileWatcherLatency).count() * 1000000LL
        + Timing::scaled(Timing::kUploadDebounce).count() * 1000000LL);
    std::printf("upload: event to request %.1f ms, less latency and debounce %.1f ms = %.2fx the parse (target 3x)\n",
        arrived * 1e3, (arrived - waits) * 1e3, (arrived - waits) / parse);

    // Download road: a newer tree, the payload of the edited file, merged into the original.
    defaults.setBool(ViewController::kAutoSyncKey, false);
    const QString tree = VerdanePayload::buildPayload(QUrl::fromLocalFile(path));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(original);
    file.close();
    const QByteArray reply = QJsonDocument(
        QJsonObject { { QStringLiteral("version"), QStringLiteral("2") },
            { QStringLiteral("data"),
                tree } }).toJson(QJsonDocument::Compact);
    server.setReply("1006", reply);
    defaults.setInteger(QStringLiteral("lastVersion"), 1);

    // The request alone, for subtraction.
    clock.restart();
    bool fetched = false;
    NetworkUtils::fetchServerData(
        QStringLiteral("POST"), server.url(), { { QStringLiteral("code"), QStringLiteral("1006") } }, std::nullopt)
        .then([&fetched](const QJsonObject &) { fetched = true; },
            [&fetched](const std::exception &) { fetched = true; });
    spinUntil([&fetched] { return fetched; });
    const double request = seconds(clock.nsecsElapsed());

    const auto timeCheck = [&controller] {
        bool done = false;
        QElapsedTimer timer;
        timer.start();
        controller.checkVersion();
        controller.enqueueSync([&done]() -> QCoro::Task<void> {
            done = true;
            co_return;
        });
        spinUntil([&done] { return done; });
        return seconds(timer.nsecsElapsed());
    };
    const double newer = timeCheck();
    std::printf("download: newer tree %.1f ms, less the request (%.1f ms) %.1f ms = %.2fx the parse (target 7x)\n",
        newer * 1e3, request * 1e3, (newer - request) * 1e3, (newer - request) / parse);
    const double same = timeCheck();
    std::printf("download: nothing newer %.1f ms (the request alone %.1f ms)\n", same * 1e3, request * 1e3);
    return 0;
}
