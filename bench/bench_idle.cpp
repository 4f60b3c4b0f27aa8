// The idle cost of the hand-off tick: a controller watching a 40,000-bookmark file with nothing
// pending runs its tick (phase refresh, outbox drain) many times at a shortened interval; the CPU
// time of the process per tick is set against the baseline's parse and free of the same file, and
// projected onto the real 8-second interval as a share of one core (target: at most 0.1 %).

#include "BenchBaseline.h"
#include "BenchBookmarkFile.h"
#include "BenchTarget.h"
#include "Timing.h"
#include "ViewController/ViewController.h"
#include "platform/Heap.h"
#include "platform/PlistCodec.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int kBookmarks = 40000;
// The tick comes every 8 s / 160 = 50 ms; a minute of ticks at that pace.
constexpr double kScale = 1.0 / 160.0;
constexpr int kWallMs = 60000 / 8;

double processCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    Heap::configure();
    QTemporaryDir dir;
    for (const char *name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        qputenv(name, QFile::encodeName(dir.filePath(QString::fromLatin1(name))));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Timing::setScale(kScale);

    const QByteArray bytes = PlistCodec::writeBinary(BenchBookmarkFile::bookmarkFile(kBookmarks));
    const QString path = dir.filePath(QStringLiteral("Bookmarks.plist"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return 1;
    file.close();

    global_identify = QStringLiteral("bench-token");
    ViewController controller;
    controller.identify = global_identify;
    if (!controller.handleSelectedFile(
            QUrl::fromLocalFile(path), true, ViewController::bookmarkGrantKey(global_identify)))
        return 1;
    int ticks = 0;
    bool met = false;
    controller.startICloudStatusUpdates();
    QObject::connect(controller.icloudStatusTimer, &QTimer::timeout, [&ticks] { ++ticks; });

    // The first tick reads the file; the measurement starts once it has been counted.
    QTimer settle;
    QObject::connect(&settle, &QTimer::timeout, &app, [&] {
        if (controller.lastPendingCount < 0)
            return;
        settle.stop();
        const int firstTicks = ticks;
        const double cpuStart = processCpuMs();
        QTimer::singleShot(kWallMs, &app, [&, firstTicks, cpuStart] {
            const double cpu = processCpuMs() - cpuStart;
            const int measured = ticks - firstTicks;
            const double perTick = cpu / std::max(measured, 1);
            const double parse = BenchBaseline::inTurns(bytes, {}).baseline * 1e3;
            const double share = measured > 0 ? perTick / double(Timing::kICloudStatusInterval.count()) * 100.0 : -1;
            std::printf("idle tick, %d bookmarks, %d ticks: %.3f ms CPU per tick; libplist parse %.1f ms; "
                        "ratio %.4f; at the real 8 s interval %.4f %% of one core\n",
                kBookmarks, measured, perTick, parse, perTick / parse, share);
            met = BenchTarget::report({ { QStringLiteral("idle % of one core"), share, 0.1 } });
            app.quit();
        });
    });
    settle.start(10);
    const int status = app.exec();
    return status == 0 && met ? 0 : 1;
}
