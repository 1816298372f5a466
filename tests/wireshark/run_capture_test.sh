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
# shellcheck source=tshark_common.sh
source "$(dirname "$0")/tshark_common.sh"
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
shape=$(sed -E 's/\|[0-9]+\.[0-9]{9}\|/|T|/' <<<"$got")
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
# Each turnaround is the devices' own and what the run's reads add to it: never
# less than listen's; the least of them within the run's wake-up of it (a
# machine that keeps the run off its processor for a whole reply stretches one).
turnarounds=$(fields "$work/send.pcapng" rs485.turnaround | grep -v '^$' |
  awk '{ printf "%d\n", $1 * 1000000 + 0.5 }' | sort -n | tr '\n' ' ')
least=${turnarounds%% *}
if [[ -n "$least" ]] && ((least >= 144 && least <= 144 + slack_us)) &&
  awk -v all="$turnarounds" 'BEGIN { n = split(all, t, " "); for (i = 1; i <= n; i++) if (t[i] < 144) exit 1 }'; then
  ok "send --pcap: turnarounds $turnarounds us, as listen's 144 us within the run's wake-up"
else
  fail "send --pcap: turnarounds $turnarounds us where listen hears 144 us"
fi
# The requests went out when they did, not on the record's whole millisecond.
micros=$(fields "$work/send.pcapng" frame.time_epoch rs485.direction | awk -F'|' '$2 == 1 { print substr($1, 15, 3) }')
if grep -qv '^000$' <<<"$micros"; then ok "send --pcap: requests stamped to the microsecond"; else
  fail "send --pcap: every request on a whole millisecond: $micros"; fi

# A timeout that cuts the reply: the device's break, then a partial frame.
# The reply takes 11 ms on the line where the timeout is 2 ms: only a run
# kept from reading for the whole of it could see it whole.
data=$(printf '5A %.0s' $(seq 245))
printf 'to,command,reply_data\n1,3,%s\n' "$data" >"$work/long.csv"
"$monitor" "${sim[@]}" send --simulate-table "$work/long.csv" "${device[@]}" --to 1 --command 3 --repeat 3 \
  --interval 20 --timeout 2 --pcap "$work/cut.pcapng" >/dev/null 2>"$work/cut.err"
replies=$(fields "$work/cut.pcapng" rs485.direction rs485.break rs485.noise rs485.partial _ws.col.Info | grep '^2|')
if [[ $(wc -l <<<"$replies") == 3 ]] && ! grep -qv '^2|1|0|' <<<"$replies" &&
  grep -Eq '^2\|1\|0\|1\|Break, 1 → 0, partial frame, [0-9]+ of 255 bytes$' <<<"$replies"; then
  ok "send --pcap: a reply cut by the timeout is a partial frame after the device's break"
else
  fail "send --pcap: the cut replies: $replies $(cat "$work/cut.err")"
  cat "$work/tshark.err"
fi

exit $failed
