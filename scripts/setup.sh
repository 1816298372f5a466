#!/usr/bin/env bash
# Makes a Debian machine ready to build and test rs485-monitor: installs the
# Debian packages that are missing and does nothing when all are there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev                    # libFuzzer and the sanitizer runtimes
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
  qt6-charts-dev                              # the workbench's latency plots
  qt6-tools-dev qt6-l10n-tools                # the English interface built from translations/
  qt6-translations-l10n                       # Qt's own dialogs in Russian
  libcsv-dev                                  # frame lists of runs without the window
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core                           # a sans-serif face with Cyrillic
  xvfb xauth                                  # the window under a virtual display
  openbox x11-utils                           # ... with a window manager framing it
  xdotool imagemagick                         # ... driven and taken as a picture (scripts/beside-picture.sh)
  dpkg-dev file lintian man-db                # the Debian package, built and checked
  desktop-file-utils appstream                # ... its menu entry and metainfo checked
  g++-mingw-w64-x86-64-posix                  # the Windows sources compiled
  tshark                                      # captures read back with the dissector
  libxml2-utils                               # the JUnit report checked against its schema
  python3-dev pybind11-dev python3-pytest     # the Python module, its pytest plugin and tests
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "setup: these Debian packages are missing and this user cannot install them: ${missing[*]}" >&2
  echo "setup: install them as root (apt-get install ${missing[*]}) and run again." >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! "${sudo[@]}" apt-get update -qq; then
  echo "setup: apt-get update failed; check the network or the package sources." >&2
  exit 1
fi
if ! "${sudo[@]}" apt-get install -y -qq "${missing[@]}"; then
  echo "setup: could not install: ${missing[*]}" >&2
  exit 1
fi
