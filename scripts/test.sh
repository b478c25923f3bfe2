#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
#   scripts/test.sh                       plain build in build/
#   scripts/test.sh address,undefined     ASan+UBSan build in build-asan/
#   scripts/test.sh thread [ctest -R regex] TSan build in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
sanitize="${1:-}"
filter="${2:-}"
case "$sanitize" in
  "") dir=build ;;
  address,undefined) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) echo "unknown sanitizer set: $sanitize" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=ON \
  -DQUILLET_SANITIZE="$sanitize" >/dev/null
cmake --build "$dir" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
if [ -n "$filter" ]; then
  ctest --test-dir "$dir" --output-on-failure -R "$filter"
else
  ctest --test-dir "$dir" --output-on-failure
fi
