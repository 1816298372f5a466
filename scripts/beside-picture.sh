#!/usr/bin/env bash
# docs/workbench-beside-1366x768.png from the real program: started with
# --workbench on the simulated bus under Xvfb and openbox on a 1366 x 768
# screen with a fresh home, one Send made in the main window with xdotool,
# and the whole screen taken with ImageMagick's import.
# Usage: scripts/beside-picture.sh BUILD_DIR [OUT.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build directory}
out=${2:-$root/docs/workbench-beside-1366x768.png}
for tool in xdotool import; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
# shellcheck source=../tests/support/window_manager_session.sh
source "$root/tests/support/window_manager_session.sh"
start_session 1366x768
mkdir -p "$work/home"
env -u QT_QPA_PLATFORM HOME="$work/home" XDG_RUNTIME_DIR="$work" "$build/app/rs485-monitor" --simulate --workbench \
  >"$work/program.log" 2>&1 &
pids+=($!)
settled() {
  local main bench before
  main=$(window_named "Программа мониторинга RS485") || return 1
  bench=$(window_named "Стенд RS485") || return 1
  before="$(outer_frame "$main") $(outer_frame "$bench")"
  sleep 0.5
  [[ "$before" == "$(outer_frame "$main") $(outer_frame "$bench")" ]]
}
wait_for "both windows placed" settled
main=$(window_named "Программа мониторинга RS485")
read -r cx cy <<<"$(client_origin "$main")"
# The device box, then Отправить, where the main window has them.
xdotool mousemove $((cx + 150)) $((cy + 40)) click 1
xdotool type --delay 20 "RS485 Simulator A"
xdotool mousemove $((cx + 100)) $((cy + 120)) click --repeat 2 1
xdotool type --delay 20 "001"
xdotool mousemove $((cx + 748)) $((cy + 112)) click 1
# The workbench in front again, as after a look at its table.
xdotool windowactivate "$(window_named "Стенд RS485")"
sleep 1
import -window root "$out"
echo "$out"
