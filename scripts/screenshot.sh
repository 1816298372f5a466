#!/usr/bin/env bash
# Renders the window on the simulated bus into docs/window-start.png and
# docs/window-after-send.png, offscreen (no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build/dev}"
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --target rs485-window-shot
mkdir -p docs
QT_QPA_PLATFORM=offscreen "$build_dir/app/rs485-window-shot" docs
