#!/usr/bin/env bash
# The Windows-only sources (*_win.cpp: the sleep, the library loader, the port
# rules, the baud rate read back) compiled with Debian's mingw-w64 cross
# compiler, with the project's warnings as errors. Nothing here can run or link
# them; this catches what a Windows build would refuse to compile. Sources that
# include Qt are compiled against this machine's Qt headers, which are the same
# on every platform apart from their build configuration.
set -euo pipefail
cd "$(dirname "$0")/../.."

compiler=x86_64-w64-mingw32-g++-posix
command -v "$compiler" >/dev/null || compiler=x86_64-w64-mingw32-g++
command -v "$compiler" >/dev/null || { echo "missing mingw-w64 (scripts/setup.sh installs it)" >&2; exit 1; }
qt=$(qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)

flags=(-std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Werror
       -DUNICODE -D_UNICODE -I.)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

mapfile -t sources < <(git ls-files '*_win.cpp' 2>/dev/null || find . -name '*_win.cpp' -not -path './build/*')
((${#sources[@]} > 0)) || { echo "no Windows sources found" >&2; exit 1; }
failed=0
for source in "${sources[@]}"; do
  extra=()
  kind="no Qt"
  if grep -q '^#include <Q' "$source"; then
    extra=(-isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtSerialPort")
    kind="Qt headers"
  fi
  if "$compiler" "${flags[@]}" "${extra[@]}" -c "$source" -o "$out/$(basename "$source").o"; then
    echo "ok: $source ($kind)"
  else
    echo "FAILED: $source" >&2
    failed=$((failed + 1))
  fi
done
((failed == 0)) || exit 1
echo "windows: ${#sources[@]} sources compile with $compiler"
