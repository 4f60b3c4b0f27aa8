#!/usr/bin/env bash
# Installs what is missing, builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/tests" -DCMAKE_BUILD_TYPE=Debug -DVERDANE_SANITIZE=ON
cd "$root/build/tests"
ctest --output-on-failure --parallel "${VERDANE_BUILD_JOBS:-$(nproc)}"
