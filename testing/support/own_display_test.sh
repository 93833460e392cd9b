#!/usr/bin/env bash
# Checks own_display.sh: servers started side by side each get a display of their own that answers
# only their own cookie, and a server that fails in any of the ways seen on a busy machine is given
# up, said so, and replaced by one on another number before the command runs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runner="$here/own_display.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/own-display-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# --- Side by side: every command is running at once before any of them ends. -------------------
count=6
mkfifo "$work/arrived" "$work/release"
exec 5<>"$work/arrived" 6<>"$work/release"
pids=()
for ((i = 0; i < count; i++)); do
  "$runner" 320x200 bash -c '
    xdpyinfo >/dev/null && echo "$DISPLAY $XAUTHORITY" >"$1/arrived"
    read -r _ <"$1/release"' _ "$work" 2>"$work/side.$i.err" &
  pids+=($!)
done
declare -A auth_of=()
for ((i = 0; i < count; i++)); do
  read -r -t 300 display auth <&5 || { fail "only $i of $count commands reached their display"; break; }
  [[ -z "${auth_of[$display]-}" ]] || fail "two commands were given display $display"
  auth_of[$display]=$auth
done
displays=("${!auth_of[@]}")
# A display refuses the cookie of a neighbour's run.
if ((${#displays[@]} > 1)); then
  for ((i = 0; i < ${#displays[@]}; i++)); do
    own=${displays[i]} other=${displays[(i + 1) % ${#displays[@]}]}
    if DISPLAY=$own XAUTHORITY=${auth_of[$other]} xdpyinfo >/dev/null 2>&1; then
      fail "display $own let in the cookie of the run on $other"
    fi
  done
fi
for ((i = 0; i < count; i++)); do echo go >&6; done
for ((i = 0; i < count; i++)); do
  wait "${pids[i]}" || fail "side-by-side run $i ended with $?: $(cat "$work/side.$i.err")"
  grep -q "own_display.sh: display :[0-9]* (320x200) answers with this run's cookie" "$work/side.$i.err" ||
    fail "side-by-side run $i did not say which display it used: $(cat "$work/side.$i.err")"
done
exec 5>&- 6>&-

# --- Clients that come and go at once are all let in. -------------------------------------------
# Each open is a client arriving while others leave; a server that resets when its last client
# leaves refuses some of them.
opens=$("$runner" 320x200 bash -c '
  for p in 1 2 3 4; do
    python3 -c "
import ctypes, sys
x = ctypes.CDLL(\"libX11.so.6\")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
refused = 0
for _ in range(600):
    d = x.XOpenDisplay(None)
    if d: x.XCloseDisplay(d)
    else: refused += 1
print(refused)" &
  done | awk "{ s += \$1 } END { print s }"' 2>/dev/null) || fail "the open-and-close run did not run"
[[ "$opens" == 0 ]] || fail "$opens of 2400 opens of a display were refused while other clients left"

# --- A first server that fails is replaced. ----------------------------------------------------
# A stand-in for Xvfb fails its first start in the given way, then hands over to the real server.
real_xvfb=$(command -v Xvfb)
mkdir -p "$work/bin"
cat >"$work/bin/Xvfb" <<'EOF'
#!/usr/bin/env bash
if [[ ! -e "$FAKE_STATE/failed" ]]; then
  : >"$FAKE_STATE/failed"
  case "$FAKE_FAULT" in
    exits) echo "Fatal server error: the number was taken" >&2; exit 1 ;;
    silent) exec sleep 600 ;;
    closes-report) exec 3>&- sleep 600 ;;
    ready-but-deaf) echo "${1#:}" >&3; exec sleep 600 ;;
    other-cookie | other-size)
      args=("$@")
      for ((i = 0; i < ${#args[@]}; i++)); do
        if [[ "$FAKE_FAULT" == other-cookie && "${args[i]}" == -auth ]]; then
          args[i + 1]="$FAKE_STATE/other-auth"
          xauth -q -f "$FAKE_STATE/other-auth" add "$1" . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
        fi
        [[ "$FAKE_FAULT" == other-size && "${args[i]}" == -screen ]] && args[i + 2]=64x64x24
      done
      exec "$REAL_XVFB" "${args[@]}" ;;
  esac
fi
exec "$REAL_XVFB" "$@"
EOF
chmod +x "$work/bin/Xvfb"

# fault, what the runner must say of the given-up server. The time a server has to answer is cut
# short only where the stand-in never answers; the real server after it starts within that time too.
cases=(
  "exits|the server exited: Fatal server error: the number was taken"
  "silent|the server did not report itself ready within 15 s"
  "closes-report|the server closed its ready report without its number"
  "ready-but-deaf|the display did not answer with this run's cookie"
  "other-cookie|the display did not answer with this run's cookie"
  "other-size|the display answered, but not at 320x200"
)
for entry in "${cases[@]}"; do
  fault=${entry%%|*} said=${entry#*|}
  state="$work/state.$fault"
  mkdir -p "$state"
  within=60
  [[ $fault == silent ]] && within=15
  out=$(PATH="$work/bin:$PATH" REAL_XVFB=$real_xvfb FAKE_STATE=$state FAKE_FAULT=$fault \
    OWN_DISPLAY_ANSWER_WITHIN=$within "$runner" 320x200 bash -c 'xdpyinfo | grep -q "dimensions: *320x200" && echo "ran on $DISPLAY"' 2>&1) ||
    { fail "$fault: the command did not run: $out"; continue; }
  given_up=$(sed -n 's/^own_display.sh: display \(:[0-9]*\) given up (\(.*\)); trying another number$/\1/p' <<<"$out")
  used=$(sed -n 's/^ran on \(:[0-9]*\)$/\1/p' <<<"$out")
  [[ -n "$given_up" ]] || fail "$fault: no server was given up: $out"
  grep -qF "given up ($said" <<<"$out" || fail "$fault: the reason given is not '$said': $out"
  [[ -n "$used" && "$used" != "$given_up" ]] || fail "$fault: the command ran on '$used' after '$given_up' was given up"
  grep -q "display $used (320x200) answers with this run's cookie (attempt 2 of 5)" <<<"$out" ||
    fail "$fault: the runner did not say it used $used at the second attempt: $out"
done

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "own_display.sh: side by side and every kind of failed start passed"
