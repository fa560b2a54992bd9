#!/usr/bin/env bash
# ./run.sh's demo folder is gone when the demo ends: after a whole upgrade,
# after the bench's three printers, and after Ctrl-C in the middle of one on
# three printers. Runs a copy of
# run.sh whose set-up and build do nothing, against the programs built.
# Arguments: the source folder, kelvane, zk7a-sim.
set -euo pipefail
source_dir=$1
kelvane=$2
sim=$3

t=$(mktemp -d "${TMPDIR:-/tmp}/runsh-test.XXXXXX")
trap 'rm -rf -- "$t"' EXIT
mkdir -p "$t/project/scripts" "$t/project/build/bin" "$t/stubs" "$t/tmp"
cp "$source_dir/run.sh" "$t/project/run.sh"
for stub in "$t/project/scripts/install-deps.sh" "$t/stubs/cmake"; do
    printf '#!/bin/sh\nexit 0\n' >"$stub"
    chmod +x "$stub"
done
ln -s "$kelvane" "$t/project/build/bin/kelvane"
ln -s "$sim" "$t/project/build/bin/zk7a-sim"

fail() {
    echo "FAIL: $*"
    cat "$t/out" 2>/dev/null || true
    exit 1
}
left_behind() { ls -A "$t/tmp"; }

# A whole upgrade.
status=0
PATH="$t/stubs:$PATH" TMPDIR="$t/tmp" "$t/project/run.sh" >"$t/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the demo ended with $status"
grep -q '^flash image equals the image as sent$' "$t/out" || fail "the demo did not flash the image"
[ -z "$(left_behind)" ] || fail "left behind after the demo: $(left_behind)"

# The bench: three printers plugged in one after the other, each flashed.
status=0
PATH="$t/stubs:$PATH" TMPDIR="$t/tmp" "$t/project/run.sh" --watch >"$t/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the bench demo ended with $status"
[ "$(grep -c '^flash image equals the image as sent$' "$t/out")" = 3 ] || fail "the bench did not flash three printers"
grep -q '^tally: 3 completed, 0 failed, 0 in progress' "$t/out" || fail "the bench's tally is not 3 completed"
[ -z "$(left_behind)" ] || fail "left behind after the bench demo: $(left_behind)"

# Ctrl-C while three printers are upgraded: the terminal sends SIGINT to
# the whole foreground group. Job control gives the demo a group of its own.
set -m
PATH="$t/stubs:$PATH" TMPDIR="$t/tmp" "$t/project/run.sh" --station >"$t/out" 2>&1 &
demo=$!
set +m
for _ in $(seq 200); do
    grep -q '^3 simulated printers on' "$t/out" && break
    sleep 0.05
done
grep -q '^3 simulated printers on' "$t/out" || fail "the demo with three printers did not start"
[ -n "$(left_behind)" ] || fail "no demo folder while the demo runs"
kill -INT -- "-$demo"
status=0
wait "$demo" || status=$?
[ "$status" = 130 ] || fail "the interrupted demo ended with $status, not 130"
[ -z "$(left_behind)" ] || fail "left behind after Ctrl-C: $(left_behind)"
echo "ok"
