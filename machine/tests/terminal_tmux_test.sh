#!/usr/bin/env bash
# End-to-end test of the terminal front end: runs terminal_demo in a detached tmux session of
# 80 x 25 cells, types keys with send-keys and reads the screen with capture-pane. Every wait
# polls the screen against a deadline. Exits 77 (skipped) when tmux is not installed.
#
# Usage: terminal_tmux_test.sh PATH_TO_TERMINAL_DEMO
set -u

demo=${1:?usage: terminal_tmux_test.sh PATH_TO_TERMINAL_DEMO}
# shellcheck source=../../tests/lib/tmux.sh
. "$(dirname "$0")/../../tests/lib/tmux.sh"
tmux_require
tmux_setup

# The scan-code rows joined into one line.
codes() { screen | sed -n '6,25p' | sed 's/$/ /' | tr -d '\n' | tr -s ' '; }

codes_end_with() { [[ "$(codes)" == *"$1" ]]; }
pane() { t display-message -p -t demo "$1" 2>/dev/null; }
pane_is() { [[ "$(pane "$1")" == "$2" ]]; }

# type_key DESCRIPTION "SEND-KEYS ARGS" EXPECTED_CODES [EXPECTED_SCREEN_TEXT]
type_key() {
  local what=$1 keys=$2 expected=$3 text=${4:-}
  # shellcheck disable=SC2086
  t send-keys -t demo $keys
  wait_for "$what gives the scan codes $expected" codes_end_with "$expected " || return
  if [[ -n "$text" ]]; then
    wait_for "$what shows '$text'" screen_has "$text"
  fi
}

# After the demo a shell reports its exit status and keeps the pane open, so that the state it
# left the terminal in can be looked at.
# The demo's process id is written to demo.pid (the inner shell becomes the demo).
# shellcheck disable=SC2016
printf -v command \
  'stty -g >%q; sh -c %q sh %q %q; s=$?; stty -g >%q; echo "demo exit status $s"; sleep 60' \
  "$work/stty.before" 'echo $$ >"$1"; exec "$2"' "$work/demo.pid" "$demo" "$work/stty.after"
tmux_start "$command"

wait_for "the demo draws its screen" screen_has "Farscope terminal demo"
wait_for "CP437 glyphs are shown as UTF-8" screen_has "Glyphs: ←☺╔═╗░▒▓ end"
wait_for "the terminal is in the alternate screen" pane_is '#{alternate_on}' 1
wait_for "mouse reporting is on" pane_is '#{mouse_sgr_flag}' 1

type_key "a letter" "a" "1E 9E" "BIOS key: 1E61"
type_key "a capital" "B" "2A 30 B0 AA" "BIOS key: 3042"
type_key "F1" "F1" "3B BB" "BIOS key: 3B00"
type_key "Ctrl+C (a key, not a signal, in raw mode)" "C-c" "1D 2E AE 9D" "BIOS key: 2E03"
type_key "Ctrl+Left" "C-Left" "1D E0 4B E0 CB 9D" "BIOS key: 73E0"
type_key "Shift+F5" "S-F5" "2A 3F BF AA" "BIOS key: 5800"
type_key "Alt+x" "M-x" "38 2D AD B8" "BIOS key: 2D00"
type_key "the stand-in for Alt alone" "C-] a" "38 B8"
type_key "the stand-in for Ctrl+Break" "C-] b" "1D E0 46 E0 C6 9D" "BIOS key: 0000"
type_key "a character through Alt+keypad" "é" "38 4F CF 51 D1 52 D2 B8" "BIOS key: 0082"

# A click at column 10, row 5 (1-based) in the SGR form the front end asked for.
t send-keys -t demo -H 1b 5b 3c 30 3b 31 30 3b 35 4d
wait_for "a mouse press reaches the mouse driver" screen_has "Mouse: 72,32 buttons 1"
t send-keys -t demo -H 1b 5b 3c 30 3b 31 30 3b 35 6d
wait_for "a mouse release reaches the mouse driver" screen_has "Mouse: 72,32 buttons 0"

# A terminal smaller than the screen shows its top-left part and says so on its last line; made
# as large as the screen again, it shows all of it.
t resize-window -t demo -x 40 -y 10
wait_for "a small terminal says it is smaller" screen_has "The terminal is smaller than the PC's"
wait_for "a small terminal shows the top left" screen_has "Farscope terminal demo"
[[ "$(screen | sed -n 10p)" == "The terminal is smaller than the PC's 8"* ]] ||
  fail "the notice is not on the last line: $(screen | sed -n 10p)"
t resize-window -t demo -x 80 -y 25
wait_for "a terminal made large again drops the notice" \
  bash -c '! tmux -S "$1" capture-pane -p -t demo | grep -q "smaller than"' _ "$socket"
wait_for "a terminal made large again is drawn again" screen_has "Glyphs: ←☺╔═╗░▒▓ end"

# Esc ends the demo; the terminal is put back.
t send-keys -t demo Escape
if wait_for "Esc ends the demo" screen_has "demo exit status"; then
  screen_has "demo exit status 0" || fail "the demo ended with: $(screen | grep 'exit status')"
  pane_is '#{alternate_on}' 0 || fail "the alternate screen was not left"
  pane_is '#{cursor_flag}' 1 || fail "the cursor was not shown again"
  pane_is '#{mouse_any_flag}' 0 || fail "mouse reporting was not switched off"
  pane_is '#{mouse_sgr_flag}' 0 || fail "SGR mouse reporting was not switched off"
  pane_is '#{wrap_flag}' 1 || fail "auto-wrap was not switched on again"
  cmp -s "$work/stty.before" "$work/stty.after" || fail "the terminal modes were not restored"
fi

# A signal ends a second run; the terminal is put back all the same.
t kill-session -t demo
rm -f "$work/stty.before" "$work/stty.after" "$work/demo.pid"
t -f "$work/tmux.conf" new-session -d -s demo -x 80 -y 25 "$command"
wait_for "the second run draws its screen" screen_has "Farscope terminal demo"
demo_pid=$(cat "$work/demo.pid" 2>/dev/null)
if [[ -n "$demo_pid" ]]; then
  kill -TERM "$demo_pid"
  if wait_for "SIGTERM ends the demo" screen_has "demo exit status"; then
    screen_has "demo exit status 143" || fail "after SIGTERM: $(screen | grep 'exit status')"
    pane_is '#{alternate_on}' 0 || fail "after SIGTERM the alternate screen was not left"
    pane_is '#{cursor_flag}' 1 || fail "after SIGTERM the cursor was not shown again"
    pane_is '#{mouse_any_flag}' 0 || fail "after SIGTERM mouse reporting was not switched off"
    cmp -s "$work/stty.before" "$work/stty.after" || fail "after SIGTERM the modes were not restored"
  fi
else
  fail "the demo's process was not found"
fi

tmux_finish
