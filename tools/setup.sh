#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to the point where the project builds and its tests run:
# Debian packages, the engine source (verified and unpacked outside the clone), then every
# tools/setup.d/*.sh step in name order. Each step is cheap when its work is already done.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export BREVORA_CACHE_DIR=${BREVORA_CACHE_DIR:-$HOME/.cache/brevora-build}
mkdir -p "$BREVORA_CACHE_DIR"

missing=()
while read -r pkg command; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  [[ -n "$command" ]] && command -v "$command" >/dev/null 2>&1 && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done < "$root/tools/apt-packages.txt"
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=(); [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

for step in "$root"/tools/setup.d/*.sh; do
  [[ -e "$step" ]] || continue
  bash "$step"
done
