#!/usr/bin/env bash
# Both windows as a window manager places them: the real program started with
# --workbench under Xvfb and openbox on the screens users have, with a fresh
# home, and the windows' frames read back from the X server. Each frame lies
# wholly on the screen, and the workbench never covers the main window's
# Отправить or its monitor.
# Usage: placement_under_window_manager_test.sh PROGRAM WIDTHxHEIGHT
set -euo pipefail
program=$1
size=$2
# Отправить and the monitor inside the main window: left, top, width, height.
readonly send="672 88 153 49"
readonly monitor="8 328 849 321"

# shellcheck source=../support/window_manager_session.sh
source "$(dirname "$0")/../support/window_manager_session.sh"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"

inside() {  # x y w h within sw sh
  (($1 >= 0 && $2 >= 0 && $1 + $3 <= $5 && $2 + $4 <= $6))
}
overlaps() {  # ax ay aw ah bx by bw bh
  (($1 < $5 + $7 && $5 < $1 + $3 && $2 < $6 + $8 && $6 < $2 + $4))
}

# The two frames stay where they are for a moment: placing is over.
settled_frames() {
  local main bench before
  main=$(window_named "Программа мониторинга RS485") || return 1
  bench=$(window_named "Стенд RS485") || return 1
  before="$(outer_frame "$main") $(outer_frame "$bench") $(client_origin "$main")"
  sleep 0.3
  [[ "$before" == "$(outer_frame "$main") $(outer_frame "$bench") $(client_origin "$main")" ]] || return 1
  echo "$before" >"$work/frames"
}

IFS=x read -r sw sh <<<"$size"
start_session "$size"
mkdir -p "$work/home"
env -u QT_QPA_PLATFORM HOME="$work/home" XDG_RUNTIME_DIR="$work" "$program" --simulate --workbench \
  >"$work/program.log" 2>&1 &
pids+=($!)
wait_for "both windows placed" settled_frames
read -r mx my mw mh bx by bw bh cx cy <"$work/frames"
ok=1
inside "$mx" "$my" "$mw" "$mh" "$sw" "$sh" || { echo "FAIL $size: the main window's frame $mx,$my ${mw}x$mh leaves the screen"; ok=0; }
inside "$bx" "$by" "$bw" "$bh" "$sw" "$sh" || { echo "FAIL $size: the workbench's frame $bx,$by ${bw}x$bh leaves the screen"; ok=0; }
for control in "Отправить:$send" "the monitor:$monitor"; do
  read -r x y w h <<<"${control#*:}"
  if overlaps "$bx" "$by" "$bw" "$bh" $((cx + x)) $((cy + y)) "$w" "$h"; then
    echo "FAIL $size: the workbench at $bx,$by ${bw}x$bh covers ${control%%:*}"
    ok=0
  fi
done
((ok)) || exit 1
echo "ok $size: main $mx,$my ${mw}x$mh, workbench $bx,$by ${bw}x$bh"
