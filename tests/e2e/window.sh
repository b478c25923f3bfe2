#!/usr/bin/env bash
# The window under Xvfb: found by its title, its size, Start on a port typed into the field,
# the page with the memo's text as typed, Stop closing the port, and the link that opens its
# own caption and turns from blue to purple. Screenshots go to the output folder.
#   tests/e2e/window.sh [path/to/quillet] [output folder]
set -euo pipefail
quillet="$(realpath "${1:-build/quillet}")"
out="$(mkdir -p "${2:-build/e2e}" && realpath "${2:-build/e2e}")"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Xvfb picks a free display and writes its number to descriptor 3.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"

# A recording opener first on PATH, so no browser starts.
mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<'OPENER'
#!/bin/sh
printf '%s' "$1" > "$(dirname "$0")/opened.tmp" && mv "$(dirname "$0")/opened.tmp" "$(dirname "$0")/opened"
OPENER
chmod +x "$work/bin/xdg-open"
PATH="$work/bin:$PATH" "$quillet" >"$work/quillet.log" 2>&1 &
pids+=($!)

window="$(timeout 10 xdotool search --sync --onlyvisible --name '^Quillet$' | head -1)" ||
  fail "no window titled Quillet"
geometry="$(xdotool getwindowgeometry "$window")"
[[ "$geometry" == *"Geometry: 328x238"* ]] || fail "window size: $geometry"
position="$(sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p' <<<"$geometry")"
read -r left top <<<"$position"

# Counts the pixels of one colour in the link label's 118 x 13 box.
link_pixels() {
  convert "$1" -crop "118x13+$((left + 200))+$((top + 216))" +repage -depth 8 txt:- |
    grep -ci "#$2" || true
}
shot() {
  sleep 0.5 # let the toolkit finish drawing
  import -window root "$out/$1"
}

# Escape, which the toolkit takes as "close" by default, leaves the window open.
xdotool windowfocus --sync "$window" key Escape
sleep 0.5
xdotool search --onlyvisible --name '^Quillet$' >/dev/null || fail "Escape closed the window"

shot window-start.png
(($(link_pixels "$out/window-start.png" 0000FF) > 0)) || fail "the link is not blue at start"
(($(link_pixels "$out/window-start.png" 880088) == 0)) || fail "the link is purple at start"

# Clicks at a point of the client area.
click() {
  xdotool mousemove --sync "$((left + $1))" "$((top + $2))" click 1
  sleep 0.3
}
# The page's body, or nothing when the port does not answer.
page() {
  curl -s --max-time 5 "http://127.0.0.1:$port/" || true
}

# A port nothing listens on, typed over the field's "81".
port=""
for _ in $(seq 50); do
  candidate="$(shuf -i 20000-60000 -n 1)"
  if ! (exec 4<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port="$candidate"
    break
  fi
done
[ -n "$port" ] || fail "no free port found"
click 68 34
xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
xdotool type --delay 20 "$port"
click 172 36 # Start
body="$(page)"
[[ "$body" == "Orbel Quillet:"$'\r\n'"Test"$'\r\n\r\n'* ]] || fail "page after Start: $body"
shot window-serving.png

# Typing into the memo changes the next page.
click 160 140
xdotool key ctrl+End
xdotool type --delay 20 "typed while serving"
sleep 0.3
body="$(page)"
[[ "$body" == *"Test"$'\r\n'"typed while serving"$'\r\n'* ]] || fail "page after typing: $body"

click 276 36 # Stop
curl -s --max-time 5 -o /dev/null "http://127.0.0.1:$port/" && fail "port $port open after Stop"
shot window-stopped.png

xdotool mousemove "$((left + 230))" "$((top + 222))" click 1
for _ in $(seq 100); do [ -f "$work/bin/opened" ] && break; sleep 0.1; done
[ "$(cat "$work/bin/opened" 2>/dev/null)" = "https://example.org/" ] ||
  fail "the link did not open its caption"
shot window-visited.png
(($(link_pixels "$out/window-visited.png" 880088) > 0)) || fail "the link did not turn purple"
(($(link_pixels "$out/window-visited.png" 0000FF) == 0)) || fail "the link is still blue"

echo "window e2e: ok (screenshots in $out)"
