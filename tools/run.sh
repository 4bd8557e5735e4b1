#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillon on the embedded database in a base folder
# of its own (created on first run; see README "Where things live").
#
#   tools/run.sh                  the program
#   tools/run.sh --demo           DEMONSTRATION: a fake tax authority on 127.0.0.1 with generated
#                                 documents for a demo branch, in the separate folder .run/demo
#   tools/run.sh ARGS...          other arguments go to the program (--home DIR, --help, ...)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${QUILLON_BUILD_DIR:-build-run}

tools/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

graphical=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then graphical=0; fi

if [ "${1:-}" = "--demo" ]; then
  shift
  if [ $graphical = 0 ]; then
    echo "Sem tela gráfica: a demonstração roda as consultas pela linha de comando."
    exec "$BUILD/bin/quillon-demo" --dir .run/demo --sem-janela "$@"
  fi
  exec "$BUILD/bin/quillon-demo" --dir .run/demo "$@"
fi

if [ $graphical = 0 ]; then
  echo "Sem tela gráfica (DISPLAY): a janela abre numa tela virtual (xvfb-run). Ctrl+C encerra."
  exec xvfb-run -a "$BUILD/bin/quillon" "$@"
fi
exec "$BUILD/bin/quillon" "$@"
