#!/usr/bin/env bash
# Builds the desktop program at a given version in a build folder of its own, lays it out as an
# installed tree and makes its signed update (archive, signature, update.json) with the key given.
# No key is built in: the public key the program checks with stays the configured one
# (BREVORA_UPDATER_PUBKEY), and the secret key must be its pair.
#   tools/package.sh BUILD_ROOT [--tool PATH] VERSION SECRET_KEY URL_BASE [NOTES]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_root=$1; shift
tool=
if [[ ${1-} == --tool ]]; then tool=${2:?--tool needs the path of the brevora tool}; shift 2; fi
if [[ $# -lt 4 ]]; then
  echo "usage: ./dev package [--tool PATH] VERSION SECRET_KEY URL_BASE [NOTES]" >&2
  exit 2
fi
version=$1 key=$2 url_base=$3 notes=${4-}
build="$build_root/package-$version"
out="$build_root/packages/$version"
jobs=${BREVORA_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DBREVORA_CACHE_DIR="${BREVORA_CACHE_DIR:-$HOME/.cache/brevora-build}" \
  -DBREVORA_DESKTOP_VERSION="$version" >/dev/null
cmake --build "$build" -j "$jobs" --target brevora_desktop brevora_packaging_icons
rm -rf "$out/tree"
mkdir -p "$out"
bash "$root/tools/lay_out_tree.sh" "$build" "$out/tree" "$tool"
bash "$root/tools/make_update.sh" "$out/tree" "$version" "$key" "$url_base" "$out" "$notes"
echo "installed tree: $out/tree"
