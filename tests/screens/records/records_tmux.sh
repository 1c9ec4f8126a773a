#!/usr/bin/env bash
# End-to-end run of the record screens in tmux over a demo-style installation: a level-3 user
# adds two records (the second a clone, with a note and keywords, the keywords checked with
# Alt-V), browses to them, edits one, transfers and prints it (row 25 says "Printing..." while
# the print command holds the station), deletes the other and quits; then the
# database passes tomotool check and TRANSFER.TIX holds the transferred record.
# Usage: records_tmux.sh PATH_TO_TOMONET PATH_TO_TOMOTOOL SAMPLE_TIX. Skips without tmux.
set -u
TOMONET=${1:?usage: records_tmux.sh tomonet tomotool sample.tix}
TOOL=${2:?usage: records_tmux.sh tomonet tomotool sample.tix}
SAMPLE=${3:?usage: records_tmux.sh tomonet tomotool sample.tix}
SOCKET_PREFIX=tomo-records
SESSION=records
. "$(dirname "$0")/../../support/tmux_lib.sh"

INST=$WORK/inst
mkdir -p "$INST/users/edt"
printf 'edit3\n' | "$TOOL" adduser "$INST" EDITOR EDT 3 "$INST/users/edt" >/dev/null ||
  fail "adduser EDITOR"
"$TOOL" create "$INST/BOOKS" >/dev/null || fail "create BOOKS"
"$TOOL" import "$INST/BOOKS" "$SAMPLE" >/dev/null || fail "import the sample"
ln -s "$(readlink -f "$TOMONET")" "$INST/tomonet"
# The printer: a command that takes the printout and holds the station until it is let go.
printf '#!/bin/sh\ncat >"%s/printed"\nwhile [ ! -e "%s/print-go" ]; do sleep 0.1; done\n' \
  "$WORK" "$WORK" >"$WORK/printer.sh"
chmod +x "$WORK/printer.sh"
keys() { T send-keys -t "$SESSION" "$@"; sleep 0.15; }
esc() { T send-keys -t "$SESSION" Escape; sleep 0.6; }  # a lone Esc waits for its timeout
tabs() { local i; for ((i = 0; i < $1; i++)); do keys Tab; done; }

T new-session -d -s "$SESSION" -x 80 -y 25 \
  "sleep 0.3; cd '$INST' && env TERM=xterm-256color TOMO_PRINTER='|$WORK/printer.sh' ./tomonet; echo \$? > '$WORK/rc'; sleep 30" ||
  fail "tmux did not start"
wait_for "Enter your User Name" || fail "no log-in screen"
keys editor Enter
wait_for "Enter TOMO/NET password" || fail "no password prompt"
keys edit3 Enter
wait_for "EDT Verified." || fail "the user was not verified"
keys Space
wait_for "Main Menu" || fail "no main menu"

# ---- add: a record with keywords and a note, then its clone with another title ----
keys m
wait_for "Maintenance Menu" || fail "no maintenance menu"
keys a
wait_for "Add a Record" || fail "no entry form"
keys -l "Tmux, Author"
tabs 2
keys -l "First tmux title"
tabs 9
keys -l "indexing, tmuxtest"
keys M-v
wait_for "term is currently in use" || fail "no keyword check"
screen | grep -qF "TMUXTEST" || fail "keyword check without the typed word"
screen | grep -qF "√ INDEXING" || fail "INDEXING is in use but not marked"
keys Space
tabs 1
wait_for " Note " || fail "no note editor"
keys -l "A note line"
esc
esc
wait_for "File record" || fail "no filing question"
keys y
wait_for "Add another record?" || fail "no add-another question"
keys c
wait_for "Done  Clone" || fail "no clone help line"
screen | grep -qF "First tmux title" || fail "the clone lacks the title"
tabs 2
keys C-y
keys -l "Second tmux title"
esc
keys y
wait_for "Add another record?" || fail "the clone was not filed"
keys n
wait_for "Main Menu" || fail "not back at the main menu after adding"

# ---- browse: the clone is the last record; edit it, transfer it, delete the first ----
keys l
wait_for " Rec: 4 of 4 " || fail "the browser does not start at the last record"
screen | grep -qF "Second tmux title" || fail "the clone is not shown"
screen | grep -qF "A note line" || fail "the clone lacks the note"
keys e
wait_for "Edit  [Record: 4]" || fail "no edit form"
tabs 2
keys C-y
keys -l "Edited tmux title"
esc
wait_for "File record" || fail "no filing question when editing"
keys y
wait_for "Edited tmux title" || fail "the edit is not shown"
keys t
sleep 1

# ---- print: row 25 says so while the print command runs, and no longer once it has ended ----
keys p
wait_for "Printing..." || fail "no Printing... while the print command runs"
touch "$WORK/print-go"
gone=0
for ((i = 0; i < 100; i++)); do
  if ! row 25 | grep -qF "Printing..."; then
    gone=1
    break
  fi
  sleep 0.1
done
[ "$gone" = 1 ] || fail "Printing... stays after the print command ended"
grep -qF "Edited tmux title" "$WORK/printed" || fail "the printout lacks the record"
keys b
wait_for " Rec: 3 of 3 " 2 && fail "the slot count changed while browsing"
wait_for " Rec: 3 of 4 " || fail "Back did not step"
screen | grep -qF "First tmux title" || fail "record 3 is not the first added"
keys d
wait_for "Delete this record?" || fail "no delete question"
keys y
wait_for "[ Empty record. Will be reused ]" || fail "the deleted slot is not shown empty"
keys q
wait_for "Main Menu" || fail "not back at the main menu after browsing"
row 25 | grep -qF "Recs: 3" || fail "status line after the delete: $(row 25)"
keys q
wait_file "$WORK/rc" 10 || fail "tomonet did not end"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit code $(cat "$WORK/rc")"

"$TOOL" check "$INST/BOOKS" >/dev/null || fail "tomotool check: $("$TOOL" check "$INST/BOOKS")"
grep -qF "Edited tmux title" "$INST/users/edt/TRANSFER.TIX" || fail "TRANSFER.TIX lacks the record"
[ "$(head -c 2 "$INST/users/edt/TRANSFER.TIX")" = "**" ] || fail "TRANSFER.TIX has no head"
echo "PASS"
