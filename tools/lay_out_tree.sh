#!/usr/bin/env bash
# Lays the built desktop program out as an installed tree, with the `brevora` tool it runs bundled
# where the program looks for it (bin/sidecar/brevora/brevora, beside the program). Without a tool
# the tree works all the same, and the program reports the tool as missing until BREVORA_BIN
# names one.
#   tools/lay_out_tree.sh BUILD TREE [TOOL]
set -euo pipefail
build=$1 tree=$2 tool=${3-}
if [[ -n "$tool" && ! ( -f "$tool" && -x "$tool" ) ]]; then
  echo "the tool to bundle is not an executable file: $tool" >&2
  exit 1
fi
cmake --install "$build" --component desktop --prefix "$tree" >/dev/null
if [[ -n "$tool" ]]; then
  # A copy of the file itself (a link would break when its target moves), put in place whole.
  install -D -m 0755 "$tool" "$tree/bin/sidecar/brevora/.brevora.part"
  mv -f "$tree/bin/sidecar/brevora/.brevora.part" "$tree/bin/sidecar/brevora/brevora"
fi
