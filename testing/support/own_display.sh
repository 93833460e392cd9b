#!/usr/bin/env bash
# Runs a command on an X server of its own: `own_display.sh WIDTHxHEIGHT COMMAND [ARGS...]`.
# Xvfb chooses a free display number itself and claims it with its lock file before it reports it
# (-displayfd), so window tests started side by side never pick the same one; a choice made
# before the server starts (as `xvfb-run -a` does) can be taken by another test in between.
set -euo pipefail
size=$1; shift
work=$(mktemp -d "${TMPDIR:-/tmp}/brevora-display.XXXXXX")
server=
finish() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP

# Only holders of this run's cookie may connect. The entry names no display (any display number
# matches it), so it is written before the server has chosen its number.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$work/auth"
echo "ffff 0000  0000  0012 $(printf MIT-MAGIC-COOKIE-1 | od -An -tx1 | tr -d ' \n') 0010 $cookie" |
  xauth -q -f "$work/auth" nmerge -
mkfifo "$work/ready"
Xvfb -displayfd 3 -auth "$work/auth" -nolisten tcp -screen 0 "${size}x24" 3>"$work/ready" \
  >"$work/xvfb.log" 2>&1 &
server=$!
number=
read -r number <"$work/ready" || true
if [[ ! "$number" =~ ^[0-9]+$ ]]; then
  echo "own_display.sh: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number" XAUTHORITY="$work/auth"
"$@" &
child=$!
# Passed on, so a test runner's timeout ends the test and not only this wrapper.
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM INT HUP
status=0
wait "$child" || status=$?
exit "$status"
