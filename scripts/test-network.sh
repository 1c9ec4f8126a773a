#!/usr/bin/env bash
# The sharing protocol between two machines: a GlusterFS volume with one brick on loopback,
# mounted twice, each client in a network namespace of its own (two "machines" that reach the
# server over their own links), and the multi-station tests run with half the stations on each
# mount. Everything started here is stopped again by its process id, also when a step fails.
#
#   scripts/test-network.sh run BUILD_DIR [--if-possible]   set up, test both mount kinds, tear down
#   scripts/test-network.sh up [tuned|default]               set up and leave it (for manual runs)
#   scripts/test-network.sh down                             tear down what `up` left
#
# Mount kinds: "tuned" is the configuration INSTALL.md recommends (clients with
# --direct-io-mode=yes, the volume's performance translators off); "default" is GlusterFS as it
# comes, whose clients cache data and sizes: the store must stay correct there too.
#
# --if-possible (the form ./tomo test uses): when something this run needs is missing (root,
# /dev/fuse, network namespaces, the packages, a free glusterd port) or the servers do not come
# up, say why and exit 0; only the recommended mounts are tested.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STATE=${TOMO_NET_DIR:-/tmp/tomo-net}
PERF_OPTIONS=(io-cache read-ahead quick-read write-behind stat-prefetch open-behind readdir-ahead)

say() { echo "test-network: $*"; }

# ---- the pieces, each recorded in $STATE/pids and $STATE/made so `down` undoes exactly them ----

remember() { echo "$1" >>"$STATE/made"; }
remember_pid() { echo "$1 $2" >>"$STATE/pids"; }

precheck() {
  [ "$(id -u)" -eq 0 ] || { echo "not running as root"; return 1; }
  [ -c /dev/fuse ] || { echo "/dev/fuse is missing"; return 1; }
  local probe="tomoprobe$$"
  ip netns add "$probe" 2>/dev/null || { echo "network namespaces cannot be made"; return 1; }
  ip netns del "$probe"
  if ! command -v glusterd >/dev/null || ! command -v glusterfs >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq glusterfs-server glusterfs-client \
      >"$STATE/apt.log" 2>&1 || {
      apt-get update -qq >>"$STATE/apt.log" 2>&1
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq glusterfs-server glusterfs-client \
        >>"$STATE/apt.log" 2>&1
    } || { echo "glusterfs-server/glusterfs-client cannot be installed"; return 1; }
  fi
  if pgrep -x glusterd >/dev/null; then echo "a glusterd already runs here (port 24007)"; return 1; fi
  return 0
}

# Two namespaces, each linked to this one by a veth pair; the brick listens on the first link's
# address of this side, which the second namespace reaches through its own link.
make_network() {
  local n=$(($$ % 200 + 20))
  NET_SERVER="10.$n.1.1"
  for c in 1 2; do
    local ns="tomo-c$c-$$" host="tn$$h$c" peer="tn$$c$c"
    ip netns add "$ns" && remember "netns $ns" || return 1
    ip link add "$host" type veth peer name "$peer" && remember "link $host" || return 1
    ip link set "$peer" netns "$ns" || return 1
    ip addr add "10.$n.$c.1/24" dev "$host" && ip link set "$host" up || return 1
    ip -n "$ns" addr add "10.$n.$c.2/24" dev "$peer" || return 1
    ip -n "$ns" link set "$peer" up && ip -n "$ns" link set lo up || return 1
    ip -n "$ns" route add default via "10.$n.$c.1" || return 1
  done
  echo "$NET_SERVER" >"$STATE/server"
}

start_glusterd() {
  mkdir -p "$STATE/glusterd" "$STATE/brick" "$STATE/log"
  sed "s#/var/lib/glusterd#$STATE/glusterd#" /etc/glusterfs/glusterd.vol >"$STATE/glusterd.vol"
  glusterd -f "$STATE/glusterd.vol" -p "$STATE/glusterd.pid" -l "$STATE/log/glusterd.log" \
    --xlator-option "management.glusterd-sockfile=$STATE/glusterd.sock" || return 1
  for _ in $(seq 100); do [ -s "$STATE/glusterd.pid" ] && [ -S "$STATE/glusterd.sock" ] && break; sleep 0.1; done
  [ -s "$STATE/glusterd.pid" ] || return 1
  remember_pid glusterd "$(cat "$STATE/glusterd.pid")"
  for _ in $(seq 50); do cli volume list >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}

cli() { gluster --mode=script --glusterd-sock="$STATE/glusterd.sock" --log-file="$STATE/log/cli.log" "$@"; }

