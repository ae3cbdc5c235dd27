#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Safe to run again: quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev clang-format lld
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-translations-l10n
  qtkeychain-qt6-dev libsqlite3-dev libmbedtls-dev libqrencode-dev zbar-tools libnss3-tools libcpp-httplib-dev libcurl4-openssl-dev
  libmpv-dev ffmpeg
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  fonts-noto-cjk xvfb xauth xclip
  nginx-light aria2 qbittorrent-nox mktorrent gnome-keyring libsecret-tools dbus dbus-x11
  libssl-dev zlib1g-dev libbrotli-dev tzdata openssl curl python3 iproute2 util-linux
  nftables conntrack tinyproxy tcpdump socat openssh-server openssh-client
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null) || status=""
  [[ "$status" == *"install ok installed"* ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "deps.sh: missing packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi

# Whether this run installs nginx for the first time: only then is a running
# nginx service ours to stop. An nginx the machine already had stays as it is.
nginx_new=0
[ -x /usr/sbin/nginx ] || nginx_new=1
# The same for sshd: the tunnel benchmark runs private sshd instances on
# 127.0.0.1; the system service that the package starts (port 22) is stopped
# only when this run installed it.
sshd_new=0
[ -x /usr/sbin/sshd ] || sshd_new=1

# Stops and disables the system service that installing nginx starts (port 80),
# and nothing else: the tests run nginx instances of their own, which must live.
stop_installed_nginx() {
  if [ -d /run/systemd/system ]; then
    systemctl disable --now nginx.service >/dev/null 2>&1 || true
    return
  fi
  # No systemd: the package started the service through its init script, which
  # knows the service's own pid file and stops only that master process.
  if [ -x /etc/init.d/nginx ]; then
    /etc/init.d/nginx stop >/dev/null 2>&1 || true
  fi
  if command -v update-rc.d >/dev/null 2>&1; then update-rc.d nginx disable >/dev/null 2>&1 || true; fi
}

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if [ "$nginx_new" -eq 1 ]; then stop_installed_nginx; fi
if [ "$sshd_new" -eq 1 ]; then
  if [ -d /run/systemd/system ]; then
    systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
  elif [ -x /etc/init.d/ssh ]; then
    /etc/init.d/ssh stop >/dev/null 2>&1 || true
    if command -v update-rc.d >/dev/null 2>&1; then update-rc.d ssh disable >/dev/null 2>&1 || true; fi
  fi
fi
# The packaged tinyproxy starts a system proxy on port 8888; the namespace tests start their own.
if command -v systemctl >/dev/null 2>&1; then systemctl disable --now tinyproxy >/dev/null 2>&1 || true; fi
