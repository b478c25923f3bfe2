#!/usr/bin/env bash
# Load and fault cases against the window's server at full size (2,000 concurrent
# connections, 10,000 sequential ones, 100 start/stop rounds, a 100 MiB body...), each
# printing its figures. Plain build in build/; takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=ON >/dev/null
cmake --build build --target quillet_app_tests -j "$(nproc)"
QUILLET_STRESS=1 build/quillet_app_tests --gtest_filter='HTTPServerControlLoad.*'
