#pragma once

// The baseline every benchmark is set against: libplist's parse of the same file and the free of
// what it built, in the benchmark's own process, timed in turns with the pieces measured against
// it, the median of several runs.

#include <QByteArray>
#include <QElapsedTimer>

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

// The medians of libplist's parse of `file` and of each piece, taken in turns `runs` times, so
// that a change in the machine's load meets the baseline and the pieces alike.
inline Timing inTurns(const QByteArray &file, const std::vector<Piece> &pieces, int runs = 7)
{
    std::vector<double> baselineTimes;
    std::vector<std::vector<double>> pieceTimes(pieces.size());
    for (int run = 0; run < runs; ++run) {
        baselineTimes.push_back(secondsOf([&file] { libplistParse(file); }));
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            if (pieces[p].setUp)
                pieces[p].setUp();
            pieceTimes[p].push_back(secondsOf(pieces[p].work));
        }
    }
    Timing timing { median(baselineTimes), {} };
    for (const std::vector<double> &times : pieceTimes)
        timing.pieces.push_back(median(times));
    return timing;
}

} // namespace BenchBaseline
