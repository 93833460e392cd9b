#!/usr/bin/env bash
# Builds the desktop program at a given version in a build folder of its own, lays it out as an
# installed tree and makes its signed update (archive, signature, update.json) with the key given.
# No key is built in: the public key the program checks with stays the configured one
# (BREVORA_UPDATER_PUBKEY), and the secret key must be its pair.
#   tools/package.sh BUILD_ROOT VERSION SECRET_KEY URL_BASE [NOTES]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ $# -lt 4 ]]; then
  echo "usage: ./dev package VERSION SECRET_KEY URL_BASE [NOTES]" >&2
  exit 2
fi
build_root=$1 version=$2 key=$3 url_base=$4 notes=${5-}
build="$build_root/package-$version"
out="$build_root/packages/$version"
jobs=${BREVORA_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DBREVORA_CACHE_DIR="${BREVORA_CACHE_DIR:-$HOME/.cache/brevora-build}" \
  -DBREVORA_DESKTOP_VERSION="$version" >/dev/null
cmake --build "$build" -j "$jobs" --target brevora_desktop brevora_packaging_icons
rm -rf "$out/tree"
mkdir -p "$out"
cmake --install "$build" --component desktop --prefix "$out/tree" >/dev/null
bash "$root/tools/make_update.sh" "$out/tree" "$version" "$key" "$url_base" "$out" "$notes"
echo "installed tree: $out/tree"
