#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window on the built-in
# simulated bus. Further arguments go to the program (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build build/dev -j "$(nproc)" --target rs485-monitor
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "run: no display found; starting under a virtual one (xvfb-run)." >&2
  exec xvfb-run -a build/dev/app/rs485-monitor --simulate "$@"
fi
exec build/dev/app/rs485-monitor --simulate "$@"
