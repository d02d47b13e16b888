// The connection manager run from its module file as the host runs it, over an engine that the
// test plays: the main dialog and its questions on the screen, connecting, the session loop with
// the status callback, the hotkeys, errors through the error-text module, and the small dialogs.
#include "connmgr/connmgr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/sesscore.h"
#include "engine/vntclib.h"
#include "harness.h"
#include "help/docview.h"
#include "host/connection.h"
#include "host/loader.h"
#include "host/vntprofile.h"
#include "machine/keyboard.h"
#include "msgtext/msgtext.h"

namespace {

using machine::kKeyDown;
using machine::kKeyEnter;
using machine::kKeyEsc;
using machine::kKeyTab;
constexpr uint16_t kKeyF8 = machine::kKeyF1 + 7;

// The engine as the manager meets it. Its session loop runs the toolkit's idle work (which plays
// the test's script) until the session is stopped; the script raises the engine's events.
struct FakeEngine {
  EngStatusCallback callback = nullptr;
  bool open = false;
  bool running = false;
  int connects = 0, runs = 0, disconnects = 0, unloads = 0, closes = 0;
  Status load_status = STATUS_SUCCESS;
  Status connect_status = STATUS_SUCCESS;
  std::vector<std::string> loaded;       // the entries handed to the connection loader
  std::vector<std::string> overrides;    // "key=value" of the last load
  std::vector<uint16_t> during_connect;  // events raised inside EngConnect
  bool server_known = false;
};
FakeEngine g_engine;
TuiHarness* g_h = nullptr;

void PlayScript() {
  g_h->context()->idle(g_h->context()->module_data);
}

// Raises an engine event as the engine's dispatch does.
uint16_t Raise(uint16_t code) {
  return g_engine.callback != nullptr ? g_engine.callback(kEngSessionHandle, code, 0, 0) : 0;
}

Status FakeOpen(const EngSessionOpenRecord* record, uint16_t* handle) {
  g_engine.callback = record->status_callback;
  g_engine.open = true;
  *handle = kEngSessionHandle;
  return STATUS_SUCCESS;
}
Status FakeClose(uint16_t) {
  ++g_engine.closes;
  g_engine.open = false;
  return STATUS_SUCCESS;
}
Status FakeConnect(uint16_t) {
  ++g_engine.connects;
  for (uint16_t code : g_engine.during_connect) Raise(code);
  return g_engine.connect_status;
}
Status FakePoll(uint16_t) {
  PlayScript();
  return STATUS_SUCCESS;
}
Status FakeRun(uint16_t) {
  ++g_engine.runs;
  g_engine.running = true;
  // A session the script forgot to end ends once the script has long been played.
  int after_script = 0;
  while (g_engine.running && after_script < 10000) {
    FakePoll(kEngSessionHandle);
    if (g_h->script_done()) ++after_script;
  }
  EXPECT_FALSE(g_engine.running) << "the script never ended the session";
  return STATUS_SUCCESS;
}
Status FakeDisconnect(uint16_t) {
  ++g_engine.disconnects;
  g_engine.running = false;
  return STATUS_SUCCESS;
}
Status FakeUnload(uint16_t) {
  ++g_engine.unloads;
  return STATUS_SUCCESS;
}
Status FakeQuery(uint16_t, uint16_t info_class, void* buffer, uint16_t size) {
  // The server's name fills its record unended; the domain and the user are ended.
  auto put = [&](const char* text) {
    std::memset(buffer, 'X', size);
    const bool ended = info_class != kEngQueryServerName;
    std::memcpy(buffer, text, std::min<size_t>(std::strlen(text) + (ended ? 1 : 0), size));
    return STATUS_SUCCESS;
  };
  if (!g_engine.server_known) return ERR_INVALID_REQUEST;
  if (info_class == kEngQueryServerName) return put("SRV\x1b[2J");
  if (info_class == kEngQueryServerDomain) return put("OFFICE");
  if (info_class == kEngQueryServerUser) return put("ann");
  return ERR_INVALID_REQUEST;
}
Status FakeLoadConnection(uint16_t, const char* entry, const HostConnectionOverride* overrides,
                          const char*, const char*, const char*, const char*) {
  g_engine.loaded.push_back(entry);
  g_engine.overrides.clear();
  for (const HostConnectionOverride* o = overrides; o != nullptr && o->key != nullptr; ++o) {
    g_engine.overrides.push_back(std::string(o->key) + "=" + o->value);
  }
  return g_engine.load_status;
}

constexpr char kModuleIni[] =
    "[TCP/IP]\r\nDriverName=TRLANWP.DDL\r\nAddress=10.1.1.1\r\n\r\n"
    "[Standard COM Port]\r\nDriverName=TRCOM.DDL\r\nUseSerialDevice=yes\r\n\r\n"
    "[EncryptionLevelSession]\r\nBasic=CIPHER.DDL\r\n";
constexpr char kEntries[] =
    "[ApplicationServers]\r\nOffice=\r\nDial Up=\r\nDirect=\r\nDefaults=\r\n\r\n"
    "[Office]\r\nTransportDriver=TCP/IP\r\nAddress=10.0.0.5\r\n\r\n"
    "[Dial Up]\r\nTransportDriver=Standard COM Port\r\nPhoneNumber=555-1234\r\n"
    "Description=Dial-up office\r\n\r\n"
    "[Direct]\r\nDeviceName=COM2\r\n\r\n"
    "[Defaults]\r\nTransportDriver=TCP/IP\r\n\r\n"
    "[Farscope]\r\nCurrent Dialing Prefix=Outside\r\n\r\n"
    "[Dialing Prefixes]\r\nOutside=9,\r\n";

class ConnMgrTest : public ::testing::Test {
 protected:
  ConnMgrTest() : folder_(MakeFolder()), h_(0, false, folder_, 0x2000) {
    g_engine = FakeEngine{};
    g_h = &h_;
    for (const char* file : {"CONNMGR.DDL", "MSGTEXT.DDL", "DOCVIEW.DDL"}) {
      std::filesystem::copy_file(std::string(FARSCOPE_TEST_MODULE_DIR) + "/" + file,
                                 folder_ + "/" + file);
    }
    EXPECT_TRUE(h_.m().modules().Register(*ConnMgrModule()));
    EXPECT_TRUE(h_.m().modules().Register(*MsgTextModule()));
    EXPECT_TRUE(h_.m().modules().Register(*DocViewModule()));
    Write("MODULE.INI", kModuleIni);
    engine_.EngOpenSession = FakeOpen;
    engine_.EngCloseSession = FakeClose;
    engine_.EngConnect = FakeConnect;
    engine_.EngRun = FakeRun;
    engine_.EngPoll = FakePoll;
    engine_.EngDisconnect = FakeDisconnect;
    engine_.EngUnloadDrivers = FakeUnload;
    engine_.EngQueryInformation = FakeQuery;
  }
  ~ConnMgrTest() override {
    ProfileTable(nullptr);
    std::filesystem::remove_all(folder_);
  }

