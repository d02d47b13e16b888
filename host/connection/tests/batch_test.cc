// The batch connect through the fake engine: open to close with the progress output, the
// dial-up echo and the log lines; how a running session ends and what is returned; the failures
// before the session; the error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes.h"
#include "host/connection.h"
#include "msgtext/msgtext.h"

namespace {

using conntest::FakeEngine;
using conntest::HostTest;
using conntest::Show;

// Neither entry names a WinStationDriver, so HostLoadConnection falls back to [ZRA 3.0]. Only
// Office switches Encrypt on and picks an encryption level. DialString replaces the texts "Current
// Dialing Prefix=Home" and "PhoneNumber=5551234" by their exact wording and length, so a change to
// either here must be made there too.
const char kAppsrvText[] = R"([ApplicationServers]
Office=
Dialup=

[Farscope]
Current Dialing Prefix=Home

[Dialing Prefixes]
Home=9,
Work=0w

[Office]
TransportDriver=TCP/IP
EncryptionLevelSession=RC5 (128 bit)
Encrypt=On

[Dialup]
TransportDriver=Serial
DeviceName=COM2
PhoneNumber=5551234
)";

// The Modem switch is read from the section named by the device, not by the entry: Dialup sets
// DeviceName=COM2, so [COM2] is what lets DIALER.DDL load.
const char kFarscopeText[] = R"([Farscope]
X=1

[COM2]
Modem=On
)";

// A protocol driver loads only when both [ZRA 3.0] and the transport list it. With Modem,Encrypt
// on one side, TCP/IP leaves Encrypt and Serial leaves Modem. [Encrypt] and [EncRC5-128] name
// different files, which lets a test tell from the loaded file which encryption section was used.
const char kModuleText[] = R"([Farscope]
Y=1

[ZRA 3.0]
DriverName=WSDRV.DDL
ProtocolSupport=Modem,Encrypt
VirtualDriver=Pictolan3.0

[TransportDriver]
TCP/IP=
Serial=

[TCP/IP]
DriverName=TRLANWP.DDL
ProtocolSupport=Encrypt

[Serial]
DriverName=TRCOM.DDL
ProtocolSupport=Modem

[Modem]
DriverName=DIALER.DDL

[Encrypt]
DriverName=CIPHER.DDL

[EncRC5-128]
DriverName=RC5.DDL

[EncryptionLevelSession]
Basic=Encrypt
RC5 (128 bit)=EncRC5-128

[Pictolan3.0]
DriverName=DISPVGA.DDL
)";

// The keyboard and the screen the batch connect uses.
struct Keys {
  uint16_t mode = 0xFFFF;
  // Each pair is the returned status first, then the character; they are handed out front to back.
  std::vector<std::pair<Status, uint16_t>> pending;  // what KbdReadChar answers next
} g_keys;

Status FakeKbdSetMode(uint16_t mode) {
  g_keys.mode = mode;
  return 0;
}

// Each call uses up one queued key. With an empty queue it answers idle and leaves *character
// unwritten, so a caller must look at the status first.
Status FakeReadChar(uint16_t* character, uint16_t* shift) {
  *shift = 0;
  if (g_keys.pending.empty()) return ENG_EVENT_IDLE;
  auto key = g_keys.pending.front();
  g_keys.pending.erase(g_keys.pending.begin());
  *character = key.second;
  return key.first;
}

struct Screen {
  VideoModeInfo mode{kVideoModeInfoSize, 0, 4, 80, 25, 640, 400};
  // Counts the calls that set a mode, so a test can tell a restored mode from one that was never
  // touched.
  int sets = 0;
} g_screen;

Status FakeGetMode(VideoModeInfo* info) {
  *info = g_screen.mode;
  return 0;
}

// The new mode is stored as well as counted, so a later FakeGetMode returns it and a test can
// compare it with the mode before the connect.
Status FakeVideoSetMode(const VideoModeInfo* info) {
  g_screen.mode = *info;
  ++g_screen.sets;
  return 0;
}

