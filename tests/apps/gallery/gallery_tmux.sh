#!/usr/bin/env bash
# End-to-end run of tomogallery in tmux: the real terminal path (ncursesw, UTF-8 output,
# key decoding) must draw the CP437 frames as Unicode box characters, react to keys, end
# cleanly on its Quit item, and give the terminal back when it is killed by SIGINT.
# Usage: gallery_tmux.sh PATH_TO_TOMOGALLERY. Skips (exit 0) when tmux is missing.
set -u
GALLERY=${1:?usage: gallery_tmux.sh tomogallery}
SOCKET_PREFIX=tomo-ui-gallery
SESSION=gallery
. "$(dirname "$0")/../../support/tmux_lib.sh"

printf 'line %d of the sample\n' $(seq 1 200) > "$WORK/sample.txt"
# The pane runs the gallery, then records its exit status and the terminal modes.
T new-session -d -s "$SESSION" -x 80 -y 25 \
  "sleep 0.5; env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color SHELL=/bin/sh '$GALLERY' --dir '$WORK' \
     --file '$WORK/sample.txt' --stats '$WORK/stats'; echo \$? > '$WORK/rc'; \
   stty -a > '$WORK/stty'; sleep 30" || fail "tmux did not start"
# Every byte the gallery writes to the terminal, for the redraw figures.
T pipe-pane -o -t "$SESSION" "cat > '$WORK/bytes'" || fail "pipe-pane"
bytes() { stat -c %s "$WORK/bytes" 2>/dev/null || echo 0; }

wait_for "Toolkit Gallery" || fail "the gallery menu did not appear"
sleep 0.3
FIRST_BYTES=$(bytes)
T send-keys -t "$SESSION" Down
sleep 0.5
MOVE_BYTES=$(( $(bytes) - FIRST_BYTES ))
T send-keys -t "$SESSION" Up
sleep 0.3
SCREEN=$(T capture-pane -p -t "$SESSION")
echo "$SCREEN" | grep -qF "╔" || fail "no double-line frame corner (CP437 C9h as U+2554)"
echo "$SCREEN" | grep -qF "╗" || fail "no double-line frame corner (CP437 BBh as U+2557)"
echo "$SCREEN" | grep -qF "▒" || fail "no shade background (CP437 B1h as U+2592)"

# Hot letter W opens the windows demo: single-line and mixed frames.
BEFORE_W=$(bytes)
T send-keys -t "$SESSION" w
wait_for "Frame style 3" || fail "the windows demo did not open"
sleep 0.3
WINDOWS_BYTES=$(( $(bytes) - BEFORE_W ))
SCREEN=$(T capture-pane -p -t "$SESSION")
for ch in "┌" "┘" "╒" "╛" "╓" "╜"; do
  echo "$SCREEN" | grep -qF "$ch" || fail "frame character $ch missing"
done
T send-keys -t "$SESSION" Space
wait_for "Toolkit Gallery" || fail "back to the menu"

# Arrow keys and Return through the real key decoder: the choice bar demo (item 3).
T send-keys -t "$SESSION" Home Down Down Enter
wait_for "Select database type" || fail "Down Down Return did not open the choice bar demo"
T send-keys -t "$SESSION" p
wait_for "Personal" || fail "hot letter in the choice bar"
T send-keys -t "$SESSION" Enter
wait_for "Toolkit Gallery" || fail "back to the menu after the message"

# The file browser (hot letter B) on the sample file: text, scroll bar, Alt-H hex display.
T send-keys -t "$SESSION" b
wait_for "line 1 of the sample" || fail "the browser did not show the file"
SCREEN=$(T capture-pane -p -t "$SESSION")
echo "$SCREEN" | grep -qF "▓" || fail "no scroll bar thumb (CP437 B2h as U+2593)"
echo "$SCREEN" | grep -qF "░" || fail "no scroll bar track (CP437 B0h as U+2591)"
T send-keys -t "$SESSION" M-h
wait_for "00000000  6C 69 6E 65" || fail "Alt-H did not switch to hexadecimal display"
T send-keys -t "$SESSION" Escape
wait_for "Toolkit Gallery" || fail "Esc did not leave the browser"

# The shell demo hands the terminal back and takes it again: the menu is drawn in full.
T send-keys -t "$SESSION" s
wait_for "The gallery is suspended" || fail "the shell demo did not give the terminal back"
T send-keys -t "$SESSION" "echo SHELL-RAN-HERE; exit" Enter
wait_for "Toolkit Gallery" || fail "the gallery did not take the terminal back"
sleep 0.3
T capture-pane -p -t "$SESSION" | grep -qF "SHELL-RAN-HERE" &&
  fail "the screen was not drawn again in full after the shell"

# Quit by hot letter: exit status 0, terminal modes restored.
T send-keys -t "$SESSION" q
wait_file "$WORK/rc" 10 || fail "the gallery did not end on Q"
[ "$(cat "$WORK/rc")" = 0 ] || fail "exit status $(cat "$WORK/rc")"
wait_file "$WORK/stty" 5 || fail "no stty output"
grep -qw -- "icanon" "$WORK/stty" && grep -qw -- "echo" "$WORK/stty" ||
  fail "terminal not restored after a normal end: $(cat "$WORK/stty")"
