// The start-up steps on a machine of the tests' own: the FILES= test, the INI files in the
// current and the program directory, the event-log settings, the hotkeys, NoUmb, the client
// name and QMCNAME.INI, and the Linux side's command tail and program path.
#include "host/startup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmodule.h"
#include "host/loader.h"
#include "host/options.h"
#include "host/vntlog.h"
#include "host/vntprofile.h"
#include "hostmodules.h"
#include "machine/machine.h"

namespace {

// An absent file and an empty one both give "", so a test that cares about the difference checks
// that the file exists first.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the folders on the way, which lets a case name "SUB/SRV.INI" in a folder that does not
// exist yet. The stream closes on return, so the text is in the file before a machine is started
// over it.
void WriteHostFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The tests fill this by position, as in {20, false, 6, 22, 'C'}, and members left out keep the
// defaults given here. A new member belongs at the end, or those lists would shift.
struct MachineSetup {
  uint16_t files = 40;
  bool windows_nt = false;
  uint8_t major = 6, minor = 22;
  char current_drive = 'C';
  char boot_drive = 'C';
  const char* workstation = "";
};

// Drive C is the program's folder, drive D another folder; the program is C:\FARSCOPE.EXE and
// the test engine is loaded from C:\SESSCORE.DDL.
class StartupTest : public ::testing::Test {
 protected:
  // Prepares the folders and the engine's module file but starts no machine. Each test can thus
  // lay out its INI files first and then call Start, as often as it has cases.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/hoststartup-XXXXXX";
    char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root_ = made;
    std::filesystem::create_directories(root_ + "/c");
    std::filesystem::create_directories(root_ + "/d");
    ASSERT_TRUE(WriteHostTestModuleFile(*HostTestEngine(), root_ + "/c/SESSCORE.DDL"));
  }
  // Stop comes first so that the reader's flush still finds its files. The error_code form of
  // remove_all keeps a failed clean-up from throwing.
  void TearDown() override {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // Builds the machine, registers the test modules with it, starts the program and loads the
  // engine, from which the library and reader tables are then taken. A failed ASSERT leaves early
  // with started_ still false, and Stop then does nothing.
  void Start(const MachineSetup& setup = MachineSetup{}) {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.frontend = machine::Frontend::kTerminal;  // the console is not copied to stdout
    cfg.drives = {{'C', root_ + "/c", false, 0}, {'D', root_ + "/d", false, 0}};
    cfg.files = setup.files;
    cfg.windows_nt = setup.windows_nt;
    cfg.dos_major = setup.major;
    cfg.dos_minor = setup.minor;
    cfg.current_drive = setup.current_drive;
    cfg.boot_drive = setup.boot_drive;
    cfg.network.workstation = setup.workstation;
    machine_ = std::make_unique<machine::Machine>(cfg);
    ASSERT_TRUE(RegisterHostTestModules(*machine_));
    ASSERT_NE(machine_->StartProgram("C:\\FARSCOPE.EXE", ""), 0);
    engine_ = ModuleLinkHost{};
    ASSERT_EQ(HostLoadEngine(nullptr, &engine_), STATUS_SUCCESS);
    clib_ = HostEngine().clib;
    profile_ = ProfileTable(clib_);
    // The options are reset on each start, so nothing from an earlier case carries over. A test
    // must set its own options after Start, not before.
    HostOptionsInit(&options_);
    started_ = true;
  }
  // Flushes the reader, unloads the engine and drops the machine, in this order because each step
  // still uses what the next one takes away. The flag lets TearDown call it again after a test
  // that has already stopped.
  void Stop() {
    if (!started_) return;
    profile_->ProfileFlushAll();
    HostUnloadEngine(&engine_);
    machine_.reset();
    started_ = false;
  }
  std::string C(const std::string& name) const { return root_ + "/c/" + name; }
  std::string D(const std::string& name) const { return root_ + "/d/" + name; }
  // Start makes a new machine, so this text holds what was shown since the latest Start and
  // nothing from the case before.
  std::string Shown() { return machine_->console().mirrored(); }

  std::string root_;
  std::unique_ptr<machine::Machine> machine_;
  ModuleLinkHost engine_{};
  const VntClib* clib_ = nullptr;
  const VntProfile* profile_ = nullptr;
  HostOptions options_{};
  bool started_ = false;
};

// ---- FILES=

struct FilesCase {
  MachineSetup setup;
  Status status;
  const char* shown;
};

TEST_F(StartupTest, FilesBelowThirtyStopTheStartUnlessUnderWindowsNt) {
  // 29 and 30 stand on the two sides of the limit. The next two rows have only 20 files and pass
  // because they count as Windows NT, one by the machine's setting and one by version 5.50. The
  // last row shows that an old version alone is no such excuse.
  const FilesCase cases[] = {
      {{20, false, 6, 22, 'C'},
       ERR_FARSCOPE_INI_NOT_FOUND,
       "In config.sys, FILES= must be set to 30 or higher (currently set to 20).\n"},
      {{29, false, 6, 22, 'C'},
       ERR_FARSCOPE_INI_NOT_FOUND,
       "In config.sys, FILES= must be set to 30 or higher (currently set to 29).\n"},
      {{30, false, 6, 22, 'C'}, STATUS_SUCCESS, ""},
      {{20, true, 6, 22, 'C'}, STATUS_SUCCESS, ""},   // the machine runs as Windows NT
      {{20, false, 5, 50, 'C'}, STATUS_SUCCESS, ""},  // true version 5.50: the NT DOS box
      {{20, false, 4, 1, 'C'},  // DOS 4 has no true-version call: the tables are counted
       ERR_FARSCOPE_INI_NOT_FOUND,
       "In config.sys, FILES= must be set to 30 or higher (currently set to 20).\n"},
  };
  for (const FilesCase& c : cases) {
    // The version numbers are uint8_t, which a stream would print as characters. int{} makes them
    // print as numbers.
    SCOPED_TRACE(testing::Message()
                 << "files " << c.setup.files << " nt " << c.setup.windows_nt << " version "
                 << int{c.setup.major} << "." << int{c.setup.minor});
    Start(c.setup);
    EXPECT_EQ(HostCheckFileTable(clib_), c.status);
    EXPECT_EQ(Shown(), c.shown);
    // 1037's low byte is the exit status the user sees.
    if (c.status != 0) {
      // 1037 is 4 * 256 + 13, and a process's exit status keeps the low eight bits.
      EXPECT_EQ(c.status & 0xFF, 13);
    }
    Stop();
  }
}

// ---- INI files

struct IniCase {
  // The expected paths also record how far the search came. A bare name was found in the current
  // directory, a full path beside the program. An empty one is either a MODEM.INI that is not
  // there or a file the search did not reach. For the file that stops the start, the path is the
  // one the message names.
  const char* name;
  std::vector<std::string> program_files;  // in C:\ (the program directory)
  std::vector<std::string> current_files;  // in D:\ (the current directory)
  const char* farscope_option;
  const char* modem_option;
  const char* appsrv_option;
  Status status;
  const char *farscope, *module, *modem, *appsrv;
  const char* shown;
};

const IniCase kIniCases[] = {
    {"all beside the program",
     {"FARSCOPE.INI", "MODULE.INI", "MODEM.INI", "APPSRV.INI"},
     {},
     "",
     "",
     "",
     0,
     "C:\\FARSCOPE.INI",
     "C:\\MODULE.INI",
     "C:\\MODEM.INI",
     "C:\\APPSRV.INI",
     ""},
    {"the current directory comes first",
     {"FARSCOPE.INI", "MODULE.INI", "APPSRV.INI"},
     {"APPSRV.INI", "FARSCOPE.INI"},
     "",
     "",
     "",
     0,
     "FARSCOPE.INI",
     "C:\\MODULE.INI",
     "",
     "APPSRV.INI",
     ""},
    {"a missing MODEM.INI is accepted",
     {"FARSCOPE.INI", "MODULE.INI", "APPSRV.INI"},
     {},
     "",
     "",
     "",
     0,
     "C:\\FARSCOPE.INI",
     "C:\\MODULE.INI",
     "",
     "C:\\APPSRV.INI",
     ""},
    {"a missing APPSRV.INI stops the start",
     {"FARSCOPE.INI", "MODULE.INI", "MODEM.INI"},
     {},
     "",
     "",
     "",
     ERR_FARSCOPE_INI_NOT_FOUND,
     "C:\\FARSCOPE.INI",
     "C:\\MODULE.INI",
     "C:\\MODEM.INI",
     "C:\\APPSRV.INI",
     "Could not find file 'C:\\APPSRV.INI'\n"},
    {"a missing FARSCOPE.INI stops the start first",
     {"MODULE.INI", "APPSRV.INI"},
     {},
     "",
     "",
     "",
     ERR_FARSCOPE_INI_NOT_FOUND,
     "C:\\FARSCOPE.INI",
     "",
     "",
     "",
     "Could not find file 'C:\\FARSCOPE.INI'\n"},
    {"option names, bare and with a path",
     {"MODULE.INI", "MY.INI"},
     {"SUB/SRV.INI"},
     "my.ini",
     "NOMODEM.INI",
     "D:\\SUB\\SRV.INI",
     0,
     "C:\\my.ini",
     "C:\\MODULE.INI",
     "",
     "D:\\SUB\\SRV.INI",
     ""},
    {"an option path that does not exist",
     {"FARSCOPE.INI", "MODULE.INI", "APPSRV.INI"},
     {},
     "",
     "",
     "D:\\NONE\\X.INI",
     ERR_FARSCOPE_INI_NOT_FOUND,
     "C:\\FARSCOPE.INI",
     "C:\\MODULE.INI",
     "",
     "D:\\NONE\\X.INI",
     "Could not find file 'D:\\NONE\\X.INI'\n"},
};

TEST_F(StartupTest, IniFilesAreLocatedInTheirOrderCurrentDirectoryBeforeProgramDirectory) {
  for (const IniCase& c : kIniCases) {
    SCOPED_TRACE(c.name);
    // Drive D can be emptied whole, with the SUB folder of an earlier case. Drive C is cleared
    // name by name, because it also holds the SESSCORE.DDL that Start loads.
    std::filesystem::remove_all(root_ + "/d");
    for (const char* name : {"FARSCOPE.INI", "MODULE.INI", "MODEM.INI", "APPSRV.INI", "MY.INI"}) {
      std::filesystem::remove(C(name));
    }
    for (const std::string& f : c.program_files) WriteHostFile(C(f), "[Farscope]\r\n");
    for (const std::string& f : c.current_files) WriteHostFile(D(f), "[Farscope]\r\n");
    std::filesystem::create_directories(root_ + "/d");
    // The current drive is D while the program directory is C:\, so the result shows which of the
    // two a file came from.
    Start({40, false, 6, 22, 'D'});
    std::strcpy(options_.farscope_ini, c.farscope_option);
    std::strcpy(options_.modem_ini, c.modem_option);
    std::strcpy(options_.appsrv_ini, c.appsrv_option);
    HostIniPaths paths;
    EXPECT_EQ(HostLocateIniFiles(clib_, "C:\\", options_, &paths), c.status);
    EXPECT_EQ(paths.farscope_ini, c.farscope);
    EXPECT_EQ(paths.module_ini, c.module);
    EXPECT_EQ(paths.modem_ini, c.modem);
    EXPECT_EQ(paths.appsrv_ini, c.appsrv);
    EXPECT_EQ(Shown(), c.shown);
    Stop();
  }
}

TEST_F(StartupTest, AMissingFileWithAPathLongerThanAnyDosBufferIsReportedWhole) {
  Start();
  // A bare name of 260 characters behind a long program directory.
  std::memset(options_.farscope_ini, 'F', kHostIniPathSize);
  // The terminator goes behind kHostIniPathSize characters, so the option is filled to its full
  // length.
  options_.farscope_ini[kHostIniPathSize] = '\0';
  // The directory is 3 + 250 + 1 = 254 characters long, and with the name the path comes to 514.
  // The path and the message must both hold it uncut.
  const std::string directory = "C:\\" + std::string(250, 'P') + "\\";
  HostIniPaths paths;
  EXPECT_EQ(HostLocateIniFiles(clib_, directory, options_, &paths), ERR_FARSCOPE_INI_NOT_FOUND);
  const std::string path = directory + std::string(kHostIniPathSize, 'F');
  EXPECT_EQ(paths.farscope_ini, path);
  EXPECT_EQ(Shown(), "Could not find file '" + path + "'\n");
}

// The separator stays on the result, so a file name can be appended directly. Where there is no
// backslash the cut falls behind the drive's colon, and a bare name leaves nothing.
TEST(HostProgramDirectory, IsThePathCutAfterItsLastBackslash) {
  EXPECT_EQ(HostProgramDirectory("C:\\FARSCOPE.EXE"), "C:\\");
  EXPECT_EQ(HostProgramDirectory("C:\\ZRA\\BIN\\FARSCOPE.EXE"), "C:\\ZRA\\BIN\\");
  EXPECT_EQ(HostProgramDirectory("C:FARSCOPE.EXE"), "C:");
  EXPECT_EQ(HostProgramDirectory("FARSCOPE.EXE"), "");
  EXPECT_EQ(HostProgramDirectory(""), "");
}

// ---- Event log

LogOpenParams g_opened;
int g_opens = 0;
Status g_open_result = 0;
// Keeps a copy of the parameters for the test to examine after HostApplyLogSettings has returned,
// and answers with the status the test has chosen.
Status RecordingLogOpen(const LogOpenParams* params) {
  g_opened = *params;
  ++g_opens;
  return g_open_result;
}
Status NoLogClose() {
  return 0;
}
int NoLogPrintf(uint32_t, uint32_t, const char*, ...) {
  return 0;
}
// Returns the full count, as if the whole block had been logged.
uint32_t NoLogHexDump(uint32_t, uint32_t, const void*, uint32_t count) {
  return count;
}
void NoLogAssert(const char*, const char*, uint16_t, uint16_t) {}
// The entries are filled by position and must stay in the order in which VntLog declares them.
const VntLog kRecordingLog = {RecordingLogOpen, NoLogClose, NoLogPrintf, NoLogHexDump, NoLogAssert};

// A row puts the INI lines and the command-line options side by side with what the log must then
// be opened with. The append option has three meanings: 0 turns appending off, 1 turns it on, and
// other values such as 2 or 5 leave the choice to LogAppend.
struct LogCase {
  const char* name;
  const char* farscope_section;     // APPSRV.INI [Farscope] lines
  const char* log_file;             // /logfile
  uint32_t class_mask, event_mask;  // /c, /e
  uint16_t append;                  // /a
  uint16_t verbose;                 // /v
  uint16_t flags;
  uint32_t want_class, want_event;
  const char* want_file;
};

// The expected event masks are sums of bits. The default 0x03 is connections and errors;
// LogTransmit=On adds 0x04 and gives 0x07. With those two off and transmit, receive and keyboard
// on, the mask is 0x04 + 0x08 + 0x10 = 0x1C. When /c and /e are both given they replace the INI's
// choice entirely, so LogAppend=On has no effect there and the flags stay 0.
const LogCase kLogCases[] = {
    {"defaults", "", "", 0, 0, 2, 0, 0, 0x80000000, 0x03, "farscope.log"},
    {"every switch from the INI",
     "LogFile=x.log\r\nLogConnect=Off\r\nLogErrors=off\r\n"
     "LogTransmit=On\r\nLogReceive=yes\r\nLogKeyboard=TRUE\r\nLogAppend=On\r\n",
     "", 0, 0, 2, 0, kLogAppend, 0x80000000, 0x1C, "x.log"},
    {"/c and /e win over the INI, LogAppend with them", "LogErrors=Off\r\nLogAppend=On\r\n", "",
     0x80000000, 0x02, 2, 0, 0, 0x80000000, 0x02, "farscope.log"},
    {"/c alone is ignored", "LogTransmit=On\r\n", "", 0x40000000, 0, 2, 0, 0, 0x80000000, 0x07,
     "farscope.log"},
    {"/a 0 clears the INI's append", "LogAppend=On\r\n", "", 0, 0, 0, 0, 0, 0x80000000, 0x03,
     "farscope.log"},
    {"/a 1 sets append, /v echoes", "", "", 0, 0, 1, 1, kLogAppend | kLogEcho, 0x80000000, 0x03,
     "farscope.log"},
    {"/a other values keep the INI's", "LogAppend=On\r\n", "", 0, 0, 5, 0, kLogAppend, 0x80000000,
     0x03, "farscope.log"},
    {"/logfile wins over LogFile", "LogFile=ini.log\r\n", "my.log", 0, 0, 2, 0, 0, 0x80000000, 0x03,
     "my.log"},
};

TEST_F(StartupTest, EventLogSettingsComeFromTheOptionsAndAppsrvIni) {
  for (const LogCase& c : kLogCases) {
    SCOPED_TRACE(c.name);
    WriteHostFile(C("APPSRV.INI"), std::string("[Farscope]\r\n") + c.farscope_section);
    Start();
    std::strcpy(options_.log_file, c.log_file);
    options_.class_mask = c.class_mask;
    options_.event_mask = c.event_mask;
    options_.log_append = c.append;
    options_.verbose = c.verbose;
    // The counter is global and has to start from 0 for each case, or the check for exactly one
    // open would fail from the second case on.
    g_opens = 0;
    g_open_result = 0;
    std::string log_file;
    EXPECT_EQ(HostApplyLogSettings(clib_, &kRecordingLog, profile_, options_, "C:\\APPSRV.INI",
                                   &log_file),
              STATUS_SUCCESS);
    EXPECT_EQ(g_opens, 1);
    EXPECT_EQ(g_opened.flags, c.flags);
    EXPECT_EQ(g_opened.class_mask, c.want_class);
    EXPECT_EQ(g_opened.event_mask, c.want_event);
    EXPECT_STREQ(g_opened.file_name, c.want_file);
    // The name is also handed back to the caller, and must be the one the log was opened with.
    EXPECT_EQ(log_file, c.want_file);
    EXPECT_EQ(Shown(), "");
    Stop();
  }
}

TEST_F(StartupTest, AFailingLogOpenIsReportedAndTheRunGoesOn) {
  WriteHostFile(C("APPSRV.INI"), "[Farscope]\r\nLogFile=C:\\NODIR\\X.LOG\r\n");
  Start();
  g_open_result = ERR_OPEN_FAILED;
  std::string log_file;
  EXPECT_EQ(
      HostApplyLogSettings(clib_, &kRecordingLog, profile_, options_, "C:\\APPSRV.INI", &log_file),
      ERR_OPEN_FAILED);
  // The result is a global that outlives this test, so it is put back to success for the tests
  // that follow.
  g_open_result = 0;
  EXPECT_EQ(Shown(),
            "Error (1020) opening event log file (C:\\NODIR\\X.LOG) - event log disabled.\n");
}

TEST_F(StartupTest, TheRealLogWritesItsFileWhereTheSettingsSay) {
  WriteHostFile(C("APPSRV.INI"), "[Farscope]\r\nLogFile=C:\\RUN.LOG\r\n");
  Start();
  // The real log writes through the library it is attached to. It is detached again below, before
  // TearDown unloads the engine that owns the library.
  LogAttachClib(clib_);
  std::string log_file;
  EXPECT_EQ(
      HostApplyLogSettings(clib_, LogTable(), profile_, options_, "C:\\APPSRV.INI", &log_file),
      STATUS_SUCCESS);
  LogTable()->LogPrintf(kLogClassNormal, kLogEventErrors, "an error line");
  // The INI has no LogTransmit line, so this event is outside the default mask and must leave no
  // trace in the file.
  LogTable()->LogPrintf(kLogClassNormal, kLogEventTransmit, "a transmit line");
  // Closed before the file is read back, so that the lines are in it.
  LogTable()->LogClose();
  LogAttachClib(nullptr);
  const std::string text = ReadHostFile(C("RUN.LOG"));
  EXPECT_NE(text.find("an error line\r\n"), std::string::npos);
  EXPECT_EQ(text.find("a transmit line"), std::string::npos);
}

// ---- Hotkeys

struct HotkeyCall {
  uint16_t id, scan_code, shift;
};
std::vector<HotkeyCall> g_hotkeys;
// Has the signature of KbdSetHotkey and keeps the calls in order, so a test can check the sequence
// as well as the values.
Status RecordHotkey(uint16_t id, uint16_t scan_code, uint16_t shift) {
  g_hotkeys.push_back({id, scan_code, shift});
  return 0;
}

TEST_F(StartupTest, HotkeysAreLookedUpInTheInstalledCatalogue) {
  struct Case {
    const char* farscope_section;
    std::vector<HotkeyCall> calls;
  };
  // Each value is looked up in MODULE.INI: Hotkey1Char=F1 finds 0x3B in the key section and
  // "Either Shift" finds 3 in the shift section, which gives the call {900, 0x3B, 3}. The second
  // case shows that case does not matter. In the third, the unknown F99 gives 0 while its shift is
  // still found, so the two lookups do not depend on each other.
  const Case cases[] = {
      // The values APPSRV.INI is installed with.
      {"Hotkey1Char=F1\r\nHotkey1Shift=Either Shift\r\nHotkey2Char=F3\r\n"
       "Hotkey2Shift=Either Shift\r\n",
       {{900, 0x3B, 3}, {901, 0x3D, 3}}},
      {"Hotkey1Char=f12\r\nHotkey1Shift=ctrl\r\nHotkey2Char=F10\r\nHotkey2Shift=Alt\r\n",
       {{900, 0x58, 4}, {901, 0x44, 8}}},
      // Missing keys and names the catalogue does not hold give 0 (the hotkey is free).
      {"Hotkey2Char=F99\r\nHotkey2Shift=Either Shift\r\n", {{900, 0, 0}, {901, 0, 3}}},
  };
  // Copied once in front of the loop, because copy_file without options fails when the target is
  // already there.
  std::filesystem::copy_file(std::string(FARSCOPE_INI_SOURCE) + "/MODULE.INI", C("MODULE.INI"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.farscope_section);
    WriteHostFile(C("APPSRV.INI"), std::string("[Farscope]\r\n") + c.farscope_section);
    Start();
    // The other entries of the table stay null, so KbdSetHotkey is the one function the code under
    // test can call through it.
    VntKbd kbd{};
    kbd.KbdSetHotkey = RecordHotkey;
    g_hotkeys.clear();
    HostRegisterHotkeys(&kbd, profile_, "C:\\APPSRV.INI", "C:\\MODULE.INI");
    // Stops before the loop below when the number of calls is wrong, since the loop indexes both
    // lists.
    ASSERT_EQ(g_hotkeys.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(g_hotkeys[i].id, c.calls[i].id);
      EXPECT_EQ(g_hotkeys[i].scan_code, c.calls[i].scan_code);
      EXPECT_EQ(g_hotkeys[i].shift, c.calls[i].shift);
    }
    Stop();
  }
}

TEST_F(StartupTest, TheEnginesKeyboardLibraryTakesTheHotkeys) {
  std::filesystem::copy_file(std::string(FARSCOPE_INI_SOURCE) + "/MODULE.INI", C("MODULE.INI"));
  std::filesystem::copy_file(std::string(FARSCOPE_INI_SOURCE) + "/APPSRV.INI", C("APPSRV.INI"));
  Start();
  // Uses the engine's own keyboard table in place of the recorder, so the ids 900 and 901 are
  // checked against the library that has to accept them.
  HostRegisterHotkeys(HostEngine().kbd, profile_, "C:\\APPSRV.INI", "C:\\MODULE.INI");
  // Registered as 900 and 901: freeing them succeeds, a third id is refused.
  EXPECT_EQ(HostEngine().kbd->KbdSetHotkey(900, 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(HostEngine().kbd->KbdSetHotkey(901, 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(HostEngine().kbd->KbdSetHotkey(902, 1, 1), ERR_INVALID_MODE);
}

// ---- NoUmb

TEST_F(StartupTest, NoUmbComesFromTheOptionElseFromFarscopeIni) {
  WriteHostFile(C("FARSCOPE.INI"), "[Farscope]\r\nNoUmb=On\r\n");
  WriteHostFile(C("OFF.INI"), "[Farscope]\r\nNoUmb=Off\r\n");
  Start();
  EXPECT_EQ(HostReadNoUmb(profile_, options_, "C:\\FARSCOPE.INI"), 1);
  EXPECT_EQ(HostReadNoUmb(profile_, options_, "C:\\OFF.INI"), 0);
  // A file that does not exist counts as NoUmb off.
  EXPECT_EQ(HostReadNoUmb(profile_, options_, "C:\\NONE.INI"), 0);
  options_.no_umb = 1;
  // With the option set, the file's Off no longer matters.
  EXPECT_EQ(HostReadNoUmb(profile_, options_, "C:\\OFF.INI"), 1);
}

// ---- Client name

struct ClientNameCase {
  // A row gives the three sources of the name: the option, the file and the workstation. It then
  // states the name that must result and what the file must hold afterward.
  const char* name;
  bool file_exists;
  const char* file;   // QMCNAME.INI before
  const char* given;  // /clientname
  const char* workstation;
  const char* client_name;
  const char* file_after;  // null: the file is as before (or still absent)
};

// The option comes first, then the file's name, then the workstation name, and "<Undefined>" when
// all fail. A name in the file that reads <undefined>, in any case, counts as none. The file is
// written when the workstation name is used: the whole old line is replaced, blanks included,
// while a comment and the same key in another section are left alone. Where the last line has no
// line end, one is added before new text follows.
const ClientNameCase kClientNames[] = {
    {"the option wins", true, "[Farscope]\r\nClientName = PC7\r\n", "given", "WS", "given",
     nullptr},
    {"the file's name", true, "[farscope]\r\nclientname=PC7\r\n", "", "WS", "PC7", nullptr},
    {"no file and no workstation name", false, "", "", nullptr, "<Undefined>", nullptr},
    {"no file: the workstation name is written", false, "", "", "WS1", "WS1",
     "[Farscope]\r\nClientName = WS1\r\n"},
    {"the key is replaced, the rest kept", true,
     "; client name\r\n[Other]\r\nA=1\r\n[FARSCOPE]\r\nX = 2\r\n  clientname = <undefined>  \r\n"
     "Y=3\r\n[Last]\r\nClientName=keep\r\n",
     "", "WS2", "WS2",
     "; client name\r\n[Other]\r\nA=1\r\n[FARSCOPE]\r\nX = 2\r\nClientName = WS2\r\n"
     "Y=3\r\n[Last]\r\nClientName=keep\r\n"},
    {"a section without the key gets it behind its header", true,
     "[Farscope]\r\nX=1\r\n; ClientName = old\r\n[B]\r\nC=2", "", "WS3", "WS3",
     "[Farscope]\r\nClientName = WS3\r\nX=1\r\n; ClientName = old\r\n[B]\r\nC=2"},
    {"a file without the section gets it at its end", true, "[B]\r\nC=2", "", "WS4", "WS4",
     "[B]\r\nC=2\r\n[Farscope]\r\nClientName = WS4\r\n"},
    {"a header at the end of the file", true, "[Farscope]", "", "WS5", "WS5",
     "[Farscope]\r\nClientName = WS5\r\n"},
    {"a long workstation name is cut to 20", false, "", "", "ABCDEFGHIJKLMNOPQRSTUVWXY",
     "ABCDEFGHIJKLMNOPQRST", "[Farscope]\r\nClientName = ABCDEFGHIJKLMNOPQRST\r\n"},
};

TEST_F(StartupTest, TheClientNameIsSettledAndQmcnameIniKeepsWhatElseItHolds) {
  for (const ClientNameCase& c : kClientNames) {
    SCOPED_TRACE(c.name);
    // The file left by the case before would otherwise supply the name. Removing a file that is
    // not there is no error.
    std::filesystem::remove(C("QMCNAME.INI"));
    if (c.file_exists) WriteHostFile(C("QMCNAME.INI"), c.file);
    Start();
    char client_name[kHostClientNameSize + 1];
    // Filled with 'x' so that a result without its terminating zero would show up as trailing
    // letters.
    std::memset(client_name, 'x', sizeof client_name);
    HostSettleClientName(clib_, profile_, c.given, c.workstation, client_name);
    EXPECT_STREQ(client_name, c.client_name);
    const bool exists = std::filesystem::exists(C("QMCNAME.INI"));
    if (c.file_after != nullptr) {
      ASSERT_TRUE(exists);
      EXPECT_EQ(ReadHostFile(C("QMCNAME.INI")), c.file_after);
    } else {
      // Nothing was to be written, so a file that was absent must still be absent.
      EXPECT_EQ(exists, c.file_exists);
      if (exists) {
        EXPECT_EQ(ReadHostFile(C("QMCNAME.INI")), c.file);
      }
    }
    Stop();
  }
}

TEST_F(StartupTest, QmcnameIniLivesInTheRootOfTheBootDriveAndTheWorkstationNameComesFromDos) {
  struct Case {
    char boot_drive;
    const char* workstation;
    const char* file;
  };
  // The file follows the boot drive and not the current one, which stays C in all three cases. The
  // last workstation name has 14 characters and must come back whole.
  const Case cases[] = {
      {'C', "", "C:\\QMCNAME.INI"},
      {'D', "WS7", "D:\\QMCNAME.INI"},
      {'C', "OFFICE-PC-0042", "C:\\QMCNAME.INI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workstation);
    MachineSetup setup;
    setup.boot_drive = c.boot_drive;
    setup.workstation = c.workstation;
    Start(setup);
    EXPECT_EQ(HostClientNameFile(clib_), c.file);
    EXPECT_EQ(HostWorkstationName(clib_), c.workstation);
    Stop();
  }
}

// What int 21h AX=5F44h answers, in front of the machine's DOS: the fixed record with the test's
// own computer-name pointer.
struct WorkstationAnswer {
  machine::FarPtr name;
  machine::InterruptVector previous;
  // The vector takes a plain function, so the handler is static and gets its object through the
  // context pointer.
  static void Int21(void* context, machine::Regs& r) {
    auto* self = static_cast<WorkstationAnswer*>(context);
    // Other DOS calls go on to the handler that was there before, with that handler's own context.
    // Without this the library could not use DOS while the hook is in place.
    if (r.ax != 0x5F44) return machine::Pic::Call(self->previous, r);
    machine::Arena& a = machine::Machine::Current().arena();
    // ES:DI is the caller's buffer, turned into an address in the machine's memory.
    const uint32_t at = machine::Linear(machine::FarPtr{r.es, r.di});
    EXPECT_EQ(r.bx, 10);
    EXPECT_EQ(r.cx, 256);
    // Clears the record first, so that the fields behind the name pointer read as zero and not as
    // what was left in the buffer.
    a.Fill(at, 0, r.cx);
    // A far pointer lies in memory with its offset first and its segment two bytes behind it.
    a.Write16(at, self->name.off);
    a.Write16(at + 2, self->name.seg);
    r.ax = 0;
    // DOS calls report success with a clear carry flag.
    r.set_carry(false);
  }
};

TEST_F(StartupTest, TheWorkstationNameIsTakenFromTheAnswersFirstPointerAndCut) {
  struct Case {
    const char* name;
    machine::FarPtr pointer;
    const char* text;  // at the pointer
    const char* workstation;
  };
  // 2000:0010 is linear address 0x20010, where the loop below puts the text. The 26 letters of the
  // last case must come back cut to 20.
  const Case cases[] = {
      {"a name", {0x2000, 0x0010}, "LANMAN1", "LANMAN1"},
      {"a null pointer", {0, 0}, "", ""},
      {"a name longer than a client name",
       {0x2000, 0x0010},
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       "ABCDEFGHIJKLMNOPQRST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    machine::Arena& a = machine_->arena();
    // The <= takes the terminating zero along. A null pointer has segment 0 and writes nothing,
    // which keeps the test from overwriting the start of the machine's memory.
    for (size_t i = 0; c.pointer.seg != 0 && i <= std::strlen(c.text); ++i) {
      a.Write8(machine::Linear(c.pointer) + static_cast<uint32_t>(i),
               static_cast<uint8_t>(c.text[i]));
    }
    // The old vector is read before it is replaced, since the handler passes other calls on to it.
    WorkstationAnswer answer{c.pointer, machine_->pic().GetVector(0x21)};
    machine_->pic().SetVector(0x21, {&WorkstationAnswer::Int21, &answer});
    EXPECT_EQ(HostWorkstationName(clib_), c.workstation);
    // The vector holds a pointer to `answer`, which ends with this round of the loop, so it must
    // be taken out before Stop unloads the engine.
    machine_->pic().SetVector(0x21, answer.previous);
    Stop();
  }
}

TEST_F(StartupTest, ANameWrittenIsReadByTheReaderAfterward) {
  WriteHostFile(C("QMCNAME.INI"), "[Farscope]\r\nClientName=<Undefined>\r\n");
  Start();
  char client_name[kHostClientNameSize + 1];
  HostSettleClientName(clib_, profile_, "", "WS6", client_name);
  char again[kHostClientNameSize + 1];
  // The first call has written WS6 over the undefined name. If the reader still held the old text,
  // this call would find no name and settle on OTHER.
  HostSettleClientName(clib_, profile_, "", "OTHER", again);
  EXPECT_STREQ(again, "WS6");
}

// ---- FILES= over the chain of system file tables

// A third system file table of the test's own, linked behind DOS's two as a program that adds
// file-table entries would link it.
constexpr uint32_t kOwnTable = 0x20000;

// Walks DOS's linked file tables to the one whose link is the end mark, and returns its address so
// that a test can hang another table behind it.
uint32_t LastTableOfTheChain(machine::Machine& m) {
  // Function 52h returns in ES:BX the address of DOS's internal list, and the pointer to the first
  // file table lies 4 bytes into it.
  machine::Regs r;
  r.set_ah(0x52);
  m.Int(0x21, r);
  const machine::Arena& a = m.arena();
  uint32_t link = machine::Linear(machine::FarPtr{r.es, r.bx}) + 4;
  for (;;) {
    // `link` is the address of a far pointer, not of a table. Each table begins with the pointer
    // to the next, so the table's own address serves as the next link.
    const uint32_t table = machine::Linear(machine::FarPtr{a.Read16(link + 2), a.Read16(link)});
    // An offset of 0xFFFF marks the last table.
    if (a.Read16(table) == 0xFFFF) return table;
    link = table;
  }
}

TEST_F(StartupTest, TheFilesTestAddsUpEveryTableInTheChain) {
  struct Case {
    const char* name;
    uint16_t own_count;
    bool loop;  // the own table links back to DOS's first
    Status status;
    const char* shown;
  };
  // DOS's own tables supply 20 entries, so 10 more just reach 30 and 9 more give 29. In the last
  // case the added table holds none: the total passes 30 because DOS's entries are counted again
  // on the way round, and the case also shows that the count comes to an end.
  const Case cases[] = {
      {"20 and 10 more", 10, false, STATUS_SUCCESS, ""},
      {"20 and 9 more", 9, false, ERR_FARSCOPE_INI_NOT_FOUND,
       "In config.sys, FILES= must be set to 30 or higher (currently set to 29).\n"},
      {"a chain that loops ends after as many tables as there can be files", 0, true,
       STATUS_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineSetup setup;
    setup.files = 20;
    Start(setup);
    machine::Arena& a = machine_->arena();
    const uint32_t last = LastTableOfTheChain(*machine_);
    // Overwrites the end mark with a pointer to the new table. 0x20000 shifted right by 4 is
    // segment 0x2000, and with offset 0 it gives the address back.
    a.Write16(last, 0x0000);
    a.Write16(last + 2, static_cast<uint16_t>(kOwnTable >> 4));
    // The new table either carries the end mark or, for the loop, points to 0066:0000, linear
    // 0x660.
    a.Write16(kOwnTable, c.loop ? 0x0000 : 0xFFFF);
    a.Write16(kOwnTable + 2, c.loop ? 0x0066 : 0xFFFF);
    // The number of entries follows the 4-byte link.
    a.Write16(kOwnTable + 4, c.own_count);
    EXPECT_EQ(HostCheckFileTable(clib_), c.status);
    EXPECT_EQ(Shown(), c.shown);
    Stop();
  }
}

// ---- The Linux side

TEST(HostCommandTail, WordsAreJoinedBehindBlanksAndQuotedWhenTheyHoldBlanks) {
  struct Case {
    std::vector<std::string> argv;
    bool fits;
    const char* tail;
  };
  // A word costs one character more than its length, for the blank in front. 125 letters make a
  // tail of 126, the longest that fits a DOS command tail with its closing carriage return, and
  // 126 letters make 127. An empty word is written as "" because it would otherwise vanish, and a
  // tab needs quotes just as a blank does.
  const Case cases[] = {
      {{"farscope"}, true, ""},
      {{"farscope", "/?"}, true, " /?"},
      {{"farscope", "Office PC", "/username:u", ""}, true, " \"Office PC\" /username:u \"\""},
      {{"farscope", "a\tb"}, true, " \"a\tb\""},
      {{"farscope", std::string(125, 'x')}, true, nullptr},
      {{"farscope", std::string(126, 'x')}, false, nullptr},
  };
  for (const Case& c : cases) {
    // argv needs writable characters, so the words are copied. The copies must not change while
    // the pointers into them are in use.
    std::vector<std::string> copies = c.argv;
    std::vector<char*> argv;
    for (std::string& w : copies) argv.push_back(w.data());
    std::string tail;
    EXPECT_EQ(HostJoinCommandTail(static_cast<int>(argv.size()), argv.data(), &tail), c.fits);
    // A null tail marks the rows that check just whether the words fit.
    if (c.tail != nullptr) {
      EXPECT_EQ(tail, c.tail);
    }
  }
}

// Sends words through HostJoinCommandTail, the machine's program start and the library's parser,
// to show that quoting on one side and splitting on the other agree, also for a blank inside a
// word and for an empty word.
TEST(HostCommandTail, SplitsIntoTheWordsTheProgramWasGiven) {
  std::vector<std::string> words = {"farscope", "Office PC", "/username:u", "-v", ""};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  std::string tail;
  ASSERT_TRUE(HostJoinCommandTail(5, argv.data(), &tail));
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.frontend = machine::Frontend::kTerminal;
  machine::Machine pc(cfg);
  const uint16_t psp = pc.StartProgram("C:\\FARSCOPE.EXE", tail);
  ASSERT_NE(psp, 0);
  // Declared after the machine and therefore released before it, but by then ClibShutdown at the
  // end of the test has finished with it.
  std::unique_ptr<std::max_align_t[]> storage(
      new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
  ASSERT_EQ(ClibInit(storage.get(), nullptr), STATUS_SUCCESS);
  const VntClib* clib = ClibTable();
  uint16_t count = 0;
  char** parsed = nullptr;
  ASSERT_EQ(clib->ClibParseCommandLine(psp, &count, &parsed), STATUS_SUCCESS);
  ASSERT_EQ(count, 5);
  // Word 0 is the DOS path the program was started with, not the Linux name, so the comparison
  // with the given words begins at 1.
  EXPECT_STREQ(parsed[0], "C:\\FARSCOPE.EXE");
  for (int i = 1; i < 5; ++i) EXPECT_EQ(parsed[i], words[i]);
  // The words are given back while the library is still running.
  clib->ClibFreeCommandLine(parsed);
  ClibShutdown();
}

TEST(HostDosProgramPath, IsTheProgramFolderOnItsDriveElseTheBootDrivesRoot) {
  char pattern[] = "/tmp/hostpath-XXXXXX";
  char* made = mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  const std::string root = made;
  std::filesystem::create_directories(root + "/dos/zra/bin");
  machine::MachineConfig cfg;
  EXPECT_EQ(HostDosProgramPath(cfg, root + "/dos"), "C:\\FARSCOPE.EXE");  // C is the folder
  // With the folder mounted as D, the host path below it becomes the DOS path: the part behind the
  // mount is turned to capitals and its slashes to backslashes. A slash at the end makes no
  // difference.
  cfg.drives = {{'D', root + "/dos", false, 0}};
  EXPECT_EQ(HostDosProgramPath(cfg, root + "/dos/zra/bin"), "D:\\ZRA\\BIN\\FARSCOPE.EXE");
  EXPECT_EQ(HostDosProgramPath(cfg, root + "/dos/"), "D:\\FARSCOPE.EXE");
  cfg.boot_drive = 'E';
  // This folder lies above the one mounted as D, so no drive reaches it and the boot drive's root
  // is used, even though no drive E is configured.
  EXPECT_EQ(HostDosProgramPath(cfg, root), "E:\\FARSCOPE.EXE");
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
