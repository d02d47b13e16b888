#!/bin/bash
# End-to-end run of the farscope program in a terminal (a tmux pane) against the test peers on
# loopback: the test server (over TCP, or as the far end of COM1) and the browser peer.
#
#   e2e.sh CASE BUILD_DIR SOURCE_DIR
#
# CASE: lanwp, mstcp, serial (a whole session: the server's screen, typed text echoed, the
# server's terminate, exit status 0, the event log), framing (the serial session with the framing
# driver on: both directions framed, the driver's module record at the server), framing7bit (the
# same through a line that strips bit 7: the connection fails with 1074's text), pktcomp (the
# framed serial session with the compression driver on as well: both directions its packets),
# encrypt (the framed serial session with the encryption driver on: the key exchange, the screen
# and the echo encrypted, then the permanent check), encrypttcp (the shipped encrypted entry over
# Microsoft TCP/IP: the key exchange, then the permanent check before anything else, since a
# stream does not keep typed packets apart), pdstack (the framed serial session with the
# encryption and compression drivers on: the key exchange and both drivers' packets at the
# server), pdstacktcp (the same over Microsoft TCP/IP with the shipped entry DemoPdStackTCP),
# allpd (the same with the reliable-delivery driver on as well, through a line that loses,
# repeats and reorders bursts both ways), compress (the same over LAN WorkPlace with
# Compress on: the reducer's module record reaches the server and both directions are
# compressed), refused, closed, unknown (the connection fails: a non-zero exit status and the
# error text in the pane and the event log), paste (2,000 characters pasted and every one read
# back from the echo), hotkey (Shift+F1 of APPSRV.INI ends the session: the keys released on the
# wire, no F1), quit (Ctrl+] q mid-session: exit status 130, the terminal restored), installed
# (the installed program run from its folder with no settings file, against the peers on the
# well-known ports 1494 and 1604), bios14, digi14, eqnx14 (a whole session over the int 14h
# transport TRBIOS14, TRDIGI14 or TREQNX14, the test server at the far end of COM1 and the
# machine's int 14h the BIOS, the Digiboard or the Equinox driver), int14missing (each int 14h
# transport without its driver, or without a port: the open fails with 1042, whose text names
# the transport), int14closed (the server ends each int 14h session without a terminate: the
# dropped line is reported), pctcp (a whole session over TRFTP through the machine's PC/TCP
# kernel), pctcpmissing (TRFTP without the kernel: the open fails with 1042, whose text names the
# transport), pctcpclosed (the server ends the TRFTP session without a terminate: the kernel's
# end of receive, or its reset, is reported), vsl (a whole session over TRVSL through the machine's
# Virtual Socket Library with a 300-byte request buffer, the server's name looked up by VSL),
# vslmissing (TRVSL without VSL: the connect fails with VSL's not-loaded text), vslclosed (the
# server ends the TRVSL session without a terminate: the close is reported), spx (a whole session over TRSPX through the machine's
# IPX/SPX driver, the server's name resolved by RESIPX over IPX from the browser SAP names),
# spxmissing (TRSPX without the driver: the open fails with 1042, whose text names the transport),
# spxclosed (the server ends the SPX session without a terminate of the protocol: the end of the
# connection is reported), spxbindery and spxbinderyvlm (the SPX session with the browser named
# by its NetWare object: no SAP answer and no broadcast reach it, its address comes from the
# file server's bindery through the NETX shell, whose server attaches when the NetWare drive is
# searched, or through VLM), manager (no entry name: the connection manager
# full-screen, an entry connected, the hotkey between session and manager, a dialog open while the
# session goes on, the help viewer from the manager and from two dialogs' help key, exit), entries (from the manager, the entry dialogs make a
# dial-up, a server and a published-application entry, rename one, copy one and delete one:
# APPSRV.INI then equals its golden file, and the copy connects to the test server),
# windowmanager (the same as manager in the window front end on a display of its own, the window
# read back from its snapshots and driven with xdotool, then a session whose window is closed:
# exit status 130),
# windowgraphics (the graphical session in the window front end: DISPVESA, the test server's
# desktop, the window's snapshot equal to the golden picture, a click the server sees, a key, the
# screen given back), windowgraphics16 and headlessgraphics16 (the window's and the headless
# graphical session through DISPVGA, the default driver, and the 16-colour desktop),
# netbios (a whole session over TRNBIOS: the server's name resolved through RESNBIOS by the
# browser peer answering NetBIOS datagrams on LANA 2, where the session is then called),
# netbiosmissing (TRNBIOS on a PC without NetBIOS: "NetBIOS not available"), netbiosclosed (the
# server ends the NetBIOS session without a terminate: the end of the session is reported).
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

