#!/usr/bin/env bash
# The engine source: the npm package duckdb@1.4.4, whose src/duckdb tree holds the C++ source
# and the unity files. The tarball is checked against a pinned integrity before anything is
# unpacked; a mismatch stops the build.
set -euo pipefail
version=1.4.4
integrity='sha512-hEJJ5hyVF0VLj3dmOLpsWrQR0b3d4Ykqtygm6iUXjHJDDnSqg/USKxcb5qvNrOhFYPgktayU6dXCtgPqcmmpog=='
cache=${BREVORA_CACHE_DIR:?}
dest="$cache/duckdb-$version"
[[ -f "$dest/.verified" ]] && exit 0

tarball="$cache/duckdb-$version.tgz"
if [[ ! -f "$tarball" ]]; then
  (cd "$cache" && npm pack --silent "duckdb@$version" >/dev/null)
fi
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [[ "$actual" != "$integrity" ]]; then
  echo "setup: duckdb-$version.tgz does not match its pinned integrity; refusing to build" >&2
  echo "  expected $integrity" >&2
  echo "  got      $actual" >&2
  rm -f "$tarball"
  exit 1
fi
rm -rf "$dest.tmp" && mkdir -p "$dest.tmp"
tar xzf "$tarball" -C "$dest.tmp"
rm -rf "$dest" && mv "$dest.tmp" "$dest"
touch "$dest/.verified"
echo "setup: engine source unpacked in $dest"
