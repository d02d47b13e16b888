// The configuration module: the rules on new names, Delete and Copy as the connection manager runs
// them from the module file, and the Entry Properties dialog on the screen (its three kinds of
// entry, what OK writes, and the server lists from the browser peer through the LAN WorkPlace
// enumerator).
#include "setup/setupdlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "browserpeer/peer.h"
#include "engine/format.h"
#include "engine/password.h"
#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "engine/vntmodule.h"
#include "harness.h"
#include "help/docview.h"
#include "host/loader.h"
#include "host/vntprofile.h"
#include "machine/keyboard.h"
#include "machine/lanwp.h"
#include "net/browserproto.h"
#include "net/enumerators.h"
#include "setup/iniwriter.h"
#include "uiframe/uiframe.h"

namespace {

using machine::kKeyEnter;
using machine::kKeyEsc;

std::vector<std::string> g_log;
int FakeLogPrintf(uint32_t, uint32_t, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  ClibFormat(text, sizeof text, format, args, nullptr);
  va_end(args);
  g_log.push_back(text);
  return 1;
}
const VntLog kLog = {nullptr, nullptr, FakeLogPrintf, nullptr, nullptr};

constexpr char kLanWp[] = "TCP/IP - Novell Lan WorkPlace";

constexpr char kModuleIni[] =
    "[TransportDriver]\r\nTCP/IP - Novell Lan WorkPlace =\r\nTCP/IP - Plain =\r\n"
    "Standard COM Port =\r\nNo Driver =\r\n\r\n"
    "[WinStationDriver]\r\nZRA 3.0 =\r\n\r\n"
    "[ZRA 3.0]\r\nDriverName = WSDRV.DDL\r\n\r\n"
    "[TCP/IP - Novell Lan WorkPlace]\r\nDriverName = TRLANWP.DDL\r\n"
    "NameEnumerator = ENULANWP.DDL\r\nUseSerialDevice = No\r\n\r\n"
    "[TCP/IP - Plain]\r\nDriverName = TRMSTCP.DDL\r\n\r\n"
    "[Standard COM Port]\r\nDriverName = TRCOM.DDL\r\nUseSerialDevice = Yes\r\n\r\n"
    "[EncryptionLevelSession]\r\nBasic =\r\nRC5 (128 bit) =\r\n";
constexpr char kFarscopeIni[] =
    "[Serial Ports]\r\nCOM1 =\r\nHayes Modem =\r\n\r\n"
    "[COM1]\r\nPortNumber = 1\r\n\r\n[Hayes Modem]\r\nPortNumber = 2\r\nModem = On\r\n";
// APPSRV.INI in pieces: the list's head, each entry's section and the client's own sections. The
// INI writer writes a changed section as "key = value" lines, up to the next section's header.
constexpr char kHead[] = "; the entries\r\n[ApplicationServers]\r\n";
constexpr char kOffice[] =
    "[Office]\r\nTransportDriver = TCP/IP - Plain\r\nWinStationDriver = ZRA 3.0\r\n"
    "Address = 10.0.0.5\r\nWorkDirectory = C:\\WORK\r\nPassword = @PW@\r\nCompress = Off\r\n\r\n";
constexpr char kDialUp[] =
    "[Dial Up]\r\nTransportDriver = Standard COM Port\r\nDeviceName = COM1\r\n"
    "WorkDirectory = D:\\\r\nCompress = On\r\n\r\n";
constexpr char kNotes[] =
    "[Notes]\r\nTransportDriver = TCP/IP - Plain\r\nAddress = Notes:Office\r\n"
    "InitialProgram = #Notes\r\nCompress = On\r\n\r\n";
constexpr char kTail[] =
    "[Farscope]\r\nBrowserTimeout = 300\r\n\r\n[Dialing Prefixes]\r\nOutside = 9,\r\n";

class SetupDlgTest : public ::testing::Test {
 protected:
  SetupDlgTest() : folder_(MakeFolder()), h_(0, true, folder_, 0x3000) {
    g_log.clear();
    Write("MODULE.INI", kModuleIni);
    Write("FARSCOPE.INI", kFarscopeIni);
    char password[32];
    UtilEncodePassword("pw", 2, password, sizeof password);
    stored_password_ = password;
    appsrv_ = Pieces(
        {kHead, "Office =\r\nDial Up =\r\nNotes =\r\n\r\n", kOffice, kDialUp, kNotes, kTail});
    Write("APPSRV.INI", appsrv_);
    for (const char* file : {"SETUPDLG.DDL", "ENULANWP.DDL", "DOCVIEW.DDL"}) {
      std::filesystem::copy_file(std::string(FARSCOPE_TEST_MODULE_DIR) + "/" + file,
                                 folder_ + "/" + file);
    }
    EXPECT_TRUE(h_.m().modules().Register(*SetupDlgModule()));
    EXPECT_TRUE(h_.m().modules().Register(*EnuLanWpModule()));
    module_storage_ = std::make_unique<std::max_align_t[]>(ModuleStateSize() / 16 + 1);
    EXPECT_EQ(ModuleInit(module_storage_.get(), h_.tables().clib, nullptr, nullptr),
              STATUS_SUCCESS);
    UiAttachRecord& head = context_.head;
    head.module = ModuleTable();
    head.clib = h_.tables().clib;
    head.video = h_.tables().video;
    head.kbd = h_.tables().kbd;
    head.mouse = h_.tables().mouse;
    head.log = &kLog;
    head.profile = ProfileTable(h_.tables().clib);
    head.load_module = HostLoadModule;
    head.unload_module = HostUnloadModule;
    head.ini_names = HostIniFileNames{
        "C:\\", "C:\\FARSCOPE.INI", "C:\\APPSRV.INI", "C:\\MODULE.INI", "", "C:\\FARSCOPE.LOG"};
    context_.network_support = true;
    IniWriterAttach(&writer_, h_.tables().clib, head.profile);
  }
  ~SetupDlgTest() override {
    if (peer_ != nullptr) h_.m().RemovePollHook(PumpPeer, peer_.get());
    lanwp_.reset();
    ProfileTable(nullptr);
    ModuleShutdown();
    std::filesystem::remove_all(folder_);
  }

