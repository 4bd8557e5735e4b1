#!/usr/bin/env bash
# The status report (`quillon --status`) over an office's history: a base folder of its own with
# an embedded database filled by fill.sql (1 000 000 ledger rows, 48 000 runs, 200 branches),
# then the report timed a few times. Usage: bench/status/run.sh [runs]
# QUILLON_BIN=path/to/quillon uses a program already built instead of a Release build.
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=${QUILLON_BIN:-}
if [ -z "$BIN" ]; then
    BUILD=${QUILLON_BENCH_BUILD_DIR:-build-bench}
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DBUILD_BENCH=ON >/dev/null
    cmake --build "$BUILD" -j2 --target quillon
    BIN=$BUILD/bin/quillon
fi
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT
# The first start creates the database with the full schema.
QT_QPA_PLATFORM=offscreen "$BIN" --home "$HOME_DIR" --exit-when-shown >/dev/null
start=$(date +%s%N)
isql-fb -user SYSDBA "$HOME_DIR/Quillon.fdb" -i bench/status/fill.sql
echo "filled in $((($(date +%s%N) - start) / 1000000)) ms"
for _ in $(seq "${1:-3}"); do
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f "status: %e s, peak memory %M kB" "$BIN" --home "$HOME_DIR" --status \
            >/dev/null
    else
        TIMEFORMAT="status: %R s"
        time "$BIN" --home "$HOME_DIR" --status >/dev/null
    fi
done
