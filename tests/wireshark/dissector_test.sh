#!/usr/bin/env bash
# The dissector as Wireshark users meet it: a capture written by our pcapng
# writer, read by Debian's tshark with rs485.lua in the personal Lua plugin
# folder of a throw-away HOME (so the user's own Wireshark is untouched, and
# nothing is configured: the file's link type alone picks the dissector).
# Every kind of packet gives the right field values, in microsecond and
# nanosecond files, a capture killed before it closed its file still reads, and
# packets of any content are dissected without a Lua error, requests and
# replies pair only as they should, and the README's filters do what it says.
#
# Usage: dissector_test.sh WRITE_TEST_CAPTURE RS485_LUA [TSHARK [README]]
set -euo pipefail
writer=$1
lua=$(realpath "$2")
tshark=${3:-tshark}
readme=${4:-}

work=$(mktemp -d)
holder=
cleanup() {
  [[ -n "$holder" ]] && kill -9 "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
plugins=$HOME/.local/lib/wireshark/plugins
mkdir -p "$plugins"
cp "$lua" "$plugins/rs485.lua"

failed=0
fields=(frame.number rs485.direction rs485.break rs485.to rs485.from rs485.transaction rs485.command
        rs485.extension rs485.data rs485.length rs485.checksum rs485.checksum_ok rs485.framing_error
        rs485.parity_error rs485.partial rs485.noise rs485.noise_bytes rs485.reply_in rs485.request_in
        rs485.turnaround rs485.duration)

read_fields() {
  local args=()
  for f in "${fields[@]}"; do args+=(-e "$f"); done
  # Two passes, so a request shows the frame its reply came in. Booleans read
  # 1/0 whatever tshark's version prints.
  "$tshark" -r "$1" -2 -T fields -E separator='|' "${args[@]}" 2>"$work/tshark.err" |
    sed -e 's/\bTrue\b/1/g' -e 's/\bFalse\b/0/g'
}

# number|direction|break|to|from|transaction|command|extension|data|length|
# checksum|checksum_ok|framing_error|parity_error|partial|noise|noise_bytes|
# reply_in|request_in|turnaround|duration
expected='1|1|1|1|16|7|3|0x1234||10|0xdf78|1|0|0|0|0||2|||440
2|2|1|16|1|7|3|0x1234|01 02 03|13|0xe736|1|0|0|0|0|||1|0.000200000|572
3|1|0|2|16|8|3|0x0000||10|0xa790|1|0|0|0|0|||||440
4|1|0|3|16|9|3|0x0000||10|0xa910|1|0|0|0|0||5|||440
5|2|0|16|3|9|131|0x0000||10|0x12cf|0|0|0|0|0|||4|0.000300000|440
6|2|0|16|2|8|3|||12|||0|0|1|0|||||264
7|0|0||||||||||0|0|0|1|00 13 77||||132
8|1|0|1|16|10|4|0xbeef|ff|11|0xdcbe|1|1|0|0|0|||||484
9|1|0|2|16|11|4|0x0000||10|0xaac8|1|0|1|0|0|||||440
10|0|1||||||||||0|0|0|0|||||0'

check() {
  local what=$1 file=$2 got
  got=$(read_fields "$file")
  if [[ "$got" == "$expected" ]]; then
    echo "ok: $what"
  else
    echo "FAIL: $what: fields differ (expected, then got):"
    diff <(echo "$expected") <(echo "$got") || true
    cat "$work/tshark.err"
    failed=1
  fi
}

for resolution in us ns; do
  "$writer" "$work/capture-$resolution.pcapng" "$resolution"
  check "every packet kind, $resolution timestamps" "$work/capture-$resolution.pcapng"
done

# The Info column and the expert warning of the reply whose checksum fails.
info=$("$tshark" -r "$work/capture-us.pcapng" -2 -T fields -e _ws.col.Info -Y 'frame.number == 5' 2>/dev/null)
want='3 → 16, transaction 9, command 131, extension 0x0000 [bad checksum] [reply to 4, 0.300 ms]'
if [[ "$info" == "$want" ]]; then echo "ok: Info column"; else echo "FAIL: Info column: '$info'"; failed=1; fi
expert=$("$tshark" -r "$work/capture-us.pcapng" -2 -Y 'rs485.checksum_bad' -T fields -e frame.number 2>/dev/null)
if [[ "$expert" == "5" ]]; then echo "ok: expert warning on the wrong checksum"; else
  echo "FAIL: expert info filter gave '$expert'"; failed=1; fi

# Pairing: a request is a frame from the master (the packet's direction, else
# the side that spoke first), a reply only the answer to an open request from
# its destination with its transaction, started within the window; a reply is
# never anybody's request. number|reply_in|request_in|turnaround
pairing_expected='1|||
2|||
3|4||
4||3|0.000200000
5|||
6|||
7|||
8|9||
9||8|0.000200000'
for mode in pairing pairing-unknown; do
  "$writer" "$work/$mode.pcapng" "$mode"
  got=$("$tshark" -r "$work/$mode.pcapng" -2 -T fields -E separator='|' -e frame.number -e rs485.reply_in \
        -e rs485.request_in -e rs485.turnaround 2>"$work/tshark.err")
  if [[ "$got" == "$pairing_expected" ]]; then echo "ok: $mode"; else
    echo "FAIL: $mode: pairs differ (expected, then got):"
    diff <(echo "$pairing_expected") <(echo "$got") || true
    cat "$work/tshark.err"
    failed=1
  fi
done
# A wider window (the protocol's preference) takes in the reply 30 ms late.
got=$("$tshark" -r "$work/pairing.pcapng" -2 -o rs485.window:40 -T fields -E separator='|' -e frame.number \
      -e rs485.reply_in -e rs485.request_in -e rs485.turnaround 2>"$work/tshark.err" | sed -n '6,7p')
want='6|7||
7||6|0.030000000'
if [[ "$got" == "$want" ]]; then echo "ok: the reply window's preference"; else
  echo "FAIL: the reply window's preference: '$got'"; cat "$work/tshark.err"; failed=1; fi
# The Info column says the same: the wrong transaction's reply points nowhere.
info=$("$tshark" -r "$work/pairing.pcapng" -2 -T fields -e _ws.col.Info 2>/dev/null | sed -n '2,3p')
want='1 → 0, transaction 6, command 3, extension 0x0000
0 → 1, transaction 6, command 3, extension 0x0000 [reply in 4]'
if [[ "$info" == "$want" ]]; then echo "ok: pairing in the Info column"; else
  echo "FAIL: pairing in the Info column: '$info'"; failed=1; fi

# A long capture: every pair is shown on both of its frames when tshark reads
# the file a second time, however many frames lie between them.
"$writer" "$work/long.pcapng" long
long_expected=$( (
  for ((n = 1; n <= 20000; n += 2)); do echo "$n|$((n + 1))||"; echo "$((n + 1))||$n|0.000100000"; done
  echo "20001|25002||"
  for ((n = 20002; n <= 25001; ++n)); do echo "$n|||"; done
  echo "25002||20001|0.012000000"
) )
got=$("$tshark" -r "$work/long.pcapng" -2 -T fields -E separator='|' -e frame.number -e rs485.reply_in \
      -e rs485.request_in -e rs485.turnaround 2>"$work/tshark.err")
if [[ "$got" == "$long_expected" ]]; then echo "ok: pairs across a long capture"; else
  echo "FAIL: pairs across a long capture (expected, then got):"
  diff <(echo "$long_expected") <(echo "$got") | head -n 20 || true
  failed=1
fi

# The README's display filters, read from it: each keeps the frames it should
# of the capture above (frame 5 is the reply from 3 to 16 with a wrong checksum),
# and the command loading the dissector from a source tree runs as written.
if [[ -n "$readme" ]]; then
  declare -A filter_frames=(
    ['rs485.to == 16 && rs485.checksum_ok == 0']=5
    ['rs485.checksum_ok == 0']=5
  )
  mapfile -t filters < <(grep -E "^tshark .*-Y '" "$readme" | sed -E "s/.*-Y '([^']*)'.*/\1/")
  if (( ${#filters[@]} != ${#filter_frames[@]} )); then
    echo "FAIL: the README has ${#filters[@]} filters, the test knows ${#filter_frames[@]}: ${filters[*]}"
    failed=1
  fi
  for filter in "${filters[@]}"; do
    want=${filter_frames[$filter]-unknown}
    got=$("$tshark" -r "$work/capture-us.pcapng" -2 -Y "$filter" -T fields -e frame.number 2>&1 |
          grep -v '^Running as user' | paste -sd ' ' || true)
    if [[ "$got" == "$want" ]]; then echo "ok: the README's filter '$filter'"; else
      echo "FAIL: the README's filter '$filter' kept '$got', not '$want'"; failed=1; fi
  done
  # As written: from the source tree, with no plugin installed.
  command=$(grep -E '^tshark -X lua_script:wireshark/rs485.lua ' "$readme" | head -n 1)
  mkdir -p "$work/tree/wireshark" "$work/bare"
  cp "$lua" "$work/tree/wireshark/rs485.lua"
  cp "$work/capture-us.pcapng" "$work/tree/capture.pcapng"
  tshark_dir=$(dirname "$(command -v "$tshark")")
  got=$(cd "$work/tree" && HOME=$work/bare XDG_CONFIG_HOME=$work/bare/.config PATH="$tshark_dir:$PATH" \
        eval "$command" 2>&1 | grep -v '^Running as user' | awk '{print $1}' | paste -sd ' ' || true)
  if [[ -n "$command" && "$got" == "5" ]]; then echo "ok: the README's command as written"; else
    echo "FAIL: the README's command '$command' gave '$got'"; failed=1; fi
fi

# Packets of any content: no Lua error, every packet dissected.
"$writer" "$work/random.pcapng" random
errors=$("$tshark" -r "$work/random.pcapng" -2 -Y '_ws.lua.error || _ws.malformed' -T fields -e frame.number 2>&1 |
         grep -v '^Running as user' | head -n 5 || true)
count=$("$tshark" -r "$work/random.pcapng" -2 -Y rs485 -T fields -e frame.number 2>/dev/null | wc -l)
if [[ -z "$errors" && "$count" -eq 3000 ]]; then echo "ok: random packets"; else
  echo "FAIL: random packets: $count of 3000 dissected; errors in: $errors"; failed=1; fi

# A capture killed before it closed its file: what it flushed on its own reads.
coproc HOLD { exec "$writer" "$work/held.pcapng" hold; }
holder=$HOLD_PID
if read -r -t 30 line <&"${HOLD[0]}" && [[ "$line" == flushed ]]; then
  kill -9 "$holder"
  wait "$holder" 2>/dev/null || true
  holder=
  check "a killed capture's file" "$work/held.pcapng"
else
  echo "FAIL: the held capture never said it had flushed"
  failed=1
fi

exit "$failed"
