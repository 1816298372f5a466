#!/usr/bin/env bash
# Captures as Wireshark users meet them, read by Debian's tshark with the
# shipped dissector in a throw-away HOME: a capture `listen` wrote on the
# simulated bus and one `send --pcap` wrote give the right field values, with
# every verdict the bus shows; Ctrl+C ends a capture with its files whole; an
# unwritable --pcap exits 2 with the reason; and the extcap interface is
# listed by `tshark -D` and a short live capture through it decodes.
#
# Usage: listen_test.sh RS485_MONITOR RS485_LUA RS485_EXTCAP [TSHARK]
set -uo pipefail
monitor=$(realpath "$1")
lua=$(realpath "$2")
extcap=$(realpath "$3")
tshark=${4:-tshark}

work=$(mktemp -d)
listener=
cleanup() {
  [[ -n "$listener" ]] && kill -9 "$listener" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

# shellcheck source=tshark_common.sh
source "$(dirname "$0")/tshark_common.sh"
export QT_QPA_PLATFORM=offscreen
count() { "$tshark" -r "$1" -2 -Y "$2" 2>/dev/null | wc -l; }
compare() {
  local what=$1 want=$2 got=$3
  if [[ "$got" == "$want" ]]; then
    ok "$what"
  else
    fail "$what (expected, then got):"
    diff <(echo "$want") <(echo "$got")
    cat "$work/tshark.err"
  fi
}
header=(frame.number rs485.direction rs485.break rs485.to rs485.from rs485.transaction rs485.command rs485.data
        rs485.checksum_ok rs485.reply_in rs485.request_in rs485.noise)

# listen on the simulated bus: the other master polls 1, 2, 3 and 127, where
# nothing answers; every 20th reply has a wrong checksum, every 50th poll is
# followed by noise.
"$monitor" --simulate listen --device "RS485 Simulator A" --duration 1.2 --pcap "$work/listen.pcapng" \
  --format jsonl >"$work/listen.jsonl" 2>"$work/listen.err"
status=$?
((status == 0)) || fail "listen exited $status: $(cat "$work/listen.err")"
want='1|0|1|1|0|0|3|00 01|1|2||0
2|2|1|0|1|0|3|00 01|1||1|0
3|1|1|2|0|1|3|01 01|1|4||0
4|2|1|0|2|1|3|01 01|1||3|0
5|1|1|3|0|2|3|02 01|1|6||0
6|2|1|0|3|2|3|02 01|1||5|0
7|1|1|127|0|3|3|03 01|1|||0
8|1|1|1|0|4|3|04 01|1|9||0'
compare "listen: the first exchanges and the unanswered poll" "$want" "$(fields "$work/listen.pcapng" "${header[@]}" | head -8)"
(($(count "$work/listen.pcapng" 'rs485.checksum_ok == 0') >= 1)) && ok "listen: a reply with a wrong checksum" ||
  fail "listen: no bad-checksum packet"
(($(count "$work/listen.pcapng" 'rs485.noise == 1') >= 1)) && ok "listen: noise" || fail "listen: no noise packet"
grep -q '"verdict":"bad-checksum"' "$work/listen.jsonl" && grep -q '"verdict":"noise"' "$work/listen.jsonl" &&
  grep -q '"verdict":"break"' "$work/listen.jsonl" && ok "listen: the records name every verdict" ||
  fail "listen: records lack a verdict"
grep -q '^latency timer: 1 ms$' "$work/listen.err" && grep -q '^marks: breaks and' "$work/listen.err" &&
  ok "listen: the header names the latency timer and the marks" || fail "listen: header: $(head -5 "$work/listen.err")"
grep -q '^address 127: 0 frames from, [0-9]* to, 0 answered, [1-9][0-9]* no-reply' "$work/listen.err" &&
  ok "listen: the summary counts by address" || fail "listen: summary: $(cat "$work/listen.err")"

# At the wrong rate the capture says so after its first second; --baud auto
# tries the common rates and keeps the bus's.
"$monitor" --simulate listen --device "RS485 Simulator A" --baud 115200 --duration 1.3 >/dev/null 2>"$work/wrong.err"
grep -q 'at 115200 baud had a valid checksum: the line setting is probably wrong; common rates to try: .*250000' \
  "$work/wrong.err" && ok "listen: a wrong rate is named, with the rates to try" || fail "listen: wrong rate: $(cat "$work/wrong.err")"
"$monitor" --simulate listen --device "RS485 Simulator A" --baud auto --duration 0.3 --records exchanges \
  >"$work/auto.out" 2>"$work/auto.err"
grep -q '^9600 baud: .* 0% valid$' "$work/auto.err" && grep -q '^line: 250000 8N2' "$work/auto.err" &&
  grep -q 'exchange ok' "$work/auto.out" && ok "listen --baud auto: keeps the rate with valid frames" ||
  fail "listen --baud auto: $(cat "$work/auto.err")"

# send --pcap: the master's own exchanges.
"$monitor" --simulate send --device "RS485 Simulator A" --to 2 --command 7 --data "0A 0B" --repeat 2 \
  --pcap "$work/send.pcapng" >/dev/null 2>"$work/send.err" || fail "send --pcap: $(cat "$work/send.err")"
want='1|1|1|2|0|0|7|0a 0b|1|2||0
2|2|1|0|2|0|7|0a 0b|1||1|0
3|1|1|2|0|1|7|0a 0b|1|4||0
4|2|1|0|2|1|7|0a 0b|1||3|0'
compare "send --pcap: requests and replies paired" "$want" "$(fields "$work/send.pcapng" "${header[@]}")"

# Ctrl+C ends a capture with everything written.
"$monitor" --simulate listen --device "RS485 Simulator A" --pcap "$work/cut.pcapng" --format jsonl \
  >"$work/cut.jsonl" 2>"$work/cut.err" &
listener=$!
sleep 1
kill -INT "$listener"
wait "$listener"
status=$?
listener=
if ((status == 0)) && grep -q '^interrupted after' "$work/cut.err" && [[ "$(tail -c 2 "$work/cut.jsonl")" == '}' ]] &&
  (($(count "$work/cut.pcapng" 'rs485') > 20)); then
  ok "Ctrl+C: exit 0, the records and the pcapng file whole"
else
  fail "Ctrl+C: status $status, $(tail -3 "$work/cut.err")"
fi

# A --pcap fifo whose reader goes away ends the capture quietly, and the
# summary names that file, not stdout.
mkfifo "$work/gone.fifo"
(head -c 2000 "$work/gone.fifo" >/dev/null) &
"$monitor" --simulate listen --device "RS485 Simulator A" --pcap "$work/gone.fifo" --duration 5 \
  >/dev/null 2>"$work/fifo.err"
status=$?
wait
if ((status == 0)) && grep -q "^stopped: the reader of $work/gone.fifo went away$" "$work/fifo.err" &&
  ! grep -q 'stdout was closed' "$work/fifo.err"; then
  ok "listen: a pcap fifo's reader leaving is told as that, not as stdout closing"
else
  fail "listen: fifo reader gone gave $status: $(tail -3 "$work/fifo.err")"
fi

# An unwritable --pcap: exit 2 with the file and the reason.
for command in "listen --duration 0.2" "send --to 1"; do
  # shellcheck disable=SC2086
  "$monitor" --simulate $command --device "RS485 Simulator A" --pcap "$work/no/such/folder/x.pcapng" \
    >/dev/null 2>"$work/refused.err"
  status=$?
  if ((status == 2)) && grep -q "no/such/folder/x.pcapng" "$work/refused.err"; then
    ok "${command%% *}: an unwritable --pcap exits 2"
  else
    fail "${command%% *}: unwritable --pcap gave $status: $(cat "$work/refused.err")"
  fi
done

# An adapter missing at the start, and one that goes away during the capture
# (a pseudo-terminal whose far side closes): one record, then exit 2.
"$monitor" --simulate listen --device "No Such Adapter" --duration 0.2 >/dev/null 2>"$work/missing.err"
status=$?
((status == 2)) && ok "listen: a missing adapter exits 2" || fail "listen: missing adapter gave $status"
if command -v python3 >/dev/null; then
  python3 -c '
import os, pty, sys, time, tty
master, slave = pty.openpty()
tty.setraw(master)
print(os.ttyname(slave), flush=True)
os.close(slave)
time.sleep(1.0)
os.write(master, bytes([0x13, 0x37]))
time.sleep(0.5)
os.close(master)
time.sleep(0.5)
' >"$work/pty.name" &
  pty_holder=$!
  for _ in $(seq 50); do [[ -s "$work/pty.name" ]] && break; sleep 0.05; done
  "$monitor" listen --device "$(cat "$work/pty.name")" --duration 10 --reconnect 1 --format jsonl \
    >"$work/gone.jsonl" 2>"$work/gone.err"
  status=$?
  wait "$pty_holder"
  if ((status == 2)) && grep -q '"record":"adapter-gone"' "$work/gone.jsonl" &&
    [[ $(grep -c '"record":"adapter-gone"' "$work/gone.jsonl") == 1 ]] && grep -q '"bytes":"13 37"' "$work/gone.jsonl" &&
    grep -q 'did not come back within 1 s' "$work/gone.err"; then
    ok "listen: an adapter that goes away gives one record, what was heard before it, a wait, and exit 2"
  else
    fail "listen: adapter gone gave $status: $(cat "$work/gone.jsonl" "$work/gone.err")"
  fi
fi

# A pseudo-terminal carries each break as one 00 byte (as every writer of
# ours puts it there): listen takes the 00 right before a frame for that
# frame's break, never for noise, and its header says the line cannot mark
# breaks.
if command -v python3 >/dev/null; then
  python3 -c '
import os, pty, sys, time, tty
def frame(to, frm, tr, data):
    body = bytes([0xA5, 10 + len(data), to, frm, tr, 3, 0, 0]) + bytes(data)
    crc = 0
    for b in body:
        crc = ((crc + b * 211) & 0xFFFF) ^ b
    return body + bytes([crc >> 8, crc & 0xFF])
master, slave = pty.openpty()
tty.setraw(master)
print(os.ttyname(slave), flush=True)
os.close(slave)
time.sleep(0.8)
for i in range(20):
    os.write(master, b"\x00" + frame(1, 16, i, []))
    time.sleep(0.002)
    os.write(master, b"\x00" + frame(16, 1, i, [0x00, 0x2A]))
    time.sleep(0.005)
time.sleep(1.5)
os.close(master)
' >"$work/breaks.name" &
  pty_writer=$!
  for _ in $(seq 50); do [[ -s "$work/breaks.name" ]] && break; sleep 0.05; done
  "$monitor" listen --device "$(cat "$work/breaks.name")" --duration 1.8 --pcap "$work/breaks.pcapng" \
    >/dev/null 2>"$work/breaks.err"
  status=$?
  wait "$pty_writer"
  want=$(for i in $(seq 40); do echo '1|1|0'; done)
  compare "listen on a pseudo-terminal: each 00 byte is the break of the frame after it" "$want" \
    "$(fields "$work/breaks.pcapng" rs485.break rs485.checksum_ok rs485.noise)"
  if ((status == 0)) && grep -q '^marks: breaks and framing/parity errors cannot be marked' "$work/breaks.err" &&
    grep -q '^valid checksums: 100.0%$' "$work/breaks.err" && (($(count "$work/breaks.pcapng" 'rs485.noise == 1') == 0)); then
    ok "listen on a pseudo-terminal: no noise, every checksum valid, the header says what the line cannot mark"
  else
    fail "listen on a pseudo-terminal: status $status: $(cat "$work/breaks.err")"
  fi
fi

# The extcap interface. Wireshark takes an extcap folder from the environment
# only when it runs without special privileges, so as root tshark runs as
# nobody.
# The build folder may be closed to that user: a copy of the tree's front and
# program stands in for it, and the extcap folder links the front as a user
# would; the front finds the program of its own tree, with no setting.
mkdir -p "$work/extcap" "$work/tree/wireshark" "$work/tree/app"
cp "$extcap" "$work/tree/wireshark/rs485-extcap"
cp "$monitor" "$work/tree/app/rs485-monitor"
ln -s "$work/tree/wireshark/rs485-extcap" "$work/extcap/rs485-extcap"
chmod -R a+rwX "$work"
as_user=()
if (($(id -u) == 0)); then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
run_tshark() {
  (cd "$work" && "${as_user[@]}" env HOME="$HOME" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" WIRESHARK_EXTCAP_DIR="$work/extcap" \
    QT_QPA_PLATFORM=offscreen "$tshark" "$@")
}
if run_tshark -D 2>/dev/null | grep -q 'rs485-simulated (RS-485 simulated bus'; then
  ok "tshark -D lists the extcap interface"
else
  fail "tshark -D: $(run_tshark -D 2>&1 | tail -5)"
fi
run_tshark -i rs485-simulated -a duration:2 -w "$work/live.pcapng" >"$work/live.err" 2>&1
want='1|0|1|1|0|0|3|00 01|1|2||0
2|2|1|0|1|0|3|00 01|1||1|0'
compare "a live capture through the extcap interface decodes" "$want" \
  "$(fields "$work/live.pcapng" "${header[@]}" | head -2)"
if grep -q 'Error by extcap pipe' "$work/live.err"; then
  fail "a clean stop of the extcap is told as an error: $(cat "$work/live.err")"
else
  ok "a clean stop of the extcap prints nothing Wireshark takes for an error"
fi
sleep 0.2
if pgrep -f "listen --device RS485 Simulator A --baud 250000" >/dev/null; then
  fail "the extcap's capture still runs after tshark stopped"
else
  ok "stopping tshark stops the capture"
fi

exit $failed