  static std::string MakeFolder() {
    char pattern[] = "/tmp/connmgr-XXXXXX";
    return mkdtemp(pattern) != nullptr ? pattern : "";
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
  }

  // Runs the manager as the host does; its status.
  Status Run() {
    UiAttachRecord record{};
    record.clib = h_.tables().clib;
    record.video = h_.tables().video;
    record.kbd = h_.tables().kbd;
    record.mouse = h_.tables().mouse;
    record.profile = ProfileTable(h_.tables().clib);
    record.engine = &engine_;
    record.load_connection = FakeLoadConnection;
    record.load_module = HostLoadModule;
    record.unload_module = HostUnloadModule;
    record.ini_names = HostIniFileNames{"C:\\", "C:\\FARSCOPE.INI", "C:\\APPSRV.INI", "MODULE.INI",
                                        "",     "C:\\FARSCOPE.LOG"};
    record.logon.client_name = "CLIENT";
    return HostRunUiModule("C:\\CONNMGR.DDL", &record);
  }

  // The script steps that answer the exit question at the manager.
  void ExitFromManager() {
    h_.Key(kKeyEsc);
    h_.Key(kKeyEnter);
  }

  std::string folder_;
  TuiHarness h_;
  EngProcedureTable engine_{};
};

TEST_F(ConnMgrTest, TheManagerListsTheEntriesAndAsksBeforeExit) {
  Write("APPSRV.INI", kEntries);
  h_.ExpectScreen("manager_entries.txt");
  h_.Key(kKeyEsc);
  h_.ExpectScreen("exit_question.txt", TuiRect{10, 8, 70, 17});
  h_.Key(kKeyEnter);
  EXPECT_EQ(Run(), STATUS_SUCCESS);
  EXPECT_EQ(g_engine.connects, 0);
  EXPECT_EQ(g_engine.closes, 1);
}

TEST_F(ConnMgrTest, AnEmptyListAsksToAddAnEntry) {
  Write("APPSRV.INI", "[ApplicationServers]\r\n");
  h_.ExpectScreen("empty_list_question.txt", TuiRect{5, 7, 75, 18});
  h_.Key(kKeyTab);  // No
  h_.Key(kKeyEnter);
  // Delete is greyed: the key beeps nothing and asks nothing.
  h_.Key(machine::kKeyDelete);
  h_.Then([](TuiHarness& h) { EXPECT_EQ(h.Row(10, 10, 70).find("delete"), std::string::npos); });
  ExitFromManager();
  EXPECT_EQ(Run(), STATUS_SUCCESS);
}

// Connect, the hotkey back into the manager ("Switch To" returns to the same session), the
// session's end, and the manager again.
TEST_F(ConnMgrTest, ConnectSwitchBackAndTheSessionsEnd) {
  Write("APPSRV.INI", kEntries);
  h_.Key(kKeyEnter);  // Office
  h_.Then([](TuiHarness&) {
    EXPECT_TRUE(g_engine.running);
    Raise(ENG_EVENT_CONNECTED);
    Raise(ENG_EVENT_HOTKEY1);
  });
  h_.ExpectScreen("manager_connected.txt");
  h_.Key(kKeyEnter);  // Switch To: back into the session
  h_.Then([](TuiHarness&) {
    EXPECT_TRUE(g_engine.running);
    EXPECT_EQ(g_engine.connects, 1);
    EXPECT_EQ(g_engine.disconnects, 0);
    Raise(ENG_EVENT_BROKEN_BY_HOST);
  });
  h_.Then([](TuiHarness& h) {
    EXPECT_EQ(g_engine.unloads, 1);
    EXPECT_EQ(h.Row(7, 0, 80).find('*'), std::string::npos);
  });
  ExitFromManager();
  EXPECT_EQ(Run(), STATUS_SUCCESS);
  EXPECT_EQ(g_engine.loaded, std::vector<std::string>{"Office"});
  EXPECT_EQ(g_engine.runs, 1);
  // Office has no phone number; its encryption level names CIPHER.DDL.
  EXPECT_EQ(g_engine.overrides,
            (std::vector<std::string>{"PhoneNumber=9,", "EncryptionDLL=CIPHER.DDL"}));
}

TEST_F(ConnMgrTest, AFailedConnectShowsTheErrorTextAndTheManagerAgain) {
  Write("APPSRV.INI", kEntries);
  g_engine.load_status = ERR_TRANSPORT_NOT_AVAILABLE;
  h_.Key(kKeyEnter);
  h_.ExpectScreen("connect_failed.txt", TuiRect{5, 7, 75, 18});
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness& h) {
    EXPECT_NE(h.Row(1).find("Vantar ZRA Client for DOS"), std::string::npos);
  });
  ExitFromManager();
  EXPECT_EQ(Run(), STATUS_SUCCESS);
  EXPECT_EQ(g_engine.connects, 0);
  EXPECT_EQ(g_engine.unloads, 1);
}

