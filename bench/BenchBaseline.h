#pragma once

// The baseline every benchmark is set against: a fresh process (bench_baseline) that parses the
// same file with libplist and frees what it built, timed inside it from the file in memory to the
// free; the median of several such processes, run in turns with the pieces measured against it.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace BenchBaseline {

inline void libplistParse(const QByteArray &bytes)
{
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    plist_free(root);
}

// glibc keeps small freed blocks aside and only merges them into its free lists when a later large
// allocation asks for room, so one piece of work would pay for the frees of the piece before it.
// Asking for a large block at the end of each timed run charges every piece with its own frees.
inline void mergeFreedBlocks()
{
    static void *volatile block;
    block = std::malloc(64 * 1024);
    std::free(block);
}

// One run of `work`, its frees included, in seconds.
inline double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    mergeFreedBlocks();
    return double(timer.nsecsElapsed()) / 1e9;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The seconds of one baseline process on the file at `path`.
inline double processSeconds(const QString &path)
{
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_baseline"), { path });
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("the baseline process failed on %s", qPrintable(path));
    return process.readAllStandardOutput().trimmed().toDouble();
}

struct Piece
{
    std::function<void()> work;
    std::function<void()> setUp; // before each run, untimed; may be empty
};

struct Timing
{
    double baseline = 0; // seconds
    std::vector<double> pieces; // seconds, in the order given
};

// The medians of the baseline's processes on `file` (none when it is empty) and of each piece in
// this process, taken in turns `runs` times, so that a change in the machine's load meets the
// baseline and the pieces alike.
inline Timing inTurns(const QByteArray &file, const std::vector<Piece> &pieces, int runs = 7)
{
    QTemporaryFile copy;
    if (!file.isEmpty() && (!copy.open() || copy.write(file) != file.size() || !copy.flush()))
        qFatal("cannot write the baseline's file");
    std::vector<double> baselineTimes;
    std::vector<std::vector<double>> pieceTimes(pieces.size());
    for (int run = 0; run < runs; ++run) {
        if (!file.isEmpty())
            baselineTimes.push_back(processSeconds(copy.fileName()));
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            if (pieces[p].setUp)
                pieces[p].setUp();
            pieceTimes[p].push_back(secondsOf(pieces[p].work));
        }
    }
    Timing timing { file.isEmpty() ? 0 : median(baselineTimes), {} };
    for (const std::vector<double> &times : pieceTimes)
        timing.pieces.push_back(median(times));
    return timing;
}

} // namespace BenchBaseline