VOLUME="tomo$$"
make_volume() {
  local server
  server=$(cat "$STATE/server")
  cli volume create "$VOLUME" "$server:$STATE/brick/b" force >/dev/null || return 1
  echo "$VOLUME" >"$STATE/volume"
  cli volume start "$VOLUME" >/dev/null || return 1
  remember "volume $VOLUME"
  local pid=""
  for _ in $(seq 50); do
    pid=$(cat /var/run/gluster/vols/"$VOLUME"/*.pid 2>/dev/null | head -1)
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && break
    sleep 0.2
  done
  [ -n "$pid" ] || return 1
  remember_pid brick "$pid"
}

configure_volume() {  # tuned | default
  local value=on
  [ "$1" = tuned ] && value=off
  for o in "${PERF_OPTIONS[@]}"; do cli volume set "$VOLUME" "performance.$o" "$value" >/dev/null || return 1; done
  # The defaults of 10.3 leave some of these off already; "default" means as GlusterFS comes.
  [ "$1" = default ] && { cli volume reset "$VOLUME" all >/dev/null || return 1; }
  return 0
}

mount_clients() {  # tuned | default
  local server extra=()
  server=$(cat "$STATE/server")
  [ "$1" = tuned ] && extra=(--direct-io-mode=yes)
  for c in 1 2; do
    mkdir -p "$STATE/m$c"
    rm -f "$STATE/client$c.pid"
    nsenter --net="/run/netns/tomo-c$c-$(cat "$STATE/owner")" glusterfs --volfile-server="$server" \
      --volfile-id="$VOLUME" "${extra[@]}" --pid-file="$STATE/client$c.pid" \
      --log-file="$STATE/log/client$c-$1.log" "$STATE/m$c" || return 1
    for _ in $(seq 50); do [ -s "$STATE/client$c.pid" ] && break; sleep 0.1; done
    remember_pid "client$c" "$(cat "$STATE/client$c.pid")"
    remember "mount $STATE/m$c"
    for _ in $(seq 50); do mountpoint -q "$STATE/m$c" && stat "$STATE/m$c" >/dev/null 2>&1 && break; sleep 0.1; done
    mountpoint -q "$STATE/m$c" || return 1
  done
}

unmount_clients() {
  for c in 1 2; do
    mountpoint -q "$STATE/m$c" 2>/dev/null && { umount "$STATE/m$c" 2>/dev/null || umount -l "$STATE/m$c"; }
    if [ -s "$STATE/client$c.pid" ]; then stop_pid "$(cat "$STATE/client$c.pid")"; rm -f "$STATE/client$c.pid"; fi
  done
}

stop_pid() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
}

down() {
  [ -d "$STATE" ] || return 0
  unmount_clients
  if [ -f "$STATE/made" ] && grep -q '^volume ' "$STATE/made" && [ -S "$STATE/glusterd.sock" ]; then
    local vol
    vol=$(awk '/^volume /{print $2}' "$STATE/made" | tail -1)
    timeout 30 gluster --mode=script --glusterd-sock="$STATE/glusterd.sock" \
      --log-file="$STATE/log/cli.log" volume stop "$vol" force >/dev/null 2>&1
  fi
  if [ -f "$STATE/pids" ]; then  # newest first: clients, brick, glusterd
    tac "$STATE/pids" | while read -r _ pid; do stop_pid "$pid"; done
  fi
  if [ -f "$STATE/made" ]; then
    tac "$STATE/made" | while read -r kind what; do
      case "$kind" in
        netns) ip netns del "$what" 2>/dev/null ;;
        link) ip link del "$what" 2>/dev/null ;;
        volume) rm -rf /var/run/gluster/vols/"$what" ;;
      esac
    done
  fi
  rm -rf "$STATE"
}

up() {  # tuned | default; on failure prints why
  down
  mkdir -p "$STATE"
  echo $$ >"$STATE/owner"
  make_network || { echo "the network namespaces could not be linked"; return 1; }
  start_glusterd || { echo "glusterd did not start (see $STATE/log)"; return 1; }
  make_volume || { echo "the volume could not be made and started"; return 1; }
  configure_volume "$1" || { echo "the volume could not be configured"; return 1; }
  mount_clients "$1" || { echo "the clients could not mount the volume"; return 1; }
}

remount() {  # tuned | default
  unmount_clients
  configure_volume "$1" && mount_clients "$1"
}

# ---- the run ------------------------------------------------------------------------------------

# Figures: uncontended costs through one mount (the other mount's client holds a station open),
# against the local disk.
measure() {  # BUILD_DIR KIND
  local station="$1/tests/store/station/tomostation" tool="$1/apps/tomotool/tomotool"
  local local_dir="$STATE/local" net="$STATE/m1/measure-$2"
  mkdir -p "$local_dir" "$net"
  for where in "$local_dir" "$net"; do
    "$tool" create "$where/BOOKS" >/dev/null || return 1
    "$station" measure "$where/BOOKS" 2000 | sed "s#^#  $([ "$where" = "$local_dir" ] && echo local || echo "$2 mount"): #"
  done
  rm -rf "$local_dir" "$net"
}

# A GlusterFS 10.3 client stopped answering (and after 42 s dropped its connection: "Transport
# endpoint is not connected") under sixteen stations stepping without pause on one mount, with
# either mount kind (not every time): that case stays out of the network run.
SKIPS="-StationFiles.WriterGetsTheLockBesideBusyReaders"

# Whether a client of this run lost its server (the GlusterFS fault above, not the store's).
client_lost() {
  grep -l "rpc_clnt_ping_timer_expired\|Transport endpoint is not connected" "$STATE"/log/client*-"$1".log 2>/dev/null | head -1
}

CHILD=""
run_kind() {  # BUILD_DIR KIND
  local build=$1 kind=$2 log="$STATE/log/station-$2.txt" filter=""
  say "$kind mounts: station tests with half the stations on each client"
  filter="--gtest_filter=$SKIPS"
  TOMO_STRESS_VIEWS="$STATE/m1:$STATE/m2" timeout 900 \
    "$build/tests/store/station/station_tests" $filter >"$log" 2>&1 &
  CHILD=$!
  wait "$CHILD"
  local rc=$?
  CHILD=
  grep -E '^\[ *(OK|FAILED|SKIPPED) *\]|records live|lock wait|the next lock took|rounds left|^(writer|reader) [0-9]+:' "$log" |
    sed 's/^/  /'
  local lost
  lost=$(client_lost "$kind")
  if [ -n "$lost" ]; then
    say "$kind mounts: INCONCLUSIVE: a GlusterFS client lost its server ($lost)"
    tail -5 "$lost"
    [ $rc -ne 0 ] && cat "$log"
    return 2
  fi
  measure "$build" "$kind" || say "$kind mounts: the measurement could not run"
  if [ $rc -ne 0 ]; then
    say "$kind mounts: FAILED (exit $rc); the whole output follows"
    cat "$log"
    return 1
  fi
  return 0
}

cmd_run() {
  local build=${1:?usage: test-network.sh run BUILD_DIR [--if-possible]} optional=${2:-}
  build=$(cd "$build" && pwd)
  mkdir -p "$STATE"
  local why
  if ! why=$(precheck); then
    if [ "$optional" = --if-possible ]; then say "skipped: $why"; rm -rf "$STATE"; return 0; fi
    say "cannot run: $why"; return 1
  fi
  trap down EXIT
  trap '[ -n "$CHILD" ] && kill "$CHILD" 2>/dev/null; exit 130' INT TERM
  if ! why=$(up tuned); then
    if [ "$optional" = --if-possible ]; then say "skipped: $why"; return 0; fi
    say "cannot run: $why"; return 1
  fi
  local rc=0 inconclusive=0 r
  run_kind "$build" tuned
  r=$?; [ $r -eq 2 ] && inconclusive=1; [ $r -eq 1 ] && rc=1
  # The default mounts show what the store does on its own where INSTALL.md says not to go;
  # the test run of every build (--if-possible) keeps to the recommended ones.
  if [ "$optional" = --if-possible ]; then
    say "default mounts: left to ./tomo test-network"
  elif remount default; then
    run_kind "$build" default
    r=$?; [ $r -eq 2 ] && inconclusive=1; [ $r -eq 1 ] && rc=1
  else
    say "default mounts could not be made"; rc=1
  fi
  if [ $rc -ne 0 ]; then say "FAILED"; return 1; fi
  if [ $inconclusive -ne 0 ]; then
    say "inconclusive: GlusterFS itself failed (above)"
    [ "$optional" = --if-possible ] && return 0
    return 1
  fi
  say "passed"
  return 0
}

case "${1:-}" in
  run) shift; cmd_run "$@" ;;
  up)
    shift
    down
    mkdir -p "$STATE"
    why=$(precheck) || { say "cannot run: $why"; exit 1; }
    if why=$(up "${1:-tuned}"); then
      echo "$$" >"$STATE/owner.done"
      say "mounted: $STATE/m1 $STATE/m2 (TOMO_STRESS_VIEWS=$STATE/m1:$STATE/m2)"
    else
      say "cannot run: $why"; down; exit 1
    fi ;;
  down) down ;;
  *) echo "usage: scripts/test-network.sh run BUILD_DIR [--if-possible] | up [tuned|default] | down" >&2; exit 2 ;;
esac
