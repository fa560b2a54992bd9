#!/usr/bin/env bash
# Builds Qt's base module for 64-bit Windows from Debian's own source package,
# with mingw-w64, into a cache folder; the Windows build of Kelvane uses it.
# Skipped while the cache's stamp matches this script's settings.
#
#   scripts/build-windows-qt.sh            # prints the cache folder
#   KELVANE_WIN_QT=/path scripts/build-windows-qt.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

QT_VERSION=6.4.2
prefix=${KELVANE_WIN_QT:-${XDG_CACHE_HOME:-$HOME/.cache}/kelvane/qt-$QT_VERSION-mingw64}
jobs=${KELVANE_JOBS:-$(nproc)}

# What is switched off: Debian's source drops the tablet (wintab) headers;
# no OpenGL; and what the tool does not use. Qt's own copies of the third
# party libraries, as there are no Windows builds of Debian's.
features=(
    -DFEATURE_tabletevent=OFF
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF
    -DFEATURE_dbus=OFF -DFEATURE_icu=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF
    -DFEATURE_printsupport=OFF -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_png=OFF
    -DFEATURE_system_doubleconversion=OFF
)
stamp_text="qtbase $(dpkg-query -W -f='${source:Version}' libqt6core6) $(sha256sum < "$0" | cut -c1-16)"
if [ -f "$prefix/kelvane-stamp" ] && [ "$(cat "$prefix/kelvane-stamp")" = "$stamp_text" ]; then
    echo "$prefix"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-winqt.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "build-windows-qt: fetching Debian's qt6-base source" >&2
# The same Debian version as the host's Qt, whose tools (moc, rcc, uic) it uses.
source_version=$(dpkg-query -W -f='${source:Version}' libqt6core6)
case $source_version in
    "$QT_VERSION"+*) ;;
    *) echo "build-windows-qt: the host's Qt is $source_version, not $QT_VERSION" >&2; exit 1 ;;
esac
if ! apt-get source -qq --download-only "qt6-base=$source_version" >/dev/null 2>&1; then
    echo "build-windows-qt: cannot fetch the source of qt6-base $QT_VERSION: is a deb-src line for bookworm set? (scripts/install-deps.sh adds one)" >&2
    exit 1
fi
dpkg-source -x qt6-base_*.dsc src >/dev/null

echo "build-windows-qt: building qtbase for Windows into $prefix ($jobs jobs)" >&2
rm -rf "$prefix"
cmake -G Ninja -S src -B build \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    "${features[@]}" > configure.log 2>&1 || { tail -40 configure.log >&2; exit 1; }
cmake --build build -j "$jobs" > build.log 2>&1 || { grep -m5 -B2 -A8 'error' build.log >&2; exit 1; }
cmake --install build > install.log 2>&1 || { tail -20 install.log >&2; exit 1; }
echo "$stamp_text" > "$prefix/kelvane-stamp"
echo "$prefix"
