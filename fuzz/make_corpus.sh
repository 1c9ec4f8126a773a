#!/bin/sh
# Regenerates the seed corpora in fuzz/corpus/<target>/:
#   fuzz_tix_reader   the TIX files of ../shared/data and scripts/, each behind a block-size byte
#   fuzz_fileblock,   databases made by the store (fuzz_make_corpus) and the demo databases,
#   fuzz_check        packed as fileblock inputs (fuzz/fileblock_input.h)
# Usage: fuzz/make_corpus.sh [BUILD_DIR]   (a build dir with fuzz_make_corpus; default
# build/reliability, built when missing)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/reliability}
corpus=$root/fuzz/corpus

if [ ! -x "$build/fuzz/fuzz_make_corpus" ]; then
  cmake --build "$build" --target fuzz_make_corpus
fi

mkdir -p "$corpus/fuzz_tix_reader" "$corpus/fuzz_fileblock" "$corpus/fuzz_check"
for f in "$root"/../shared/data/*.tix "$root"/scripts/*.tix; do
  [ -f "$f" ] || continue
  # Block sizes 16 and 61: lines fall across block boundaries in different places.
  for b in 15 60; do
    { printf "\\$(printf '%03o' "$b")"; cat "$f"; } > "$corpus/fuzz_tix_reader/$(basename "$f" .tix)-b$((b + 1))"
  done
done

demo=""
for db in "$root"/demo/BOOKS "$root"/demo/TOMOSEC; do
  # Only small databases: the seeds stay quick to replay.
  if [ -f "$db.DAT" ] && [ "$(wc -c < "$db.DAT")" -le 262144 ]; then demo="$demo $db"; fi
done
# shellcheck disable=SC2086
"$build/fuzz/fuzz_make_corpus" "$corpus/fuzz_fileblock" $demo
cp "$corpus/fuzz_fileblock"/* "$corpus/fuzz_check/"
echo "corpus: $(ls "$corpus/fuzz_tix_reader" | wc -l) TIX, $(ls "$corpus/fuzz_fileblock" | wc -l) fileblock inputs"
