#!/usr/bin/env bash
# The headless server end to end: started on a port the system chooses, it serves the page
# to curl, logs the request, and on SIGTERM stops, exits 0 and closes the port.
#   tests/e2e/headless.sh [path/to/quillet]
set -euo pipefail
quillet="$(realpath "${1:-build/quillet}")"
work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- output:" >&2
  cat "$work/out" "$work/err" >&2 || true
  exit 1
}

"$quillet" --headless --port 0 --message $'first line\nsecond <b>line</b>' \
  >"$work/out" 2>"$work/err" &
pid=$!

port=""
for _ in $(seq 100); do
  port="$(sed -n 's/^Quillet is listening on port \([0-9][0-9]*\)$/\1/p' "$work/out")"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "no listening line"
[ "$port" -gt 0 ] || fail "port 0 was not replaced by the port the system chose"
grep -qx "  http://127.0.0.1:$port/" "$work/out" || fail "loopback address not listed"

curl -sS --max-time 10 -D "$work/headers" -o "$work/body" "http://127.0.0.1:$port/check?x=1" ||
  fail "curl could not fetch the page"
head -1 "$work/headers" | grep -q '^HTTP/1.1 200 OK' || fail "status: $(head -1 "$work/headers")"
grep -qi '^Content-Type: text/plain' "$work/headers" || fail "content type"
grep -qi '^Expires: ' "$work/headers" || fail "no Expires header"
printf 'Orbel Quillet:\r\nfirst line\r\nsecond <b>line</b>\r\n' >"$work/expected"
head -c "$(stat -c %s "$work/expected")" "$work/body" | cmp -s - "$work/expected" ||
  fail "page body: $(cat -A "$work/body")"

for _ in $(seq 50); do
  grep -q '"GET /check?x=1 HTTP/1.1"' "$work/out" && break
  sleep 0.1
done
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} 127\.0\.0\.1 "GET /check\?x=1 HTTP/1\.1"$' \
  "$work/out" || fail "no access-log line for the request"

kill -TERM "$pid"
status=0
timeout 10 tail --pid="$pid" -f /dev/null || fail "still running 10 s after SIGTERM"
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
if curl -s --max-time 5 -o /dev/null "http://127.0.0.1:$port/"; then
  fail "port $port still answers after the stop"
fi

echo "headless e2e: ok"
