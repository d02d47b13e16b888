#!/usr/bin/env bash
# Runs a program on a display of its own: a fresh Xvfb (no TCP listener) whose number it picks
# itself, with DISPLAY set for the program. Exits 77 (skipped) when Xvfb or xdotool is missing.
#
# Usage: xvfb_test.sh PROGRAM [ARGUMENTS...]
set -u
command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb is missing: skipped"; exit 77; }
command -v xdotool >/dev/null 2>&1 || { echo "xdotool is missing: skipped"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/farscope-xvfb.XXXXXX")
Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1200x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
for ((i = 0; i < 100; i++)); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
DISPLAY=:$(cat "$work/display") "$@"
