#!/usr/bin/env bash
# End-to-end run of the Export menu of tomonet in tmux over a demo-style installation: a
# level-5 user pages the author list on screen, writes the keyword list (default name) and a
# bibliography of the Knuth records into the export directory; the files' heads are checked.
# An AUTHLIST.TXT planted as a link to the security database is refused in the Error Report,
# the security database keeps every byte and the program goes on.
# Usage: export_tmux.sh PATH_TO_TOMONET PATH_TO_TOMOTOOL TIX_FILE. Skips without tmux.
set -u
TOMONET=${1:?usage: export_tmux.sh tomonet tomotool file.tix}
TOOL=${2:?usage: export_tmux.sh tomonet tomotool file.tix}
TIX=${3:?usage: export_tmux.sh tomonet tomotool file.tix}
SOCKET_PREFIX=tomo-export
SESSION=export
. "$(dirname "$0")/../../support/tmux_lib.sh"
[ -f "$TIX" ] || { echo "SKIP: no sample file $TIX"; exit 0; }

admin_installation "$TOOL" "$TOMONET" "$TIX"
OUT=$ADMIN_EXPORTS
login_admin

# The author list on screen: a full first page, then the next one.
T send-keys -t "$SESSION" e
wait_for "Export / Transfer Menu" || fail "no export menu"
T send-keys -t "$SESSION" e
wait_for "Send to:" || fail "no Send to question"
T send-keys -t "$SESSION" s
wait_for "Author List (Brief)" || fail "no author list"
wait_for "Quit" || fail "no page prompt"
first=$(row 6)
[ -n "$(echo "$first" | tr -d ' │║')" ] || fail "empty first list line"
T send-keys -t "$SESSION" Space
sleep 0.5
[ "$(row 6)" != "$first" ] || fail "the second page shows the first again"
T send-keys -t "$SESSION" q
wait_for "Main Menu" || fail "not back at the main menu after the list"

# The keyword list under its default name.
T send-keys -t "$SESSION" e
wait_for "Export / Transfer Menu" || fail "no export menu (2)"
T send-keys -t "$SESSION" f
wait_for "Ready to create Keywords list." || fail "no confirmation"
T send-keys -t "$SESSION" y
wait_for "Name for file:" || fail "no name prompt"
T send-keys -t "$SESSION" Enter
wait_file "$OUT/KEYWORD.TXT" 10 || fail "no KEYWORD.TXT"
wait_for "Main Menu" || fail "not back at the main menu after the keyword list"
head -c 200 "$OUT/KEYWORD.TXT" | grep -qF "                        Keywords used in " ||
  fail "keyword list head: $(head -1 "$OUT/KEYWORD.TXT")"

# A bibliography of the records with Knuth as an author, full records.
T send-keys -t "$SESSION" e
wait_for "Export / Transfer Menu" || fail "no export menu (3)"
T send-keys -t "$SESSION" c
wait_for "Bibliography Generator" || fail "no generator"
T send-keys -t "$SESSION" a
wait_for "Record Type:" || fail "no record type"
T send-keys -t "$SESSION" f
wait_for "Enter string to search below." || fail "no search prompt"
T send-keys -t "$SESSION" knuth Enter
wait_for "Enter name to give file >>" || fail "no file name prompt"
T send-keys -t "$SESSION" knuth.txt Enter
wait_for "NUMBER OF CITES:" || fail "no status window"
T send-keys -t "$SESSION" Space
wait_for "Main Menu" || fail "not back at the main menu after the bibliography"
[ -s "$OUT/KNUTH.TXT" ] || fail "no KNUTH.TXT"
head -c 2 "$OUT/KNUTH.TXT" | od -An -c | grep -q '\\r  *\\n' || fail "bibliography head"
grep -qi "knuth" "$OUT/KNUTH.TXT" || fail "no Knuth in the bibliography"

# The author list into a link planted onto the security database: refused, the program goes on.
sum_before=$(cksum < "$INST/TOMOSEC.DAT")
ln -s "$INST/TOMOSEC.DAT" "$OUT/AUTHLIST.TXT"
press e "Export / Transfer Menu"
press a "Ready to create"
press y "Name for file:"
press Enter "Error Report"
wait_for "link to another file" || fail "the report gives no reason"
press Space "Main Menu"
[ "$(cksum < "$INST/TOMOSEC.DAT")" = "$sum_before" ] || fail "the security database changed"
[ -L "$OUT/AUTHLIST.TXT" ] || fail "the planted link was replaced"

T send-keys -t "$SESSION" q
wait_file "$WORK/rc" 10 || fail "tomonet did not end"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit code $(cat "$WORK/rc")"
echo "PASS"
