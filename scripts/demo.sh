#!/usr/bin/env bash
# The demonstration: one whole text-mode session of farscope in this terminal, against the test
# server on loopback.
#
#   scripts/demo.sh [--window [--graphics|--graphics16]] [ENTRY]
#                                ENTRY: Demo (default, LAN WorkPlace TCP/IP, the server found by
#                                name through the browser), DemoMSTCP (Microsoft TCP/IP, by
#                                address) or DemoSerial (COM1, the test server at its far end);
#                                --window: the session in a window of its own on the display
#                                DISPLAY names (the window front end) instead of this terminal;
#                                --graphics: the graphical session instead of the text one (the
#                                256-colour display driver DISPVESA, the test server's scripted
#                                desktop; click in it, then press a key to end the session);
#                                --graphics16: the same in 16 colours through the default
#                                display driver DISPVGA and the 16-colour desktop
#
# It builds what is missing or out of date into build/ (BUILD_DIR overrides the folder), starts
# the test server with the demo scenario and the browser peer on free loopback ports, gives the
# machine a drive C of its own (a temporary folder holding the program, its module files and
# its INI files), the terminal (or window) front end and the network settings that lead the
# server's well-known ports and the browser broadcasts to the peers, and runs `farscope ENTRY`.
# The peers are stopped and the folder removed when it ends. The exit status is farscope's.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$(pwd)
BUILD=${BUILD_DIR:-$SOURCE/build}
FRONTEND=terminal
if [ "${1:-}" = --window ]; then
  FRONTEND=window
  shift
fi
GRAPHICS=no
if [ "$FRONTEND" = window ] && [ "${1:-}" = --graphics ]; then
  GRAPHICS=256
  shift
elif [ "$FRONTEND" = window ] && [ "${1:-}" = --graphics16 ]; then
  GRAPHICS=16
  shift
fi
ENTRY=${1:-Demo}
case "$ENTRY" in
  Demo|DemoMSTCP|DemoSerial) ;;
  *) echo "usage: scripts/demo.sh [--window [--graphics|--graphics16]] [Demo|DemoMSTCP|DemoSerial]" >&2
     exit 2 ;;
esac
if [ "$FRONTEND" = window ] && [ -z "${DISPLAY:-}" ]; then
  echo "scripts/demo.sh: --window needs a display (DISPLAY is not set)" >&2
  exit 2
fi
if [ "$FRONTEND" = terminal ] && { [ ! -t 0 ] || [ ! -t 1 ]; }; then
  echo "scripts/demo.sh: run it in a terminal (the session is shown and typed there)" >&2
  exit 2
fi

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S . -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFARSCOPE_WERROR=ON
fi
cmake --build "$BUILD" -j"$(nproc)" --target farscope module_files farscope_logos \
  farscope-testserver farscope-browserpeer

WORK=$(mktemp -d "${TMPDIR:-/tmp}/farscope-demo.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The first line of a file matching a pattern, waited for a few seconds.
wait_line() {
  local i
  for ((i = 0; i < 100; i++)); do
    if grep -qE -- "$2" "$1" 2>/dev/null; then grep -E -- "$2" "$1" | head -1; return 0; fi
    sleep 0.1
  done
  echo "scripts/demo.sh: a peer did not start; see $1" >&2
  cat "$1" "${1%.out}.err" >&2 2>/dev/null || true
  return 1
}

mkdir -p "$WORK/c"
cp "$BUILD"/modules/farscope "$BUILD"/modules/SESSCORE.DDL "$BUILD"/modules/WSDRV.DDL \
   "$BUILD"/modules/SHRINKC.DLL "$BUILD"/modules/TR*.DDL "$BUILD"/modules/RES*.DDL \
   "$BUILD"/modules/*.INI "$WORK/c/"
SCENARIO=$SOURCE/peers/testserver/scenarios/demo.scn
case "$GRAPHICS" in
  256)
    # The 256-colour display driver and its logo beside the program, chosen in FARSCOPE.INI.
    cp "$BUILD"/modules/DISPVESA.DDL "$BUILD"/modules/ZRA.LGO "$WORK/c/"
    sed -i 's/^\[Pictolan3.0\]\r$/[Pictolan3.0]\r\nDriverNameAlt = DriverVesa\r/' "$WORK/c/FARSCOPE.INI"
    SCENARIO=$SOURCE/peers/testserver/scenarios/display/desktop.scn
    ;;
  16)
    # The default display driver, the 16-colour one, and its logo beside the program.
    cp "$BUILD"/modules/DISPVGA.DDL "$BUILD"/modules/ZRA16.LGO "$WORK/c/"
    SCENARIO=$SOURCE/peers/testserver/scenarios/display/desktop16.scn
    ;;
  *)
    # The default display driver, the 16-colour one, as a client is installed; the server's
    # first video-mode command takes the screen back from its logo.
    cp "$BUILD"/modules/DISPVGA.DDL "$BUILD"/modules/ZRA16.LGO "$WORK/c/"
    ;;
esac
TESTSERVER=$BUILD/peers/testserver/farscope-testserver
{
  printf '[drives]\nC = c\n[screen]\nfrontend = %s\n' "$FRONTEND"
  if [ "$ENTRY" = DemoSerial ]; then
    # The test server is COM1's far end, the line its standard input and output.
    printf '[serial]\nCOM1 = exec:%s --stdio --log %s %s\n' "$TESTSERVER" "$WORK/testserver.log" \
      "$SCENARIO"
  else
    "$TESTSERVER" --port 0 --sessions 1 "$SCENARIO" >"$WORK/testserver.out" \
      2>"$WORK/testserver.err" &
    PIDS+=("$!")
    "$BUILD/peers/browser/farscope-browserpeer" --port 0 --name FARSCOPE-DEMO=127.0.0.1 \
      >"$WORK/browser.out" 2>"$WORK/browser.err" &
    PIDS+=("$!")
    server_port=$(wait_line "$WORK/testserver.out" '^port [0-9]+$' | cut -d' ' -f2)
    browser_port=$(wait_line "$WORK/browser.out" 'listening on 127\.0\.0\.1:[0-9]+' |
                   sed 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/')
    printf '[network]\nlanwp = yes\nmstcp = yes\n'
    printf 'broadcast = 127.0.0.1:%s\nremap_1604 = 127.0.0.1:%s\nremap_1494 = 127.0.0.1:%s\n' \
      "$browser_port" "$browser_port" "$server_port"
  fi
} >"$WORK/machine.cfg"

status=0
FARSCOPE_MACHINE="$WORK/machine.cfg" "$WORK/c/farscope" "$ENTRY" || status=$?
echo "farscope ended with exit status $status; its event log:"
cat "$WORK/c/FARSCOPE.LOG" 2>/dev/null || true
exit "$status"
