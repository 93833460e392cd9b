#!/usr/bin/env bash
# Opens the desktop program's real window against the fake `brevora` tool: a configuration folder
# of its own (one profile the fake tool resumes without a browser), so the page connects and Home
# shows the fake tool's sample apps. BREVORA_BIN and BREVORA_CONFIG_DIR, when set, are used instead.
# Without a display the window opens on a virtual one (Xvfb), where nobody sees it.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program="$build/desktop/src/app/brevora_desktop"
if [[ ! -x "$program" ]]; then
  echo "the desktop program was not built (GTK 3 and WebKitGTK 4.1 are needed): $program" >&2
  exit 1
fi
if [[ -z "${BREVORA_CONFIG_DIR:-}" ]]; then
  export BREVORA_CONFIG_DIR="$build/desktop-demo/config"
  mkdir -p "$BREVORA_CONFIG_DIR"
  if [[ ! -f "$BREVORA_CONFIG_DIR/fake-scenario.json" ]]; then
    echo '{"profiles": [{"name": "demo", "token_store": "session", "default": true}]}' \
      >"$BREVORA_CONFIG_DIR/fake-scenario.json"
  fi
fi
export BREVORA_BIN=${BREVORA_BIN:-$root/testing/fake_brevora_tool/brevora}
echo "brevora_desktop with BREVORA_BIN=$BREVORA_BIN"
echo "  configuration folder: $BREVORA_CONFIG_DIR (its shell log: logs/app.log)"
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "  no display here: the window opens on a virtual one (Xvfb); Ctrl+C ends it"
  exec bash "$root/testing/support/own_display.sh" 1400x1000 "$program"
fi
exec "$program"
