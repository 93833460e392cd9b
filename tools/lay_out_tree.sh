#!/usr/bin/env bash
# Lays the built desktop program out as an installed tree, with the `brevora` tool it runs bundled
# where the program looks for it (bin/sidecar/brevora/brevora, beside the program), once it has
# answered `--help` from there. Without a tool the tree works all the same, and the program reports
# the tool as missing until BREVORA_BIN names one.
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
  sidecar="$tree/bin/sidecar/brevora"
  install -D -m 0755 "$tool" "$sidecar/.brevora.part"
  # Only that one file is copied: a tool that needs files beside it (a script and its modules) does
  # not start from the tree. It is run there once, with a harmless command and a configuration
  # folder of its own, and refused when it does not answer, rather than failing on the program's
  # "Add a profile" screen later. It runs with a plain environment, not this shell's: the program
  # starts it from a desktop session that has none of this shell's LD_LIBRARY_PATH, PYTHONPATH and
  # the like, and a tool that starts only with them would pass here and then fail there.
  scratch=$(mktemp -d)
  if ! (cd "$scratch" && timeout 60 env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$scratch" LANG=C.UTF-8 \
          BREVORA_CONFIG_DIR="$scratch" "$sidecar/.brevora.part" --help </dev/null >"$scratch/out" 2>&1); then
    {
      echo "refused to bundle $tool: copied alone into the tree, it does not start (\`brevora --help\` failed)."
      echo "It said:"
      tail -n 5 "$scratch/out" | sed 's/^/  /'
      echo "Bundle a program that runs by itself instead, such as a wrapper script that runs the tool where it lives:"
      echo "  #!/bin/sh"
      echo "  exec $(realpath "$tool") \"\$@\""
      echo "It was run with a plain environment, as the program will run it: a wrapper sets any variable the tool"
      echo "needs (LD_LIBRARY_PATH, PYTHONPATH, ...) itself."
    } >&2
    rm -rf "$scratch" "$sidecar/.brevora.part"
    exit 1
  fi
  rm -rf "$scratch"
  mv -f "$sidecar/.brevora.part" "$sidecar/brevora"
fi
