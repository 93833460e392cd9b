#!/usr/bin/env bash
# Makes the update of an installed tree: a gzip-compressed ustar archive of the whole tree, its
# minisign signature (whose trusted comment names the version, as the updater requires) and the
# release description that the update feed serves.
#   tools/make_update.sh TREE VERSION SECRET_KEY URL_BASE OUT_DIR [NOTES]
# TREE is an installed tree (bin/brevora_desktop and bin/bundle-kind); SECRET_KEY the publisher's
# minisign secret key (minisign asks for its password when it has one); URL_BASE the https folder
# the archive will be published in. Writes OUT_DIR/update.json and the archive beside it.
set -euo pipefail
if [[ $# -lt 5 ]]; then sed -n '5,9p' "$0"; exit 2; fi
tree=$1 version=$2 key=$3 url_base=$4 out=$5 notes=${6-}

[[ -x "$tree/bin/brevora_desktop" ]] || { echo "$tree is not an installed tree: no bin/brevora_desktop" >&2; exit 1; }
[[ "$(head -n1 "$tree/bin/bundle-kind" 2>/dev/null)" == installed-tree ]] || {
  echo "$tree is not an installed tree: bin/bundle-kind does not say installed-tree" >&2; exit 1; }
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]] || { echo "not a version: $version" >&2; exit 1; }
[[ "$url_base" == https://* ]] || { echo "the archive must be published over https: $url_base" >&2; exit 1; }
[[ -f "$key" ]] || { echo "no secret key at $key" >&2; exit 1; }

case "$(uname -m)" in
  x86_64) platform=linux-x86_64 ;;
  aarch64) platform=linux-aarch64 ;;
  *) echo "no platform key for $(uname -m)" >&2; exit 1 ;;
esac
mkdir -p "$out"
name="brevora-desktop-$version-$platform.tar.gz"
archive="$out/$name"
# Entries carry no owner names or times, so the same tree always packs the same way.
tar --format=ustar --owner=0 --group=0 --numeric-owner --sort=name --mtime=@0 \
  -C "$tree" -cf - . | gzip -n -9 >"$archive"
rm -f "$archive.minisig"
minisign -S -s "$key" -t "version:$version" -x "$archive.minisig" -m "$archive" >/dev/null

python3 - "$version" "$notes" "$platform" "${url_base%/}/$name" "$archive" "$out/update.json" <<'PY'
import base64, json, os, sys
version, notes, platform, url, archive, out = sys.argv[1:]
with open(archive + ".minisig", "rb") as f:
    signature = base64.b64encode(f.read()).decode()
doc = {
    "version": version,
    "notes": notes or None,
    "builds": {platform: {"url": url, "size": os.path.getsize(archive), "signature": signature}},
}
with open(out, "w") as f:
    json.dump(doc, f, indent=2)
    f.write("\n")
PY
echo "$out/update.json"
echo "$archive"
