#!/usr/bin/env bash
# Renders the window on the simulated bus into docs/window-start.png and
# docs/window-after-send.png, and the workbench during and after a run into
# docs/workbench-*.png, offscreen (no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build build/dev --target rs485-window-shot
mkdir -p docs
QT_QPA_PLATFORM=offscreen build/dev/app/rs485-window-shot docs
