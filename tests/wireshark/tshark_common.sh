# Sourced by the tests that read captures with tshark: a throw-away HOME in
# $work (made by the caller) with the shipped dissector as a personal plugin,
# ok/fail that keep the test's status in $failed, and `fields` to read a
# capture's fields. Needs $work, $lua and $tshark.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME/.local/lib/wireshark/plugins"
cp "$lua" "$HOME/.local/lib/wireshark/plugins/rs485.lua"

failed=0
ok() { echo "ok: $1"; }
fail() {
  echo "FAIL: $1"
  failed=1
}
# fields FILE FIELD...: one line a packet, the fields separated by |;
# booleans read 1/0 whatever tshark's version prints.
fields() {
  local file=$1
  shift
  local args=()
  for f in "$@"; do args+=(-e "$f"); done
  "$tshark" -r "$file" -2 -T fields -E separator='|' "${args[@]}" 2>"$work/tshark.err" |
    sed -e 's/\bTrue\b/1/g' -e 's/\bFalse\b/0/g'
}
