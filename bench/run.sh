#!/usr/bin/env bash
# Benchmarks Quillet on loopback against nginx and python3 -m http.server: installs what is
# missing (nginx, wrk, valgrind as Debian packages), builds in release mode, then runs
# bench/bench.py. Options go to bench.py: --rounds N --duration SECONDS --connections N
# --idle N --stop-idle N --callgrind-requests N.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(nginx wrk valgrind python3 cmake ninja-build g++ libfltk1.3-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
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

cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUILLET_TESTS=OFF -DQUILLET_WERROR=ON >/dev/null
cmake --build "$root/build-release" --target quillet_bench_server >/dev/null

exec /usr/bin/python3 "$root/bench/bench.py" --bench-server "$root/build-release/quillet_bench_server" "$@"
