#!/usr/bin/env bash
# Exports the popover of every preview scenario (but "quit-app", which quits) as <scenario>.png,
# headless: export-previews.sh [<verdane binary> [<output folder>]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app=${1:-$root/build/tests/src/verdane}
out=${2:-$root/build/previews}
mkdir -p "$out"
scenarios=(default reset-password test-login notice notice-empty settings autosync-auto autosync-manual shares
    shares-sample shares-empty shares-loading strategy strategy-apply more-menu destroy-confirm logout-confirm
    store-review website time-machine subtab-repro copy-share-link status-icon clip-repro sync upload-progress
    download-progress notice-logged-out)
# Exports reach no server: every address not set by the caller refuses on loopback.
for name in API_URL_CHINA_MAINLAND API_URL_INTERNATIONAL API_URL_LOCAL SHARE_SITE_URL SHARE_SITE_URL_INTERNATIONAL \
    STORE_PAGE_URL SITE_URL UPDATE_URL_CHINA_MAINLAND UPDATE_URL_INTERNATIONAL UPDATE_URL_LOCAL CRASH_REPORT_URL \
    PRIVACY_POLICY_URL; do
    variable=VERDANE_$name
    export "$variable=${!variable:-http://127.0.0.1:9/}"
done
failed=0
for scenario in "${scenarios[@]}"; do
    if TMPDIR="$out" QT_QPA_PLATFORM=offscreen "$app" "--menubar-preview=$scenario" --menubar-export "$scenario.png" \
        >"$out/$scenario.log" 2>&1; then
        echo "$scenario: $(grep -o '快照已导出 [0-9x]*px' "$out/$scenario.log" || echo '?')"
    else
        echo "$scenario: failed (see $out/$scenario.log)" >&2
        failed=1
    fi
done
exit $failed
