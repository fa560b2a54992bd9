#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in (once; kept while its stamp
# matches) and starts its server. COM1 to COM16 are mapped to links in
# PREFIX/ports (ports/com1 ...), which each test points at its simulated
# printer's pseudo-terminal: Wine maps the host's own serial ports
# (/dev/ttyS*) to the COM numbers left over, which no test ever opens.
#
#   tests/windows/wineprefix.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
ports=16
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stamp="kelvane wine prefix, COM1-COM$ports in $prefix/ports"
mkdir -p "$prefix/ports"
if [ "$(cat "$prefix/kelvane-stamp" 2>/dev/null)" != "$stamp" ]; then
    wineserver -k 2>/dev/null || true
    wineboot -i </dev/null >/dev/null 2>&1
    for n in $(seq 1 $ports); do
        wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$prefix/ports/com$n" /f </dev/null >/dev/null 2>&1
    done
    # The mappings are made when the server starts.
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w
    echo "$stamp" > "$prefix/kelvane-stamp"
fi
# A server kept running for the tests (each Wine start then takes far less);
# ended by tests/windows/wineprefix.sh --stop or when idle.
# Nothing of the server, nor of the services the first Wine program starts,
# may hold this script's output open: ctest waits for it to close.
wineserver -p60 </dev/null >/dev/null 2>&1 || true  # (already running: kept)
wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' </dev/null >/dev/null 2>&1
for n in 1 $ports; do
    if [ "$(readlink "$prefix/dosdevices/com$n")" != "$prefix/ports/com$n" ]; then
        echo "wineprefix: COM$n is not mapped to $prefix/ports/com$n" >&2
        exit 1
    fi
done
