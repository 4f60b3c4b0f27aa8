#!/usr/bin/env bash
# Installs what is missing, builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/tests" -DCMAKE_BUILD_TYPE=Debug -DVERDANE_SANITIZE=ON
cd "$root/build/tests"
# The temporary folder is every user's: the tests leave its mode as they found it.
shared=${TMPDIR:-/tmp}
mode_before=$(stat -c %a "$shared")
status=0
ctest --output-on-failure --parallel "${VERDANE_BUILD_JOBS:-$(nproc)}" || status=$?
mode_after=$(stat -c %a "$shared")
if [ "$mode_after" != "$mode_before" ]; then
    echo "the tests changed the mode of $shared from $mode_before to $mode_after" >&2
    chmod "$mode_before" "$shared"
    status=1
fi
exit "$status"
