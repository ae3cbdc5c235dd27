#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Safe to run again: quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-webengine-dev qt6-webengine-dev-tools
  qtkeychain-qt6-dev libsqlite3-dev libmbedtls-dev libqrencode-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-noto-cjk xvfb xauth
  nginx-light aria2 qbittorrent-nox mktorrent gnome-keyring libsecret-tools dbus dbus-x11
  libssl-dev zlib1g-dev libbrotli-dev tzdata openssl curl python3 iproute2 util-linux
  nftables conntrack tinyproxy tcpdump
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "deps.sh: missing packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The packaged nginx starts a system service on port 80 at install time; tests run their own.
if command -v systemctl >/dev/null 2>&1; then systemctl disable --now nginx >/dev/null 2>&1 || true; fi
# The same for tinyproxy (a proxy on port 8888): the namespace tests start their own.
if command -v systemctl >/dev/null 2>&1; then systemctl disable --now tinyproxy >/dev/null 2>&1 || true; fi
pkill -x nginx >/dev/null 2>&1 || true
