#!/usr/bin/env bash
# The window under a real window manager: Xvfb with openbox, which frames the
# window only after it is first shown. Its outer frame must come out at
# 243, 135, 880 x 691. Started with one of Qt's own options (-style Fusion),
# which the program must leave to Qt.
# Usage: window_manager_frame_test.sh PROGRAM
set -euo pipefail
program=$1
expected="243 135 880 691"
deadline_seconds=30

for tool in Xvfb openbox xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until the command succeeds, at most until the deadline.
wait_for() {
  local what=$1
  shift
  local end=$((SECONDS + deadline_seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= end)); then
      echo "timed out waiting for $what" >&2
      [[ -f "$work/program.log" ]] && cat "$work/program.log" >&2
      return 1
    fi
    sleep 0.05
  done
}

# A display number of Xvfb's own choosing, so parallel runs never meet.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
wait_for "Xvfb" test -s "$work/display"
export DISPLAY=":$(head -n 1 "$work/display")"
wait_for "the display" xprop -root

# openbox with its own settings only, never the user's. On a loaded machine it
# has been seen to give up before it managed the screen; it is started again
# then, and what it said is shown if it never comes up.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; }
for attempt in 1 2 3; do
  XDG_CONFIG_HOME="$work/config" openbox --sm-disable >>"$work/openbox.log" 2>&1 &
  wm=$!
  pids+=($wm)
  end=$((SECONDS + deadline_seconds))
  until wm_ready 2>/dev/null || ! kill -0 "$wm" 2>/dev/null || ((SECONDS >= end)); do sleep 0.05; done
  wm_ready 2>/dev/null && break
  echo "openbox did not come up (attempt $attempt)" >&2
  kill "$wm" 2>/dev/null || true
done
if ! wm_ready 2>/dev/null; then
  echo "timed out waiting for openbox" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

# Under AddressSanitizer: libxkbcommon-x11 copies counted, unterminated
# strings with strndup, which the strict string checks take for an overflow.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
env -u QT_QPA_PLATFORM HOME="$work" XDG_RUNTIME_DIR="$work" "$program" --simulate -style Fusion >"$work/program.log" 2>&1 &
pids+=($!)

client_window() {
  xprop -root _NET_CLIENT_LIST | sed -n 's/.*# \(0x[0-9a-f]*\).*/\1/p'
}
wait_for "the window" sh -c "xprop -root _NET_CLIENT_LIST | grep -q '# 0x'"
window=$(client_window)

# The outer frame: the client's place on the screen widened by the frame extents.
outer_frame() {
  local extents left right top bottom x y w h
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
  [[ -n "$extents" ]] || return 1
  IFS=, read -r left right top bottom <<<"$extents"
  x=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(xwininfo -id "$window" | sed -n 's/.*Width: *//p')
  h=$(xwininfo -id "$window" | sed -n 's/.*Height: *//p')
  echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}
frame_is_expected() { [[ "$(outer_frame)" == "$expected" ]]; }

if ! wait_for "the outer frame $expected" frame_is_expected; then
  echo "outer frame (x y width height): $(outer_frame || echo unknown), expected $expected" >&2
  exit 1
fi
echo "outer frame: $expected"
