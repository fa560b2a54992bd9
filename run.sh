#!/usr/bin/env bash
# The main job. With no arguments: set-up, build, then a whole upgrade in the
# terminal against the simulated printer, on a sample job and image.
# With --station: the same job on three simulated printers at once, side by
# side. With --watch: the bench at work: three simulated printers plugged in
# one after the other, each flashed as it comes and checked. With other arguments: set-up, build, then `kelvane --console ARGS...`
# in the folder you ran this from, e.g. `./run.sh --device /dev/ttyUSB0` next
# to a job file flashes a real printer.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")"
root=$(pwd)

./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null

kelvane=$root/build/bin/kelvane
sim=$root/build/bin/zk7a-sim

printers=1
watch=0
if [ "${1:-}" = --station ]; then
    printers=3
    shift
elif [ "${1:-}" = --watch ]; then
    printers=3
    watch=1
    shift
fi
if [ $# -gt 0 ]; then
    cd "$here"
    exec "$kelvane" --console "$@"
fi

# The demo's folder goes when the demo ends, however it ends: done, failed,
# Ctrl-C or a signal.
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-demo.XXXXXX")
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# A sample job: pages 0 to 11 (three banks) of a generated image.
printf 'file=MAIN.ZK7\r\nfrom=0\r\nto=11\r\nport=0\r\n' >"$work/job.ini"
head -c $((12 * 16384)) /dev/urandom >"$work/MAIN.ZK7"

if [ "$watch" = 1 ]; then
    # The bench's port folder, where each printer's link appears as it is
    # plugged in (as /dev/serial/by-id has one for each USB adapter), and
    # goes once it is done.
    mkdir "$work/ports"
    "$sim" --count "$printers" --once --plug-link "$work/ports/zk7a" --plug-after 1 --plug-every 3 \
        --unplug-after-done --flash-out "$work/flash.bin" >"$work/sim.out" 2>"$work/sim.err" &
elif [ "$printers" -gt 1 ]; then
    "$sim" --count "$printers" --once --baud 115200 --flash-out "$work/flash.bin" \
        >"$work/sim.out" 2>"$work/sim.err" &
else
    "$sim" --once --flash-out "$work/flash.bin" --link "$work/ttyZK7A" \
        >"$work/sim.out" 2>"$work/sim.err" &
fi
sim_pid=$!
if [ "$watch" = 1 ]; then
    echo "a bench watching $work/ports: $printers simulated printers plugged in 1 s, 4 s and 7 s from now"
    status=0
    (cd "$work" && "$kelvane" --console --watch --watch-dir "$work/ports" --watch-max "$printers" \
        --timeout 30) || status=$?
    wait "$sim_pid" || true
    sim_pid=
    devices=()
    flashes=()
    for i in $(seq "$printers"); do flashes+=("$work/flash.bin.$i"); done
fi
for _ in $(seq 100); do
    [ "$watch" = 1 ] && break
    [ "$(wc -l <"$work/sim.out")" -ge "$printers" ] && break
    sleep 0.05
done
[ "$watch" = 1 ] || mapfile -t devices < <(head -n "$printers" "$work/sim.out")
device_args=()
for device in "${devices[@]}"; do device_args+=(--device "$device"); done
if [ "$watch" = 1 ]; then
    :
elif [ "$printers" -gt 1 ]; then
    echo "$printers simulated printers on ${devices[*]} (job and image in $work, removed at the end)"
    flashes=()
    for i in $(seq "$printers"); do flashes+=("$work/flash.bin.$i"); done
else
    echo "simulated printer on ${devices[0]} (job and image in $work, removed at the end)"
    flashes=("$work/flash.bin")
fi

if [ "$watch" = 0 ]; then
    status=0
    (cd "$work" && "$kelvane" --console "${device_args[@]}" --timeout 30) || status=$?
    wait "$sim_pid" || true
    sim_pid=
fi

# What the printer should hold: the image with the header adjustment the tool
# applies to the first block (see README, "The image file").
cp "$work/MAIN.ZK7" "$work/expected.bin"
adjust() {  # offset amount
    local byte
    byte=$(od -An -tu1 -j "$1" -N1 "$work/expected.bin" | tr -d ' ')
    printf "\\x$(printf %02x $(((byte - $2) & 255)))" |
        dd of="$work/expected.bin" bs=1 seek="$1" conv=notrunc status=none
}
adjust 4 1
adjust 5 1
adjust 8 16

echo "kelvane exit status: $status"
[ -s "$work/sim.err" ] && { echo "simulated printer reported:"; cat "$work/sim.err"; }
for flash in "${flashes[@]}"; do
    echo "printer's flash image: $flash"
    if [ -f "$flash" ] && cmp -s -n $((12 * 16384)) "$flash" "$work/expected.bin"; then
        echo "flash image equals the image as sent"
    else
        echo "flash image differs from the image as sent"
        status=${status/#0/1}
    fi
done
exit "$status"
