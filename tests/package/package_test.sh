#!/usr/bin/env bash
# The Debian package as a user gets it: its control fields, the files it
# installs (unpacked into a throw-away root), the installed programs run, and
# Debian's own checkers on the menu entry, the metainfo and the package.
# Usage: package_test.sh rs485-monitor_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

source "$(dirname "$0")/checks.sh"

field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
arch=$(field Architecture)
check "named rs485-monitor_${version}_${arch}.deb" test "$(basename "$deb")" = "rs485-monitor_${version}_${arch}.deb"
check "version is the project's" grep -q "project(rs485-monitor VERSION ${version} " "$source_dir/CMakeLists.txt"
check "depends on the Qt libraries it links" sh -c "dpkg-deb -f '$deb' Depends | grep -q 'libqt6widgets6.*libqt6serialport6\|libqt6serialport6.*libqt6widgets6'"
check "has a description" test -n "$(field Description | sed -n 2p)"
check "recommends Qt's own Russian texts" test "$(field Recommends)" = qt6-translations-l10n

dpkg -x "$deb" "$root"
share=$root/usr/share
for file in usr/bin/rs485-monitor usr/bin/rs485-bus-sim usr/share/applications/rs485-monitor.desktop \
    usr/share/icons/hicolor/scalable/apps/rs485-monitor.svg usr/share/icons/hicolor/64x64/apps/rs485-monitor.png \
    usr/share/man/man1/rs485-monitor.1.gz usr/share/man/man1/rs485-bus-sim.1.gz \
    usr/share/doc/rs485-monitor/copyright usr/share/doc/rs485-monitor/examples/99-ftdi-latency.rules \
    usr/share/doc/rs485-monitor/examples/poll-three-devices.csv usr/share/doc/rs485-monitor/examples/devices-example.csv; do
  check "installs /$file" test -f "$root/$file"
done
# The window's module, in the library folder the installed program looks in.
window_module=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/rs485-monitor/rs485-monitor-window.so
check "installs /$window_module" test -f "$root/$window_module"
# The Python module, in Debian's python3 module folder, with the metadata
# whose entry point registers the pytest plugin.
python_dir=usr/lib/python3/dist-packages
for file in rs485/__init__.py rs485/__init__.pyi rs485/py.typed rs485/pytest_plugin.py \
    "rs485-$version.dist-info/METADATA" "rs485-$version.dist-info/entry_points.txt"; do
  check "installs /$python_dir/$file" test -f "$root/$python_dir/$file"
done
check "installs the compiled module for Debian's python3" \
  test -f "$root/$python_dir/rs485/_rs485$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')"
check "the entry point registers the pytest plugin" \
  grep -qxF 'rs485 = rs485.pytest_plugin' "$root/$python_dir/rs485-$version.dist-info/entry_points.txt"
check "depends on the python3 the module is built for" \
  sh -c "dpkg-deb -f '$deb' Depends | grep -q 'python3 (>= $(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')~)'"
check "installs no active udev rule" test ! -e "$root/lib/udev" -a ! -e "$root/etc"
# The example rule is the one the README tells the administrator to write.
rule=$(grep -v '^#' "$share/doc/rs485-monitor/examples/99-ftdi-latency.rules" | grep .)
check "the example rule is the README's" grep -qF "$rule" "$source_dir/README.md"

# The installed programs, on the libraries the package depends on.
monitor=$root/usr/bin/rs485-monitor
check "--version prints the package's version" test "$("$monitor" --version)" = "rs485-monitor $version"
check "--help-all lists Qt's options" sh -c "'$monitor' --help-all 2>/dev/null | grep -q -- --qwindowgeometry"
# The window, from its module in the unpacked root; it runs until closed, so
# still running after a moment is started.
window_status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$monitor" --simulate >/dev/null 2>&1 || window_status=$?
check "the window starts with its module" test "$window_status" = 124
# A run without the window needs no display: one frame to device 1 on the simulated bus.
sent=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$monitor" --simulate send \
  --device "RS485 Simulator A" --to 1 --command 16 --data "01 02" --format jsonl 2>/dev/null || true)
check "--simulate send gets device 1's reply" grep -q '"request":"A5 0C 01 00 00 10 00 00 01 02 A1 9E".*"verdict":"ok"' <<<"$sent"
# The installed module, imported from the unpacked root as python3 finds it
# once installed; one example run by pytest, its plugin found by the entry point.
installed_python() { env PYTHONPATH="$root/$python_dir" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$@"; }
imported=$(installed_python -c 'import rs485
print(rs485.__file__)
with rs485.open("RS485 Simulator A", backend="simulated") as line:
    x = line.exchange(to=1, command=3, data=b"\x01\x02")
    print(x.verdict, x.reply.data.hex())' 2>&1 || true)
check "python3 imports the installed module" test "$(head -1 <<<"$imported")" = "$root/$python_dir/rs485/__init__.py"
check "the installed module's exchange on the simulated bus is ok" test "$(sed -n 2p <<<"$imported")" = "ok 0102"
examples=$share/doc/rs485-monitor/examples/python
check "python3 -m pytest runs an installed example with the installed plugin" \
  installed_python -m pytest -q -p no:cacheprovider "$examples/test_update_sequence.py"
check "rs485-bus-sim answers --help" sh -c "'$root/usr/bin/rs485-bus-sim' --help | grep -q -- --device"

check "desktop-file-validate" desktop-file-validate "$share/applications/rs485-monitor.desktop"
metainfo=$(ls "$share"/metainfo/*.metainfo.xml)
check "appstreamcli validate --no-net" appstreamcli validate --no-net "$metainfo"
check "the metainfo's release is the version" grep -q "<release version=\"$version\"" "$metainfo"
for page in "$share"/man/man1/*.1.gz; do
  check "man page $(basename "$page") renders without warnings" \
    sh -c "LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z '$page' 2>&1 >/dev/null | (! grep .)"
done
check "the man pages document every option" \
  "$source_dir/tests/package/man_options_test.sh" "$share/man/man1" "$monitor" "$root/usr/bin/rs485-bus-sim"
check "no installed file searches the working directory for libraries" \
  bash "$source_dir/tests/package/runpath_test.sh" "$root"
check "lintian: no errors or warnings" lintian --allow-root --display-info --pedantic --fail-on error,warning "$deb"

finish "package"
