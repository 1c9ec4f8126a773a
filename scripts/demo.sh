#!/usr/bin/env bash
# Makes (once) and starts the demo installation in ./demo: links to the programs, a security
# database with one demo user per level, an export directory for each, and the network
# database BOOKS filled from the sample TIX files. A second run reuses what is there. Run as
# root, it also gives the installation the shared group (scripts/install-shared.sh).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$ROOT/build/release
DEMO=${TOMO_DEMO_DIR:-$ROOT/demo}
DATA=${TOMO_SHARED_DATA:-$ROOT/../shared/data}
TOOL=$BIN/apps/tomotool/tomotool

# name password stamp level: the demo users, one per security level.
USERS=(
  "READER read1 RDR 1"
  "ADDER add2 ADD 2"
  "EDITOR edit3 EDT 3"
  "MANAGER manage4 MGR 4"
  "ADMIN admin5 ADM 5"
)

# An export directory is at most 39 characters long (the security record's field): a deep
# checkout keeps the users' directories under /tmp instead.
EXPORTS=$DEMO/users
[ $(( ${#EXPORTS} + 9 )) -le 39 ] || EXPORTS=/tmp/tomodemo-$(id -u)
mkdir -p "$DEMO" "$EXPORTS"
for prog in apps/tomonet/tomonet apps/tomoadm/tomoadm repair/tfix apps/tomotool/tomotool apps/tomoweb/tomoweb; do
  [ -x "$BIN/$prog" ] && ln -sfn "$BIN/$prog" "$DEMO/$(basename "$prog")"
done
# The help text that Information shows, unless the installation has its own.
[ -f "$DEMO/TOMONET.HLP" ] || cp "$ROOT/services/TOMONET.HLP" "$DEMO/TOMONET.HLP"

if [ ! -f "$DEMO/TOMOSEC.DAT" ]; then
  for u in "${USERS[@]}"; do
    read -r name pass stamp level <<<"$u"
    lower=$(echo "$name" | tr 'A-Z' 'a-z')
    mkdir -p "$EXPORTS/$lower"
    printf '%s\n' "$pass" | "$TOOL" adduser "$DEMO" "$name" "$stamp" "$level" "$EXPORTS/$lower" >/dev/null
  done
fi

if [ ! -f "$DEMO/BOOKS.DAT" ]; then
  "$TOOL" create "$DEMO/BOOKS" >/dev/null
  shopt -s nullglob
  files=("$DATA"/*.tix "$DATA"/*.TIX)
  [ ${#files[@]} -gt 0 ] || files=("$ROOT/scripts/sample.tix")
  for f in "${files[@]}"; do "$TOOL" import "$DEMO/BOOKS" "$f"; done
fi

# Run as root, the installation is set up for several Unix users: the shared files belong to
# the group tomonet (made when missing), tomonet runs set-group-id to it.
if [ "$(id -u)" = 0 ]; then
  "$ROOT/scripts/install-shared.sh" --group "${TOMO_SHARED_GROUP:-tomonet}" "$DEMO" || true
else
  echo "(a one-user installation: run as root to give it the shared group, INSTALL.md)"
fi

echo "TOMO/NET demo installation: $DEMO"
echo "Demo users (name / password / level):"
for u in "${USERS[@]}"; do
  read -r name pass stamp level <<<"$u"
  echo "  $name / $pass / $level"
done
"$TOOL" check "$DEMO/BOOKS" | tail -1

cd "$DEMO"
# The web catalogue of BOOKS beside the stations, on loopback (TOMO_WEB_PORT, default 8080; a
# free port when that one is taken), ended when the demo ends.
WEB_PID=""
start_web() {  # start_web PORT: true when it listens
  : >tomoweb.log
  ./tomoweb BOOKS --listen "127.0.0.1:$1" >tomoweb.log 2>&1 &
  WEB_PID=$!
  for _ in $(seq 1 50); do
    grep -q ' at http' tomoweb.log && return 0
    kill -0 "$WEB_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill "$WEB_PID" 2>/dev/null || true
  WEB_PID=""
  return 1
}
if [ -x "$DEMO/tomoweb" ]; then
  if start_web "${TOMO_WEB_PORT:-8080}" || start_web 0; then
    echo "Web catalogue: $(sed -n 's/.* at //p' tomoweb.log)"
    trap '[ -n "$WEB_PID" ] && kill "$WEB_PID" 2>/dev/null' EXIT
  else
    echo "(the web catalogue did not start: see $DEMO/tomoweb.log)"
  fi
fi
if [ -x "$DEMO/tomonet" ]; then
  ./tomonet "$@"
  exit $?
fi
echo "(tomonet itself is not built yet; showing the text-mode toolkit's gallery instead)"
if [ -t 0 ] && [ -t 1 ]; then exec "$BIN/apps/gallery/tomogallery"; fi