# Waits (up to a bound that only guards against a hang: WAIT_TENTHS tenths of a second, as
# wait_line) until the pane shows the text.
WAIT_TENTHS=300
wait_pane() {
  local text=$1 i
  for ((i = 0; i < WAIT_TENTHS; i++)); do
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
# The text sessions go without a display driver: the test server's text scenarios never set a
# text mode, so the screen would stay in the graphics mode of the 16-colour driver's logo. The
# graphical sessions choose their driver again.
text_sessions_only() {  # folder of the program
  sed -i 's/^DriverName = DISPVGA.DDL\r$/DriverName = Unsupported\r/' "$1/MODULE.INI"
}
text_sessions_only "$WORK/c"
# The failure cases' own entry: a server name the browser does not know.
printf '\r\n[Unknown]\r\nTransportDriver = TCP/IP - Novell Lan WorkPlace\r\nWinStationDriver = ZRA 3.0\r\nAddress = NO-SUCH-SERVER\r\n' \
  >> "$WORK/c/APPSRV.INI"
# The compressed session's entry: the demo entry with Compress on.
printf '\r\n[DemoCompress]\r\nTransportDriver = TCP/IP - Novell Lan WorkPlace\r\nWinStationDriver = ZRA 3.0\r\nAddress = FARSCOPE-DEMO\r\nCompress = On\r\n' \
  >> "$WORK/c/APPSRV.INI"
# The framed serial session's entry: the serial demo entry with the framing driver on.
printf '\r\n[DemoFraming]\r\nTransportDriver = Standard COM Port\r\nWinStationDriver = ZRA 3.0\r\nDeviceName = COM1\r\nFraming = On\r\n' \
  >> "$WORK/c/APPSRV.INI"
# The framed serial session with the compression driver on as well.
printf '\r\n[DemoPktComp]\r\nTransportDriver = Standard COM Port\r\nWinStationDriver = ZRA 3.0\r\nDeviceName = COM1\r\nFraming = On\r\nCompress = On\r\n' \
  >> "$WORK/c/APPSRV.INI"
# The framed serial session with the encryption driver on.
printf '\r\n[DemoEncrypt]\r\nTransportDriver = Standard COM Port\r\nWinStationDriver = ZRA 3.0\r\nDeviceName = COM1\r\nFraming = On\r\nEncrypt = On\r\n' \
  >> "$WORK/c/APPSRV.INI"
# The framed serial session with the encryption and compression drivers on.
printf '\r\n[DemoPdStack]\r\nTransportDriver = Standard COM Port\r\nWinStationDriver = ZRA 3.0\r\nDeviceName = COM1\r\nFraming = On\r\nEncrypt = On\r\nCompress = On\r\n' \
  >> "$WORK/c/APPSRV.INI"
# And with all four: framing, reliable delivery, encryption and compression.
printf '\r\n[DemoAllPd]\r\nTransportDriver = Standard COM Port\r\nWinStationDriver = ZRA 3.0\r\nDeviceName = COM1\r\nFraming = On\r\nReliable = On\r\nEncrypt = On\r\nCompress = On\r\n' \
  >> "$WORK/c/APPSRV.INI"
sed -i 's/^\[ApplicationServers\]\r$/[ApplicationServers]\r\nUnknown =\r\nDemoCompress =\r\nDemoFraming =\r\nDemoPktComp =\r\nDemoEncrypt =\r\nDemoPdStack =\r\nDemoAllPd =\r/' "$WORK/c/APPSRV.INI"
# The PC/TCP entry: its server name resolved through RESFTP and the browser peer.
printf '\r\n[DemoFTP]\r\nTransportDriver = TCP/IP - FTP\r\nWinStationDriver = ZRA 3.0\r\nAddress = FARSCOPE-DEMO\r\n' \
  >> "$WORK/c/APPSRV.INI"
sed -i 's/^\[ApplicationServers\]\r$/[ApplicationServers]\r\nDemoFTP =\r/' "$WORK/c/APPSRV.INI"
# The Virtual Socket Library entry: its server name looked up by VSL itself.
printf '\r\n[DemoVSL]\r\nTransportDriver = TCP/IP - VSL\r\nWinStationDriver = ZRA 3.0\r\nAddress = FARSCOPE-DEMO\r\n' \
  >> "$WORK/c/APPSRV.INI"
sed -i 's/^\[ApplicationServers\]\r$/[ApplicationServers]\r\nDemoVSL =\r/' "$WORK/c/APPSRV.INI"
# The SPX entry: its server name resolved through RESIPX and the browser peer over IPX.
printf '\r\n[DemoSPX]\r\nTransportDriver = SPX\r\nWinStationDriver = ZRA 3.0\r\nAddress = FARSCOPE-DEMO\r\n' \
  >> "$WORK/c/APPSRV.INI"
sed -i 's/^\[ApplicationServers\]\r$/[ApplicationServers]\r\nDemoSPX =\r/' "$WORK/c/APPSRV.INI"
# The int 14h entries, one per transport, and one whose device section names no port. The BIOS
# sets RTS as the device section says, and the far end sends only while RTS is on: that entry's
# COM1 has RTS on.
for int14 in "Bios14:Int 14 - Bios:COM1RTS" "Digi14:Int 14 - Digiboard:COM1" \
             "Eqnx14:Int 14 - Equinox SuperSerial:COM1" "Bios14NoPort:Int 14 - Bios:NOPORT"; do
  IFS=: read -r name transport device <<<"$int14"
  printf '\r\n[Demo%s]\r\nTransportDriver = %s\r\nWinStationDriver = ZRA 3.0\r\nDeviceName = %s\r\n' \
    "$name" "$transport" "$device" >> "$WORK/c/APPSRV.INI"
done
printf '\r\n[COM1RTS]\r\nPortNumber = 1\r\nRTS = On\r\n\r\n[NOPORT]\r\nPortNumber = 0\r\n' \
  >> "$WORK/c/FARSCOPE.INI"

# The NetBIOS entry: its server name resolved through RESNBIOS and the browser peer.
printf '\r\n[DemoNetBios]\r\nTransportDriver = NETBIOS\r\nWinStationDriver = ZRA 3.0\r\nAddress = FARSCOPE-DEMO\r\n' \
  >> "$WORK/c/APPSRV.INI"
sed -i 's/^\[ApplicationServers\]\r$/[ApplicationServers]\r\nDemoNetBios =\r/' "$WORK/c/APPSRV.INI"

TESTSERVER="$BUILD/peers/testserver/farscope-testserver"
BROWSERPEER="$BUILD/peers/browser/farscope-browserpeer"
DEMO="$SOURCE/peers/testserver/scenarios/demo.scn"

start_testserver() {  # scenario [options]; sets SERVER_PORT
  "$TESTSERVER" --port 0 --sessions 1 "${@:2}" "$1" >"$WORK/testserver.out" \
    2>"$WORK/testserver.err" &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  SERVER_PORT=$(wait_line "$WORK/testserver.out" '^port [0-9]+$' | cut -d' ' -f2)
}
start_browser() {  # [the peer's options, by default the test server's name]; sets BROWSER_PORT
  # and BROWSER_IPX_PORT (where the peer answers IPX packets)
  local options=("$@")
  [ ${#options[@]} -gt 0 ] || options=(--name FARSCOPE-DEMO=127.0.0.1)
  "$BROWSERPEER" --port 0 --ipx-port 0 "${options[@]}" >"$WORK/browser.out" \
    2>"$WORK/browser.err" &
  PIDS+=("$!")
  BROWSER_PORT=$(wait_line "$WORK/browser.out" '^listening on 127\.0\.0\.1:[0-9]+' |
                 sed 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/')
  BROWSER_IPX_PORT=$(wait_line "$WORK/browser.out" '^ipx listening on 127\.0\.0\.1:[0-9]+' |
                     sed 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/')
}
start_netbios_browser() {  # sets BROWSER_PORT: the browser BRWSRV, which names the server SRV01
  "$BROWSERPEER" --port 0 --netbios BRWSRV --name FARSCOPE-DEMO=nb:SRV01 >"$WORK/browser.out" \
    2>"$WORK/browser.err" &
  PIDS+=("$!")
  BROWSER_PORT=$(wait_line "$WORK/browser.out" 'listening on 127\.0\.0\.1:[0-9]+' |
                 sed 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/')
}
netbios_settings() {  # NetBIOS on LANAs 0 and 2; the browser and the server on LANA 2 only
  printf '[netbios]\npresent = yes\nlanas = 0, 2\n'
  printf 'lana2.ZRABROWSER = 127.0.0.1:%s\nlana2.BRWSRV = 127.0.0.1:%s\n' "$BROWSER_PORT" \
    "$BROWSER_PORT"
  printf 'lana2.SRV01 = 127.0.0.1:%s\n' "$SERVER_PORT"
}
write_machine() {  # [front end: terminal (default), window or headless]; extra settings lines on stdin
  {
    printf '[drives]\nC = c\n[screen]\nfrontend = %s\n' "${1:-terminal}"
    [ "${1:-}" = window ] && printf 'snapshot = snapshot.ppm\n'
    cat
  } >"$WORK/machine.cfg"
}
network_settings() {  # server port
  printf '[network]\nlanwp = yes\nmstcp = yes\nbroadcast = 127.0.0.1:%s\n' "$BROWSER_PORT"
  printf 'remap_1604 = 127.0.0.1:%s\nremap_1494 = 127.0.0.1:%s\n' "$BROWSER_PORT" "$1"
}
vsl_settings() {  # VSL loaded with a 300-byte request buffer, knowing the demo server's name
  printf 'vsl = yes\nvsl_buffer = 300\nvsl_name_FARSCOPE-DEMO = 127.0.0.1\n'
}
# The IPX/SPX driver: the SPX server's socket 1090h at the test server, the browser's socket 85BAh
# and IPX broadcasts at the browser peer, and the peer the nearest browser SAP finds.
ipx_settings() {  # server port
  printf 'ipx = yes\nipx_remap_1090 = 127.0.0.1:%s\n' "$1"
  printf 'ipx_remap_85BA = 127.0.0.1:%s\nipx_broadcast = 127.0.0.1:%s\n' "$BROWSER_IPX_PORT" \
    "$BROWSER_IPX_PORT"
  printf 'ipx_sap = 083D FARSCOPE-DEMO 00000001:00007F000001:85BA\n'
}
# The browser found only through the bindery: the IPX/SPX driver without SAP names or a
# broadcast address, and the NetWare requester whose file server's bindery holds the browser's
# address as ZRABROWSER's NET_ADDRESS; drive F is the NetWare drive.
bindery_settings() {  # server port, requester (netx or vlm), attach (login or drive)
  printf 'ipx = yes\nipx_remap_1090 = 127.0.0.1:%s\nipx_remap_85BA = 127.0.0.1:%s\n' "$1" \
    "$BROWSER_IPX_PORT"
  printf 'netware = %s\nnetware_attach = %s\nnetware_drive = F\n' "$2" "$3"
  printf 'netware_property = 083D ZRABROWSER NET_ADDRESS 00000001:00007F000001:85BA\n'
  printf '[drives]\nF = f\nF.remote = yes\n'
}
run_farscope() {  # entry
  run_in_tmux "cd '$WORK'; FARSCOPE_MACHINE='$WORK/machine.cfg' '$WORK/c/farscope' '$1'"
}
run_in_tmux() {  # command; its exit status goes to $WORK/status, the terminal's modes to stty
  # A server killed just before may still be going away on a busy machine: a few more tries.
  local i
  for ((i = 0; i < 50; i++)); do
    tmux -L "$SOCKET" -f /dev/null new-session -d -s e2e -x 80 -y 25 \
      "$1; echo \$? >'$WORK/status'; stty -a >'$WORK/stty'; sleep 600" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "tmux cannot start"
}
exit_status() {
  local line
  line=$(wait_line "$WORK/status" '^[0-9]+$')
  echo "$line"
}

# The demo scenario once farscope runs: a line typed and echoed, any key, exit status 0.
demo_dialogue() {  # text to type
  wait_pane "Farscope test server"
  wait_pane "Type a line and press Enter; the server writes back what it receives:"
  tmux -L "$SOCKET" send-keys -t e2e "$1" Enter
  wait_pane "> $1"
  wait_pane "Thank you. Press any key to end the session."
  tmux -L "$SOCKET" send-keys -t e2e x
  local status
  status=$(exit_status)
  [ "$status" = 0 ] || fail "exit status $status, not 0"
}

whole_session() {  # entry
  local entry=$1
  run_farscope "$entry"
  demo_dialogue "typed over $CASE"
  local log="$WORK/c/FARSCOPE.LOG"
  for line in "WSDRV: server detected" "CONNECTED to '$entry'" "WSDRV: disconnected"; do
    grep -qF -- "$line" "$log" || fail "the event log lacks '$line'"
  done
  grep -q "Error\|ERROR" "$log" && fail "the event log records an error"
  echo "exit status 0; event log:"
  cat "$log"
}

# 2,000 characters of letters, digits, punctuation and spaces, the same on every run; no row of
# 80 starts or ends with a space, so the pane's rows compare whole.
paste_text() {
  awk 'BEGIN {
    chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !\"#$%&\047()*+,-./:;<=>?@[\\]^_`{|}~ "
    letters = 52; seed = 12345
    for (i = 0; i < 2000; i++) {
      seed = (seed * 1103515245 + 12345) % 2147483648
      n = (i % 80 == 0 || i % 80 == 79) ? letters : length(chars)
      printf "%s", substr(chars, int(seed / 65536) % n + 1, 1)
    }
  }'
}

paste_session() {
  paste_text >"$WORK/paste.txt"
  [ "$(wc -c <"$WORK/paste.txt")" = 2000 ] || fail "the paste is not 2,000 characters"
  { fold -w 80 "$WORK/paste.txt" && echo; } | sed 's/ *$//' >"$WORK/expected.txt"
  run_farscope Demo
  wait_line "$WORK/testserver.err" "the client confirmed the handshake" >/dev/null
  tmux -L "$SOCKET" load-buffer "$WORK/paste.txt" || fail "tmux cannot load the paste"
  tmux -L "$SOCKET" paste-buffer -d -t e2e || fail "tmux cannot paste"
  local i
  for ((i = 0; i < 600; i++)); do
    pane | head -25 | sed 's/ *$//' >"$WORK/echo.txt"
    cmp -s "$WORK/echo.txt" "$WORK/expected.txt" && break
    sleep 0.1
  done
  cmp -s "$WORK/echo.txt" "$WORK/expected.txt" ||
    fail "the echo differs from the paste: $(diff "$WORK/expected.txt" "$WORK/echo.txt" | head -6)"
  echo "all 2,000 characters echoed"
  tmux -L "$SOCKET" send-keys -t e2e Enter
  local status
  status=$(exit_status)
  [ "$status" = 0 ] || fail "exit status $status, not 0"
}

hotkey_session() {
  run_farscope Demo
  wait_pane "Press Shift+F1"
  # What a terminal sends for Shift+F1, as one burst.
  tmux -L "$SOCKET" send-keys -t e2e -H 1b 5b 31 3b 32 50
  local status
  status=$(exit_status)
  [ "$status" = 0 ] || fail "exit status $status, not 0"
  wait_line "$WORK/testserver.err" "connection closed by the client" >/dev/null
  local log="$WORK/testserver.err"
  # The Shift press went out before the hotkey was seen; F1 never did; turning input off
  # released the keys: Alt, right Alt, Ctrl, right Ctrl, left and right Shift.
  grep -E "client: WDCMD_KEYBOARD" "$log" >"$WORK/keys.txt"
  echo "the keys on the wire:"
  cat "$WORK/keys.txt"
  [ "$(sed -n 1p "$WORK/keys.txt")" = "[session 1] client: WDCMD_KEYBOARD (0x0A), 1 bytes: 2A" ] ||
    fail "Shift was not the first key on the wire"
  [ "$(sed -n 2p "$WORK/keys.txt")" = \
    "[session 1] client: WDCMD_KEYBOARD_MULTI (0x0B), 8 bytes: B8 E0 B8 9D E0 9D AA B6" ] ||
    fail "the keys were not released after the hotkey"
  [ "$(wc -l <"$WORK/keys.txt")" = 2 ] || fail "more keys reached the server"
  grep -q " 3B" "$WORK/keys.txt" && fail "F1 reached the server"
  grep -qF "DISCONNECTED from 'Demo'" "$WORK/c/FARSCOPE.LOG" || fail "the event log lacks the end"
}

quit_session() {
  run_farscope Demo
  wait_pane "Type a line and press Enter; the server writes back what it receives:"
  tmux -L "$SOCKET" send-keys -t e2e "half a line"
  wait_pane "> half a line"
  tmux -L "$SOCKET" send-keys -t e2e -H 1d 71  # Ctrl+] q
  local status
  status=$(exit_status)
  [ "$status" = 130 ] || fail "exit status $status, not 130 (as after SIGINT)"
  [ "$(tmux -L "$SOCKET" display -p -t e2e '#{alternate_on}')" = 0 ] ||
    fail "the terminal is still on its alternate screen"
  wait_line "$WORK/stty" "icanon" >/dev/null
  grep -qE "(^| )-(icanon|echo|isig)( |$)" "$WORK/stty" && fail "the terminal is still raw: $(cat "$WORK/stty")"
  pane | grep -qF "Farscope test server" && fail "the session's screen is still shown"
  echo "exit status $status, the terminal restored"
}

# The installed program, from its folder, with no settings file of its own: the defaults lead
# the server's well-known ports to this host. Runs that need those ports take turns.
installed_sessions() {
  exec 9>"${TMPDIR:-/tmp}/farscope-well-known-ports.lock"
  flock -w 110 9 || fail "the well-known ports stayed taken by another run"
  mkdir -p "$WORK/installed"
  cp -p "$BUILD"/modules/* "$WORK/installed/" || fail "the installed folder cannot be copied"
  text_sessions_only "$WORK/installed"
  [ -f "$WORK/installed/machine.cfg" ] || fail "no machine.cfg was installed"
  "$TESTSERVER" --port 1494 --sessions 2 "$DEMO" >"$WORK/testserver.out" 2>"$WORK/testserver.err" &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  wait_line "$WORK/testserver.out" '^port 1494$' >/dev/null
  "$BROWSERPEER" --name FARSCOPE-DEMO=127.0.0.1 >"$WORK/browser.out" 2>"$WORK/browser.err" &
  PIDS+=("$!")
  wait_line "$WORK/browser.out" 'listening on 127\.0\.0\.1:1604' >/dev/null
  local entry
  for entry in Demo DemoMSTCP; do
    tmux -L "$SOCKET" kill-server >/dev/null 2>&1
    rm -f "$WORK/status"
    run_in_tmux "cd '$WORK/installed'; unset FARSCOPE_MACHINE; ./farscope '$entry'"
    demo_dialogue "typed into $entry"
    grep -qF "CONNECTED to '$entry'" "$WORK/installed/FARSCOPE.LOG" ||
      fail "the event log lacks the connection to $entry"
    echo "$entry: a whole session, exit status 0"
  done
  wait "$SERVER_PID" || fail "the test server saw a session go wrong"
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

# The connection manager: farscope without an entry name, an entry picked and connected, the
# session and the manager switched with the hotkey, a dialog open while the session goes on (the
# server's terminate is acknowledged behind it), then the manager without the connection, exit.
click() {  # column row (1-based), a left click as an xterm reports it
  tmux -L "$SOCKET" send-keys -t e2e -l "$(printf '\033[<0;%s;%sM\033[<0;%s;%sm' "$1" "$2" "$1" "$2")"
}
manager_session() {
  cp "$BUILD/modules/farscope.hlp" "$WORK/c/" || fail "no help file beside the program"
  # Demo first in the list, so that it is the row selected at the start.
  sed -i -e '/^Demo =\r$/d' -e 's/^\[ApplicationServers\]\r$/[ApplicationServers]\r\nDemo =\r/' \
    "$WORK/c/APPSRV.INI"
  run_in_tmux "cd '$WORK'; FARSCOPE_MACHINE='$WORK/machine.cfg' '$WORK/c/farscope'"
  wait_pane "Select a Vantar Server to connect to and press ENTER."
  wait_pane ">   Demo         "
  tmux -L "$SOCKET" send-keys -t e2e Enter
  wait_pane "Type a line and press Enter; the server writes back what it receives:"
  tmux -L "$SOCKET" send-keys -t e2e "over the manager" Enter
  wait_pane "> over the manager"
  # Shift+F1: the manager over the running session, the entry marked.
  tmux -L "$SOCKET" send-keys -t e2e -H 1b 5b 31 3b 32 50
  wait_pane "* Demo "
  wait_pane "Switch To..."
  # Back into the session: the manager's screen goes and the server draws its own again, the
  # echoed line with it. Then out again.
  tmux -L "$SOCKET" send-keys -t e2e Enter
  wait_line "$WORK/testserver.err" "the client resumes the server's output" >/dev/null
  wait_line "$WORK/testserver.err" "repaint: the screen sent again" >/dev/null
  wait_pane "> over the manager"
  pane | grep -qF "Select a Vantar Server" && fail "the manager stayed after Switch To"
  pane | grep -qF "Farscope test server" || fail "the session's screen was not drawn again"
  tmux -L "$SOCKET" send-keys -t e2e -H 1b 5b 31 3b 32 50
  wait_pane "* Demo "
  # View, Information, with the mouse: the dialog stays open while the server ends the session.
  click 24 3
  click 26 5
  wait_pane "Vantar ZRA Client Initialization Files"
  wait_line "$WORK/testserver.err" "the client acknowledged the terminate" >/dev/null
  pane | grep -qF "Vantar ZRA Client Initialization Files" ||
    fail "the Information dialog closed before the session ended"
  tmux -L "$SOCKET" send-keys -t e2e Escape
  wait_pane "Connect..."
  pane | grep -qF "* Demo " && fail "the ended connection is still marked"
  # Help, now that no connection is active: the help viewer with the general topic.
  tmux -L "$SOCKET" send-keys -t e2e F1
  wait_pane "Vantar ZRA Client for DOS Help"
  tmux -L "$SOCKET" send-keys -t e2e Escape
  wait_pane "Select a Vantar Server to connect to and press ENTER."
  # F1 in a dialog opens that dialog's topic: Information (from the View menu) and Copy (F8).
  click 24 3
  click 26 5
  wait_pane "Vantar ZRA Client Initialization Files"
  tmux -L "$SOCKET" send-keys -t e2e F1
  wait_pane "Information Help"
  tmux -L "$SOCKET" send-keys -t e2e Escape
  wait_pane "Vantar ZRA Client Initialization Files"
  tmux -L "$SOCKET" send-keys -t e2e Escape
  wait_pane "Select a Vantar Server to connect to and press ENTER."
  tmux -L "$SOCKET" send-keys -t e2e F8
  wait_pane "Copy From:"
  tmux -L "$SOCKET" send-keys -t e2e F1
  wait_pane "Copy Help"
  tmux -L "$SOCKET" send-keys -t e2e Escape
  tmux -L "$SOCKET" send-keys -t e2e Escape
  wait_pane "Select a Vantar Server to connect to and press ENTER."
  # Exit, and OK.
  tmux -L "$SOCKET" send-keys -t e2e Escape
  wait_pane "Are you sure you want to exit the Vantar"
  tmux -L "$SOCKET" send-keys -t e2e Enter
  local status
  status=$(exit_status)
  [ "$status" = 0 ] || fail "exit status $status, not 0"
  local log="$WORK/c/FARSCOPE.LOG"
  for line in "CONNECTED to 'Demo'" "DISCONNECTED from 'Demo'"; do
    grep -qF -- "$line" "$log" || fail "the event log lacks '$line'"
  done
  echo "exit status 0; event log:"
  cat "$log"
}

# The entry dialogs from the manager (SETUPDLG): a dial-up, a server and a published-application
# entry made, one renamed, one copied and one deleted, each with the keys (and a click) a user
# gives; APPSRV.INI then equals its golden file byte for byte, and the copied server entry
# connects to the test server.
keys() { tmux -L "$SOCKET" send-keys -t e2e "$@"; }
wait_gone() {  # text: waits (as wait_pane) until the pane no longer shows it
  local i
  for ((i = 0; i < WAIT_TENTHS; i++)); do
    pane | grep -qF -- "$1" || return 0
    sleep 0.1
  done
  fail "the pane still shows '$1'"
}
# Entry Properties is up, its lists filled (a network entry's from the browser, behind the wait
# box, which throws away the keys typed meanwhile).
wait_properties() {
  wait_pane "Description:"
  wait_gone "Please Wait"
}
# The transport list's first item: the LAN WorkPlace transport. Its servers and published
# applications come from the browser; the server edit takes the first server.
choose_lanwp() {
  keys Tab Down Home Enter
  wait_pane "Published Application:"
  wait_pane "[FARSCOPE-DEMO"
  wait_gone "Please Wait"
}
entries_session() {
  cp "$SOURCE/tests/e2e/data/entries_appsrv.ini" "$WORK/c/APPSRV.INI"
  run_in_tmux "cd '$WORK'; FARSCOPE_MACHINE='$WORK/machine.cfg' '$WORK/c/farscope'"
  wait_pane "Select a Vantar Server to connect to and press ENTER."
  # New (Ins): a dial-up entry, the new entry's serial transport on its first device.
  keys IC
  wait_properties
  wait_pane "Phone Number:"
  keys -l "Dial Office"
  keys Enter
  wait_gone "Description:"
  wait_pane "Dial Office"
  # A server entry over LAN WorkPlace, its server from the browser's list.
  keys IC
  wait_properties
  keys -l "Lan Server"
  choose_lanwp
  keys Enter
  wait_gone "Description:"
  wait_pane "Lan Server"
  # A published application: its radio clicked, the first application taken.
  keys IC
  wait_properties
  keys -l "Lan App"
  choose_lanwp
  click 16 7
  wait_pane "[Notepad"
  keys Enter
  wait_gone "Description:"
  wait_pane "Lan App"
  # Rename the server entry (Up to it, then Entry, Properties with the mouse).
  keys Up
  click 7 3
  wait_pane "Properties...   Alt+Enter"
  click 8 8
  wait_properties
  keys End BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace
  keys -l "Office Server"
  keys Enter
  wait_gone "Description:"
  wait_pane "Office Server"
  pane | grep -qF "Lan Server" && fail "the renamed entry is still listed under its old name"
  # Copy it (F8, the renamed entry selected); Entry Properties on the copy, left with Esc.
  keys F8
  wait_pane "Copy To:"
  keys -l "Office Copy"
  keys Enter
  wait_properties
  keys Escape
  wait_gone "Description:"
  wait_pane "Office Copy"
  # Delete the dial-up entry (the second row), and confirm.
  keys Home Down DC
  wait_pane "Are you sure you want to delete 'Dial"
  keys Enter
  wait_gone "Delete Vantar Server"
  wait_gone "Dial Office"
  local golden="$SOURCE/tests/e2e/data/entries_golden.ini"
  cmp -s "$WORK/c/APPSRV.INI" "$golden" ||
    fail "APPSRV.INI differs from entries_golden.ini: $(diff "$WORK/c/APPSRV.INI" "$golden" | cat -v)"
  # Connect the copy (the last row).
  keys End Enter
  wait_pane "Farscope test server"
  wait_pane "Type a line and press Enter; the server writes back what it receives:"
  keys "typed over the copy" Enter
  wait_pane "> typed over the copy"
  wait_pane "Thank you. Press any key to end the session."
  keys x
  wait_pane "Select a Vantar Server to connect to and press ENTER."
  keys Escape
  wait_pane "Are you sure you want to exit the Vantar"
  keys Enter
  local status
  status=$(exit_status)
  [ "$status" = 0 ] || fail "exit status $status, not 0"
  grep -qF -- "CONNECTED to 'Office Copy'" "$WORK/c/FARSCOPE.LOG" ||
    fail "the event log lacks the connection of the copy"
  echo "exit status 0; APPSRV.INI:"
  cat "$WORK/c/APPSRV.INI"
}

# The connection manager in the window front end (run on a display of its own by xvfb_test.sh):
# the window read back through its snapshots, keys and clicks sent with xdotool. An entry
# connected, a dialog opened with the mouse while the session goes on, the help viewer, exit;
# then a session whose window is closed, which ends the program as an interrupt would.
WINDOW_TEXT="$BUILD/machine/window/window_text"
window_screen() {  # the text the window shows
  rm -f "$WORK/snapshot.ppm"
  kill -USR1 "$FARSCOPE_PID" 2>/dev/null || return 0
  local i
  for ((i = 0; i < 100; i++)); do
    [ -f "$WORK/snapshot.ppm" ] && break
    sleep 0.02
  done
  "$WINDOW_TEXT" "$WORK/snapshot.ppm" 2>/dev/null
}
start_in_window() {  # [entry]; sets FARSCOPE_PID and WINDOW_ID
  (cd "$WORK" && FARSCOPE_MACHINE="$WORK/machine.cfg" exec "$WORK/c/farscope" "$@") \
    >"$WORK/farscope.out" 2>"$WORK/farscope.err" &
  FARSCOPE_PID=$!
  PIDS+=("$FARSCOPE_PID")
  WINDOW_ID=$(timeout 30 xdotool search --sync --onlyvisible --name '^Farscope' | head -1)
  [ -n "$WINDOW_ID" ] || fail "no window opened"
  xdotool windowfocus --sync "$WINDOW_ID" || fail "the window cannot have the focus"
}
xkey() { xdotool key --window "$WINDOW_ID" --delay 30 "$@" || fail "xdotool key $*"; }
xtype() { xdotool type --window "$WINDOW_ID" --delay 30 "$1" || fail "xdotool type $1"; }
xclick() {  # column row (1-based): a left click at the cell's middle
  local width scale
  width=$(xdotool getwindowgeometry "$WINDOW_ID" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
  scale=$((width / 640))
  ((scale > 0)) || scale=1
  xdotool mousemove --window "$WINDOW_ID" --sync $((($1 - 1) * 8 * scale + 4 * scale)) \
    $((($2 - 1) * 16 * scale + 8 * scale)) click 1 || fail "xdotool click $*"
}
farscope_wait() {  # sets FARSCOPE_STATUS
  FARSCOPE_STATUS=0
  wait "$FARSCOPE_PID" || FARSCOPE_STATUS=$?
}
window_manager_session() {
  command -v xdotool >/dev/null 2>&1 || { echo "xdotool is missing: skipped"; exit 77; }
  [ -n "${DISPLAY:-}" ] || { echo "no display: skipped"; exit 77; }
  [ -x "$WINDOW_TEXT" ] || { echo "this build has no window front end: skipped"; exit 77; }
  pane() { window_screen; }
  # Without a display there is no window to open: farscope says so and ends.
  local status=0
  (cd "$WORK" && env -u DISPLAY FARSCOPE_MACHINE="$WORK/machine.cfg" "$WORK/c/farscope") \
    >"$WORK/nodisplay.out" 2>"$WORK/nodisplay.err" || status=$?
  [ "$status" = 1 ] || fail "exit status $status without a display, not 1"
  grep -qF "farscope: the window cannot be opened: " "$WORK/nodisplay.err" ||
    fail "no word of the missing display: $(cat "$WORK/nodisplay.err")"
  cp "$BUILD/modules/farscope.hlp" "$WORK/c/" || fail "no help file beside the program"
  sed -i -e '/^Demo =\r$/d' -e 's/^\[ApplicationServers\]\r$/[ApplicationServers]\r\nDemo =\r/' \
    "$WORK/c/APPSRV.INI"
  start_in_window
  wait_pane "Select a Vantar Server to connect to and press ENTER."
  wait_pane ">   Demo         "
  xkey Return
  wait_pane "Type a line and press Enter; the server writes back what it receives:"
  xtype "typed in the window"
  xkey Return
  wait_pane "> typed in the window"
  # Shift+F1: the manager over the running session; View, Information, with the mouse.
  xkey shift+F1
  wait_pane "* Demo "
  xclick 24 3
  xclick 26 5
  wait_pane "Vantar ZRA Client Initialization Files"
  wait_line "$WORK/testserver.err" "the client acknowledged the terminate" >/dev/null
  xkey Escape
  wait_pane "Connect..."
  xkey F1
  wait_pane "Vantar ZRA Client for DOS Help"
  xkey Escape
  wait_pane "Select a Vantar Server to connect to and press ENTER."
  xkey Escape
  wait_pane "Are you sure you want to exit the Vantar"
  # The window may be gone before the key's release reaches it.
  xdotool key --window "$WINDOW_ID" Return 2>/dev/null
  farscope_wait
  [ "$FARSCOPE_STATUS" = 0 ] || fail "exit status $FARSCOPE_STATUS, not 0"
  for line in "CONNECTED to 'Demo'" "DISCONNECTED from 'Demo'"; do
    grep -qF -- "$line" "$WORK/c/FARSCOPE.LOG" || fail "the event log lacks '$line'"
  done

  # A session whose window is closed (WM_DELETE_WINDOW, as a window manager sends it).
  start_testserver "$DEMO"
  network_settings "$SERVER_PORT" | write_machine window
  start_in_window Demo
  wait_pane "Type a line and press Enter; the server writes back what it receives:"
  "$BUILD/machine/window/window_close" "$WINDOW_ID" || fail "the window cannot be asked to close"
  farscope_wait
  [ "$FARSCOPE_STATUS" = 130 ] ||
    fail "exit status $FARSCOPE_STATUS after the window closed, not 130"
  xdotool search --onlyvisible --name '^Farscope' >/dev/null && fail "the window stayed"
  echo "exit status 0, and 130 after the window closed; event log:"
  cat "$WORK/c/FARSCOPE.LOG"
}

# The graphical session in the window front end (run on a display of its own by xvfb_test.sh):
# DISPVESA chosen in FARSCOPE.INI, the test server's desktop scenario. The window's snapshot must
# show the golden picture of the in-process session test's desktop; after a move away from the
# screen's centre a click with xdotool reaches the server at the pixel clicked and moves the
# pointer; a key, the screen given back in text mode, exit status 0.
SNAPSHOT_COMPARE="$BUILD/display/vesa256/snapshot_compare"
# The graphical sessions' display driver beside the program, chosen as a user chooses it:
# 256 (DISPVESA, by DriverNameAlt in FARSCOPE.INI) or 16 (DISPVGA, MODULE.INI's DriverName);
# sets GOLDEN_DIR and the names of the session test's goldens, and the server's log line of the
# driver's record.
GOLDEN_DIR=$SOURCE/display/vesa256/tests/data
DESKTOP_PNG=session-desktop.png
CLICKED_PNG=session-clicked.png
DISPLAY_MODES="display mode 3: 640 x 480"
choose_display() {  # 256 or 16
  if [ "$1" = 16 ]; then
    cp "$BUILD/modules/DISPVGA.DDL" "$BUILD/modules/ZRA16.LGO" "$WORK/c/" ||
      fail "no display driver or logo beside the program"
    sed -i 's/^DriverName = Unsupported\r$/DriverName = DISPVGA.DDL\r/' "$WORK/c/MODULE.INI"
    GOLDEN_DIR=$SOURCE/display/vga16/tests/data
    DESKTOP_PNG=session16-desktop.png
    CLICKED_PNG=session16-clicked.png
    # FARSCOPE.INI as installed has SVGACapability Off: 640x480 alone.
    DISPLAY_MODES="display mode 0: 640 x 480"
  else
    cp "$BUILD/modules/DISPVESA.DDL" "$BUILD/modules/ZRA.LGO" "$WORK/c/" ||
      fail "no display driver or logo beside the program"
    sed -i 's/^\[Pictolan3.0\]\r$/[Pictolan3.0]\r\nDriverNameAlt = DriverVesa\r/' "$WORK/c/FARSCOPE.INI"
  fi
}
wait_picture() {  # golden picture of $GOLDEN_DIR: waits until the window shows it
  local i j
  for ((i = 0; i < 100; i++)); do
    rm -f "$WORK/snapshot.ppm"
    kill -USR1 "$FARSCOPE_PID" 2>/dev/null || break
    for ((j = 0; j < 50; j++)); do
      [ -f "$WORK/snapshot.ppm" ] && break
      sleep 0.02
    done
    "$SNAPSHOT_COMPARE" "$WORK/snapshot.ppm" "$GOLDEN_DIR/$1" \
      >"$WORK/compare.out" 2>&1 && return 0
    sleep 0.2
  done
  cp "$WORK/snapshot.ppm" "$BUILD/e2e-${1%.png}.ppm" 2>/dev/null
  fail "the window does not show $1: $(cat "$WORK/compare.out")"
}
server_saw_click() {  # the server's report of the left button's release must be at (400, 300)
  local click click_x click_y
  click=$(wait_line "$WORK/testserver.err" "mouse: .* with flags 0x0[45]$" |
          sed 's/.*the last at \([0-9]*\), \([0-9]*\) .*/\1 \2/')
  read -r click_x click_y <<<"$click"
  click_x=$(((click_x * 640) >> 16))
  click_y=$(((click_y * 480) >> 16))
  ((click_x == 400 && click_y == 300)) ||
    fail "the server saw the click at ($click_x, $click_y), not (400, 300)"
}
window_point() {  # X Y of the 640x480 screen: the window's pixel at that pixel's middle
  # The picture fills the window with its proportions kept, centred between bars.
  xdotool getwindowgeometry "$WINDOW_ID" | awk -v x="$1" -v y="$2" '/Geometry:/ {
    split($2, g, "x"); s = g[1] / 640; if (g[2] / 480 < s) s = g[2] / 480
    printf "%d %d\n", (g[1] - 640 * s) / 2 + (x + 0.5) * s, (g[2] - 480 * s) / 2 + (y + 0.5) * s }'
}
# The same with the 16-colour driver DISPVGA, the default one of MODULE.INI, and the 16-colour
# desktop: the goldens of its own session test.
window_graphics_session() {  # 256 or 16
  command -v xdotool >/dev/null 2>&1 || { echo "xdotool is missing: skipped"; exit 77; }
  [ -n "${DISPLAY:-}" ] || { echo "no display: skipped"; exit 77; }
  [ -x "$SNAPSHOT_COMPARE" ] || { echo "this build has no window front end: skipped"; exit 77; }
  choose_display "$1"
  local desktop=$DESKTOP_PNG modes=$DISPLAY_MODES
  # The host's pointer away from the window, so that only the test's moves reach the PC.
  xdotool mousemove 1599 1199
  start_in_window Demo
  wait_picture "$desktop"
  # A move away from the screen's centre, then a left click at (400, 300): the server must see
  # the click where it was made, and the pointer leaves its place.
  # shellcheck disable=SC2046
  xdotool mousemove --window "$WINDOW_ID" --sync $(window_point 120 90) ||
    fail "xdotool mousemove"
  wait_line "$WORK/testserver.err" "mouse: [0-9]* event\(s\)" >/dev/null
  # shellcheck disable=SC2046
  xdotool mousemove --window "$WINDOW_ID" --sync $(window_point 400 300) click 1 ||
    fail "xdotool click"
  server_saw_click
  local i
  for ((i = 0; i < 50; i++)); do
    window_screen >/dev/null
    "$SNAPSHOT_COMPARE" "$WORK/snapshot.ppm" "$GOLDEN_DIR/$desktop" >/dev/null 2>&1 || break
    sleep 0.1
  done
  ((i < 50)) || fail "the pointer did not move with the mouse"
  # The window may be gone before the key's release reaches it.
  xdotool key --window "$WINDOW_ID" Return 2>/dev/null
  farscope_wait
  [ "$FARSCOPE_STATUS" = 0 ] || fail "exit status $FARSCOPE_STATUS, not 0"
  wait "$SERVER_PID" || fail "the test server saw the session go wrong"
  local at
  at=$(grep -o 'mouse: [0-9]* event(s), the last at [0-9]*, [0-9]*' "$WORK/testserver.err" |
       tail -1 | sed 's/.*the last at //')
  grep -qF "$modes" "$WORK/testserver.err" || fail "the server got no display-driver record"
  if [ "$1" = 16 ] && grep -qF "display mode 1:" "$WORK/testserver.err"; then
    fail "the 16-colour driver offered 800x600 with SVGACapability Off"
  fi
  echo "exit status 0, the click at $at of 65536; event log:"
  cat "$WORK/c/FARSCOPE.LOG"
}

# The graphical session headless: the real program against the real test server, driven through
# the machine's control pipe ([screen] control). Each step's screen is asked for with a "png"
# command until it equals the golden picture of the in-process session test's step (the desktop
# drawn, then the pointer moved by the click); the steps are marked by what the server's log
# reports (the mouse reports) and by the pictures themselves. After a move away from the
# screen's centre, a click at (400, 300) must reach the server there; after a key the screen is
# text again and the program ends with status 0, leaving the text screen's dump ([screen] text).
CONTROL_FD=
control() { printf '%s\n' "$*" >&"$CONTROL_FD" || fail "the control pipe is gone"; }
wait_png() {  # golden picture of $GOLDEN_DIR: asks until the screen equals it
  local i j
  for ((i = 0; i < 100; i++)); do
    rm -f "$WORK/screen.png"
    control "png $WORK/screen.png"
    for ((j = 0; j < 50; j++)); do
      [ -f "$WORK/screen.png" ] && break
      sleep 0.02
    done
    cmp -s "$WORK/screen.png" "$GOLDEN_DIR/$1" && return 0
    kill -0 "$FARSCOPE_PID" 2>/dev/null || break
    sleep 0.1
  done
  cp "$WORK/screen.png" "$BUILD/e2e-headless-$1" 2>/dev/null
  fail "the screen never equals $1 (the last picture is $BUILD/e2e-headless-$1)"
}
headless_graphics_session() {  # 256 or 16
  choose_display "$1"
  mkfifo "$WORK/control.fifo" || fail "no named pipe"
  # Open for reading and writing, so that neither side waits for the other.
  exec {CONTROL_FD}<>"$WORK/control.fifo"
  (cd "$WORK" && FARSCOPE_MACHINE="$WORK/machine.cfg" exec "$WORK/c/farscope" Demo) \
    >"$WORK/farscope.out" 2>"$WORK/farscope.err" &
  FARSCOPE_PID=$!
  PIDS+=("$FARSCOPE_PID")
  wait_png "$DESKTOP_PNG"
  control "point 120 90"
  wait_line "$WORK/testserver.err" "mouse: [0-9]* event\(s\)" >/dev/null
  control "point 400 300"
  control "buttons 1"
  control "buttons 0"
  server_saw_click
  wait_png "$CLICKED_PNG"
  control "keys 1C 9C"
  farscope_wait
  [ "$FARSCOPE_STATUS" = 0 ] || fail "exit status $FARSCOPE_STATUS, not 0"
  wait "$SERVER_PID" || fail "the test server saw the session go wrong"
  grep -qF "$DISPLAY_MODES" "$WORK/testserver.err" ||
    fail "the server got no display-driver record"
  diff "$SOURCE/tests/e2e/data/headless_text_golden.txt" "$WORK/exit.txt" ||
    fail "the text screen at the end differs from tests/e2e/data/headless_text_golden.txt"
  echo "exit status 0, the click at (400, 300); event log:"
  cat "$WORK/c/FARSCOPE.LOG"
}

case "$CASE" in
  headlessgraphics)
    start_testserver "$SOURCE/peers/testserver/scenarios/display/desktop.scn"
    start_browser
    {
      network_settings "$SERVER_PORT"
      printf '[screen]\ncontrol = control.fifo\ntext = exit.txt\n'
    } | write_machine headless
    headless_graphics_session 256
    ;;
  headlessgraphics16)
    start_testserver "$SOURCE/peers/testserver/scenarios/display/desktop16.scn"
    start_browser
    {
      network_settings "$SERVER_PORT"
      printf '[screen]\ncontrol = control.fifo\ntext = exit.txt\n'
    } | write_machine headless
    headless_graphics_session 16
    ;;
  windowgraphics)
    start_testserver "$SOURCE/peers/testserver/scenarios/display/desktop.scn"
    start_browser
    network_settings "$SERVER_PORT" | write_machine window
    window_graphics_session 256
    ;;
  windowgraphics16)
    start_testserver "$SOURCE/peers/testserver/scenarios/display/desktop16.scn"
    start_browser
    network_settings "$SERVER_PORT" | write_machine window
    window_graphics_session 16
    ;;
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
  framing)
    printf '[serial]\nCOM1 = exec:%s --stdio --framing --log %s %s\n' "$TESTSERVER" \
      "$WORK/serial.log" "$DEMO" | write_machine
    whole_session DemoFraming
    grep -q "passed" "$WORK/serial.log" || fail "the test server saw the session go wrong"
    grep -qF 'class 4, version 1.1, file "FRAMER.DDL"' "$WORK/serial.log" ||
      fail "the server got no class 4 record from FRAMER.DDL"
    ;;
  framing7bit)
    # The same through a line that strips bit 7 on its way to the client: the framing driver
    # sees frames whose CRC is right only with bit 7 put back, and ends the connection.
    printf '[serial]\nCOM1 = exec:%s --stdio --framing --log %s %s\nCOM1.faults = %s\n' \
      "$TESTSERVER" "$WORK/serial.log" "$DEMO" "strip7 direction=rx" | write_machine
    failed_connect DemoFraming "A seven bit data path was detected"
    ;;
  encrypt)
    printf '[serial]\nCOM1 = exec:%s --stdio --framing --log %s %s\n' "$TESTSERVER" \
      "$WORK/serial.log" "$SOURCE/tests/e2e/data/encrypt.scn" | write_machine
    whole_session DemoEncrypt
    grep -q "passed" "$WORK/serial.log" || fail "the test server saw the session go wrong"
    for line in "encryption: the client's key is 0x" \
                "encryption: the client answered the permanent check"; do
      grep -qF -- "$line" "$WORK/serial.log" || fail "the server's log lacks '$line'"
    done
    ;;
  bios14|digi14|eqnx14)
    declare -A int14=([bios14]="bios Bios14" [digi14]="digiboard Digi14" [eqnx14]="equinox Eqnx14")
    read -r driver entry <<<"${int14[$CASE]}"
    printf '[serial]\nint14 = %s\nCOM1 = exec:%s --stdio --log %s %s\n' "$driver" "$TESTSERVER" \
      "$WORK/serial.log" "$DEMO" | write_machine
    whole_session "Demo$entry"
    grep -q "passed" "$WORK/serial.log" || fail "the test server saw the session go wrong"
    ;;
  int14missing)
    # The Digiboard and Equinox transports on a PC whose int 14h is the BIOS's alone, and the BIOS
    # transport with no port.
    printf '[serial]\nint14 = bios\n' | write_machine
    for missing in "Digi14:Int 14 - Digiboard" "Eqnx14:Int 14 - Equinox SuperSerial" \
                   "Bios14NoPort:Int 14 - Bios"; do
      IFS=: read -r entry transport <<<"$missing"
      tmux -L "$SOCKET" kill-server >/dev/null 2>&1
      rm -f "$WORK/status" "$WORK/c/FARSCOPE.LOG"
      failed_connect "Demo$entry" "Support not available for $transport."
    done
    ;;
  int14closed)
    declare -A closed=([bios]=Bios14:INT14 [digiboard]=Digi14:DIGIBOARD [equinox]=Eqnx14:EQUINOX)
    for driver in bios digiboard equinox; do
      IFS=: read -r entry name <<<"${closed[$driver]}"
      printf '[serial]\nint14 = %s\nCOM1 = exec:%s --stdio %s\n' "$driver" "$TESTSERVER" \
        "$SOURCE/tests/e2e/data/close.scn" | write_machine
      tmux -L "$SOCKET" kill-server >/dev/null 2>&1
      rm -f "$WORK/status" "$WORK/c/FARSCOPE.LOG"
      failed_connect "Demo$entry" "Serial Port Not Connected ($name 5)"
    done
    ;;
  pktcomp)
    printf '[serial]\nCOM1 = exec:%s --stdio --framing --log %s %s\n' "$TESTSERVER" \
      "$WORK/serial.log" "$SOURCE/tests/e2e/data/pktcomp.scn" | write_machine
    whole_session DemoPktComp
    grep -q "passed" "$WORK/serial.log" || fail "the test server saw the session go wrong"
    grep -qF 'file "PKTCOMP.DDL", name "PDCOMP"' "$WORK/serial.log" ||
      fail "the server got no record from PKTCOMP.DDL"
    grep -qF "compression running" "$WORK/serial.log" || fail "the packets never ran"
    grep -qF "first compressed packet" "$WORK/serial.log" || fail "no packet went compressed"
    ;;
  encrypttcp)
    start_testserver "$SOURCE/tests/e2e/data/encrypttcp.scn"
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    whole_session DemoEncrypted
    wait "$SERVER_PID" || fail "the test server saw the session go wrong"
    for line in "encryption: the client's key is 0x" \
                "encryption: the client answered the permanent check"; do
      grep -qF -- "$line" "$WORK/testserver.err" || fail "the server's log lacks '$line'"
    done
    ;;
  pdstack)
    printf '[serial]\nCOM1 = exec:%s --stdio --framing --log %s %s\n' "$TESTSERVER" \
      "$WORK/serial.log" "$SOURCE/tests/e2e/data/pdstack.scn" | write_machine
    whole_session DemoPdStack
    grep -q "passed" "$WORK/serial.log" || fail "the test server saw the session go wrong"
    for line in "encryption: both directions" "compression running" "encryption: the client's key" \
                "expect ok at line 21: compress.packets" "expect ok at line 22: cipher.key"; do
      grep -qF "$line" "$WORK/serial.log" || fail "the test server's log lacks '$line'"
    done
    ;;
  pdstacktcp)
    # The shipped entry that frames, encrypts and compresses over Microsoft TCP/IP: the framing
    # driver keeps the stream's packets apart, so the typed packets of the other two cross whole.
    start_testserver "$SOURCE/tests/e2e/data/pdstack.scn" --framing
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    whole_session DemoPdStackTCP
    wait "$SERVER_PID" || fail "the test server saw the session go wrong"
    for line in "encryption: both directions" "compression running" "encryption: the client's key" \
                "expect ok at line 21: compress.packets" "expect ok at line 22: cipher.key"; do
      grep -qF "$line" "$WORK/testserver.err" || fail "the test server's log lacks '$line'"
    done
    ;;
  allpd)
    # Through a line that loses, repeats and reorders bursts both ways. A run of losses backs
    # the retransmission time-out off (doubling from a few seconds, as the round-trip estimate
    # starts from the time-out), so a step may wait up to MaxRetryTime (60 s) before its frames
    # cross: each step gets that long and more.
    WAIT_TENTHS=900
    printf '[serial]\nCOM1 = exec:%s --stdio --framing --reliable --log %s %s\nCOM1.faults = %s\n' \
      "$TESTSERVER" "$WORK/serial.log" "$SOURCE/tests/e2e/data/pdstack.scn" \
      "drop=5 duplicate=5 reorder=5 seed=7" | write_machine
    whole_session DemoAllPd
    # The client's acknowledgement of the server's terminate is its last frame: sent as it exits,
    # it is never sent again, so the line may lose it and the server's own verdict is not asked
    # for; everything before it is.
    for line in "reliable delivery running" "encryption: both directions" "compression running" \
                "expect ok at line 21: compress.packets" "expect ok at line 22: cipher.key" \
                "terminate sent"; do
      grep -qF "$line" "$WORK/serial.log" || fail "the test server's log lacks '$line'"
    done
    # The faults reached the protocol: the server had to send frames again.
    grep -q 'reliable delivery: [0-9]* frames sent, [1-9][0-9]* of them again' "$WORK/serial.log" ||
      fail "the server never had to send a frame again"
    ;;
  pctcp)
    start_testserver "$DEMO"
    start_browser
    { network_settings "$SERVER_PORT"; printf 'pctcp = yes\n'; } | write_machine
    whole_session DemoFTP
    wait "$SERVER_PID" || fail "the test server saw the session go wrong"
    ;;
  pctcpmissing)
    start_testserver "$DEMO"
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    failed_connect DemoFTP "Support not available for TCP/IP - FTP."
    ;;
  pctcpclosed)
    start_testserver "$SOURCE/tests/e2e/data/close.scn"
    start_browser
    { network_settings "$SERVER_PORT"; printf 'pctcp = yes\n'; } | write_machine
    failed_connect DemoFTP "End of receive (TCP/IP 19)" "Connection reset (TCP/IP 20)"
    ;;
  vsl)
    # VSL with a 300-byte buffer, so every piece of data is at most 289 bytes; it looks the
    # server's name up itself.
    start_testserver "$DEMO"
    start_browser
    { network_settings "$SERVER_PORT"; vsl_settings; } | write_machine
    whole_session DemoVSL
    wait "$SERVER_PID" || fail "the test server saw the session go wrong"
    ;;
  vslmissing)
    start_testserver "$DEMO"
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    failed_connect DemoVSL "Virtual Socket Library (VSL.COM) not loaded"
    ;;
  vslclosed)
    start_testserver "$SOURCE/tests/e2e/data/close.scn"
    start_browser
    { network_settings "$SERVER_PORT"; vsl_settings; } | write_machine
    failed_connect DemoVSL "Connection reset by peer (TCP/IP 54)"
    ;;
  netbios)
    start_testserver "$DEMO" --netbios SRV01
    start_netbios_browser
    netbios_settings | write_machine
    whole_session DemoNetBios
    wait "$SERVER_PID" || fail "the test server saw the session go wrong"
    ;;
  netbiosmissing)
    start_testserver "$DEMO" --netbios SRV01
    start_netbios_browser
    printf '[network]\n' | write_machine
    failed_connect DemoNetBios "NetBIOS not available (NETBIOS 254)"
    ;;
  netbiosclosed)
    start_testserver "$SOURCE/tests/e2e/data/close.scn" --netbios SRV01
    start_netbios_browser
    netbios_settings | write_machine
    failed_connect DemoNetBios "Session has been closed (NETBIOS 10)" \
      "Session ended abnormally (NETBIOS 24)"
    ;;
  spx)
    start_testserver "$DEMO" --spx
    start_browser
    { network_settings "$SERVER_PORT"; ipx_settings "$SERVER_PORT"; } | write_machine
    whole_session DemoSPX
    wait "$SERVER_PID" || fail "the test server saw the session go wrong"
    ;;
  spxbindery|spxbinderyvlm)
    start_testserver "$DEMO" --spx
    start_browser
    sed -i 's/^\[Farscope\]\r$/[Farscope]\r\nIpxBrowserAddress = zrabrowser\r/' "$WORK/c/APPSRV.INI"
    mkdir -p "$WORK/f"
    if [ "$CASE" = spxbindery ]; then requester=(netx drive); else requester=(vlm login); fi
    { network_settings "$SERVER_PORT"; bindery_settings "$SERVER_PORT" "${requester[@]}"; } |
      write_machine
    whole_session DemoSPX
    wait "$SERVER_PID" || fail "the test server saw the session go wrong"
    ;;
  spxmissing)
    start_testserver "$DEMO" --spx
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    failed_connect DemoSPX "Support not available for SPX."
    ;;
  spxclosed)
    start_testserver "$SOURCE/tests/e2e/data/close.scn" --spx
    start_browser
    { network_settings "$SERVER_PORT"; ipx_settings "$SERVER_PORT"; } | write_machine
    # The server's end of the connection after its last screen, or the stream gone before it.
    failed_connect DemoSPX "The host terminated the connection (SPX 41964)" \
      "The connection ended abnormally (SPX 41965)"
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
  paste)
    start_testserver "$SOURCE/tests/e2e/data/paste.scn"
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    paste_session
    wait "$SERVER_PID" || fail "the test server saw the session go wrong"
    ;;
  hotkey)
    start_testserver "$SOURCE/tests/e2e/data/hotkey.scn" --log-commands
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    hotkey_session
    ;;
  quit)
    start_testserver "$DEMO"
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    quit_session
    ;;
  installed)
    installed_sessions
    ;;
  manager)
    start_testserver "$SOURCE/tests/e2e/data/manager.scn"
    start_browser
    network_settings "$SERVER_PORT" | write_machine
    manager_session
    ;;
  entries)
    start_testserver "$SOURCE/tests/e2e/data/compress.scn"
    start_browser --config "$SOURCE/tests/e2e/data/entries.browser"
    network_settings "$SERVER_PORT" | write_machine
    entries_session
    wait "$SERVER_PID" || fail "the test server saw the session go wrong"
    ;;
  windowmanager)
    start_testserver "$SOURCE/tests/e2e/data/windowmanager.scn"
    start_browser
    network_settings "$SERVER_PORT" | write_machine window
    window_manager_session
    ;;
  *)
    echo "unknown case $CASE"
    exit 2
    ;;
esac
echo "passed"
