#!/usr/bin/env bash
# Installs what is missing, builds Quillet and starts it: the window when there is a
# display, the headless server with the window's defaults otherwise. Arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF >/dev/null
cmake --build build-release --target quillet -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [[ " $* " != *" --headless "* ]]; then
  echo "No display: starting headless with the window's defaults (port 81)."
  exec build-release/quillet --headless "$@"
fi
exec build-release/quillet "$@"
