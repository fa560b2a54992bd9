#!/usr/bin/env bash
# Builds the tool and runs it. Until the upgrade exists this only builds and
# runs the tests of what is there.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
ctest --preset default --label-exclude bench
