#!/usr/bin/env bash
# The web page's test harness: installs testing/ui's pinned npm packages from its lock file when
# node_modules is missing or older than the lock. playwright-core drives Debian's chromium and
# never downloads a browser; install scripts are not run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dir="$root/testing/ui"
[[ -f "$dir/package-lock.json" ]] || exit 0
want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
stamp="$dir/node_modules/.installed-lock"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  exit 0
fi
echo "setup: installing the page test harness (npm ci in testing/ui)"
(cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --silent)
echo "$want" > "$stamp"
