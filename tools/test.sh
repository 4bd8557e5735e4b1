#!/usr/bin/env bash
# Installs what is missing, builds, starts the servers the tests need and runs the whole suite
# (every database test runs on the embedded engine and on the Firebird server).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${QUILLON_BUILD_DIR:-$ROOT/build-test}
RUNDIR=$ROOT/.run/test

tools/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$BUILD" -j"$(nproc)"

eval "$(tools/services.sh start "$RUNDIR")"
trap 'tools/services.sh stop "$RUNDIR"' EXIT

status=0
(cd "$BUILD" && ctest --output-on-failure -j"$(nproc)") || status=$?

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror || status=1
exit $status
