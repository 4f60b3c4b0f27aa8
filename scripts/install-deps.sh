#!/usr/bin/env bash
# Installs the Debian packages Verdane needs to build, run and test. Quiet when all are there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    qt6-base-dev qt6-websockets-dev qt6-svg-dev qcoro-qt6-dev qt6-translations-l10n
    libplist-dev zlib1g-dev libarchive-dev libssl-dev qtkeychain-qt6-dev
    fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
    python3 dbus unzip
    clang libclang-rt-dev
    libxcb1-dev
    xvfb x11-xserver-utils trayer openbox xdotool x11-utils tint2 haskell-gtk-sni-tray-utils haskell-status-notifier-item-utils
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
