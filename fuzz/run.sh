#!/bin/sh
# Configures a clang libFuzzer build in build/fuzz, builds the fuzz targets and runs each for
# SECONDS (default 20; `fuzz/run.sh 600` is the long run) from its seed corpus. New inputs go
# to build/fuzz/corpus/<target>/ (the seeds are not touched); crashes, leaks and timeouts to
# build/fuzz/artifacts/<target>/ -- each one is to become a regression input in
# fuzz/regressions/<target>/. Prints a summary line per target; exits 1 when any target found
# something.
set -eu
seconds=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
jobs=${JOBS:-2}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTOMO_SANITIZE=ON -DTOMO_FUZZ=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
targets=${TARGETS:-fuzz_tix_reader fuzz_fileblock fuzz_check fuzz_bibtex_reader fuzz_ris_reader
  fuzz_csl_json_reader fuzz_import}
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j "$jobs"

status=0
summary=""
for t in $targets; do
  work=$build/corpus/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$work" "$artifacts"
  log=$build/$t.log
  # TIX inputs and whole imports are cut to 16 KB (a 1-byte block over a long file, or a store
  # write per record, is slow and finds nothing new), exchange files to 64 KB.
  case $t in
    fuzz_tix_reader | fuzz_import) maxlen=16384 ;;
    fuzz_*_reader) maxlen=65536 ;;
    *) maxlen=262144 ;;
  esac
  set +e
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$maxlen" \
    -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo 0)
  found=$(ls "$artifacts" | wc -l)
  line="$t: $runs runs, coverage $cov, corpus $(ls "$work" | wc -l) new inputs, $found findings (exit $rc)"
  echo "$line"
  summary="$summary$line
"
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then status=1; fi
done
printf '\nfuzz summary (%s s per target):\n%s' "$seconds" "$summary"
exit $status
