#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, then the sanitizer pass:
# the whole suite under ASan + UBSan and each fuzz target for a bounded time.
# FUZZ_SECONDS sets how long each fuzz target runs (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-30}
export QT_QPA_PLATFORM=offscreen
passed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs ctest in a build directory and adds its cases to the count.
run_ctest() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" | tee "$log"
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  passed=$((passed + ${n:-0}))
}

echo "== build and test (warnings are errors)"
cmake --preset dev >/dev/null
cmake --build build/dev -j "$jobs"
run_ctest build/dev

echo "== package: the .deb, unpacked into a throw-away root and checked"
scripts/package.sh
tests/package/package_test.sh build/package/rs485-monitor_*.deb
passed=$((passed + 1))

echo "== Windows sources: mingw-w64"
tests/windows/windows_sources_test.sh
passed=$((passed + 1))

echo "== sanitizer pass: ASan + UBSan"
cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
run_ctest build/asan

echo "== sanitizer pass: fuzzing, ${fuzz_seconds} s a target"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_parse_data_text fuzz_reply_line fuzz_decode_reply \
  fuzz_port_name fuzz_command_line fuzz_frame_list fuzz_frame_splitter fuzz_device_table
for target in parse_data_text reply_line decode_reply port_name command_line frame_list frame_splitter device_table; do
  corpus=$(mktemp -d)
  cp fuzz/seeds/"$target"/* "$corpus"/
  dict=()
  if [[ -f fuzz/dict/"$target".dict ]]; then dict=(-dict=fuzz/dict/"$target".dict); fi
  build/fuzz/fuzz/fuzz_"$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "${dict[@]}" "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
  passed=$((passed + 1))
done
echo "== all tests passed (test cases, both passes, the package, the Windows sources and the fuzz targets)"
echo "tests: $passed passed, 0 failed"
