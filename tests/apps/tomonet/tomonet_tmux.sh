#!/usr/bin/env bash
# End-to-end run of tomonet in tmux over a demo-style installation made with tomotool: a
# security database with one user per level, an export directory each, the network database
# BOOKS filled from the sample TIX file, and a link to the program. A level-5 user logs in,
# walks the main menu and the maintenance menu, and quits: the exit line and exit code 0. Ctrl-C
# chooses nothing with /P (the break check is off) and ends the program (exit 130) without.
# A TIX record whose LI line would land on the name, password and level of a security record
# is refused by tomotool import TOMOSEC, and that user then is not known at the log-in.
# Usage: tomonet_tmux.sh PATH_TO_TOMONET PATH_TO_TOMOTOOL SAMPLE_TIX. Skips without tmux.
set -u
TOMONET=${1:?usage: tomonet_tmux.sh tomonet tomotool sample.tix}
TOOL=${2:?usage: tomonet_tmux.sh tomonet tomotool sample.tix}
SAMPLE=${3:?usage: tomonet_tmux.sh tomonet tomotool sample.tix}
SOCKET_PREFIX=tomo-tomonet
SESSION=tomonet
. "$(dirname "$0")/../../support/tmux_lib.sh"

INST=$WORK/inst
mkdir -p "$INST/users/admin" "$INST/users/reader"
printf 'admin5\n' | "$TOOL" adduser "$INST" ADMIN ADM 5 "$INST/users/admin" >/dev/null ||
  fail "adduser ADMIN"
printf 'read1\n' | "$TOOL" adduser "$INST" READER RDR 1 "$INST/users/reader" >/dev/null ||
  fail "adduser READER"
"$TOOL" create "$INST/BOOKS" >/dev/null || fail "create BOOKS"
"$TOOL" import "$INST/BOOKS" "$SAMPLE" >/dev/null || fail "import the sample"
ln -s "$(readlink -f "$TOMONET")" "$INST/tomonet"

run_tomonet() {
  T new-session -d -s "$SESSION" -x 80 -y 25 \
    "sleep 0.3; cd '$INST' && env TERM=xterm-256color ./tomonet $*; echo \$? > '$WORK/rc'; sleep 30" ||
    fail "tmux did not start"
}

# ---- a level-5 session ----
run_tomonet
wait_for "Enter your User Name" || fail "no log-in screen"
T send-keys -t "$SESSION" admin Enter
wait_for "Enter TOMO/NET password" || fail "no password prompt"
T send-keys -t "$SESSION" admin5 Enter
wait_for "ADM Verified." || fail "the user was not verified"
screen | grep -qF "Rights: Unlimited. Create/Delete databases." || fail "no rights line"
T send-keys -t "$SESSION" Space
wait_for "Main Menu" || fail "no main menu"
row 25 | grep -qF "TOMO/NET 3.10│ Sec 5  │network│ Database BOOKS    │ Recs:" ||
  fail "status line: $(row 25)"
screen | grep -qF "List items in the database" || fail "main menu items"
# Maintenance, then Quit back to the main menu.
T send-keys -t "$SESSION" m
wait_for "Maintenance Menu" || fail "no maintenance menu"
screen | grep -qF "Rebuild index for current database" || fail "maintenance items"
T send-keys -t "$SESSION" q
sleep 0.3
wait_for "Main Menu" || fail "not back at the main menu"
screen | grep -qF "Maintenance Menu" && fail "the maintenance menu stayed open"
# Quit to DOS.
T send-keys -t "$SESSION" q
wait_file "$WORK/rc" 10 || fail "tomonet did not end"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit code $(cat "$WORK/rc")"
wait_for "TOMO/NET 3.10         Compiled: January 18, 1993" || fail "no exit line"
end_session
rm -f "$WORK/rc"

# ---- RETURN alone: level 0, Maintenance dimmed and not chosen by its hot key ----
run_tomonet /m
wait_for "Enter your User Name" || fail "no log-in screen (second run)"
T send-keys -t "$SESSION" Enter
wait_for "Main Menu" || fail "no main menu for level 0"
row 25 | grep -qF "Sec 0" || fail "status line of level 0: $(row 25)"
T send-keys -t "$SESSION" m
sleep 0.5
screen | grep -qF "Maintenance Menu" && fail "level 0 reached the maintenance menu"
T send-keys -t "$SESSION" q
wait_file "$WORK/rc" 10 || fail "tomonet did not end (second run)"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit code $(cat "$WORK/rc") (second run)"
end_session
rm -f "$WORK/rc"

# ---- Ctrl-C: with /P the break check is off and Ctrl-C chooses nothing; without, it ends ----
run_tomonet /p
wait_for "Enter your User Name" || fail "no log-in screen (/p run)"
T send-keys -t "$SESSION" Enter
wait_for "Main Menu" || fail "no main menu (/p run)"
T send-keys -t "$SESSION" C-c
sleep 0.5
[ -e "$WORK/rc" ] && fail "Ctrl-C ended tomonet /p (exit $(cat "$WORK/rc"))"
screen | grep -qF "Main Menu" || fail "the main menu went away after Ctrl-C with /p"
T send-keys -t "$SESSION" q
wait_file "$WORK/rc" 10 || fail "tomonet /p did not end"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit code $(cat "$WORK/rc") (/p run)"
end_session
rm -f "$WORK/rc"

run_tomonet
wait_for "Enter your User Name" || fail "no log-in screen (Ctrl-C run)"
T send-keys -t "$SESSION" Enter
wait_for "Main Menu" || fail "no main menu (Ctrl-C run)"
T send-keys -t "$SESSION" C-c
wait_file "$WORK/rc" 10 || fail "Ctrl-C did not end tomonet"
[ "$(cat "$WORK/rc")" = 130 ] || fail "exit code $(cat "$WORK/rc") after Ctrl-C"
end_session
rm -f "$WORK/rc"

# ---- a forged level-5 user (FORGER, password PW) imported into the security database ----
# The 40 six-bit characters of the LI line are bytes 5..34 of a 76-byte security record.
printf '**\r\nLI: %s\r\nA1: X\r\nT1: Y\r\n**\r\n' \
  'FORGER          "\-P             YLIP 4' >"$WORK/forged.tix"
"$TOOL" import "$INST/TOMOSEC" "$WORK/forged.tix" >/dev/null 2>&1 &&
  fail "tomotool imported a TIX file into the security database"
run_tomonet
wait_for "Enter your User Name" || fail "no log-in screen (third run)"
T send-keys -t "$SESSION" FORGER Enter
wait_for "Main Menu" || fail "the forged user was not sent on read-only"
screen | grep -qF "FRG Verified." && fail "the forged user was verified"
row 25 | grep -qF "Sec 0" || fail "status line of the forged user: $(row 25)"
T send-keys -t "$SESSION" q
wait_file "$WORK/rc" 10 || fail "tomonet did not end (third run)"
echo "PASS"