TEST_F(ConnMgrTest, TwoErrorsOfOneSessionGiveOneBox) {
  Write("APPSRV.INI", kEntries);
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness&) {
    Raise(ENG_EVENT_CONNECTED);
    Raise(ERR_LAN_NOT_AVAILABLE);
    Raise(ERR_COMM_IO);
  });
  h_.Then([](TuiHarness& h) {
    EXPECT_NE(h.Dump().find("LAN not available (1041)"), std::string::npos) << h.Dump();
  });
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness& h) {
    EXPECT_EQ(h.Dump().find("Communication I/O Error"), std::string::npos) << h.Dump();
  });
  ExitFromManager();
  EXPECT_EQ(Run(), STATUS_SUCCESS);
  EXPECT_EQ(g_engine.unloads, 1);
}

// Hotkey 2 opens the manager with the exit question: Cancel returns to the session, OK ends it
// and the program.
TEST_F(ConnMgrTest, HotkeyTwoAsksToExit) {
  Write("APPSRV.INI", kEntries);
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness&) {
    Raise(ENG_EVENT_CONNECTED);
    Raise(ENG_EVENT_HOTKEY2);
  });
  h_.ExpectScreen("exit_connected_question.txt", TuiRect{5, 7, 75, 18});
  h_.Key(kKeyEsc);
  h_.Then([](TuiHarness&) {
    EXPECT_TRUE(g_engine.running);
    EXPECT_EQ(g_engine.disconnects, 0);
    Raise(ENG_EVENT_HOTKEY2);
  });
  h_.Key(kKeyEnter);
  EXPECT_EQ(Run(), STATUS_SUCCESS);
  EXPECT_EQ(g_engine.connects, 1);
  EXPECT_EQ(g_engine.unloads, 1);
  EXPECT_EQ(g_engine.closes, 1);
}

