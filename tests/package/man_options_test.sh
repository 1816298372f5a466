#!/usr/bin/env bash
# Every option that the programs' own --help lists (the window's, each
# subcommand's, the bus device tool's) is in their man page.
# Usage: man_options_test.sh MAN_DIR RS485_MONITOR RS485_BUS_SIM
# MAN_DIR holds rs485-monitor.1 and rs485-bus-sim.1, plain or gzipped.
set -euo pipefail
man_dir=$1
monitor=$2
bus_sim=$3

page_of() { ls "$man_dir/$1.1" "$man_dir/$1.1.gz" 2>/dev/null | head -n 1; }

failures=0
# Checks one --help output against one man page.
documents_options() {
  local page=$1 what=$2
  shift 2
  local text option missing=()
  text=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
  for option in $("$@" 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qE -- "${option}([^a-z-]|\$)" <<<"$text" || missing+=("$option")
  done
  if ((${#missing[@]} > 0)); then
    echo "FAILED: $(basename "$page") lacks ${missing[*]} of $what" >&2
    failures=$((failures + 1))
  else
    echo "ok: $(basename "$page") documents every option of $what"
  fi
}

for subcommand in "" send run scan listen serve list; do
  documents_options "$(page_of rs485-monitor)" "'rs485-monitor $subcommand --help'" \
    env QT_QPA_PLATFORM=offscreen "$monitor" $subcommand --help
done
documents_options "$(page_of rs485-bus-sim)" "'rs485-bus-sim --help'" "$bus_sim" --help
((failures == 0))
