#!/usr/bin/env bash
# Installs what is missing, builds Verdane and starts it. Extra arguments go to the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/app" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVERDANE_BUILD_TESTS=OFF
exec "$root/build/app/src/verdane" "$@"