// In the manager over a session: another entry is confirmed, the session ends, and the loop
// connects the new entry once the session loop has returned.
TEST_F(ConnMgrTest, SwitchingToAnotherEntry) {
  Write("APPSRV.INI", kEntries);
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness&) {
    Raise(ENG_EVENT_CONNECTED);
    Raise(ENG_EVENT_HOTKEY1);
  });
  h_.Key(kKeyDown);
  h_.Key(kKeyDown);
  h_.Key(kKeyEnter);
  h_.ExpectScreen("switch_question.txt", TuiRect{5, 7, 75, 18});
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness&) {
    EXPECT_EQ(g_engine.unloads, 1);
    EXPECT_EQ(g_engine.connects, 2);
    Raise(ENG_EVENT_HOTKEY1);
  });
  h_.Then([](TuiHarness& h) { EXPECT_NE(h.Row(10, 0, 80).find("*"), std::string::npos); });
  // Entry, Disconnect.
  h_.Click(5, 2);
  h_.Click(8, 10);
  h_.ExpectScreen("disconnect_question.txt", TuiRect{5, 7, 75, 18});
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness& h) {
    EXPECT_EQ(g_engine.unloads, 2);
    EXPECT_EQ(h.Row(10, 0, 80).find("*"), std::string::npos);
  });
  ExitFromManager();
  EXPECT_EQ(Run(), STATUS_SUCCESS);
  EXPECT_EQ(g_engine.loaded, (std::vector<std::string>{"Office", "Direct"}));
}

TEST_F(ConnMgrTest, HelpIsRefusedWhileConnected) {
  Write("APPSRV.INI", kEntries);
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness&) { Raise(ENG_EVENT_HOTKEY1); });
  h_.Key(machine::kKeyF1);
  h_.ExpectScreen("help_refused.txt", TuiRect{5, 7, 75, 18});
  h_.Key(kKeyEnter);
  h_.Key(kKeyEsc);
  h_.Key(kKeyEnter);
  EXPECT_EQ(Run(), STATUS_SUCCESS);
}

// The small dialogs, opened from the menus with the mouse.
TEST_F(ConnMgrTest, CopyAsksForAUniqueSafeName) {
  Write("APPSRV.INI", kEntries);
  h_.Key(kKeyF8);
  h_.ExpectScreen("copy_dialog.txt", TuiRect{9, 6, 72, 16});
  // The source's own name keeps the dialog as it is.
  h_.Type("Office");
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness& h) { EXPECT_EQ(h.Row(10, 23, 60), "Office"); });
  for (int i = 0; i < 6; ++i) h_.Key(machine::kKeyBackspace);
  // A name already in the entry file, and one that would break its lines.
  h_.Type("Direct");
  h_.Key(kKeyEnter);
  h_.ExpectScreen("copy_name_in_use.txt", TuiRect{5, 7, 75, 18});
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness& h) { EXPECT_EQ(h.Row(10, 23, 60), ""); });
  h_.Type("[Direct]");
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness& h) {
    EXPECT_NE(h.Dump().find("An entry name cannot be empty"), std::string::npos) << h.Dump();
  });
  h_.Key(kKeyEnter);
  h_.Key(kKeyEsc);  // Cancel
  ExitFromManager();
  EXPECT_EQ(Run(), STATUS_SUCCESS);
}