// Runs HostBatchConnect against a fake engine, keyboard and screen, with INI files written for
// each test. The results are read back from the engine's recorded calls, the image it was given,
// the console and the log.
class BatchTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The keyboard and the screen are globals, because the tables take plain function pointers;
    // without this reset, keys or a mode left by one test would reach the next.
    g_keys = Keys{};
    g_screen = Screen{};
    kbd_.KbdSetMode = FakeKbdSetMode;
    kbd_.KbdReadChar = FakeReadChar;
    video_.VideoGetMode = FakeGetMode;
    video_.VideoSetMode = FakeVideoSetMode;
    Put("APPSRV.INI", kAppsrvText);
    Put("FARSCOPE.INI", kFarscopeText);
    Put("MODULE.INI", kModuleText);
    OpenLog();
    // The tables are attached only after their procedures are filled in and the INI files exist.
    Attach(&engine_, &kbd_, &video_);
    names_ = HostIniFileNames{"C:\\", "C:\\FARSCOPE.INI", "C:\\APPSRV.INI", "C:\\MODULE.INI",
                              "",     "C:\\TEST.LOG"};
    // These values come back as [Server] lines of the image, for example "alice" as Username and
    // "notepad" as InitialProgram.
    logon_ = HostLogonBlock{"HOSTPC", "alice", "CORP",     "0003aabbcc",
                            nullptr,  nullptr, "C:\\work", "notepad"};
  }

  // Fills the context anew for each call, so a test can connect several times with other entries.
  // `batch` is 0 unless a test wants the console quiet.
  Status Connect(const char* entry, uint16_t batch = 0) {
    context_.batch = batch;
    context_.entry_name = entry;
    context_.ini_names = names_;
    context_.logon = logon_;
    return HostBatchConnect(context_);
  }

  // The console output as the machine's screen mirror shows it.
  std::string Shown() const { return machine_->console().mirrored(); }

  // The [Server] line of `key` in the image the engine got.
  std::string ServerValue(const std::string& key) const {
    const std::string& image = engine_.image;
    // The image is a run of NUL-ended lines, and an empty line closes a section. The NUL is added
    // as a character because one inside the literal would end the C string there, and it makes the
    // search match the whole header line.
    size_t at = image.find(std::string("[Server]0") + '\0');
    if (at == std::string::npos) return "<no [Server]>";
    // Starts behind the header's NUL and steps over one line and its NUL at a time, up to the
    // empty line that ends the section; a key of a later section is therefore never returned.
    for (at = image.find('\0', at) + 1; at < image.size() && image[at] != '\0';) {
      std::string line(image.c_str() + at);
      // The '=' belongs to the comparison, so a key that is only the beginning of a longer one
      // does not match.
      if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
      at += line.size() + 1;
    }
    return "<absent>";
  }

  // Keeps the lines the batch connect is checked by and drops the rest of the log. "CONNECT" also
  // finds DISCONNECTED, and "(" finds a driver's error such as "... (TRLANWP 5)". The search is
  // case-sensitive, so "Connecting" alone does not match.
  std::vector<std::string> ConnectLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : LogLines()) {
      if (line.find("CONNECT") != std::string::npos || line.find("Error") != std::string::npos ||
          line.find("(") != std::string::npos || line.find("Dial") != std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  FakeEngine engine_;
  VntKbd kbd_{};
  VntVideo video_{};
  HostIniFileNames names_{};
  HostLogonBlock logon_{};
};

TEST_F(BatchTest, DialupSessionFromOpenToClose) {
  const VideoModeInfo text_mode = g_screen.mode;
  engine_.run_events = {ENG_EVENT_MODEM_INITIALIZING, ENG_EVENT_MODEM_DIALING,
                        ENG_EVENT_MODEM_WAITING,      ENG_EVENT_TTY_CONNECTED,
                        ENG_EVENT_CONNECTED,          ENG_EVENT_SESSION_READY,
                        ENG_EVENT_BROKEN_BY_HOST};
  // The callback acts between events: at index 2 the first modem event has already led to the hook
  // being set. A failing ASSERT_NE leaves only the lambda, not the test, but it does keep the null
  // hook from being called.
  engine_.before_event = [&](size_t i) {
    if (i == 2) {
      // The dial-up dialogue arrives through the TTY hook; a control sequence in it is dropped.
      ASSERT_NE(engine_.receive_hook, nullptr);
      // The echo filters single bytes, not whole sequences: ESC and BEL vanish, while the "[2J"
      // behind the ESC stays as text. The length passed on leaves out the literal's closing NUL.
      const char text[] = "CONNECT 9600\r\n\x1b[2J\x07login:\tx\b";
      reinterpret_cast<EngReceiveHook>(engine_.receive_hook)(
          reinterpret_cast<const uint8_t*>(text), static_cast<uint16_t>(sizeof(text) - 1));
    }
    if (i == 5) g_screen.mode.columns = 132;  // the session changed the screen mode
  };
  EXPECT_EQ(Connect("Dialup"), STATUS_SUCCESS);

  // There is no EngDisconnect in the list, because the host ended the session; the drivers are
  // still unloaded before the session is closed.
  EXPECT_EQ(engine_.Procedures(),
            (std::vector<std::string>{"EngOpenSession", "EngApplySettings", "EngLoadPd",
                                      "EngLoadPd", "EngLoadWd", "EngLoadVd", "EngConnect", "EngRun",
                                      "EngSetInformation", "EngSetInformation", "EngUnloadDrivers",
                                      "EngCloseSession"}));
  // The transport comes first, then the protocol driver, the WinStation driver and the virtual
  // driver, which is the order LoadDrivers works in.
  EXPECT_EQ(engine_.Loads(), (std::vector<std::string>{"PD TRCOM.DDL", "PD DIALER.DDL",
                                                       "WD WSDRV.DDL", "VD DISPVGA.DDL"}));
  EXPECT_EQ(engine_.client_name, "HOSTPC");
  // The TTY hook was set at the first modem event and cleared at the TTY connection; the
  // keyboard reads characters meanwhile.
  EXPECT_EQ(engine_.calls[8].argument, "1");
  // Calls 8 and 9 are the two EngSetInformation entries of the list above, counted from 0; a
  // change to the sequence moves these indexes.
  EXPECT_EQ(engine_.calls[9].argument, "2");
  EXPECT_EQ(engine_.receive_hook, nullptr);
  EXPECT_EQ(g_keys.mode, kKbdModeCharacters);
  // Progress, then the dialogue as text.
  EXPECT_EQ(ConsoleBytes(), "Connecting to 'Dialup' ...\r\nCONNECT 9600\r\n[2Jlogin:\tx\b");
  EXPECT_EQ(Shown(), "Connecting to 'Dialup' ...\nCONNECT 9600\n[2Jlogin:\tx");
  // The modem's own "CONNECT 9600" would pass the filter too, so this also shows that the dialogue
  // is not logged.
  EXPECT_EQ(ConnectLines(), (std::vector<std::string>{"CONNECTED to 'Dialup'"}));
  // The logon values and the dial string (with its prefix) are the [Server] overrides.
  EXPECT_EQ(ServerValue("Username"), "alice");
  EXPECT_EQ(ServerValue("Domain"), "CORP");
  EXPECT_EQ(ServerValue("Password"), "0003aabbcc");
  // Dialup names no encryption level and gets the section listed for Basic. CIPHER.DDL is still
  // not loaded, because Serial does not list Encrypt.
  EXPECT_EQ(ServerValue("EncryptionDLL"), "Encrypt");
  EXPECT_EQ(ServerValue("InitialProgram"), "notepad");
  EXPECT_EQ(ServerValue("WorkDirectory"), "C:\\work");
  EXPECT_EQ(ServerValue("PhoneNumber"), "9,5551234");
  // The screen mode the session changed is set back once.
  EXPECT_EQ(g_screen.sets, 1);
  EXPECT_EQ(std::memcmp(&g_screen.mode, &text_mode, sizeof(text_mode)), 0);
  // The profile is flushed first so that what it still holds on the heap does not count as a leak.
  profile()->ProfileFlushAll();
  ExpectHeapRestored();
}

// The chain runs from the level "RC5 (128 bit)" to the section EncRC5-128 and on to RC5.DDL. The
// level replaces the [Encrypt] section, so CIPHER.DDL must not appear. Modem is dropped because
// TCP/IP does not list it.
TEST_F(BatchTest, NetworkEntryLoadsItsEncryptionLevelsDriver) {
  engine_.run_events = {ENG_EVENT_CONNECTED, ENG_EVENT_SESSION_READY, ENG_EVENT_BROKEN_BY_HOST};
  EXPECT_EQ(Connect("Office"), STATUS_SUCCESS);
  EXPECT_EQ(engine_.Loads(), (std::vector<std::string>{"PD TRLANWP.DDL", "PD RC5.DDL",
                                                       "WD WSDRV.DDL", "VD DISPVGA.DDL"}));
  EXPECT_EQ(ServerValue("EncryptionDLL"), "EncRC5-128");
  EXPECT_EQ(g_screen.sets, 0);  // the mode did not change
  EXPECT_EQ(Shown(), "Connecting to 'Office' ...\n");
}

// An error that ends a running session is shown, logged and returned; a driver's own error
// comes with its name and number, printed as text (never as a format).
TEST_F(BatchTest, ErrorThatEndsTheSessionIsShownAndReturned) {
  engine_.run_events = {ENG_EVENT_CONNECTED, ENG_EVENT_SESSION_READY, ERR_PD_ERROR};
  engine_.has_driver_error = true;
  std::strcpy(engine_.driver_error.driver_name, "TRLANWP");
  engine_.driver_error.code = 5;
  // Used as a format, %s and %n would read and write through arguments that do not exist; the
  // expected text shows both unchanged.
  std::strcpy(engine_.driver_error.text, "Host %s unreachable %n");
  EXPECT_EQ(Connect("Office"), ERR_PD_ERROR);
  EXPECT_EQ(Shown(), "Connecting to 'Office' ...\nHost %s unreachable %n (TRLANWP 5)\n");
  EXPECT_EQ(ConnectLines(),
            (std::vector<std::string>{"CONNECTED to 'Office'", "Host %s unreachable %n (TRLANWP 5)",
                                      "DISCONNECTED from 'Office'"}));
  // The driver's error is queried before the disconnect and the unload, while the driver is still
  // there to answer. Taking the last four calls relies on at least four having been recorded.
  const std::vector<std::string> p = engine_.Procedures();
  EXPECT_EQ(std::vector<std::string>(p.end() - 4, p.end()),
            (std::vector<std::string>{"EngQueryInformation", "EngDisconnect", "EngUnloadDrivers",
                                      "EngCloseSession"}));
}

// How a running session ends: the result, the text shown, and that the loop ends at all.
TEST_F(BatchTest, HowARunningSessionEnds) {
  struct Case {
    const char* what;
    std::vector<uint16_t> events;
    std::vector<std::pair<Status, uint16_t>> keys;  // answered at the dialling events
    Status result;
    std::string text;  // the line shown after the progress line
    bool disconnect;
  };
  const uint16_t dial = ENG_EVENT_MODEM_INITIALIZING;
  // An ending by the user, the client or the server returns 0 and shows nothing, while an error
  // returns its own code and shows it. Only the rows whose last event is 2 expect no disconnect.
  // In the hotkey row while dialling the key's status ends the session, not its character.
  const Case cases[] = {
      {"the server ends it", {1, 32, 2}, {}, 0, "", false},
      {"hotkey 1", {1, 32, 900}, {}, 0, "", true},
      {"hotkey 2", {1, 32, 901}, {}, 0, "", true},
      {"hotkey 3", {1, 32, 902}, {}, 0, "", true},
      {"the client broke it off", {1, 32, 3}, {}, 0, "", true},
      {"reconnecting", {1, 17}, {}, 0, "", true},
      {"the call is terminated", {dial, 5, 13}, {}, 0, "", true},
      {"ESC while dialling", {dial, 5, 6}, {{0, 27}}, 0, "", true},
      {"a hotkey while dialling", {dial, 5}, {{ENG_EVENT_HOTKEY1, 0}}, 0, "", true},
      {"another key goes on", {dial, 5, 15, 1, 2}, {{0, 'x'}}, 0, "", false},
      {"no response from the modem", {dial, 5, 7}, {}, 7, "Error 7\n", true},
      {"a modem error", {dial, 8}, {}, 8, "Error 8\n", true},
      {"no dial tone", {dial, 9}, {}, 9, "Error 9\n", true},
      {"a voice answered", {dial, 5, 11}, {}, 11, "Error 11\n", true},
      {"the redials are used up", {dial, 5, 14, 10, 16}, {}, 16, "Error 16\n", true},
      {"an error without a driver text", {1, 1073}, {}, 1073, "Error 1073\n", true},
      {"a code without a name", {1, 1076}, {}, 1076, "Error 1076\n", true},
  };
  // The rows share one engine, console and log. The recorded calls and the disconnect mark are
  // cleared for each row, while the console keeps growing and is compared from its earlier length
  // on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.calls.clear();
    engine_.disconnected = false;
    engine_.run_events = c.events;
    g_keys.pending = c.keys;
    const size_t shown_before = Shown().size();
    EXPECT_EQ(Connect("Dialup"), c.result);
    EXPECT_EQ(Shown().substr(shown_before), "Connecting to 'Dialup' ...\n" + c.text);
    EXPECT_EQ(engine_.disconnected, c.disconnect);
    EXPECT_EQ(engine_.Procedures().back(), "EngCloseSession");
  }
}

