#!/usr/bin/env bash
# The fake Brevora server with the sample catalog, in the foreground, for trying the extension
# by hand from `./dev shell`. Run by `./dev server`; extra arguments go to the server
# (for example --port 8443 or --http).
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
server="$build/testing/fake_server/brevora_fake_server"
if [[ ! -x "$server" ]]; then
  cmake --build "$build" --target brevora_fake_server >/dev/null
fi
tls=()
[[ " $* " == *" --http "* ]] || tls=(--tls-dir "$build/fake-server-tls")
exec "$server" --fixture "$root/testing/fake_server/fixtures/sample.json" "${tls[@]}" --usage "$@"