TEST_F(ConnMgrTest, InformationWithoutADisplayDriver) {
  Write("APPSRV.INI", kEntries);
  h_.Click(23, 2);  // View, Information
  h_.Click(25, 4);
  // The heap's figures follow the heap; the rest is fixed.
  h_.ExpectScreen("information.txt", TuiRect{28, 1, 78, 20});
  h_.Then([](TuiHarness& h) {
    EXPECT_EQ(h.Row(5, 5, 12), "Free:");
    EXPECT_EQ(h.Row(7, 5, 12), "Total:");
  });
  h_.Key(kKeyEsc);
  ExitFromManager();
  EXPECT_EQ(Run(), STATUS_SUCCESS);
}

// Over a session: the server's names, each ended and filtered before it is shown.
TEST_F(ConnMgrTest, ConnectionStatusShowsTheServersNamesFiltered) {
  Write("APPSRV.INI", kEntries);
  g_engine.server_known = true;
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness&) { Raise(ENG_EVENT_HOTKEY1); });
  h_.Click(23, 2);  // View, Connection Status
  h_.Click(25, 5);
  h_.ExpectScreen("connection_status.txt");
  h_.Key(kKeyEsc);
  h_.Key(kKeyEsc);
  h_.Key(kKeyEnter);
  EXPECT_EQ(Run(), STATUS_SUCCESS);
}

// A dial-up entry: the modem dialog follows the engine's states while the engine connects and
// closes by itself when the session is ready.
TEST_F(ConnMgrTest, TheModemDialogFollowsTheDialling) {
  Write("APPSRV.INI", kEntries);
  g_engine.during_connect = {ENG_EVENT_MODEM_INITIALIZING};
  h_.Key(kKeyDown);  // Dial Up
  h_.Key(kKeyEnter);
  h_.ExpectScreen("modem_initializing.txt");
  h_.Then([](TuiHarness&) { Raise(ENG_EVENT_MODEM_WAITING); });
  h_.Then([](TuiHarness& h) {
    EXPECT_NE(h.Row(5).find("Calling 9,555-1234"), std::string::npos) << h.Dump();
    Raise(ENG_EVENT_SESSION_READY);
  });
  h_.Then([](TuiHarness& h) {
    EXPECT_EQ(g_engine.runs, 1);
    EXPECT_EQ(h.Dump().find("Calling"), std::string::npos);
    Raise(ENG_EVENT_BROKEN_BY_HOST);
  });
  ExitFromManager();
  EXPECT_EQ(Run(), STATUS_SUCCESS);
  EXPECT_EQ(g_engine.loaded, std::vector<std::string>{"Dial Up"});
}

// An error while dialling ends the connection: the dialog closes at once and the error shows.
TEST_F(ConnMgrTest, AnErrorWhileDiallingClosesTheModemDialog) {
  Write("APPSRV.INI", kEntries);
  g_engine.during_connect = {ENG_EVENT_MODEM_INITIALIZING};
  g_engine.connect_status = ERR_COMM_IO;
  h_.Key(kKeyDown);
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness&) { Raise(ERR_COMM_IO); });
  h_.Then([](TuiHarness& h) {
    EXPECT_NE(h.Dump().find("Communication I/O Error (1034)"), std::string::npos) << h.Dump();
    EXPECT_EQ(h.Dump().find("Modem"), std::string::npos) << h.Dump();
  });
  h_.Key(kKeyEnter);
  ExitFromManager();
  EXPECT_EQ(Run(), STATUS_SUCCESS);
  EXPECT_EQ(g_engine.runs, 0);
  EXPECT_EQ(g_engine.unloads, 1);
}

TEST_F(ConnMgrTest, AboutShowsTheVersionFile) {
  Write("APPSRV.INI", kEntries);
  Write("VERSION.DAT", "4.21.900\r\n\x1b[2J");
  h_.Click(30, 2);  // Help, About
  h_.Click(32, 7);
  h_.ExpectScreen("about.txt", TuiRect{14, 4, 67, 19});
  h_.Key(kKeyEnter);
  ExitFromManager();
  EXPECT_EQ(Run(), STATUS_SUCCESS);
}

}  // namespace
