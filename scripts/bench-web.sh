#!/usr/bin/env bash
# The web catalogue under load (docs/bench.md, "tomoweb"): tomoweb at loopback over a database
# of N bench records, C concurrent clients of wrk doing author-prefix searches (the result
# page, HTML) for D seconds while a station imports beside it; then a full-record text search
# through tomoweb against the same search in tomotool search.
#   scripts/bench-web.sh [--n N] [--dir DIR] [--clients C] [--seconds D] [--import K]
#                        [--import-alone]
# Defaults: N 1,000,000, DIR /tmp/tomoweb-bench, C 64, D 10, K 20,000 records imported.
# Needs the release build (./tomo build; tomobench: cmake --build build/release --target
# tomobench) and wrk. The database of N records is made once (tomobench W1) and kept in
# DIR/base; every run works on a fresh copy of it (DIR/run), so runs do not grow it. The import
# is timed (records per second from its start to its end); --import-alone also times the same
# import into a fresh copy with nothing beside it, the rate to hold the one beside the load
# against.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$ROOT/build/release
N=1000000 DIR=/tmp/tomoweb-bench CLIENTS=64 SECONDS_RUN=10 IMPORT=20000 ALONE=no
usage="usage: bench-web.sh [--n N] [--dir DIR] [--clients C] [--seconds D] [--import K] [--import-alone]"
while [ $# -gt 0 ]; do
  case "$1" in
    --n) N=$2; shift 2 ;;
    --dir) DIR=$2; shift 2 ;;
    --clients) CLIENTS=$2; shift 2 ;;
    --seconds) SECONDS_RUN=$2; shift 2 ;;
    --import) IMPORT=$2; shift 2 ;;
    --import-alone) ALONE=yes; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ "$SECONDS_RUN" -ge 1 ] && [ "$SECONDS_RUN" -le 120 ] || { echo "--seconds: 1 to 120" >&2; exit 2; }
command -v wrk >/dev/null || { echo "bench-web: needs wrk (apt-get install wrk)" >&2; exit 1; }
TOOL=$BIN/apps/tomotool/tomotool WEB=$BIN/apps/tomoweb/tomoweb BENCH=$BIN/bench/tomobench
for p in "$TOOL" "$WEB" "$BENCH"; do
  [ -x "$p" ] || { echo "bench-web: $p is not built" >&2; exit 1; }
done
BASE=$DIR/base DB=$DIR/run/o1
mkdir -p "$BASE" "$DIR/run"
if [ ! -f "$BASE/o1.DAT" ] || [ "$(cat "$BASE/records" 2>/dev/null)" != "$N" ]; then
  echo "bench-web: making $N records in $BASE/o1 (tomobench W1)"
  rm -f "$BASE"/o1.* "$BASE/records"
  "$BENCH" --n "$N" --workloads W1 --dir "$BASE" >"$BASE/load.log"
  rm -f "$BASE"/sq1.db*
  echo "$N" >"$BASE/records"
