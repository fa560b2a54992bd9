#!/usr/bin/env bash
# Builds and runs every test: the normal build, then AddressSanitizer +
# UndefinedBehaviorSanitizer, then ThreadSanitizer, then the fuzz targets for
# a bounded time. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

jobs=$(nproc)
FUZZ_SECONDS=${KELVANE_FUZZ_SECONDS:-20}

step() { printf '\n==> %s\n' "$*"; }

run_preset() {
    local preset=$1
    step "configure and build ($preset)"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    step "tests ($preset)"
    # Every test the build has (labels unit, integration, gui, soak, and in
    # the normal build smoke: kelvane_bench --smoke). They spend most of
    # their time waiting on the line: run more at once than there are cores.
    ctest --preset "$preset" -j "$((jobs * 2))"
    # The soak's figures: what it ran and injected, and how each upgrade ended.
    local log=build/$preset/Testing/Temporary/LastTest.log
    [ "$preset" = default ] && log=build/Testing/Temporary/LastTest.log
    [ -f "$log" ] && sed -n '/^soak figures/,/^\[ /p' "$log" | grep -v '^\[' || true
}

run_preset default
step "Debian package"
scripts/check-package.sh build
run_preset asan
[ -f CMakePresets.json ] && grep -q '"tsan"' CMakePresets.json && [ -d tests/upgrade ] && run_preset tsan

step "fuzz targets (${FUZZ_SECONDS}s each)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_job fuzz_reply fuzz_printable
for target in build/fuzz/bin/fuzz_*; do
    corpus=$(mktemp -d)
    seeds="fuzz/corpus/$(basename "$target")"
    [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/ 2>/dev/null || true
    echo "$target"
    "$target" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$corpus" 2>&1 | tail -6
    rm -rf "$corpus"
done

step "all tests passed"
