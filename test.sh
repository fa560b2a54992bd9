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
    shift
    step "configure and build ($preset)"
    cmake --preset "$preset" "$@" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    step "tests ($preset)"
    # Every test the build has (labels unit, integration, gui, soak, and in
    # the normal build smoke: kelvane_bench --smoke), but those of the
    # Windows build under Wine (label wine), run once it is made. They spend
    # most of their time waiting on the line: run more at once than there
    # are cores.
    ctest --preset "$preset" -j "$((jobs * 2))" -LE '^wine$'
    # The soak's figures: what it ran and injected, and how each upgrade ended.
    local log=build/$preset/Testing/Temporary/LastTest.log
    [ "$preset" = default ] && log=build/Testing/Temporary/LastTest.log
    [ -f "$log" ] && sed -n '/^soak figures/,/^\[ /p' "$log" | grep -v '^\[' || true
}

# The normal build knows where the Windows build's program will be, for its
# tests under Wine.
run_preset default -DKELVANE_WINDOWS_BUILD="$PWD/build/windows"
step "Debian package"
scripts/check-package.sh build

# The Windows build: its Qt (built once into a cache, ~35 min of CPU the
# first time), the program and its unit tests under Wine, then the program
# end to end under Wine against the simulated printer, then the zip and the
# installer.
step "Qt for Windows"
KELVANE_WIN_QT=$(scripts/build-windows-qt.sh)
export KELVANE_WIN_QT
step "Wine prefix"
tests/windows/wineprefix.sh build/wine
trap 'WINEPREFIX="$PWD/build/wine" wineserver -k 2>/dev/null || true' EXIT
run_preset windows
step "Windows program under Wine against the simulated printer"
ctest --preset default -j "$((jobs * 2))" -L '^wine$'
step "Windows package"
cmake --build --preset windows --target kelvane_windows_package
WINEPREFIX="$PWD/build/wine" scripts/check-windows-package.sh build/windows/package \
    "$(sed -n 's/^project(Kelvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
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