  static std::string MakeFolder() {
    char pattern[] = "/tmp/setupdlg-XXXXXX";
    return mkdtemp(pattern) != nullptr ? pattern : "";
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The pieces joined, "@PW@" read as the stored password's text.
  std::string Pieces(std::initializer_list<const char*> pieces) {
    std::string text;
    for (const char* piece : pieces) text += piece;
    for (size_t at; (at = text.find("@PW@")) != std::string::npos;) {
      text.replace(at, 4, stored_password_);
    }
    return text;
  }
  static void PumpPeer(void* peer) { static_cast<BrowserPeerSocket*>(peer)->Pump(); }

  // The browser peer on loopback, reached through the machine's LAN WorkPlace stack.
  void StartBrowser(const BrowserPeerConfig& config) {
    peer_ = std::make_unique<BrowserPeerSocket>(config);
    ASSERT_TRUE(peer_->Bind(0));
    machine::NetworkSettings net;
    net.lanwp = true;
    net.broadcast_set = true;
    net.broadcast = {machine::kNetLoopback, peer_->port()};
    net.remaps.push_back({kBrowserUdpPort, {machine::kNetLoopback, peer_->port()}});
    lanwp_ = std::make_unique<machine::LanWorkPlace>(h_.m(), net);
    h_.m().AddPollHook(PumpPeer, peer_.get());
  }

  // Entry Properties on `entry` (empty for New), the script played meanwhile.
  uint16_t Properties(std::string* entry) {
    char name[kSetupNameSize + 1] = {};
    ClibFormatTo(name, sizeof name, "%s", entry->c_str());
    const uint16_t result = SetupEntryProperties(h_.screen(), context_, name);
    *entry = name;
    return result;
  }

  // The module run from its file as the connection manager runs it; the result word.
  uint16_t RunModule(uint16_t command, char* name, char* second) {
    SetupDlgAttachRecord record{};
    record.head = context_.head;
    record.command = command;
    record.entry_name = name;
    record.second_name = second;
    record.network_support = "yQMCSETUP.INI";
    record.result = 0xEEEE;
    EXPECT_EQ(HostRunUiModule("C:\\SETUPDLG.DDL", &record.head), STATUS_SUCCESS);
    return record.result;
  }

  // The script step that sets a control's text as the user would choose it.
  void Set(uint16_t id, const std::string& text) {
    h_.Then([id, text](TuiHarness& h) { TuiSetDlgItemText(h.Dialog(), id, text.c_str()); });
  }
  // OK, by Enter from an edit (two clicks at one place in a row would be a double click).
  void Ok() { h_.Key(kKeyEnter); }

  std::string folder_;
  std::string appsrv_, stored_password_;
  TuiHarness h_;
  std::unique_ptr<std::max_align_t[]> module_storage_;
  SetupContext context_{};
  IniWriterState writer_{};
  std::unique_ptr<BrowserPeerSocket> peer_;
  std::unique_ptr<machine::LanWorkPlace> lanwp_;
};

// ---- Names --------------------------------------------------------------------------------

TEST_F(SetupDlgTest, ANewNameIsBoundedPrintableAndNeverAnExistingSection) {
  const struct {
    const char* name;
    SetupNameProblem problem;
  } cases[] = {
      {"Home", SetupNameProblem::kNone},
      {"Home Office 2", SetupNameProblem::kNone},
      {"", SetupNameProblem::kEmpty},
      {"a=b", SetupNameProblem::kCharacter},
      {";comment", SetupNameProblem::kCharacter},
      {"[x", SetupNameProblem::kCharacter},
      {"x]", SetupNameProblem::kCharacter},
      {"C:\\DOS", SetupNameProblem::kCharacter},
      {"a.b", SetupNameProblem::kCharacter},
      {"tab\there", SetupNameProblem::kCharacter},
      {"bell\a", SetupNameProblem::kCharacter},
      {"0123456789012345678901234567890123456789", SetupNameProblem::kNone},
      {"01234567890123456789012345678901234567890", SetupNameProblem::kCharacter},
      {"farscope", SetupNameProblem::kInUse},
      {"APPLICATIONSERVERS", SetupNameProblem::kInUse},
      {"Dialing Prefixes", SetupNameProblem::kInUse},
      {"office", SetupNameProblem::kInUse},  // a section that exists, in any case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SetupCheckNewName(context_, c.name), c.problem);
  }
}

// ---- Delete and Copy through the module file ----------------------------------------------

TEST_F(SetupDlgTest, DeleteRemovesTheListKeyAndTheSectionWithoutAScreen) {
  char name[kSetupNameSize + 1] = "Dial Up";
  const std::string screen = h_.Dump();
  EXPECT_EQ(RunModule(kSetupCmdDelete, name, nullptr), kSetupDlgDeleteLine);
  EXPECT_EQ(h_.Dump(), screen);
  EXPECT_STREQ(name, "Dial Up");
  const std::string deleted = Pieces({kHead, "Office = \r\nNotes = \r\n", kOffice, kNotes, kTail});
  EXPECT_EQ(Read("APPSRV.INI"), deleted);
  // The client's own sections are never deleted as an entry's; an entry that is not there
  // leaves the file as it was.
  for (const char* other : {"Farscope", "Dialing Prefixes", "ApplicationServers", ""}) {
    SCOPED_TRACE(other);
    ClibFormatTo(name, sizeof name, "%s", other);
    EXPECT_EQ(RunModule(kSetupCmdDelete, name, nullptr), 0);
    EXPECT_EQ(Read("APPSRV.INI"), deleted);
  }
  ClibFormatTo(name, sizeof name, "Nowhere");
  RunModule(kSetupCmdDelete, name, nullptr);
  EXPECT_EQ(Read("APPSRV.INI"), deleted);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/APPSRV.tmp"));
}

// A copy of a dial-up entry, so that Entry Properties opens without asking the browser: the Esc
// typed ahead closes it.
TEST_F(SetupDlgTest, CopyListsTheNewNameCopiesTheSectionAndOpensTheCopy) {
  char name[kSetupNameSize + 1] = "Dial Up";
  char second[kSetupNameSize + 1] = "Dial Up 2";
  h_.m().keyboard().InjectKey(kKeyEsc, 0);
  EXPECT_EQ(RunModule(kSetupCmdCopy, name, second), kSetupDlgAddLine);
  EXPECT_STREQ(name, "Dial Up 2");
  EXPECT_EQ(Read("APPSRV.INI"),
            Pieces({kHead, "Office = \r\nDial Up = \r\nNotes = \r\nDial Up 2 = \r\n", kOffice,
                    kDialUp, kNotes, kTail,
                    "[Dial Up 2]\r\nTransportDriver = Standard COM Port\r\n"
                    "DeviceName = COM1\r\nWorkDirectory = D:\\\r\nCompress = On\r\n"}));
}

TEST_F(SetupDlgTest, CopyNeverOverwritesASection) {
  for (const char* target :
       {"Office", "farscope", "Dialing Prefixes", "ApplicationServers", "a=b", ""}) {
    SCOPED_TRACE(target);
    char name[kSetupNameSize + 1] = "Dial Up";
    char second[kSetupNameSize + 1];
    ClibFormatTo(second, sizeof second, "%s", target);
    EXPECT_EQ(RunModule(kSetupCmdCopy, name, second), 0);
    EXPECT_STREQ(name, "Dial Up");
    EXPECT_EQ(Read("APPSRV.INI"), appsrv_);
  }
}

// Attach copies the five file names and the entry's name; when one copy cannot be made the module
// does not run, and what it had copied is freed again.
TEST_F(SetupDlgTest, AttachWithoutMemoryForItsCopiesRunsNothing) {
  static int strdups = 0, fail_at = 0;
  static const VntClib* real = nullptr;
  real = h_.tables().clib;
  static VntClib failing = *real;
  failing.ClibStrdup = [](const char* t) {
    return ++strdups == fail_at ? nullptr : real->ClibStrdup(t);
  };
  uint32_t size = 0, free_before = 0, largest = 0;
  real->ClibHeapStats(&size, &free_before, &largest);
  for (fail_at = 1; fail_at <= 6; ++fail_at) {
    SCOPED_TRACE(fail_at);
    strdups = 0;
    SetupDlgAttachRecord record{};
    record.head = context_.head;
    record.head.clib = &failing;
    record.command = kSetupCmdDelete;
    char name[kSetupNameSize + 1] = "Dial Up";
    record.entry_name = name;
    record.result = 0xEEEE;
    EXPECT_EQ(HostRunUiModule("C:\\SETUPDLG.DDL", &record.head), ERR_NO_MEMORY);
    EXPECT_EQ(record.result, 0xEEEE);
    uint32_t free_after = 0;
    real->ClibHeapStats(&size, &free_after, &largest);
    EXPECT_EQ(free_after, free_before);
  }
  EXPECT_EQ(Read("APPSRV.INI"), appsrv_);
}

// ---- Entry Properties -----------------------------------------------------------------------

TEST_F(SetupDlgTest, TheThreeKindsOfEntryOnTheScreen) {
  h_.ExpectScreen("entry_dialup.txt");
  h_.Key(kKeyEsc);
  std::string entry = "Dial Up";
  EXPECT_EQ(Properties(&entry), kSetupSavedNothing);
  h_.ExpectScreen("entry_server.txt");
  h_.Key(kKeyEsc);
  entry = "Office";
  EXPECT_EQ(Properties(&entry), kSetupSavedNothing);
  h_.ExpectScreen("entry_application.txt");
  h_.Key(kKeyEsc);
  entry = "Notes";
  EXPECT_EQ(Properties(&entry), kSetupSavedNothing);
  EXPECT_EQ(Read("APPSRV.INI"), appsrv_);
}

// OK with nothing changed writes nothing, not even for a stored password (whose text would come
// out differently on every save); a change of case only is no rename.
TEST_F(SetupDlgTest, OkWithoutChangesWritesNothing) {
  for (const char* entry : {"Office", "Dial Up", "Notes"}) {
    SCOPED_TRACE(entry);
    Ok();
    std::string name = entry;
    EXPECT_EQ(Properties(&name), kSetupSavedNothing);
    EXPECT_EQ(name, entry);
    EXPECT_EQ(Read("APPSRV.INI"), appsrv_);
  }
  Set(300, "OFFICE");
  Ok();
  std::string name = "Office";
  EXPECT_EQ(Properties(&name), kSetupSavedNothing);
  EXPECT_EQ(name, "Office");
  EXPECT_EQ(Read("APPSRV.INI"), appsrv_);
}

TEST_F(SetupDlgTest, ANewServerEntry) {
  Set(300, "Home");
  Set(318, "TCP/IP - Plain");
  Set(305, "10.1.2.3");
  Set(309, "ann");
  Set(310, "secret");
  Ok();
  std::string name;
  EXPECT_EQ(Properties(&name), kSetupSavedNew);
  EXPECT_EQ(name, "Home");
  std::string file = Read("APPSRV.INI");
  // The password's text holds a seed from the clock: its length is checked, then it is masked.
  const size_t password = file.find("Password = 0007");
  ASSERT_NE(password, std::string::npos) << file;
  file.replace(password + 11, 18, "<scrambled>");
  EXPECT_EQ(file, Pieces({kHead, "Office = \r\nDial Up = \r\nNotes = \r\nHome = \r\n", kOffice,
                          kDialUp, kNotes, kTail,
                          "[Home]\r\nTransportDriver = TCP/IP - Plain\r\n"
                          "WinStationDriver = ZRA 3.0\r\nEncryptionLevelSession = Basic\r\n"
                          "Username = ann\r\nPassword = <scrambled>\r\nAddress = 10.1.2.3\r\n"
                          "Compress = On\r\n"}));
}

TEST_F(SetupDlgTest, RenamingMovesTheSection) {
  Set(300, "Remote Office");
  Ok();
  std::string name = "Office";
  EXPECT_EQ(Properties(&name), kSetupSavedRenamed);
  EXPECT_EQ(name, "Remote Office");
  EXPECT_EQ(Read("APPSRV.INI"),
            Pieces({kHead, "Dial Up = \r\nNotes = \r\nRemote Office = \r\n", kDialUp, kNotes, kTail,
                    "[Remote Office]\r\nTransportDriver = TCP/IP - Plain\r\n"
                    "WinStationDriver = ZRA 3.0\r\nAddress = 10.0.0.5\r\n"
                    "WorkDirectory = C:\\WORK\r\nPassword = @PW@\r\nCompress = Off\r\n"}));
}

// The kind decides the keys: a server entry made dial-up loses its Address and keeps its working
// directory; a published application loses the working directory and the device; its name is
// stored whole, the initial program up to the first colon.
TEST_F(SetupDlgTest, TheKindDecidesWhichKeysStay) {
  Set(318, "Standard COM Port");
  Set(324, "COM1");
  Ok();
  std::string name = "Office";
  EXPECT_EQ(Properties(&name), kSetupSavedChanged);
  const char* list = "Office =\r\nDial Up =\r\nNotes =\r\n\r\n";
  EXPECT_EQ(Read("APPSRV.INI"), Pieces({kHead, list,
                                        "[Office]\r\nTransportDriver = Standard COM Port\r\n"
                                        "WinStationDriver = ZRA 3.0\r\nWorkDirectory = C:\\WORK\r\n"
                                        "Password = @PW@\r\nCompress = On\r\nDeviceName = COM1\r\n",
                                        kDialUp, kNotes, kTail}));

  Set(318, "TCP/IP - Plain");
  h_.ClickControl(302);
  Set(307, "Mail:Inbox");
  Ok();
  EXPECT_EQ(Properties(&name), kSetupSavedChanged);
  EXPECT_EQ(Read("APPSRV.INI"),
            Pieces({kHead, list,
                    "[Office]\r\nTransportDriver = TCP/IP - Plain\r\nWinStationDriver = ZRA 3.0\r\n"
                    "Password = @PW@\r\nCompress = On\r\nInitialProgram = #Mail\r\n"
                    "Address = Mail:Inbox\r\n",
                    kDialUp, kNotes, kTail}));
}

// ---- The server lists from the browser ------------------------------------------------------

// The items of a list.
std::vector<std::string> ListItems(TuiWindow* list) {
  std::vector<std::string> items;
  char text[300];
  const int32_t count = TuiSendMessage(list, kTuiListGetCount, 0, 0, 0, nullptr);
  for (int16_t i = 0; i < count; ++i) {
    TuiListGetText(list, i, text, sizeof text);
    items.push_back(text);
  }
  return items;
}

// A network entry asks the browser for its servers and published applications before the
// dialog shows, behind the Please Wait box: a list longer than the first buffer comes whole (the
// second request), each name once, only printable ones; keys typed meanwhile are thrown away.
TEST_F(SetupDlgTest, TheListsFillFromTheBrowser) {
  BrowserPeerConfig config;
  std::vector<std::string> servers;
  for (int i = 0; i < 80; ++i) servers.push_back("SERVER-" + std::to_string(100 + i) + "-LONG");
  config.servers = servers;
  config.servers.push_back(servers[3]);     // reported twice
  config.servers.push_back("EVIL\x1b[2J");  // not printable
  config.applications = {"Notepad", "Mail:Inbox", "Notepad"};
  config.names_per_part = 20;
  StartBrowser(config);
  Write("APPSRV.INI",
        appsrv_ + "\r\n[Lan]\r\nTransportDriver = " + kLanWp + "\r\nAddress = SERVER-105-LONG\r\n");
  struct Seen {
    TuiHarness* h;
    bool servers = false, applications = false;
  } seen{&h_};
  auto look = [](void* p) {
    auto* s = static_cast<Seen*>(p);
    const std::string row = s->h->Row(11);
    s->servers = s->servers || row.find("Enumerating Servers...") != std::string::npos;
    s->applications =
        s->applications || row.find("Enumerating Published Applications...") != std::string::npos;
  };
  h_.m().AddPollHook(look, &seen);
  h_.m().keyboard().InjectKey(0x2D, 0);  // the X key
  std::vector<std::string> server_items, application_items;
  h_.Then([&](TuiHarness& h) {
    // The X typed while the browser was asked never reached the name.
    char typed[kSetupNameSize + 1];
    TuiGetDlgItemText(h.Dialog(), 300, typed, sizeof typed);
    EXPECT_STREQ(typed, "Lan");
    server_items = ListItems(h.Control(306));
    application_items = ListItems(h.Control(308));
    TuiSetFocus(h.screen(), h.Control(305));
  });
  h_.Key(machine::kKeyDown);
  h_.ExpectScreen("entry_server_list.txt");
  h_.Key(kKeyEsc);
  h_.Key(kKeyEsc);
  std::string name = "Lan";
  EXPECT_EQ(Properties(&name), kSetupSavedNothing);
  h_.m().RemovePollHook(look, &seen);
  EXPECT_TRUE(seen.servers);
  EXPECT_TRUE(seen.applications);
  std::vector<std::string> expected;
  for (const std::string& server : servers) expected.push_back("  " + server);
  EXPECT_EQ(server_items, expected);
  EXPECT_EQ(application_items, (std::vector<std::string>{"  Notepad", "  Mail:Inbox"}));
  EXPECT_EQ(peer_->counts().enumerate, 3);  // the servers twice, the applications once
}

// A transport without a name enumerator asks nobody and shows no wait box.
TEST_F(SetupDlgTest, NoEnumeratorNoWaitBox) {
  BrowserPeerConfig config;
  config.servers = {"A"};
  StartBrowser(config);
  bool waited = false;
  auto look = [](void* p) {
    auto* self = static_cast<std::pair<TuiHarness*, bool*>*>(p);
    *self->second = *self->second || self->first->Row(9).find("Please Wait") != std::string::npos;
  };
  std::pair<TuiHarness*, bool*> watch{&h_, &waited};
  h_.m().AddPollHook(look, &watch);
  h_.Key(kKeyEsc);
  std::string name = "Office";
  EXPECT_EQ(Properties(&name), kSetupSavedNothing);
  h_.m().RemovePollHook(look, &watch);
  EXPECT_FALSE(waited);
  EXPECT_EQ(peer_->counts().received, 0);
}

// OK refuses an entry it cannot save, with the message that names the field (the box wraps its
// text: a line of it is looked for); the dialog stays open and nothing is written.
TEST_F(SetupDlgTest, OkRefusesWhatCannotBeSaved) {
  const struct {
    const char* entry;
    uint16_t id;
    const char* text;
    const char* message;
  } cases[] = {
      {"Office", 305, "", "A Server must be specified."},
      {"Notes", 307, "", "A Published Application must be specified."},
      {"Dial Up", 324, "", "A device name must be specified."},
      {"Office", 300, "", "A name for this entry must be specified."},
      {"Office", 300, "a=b", "\\/:*?\"<>|,.()[]=;"},
      {"Office", 300, "Home.1", "The entry name cannot contain any of the"},
      {"Office", 300, "notes", "The name, 'notes', is already being used"},
      {"Office", 300, "Farscope", "The name, 'Farscope', is already being used"},
      {"Dial Up", 324, "Hayes Modem", "A phone number is required for devices with"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Set(c.id, c.text);
    Ok();
    std::string shown;
    h_.Then([&shown](TuiHarness& h) { shown = h.Dump(); });
    h_.Key(kKeyEnter);  // the message box
    h_.Key(kKeyEsc);    // the dialog
    std::string name = c.entry;
    EXPECT_EQ(Properties(&name), kSetupSavedNothing);
    EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
    EXPECT_NE(shown.find("Entry Properties"), std::string::npos);
    EXPECT_EQ(Read("APPSRV.INI"), appsrv_);
  }
}

// Without the manager's 'y' the module reads NetworkSupport itself: 0 offers only the transports
// that run over a serial device. Only transports that MODULE.INI can load are offered.
TEST_F(SetupDlgTest, TheTransportListFollowsNetworkSupport) {
  const std::vector<std::string> all = {"  TCP/IP - Novell Lan WorkPlace", "  TCP/IP - Plain",
                                        "  Standard COM Port"};
  const struct {
    bool manager;
    const char* setting;
    std::vector<std::string> offered;
  } cases[] = {
      {false, "0", {"  Standard COM Port"}},
      {false, "1", all},
      {true, "0", all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Write("QMCSETUP.INI", std::string("[Client Setup]\r\nNetworkSupport = ") + c.setting + "\r\n");
    context_.head.profile->ProfileFlushAll();
    context_.network_support = c.manager;
    std::vector<std::string> offered;
    h_.Then([&offered](TuiHarness& h) { offered = ListItems(h.Control(319)); });
    h_.Key(kKeyEsc);
    std::string name = "Dial Up";
    EXPECT_EQ(Properties(&name), kSetupSavedNothing);
    EXPECT_EQ(offered, c.offered);
  }
}

// Choosing the encryption level "Basic" turns compression on for a network entry.
TEST_F(SetupDlgTest, BasicEncryptionTurnsCompressionOn) {
  Set(332, "RC5 (128 bit)");
  h_.Then([](TuiHarness& h) { EXPECT_EQ(TuiGetCheck(h.Control(329)), 0); });
  Set(332, "Basic");
  h_.Then([](TuiHarness& h) { EXPECT_EQ(TuiGetCheck(h.Control(329)), 1); });
  Ok();
  std::string name = "Office";
  EXPECT_EQ(Properties(&name), kSetupSavedChanged);
  EXPECT_EQ(Read("APPSRV.INI"),
            Pieces({kHead, "Office =\r\nDial Up =\r\nNotes =\r\n\r\n",
                    "[Office]\r\nTransportDriver = TCP/IP - Plain\r\nWinStationDriver = ZRA 3.0\r\n"
                    "Address = 10.0.0.5\r\nWorkDirectory = C:\\WORK\r\nPassword = @PW@\r\n"
                    "Compress = On\r\n",
                    kDialUp, kNotes, kTail}));
}

// Help shows the Entry Properties topic through the help viewer loaded from the program
// directory; the dialog is there again afterwards.
TEST_F(SetupDlgTest, HelpShowsTheEntryPropertiesTopic) {
  Write("FARSCOPE.HLP", "[Entry Properties Help]\r\nHow to edit an entry.\r\n");
  ASSERT_TRUE(h_.m().modules().Register(*DocViewModule()));
  struct Seen {
    TuiHarness* h;
    bool topic = false;
  } seen{&h_};
  auto look = [](void* p) {
    auto* s = static_cast<Seen*>(p);
    s->topic = s->topic || s->h->Row(5).find("How to edit an entry.") != std::string::npos;
  };
  h_.m().AddPollHook(look, &seen);
  // The viewer runs its own modal loop, which plays no script: its Esc is typed ahead.
  h_.Then([](TuiHarness& h) {
    TuiSetFocus(h.screen(), h.Control(kTuiIdHelp));
    h.m().keyboard().InjectKey(kKeyEsc, 0);
    TuiSendMessage(h.Dialog(), kTuiMsgCommand, kTuiIdHelp, 0, 0, h.Control(kTuiIdHelp));
  });
  h_.ExpectScreen("entry_after_help.txt");
  h_.Key(kKeyEsc);
  std::string name = "Office";
  EXPECT_EQ(Properties(&name), kSetupSavedNothing);
  h_.m().RemovePollHook(look, &seen);
  EXPECT_TRUE(seen.topic);
}

// ---- The event log --------------------------------------------------------------------------

// A writer that cannot record anything: every change fails and is logged, a password's value
// never; nothing is committed and the result says nothing changed.
TEST_F(SetupDlgTest, AFailedWriteIsLoggedWithoutThePassword) {
  static bool refuse = false;
  static const VntClib* real = nullptr;
  real = h_.tables().clib;
  static VntClib failing = *real;
  failing.ClibMalloc = [](uint16_t n) { return refuse ? nullptr : real->ClibMalloc(n); };
  failing.ClibStrdup = [](const char* t) { return refuse ? nullptr : real->ClibStrdup(t); };
  IniWriterAttach(&writer_, &failing, context_.head.profile);
  Set(310, "hunter2");
  Set(309, "bob");
  h_.Then([](TuiHarness&) { refuse = true; });
  Ok();
  std::string name = "Office";
  EXPECT_EQ(Properties(&name), kSetupSavedNothing);
  refuse = false;
  EXPECT_EQ(Read("APPSRV.INI"), appsrv_);
  EXPECT_EQ(g_log, (std::vector<std::string>{
                       "SETUPDLG ValueChanged: INI write failed sec(Office) key(Username) "
                       "val(bob) fil(C:\\APPSRV.INI)",
                       "SETUPDLG ValueChanged: INI write failed sec(Office) key(Password) "
                       "val((not shown)) fil(C:\\APPSRV.INI)",
                   }));
}

}  // namespace
