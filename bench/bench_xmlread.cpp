// Times the read of XML bookmark files, each as a ratio to the baseline, a whole process's parse and
// free of the same file with libplist: the benchmarks' bookmark file written as XML at 10,000 and
// 100,000 bookmarks, and two shapes other writers make, at 50,000 and 200,000 each: one dictionary
// of many keys, and one text of many entities (the way every XML writer spells "&" in an address).
// Each shape's cost per byte at its larger size against its smaller one, timed in turns in this
// process, shows whether the read stays linear. Each figure is printed last with its target, "met"
// or "NOT met". Run on a Release build (scripts/bench.sh).

#include "BenchBaseline.h"
#include "BenchBookmarkFile.h"
#include "BenchTarget.h"
#include "platform/PlistCodec.h"

#include <QCoreApplication>

#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 5;

// The read of the benchmarks' XML file, as a multiple of libplist's parse of it.
constexpr double kPlainLimit = 1.0;
// A shape's cost per byte at four times the size, as a multiple of its cost per byte.
constexpr double kGrowthLimit = 1.5;

QByteArray manyKeys(int count)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (int i = 0; i < count; ++i)
        text += "\t<key>k" + QByteArray::number(i) + "</key>\n\t<string>v</string>\n";
    return text + "</dict>\n</plist>\n";
}

QByteArray manyEntities(int count)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>URLString</key>\n"
           "\t<string>https://example.com/?"
        + QByteArray("a=1&amp;").repeated(count) + "</string>\n</dict>\n</plist>\n";
}

double seconds(const QByteArray &bytes)
{
    return BenchBaseline::inTurns({}, { { [&bytes] { PlistCodec::read(bytes); }, {} } }, 3).pieces[0];
}

// The read of `bytes` against the baseline's parse of it, printed; the ratio.
double againstBaseline(const char *name, const QByteArray &bytes)
{
    const BenchBaseline::Timing timing
        = BenchBaseline::inTurns(bytes, { { [&bytes] { PlistCodec::read(bytes); }, {} } }, kRuns);
    const double ratio = timing.pieces[0] / timing.baseline;
    std::printf("%-34s %9.2f MiB  read %9.1f ms  libplist %9.1f ms  ratio %6.2f\n", name,
        double(bytes.size()) / (1 << 20), timing.pieces[0] * 1e3, timing.baseline * 1e3, ratio);
    std::fflush(stdout);
    return ratio;
}

// The cost per byte of the larger file against the smaller one's, timed in turns.
double growth(const char *name, const QByteArray &small, const QByteArray &large)
{
    std::vector<double> ratios;
    for (int turn = 0; turn < 3; ++turn)
        ratios.push_back((seconds(large) / double(large.size())) / (seconds(small) / double(small.size())));
    const double ratio = BenchBaseline::median(ratios);
    std::printf("%-34s cost per byte at %.1f MiB against %.1f MiB: %.2f\n", name, double(large.size()) / (1 << 20),
        double(small.size()) / (1 << 20), ratio);
    std::fflush(stdout);
    return ratio;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::vector<BenchTarget> targets;
    for (const int count : { 10000, 100000 }) {
        const QByteArray file = PlistCodec::writeXml(BenchBookmarkFile::bookmarkFile(count));
        const QByteArray name = QByteArray::number(count) + " bookmarks";
        targets.push_back({ QStringLiteral("read XML, %1 bookmarks").arg(count),
            againstBaseline(name.constData(), file), kPlainLimit });
    }
    const QByteArray keys = manyKeys(50000);
    const QByteArray moreKeys = manyKeys(200000);
    const QByteArray entities = manyEntities(50000);
    const QByteArray moreEntities = manyEntities(200000);
    againstBaseline("a dictionary of 50,000 keys", keys);
    againstBaseline("a dictionary of 200,000 keys", moreKeys);
    againstBaseline("a text of 50,000 entities", entities);
    againstBaseline("a text of 200,000 entities", moreEntities);
    targets.push_back(
        { QStringLiteral("read XML, many keys, growth"), growth("many keys", keys, moreKeys), kGrowthLimit });
    targets.push_back({ QStringLiteral("read XML, many entities, growth"),
        growth("many entities", entities, moreEntities), kGrowthLimit });
    return BenchTarget::report(targets) ? 0 : 1;
}
