#!/usr/bin/env bash
# Builds the start-up benchmark and runs it offscreen and, when xvfb-run is there, on a virtual
# X display. Usage: bench/startup/run.sh [runs] [idle-ms]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${QUILLON_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target bench_startup quillon
RUNS=${1:-10}
IDLE=${2:-3000}
echo "== offscreen"
QT_QPA_PLATFORM=offscreen "$BUILD/bin/bench_startup" "$RUNS" "$IDLE"
if command -v xvfb-run >/dev/null; then
    echo "== xvfb"
    env -u QT_QPA_PLATFORM xvfb-run -a "$BUILD/bin/bench_startup" "$RUNS" "$IDLE"
else
    echo "== xvfb: xvfb-run not found, skipped"
fi
