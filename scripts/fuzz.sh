#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for SECONDS with its
# seed corpus (fuzz/corpus/<target>/, read only; new inputs go to build-fuzz/corpus/).
#   scripts/fuzz.sh SECONDS [target...]     targets are the fuzz/*.cpp names, default all
# Prints per target the executions and any finding (kept in build-fuzz/findings/<target>/);
# exits non-zero when a target found a crash, leak, timeout or out-of-memory.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:?usage: scripts/fuzz.sh SECONDS [target...]}"
shift
bash scripts/deps.sh
dir=build-fuzz
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILLET_WERROR=ON -DQUILLET_TESTS=OFF -DQUILLET_FUZZ=ON >/dev/null
if (($#)); then
  targets=("$@")
else
  mapfile -t targets < <(for f in fuzz/*.cpp; do basename "$f" .cpp; done)
fi
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for target in "${targets[@]}"; do
  work="$dir/corpus/$target"
  findings="$dir/findings/$target"
  log="$dir/logs/$target.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")" "fuzz/corpus/$target"
  touch "$findings/.start"
  status=0
  "$dir/fuzz_$target" "$work" "fuzz/corpus/$target" -max_total_time="$seconds" -timeout=25 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  found=$(find "$findings" -type f -newer "$findings/.start" -printf '%f ')
  if ((status != 0)) || [ -n "$found" ]; then
    failed=1
    echo "$target: ${execs:-?} executions, FINDING (exit $status): ${found:-see $log}"
    grep -m 3 -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" || true
  else
    echo "$target: ${execs:-?} executions, no findings"
  fi
done
exit "$failed"
