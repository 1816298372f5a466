#!/usr/bin/env bash
# The window under a real window manager: Xvfb with openbox, which frames the
# window only after it is first shown. Its outer frame must come out at
# 243, 135, 880 x 691. Started with one of Qt's own options (-style Fusion),
# which the program must leave to Qt.
# Usage: window_manager_frame_test.sh PROGRAM
set -euo pipefail
program=$1
expected="243 135 880 691"

# shellcheck source=../support/window_manager_session.sh
source "$(dirname "$0")/../support/window_manager_session.sh"
start_session 1280x1024

# Under AddressSanitizer: libxkbcommon-x11 copies counted, unterminated
# strings with strndup, which the strict string checks take for an overflow.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"
env -u QT_QPA_PLATFORM HOME="$work" XDG_RUNTIME_DIR="$work" "$program" --simulate -style Fusion >"$work/program.log" 2>&1 &
pids+=($!)

wait_for "the window" sh -c "xprop -root _NET_CLIENT_LIST | grep -q '# 0x'"
window=$(client_windows | head -n 1)

frame_is_expected() { [[ "$(outer_frame "$window")" == "$expected" ]]; }

if ! wait_for "the outer frame $expected" frame_is_expected; then
  echo "outer frame (x y width height): $(outer_frame "$window" || echo unknown), expected $expected" >&2
  exit 1
fi
echo "outer frame: $expected"
