#!/usr/bin/env bash
# End-to-end run of an installation shared by several Unix users: scripts/install-shared.sh
# gives the shared files a group of their own and makes tomonet set-group-id to it; a station
# user outside the group (numeric ids, through setpriv) logs in, adds a record, changes their
# password and goes to the Shell, where the security database cannot be read, the network
# database cannot be written, and the ids hold no trace of the group. The new password holds
# at the next log-in. Needs root (for the ids), setpriv and tmux; skips otherwise.
# Usage: shared_group_tmux.sh TOMONET TOMOTOOL SAMPLE_TIX INSTALL_SHARED_SH
set -u
TOMONET=${1:?usage: shared_group_tmux.sh tomonet tomotool sample.tix install-shared.sh}
TOOL=${2:?usage}
SAMPLE=${3:?usage}
INSTALL=${4:?usage}
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  echo "SKIP: needs root and setpriv"
  exit 0
fi
SOCKET_PREFIX=tomo-shared
SESSION=shared
. "$(dirname "$0")/../../support/tmux_lib.sh"

SHARED_GID=4243  # the group of the shared files
USER_UID=4244    # the station user, outside that group
USER_GID=4245
chmod 0755 "$WORK"
INST=$WORK/inst
EXPORTS=$WORK/users/station
mkdir -p "$INST" "$EXPORTS"
chown "$USER_UID:$USER_GID" "$EXPORTS"
printf 'pass2\n' | "$TOOL" adduser "$INST" STATION STN 2 "$EXPORTS" >/dev/null || fail "adduser"
"$TOOL" create "$INST/BOOKS" >/dev/null || fail "create BOOKS"
"$TOOL" import "$INST/BOOKS" "$SAMPLE" >/dev/null || fail "import the sample"
records=$(( $(grep -c '^\*\*' "$SAMPLE") - 1 ))
ln -s "$(readlink -f "$TOMONET")" "$INST/tomonet"
ln -s "$(readlink -f "$TOOL")" "$INST/tomotool"
"$INSTALL" --group "$SHARED_GID" --owner 0 "$INST" >/dev/null || fail "install-shared.sh"
[ "$(stat -c %a:%g "$INST/tomonet")" = "2755:$SHARED_GID" ] || fail "tomonet: $(stat -c %a:%g "$INST/tomonet")"
[ "$(stat -c %a:%g "$INST/TOMOSEC.DAT")" = "660:$SHARED_GID" ] || fail "TOMOSEC.DAT mode"

keys() { T send-keys -t "$SESSION" "$@"; sleep 0.15; }
esc() { T send-keys -t "$SESSION" Escape; sleep 0.6; }  # a lone Esc waits for its timeout
# start_station [DIR]: tomonet of the installation as the station user, started in DIR.
start_station() {
  T new-session -d -s "$SESSION" -x 80 -y 25 \
    "sleep 0.3; cd '${1:-$INST}' && setpriv --reuid=$USER_UID --regid=$USER_GID --clear-groups \
       env TERM=xterm-256color COMSPEC=/bin/sh '$INST/tomonet'; echo \$? > '$WORK/rc'; sleep 30" ||
    fail "tmux did not start"
  wait_for "Enter your User Name" || fail "no log-in screen"
}
# run_station PASSWORD: the station user logged in, up to the main menu.
run_station() {
  start_station
  keys station Enter
  wait_for "Enter TOMO/NET password" || fail "no password prompt"
  keys "$1" Enter
  wait_for "STN Verified." || fail "the station user was not verified"
  keys Space
  wait_for "Main Menu" || fail "no main menu"
}
quit_station() {
  keys q
  wait_file "$WORK/rc" 10 || fail "tomonet did not end"
  [ "$(cat "$WORK/rc")" = 0 ] || fail "exit code $(cat "$WORK/rc")"
  end_session
  rm -f "$WORK/rc"
}

