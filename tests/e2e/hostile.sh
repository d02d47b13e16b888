#!/bin/bash
# The farscope program against one hostile scenario of the test server, headless, on loopback
# (over TCP/IP through the browser peer, or over COM1 with the test server as its far end).
#
#   hostile.sh SCENARIO BUILD_DIR
#
# The scenario's own comment lines say how the session must end:
#   # transport: serial              COM1 instead of TCP/IP
#   # expect-status: N               the program's exit status
#   # expect-text: A|B               one of the texts shows on the console or in the event log
#   # expect-count: TEXT N           the event log holds TEXT exactly N times
#   # expect-log-below: BYTES        the event log stays below that size
#   # bound: SECONDS                 the deadline (default 30 s) after which the program counts as
#                                    hung; it guards against a hang and measures no speed
# Exit status 0 passed, 1 failed.
set -u
SCENARIO=$(realpath "$1")
BUILD=$(realpath "$2")
NAME=$(basename "$SCENARIO" .scn)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/farscope-hostile.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" >/dev/null 2>&1; done
  for pid in "${PIDS[@]}"; do wait "$pid" >/dev/null 2>&1; done
  rm -rf "$WORK"
}
trap cleanup EXIT
LOG="$WORK/c/FARSCOPE.LOG"
fail() {
  echo "FAILED ($NAME): $*"
  echo "--- console:"; cat "$WORK/console" 2>/dev/null
  echo "--- event log (head):"; head -c 4000 "$LOG" 2>/dev/null
  for f in "$WORK"/*.err "$WORK"/*.log; do [ -f "$f" ] && { echo "--- $f:"; tail -20 "$f"; }; done
  exit 1
}
# The value of a "# key: value" line of the scenario, or the default.
setting() {
  local value
  value=$(sed -n "s/^# $1: //p" "$SCENARIO" | head -1)
  echo "${value:-$2}"
}
# shellcheck source=../lib/waitline.sh
source "$(dirname "$(realpath "$0")")/../lib/waitline.sh"

TRANSPORT=$(setting transport tcp)
STATUS=$(setting expect-status "")
BOUND=$(setting bound 30)
[ -n "$STATUS" ] || fail "the scenario names no expect-status"

mkdir -p "$WORK/c"
cp "$BUILD"/modules/farscope "$BUILD"/modules/*.DDL "$BUILD"/modules/*.DLL \
   "$BUILD"/modules/*.INI "$WORK/c/" || fail "the program's folder cannot be copied"
TESTSERVER="$BUILD/peers/testserver/farscope-testserver"
BROWSERPEER="$BUILD/peers/browser/farscope-browserpeer"

if [ "$TRANSPORT" = serial ]; then
  ENTRY=DemoSerial
  printf '[drives]\nC = c\n[serial]\nCOM1 = exec:%s --stdio --log %s %s\n' "$TESTSERVER" \
    "$WORK/testserver.log" "$SCENARIO" >"$WORK/machine.cfg"
else
  ENTRY=Demo
  "$TESTSERVER" --port 0 --sessions 1 "$SCENARIO" >"$WORK/testserver.out" 2>"$WORK/testserver.err" &
  PIDS+=("$!")
  SERVER_PORT=$(wait_line "$WORK/testserver.out" '^port [0-9]+$' | cut -d' ' -f2)
  [[ "$SERVER_PORT" =~ ^[0-9]+$ ]] || fail "the test server does not listen"
  "$BROWSERPEER" --port 0 --name FARSCOPE-DEMO=127.0.0.1 >"$WORK/browser.out" 2>"$WORK/browser.err" &
  PIDS+=("$!")
  BROWSER_PORT=$(wait_line "$WORK/browser.out" 'listening on 127\.0\.0\.1:[0-9]+' |
                 sed 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/')
  [[ "$BROWSER_PORT" =~ ^[0-9]+$ ]] || fail "the browser peer does not listen"
  {
    printf '[drives]\nC = c\n[network]\nlanwp = yes\nbroadcast = 127.0.0.1:%s\n' "$BROWSER_PORT"
    printf 'remap_1604 = 127.0.0.1:%s\nremap_1494 = 127.0.0.1:%s\n' "$BROWSER_PORT" "$SERVER_PORT"
  } >"$WORK/machine.cfg"
fi

cd "$WORK" || fail "no work folder"
FARSCOPE_MACHINE="$WORK/machine.cfg" timeout -k 5 "$BOUND" "$WORK/c/farscope" "$ENTRY" \
  </dev/null >"$WORK/console" 2>"$WORK/farscope.err"
status=$?
if [ "$status" = 124 ] || [ "$status" = 137 ]; then fail "the program did not end within $BOUND s"; fi
[ "$status" = "$STATUS" ] || fail "exit status $status, not $STATUS"

# The scenario was the test server's: it parsed and a session ran.
grep -qs "session started" "$WORK/testserver.err" "$WORK/testserver.log" ||
  fail "the test server ran no session of the scenario"

shown() { grep -qF -- "$1" "$WORK/console" || grep -qF -- "$1" "$LOG" 2>/dev/null; }
while IFS= read -r texts; do
  found=0
  IFS='|' read -ra alternatives <<<"$texts"
  for text in "${alternatives[@]}"; do shown "$text" && found=1; done
  [ "$found" = 1 ] || fail "neither the console nor the event log shows '$texts'"
done < <(sed -n 's/^# expect-text: //p' "$SCENARIO")
while IFS= read -r line; do
  text=${line% *}
  want=${line##* }
  got=$(grep -cF -- "$text" "$LOG" 2>/dev/null)
  [ "${got:-0}" = "$want" ] || fail "the event log holds '$text' ${got:-0} times, not $want"
done < <(sed -n 's/^# expect-count: //p' "$SCENARIO")
below=$(setting expect-log-below "")
if [ -n "$below" ]; then
  size=$(stat -c %s "$LOG" 2>/dev/null || echo 0)
  [ "$size" -lt "$below" ] || fail "the event log has $size bytes, not below $below"
fi
echo "exit status $status; console:"
cat "$WORK/console"
echo "event log:"
head -c 2000 "$LOG" 2>/dev/null
echo "passed"
