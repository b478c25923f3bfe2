#!/usr/bin/env bash
# Benchmarks Quillet on loopback against nginx and python3 -m http.server. Installs what is
# missing (the build's packages, then nginx, wrk and valgrind), builds in release mode in
# build-bench/, then runs bench/bench.py, which starts, measures and stops every server.
# Options go to bench.py: --rounds N --duration SECONDS --connections N --idle N
# --stop-idle N --callgrind-requests N.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bash "$root/scripts/deps.sh"
# The benchmark's own tools; each Debian package is named after its command.
missing=()
for tool in nginx wrk valgrind; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # The nginx package must not start its own server on port 80: this script starts its own.
  made_policy=
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    made_policy=1
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  if [[ -n $made_policy ]]; then
    rm -f /usr/sbin/policy-rc.d
  fi
fi

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUILLET_TESTS=OFF -DQUILLET_WERROR=ON >/dev/null
cmake --build "$root/build-bench" --target quillet_bench_server quillet >/dev/null

exec /usr/bin/python3 "$root/bench/bench.py" --bench-server "$root/build-bench/quillet_bench_server" \
  --quillet "$root/build-bench/quillet" "$@"