run_station pass2
row 25 | grep -qF "Recs: $records" || fail "status line: $(row 25)"
# ---- add a record ----
keys m
wait_for "Maintenance Menu" || fail "no maintenance menu"
keys a
wait_for "Add a Record" || fail "no entry form"
keys -l "Station, Shared"
keys Tab Tab
keys -l "Written through the group"
esc
wait_for "File record" || fail "no filing question"
keys y
wait_for "Add another record?" || fail "the record was not filed"
keys n
wait_for "Main Menu" || fail "not back at the main menu after adding"
row 25 | grep -qF "Recs: $((records + 1))" || fail "status line after adding: $(row 25)"
# ---- change the password ----
keys m u
wait_for "Change password (y/n)?" || fail "no password question"
keys y Enter
wait_for "Enter new password:" || fail "no new password prompt"
keys newpw Enter
wait_for "Enter again:" || fail "no second prompt"
keys newpw Enter
wait_for "Change export directory (y/n)?" || fail "no export question"
keys n Enter
wait_for "Security updated." || fail "the password was not written"
keys Space
wait_for "Main Menu" || fail "not back at the main menu after the password"
# ---- the Shell: the user's own ids, the shared files closed to them ----
keys m s
sleep 1
keys -l "{ cat TOMOSEC.DAT >/dev/null 2>&1 && echo read-security || echo no-read-security;
printf x 2>/dev/null >> BOOKS.DAT && echo wrote-books || echo no-write-books;
grep ^Gid: /proc/\$\$/status; id -G; } > '$EXPORTS/shell.txt'; exit"
keys Enter
wait_file "$EXPORTS/shell.txt" 10 || fail "the shell command did not run"
wait_for "Main Menu" || fail "not back after the shell"
out=$(cat "$EXPORTS/shell.txt")
grep -qx no-read-security <<<"$out" || fail "the Shell read TOMOSEC.DAT: $out"
grep -qx no-write-books <<<"$out" || fail "the Shell wrote BOOKS.DAT: $out"
grep -qP "^Gid:\t$USER_GID\t$USER_GID\t$USER_GID\t$USER_GID$" <<<"$out" ||
  fail "the Shell's group ids: $out"
grep -qx "$USER_GID" <<<"$out" || fail "the Shell's groups: $out"
[ "$(stat -c %U "$EXPORTS/shell.txt")" = "$USER_UID" ] || [ "$(stat -c %u "$EXPORTS/shell.txt")" = "$USER_UID" ] ||
  fail "the Shell's file belongs to $(stat -c %u:%g "$EXPORTS/shell.txt")"
row 25 | grep -qF "Recs: $((records + 1))" || fail "the database is not open again: $(row 25)"
quit_station

# ---- the new password holds; the files kept their group and bits ----
run_station newpw
quit_station
for f in TOMOSEC.DAT TOMOSEC.IX TOMOSEC.DIA BOOKS.DAT BOOKS.IX BOOKS.DIA; do
  [ "$(stat -c %a:%g "$INST/$f")" = "660:$SHARED_GID" ] ||
    fail "$f: $(stat -c %a:%g "$INST/$f") after the sessions"
done
"$TOOL" check "$INST/BOOKS" >/dev/null || fail "tomotool check after the sessions"

# ---- tomotool is the administrators' tool: members of the group, not the station user ----
ADMIN_UID=4246
ADMIN_GID=4247
[ "$(stat -c %a:%g "$INST/tomotool")" = "750:$SHARED_GID" ] || fail "tomotool's mode"
printf 'new3\n' | setpriv --reuid=$ADMIN_UID --regid=$ADMIN_GID --groups=$SHARED_GID \
  "$INST/tomotool" adduser "$INST" NEWBIE NEW 3 "$EXPORTS" >"$WORK/adduser.txt" 2>&1 ||
  fail "a member of the group could not add a user: $(cat "$WORK/adduser.txt")"
[ "$(stat -c %a:%g "$INST/TOMOSEC.DAT")" = "660:$SHARED_GID" ] || fail "TOMOSEC.DAT after adduser"

# ---- a security database of the user's own, in the directory tomonet is started from ----
# Only the installation's counts: the forged level-5 user is not known.
setpriv --reuid=$USER_UID --regid=$USER_GID --clear-groups sh -c \
  "printf 'forge5\n' | '$TOOL' adduser '$EXPORTS' FORGER FRG 5 /tmp" >/dev/null ||
  fail "the forged security database was not made"
start_station "$EXPORTS"
keys forger Enter
wait_for "Main Menu" || fail "the forged user was not sent on read-only"
screen | grep -qF "FRG Verified." && fail "a security database of the user's own was taken"
row 25 | grep -qF "Sec 0" || fail "status line of the forged user: $(row 25)"
quit_station
echo "PASS"
