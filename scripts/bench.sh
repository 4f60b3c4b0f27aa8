#!/usr/bin/env bash
# Builds a Release build in build/bench and runs the benchmarks: the bookmark file's (bench.sh
# [sizes...] replaces its usual sizes), then the sync roads', the writer's, the popover's and the
# idle tick's. Each prints its figures against libplist's parse and free of the same file; the
# script fails when a target is not met. The run log's lines, which they also print, are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DVERDANE_BUILD_TESTS=OFF \
    -DVERDANE_BUILD_BENCHMARKS=ON
bench="$root/build/bench/bench"
status=0
"$bench/bench_bookmarks" "$@" | grep -v '^\[[0-9]' || status=1
for name in bench_syncroads bench_writer bench_popover bench_idle; do
    "$bench/$name" | grep -v '^\[[0-9]' || status=1
done
# The live benchmark: the application itself, as a user runs it (about 15 minutes).
"$bench/bench_live" || status=1
exit "$status"
