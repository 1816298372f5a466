# Sourced by the tests that run the real program under a real window manager:
# Xvfb with openbox, each with settings of its own, torn down at exit.
#   start_session WIDTHxHEIGHT   starts both; exports DISPLAY; $work is a
#                                temporary folder the caller may use
#   wait_for WHAT COMMAND...     waits until the command succeeds (30 s at most)
#   client_windows               the managed windows, one id a line
#   outer_frame WINDOW           "x y width height" of the window's frame
#   window_named TITLE           the managed window with that title
deadline_seconds=30
work=$(mktemp -d)
pids=()
session_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap session_cleanup EXIT

for tool in Xvfb openbox xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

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

start_session() {
  local size=$1
  # A display number of Xvfb's own choosing, so parallel runs never meet.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  wait_for "Xvfb" test -s "$work/display"
  export DISPLAY=":$(head -n 1 "$work/display")"
  wait_for "the display" xprop -root
  # openbox with its own settings only, never the user's. On a loaded machine
  # it has been seen to give up before it managed the screen; it is started
  # again then, and what it said is shown if it never comes up.
  local attempt wm end
  for attempt in 1 2 3; do
    XDG_CONFIG_HOME="$work/config" openbox --sm-disable >>"$work/openbox.log" 2>&1 &
    wm=$!
    pids+=($wm)
    end=$((SECONDS + deadline_seconds))
    until wm_ready 2>/dev/null || ! kill -0 "$wm" 2>/dev/null || ((SECONDS >= end)); do sleep 0.05; done
    wm_ready 2>/dev/null && return 0
    echo "openbox did not come up (attempt $attempt)" >&2
    kill "$wm" 2>/dev/null || true
  done
  echo "timed out waiting for openbox" >&2
  cat "$work/openbox.log" >&2
  exit 1
}

wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; }

client_windows() {
  xprop -root _NET_CLIENT_LIST | sed -n 's/.*# //p' | tr ',' '\n' | tr -d ' ' | grep '^0x'
}

window_named() {
  local id
  for id in $(client_windows); do
    if xprop -id "$id" _NET_WM_NAME | grep -qF "= \"$1\""; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

outer_frame() {
  local window=$1 extents left right top bottom x y w h info
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
  [[ -n "$extents" ]] || return 1
  IFS=, read -r left right top bottom <<<"$extents"
  info=$(xwininfo -id "$window")
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  w=$(sed -n 's/.*Width: *//p' <<<"$info")
  h=$(sed -n 's/.*Height: *//p' <<<"$info")
  echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}

# The client area's top left on the screen: "x y".
client_origin() {
  local info
  info=$(xwininfo -id "$1")
  echo "$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info") $(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")"
}
