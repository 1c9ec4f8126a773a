#!/usr/bin/env bash
# End-to-end run of the maintenance operations in tmux over a demo-style installation: a
# level-5 user imports a TIX file of their export directory, replaces a word in every title
# automatically, totals the values, views the TIX file, reads the help file, runs a command in
# the command interpreter and comes back; tomotool check passes afterwards.
# Usage: maintenance_tmux.sh TOMONET TOMOTOOL SAMPLE_TIX HELP_FILE. Skips without tmux.
set -u
TOMONET=${1:?usage: maintenance_tmux.sh tomonet tomotool sample.tix TOMONET.HLP}
TOOL=${2:?usage}
SAMPLE=${3:?usage}
HELP=${4:?usage}
SOCKET_PREFIX=tomo-maint
SESSION=maint
. "$(dirname "$0")/../../support/tmux_lib.sh"

admin_installation "$TOOL" "$TOMONET"
cp "$SAMPLE" "$ADMIN_EXPORTS/NEW.TIX"
cp "$HELP" "$INST/TOMONET.HLP"
# wait_gone TEXT [SECONDS]: polls until TEXT is no longer on the screen (bounded).
wait_gone() {
  local text=$1 limit=${2:-10} i
  for ((i = 0; i < limit * 10; i++)); do
    screen | grep -qF -- "$text" || return 0
    sleep 0.1
  done
  return 1
}
records=$(grep -c '^\*\*' "$SAMPLE")
records=$((records - 1))  # the first line of a TIX file is its head

login_admin COMSPEC=/bin/sh

# Import: the question, the pick list of the export directory, the counter and Done.
T send-keys -t "$SESSION" m i
wait_for "Continue with this function?" || fail "no import question"
T send-keys -t "$SESSION" y
wait_for "NEW.TIX" || fail "the TIX file is not offered"
T send-keys -t "$SESSION" Enter
wait_for "Done." 20 || fail "the import did not finish"
screen | grep -qF "Records Added: $records" || fail "counter: expected $records"
row 25 | grep -qF "Records in file: $records" || fail "summary line: $(row 25)"
T send-keys -t "$SESSION" Space
wait_for "Main Menu" || fail "not back at the main menu after the import"

# Global replace in titles, automatic.
T send-keys -t "$SESSION" m g
wait_for "Continue (y/n)?" || fail "no replace warning"
T send-keys -t "$SESSION" y
wait_for "Select field to change" || fail "no field question"
T send-keys -t "$SESSION" t
wait_for "Find >>" || fail "no find prompt"
T send-keys -t "$SESSION" "the" Enter
wait_for "Replace with >>" || fail "no replace prompt"
T send-keys -t "$SESSION" "THE" Enter
wait_for "Ignore case?" || fail "no case question"
T send-keys -t "$SESSION" n
wait_for "Begin change?" || fail "no begin question"
T send-keys -t "$SESSION" y
if wait_for "Make this change?" 5; then T send-keys -t "$SESSION" a; fi
wait_for "Find / Replace complete" 20 || fail "the replacement did not finish"
T send-keys -t "$SESSION" Space
wait_for "Main Menu" || fail "not back after the replacement"

# The value total.
T send-keys -t "$SESSION" m v
wait_for "Number of valid records: $records" 20 || fail "value total"
screen | grep -qF 'Total value (all items): $' || fail "no total"
T send-keys -t "$SESSION" Space
wait_for "Main Menu" || fail "not back after the total"

# View the TIX file (the list holds ../ first), its commands window, Esc.
T send-keys -t "$SESSION" v
wait_for "Return/Double Click = View File" || fail "no viewer pick list"
T send-keys -t "$SESSION" Down Enter
wait_for "F1 = Help" || fail "the file is not shown"
T send-keys -t "$SESSION" F1
wait_for "Browser Commands" || fail "no commands window"
T send-keys -t "$SESSION" Space
sleep 0.3
T send-keys -t "$SESSION" Escape
wait_gone "F1 = Help" || fail "the viewer did not end"
wait_for "Main Menu" || fail "not back after viewing"

# Help.
T send-keys -t "$SESSION" i
wait_for "User's Guide" || fail "the help file is not shown"
T send-keys -t "$SESSION" Escape
wait_gone "F1 = Help" || fail "the help did not end"
wait_for "Main Menu" || fail "not back after the help"

# The command interpreter: run a command, exit, back at the menus with the database open.
T send-keys -t "$SESSION" m s
sleep 1
T send-keys -t "$SESSION" "echo shell-ran > '$WORK/shell.txt'; exit" Enter
wait_file "$WORK/shell.txt" 10 || fail "the command did not run"
wait_for "Main Menu" || fail "not back after the shell"
row 25 | grep -qF "Recs: $records" || fail "status line after the shell: $(row 25)"

T send-keys -t "$SESSION" q
wait_file "$WORK/rc" 10 || fail "tomonet did not end"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit code $(cat "$WORK/rc")"
end_session
"$TOOL" check "$INST/BOOKS" >/dev/null || fail "tomotool check after the session"
echo "PASS"
