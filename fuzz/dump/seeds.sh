#!/bin/sh
# Rewrites the seed corpora of fuzz_dump and fuzz_symtrim from the text descriptions of the
# tests, with the mkobj of bin dir $1. Usage: fuzz/dump/seeds.sh BIN_DIR
set -eu
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
for prog in dump symtrim; do
  out="$root/fuzz/$prog/corpus"
  rm -rf "$out"; mkdir -p "$out"
  for f in "$root"/tests/dump/*.txt "$root"/tests/symtrim/*.txt; do
    "$bin/mkobj" "$f" "$out/$(basename "$f" .txt).obj"
  done
done