TEST_F(BatchTest, FailuresBeforeTheSessionRuns) {
  struct Case {
    const char* what;
    Status open, connect;
    const char* entry;
    Status result;
    std::vector<std::string> procedures;
    std::string log;  // an extra log line expected
  };
  // The later the failure, the more is undone. A session that did not open is not closed; an
  // unknown entry fails before the image is built, yet EngUnloadDrivers still runs; a failed
  // connect unloads and closes but does not disconnect.
  const Case cases[] = {
      {"the session does not open",
       ERR_NO_MEMORY,
       0,
       "Office",
       ERR_NO_MEMORY,
       {"EngOpenSession"},
       ""},
      {"the connection does not load",
       0,
       0,
       "Nowhere",
       ERR_ENTRY_NOT_FOUND,
       {"EngOpenSession", "EngUnloadDrivers", "EngCloseSession"},
       ""},
      {"the connect fails",
       0,
       ERR_NAME_NOT_RESOLVED,
       "Office",
       ERR_NAME_NOT_RESOLVED,
       {"EngOpenSession", "EngApplySettings", "EngLoadPd", "EngLoadPd", "EngLoadWd", "EngLoadVd",
        "EngConnect", "EngUnloadDrivers", "EngCloseSession"},
       "Error Connecting to 'Office'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine_.calls.clear();
    engine_.open_result = c.open;
    engine_.connect_result = c.connect;
    const size_t shown_before = Shown().size();
    EXPECT_EQ(Connect(c.entry), c.result);
    EXPECT_EQ(engine_.Procedures(), c.procedures);
    // The progress line appears only once the session is open, so the first row shows just the
    // error.
    std::string progress =
        c.open == 0 ? "Connecting to '" + std::string(c.entry) + "' ...\n" : std::string();
    EXPECT_EQ(Shown().substr(shown_before), progress + "Error " + std::to_string(c.result) + "\n");
    std::vector<std::string> lines = LogLines();
    // The error is the last line logged, and the line naming the entry, where one is expected,
    // stands directly before it.
    EXPECT_EQ(lines.back(), "Error " + std::to_string(c.result));
    if (!c.log.empty()) {
      EXPECT_EQ(lines[lines.size() - 2], c.log);
    }
  }
}

// The dialogue still arrives through the hook, so this covers the echo as well as the progress and
// the error line. The error is still returned and logged.
TEST_F(BatchTest, BatchOptionKeepsTheConsoleQuiet) {
  engine_.run_events = {ENG_EVENT_MODEM_INITIALIZING, ENG_EVENT_MODEM_DIALING,
                        ENG_EVENT_MODEM_NO_RESPONSE};
  engine_.before_event = [&](size_t i) {
    if (i == 1)
      reinterpret_cast<EngReceiveHook>(engine_.receive_hook)(
          reinterpret_cast<const uint8_t*>("ATDT"), 4);
  };
  EXPECT_EQ(Connect("Dialup", 1), ENG_EVENT_MODEM_NO_RESPONSE);
  EXPECT_EQ(ConsoleBytes(), "");
  EXPECT_EQ(LogLines().back(), "Error 7");
}

TEST_F(BatchTest, DialString) {
  struct Case {
    const char* what;
    std::string current;  // the [Farscope] line
    std::string number;
    Status result;
    std::string dialled;
  };
  // The limit of 64 counts the prefix: "0w" and 62 digits make 64 and are dialled, while 63 digits
  // make 65 and are refused.
  const Case cases[] = {
      {"prefix and number", "Current Dialing Prefix=Work", "5551234", 0, "0w5551234"},
      {"No Prefix in any case dials the number alone", "Current Dialing Prefix=no prefix",
       "5551234", 0, "5551234"},
      {"an unknown prefix gives none", "Current Dialing Prefix=Abroad", "5551234", 0, "5551234"},
      {"64 characters in all are dialled", "Current Dialing Prefix=Work", std::string(62, '1'), 0,
       "0w" + std::string(62, '1')},
      {"a longer string is refused, not cut", "Current Dialing Prefix=Work", std::string(63, '1'),
       ERR_INVALID_PARAMETER, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string appsrv = kAppsrvText;
    // 27 and 19 are the lengths of the replaced texts; a wrong count would eat into the next line
    // or leave a rest behind.
    appsrv.replace(appsrv.find("Current Dialing Prefix=Home"), 27, c.current);
    appsrv.replace(appsrv.find("PhoneNumber=5551234"), 19, "PhoneNumber=" + c.number);
    Put("APPSRV.INI", appsrv);
    // Drops what the profile holds of the file's earlier text, so that this row's prefix and
    // number are read.
    profile()->ProfileFlushAll();
    engine_.calls.clear();
    // Without this, a value from the previous row's image could satisfy the check.
    engine_.image.clear();
    engine_.disconnected = false;
    engine_.run_events = {1, 2};
    EXPECT_EQ(Connect("Dialup"), c.result);
    if (c.result == STATUS_SUCCESS) {
      EXPECT_EQ(ServerValue("PhoneNumber"), c.dialled);
    } else {
      // The refusal comes before anything is loaded, so the session is only opened and closed,
      // without even an EngUnloadDrivers.
      EXPECT_EQ(engine_.Procedures(),
                (std::vector<std::string>{"EngOpenSession", "EngCloseSession"}));
      std::vector<std::string> lines = LogLines();
      EXPECT_EQ(lines[lines.size() - 2],
                "Dial string for 'Dialup' is 65 characters long, more than 64");
    }
  }
}

// Sends each byte value once, in rising order, so the expected output is in that order too: 8, 9,
// 10 and 13, then 0x20 to 0x7E. DEL and everything from 0x80 up are dropped.
TEST_F(BatchTest, TtyEchoShowsOnlyText) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  HostTtyEcho(reinterpret_cast<const uint8_t*>(all.data()), static_cast<uint16_t>(all.size()));
  std::string expected = "\b\t\n\r";
  for (int c = 0x20; c < 0x7F; ++c) expected += static_cast<char>(c);
  EXPECT_EQ(ConsoleBytes(), expected);
}

TEST_F(BatchTest, ShowErrorFallsBackToTheNumber) {
  struct Case {
    uint16_t code;
    bool driver_text;
    std::string expected;
  };
  const Case cases[] = {
      {ERR_PD_ERROR, true, "Link down (TRCOM 3)"},
      {ERR_PD_ERROR, false, "Error 1030"},
      {ERR_NO_MEMORY, true, "Error 1001"},  // only ERR_PD_ERROR takes the driver's text
      {7, false, "Error 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    engine_.has_driver_error = c.driver_text;
    engine_.driver_error = EngDriverError{};
    std::strcpy(engine_.driver_error.driver_name, "TRCOM");
    engine_.driver_error.code = 3;
    std::strcpy(engine_.driver_error.text, "Link down");
    EXPECT_EQ(std::string(HostShowError(c.code)), c.expected);
    EXPECT_EQ(LogLines().back(), c.expected);
  }
  // A driver record without its NULs is ended inside its fields.
  engine_.has_driver_error = true;
  // Both fields are filled to their last byte, leaving no NUL to stop at. The result keeps 255 and
  // 12 characters, and the number 3 is still the one set by the last row of the loop.
  std::memset(engine_.driver_error.driver_name, 'N', sizeof(engine_.driver_error.driver_name));
  std::memset(engine_.driver_error.text, 'T', sizeof(engine_.driver_error.text));
  std::string text = HostShowError(ERR_PD_ERROR);
  EXPECT_EQ(text, std::string(255, 'T') + " (" + std::string(12, 'N') + " 3)");
}

}  // namespace

// With the error-text module in the program directory its texts are shown, the composed ones too.
class BatchWithMessagesTest : public BatchTest {
 protected:
  // Set in the constructor because googletest runs it before SetUp, so the value is in place when
  // HostTest::SetUp runs.
  BatchWithMessagesTest() { dos_room_paras_ = 0x1000; }
};

TEST_F(BatchWithMessagesTest, TheErrorTextModuleGivesTheTexts) {
  // The module is needed both as a file in the program directory and registered with the machine.
  // copy_file throws when its source is missing, which fails the test at this point.
  std::filesystem::copy_file(std::string(FARSCOPE_TEST_MODULE_DIR) + "/MSGTEXT.DDL",
                             dir_ + "/MSGTEXT.DDL");
  ASSERT_TRUE(machine_->modules().Register(*MsgTextModule()));
  engine_.has_driver_error = true;
  std::strcpy(engine_.driver_error.driver_name, "TRCOM");
  engine_.driver_error.code = 3;
  std::strcpy(engine_.driver_error.text, "Link down");
  struct Case {
    const char* entry;
    std::vector<uint16_t> events;
    std::string text;
  };
  // The driver record stays available for all rows, yet only 1030 shows its text. For 1042 the
  // entry's transport, Serial, is put into the message. "Nowhere" needs no events because it fails
  // while loading.
  const Case cases[] = {
      {"Nowhere", {}, "Entry not found in APPSRV.INI (1049)"},
      {"Dialup", {1, 1030}, "Link down (TRCOM 3)"},
      {"Dialup", {1, 1042}, "Support not available for Serial.  Check your system configuration."},
      {"Dialup", {1, 7}, "No response from Modem (7)"},
      {"Dialup", {1, 1076}, "Error 1076"},  // no row: the host's own text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    engine_.calls.clear();
    engine_.disconnected = false;
    engine_.run_events = c.events;
    const size_t shown_before = Shown().size();
    Connect(c.entry);
    EXPECT_EQ(Shown().substr(shown_before),
              "Connecting to '" + std::string(c.entry) + "' ...\n" + c.text + "\n");
    const std::vector<std::string> lines = LogLines();
    // The text is looked for anywhere in the log, since a line about the disconnect can follow it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.text), lines.end());
  }
}
