#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# each briefly on its seed corpus: run-fuzzers.sh [seconds per target, default 10]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
"$root/scripts/install-deps.sh"
CXX=clang++ "$root/scripts/build.sh" "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVERDANE_BUILD_FUZZERS=ON -DVERDANE_BUILD_TESTS=OFF -DVERDANE_BUILD_BENCHMARKS=OFF
for target in "$root"/build/fuzz/fuzz/fuzz_*; do
    [ -f "$target" ] && [ -x "$target" ] || continue
    name=$(basename "$target")
    found=$(mktemp -d) # new inputs go here; the seeds stay as they are
    echo "== $name (${seconds}s)"
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "$found" "$root/fuzz/corpus/${name#fuzz_}"
    rm -rf "$found"
done
