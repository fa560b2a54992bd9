#!/usr/bin/env bash
# Builds the Debian package from a configured build folder, lists it,
# checks it with lintian, unpacks it into a temporary root and runs the
# installed programs there.
set -euo pipefail
build=${1:-build}

rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
deb=$(ls "$build"/package/kelvane_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb" Package Version Depends Recommends
dpkg-deb --contents "$deb" | awk '{print $6}'

# Every tag is shown, down to pedantic ones; an error or a warning fails.
report=$(lintian --info --display-info --pedantic --fail-on none "$deb" 2>&1 |
         sed '/^running with root privileges/d')
[ -z "$report" ] || printf '%s\n' "$report"
if grep -q '^[EW]: ' <<<"$report"; then
    echo "lintian reports errors or warnings" >&2
    exit 1
fi
echo "lintian: no error or warning"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for f in usr/bin/kelvane usr/bin/zk7a-sim usr/lib/kelvane/kelvane-window.so \
         usr/share/applications/kelvane.desktop \
         usr/share/icons/hicolor/scalable/apps/kelvane.svg \
         usr/share/icons/hicolor/48x48/apps/kelvane.png \
         usr/share/man/man1/kelvane.1.gz usr/share/man/man1/zk7a-sim.1.gz; do
    [ -e "$root/$f" ] || { echo "missing from the package: $f" >&2; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/kelvane.desktop"
echo "desktop entry valid"
"$root/usr/bin/kelvane" --version
"$root/usr/bin/zk7a-sim" --help >/dev/null
echo "installed programs run"
# The installed program finds the installed window module: without a
# display it is the module that says there is none.
shown=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/kelvane" 2>&1) && status=0 || status=$?
if [ "$status" -ne 2 ] || ! grep -q '^kelvane: no display to open the window on' <<<"$shown"; then
    echo "the installed program did not run its window module (status $status): $shown" >&2
    exit 1
fi
echo "installed program loads its window module"

# The distribution's hardening: PIE, stack protector, _FORTIFY_SOURCE,
# RELRO and BIND_NOW. Control-flow protection is not asked for: Debian 12's
# C start-up files are built without it, so no program there can have it.
hardening-check --nocfprotection "$root/usr/bin/kelvane" "$root/usr/bin/zk7a-sim" \
    "$root/usr/lib/kelvane/kelvane-window.so"
echo "installed programs are hardened"
