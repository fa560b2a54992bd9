#!/usr/bin/env bash
# Checks the Windows zip and installer under Wine: the program unpacked from
# the zip runs there, loading its window's module (and says so without it);
# the installer, run silently, puts the program, its window's module, its
# Start-menu entries and its uninstall entry in place, and the program it
# installed runs; the uninstaller takes all of it away again.
#
#   scripts/check-windows-package.sh PACKAGE_DIR VERSION   (WINEPREFIX set)
set -euo pipefail
out=$(realpath "$1") version=$2
name=kelvane-$version-win64
: "${WINEPREFIX:?set WINEPREFIX to a Wine prefix (tests/windows/wineprefix.sh makes one)}"
export WINEDEBUG=-all
fail() { echo "check-windows-package: $*" >&2; exit 1; }

# Started without arguments, the program loads its window's module, and the
# module Qt's Windows platform: the window is up (Wine's loader says so), and
# is closed from here. Without the module, the program says that instead.
expect_window_module() {
    local log status=0
    log=$(mktemp "${TMPDIR:-/tmp}/kelvane-window.XXXXXX")
    env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all,+loaddll wine "$1" >"$log" 2>&1 &
    local pid=$! waited=0
    until grep -q 'Loaded .*platforms.*qwindows.dll' "$log" || [ $waited -ge 600 ] || ! kill -0 $pid 2>/dev/null; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || status=$?
    local shown
    shown=$(tr -d '\r' <"$log")
    rm -f "$log"
    grep -q 'Loaded .*kelvane-window.dll' <<<"$shown" && grep -q 'Loaded .*platforms.*qwindows.dll' <<<"$shown" ||
        fail "$1 did not open its window through its module (status $status): $(grep -v ':trace:' <<<"$shown")"
}
expect_no_window_module() {
    local shown status=0
    shown=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM wine "$1" 2>&1 | tr -d '\r') || status=$?
    [ "$status" -eq 2 ] && grep -q "^kelvane: the window cannot open: its module .*kelvane-window.dll is missing" <<<"$shown" &&
        grep -q "'kelvane --console' works without it" <<<"$shown" ||
        fail "$1 without its window module said (status $status): $shown"
}

expect_version() {
    local shown
    shown=$(wine "$1" --version 2>&1 | tr -d '\r') || true
    [ "$shown" = "kelvane $version (Programing tool for ZK7A  V2.0)" ] || fail "$1 --version said: $shown"
}

# The zip runs where it is unpacked.
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-zip.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && unzip -q "$out/$name.zip")
expect_version "$unpacked/$name/kelvane.exe"
expect_window_module "$unpacked/$name/kelvane.exe"
echo "zip: $name/kelvane.exe runs unpacked, its window's module with it"
rm "$unpacked/$name/kelvane-window.dll"
expect_no_window_module "$unpacked/$name/kelvane.exe"
echo "zip: without the window's module kelvane.exe says so"

# The installer, into a folder of its own in the prefix.
target='C:\kelvane-package-check'
unix_target=$(winepath -u "$target" 2>/dev/null)
rm -rf "$unix_target"
wine "$out/$name-setup.exe" /S "/D=$target" || fail "the installer failed"
[ -f "$unix_target/kelvane.exe" ] && [ -f "$unix_target/uninstall.exe" ] || fail "the installer left no program in $target"
[ -f "$unix_target/kelvane-window.dll" ] || fail "the installer left no window module in $target"
expect_version "$unix_target/kelvane.exe"
expect_window_module "$unix_target/kelvane.exe"
menu=$(winepath -u 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Kelvane' 2>/dev/null)
[ -f "$menu/Kelvane.lnk" ] && [ -f "$menu/Uninstall Kelvane.lnk" ] || fail "no Start-menu entries in $menu"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvane'
wine reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q "REG_SZ *$version$" ||
    fail "no uninstall entry of version $version"
echo "installer: program, its window's module, Start menu and uninstall entry in place"

# The uninstaller (run in place, so that it ends before we look).
wine "$unix_target/uninstall.exe" /S "_?=$target" || fail "the uninstaller failed"
left=$(cd "$unix_target" && find . -mindepth 1 ! -name uninstall.exe | head -5)
[ -z "$left" ] || fail "the uninstaller left: $left"
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu folder"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left the uninstall entry"
rm -rf "$unix_target"
echo "uninstaller: everything it installed is gone"
