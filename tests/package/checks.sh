# Sourced by the package's test scripts: one line per check ("ok: what" or
# "FAILED: what"), counted, and a last line that says how it went.

failures=0
# check WHAT COMMAND...: runs the command; a non-zero status fails the check.
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

# finish NAME: the summary line, and the script's exit status.
finish() {
  if ((failures > 0)); then
    echo "$1: $failures checks failed" >&2
    exit 1
  fi
  echo "$1: all checks passed"
}
