# Helpers for the scripts that run a program in a detached tmux session and read its screen: a
# tmux server of the script's own (a private socket in a scratch folder, removed at exit), the
# session "demo", a count of failed checks, and waits that poll the screen against a deadline.
#
# Sourced by the scripts (bash, after `set -u`):
#   tmux_require        exits 77 (skipped) when tmux is not installed
#   tmux_setup          the scratch folder $work, the socket and its config, cleanup at exit
#   t ARGS...           tmux on the private socket
#   tmux_start COMMAND  a detached 80 x 25 session "demo" running COMMAND; exits 1 when it fails
#   fail TEXT           counts a failed check
#   screen, screen_has TEXT, wait_for DESCRIPTION COMMAND...
#   tmux_finish         exits 1 when a check failed, 0 otherwise
# shellcheck shell=bash

tmux_require() {
  if ! command -v tmux >/dev/null 2>&1; then
    echo "SKIP: tmux is not installed"
    exit 77
  fi
}

tmux_setup() {
  work=$(mktemp -d)
  socket="$work/tmux.sock"
  export LC_ALL=C.UTF-8
  unset TMUX
  cat >"$work/tmux.conf" <<'CONF'
set -g default-terminal screen
set -g escape-time 0
CONF
  trap cleanup EXIT
  failures=0
}

t() { tmux -S "$socket" "$@"; }

cleanup() {
  t kill-server >/dev/null 2>&1
  rm -rf "$work"
}

tmux_start() {
  t -f "$work/tmux.conf" new-session -d -s demo -x 80 -y 25 "$1" || {
    echo "FAIL: tmux did not start"
    exit 1
  }
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

screen() { t capture-pane -p -t demo 2>/dev/null; }
screen_has() { screen | grep -qF -- "$1"; }

# wait_for DESCRIPTION COMMAND...: polls COMMAND until it succeeds, for up to 10 seconds.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  fail "$what"
  echo "--- screen ---"
  screen
  echo "--------------"
  return 1
}

tmux_finish() {
  if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "PASS"
  exit 0
}
