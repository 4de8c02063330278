#!/usr/bin/env bash
# Drives the built viewer from outside, as a user would: start it (through PATH,
# so the help book must be found beside the executable), open a file with Ctrl+O
# and the file dialog, check the title and the neuron's colours inside the 3-D
# view, open the help book with F1 and the about box with Shift+F1, and exit
# through the File menu.
# Arguments: the program, the neuron file, then the colours the view must show
# as name=#RRGGBB (default: the dendrites' green). Exit 77 (skipped) without a display.
set -u

program="$1"
neuron="$2"
shift 2
colours=("$@")
[ ${#colours[@]} -gt 0 ] || colours=("dendrite=#00FF00")
name="$(basename "$neuron")"

if [ -z "${DISPLAY:-}" ]; then
  echo "No X display: skipped (run under xvfb-run)."
  exit 77
fi
if [ ! -f "$neuron" ]; then
  echo "Corpus file $neuron is absent: skipped."
  exit 77
fi
for tool in xdotool xwininfo import convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing: skipped."
    exit 77
  fi
done

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  grep -v -e 'dconf-WARNING' -e '^$' "$work/program.log" 2>/dev/null | head -40
  if [ -n "${QUILLMERE_E2E_KEEP:-}" ]; then
    cp "$work"/*.png "$QUILLMERE_E2E_KEEP"/ 2>/dev/null
  fi
  exit 1
}

# Waits for a window whose title matches a regular expression; prints its id.
wait_for_pattern() {
  local pattern="$1" tries=0 id
  while [ $tries -lt 300 ]; do
    id="$(xdotool search --name "$pattern" 2>/dev/null | head -1)"
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.2
    tries=$((tries + 1))
  done
  return 1
}

# Waits for a window whose title is exactly the given text.
wait_for_window() {
  wait_for_pattern "^$(printf '%s' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g')\$"
}

bindir="$(cd "$(dirname "$program")" && pwd)"
cd "$work"
PATH="$bindir:$PATH" "$(basename "$program")" > "$work/program.log" 2>&1 &
pid=$!

window="$(wait_for_window "Quillmere 0.4.0 ")" || fail "the main window did not appear"
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
sleep 0.5

# Import through the file dialog: Ctrl+O, then type the path (a leading "/"
# opens the dialog's location field), then Return.
xdotool key --clearmodifiers ctrl+o
dialog="$(wait_for_window "Choose a Neuron File")" || fail "the file dialog did not open"
xdotool windowfocus --sync "$dialog" 2>/dev/null
sleep 0.5
xdotool type --delay 5 "$neuron"
sleep 0.3
xdotool key Return

loaded="$(wait_for_window "Quillmere 0.4.0   [$name]")" || fail "the title did not become 'Quillmere 0.4.0   [$name]'"
[ "$loaded" = "$window" ] || fail "the title changed on another window"

# The 3-D view is the frame's one native child window (the GL canvas): the
# largest child that xwininfo lists, as WxH+x+y relative and +X+Y on screen.
view_geometry() {
  xwininfo -tree -id "$window" | awk '
    match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+/) {
      split(substr($0, RSTART, RLENGTH), part, /[ x+]+/)
      area = part[1] * part[2]
      if (area > best) { best = area; geometry = part[1] "x" part[2] "+" part[5] "+" part[6] }
    }
    END { if (best > 0) print geometry }'
}
view="$(view_geometry)"
[ -n "$view" ] || fail "no 3-D view window found"
width="${view%%x*}"
[ "$width" -gt 100 ] || fail "the 3-D view is only $view"
echo "3-D view: $view"

# Let the neuron turn a little, then look at the 3-D view alone (the component
# list's coloured row names stand outside it).
sleep 1.0
import -window root "$work/screen.png" || fail "no screenshot"
convert "$work/screen.png" -crop "$view" +repage "$work/view.png" || fail "cannot cut the view out"
[ -n "${QUILLMERE_E2E_KEEP:-}" ] && cp "$work/screen.png" "$work/view.png" "$QUILLMERE_E2E_KEEP/"
histogram="$(convert "$work/view.png" -format %c histogram:info:-)"
count_colour() {
  printf '%s\n' "$histogram" | awk -v c="$1" 'index($0, c) { n += $1 } END { print n + 0 }'
}
for entry in "${colours[@]}"; do
  part="${entry%%=*}"
  colour="${entry#*=}"
  pixels="$(count_colour "$colour")"
  echo "pixels in the view: $part $colour $pixels"
  [ "$pixels" -gt 50 ] || fail "the $part's colour $colour does not show in the 3-D view"
done

# F1 opens the help book found beside the executable.
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key --clearmodifiers F1
help="$(wait_for_pattern "^Help: Quillmere")" || fail "the help book did not open"
sleep 0.5

# Shift+F1 opens the about box, which shows the program's own picture (its blue
# soma), never the toolkit's missing-image sign; Escape closes it.
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key --clearmodifiers shift+F1
about="$(wait_for_window "About Quillmere")" || fail "the about box did not open"
sleep 0.5
import -window "$about" "$work/about.png" || fail "no picture of the about box"
[ -n "${QUILLMERE_E2E_KEEP:-}" ] && cp "$work/about.png" "$QUILLMERE_E2E_KEEP/"
icon="$(convert "$work/about.png" -format %c histogram:info:- | awk 'index($0, "#0000FF") { n += $1 } END { print n + 0 }')"
echo "pixels of the program's picture in the about box: $icon"
[ "$icon" -gt 50 ] || fail "the about box does not show the program's picture"
xdotool windowfocus --sync "$about" 2>/dev/null
xdotool key Escape
for _ in $(seq 1 50); do
  xdotool search --name "^About Quillmere\$" >/dev/null 2>&1 || break
  sleep 0.1
done

# Exit through the File menu: Alt+F, then the mnemonic of "E&xit".
xdotool windowfocus --sync "$window" 2>/dev/null
sleep 0.3
xdotool key --clearmodifiers alt+f
sleep 0.5
xdotool key x

status=""
for _ in $(seq 1 150); do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    status=$?
    break
  fi
  sleep 0.2
done
pid_done="$pid"
pid=""
[ -n "$status" ] || { kill "$pid_done" 2>/dev/null; fail "the program did not exit through File > Exit"; }
if [ "$status" -ne 0 ]; then
  cat "$work/program.log"
  fail "exit code $status"
fi
echo "PASS: opened $name, saw its colours in the 3-D view, opened help and about, exited with 0"
