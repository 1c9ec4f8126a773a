#!/usr/bin/env bash
# End-to-end run of tomoadm in tmux: on a real terminal the screen is cleared and written by
# cursor position, the password shows as stars only, keys act without Enter, and the terminal
# modes are given back at the end and when the program is ended by SIGINT in the middle of a
# hidden entry. Usage: tomoadm_tmux.sh PATH_TO_TOMOADM. Skips (exit 0) when tmux is missing.
set -u
TOMOADM=${1:?usage: tomoadm_tmux.sh tomoadm}
SOCKET_PREFIX=tomo-admin
SESSION=adm
. "$(dirname "$0")/../../support/tmux_lib.sh"
# The pane records the program's process id (the inner shell becomes the program), then its
# exit status and the terminal modes it left.
start() {
  T new-session -d -s "$SESSION" -x 80 -y 25 \
    "sleep 0.3; env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm \
       sh -c 'echo \$\$ > \"$WORK/pid\"; exec \"$TOMOADM\" \"$WORK\"'; \
     echo \$? > '$WORK/rc'; stty -a > '$WORK/stty'; sleep 30" || fail "tmux did not start"
}
modes_restored() {
  wait_file "$WORK/stty" || fail "no terminal modes recorded ($1)"
  grep -qE '(^| )icanon( |$)' "$WORK/stty" || fail "canonical input not restored ($1)"
  grep -qE '(^| )echo( |$)' "$WORK/stty" || fail "echo not restored ($1)"
}

# ---- a whole session: add a user, look at the record, quit ----------------------------------
start
wait_for "Your choice (P/A/E/Q)?" || fail "the main menu did not appear"
[ "$(row 1)" = "TOMO/NET Security                                                Release 1.3" ] ||
  fail "title row"
row 2 | grep -qF "────────────" || fail "the rule is not drawn as U+2500"
T send-keys -t "$SESSION" a
wait_for "ADD A NEW USER" || fail "the add screen did not open on the key alone"
wait_for "User Name (12 chars max):" || fail "no name prompt"
row 6 | grep -qF "User Name (12 chars max):" || fail "name prompt not on row 6"
T send-keys -t "$SESSION" "ann" Enter
wait_for "Password (11 chars max):" || fail "no password prompt"
T send-keys -t "$SESSION" "Tiger9x"
sleep 0.3
row 8 | grep -qF "Password (11 chars max): *******" || fail "the password does not show as stars"
screen | grep -qiF "tiger9x" && fail "the password is visible"
T send-keys -t "$SESSION" BSpace BSpace "9x" Enter
wait_for "User Stamp (3 characters):" || fail "no stamp prompt"
row 10 | grep -qF "User Stamp (3 characters):" || fail "stamp prompt not on row 10"
T send-keys -t "$SESSION" "AN" Enter
wait_for "Security Level (1-5):" || fail "no level prompt"
row 12 | grep -qF "Security Level (1-5):" || fail "level prompt not on row 12"
row 16 | grep -qF "Level 1: Read only access" || fail "level lines not from row 16"
T send-keys -t "$SESSION" "3" Enter
wait_for "Export Directory (40 chars):" || fail "no export directory prompt"
row 16 | grep -qF "Level 1" && fail "level lines not cleared"
# 41 characters are refused; the prompt is asked again on a row cleared to its end.
T send-keys -t "$SESSION" "/home/ann/a/directory/of/41/characters/xy" Enter
sleep 0.3
[ "$(row 12 | sed 's/ *$//')" = "Export Directory (40 chars):" ] ||
  fail "the refused directory left a tail: $(row 12)"
T send-keys -t "$SESSION" "/home/ann" Enter
wait_for "OK to file this record (y/n/q)?" || fail "no filing question"
T send-keys -t "$SESSION" y
wait_for "Record Filed. Press any key to continue" || fail "the record was not filed"
T send-keys -t "$SESSION" x
wait_for "Your choice (P/A/E/Q)?" || fail "no menu after filing"
T send-keys -t "$SESSION" e
wait_for "Command?" || fail "the record screen did not open"
row 1 | grep -qE '^User Record +record 1 of 1' || fail "record position not on row 1, column 50"
[ "$(row 10)" = "     User Name:    ANN" ] || fail "user name row: $(row 10)"
[ "$(row 11)" = "      Password:    *******" ] || fail "password row: $(row 11)"
[ "$(row 14)" = "Export Directory:  /HOME/ANN/" ] || fail "export directory row: $(row 14)"
row 18 | grep -qF "[E]dit   [D]elete" || fail "command line not on row 18"
screen | grep -qiF "tiger" && fail "the password is visible on the record screen"
T send-keys -t "$SESSION" q
wait_for "Your choice (P/A/E/Q)?" || fail "no menu after browsing"
T send-keys -t "$SESSION" q
wait_for "TOMO/NET security session finished..." || fail "the session did not end"
wait_file "$WORK/rc" || fail "no exit code"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit code $(cat "$WORK/rc")"
modes_restored "after quit"
[ -f "$WORK/TOMOSEC.DAT" ] || fail "no TOMOSEC.DAT"
T kill-session -t "$SESSION" >/dev/null 2>&1 || true
rm -f "$WORK/rc" "$WORK/stty" "$WORK/pid"

# ---- SIGINT while the password is typed gives the terminal back -----------------------------
start
wait_for "Your choice (P/A/E/Q)?" || fail "the main menu did not appear (second run)"
T send-keys -t "$SESSION" a
wait_for "User Name (12 chars max):" || fail "no name prompt (second run)"
T send-keys -t "$SESSION" "bob" Enter
wait_for "Password (11 chars max):" || fail "no password prompt (second run)"
T send-keys -t "$SESSION" "abc"
sleep 0.2
wait_file "$WORK/pid" || fail "no process id"
kill -INT "$(cat "$WORK/pid")"
wait_file "$WORK/rc" || fail "no exit after SIGINT"
[ "$(cat "$WORK/rc")" = 130 ] || fail "exit status after SIGINT: $(cat "$WORK/rc")"
[ "$(cat "$WORK/rc")" != 0 ] || fail "SIGINT did not end the program"
modes_restored "after SIGINT"
echo "PASS"
