#!/usr/bin/env bash
# The web catalogue in headless Chromium (tests/apps/tomoweb/browser_test.js) over a database made with
# tomotool. Skips (77) where Chromium, node or puppeteer-core (TOMO_NODE_MODULES, installed by
# ./tomo test) is missing.
# Usage: browser_test.sh TOMOWEB TOMOTOOL SOURCE_DIR
set -euo pipefail
WEB=$1 TOOL=$2 SRC=$3
CHROMIUM=${TOMO_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
MODULES=${TOMO_NODE_MODULES:-$SRC/build/web-browser/node_modules}
if [ -z "$CHROMIUM" ] || ! command -v node >/dev/null || [ ! -d "$MODULES/puppeteer-core" ]; then
  echo "skipped: needs chromium, node and puppeteer-core in $MODULES"
  exit 77
fi
DIR=$(mktemp -d)
WEB_PID=""
cleanup() {
  [ -n "$WEB_PID" ] && kill "$WEB_PID" 2>/dev/null && wait "$WEB_PID" 2>/dev/null
  rm -rf "$DIR"
}
trap cleanup EXIT

# 25 records by one author (so the result has two pages), one of them also holding SEVEN.
{
  printf '**\r\n'
  for i in $(seq -w 1 25); do
    printf 'A1: Browser, N. %s\r\nT1: Paged record %s\r\n' "$i" "$i"
    [ "$i" = 07 ] && printf 'DE: seven\r\n'
    printf '**\r\n'
  done
} >"$DIR/paged.tix"
"$TOOL" create "$DIR/BOOKS" >/dev/null
"$TOOL" import "$DIR/BOOKS" "$SRC/scripts/sample.tix" >/dev/null
"$TOOL" import "$DIR/BOOKS" "$DIR/paged.tix" >/dev/null
"$TOOL" search "$DIR/BOOKS" --author browser --tix --limit 1000 >"$DIR/expected.tix"

"$WEB" "$DIR/BOOKS" --listen 127.0.0.1:0 --threads 8 >"$DIR/web.out" 2>&1 &
WEB_PID=$!
for _ in $(seq 1 300); do
  grep -q ' at http' "$DIR/web.out" && break
  sleep 0.1
done
URL=$(sed -n 's/.* at //p' "$DIR/web.out")
[ -n "$URL" ] || { echo "tomoweb did not start"; cat "$DIR/web.out"; exit 1; }
mkdir -p "$DIR/downloads"
NODE_PATH=$MODULES node "$SRC/tests/apps/tomoweb/browser_test.js" "$URL" "$DIR/downloads" \
  "$DIR/expected.tix" "$CHROMIUM"
