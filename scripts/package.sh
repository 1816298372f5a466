#!/usr/bin/env bash
# Builds a release and packs it as a Debian package:
# build/package/rs485-monitor_<version>_<arch>.deb. The version is the CMake
# project's; the dependencies come from the libraries the binaries link.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# Its own build folder: build/release is the one README installs from, under /usr/local.
build_dir=build/deb
package_dir=build/package
# Debian's hardening flags (stack protector, fortified calls, read-only
# relocations, immediate binding), as Debian builds its own packages.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

# A release build optimised as those flags say (-O2), as Debian's own are.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DRS485_BUILD_TESTS=OFF -DRS485_BUILD_BENCH=OFF >/dev/null
# CMAKE_BUILD_PARALLEL_LEVEL=N builds with N jobs (default: one a core).
cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target rs485-monitor rs485-monitor-window rs485-bus-sim _rs485 rs485_data
rm -f "$package_dir"/*.deb
cpack --config "$build_dir/CPackConfig.cmake" -B "$package_dir" >/dev/null
deb=$(ls "$package_dir"/*.deb)
echo "package: $deb"
