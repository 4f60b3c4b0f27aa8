#!/usr/bin/env bash
# Configures and builds into the given folder: build.sh <build-dir> [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" "${generator[@]}" "$@"
else
    cmake "$build" "$@" >/dev/null
fi
cmake --build "$build" --parallel "${VERDANE_BUILD_JOBS:-$(nproc)}"
