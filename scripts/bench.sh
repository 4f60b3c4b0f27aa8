#!/usr/bin/env bash
# Builds a Release build in build/bench and runs the bookmark-file benchmark: bench.sh [sizes...]
# The run log's lines, which it also prints, are left out of what is shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DVERDANE_BUILD_TESTS=OFF \
    -DVERDANE_BUILD_BENCHMARKS=ON
"$root/build/bench/bench/bench_bookmarks" "$@" | grep -v '^\[[0-9]'
