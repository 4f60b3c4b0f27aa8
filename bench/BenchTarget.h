#pragma once

// A benchmark's figure held against its target: each is printed with "met" or "NOT met", and the
// benchmark fails when one is not met.

#include <QString>

#include <cstdio>
#include <vector>

struct BenchTarget
{
    QString name;
    double value = -1; // below zero: not measured
    double limit = 0;

    bool met() const { return value >= 0 && value <= limit; }

    // One line per target, "name figure/target met"; true when every one is met.
    static bool report(const std::vector<BenchTarget> &targets)
    {
        bool all = true;
        std::printf("targets (figure/target):\n");
        for (const BenchTarget &target : targets) {
            std::printf("  %s %.3g/%.3g %s\n", qPrintable(target.name), target.value, target.limit,
                target.met() ? "met" : "NOT met");
            all = all && target.met();
        }
        std::fflush(stdout);
        return all;
    }
};
