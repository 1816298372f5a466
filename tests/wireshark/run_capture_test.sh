#!/usr/bin/env bash
# A run's own capture (send --pcap) as Wireshark users meet it, read by
# Debian's tshark with the shipped dissector in a throw-away HOME: every
# packet is stamped from the times the exchange measured, so the turnaround
# tshark shows agrees with a capture `listen` makes of the same simulated
# devices (their 100 us turnaround and the 44 us of their break); a reply the
# timeout cut short is a partial frame after the device's break, not noise.
#
# Usage: run_capture_test.sh RS485_MONITOR RS485_LUA [TSHARK]
set -uo pipefail
monitor=$(realpath "$1")
lua=$(realpath "$2")
tshark=${3:-tshark}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME/.local/lib/wireshark/plugins"
cp "$lua" "$HOME/.local/lib/wireshark/plugins/rs485.lua"

failed=0
ok() { echo "ok: $1"; }
fail() {
  echo "FAIL: $1"
  failed=1
}
fields() {
  local file=$1
  shift
  local args=()
  for f in "$@"; do args+=(-e "$f"); done
  "$tshark" -r "$file" -2 -T fields -E separator='|' "${args[@]}" 2>"$work/tshark.err" |
    sed -e 's/\bTrue\b/1/g' -e 's/\bFalse\b/0/g'
}
# The wake-up of a loaded machine, at most, in the turnaround a run measures.
slack_us=200

sim=(--simulate)
device=(--device "RS485 Simulator A")

# The same devices heard by listen: its turnaround is the devices' own.
"$monitor" "${sim[@]}" listen "${device[@]}" --duration 0.3 --pcap "$work/listen.pcapng" >/dev/null 2>"$work/listen.err" ||
  fail "listen: $(cat "$work/listen.err")"
listened=$(fields "$work/listen.pcapng" rs485.turnaround | grep -v '^$' | sort -u)
[[ "$listened" == "0.000144000" ]] && ok "listen: every turnaround 0.144 ms" || fail "listen: turnarounds $listened"

"$monitor" "${sim[@]}" send "${device[@]}" --to 2 --repeat 5 --pcap "$work/send.pcapng" >/dev/null 2>"$work/send.err" ||
  fail "send --pcap: $(cat "$work/send.err")"
# number|direction|break|checksum_ok|reply_in|request_in|turnaround|duration
got=$(fields "$work/send.pcapng" frame.number rs485.direction rs485.break rs485.checksum_ok rs485.reply_in \
  rs485.request_in rs485.turnaround rs485.duration)
shape=$(sed -E 's/\|0\.000[0-9]{6}\|/|T|/' <<<"$got")
want='1|1|1|1|2|||440
2|2|1|1||1|T|440
3|1|1|1|4|||440
4|2|1|1||3|T|440
5|1|1|1|6|||440
6|2|1|1||5|T|440
7|1|1|1|8|||440
8|2|1|1||7|T|440
9|1|1|1|10|||440
10|2|1|1||9|T|440'
if [[ "$shape" == "$want" ]]; then
  ok "send --pcap: requests after their break, replies after the device's, paired"
else
  fail "send --pcap (expected, then got):"
  diff <(echo "$want") <(echo "$got")
  cat "$work/tshark.err"
fi
while IFS= read -r turnaround; do
  us=$(awk -v t="$turnaround" 'BEGIN { printf "%d", t * 1000000 + 0.5 }')
  if ((us >= 144 && us <= 144 + slack_us)); then
    ok "send --pcap: turnaround ${us} us, as listen's 144 us within the run's wake-up"
  else
    fail "send --pcap: turnaround ${us} us where listen hears 144 us"
  fi
done < <(fields "$work/send.pcapng" rs485.turnaround | grep -v '^$')
# The requests went out when they did, not on the record's whole millisecond.
micros=$(fields "$work/send.pcapng" frame.time_epoch rs485.direction | awk -F'|' '$2 == 1 { print substr($1, 15, 3) }')
if grep -qv '^000$' <<<"$micros"; then ok "send --pcap: requests stamped to the microsecond"; else
  fail "send --pcap: every request on a whole millisecond: $micros"; fi

# A timeout that cuts the reply: the device's break, then a partial frame.
"$monitor" "${sim[@]}" send "${device[@]}" --to 1 --data "01 02 03" --repeat 3 --timeout 1 \
  --pcap "$work/cut.pcapng" >/dev/null 2>"$work/cut.err"
# How much of it had come depends on the thread's wake-up at the timeout.
got=$(fields "$work/cut.pcapng" frame.number rs485.direction rs485.break rs485.partial rs485.noise _ws.col.Info |
  sed -E 's/partial frame, [0-9]+ of 13 bytes/partial frame, N of 13 bytes/')
want='1|1|1|0|0|Break, 0 → 1, transaction 0, command 0, extension 0x0000, data 01 02 03
2|2|1|1|0|Break, 1 → 0, partial frame, N of 13 bytes
3|1|1|0|0|Break, 0 → 1, transaction 1, command 0, extension 0x0000, data 01 02 03
4|2|1|1|0|Break, 1 → 0, partial frame, N of 13 bytes
5|1|1|0|0|Break, 0 → 1, transaction 2, command 0, extension 0x0000, data 01 02 03
6|2|1|1|0|Break, 1 → 0, partial frame, N of 13 bytes'
if [[ "$got" == "$want" ]]; then
  ok "send --pcap: a reply cut by the timeout is a partial frame after the device's break"
else
  fail "send --pcap: the cut reply (expected, then got):"
  diff <(echo "$want") <(echo "$got")
  cat "$work/tshark.err"
fi

exit $failed
