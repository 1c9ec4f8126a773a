#!/usr/bin/env bash
# End-to-end searches of tomonet in tmux over a demo-style installation (made with tomotool: a
# level-5 user with an export directory, the network database BOOKS from the sample TIX file):
# an author search that matches and shows its record, one that shows near matches, a boolean
# search written to a TXT file in the export directory, and a record edited from the match
# browser. Usage: search_tmux.sh PATH_TO_TOMONET PATH_TO_TOMOTOOL SAMPLE_TIX. Skips without tmux.
set -u
TOMONET=${1:?usage: search_tmux.sh tomonet tomotool sample.tix}
TOOL=${2:?usage: search_tmux.sh tomonet tomotool sample.tix}
SAMPLE=${3:?usage: search_tmux.sh tomonet tomotool sample.tix}
SOCKET_PREFIX=tomo-search
SESSION=search
. "$(dirname "$0")/../../support/tmux_lib.sh"

admin_installation "$TOOL" "$TOMONET" "$SAMPLE"
EXPORTS=$ADMIN_EXPORTS
login_admin
T send-keys -t "$SESSION" s
wait_for "Search Menu" || fail "no search menu"

# ---- an author search that matches: the record in the match browser ----
T send-keys -t "$SESSION" a
wait_for "Enter query >>" || fail "no query window"
screen | grep -qF "On indexed searches, TOMO displays" || fail "no help window"
T send-keys -t "$SESSION" smith Enter
wait_for "Match 1 of 1" || fail "no match frame"
screen | grep -qF "Smith, Alan" || fail "the record is not shown"
screen | grep -qF "A short history of the index card" || fail "the title is not shown"
T send-keys -t "$SESSION" q
wait_for "Search Menu" || fail "not back at the search menu after the browser"

# ---- near matches ----
T send-keys -t "$SESSION" a
wait_for "Enter query >>" || fail "no query window (near)"
T send-keys -t "$SESSION" kzz Enter
wait_for "No matching entry was found for your request." || fail "no near-match screen"
screen | grep -qF "JONES, MARY" || fail "no entry before the query"
screen | grep -qF "SMITH, ALAN" || fail "no entry after the query"
row 15 | grep -qF "No match for ──» KZZ" || fail "no-match line: $(row 15)"
T send-keys -t "$SESSION" Space
wait_for "Search Menu" || fail "not back at the search menu after the near matches"

# ---- a boolean search to a TXT file in the export directory ----
T send-keys -t "$SESSION" b
wait_for "Select connector:" || fail "no boolean dialog"
T send-keys -t "$SESSION" o
wait_for "Match occurs if ANY term appears in a record." || fail "no or explanation"
T send-keys -t "$SESSION" index Enter catalog Escape
wait_for "Select search target below" || fail "no target question"
T send-keys -t "$SESSION" f
wait_for "Send matches to:" || fail "no output question"
T send-keys -t "$SESSION" d
wait_for "TIX format?" || fail "no TIX question"
T send-keys -t "$SESSION" n
wait_for "TXT filename (no extension)?" || fail "no file name prompt"
T send-keys -t "$SESSION" ../found.doc Enter
wait_for "Output file [" || fail "the records were not written"
wait_for "Press any key" || fail "no closing notice after the disk search"
[ -f "$EXPORTS/FOUND.TXT" ] || fail "no FOUND.TXT in the export directory: $(ls "$EXPORTS")"
grep -qF "Search: INDEX or CATALOG" "$EXPORTS/FOUND.TXT" || fail "no search line in FOUND.TXT"
[ "$(grep -c "^     " "$EXPORTS/FOUND.TXT")" -ge 2 ] || fail "not two citations in FOUND.TXT"
grep -qF "Smith, Alan" "$EXPORTS/FOUND.TXT" || fail "no citation in FOUND.TXT"
T send-keys -t "$SESSION" Space
wait_for "Search Menu" || fail "not back at the search menu after the disk search"

# ---- a record edited from the match browser ----
T send-keys -t "$SESSION" a
wait_for "Enter query >>" || fail "no query window (edit)"
T send-keys -t "$SESSION" jones Enter
wait_for "Match 1 of 1" || fail "no match to edit"
T send-keys -t "$SESSION" e
wait_for "Edit" || fail "no entry form"
T send-keys -t "$SESSION" X Escape
wait_for "File record" || fail "no filing question"
T send-keys -t "$SESSION" y
wait_for "XJones, Mary" || fail "the edited record is not shown"
T send-keys -t "$SESSION" q
wait_for "Search Menu" || fail "not back at the search menu after editing"
T send-keys -t "$SESSION" q
wait_for "Main Menu" || fail "not back at the main menu"
T send-keys -t "$SESSION" q
wait_file "$WORK/rc" 10 || fail "tomonet did not end"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit code $(cat "$WORK/rc")"
"$TOOL" search "$INST/BOOKS" --author xjones --count | grep -qx 1 || fail "the edit was not filed"
echo "PASS"