echo "redraw figures:"
echo "  start-up, full 80 x 25 draw and menu: $FIRST_BYTES bytes to the terminal"
echo "  menu highlight moved one item: $MOVE_BYTES bytes"
echo "  five framed windows opened over the menu: $WINDOWS_BYTES bytes"
[ -s "$WORK/stats" ] && sed 's/^/  /' "$WORK/stats"
[ "$MOVE_BYTES" -gt 0 ] && [ "$MOVE_BYTES" -lt $((FIRST_BYTES / 10)) ] ||
  fail "a one-item move should send a small part of a full redraw ($MOVE_BYTES of $FIRST_BYTES)"

# SIGINT path: Ctrl-C in raw mode raises SIGINT; the handler restores and re-raises.
end_session
rm -f "$WORK/rc" "$WORK/stty"
T new-session -d -s "$SESSION" -x 80 -y 25 \
  "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color '$GALLERY'; echo \$? > '$WORK/rc'; \
   stty -a > '$WORK/stty'; sleep 30" || fail "tmux did not start again"
wait_for "Toolkit Gallery" || fail "the gallery menu did not appear the second time"
T send-keys -t "$SESSION" C-c
wait_file "$WORK/rc" 10 || fail "Ctrl-C did not end the gallery"
[ "$(cat "$WORK/rc")" = 130 ] || fail "exit status after SIGINT: $(cat "$WORK/rc")"
wait_file "$WORK/stty" 5 || fail "no stty output after SIGINT"
grep -qw -- "icanon" "$WORK/stty" && grep -qw -- "echo" "$WORK/stty" ||
  fail "terminal not restored after SIGINT: $(cat "$WORK/stty")"

# A terminal smaller than 80 x 25: a clear message, then the screen once it is large enough.
end_session
rm -f "$WORK/rc" "$WORK/stty"
T new-session -d -s "$SESSION" -x 70 -y 20 \
  "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color '$GALLERY'; echo \$? > '$WORK/rc'; \
   sleep 30" || fail "tmux did not start small"
wait_for "at least 80 columns and 25 rows" || fail "no message on a small terminal"
T resize-window -t "$SESSION" -x 80 -y 25 || fail "resize-window"
wait_for "Toolkit Gallery" || fail "the menu did not appear after the terminal grew"
T send-keys -t "$SESSION" q
wait_file "$WORK/rc" 10 || fail "the gallery did not end after the resize"

# 80 x 24, the emulators' default: the terminal is asked to become 80 x 25 (tmux does not
# honour the request), then the message, wrapped to the width, until it is large enough.
end_session
rm -f "$WORK/rc" "$WORK/bytes"
T new-session -d -s "$SESSION" -x 80 -y 24 \
  "sleep 0.5; env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color '$GALLERY'; echo \$? > '$WORK/rc'; \
   sleep 30" || fail "tmux did not start at 80 x 24"
T pipe-pane -o -t "$SESSION" "cat > '$WORK/bytes'" || fail "pipe-pane at 80 x 24"
wait_for "at least 80 columns and 25 rows" || fail "no message at 80 x 24"
grep -qF $'\e[8;25;80t' "$WORK/bytes" || fail "the terminal was not asked to become 80 x 25"
T resize-window -t "$SESSION" -x 60 -y 24 || fail "resize-window to 60 columns"
wait_for "this one has 60 columns" || fail "no message at 60 columns"
screen | awk 'length($0) > 60 { bad = 1 } END { exit bad }' || fail "the message is wider than 60"
screen | grep -qF "(Ctrl-C ends the program.)" || fail "the message lost its last line at 60"
T resize-window -t "$SESSION" -x 80 -y 25 || fail "resize-window to 80 x 25"
wait_for "Toolkit Gallery" || fail "the menu did not appear at 80 x 25"
T send-keys -t "$SESSION" q
wait_file "$WORK/rc" 10 || fail "the gallery did not end after growing from 80 x 24"

# The fatal-error way out: RestoreTerminal, a plain report, exit code 1.
end_session
rm -f "$WORK/rc" "$WORK/stty"
T new-session -d -s "$SESSION" -x 80 -y 25 \
  "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm-256color '$GALLERY' --fatal; \
   echo \$? > '$WORK/rc'; stty -a > '$WORK/stty'; sleep 30" || fail "tmux did not start (fatal)"
wait_file "$WORK/rc" 10 || fail "the fatal path did not end the gallery"
[ "$(cat "$WORK/rc")" = 1 ] || fail "exit status after the fatal path: $(cat "$WORK/rc")"
wait_for "Gallery terminated on request" 5 || fail "the fatal report is not on the plain screen"
wait_file "$WORK/stty" 5 || fail "no stty output after the fatal path"
grep -qw -- "icanon" "$WORK/stty" && grep -qw -- "echo" "$WORK/stty" ||
  fail "terminal not restored after the fatal path"

echo "PASS"
exit 0
