#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and run Kelvane.
# Idempotent: when every package is already there it only asks dpkg and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libqt6svg6 qt6-svg-dev
  qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  libgl-dev
  fonts-wqy-microhei
  xvfb xauth
  # The window test that looks for the dialog on an X server of its own.
  x11-utils
  dpkg-dev file devscripts lintian desktop-file-utils
  # The bench's watch for printers plugged in: udev's notices.
  libudev-dev
  # The benchmarks' count of the tool's system calls a block.
  strace
  # The Windows build: the cross compiler, Wine to test it, the installer
  # maker, the zip, and the window's pictures rendered at build time.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  binutils-mingw-w64-x86-64 wine wine64 nsis zip librsvg2-bin
)

# The Windows build's Qt is built from Debian's own source of the host's Qt
# (scripts/build-windows-qt.sh), which needs the source archive.
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
src_list=/etc/apt/sources.list.d/kelvane-src.sources
need_update=0
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "install-deps: adding Debian's source archive ($src_list)" >&2
  $SUDO tee "$src_list" >/dev/null <<'EOF2'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF2
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -eq 0 ]; then
  [ $need_update -eq 1 ] && $SUDO apt-get update -qq
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
