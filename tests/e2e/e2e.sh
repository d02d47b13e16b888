#!/bin/bash
# End-to-end run of the farscope program in a terminal (a tmux pane) against the test peers on
# loopback: the test server (over TCP, or as the far end of COM1) and the browser peer.
#
#   e2e.sh CASE BUILD_DIR SOURCE_DIR
#
# CASE: lanwp, mstcp, serial (a whole session: the server's screen, typed text echoed, the
# server's terminate, exit status 0, the event log), compress (the same over LAN WorkPlace with
# Compress on: the reducer's module record reaches the server and both directions are
# compressed), refused, closed, unknown (the connection
# fails: a non-zero exit status and the error text in the pane and the event log).
# Exit status 0 passed, 1 failed, 77 skipped (no tmux).
set -u
CASE=$1
BUILD=$2
SOURCE=$3
command -v tmux >/dev/null 2>&1 || { echo "tmux is missing: skipped"; exit 77; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/farscope-e2e.XXXXXX")
SOCKET="farscope-e2e-$$"
PIDS=()
cleanup() {
  tmux -L "$SOCKET" kill-server >/dev/null 2>&1
  for pid in "${PIDS[@]}"; do kill "$pid" >/dev/null 2>&1; done
  for pid in "${PIDS[@]}"; do wait "$pid" >/dev/null 2>&1; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  echo "--- pane:"; pane
  echo "--- event log:"; cat "$WORK/c/FARSCOPE.LOG" 2>/dev/null
  for f in "$WORK"/*.err "$WORK"/*.log; do [ -f "$f" ] && { echo "--- $f:"; tail -20 "$f"; }; done
  exit 1
}
pane() { tmux -L "$SOCKET" capture-pane -p -t e2e 2>/dev/null; }

# Waits (up to a bound that only guards against a hang) until the pane shows the text.
wait_pane() {
  local text=$1 i
  for ((i = 0; i < 300; i++)); do
    pane | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "the pane never showed '$text'"
}
# shellcheck source=../lib/waitline.sh
source "$SOURCE/tests/lib/waitline.sh"

# Drive C: the program, its module files and its INI files, as a user installs them.
mkdir -p "$WORK/c"
cp "$BUILD"/modules/farscope "$BUILD"/modules/*.DDL "$BUILD"/modules/*.DLL \
   "$BUILD"/modules/*.INI "$WORK/c/" || fail "the program's folder cannot be copied"
# The failure cases' own entry: a server name the browser does not know.
printf '\r\n[Unknown]\r\nTransportDriver = TCP/IP - Novell Lan WorkPlace\r\nWinStationDriver = ZRA 3.0\r\nAddress = NO-SUCH-SERVER\r\n' \
  >> "$WORK/c/APPSRV.INI"
# The compressed session's entry: the demo entry with Compress on.
printf '\r\n[DemoCompress]\r\nTransportDriver = TCP/IP - Novell Lan WorkPlace\r\nWinStationDriver = ZRA 3.0\r\nAddress = FARSCOPE-DEMO\r\nCompress = On\r\n' \
  >> "$WORK/c/APPSRV.INI"
sed -i 's/^\[ApplicationServers\]\r$/[ApplicationServers]\r\nUnknown =\r\nDemoCompress =\r/' "$WORK/c/APPSRV.INI"

TESTSERVER="$BUILD/peers/testserver/farscope-testserver"
BROWSERPEER="$BUILD/peers/browser/farscope-browserpeer"
DEMO="$SOURCE/peers/testserver/scenarios/demo.scn"

start_testserver() {  # scenario; sets SERVER_PORT
  "$TESTSERVER" --port 0 --sessions 1 "$1" >"$WORK/testserver.out" 2>"$WORK/testserver.err" &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  SERVER_PORT=$(wait_line "$WORK/testserver.out" '^port [0-9]+$' | cut -d' ' -f2)
}
start_browser() {  # sets BROWSER_PORT
  "$BROWSERPEER" --port 0 --name FARSCOPE-DEMO=127.0.0.1 >"$WORK/browser.out" 2>"$WORK/browser.err" &
  PIDS+=("$!")
  BROWSER_PORT=$(wait_line "$WORK/browser.out" 'listening on 127\.0\.0\.1:[0-9]+' |
                 sed 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/')
}
write_machine() {  # extra settings lines on stdin
  {
    printf '[drives]\nC = c\n[screen]\nfrontend = terminal\n'
    cat
  } >"$WORK/machine.cfg"
}
network_settings() {  # server port
  printf '[network]\nlanwp = yes\nmstcp = yes\nbroadcast = 127.0.0.1:%s\n' "$BROWSER_PORT"
  printf 'remap_1604 = 127.0.0.1:%s\nremap_1494 = 127.0.0.1:%s\n' "$BROWSER_PORT" "$1"
}
run_farscope() {  # entry
  tmux -L "$SOCKET" -f /dev/null new-session -d -s e2e -x 80 -y 25 \
    "cd '$WORK'; FARSCOPE_MACHINE='$WORK/machine.cfg' '$WORK/c/farscope' '$1'; echo \$? >'$WORK/status'; sleep 600" ||
    fail "tmux cannot start"
}
exit_status() {
  local line
  line=$(wait_line "$WORK/status" '^[0-9]+$')
  echo "$line"
}

whole_session() {  # entry
  local entry=$1
  run_farscope "$entry"
  wait_pane "Farscope test server"
  wait_pane "Type a line and press Enter; the server writes back what it receives:"
  tmux -L "$SOCKET" send-keys -t e2e "typed over $CASE" Enter
  wait_pane "> typed over $CASE"
  wait_pane "Thank you. Press any key to end the session."
  tmux -L "$SOCKET" send-keys -t e2e x
  local status
  status=$(exit_status)
  [ "$status" = 0 ] || fail "exit status $status, not 0"
  local log="$WORK/c/FARSCOPE.LOG"
  for line in "WSDRV: server detected" "CONNECTED to '$entry'" "WSDRV: disconnected"; do
    grep -qF -- "$line" "$log" || fail "the event log lacks '$line'"
  done
  grep -q "Error\|ERROR" "$log" && fail "the event log records an error"
  echo "exit status $status; event log:"
  cat "$log"
}

failed_connect() {  # entry, texts one of which the pane and the log show
  local entry=$1
  shift
  run_farscope "$entry"
  local status
  status=$(exit_status)
  [ "$status" != 0 ] || fail "exit status 0 for a failed connection"
  echo "exit status $status; the pane shows:"
  pane | sed '/^$/d'
  echo "event log:"
  cat "$WORK/c/FARSCOPE.LOG"
  local text
  for text in "$@"; do
    if pane | grep -qF -- "$text"; then
      grep -qF -- "$text" "$WORK/c/FARSCOPE.LOG" || fail "the event log lacks '$text'"
      return 0
    fi
  done
  fail "the pane shows none of: $*"
}

case "$CASE" in
  lanwp|mstcp)
    start_testserver "$DEMO"
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    if [ "$CASE" = lanwp ]; then whole_session Demo; else whole_session DemoMSTCP; fi
    wait "$SERVER_PID" || fail "the test server saw the session go wrong"
    ;;
  compress)
    start_testserver "$SOURCE/tests/e2e/data/compress.scn"
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    whole_session DemoCompress
    wait "$SERVER_PID" || fail "the test server saw the session go wrong"
    grep -qF 'module "SHRINKC.DLL" class 9' "$WORK/testserver.err" ||
      fail "the server got no class 9 record from SHRINKC.DLL"
    ;;
  serial)
    printf '[serial]\nCOM1 = exec:%s --stdio --log %s %s\n' "$TESTSERVER" "$WORK/serial.log" \
      "$DEMO" | write_machine
    whole_session DemoSerial
    grep -q "passed" "$WORK/serial.log" || fail "the test server saw the session go wrong"
    ;;
  refused)
    # A port nobody listens on: a test server's, after it has gone.
    start_testserver "$DEMO"
    kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    failed_connect Demo "Connection refused (TCP/IP 61)"
    ;;
  closed)
    start_testserver "$SOURCE/tests/e2e/data/close.scn"
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    # An orderly close, or a reset when bytes of the client's were still unread at the server
    # as it closed (the host's stack then resets): both are the peer going away.
    failed_connect Demo "Connection closed (TCP/IP 9)" "The host reset the connection (TCP/IP 54)"
    ;;
  unknown)
    start_testserver "$DEMO"
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    failed_connect Unknown "Transport Driver error (Browser 14)"
    ;;
  *)
    echo "unknown case $CASE"
    exit 2
    ;;
esac
echo "passed"
