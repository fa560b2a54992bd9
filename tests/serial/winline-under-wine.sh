#!/bin/bash
# Runs the Windows line's tests under Wine against simulated printers:
# starts zk7a-sim (a Linux build's) on pseudo-terminals, maps COM7 to COM10
# of $WINEPREFIX to them, and names the ports to the tests.
#   winline-under-wine.sh ZK7A_SIM SERIAL_WINLINE_TESTS_EXE [gtest options]
# Wine must see the Qt and mingw-w64 DLLs (WINEPATH). The Wine server of the
# prefix is restarted twice (a port mapping is read when it starts), so
# nothing else may run in the same prefix meanwhile.
set -euo pipefail

sim=$1
exe=$2
shift 2
: "${WINEPREFIX:?set WINEPREFIX to a Wine prefix of your own}"
export WINEDEBUG=${WINEDEBUG:--all}

# COM1 to COM4 are the host's serial ports under Wine: never these.
ports=(COM7 COM8 COM9 COM10)
dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-winline.XXXXXX")
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for port in "${ports[@]}"; do
        wine reg delete 'HKLM\Software\Wine\Ports' /v "$port" /f >/dev/null 2>&1 || true
    done
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$dir"
}
trap cleanup EXIT

# Printers for the upgrade, the settings and the port control; one that
# hangs up after a block.
"$sim" --count 3 --link "$dir/printer" --flash-out "$dir/flash" >"$dir/printers.out" 2>"$dir/printers.err" &
pids+=($!)
"$sim" --hangup-after-blocks 1 --link "$dir/hangup" >"$dir/hangup.out" 2>"$dir/hangup.err" &
pids+=($!)
links=("$dir/printer.1" "$dir/printer.2" "$dir/printer.3" "$dir/hangup")
for _ in $(seq 100); do
    ready=1
    for link in "${links[@]}"; do [ -e "$link" ] || ready=0; done
    [ "$ready" = 1 ] && break
    sleep 0.1
done
for link in "${links[@]}"; do
    [ -e "$link" ] || { echo "zk7a-sim made no $link" >&2; cat "$dir"/*.err >&2; exit 1; }
done

for i in "${!ports[@]}"; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "${ports[$i]}" /t REG_SZ /d "${links[$i]}" /f >/dev/null
done
# A new server reads the mapping; started here, so that what it prints goes nowhere.
wineserver -k >/dev/null 2>&1 || true
wineserver >/dev/null 2>&1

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
