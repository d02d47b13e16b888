#!/usr/bin/env bash
# End-to-end test of the toolkit in a real terminal: runs tui_demo in a detached tmux session of
# 80 x 25 cells, fills its dialog with keys and a mouse click, ends it with Enter and reads the
# result from the pane. Every wait polls the screen against a deadline. Exits 77 (skipped) when
# tmux is not installed.
#
# Usage: tui_tmux_test.sh PATH_TO_TUI_DEMO
set -u

demo=${1:?usage: tui_tmux_test.sh PATH_TO_TUI_DEMO}
# shellcheck source=../../tests/lib/tmux.sh
. "$(dirname "$0")/../../tests/lib/tmux.sh"
tmux_require
tmux_setup

# click COLUMN ROW: a left press and release at a 1-based cell, in the SGR form.
click() {
  local press release
  press=$(printf '1b 5b 3c 30 3b %s 3b %s 4d' "$(hexnum "$1")" "$(hexnum "$2")")
  release=$(printf '1b 5b 3c 30 3b %s 3b %s 6d' "$(hexnum "$1")" "$(hexnum "$2")")
  # shellcheck disable=SC2086
  t send-keys -t demo -H $press
  sleep 0.1
  # shellcheck disable=SC2086
  t send-keys -t demo -H $release
}
# The digits of a number as hex bytes.
hexnum() {
  local n=$1 out="" i
  for ((i = 0; i < ${#n}; i++)); do out+="$(printf '%02x ' "'${n:i:1}")"; done
  echo "${out% }"
}

# After the demo a shell reports its exit status and keeps the pane open.
printf -v command 'sh -c %q sh %q; s=$?; echo "demo exit status $s"; sleep 60' 'exec "$1"' "$demo"
tmux_start "$command"

wait_for "the dialog is drawn" screen_has "Farscope toolkit demo"
wait_for "the radio group is set up" screen_has "(*) Medium"

t send-keys -t demo "hello"
wait_for "typed text shows in the name field" screen_has "[hello"

t send-keys -t demo Tab Space
wait_for "Space checks the check box the Tab moved to" screen_has "[X] Keep a log"

# The "Fast" radio button's mark is at column 15, row 12 (0-based).
click 16 13
wait_for "a click checks the radio button" screen_has "(*) Fast"
screen_has "( ) Medium" || fail "the other radio button was not cleared"

t send-keys -t demo Enter
wait_for "Enter ends the dialog with OK" screen_has "Result 1: name=hello log=1 speed=Fast"

t send-keys -t demo Enter
if wait_for "Enter closes the message box and the demo ends" screen_has "demo exit status"; then
  screen_has "demo exit status 0" || fail "the demo ended with: $(screen | grep 'exit status')"
  screen_has "tui_demo Result 1: name=hello log=1 speed=Fast" ||
    fail "the demo did not report the dialog's result"
fi

tmux_finish
