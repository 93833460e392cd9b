#!/usr/bin/env bash
# Runs a command on an X server of its own: `own_display.sh WIDTHxHEIGHT COMMAND [ARGS...]`.
#
# The command starts only once its server answers with this run's cookie at the asked size. Display
# numbers are machine-wide, so servers are started one at a time under a lock in /tmp: a number is
# chosen only while no other server of ours is starting, and the lock is given up once the chosen
# server answers. (A number Xvfb chooses itself with -displayfd gets no lock file, and its report says
# only that the server listens, not that this run's clients get in.)
# A server that exits, does not answer in time, or answers without our cookie is stopped and the
# next free number is tried. Which display was used, and why any was given up, goes to stderr.
set -euo pipefail
size=$1; shift
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "own_display.sh: the size must be WIDTHxHEIGHT, not '$size'" >&2; exit 2; }
# How long a started server has to answer, in seconds; a busy two-core machine needs a few.
answer_within=${OWN_DISPLAY_ANSWER_WITHIN:-60}
attempts=5
# Clear of a desktop session's low numbers and of servers that count up from :0 themselves.
first_number=32
start_lock=/tmp/.brevora-own-display.lock

work=$(mktemp -d "${TMPDIR:-/tmp}/brevora-display.XXXXXX")
server=
stop_server() {
  if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  server=
}
finish() {
  stop_server
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP
# A reader of stderr that went away must not end this script before it stops its server.
trap '' PIPE

# Only holders of this run's cookie may connect. The entry names no display (any display number
# matches it), so one file serves whichever number the server ends up on.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$work/auth"
echo "ffff 0000  0000  0012 $(printf MIT-MAGIC-COOKIE-1 | od -An -tx1 | tr -d ' \n') 0010 $cookie" |
  xauth -q -f "$work/auth" nmerge -

# A number is free when no server holds its lock file and none listens on its socket, in the file
# system or in the abstract namespace (a server without a lock file shows only there).
listening=
taken() {
  [[ -e "/tmp/.X$1-lock" || -e "/tmp/.X11-unix/X$1" ]] || grep -qE "[ @]/tmp/\.X11-unix/X$1\$" <<<"$listening"
}
tried=" "
free_number() {
  listening=$(cat /proc/net/unix 2>/dev/null || true)
  local n
  for ((n = first_number; n < first_number + 1000; n++)); do
    [[ "$tried" == *" $n "* ]] || taken "$n" || { echo "$n"; return 0; }
  done
  return 1
}

# Starts a server on the number and waits until it answers with our cookie at our size; says why not.
start_on() {
  local number=$1 ready reported= answer
  ready="$work/ready.$number"
  mkfifo "$ready"
  # The start lock must not pass to the server, or it would be held for the server's whole life;
  # the server ends with this script even when the script is killed outright (a runner's timeout).
  # -noreset: by default the server resets whenever its last client leaves, and a reset drops every
  # client still waiting for its connection to be accepted, so a program opening the display just as
  # a check or a screenshot closes its own connection is refused ("cannot open display").
  setpriv --pdeathsig TERM Xvfb ":$number" -displayfd 3 -auth "$work/auth" -nolisten tcp -noreset -screen 0 "${size}x24" \
    3>"$ready" 9>&- >"$work/xvfb.log" 2>&1 &
  server=$!
  # The server writes its number once it accepts clients; end of file means it exited first.
  local read_status=0
  read -r -t "$answer_within" reported <"$ready" || read_status=$?
  rm -f "$ready"
  if [[ "$reported" != "$number" ]]; then
    if ((read_status > 128)); then
      why="the server did not report itself ready within ${answer_within} s"
    elif kill -0 "$server" 2>/dev/null; then
      why="the server closed its ready report without its number"
    else
      why="the server exited: $(tail -n 3 "$work/xvfb.log" | tr '\n' ' ')"
    fi
    return 1
  fi
  if ! answer=$(DISPLAY=":$number" XAUTHORITY="$work/auth" timeout "$answer_within" xdpyinfo 2>&1); then
    why="the display did not answer with this run's cookie: $(tail -n 2 <<<"$answer" | tr '\n' ' ')"
    return 1
  fi
  if ! grep -qE "dimensions: +${size} pixels" <<<"$answer"; then
    why="the display answered, but not at ${size}: another server holds it"
    return 1
  fi
  if ! kill -0 "$server" 2>/dev/null; then
    why="the server exited after it answered: $(tail -n 3 "$work/xvfb.log" | tr '\n' ' ')"
    return 1
  fi
}

# Any user's tests share the lock: made open to all once, then opened only for reading.
[[ -e "$start_lock" ]] || (umask 0 && : >>"$start_lock") 2>/dev/null || true
exec 9<"$start_lock"
if ! flock -w 600 9; then
  echo "own_display.sh: another server kept $start_lock for 600 s" >&2
  exit 1
fi
number=
for ((attempt = 1; attempt <= attempts; attempt++)); do
  if ! candidate=$(free_number); then
    echo "own_display.sh: no free display number from :$first_number on" >&2
    exit 1
  fi
  tried+="$candidate "
  why=
  if start_on "$candidate"; then
    number=$candidate
    break
  fi
  echo "own_display.sh: display :$candidate given up ($why); trying another number" >&2
  stop_server
done
exec 9>&-
if [[ -z "$number" ]]; then
  echo "own_display.sh: no X server answered after $attempts starts; the last one's log:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
echo "own_display.sh: display :$number (${size}) answers with this run's cookie" \
  "(attempt $attempt of $attempts)" >&2

export DISPLAY=":$number" XAUTHORITY="$work/auth"
"$@" &
child=$!
# Passed on, so a test runner's timeout ends the test and not only this wrapper.
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 143' TERM INT HUP
status=0
wait "$child" || status=$?
exit "$status"
