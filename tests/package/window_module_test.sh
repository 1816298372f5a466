#!/usr/bin/env bash
# Where the program finds its window module, and what it loads without it.
# A subcommand, --help and --version load none of the window's libraries; the
# window finds its module beside the program or in the installed library
# folder, from the program's own path only; a missing, broken or foreign module
# stops the start with a message and exit status 1, never a crash.
# Usage: window_module_test.sh PROGRAM MODULE MODULE_DIR_FROM_BINDIR OTHER_VERSION WITHOUT_ENTRY
set -euo pipefail
program=$1
module=$2
from_bindir=$3
other_version=$4
without_entry=$5
module_name=$(basename "$module")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

source "$(dirname "$0")/checks.sh"

# The files the dynamic loader opened for one run (LD_DEBUG=files), one a line.
loaded_files() {
  LD_DEBUG=files "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) .*/\1/p' | sort -u
}
window_libraries="Qt6(Gui|Widgets|Charts|OpenGL)|libxcb|fontconfig|freetype|harfbuzz|$module_name"
loads_no_window_library() { ! grep -qE "$window_libraries" <<<"$1"; }
loads_the_window() { grep -q "$module_name" <<<"$1" && grep -q Qt6Widgets <<<"$1"; }
# Without the window: nothing of the window system, and not the module.
for run in "--version" "--help" "--simulate list" "--simulate send --help" \
    "--simulate send --device RS485_Simulator_A --to 1" "--simulate scan --device RS485_Simulator_A --addresses 1-2"; do
  read -ra arguments <<<"$run"
  arguments=("${arguments[@]//RS485_Simulator_A/RS485 Simulator A}")
  check "'$run' loads none of the window's libraries" loads_no_window_library "$(loaded_files "$program" "${arguments[@]}")"
done
# The window's own --help-all does load them, so the check above sees loads.
check "--help-all loads the module and the window's libraries" loads_the_window "$(loaded_files "$program" --help-all)"

# One start of the window; "started" when it is still running after a moment
# (it runs until closed), else its exit status and what it said.
start_window() {
  local out=$work/out status=0
  timeout 3 "$@" --simulate >"$out" 2>&1 || status=$?
  if ((status == 124)); then echo started; else echo "status $status: $(cat "$out")"; fi
}
expect_refused() {
  local what=$1 text=$2
  shift 2
  local said
  said=$(start_window "$@")
  check "$what: exit status 1" test "${said%%:*}" = "status 1"
  check "$what: says '$text'" grep -qF -- "$text" <<<"$said"
}

check "the build tree's program starts its window" test "$(start_window "$program")" = started

# The installed layout: the program in bin/, the module under the library folder.
mkdir -p "$work/usr/bin" "$work/usr/bin/$from_bindir"
cp "$program" "$work/usr/bin/"
cp "$module" "$work/usr/bin/$from_bindir/"
installed=$work/usr/bin/$(basename "$program")
check "the installed layout starts its window" test "$(start_window "$installed")" = started
mkdir -p "$work/links"
ln -s "$installed" "$work/links/rs485-monitor"
check "a link to the program starts its window" test "$(start_window "$work/links/rs485-monitor")" = started

# The program alone: never the module of the working directory or of the
# loader's search path.
mkdir -p "$work/alone" "$work/elsewhere"
cp "$program" "$work/alone/"
alone=$work/alone/$(basename "$program")
cp "$module" "$work/elsewhere/"
check "--version needs no module" test "$("$alone" --version)" = "$("$program" --version)"
expect_refused "missing module, one in the working directory" "$module_name is missing" \
  env -C "$work/elsewhere" LD_LIBRARY_PATH="$work/elsewhere" "$alone"
expect_refused "missing module" "$work/alone/$module_name" "$alone"

printf 'not a library\n' >"$work/alone/$module_name"
expect_refused "a module that is not a library" "cannot be loaded" "$alone"
cp "$without_entry" "$work/alone/$module_name"
expect_refused "a library without the window's entry" "is not the window module" "$alone"
cp "$other_version" "$work/alone/$module_name"
expect_refused "a module of another version" "belongs to version 0.0.0-other" "$alone"

finish "window module"
