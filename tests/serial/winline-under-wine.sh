#!/bin/bash
# Runs the Windows line's tests under Wine against simulated printers:
# starts zk7a-sim (a Linux build's) behind COM9, COM11, COM12 and COM13 of
# the tests' Wine prefix (tests/windows/wineprefix.sh maps COM1 to COM16 to
# links in $WINEPREFIX/ports, which each printer here points at its
# pseudo-terminal), and names the ports to the tests.
#   winline-under-wine.sh ZK7A_SIM SERIAL_WINLINE_TESTS_EXE [gtest options]
set -euo pipefail

sim=$1
exe=$2
shift 2
: "${WINEPREFIX:?set WINEPREFIX to the prefix tests/windows/wineprefix.sh made}"
export WINEDEBUG=${WINEDEBUG:--all}
here=$(cd "$(dirname "$0")" && pwd)
"$here/../windows/wineprefix.sh" "$WINEPREFIX"

# COM9 before COM11: the listing counts by number, not by name.
ports=(COM9 COM11 COM12 COM13)
links=()
for port in "${ports[@]}"; do links+=("$WINEPREFIX/ports/$(printf '%s' "$port" | tr 'A-Z' 'a-z')"); done
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-winline.XXXXXX")
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT

# Printers for the upgrade, the settings and the port control; one that
# hangs up after a block.
rm -f "${links[@]}"
"$sim" --link "${links[0]}" --flash-out "$dir/flash.1" >"$dir/printer1.out" 2>"$dir/printer1.err" &
pids+=($!)
"$sim" --link "${links[1]}" >"$dir/printer2.out" 2>"$dir/printer2.err" &
pids+=($!)
"$sim" --link "${links[2]}" >"$dir/printer3.out" 2>"$dir/printer3.err" &
pids+=($!)
"$sim" --hangup-after-blocks 1 --link "${links[3]}" >"$dir/hangup.out" 2>"$dir/hangup.err" &
pids+=($!)
for _ in $(seq 100); do
    ready=1
    for link in "${links[@]}"; do [ -e "$link" ] || ready=0; done
    [ "$ready" = 1 ] && break
    sleep 0.1
done
for link in "${links[@]}"; do
    [ -e "$link" ] || { echo "zk7a-sim made no $link" >&2; cat "$dir"/*.err >&2; exit 1; }
done

status=0
KELVANE_WINLINE_PRINTER=${ports[0]} KELVANE_WINLINE_FLASH="Z:$dir/flash.1" \
    KELVANE_WINLINE_SECOND=${ports[1]} KELVANE_WINLINE_CONTROL=${ports[2]} KELVANE_WINLINE_HANGUP=${ports[3]} \
    KELVANE_WINLINE_MAPPED=$(IFS=,; echo "${ports[*]}") \
    wine "$exe" "$@" || status=$?
if [ "$status" != 0 ]; then
    echo "--- the simulated printers said:" >&2
    cat "$dir"/*.err >&2
fi
exit "$status"
