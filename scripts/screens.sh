#!/usr/bin/env bash
# Pictures of both windows on whole screens of the sizes users have, under
# Xvfb with openbox framing them, after a run on the simulated bus:
# DIR/screen-WIDTHxHEIGHT.png for 1366x768, 1600x1000 and 1920x1080.
# Usage: scripts/screens.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=${1:?build directory}
out=${2:?output directory}
mkdir -p "$out"
for size in 1366x768 1600x1000 1920x1080; do
  work=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
  display=:$(cat "$work/display")
  DISPLAY=$display openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  HOME=$work DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/app/rs485-window-shot" "$out" --screen "screen-$size.png" || status=$?
  kill "$wm" "$xvfb" 2>/dev/null || true
  wait "$wm" "$xvfb" 2>/dev/null || true
  rm -rf "$work"
  [[ ${status:-0} -eq 0 ]] || exit "$status"
done
