# Shared helpers of the tmux end-to-end scripts. Source it after setting SOCKET_PREFIX and
# SESSION; it skips the script (exit 0) when tmux is missing, makes $WORK, defines T (tmux on a
# private socket), fail, wait_for, wait_file, screen and row, and cleans up on every exit.
if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed"
  exit 0
fi
SOCKET="$SOCKET_PREFIX-$$-$RANDOM"
WORK=$(mktemp -d)
export LANG=C.UTF-8 LC_ALL=C.UTF-8
T() { tmux -u -L "$SOCKET" -f /dev/null "$@"; }
cleanup() {
  T kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM HUP

fail() {
  echo "FAIL: $*"
  echo "---- screen ----"
  T capture-pane -p -t "$SESSION" 2>/dev/null || true
  exit 1
}
# wait_for TEXT [SECONDS]: polls the pane until TEXT appears (bounded).
wait_for() {
  local text=$1 limit=${2:-10} i
  for ((i = 0; i < limit * 10; i++)); do
    if T capture-pane -p -t "$SESSION" 2>/dev/null | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  return 1
}
# wait_file FILE [SECONDS]: polls until FILE exists and is not empty (bounded).
wait_file() {
  local f=$1 limit=${2:-10} i
  for ((i = 0; i < limit * 10; i++)); do
    [ -s "$f" ] && return 0
    sleep 0.1
  done
  return 1
}
screen() { T capture-pane -p -t "$SESSION"; }
# row N of the screen (from 1)
row() { screen | sed -n "${1}p"; }
# end_session: ends the session and waits (bounded) until its server is gone, so the next
# new-session on the socket starts a server of its own instead of meeting the exiting one.
end_session() {
  local i
  T kill-server >/dev/null 2>&1 || true
  for ((i = 0; i < 50; i++)); do
    T has-session >/dev/null 2>&1 || return 0
    sleep 0.1
  done
}
# admin_installation TOOL TOMONET [TIX]: $INST with the level-5 user ADMIN (password admin5,
# export directory $ADMIN_EXPORTS), the network database BOOKS (filled from TIX when given)
# and a link to the program.
admin_installation() {
  local tool=$1 tomonet=$2 tix=${3:-}
  INST=$WORK/inst
  ADMIN_EXPORTS=$INST/users/admin
  mkdir -p "$ADMIN_EXPORTS"
  printf 'admin5\n' | "$tool" adduser "$INST" ADMIN ADM 5 "$ADMIN_EXPORTS" >/dev/null ||
    fail "adduser ADMIN"
  "$tool" create "$INST/BOOKS" >/dev/null || fail "create BOOKS"
  if [ -n "$tix" ]; then "$tool" import "$INST/BOOKS" "$tix" >/dev/null || fail "import $tix"; fi
  ln -s "$(readlink -f "$tomonet")" "$INST/tomonet"
}
# login_admin [NAME=VALUE ...]: starts tomonet in $INST (with that environment besides TERM) and
# logs ADMIN in, up to the main menu; the exit code goes to $WORK/rc.
login_admin() {
  T new-session -d -s "$SESSION" -x 80 -y 25 \
    "sleep 0.3; cd '$INST' && env TERM=xterm-256color $* ./tomonet; echo \$? > '$WORK/rc'; sleep 30" ||
    fail "tmux did not start"
  wait_for "Enter your User Name" || fail "no log-in screen"
  T send-keys -t "$SESSION" admin Enter
  wait_for "Enter TOMO/NET password" || fail "no password prompt"
  T send-keys -t "$SESSION" admin5 Enter
  wait_for "ADM Verified." || fail "the user was not verified"
  T send-keys -t "$SESSION" Space
  wait_for "Main Menu" || fail "no main menu"
}
# press KEY TEXT: sends KEY to the session and waits for TEXT on its screen; fails the run with
# "no TEXT after KEY" when it does not come.
press() {
  T send-keys -t "$SESSION" "$1"
  wait_for "$2" || fail "no \"$2\" after $1"
}