fi
# A fresh copy of the base database in DIR/run (no station has it open).
fresh() {
  rm -f "$DIR"/run/o1.*
  for f in "$BASE"/o1.*; do cp --sparse=always "$f" "$DIR/run/"; done
  # The copy's gigabytes go to the disk now, not as write-back throttling the import later.
  sync "$DIR"/run/o1.*
}
now() { date +%s.%N; }
WORK=$(mktemp -d)
WEB_PID="" IMPORT_PID=""
cleanup() {
  [ -n "$IMPORT_PID" ] && kill "$IMPORT_PID" 2>/dev/null && wait "$IMPORT_PID" 2>/dev/null
  [ -n "$WEB_PID" ] && kill "$WEB_PID" 2>/dev/null && wait "$WEB_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

fresh
# Four-letter prefixes of authors in the database (what a reader types).
"$TOOL" search "$DB" --text e --limit 4000 | cut -f2 | cut -c1-4 | grep -E '^[A-Za-z]{4}$' |
  sort -u >"$WORK/prefixes"
echo "bench-web: $(wc -l <"$WORK/prefixes") distinct author prefixes"
cat >"$WORK/prefix.lua" <<LUA
local paths = {}
for line in io.lines("$WORK/prefixes") do paths[#paths + 1] = "/search?kind=author&q=" .. line end
local i = math.random(#paths)
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
done = function(summary, latency, requests)
  io.write(string.format("result requests=%d errors=%d seconds=%.2f p50_ms=%.3f p99_ms=%.3f\n",
    summary.requests, summary.errors.status + summary.errors.connect + summary.errors.read +
    summary.errors.write + summary.errors.timeout, summary.duration / 1e6,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
LUA

# The station beside: K new records in one TIX file, imported while the load runs.
awk -v k="$IMPORT" 'BEGIN { printf "**\r\n";
  for (i = 1; i <= k; i++) printf "A1: Importer, %06d\r\nT1: Imported during the load %d\r\nDE: bench import\r\n**\r\n", i, i }' \
  >"$WORK/import.tix"

"$WEB" "$DB" --listen 127.0.0.1:0 --threads $((CLIENTS + 8)) >"$WORK/web.out" 2>&1 &
WEB_PID=$!
for _ in $(seq 1 100); do grep -q ' at http' "$WORK/web.out" && break; sleep 0.1; done
URL=$(sed -n 's/.* at //p' "$WORK/web.out")
[ -n "$URL" ] || { echo "bench-web: tomoweb did not start"; cat "$WORK/web.out"; exit 1; }
URL=${URL%/}

# The import, timed from its start to its end (seconds into WORK/import.secs).
timed_import() {
  local start
  start=$(now)
  "$TOOL" import "$1" "$WORK/import.tix" >"$WORK/import.log" 2>&1 || true
  awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.3f\n", b - a }' >"$WORK/import.secs"
}
rate() { awk -v k="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? k / s : 0) }'; }

# A catalogue in service is warm: one unmeasured second of the same load first.
wrk -t4 -c"$CLIENTS" -d1s -s "$WORK/prefix.lua" "$URL" >/dev/null
before=$("$TOOL" search "$DB" --author "IMPORTER, " --count || true)
timed_import "$DB" &
IMPORT_PID=$!
wrk -t4 -c"$CLIENTS" -d"${SECONDS_RUN}s" --latency -s "$WORK/prefix.lua" "$URL" >"$WORK/wrk.out"
importing=no
kill -0 "$IMPORT_PID" 2>/dev/null && importing=yes
wait "$IMPORT_PID" || true
IMPORT_PID=""
beside_s=$(cat "$WORK/import.secs")
after=$("$TOOL" search "$DB" --author "IMPORTER, " --count || true)
line=$(grep '^result ' "$WORK/wrk.out")
requests=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$line")
secs=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
echo "prefix searches: $(awk -v r="$requests" -v s="$secs" 'BEGIN { printf "%.0f", r / s }') requests/s," \
     "$line, $CLIENTS clients; import beside: records by Importer ${before:-0} -> ${after:-0}," \
     "still importing when the load ended: $importing;" \
     "import $IMPORT records in ${beside_s}s: $(rate "$IMPORT" "$beside_s") records/s"

# Full-record text search: tomoweb (one request, the whole scan) against tomotool search.
best() { sort -n | head -1; }
for term in QXJZVW TYPOGRAPHY; do
  tool_s=$(for _ in 1 2 3; do
    { /usr/bin/time -f %e "$TOOL" search "$DB" --text "$term" --limit 1000 --count 2>&1 >/dev/null ||
      true; } | tail -1
  done | best)
  web_s=$(for _ in 1 2 3; do
    curl -s -o /dev/null -w '%{time_total}\n' "$URL/api/search?kind=text&q=$term"
  done | best)
  echo "text search $term: tomoweb ${web_s}s, tomotool search ${tool_s}s," \
       "ratio $(awk -v a="$web_s" -v b="$tool_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done

if [ "$ALONE" = yes ]; then
  kill "$WEB_PID" 2>/dev/null && wait "$WEB_PID" 2>/dev/null || true
  WEB_PID=""
  fresh
  timed_import "$DB"
  alone_s=$(cat "$WORK/import.secs")
  echo "import alone: $IMPORT records in ${alone_s}s: $(rate "$IMPORT" "$alone_s") records/s" \
       "(beside the load $(awk -v a="$alone_s" -v b="$beside_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') of it)"
fi
