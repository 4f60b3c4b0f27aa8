#!/usr/bin/env bash
# Builds a Release build in build/bench and runs the benchmarks: the bookmark file's (bench.sh
# [sizes...] replaces its usual sizes), then the sync roads', the writer's, the XML read's, the idle tick's and the
# popover's, on an X server of its own. Each prints its figures against one baseline, a whole
# process's libplist parse and free of the same file, and each target with "met" or "NOT met"; the
# script fails when a target is not met. The run log's lines, which they also print, are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DVERDANE_BUILD_TESTS=OFF \
    -DVERDANE_BUILD_BENCHMARKS=ON
bench="$root/build/bench/bench"
status=0
"$bench/bench_bookmarks" "$@" | grep -v '^\[[0-9]' || status=1
for name in bench_syncroads bench_writer bench_xmlread bench_idle; do
    "$bench/$name" | grep -v '^\[[0-9]' || status=1
done
xvfb-run -a env QT_QPA_PLATFORM=xcb "$bench/bench_popover" | grep -v '^\[[0-9]' || status=1
# The live benchmark: the application itself, as a user runs it (about 15 minutes), then the
# download of a 1,000,000-bookmark tree, and a new machine's first download of 200,000 and
# 1,000,000 bookmarks (a few minutes each).
"$bench/bench_live" || status=1
"$bench/bench_live" 1000000 || status=1
"$bench/bench_live" first 200000 1000000 || status=1
exit "$status"
