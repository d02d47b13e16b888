// Driver selection and loading through a fake engine: the order of the loads, which protocol and
// virtual drivers are chosen, the free-memory checks and their codes, and the failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes.h"
#include "host/connection.h"

namespace {

using conntest::FakeEngine;
using conntest::HostTest;

const char kAppsrv[] = "C:\\APPSRV.INI";
const char kFarscope[] = "C:\\FARSCOPE.INI";
const char kModule[] = "C:\\MODULE.INI";
const char kModem[] = "C:\\MODEM.INI";

const char kAppsrvText[] = R"([ApplicationServers]
Office=
Dialup=

[Farscope]
COMAllowed=On
CDMAllowed=on
CPMAllowed=Off
UpdatesAllowed=OFF

[Office]
TransportDriver=TCP/IP
Compress=On
Encrypt=On
Reliable=Off
ClientAudio=On

[Dialup]
TransportDriver=Serial
DeviceName=COM2
)";

const char kFarscopeText[] = R"([Farscope]
X=1

[COM1]
Modem=Off

[COM2]
Modem=On

[Pictolan3.0]
DriverNameAlt=DriverVesa
)";

const char kModuleText[] = R"([Farscope]
Y=1

[ZRA 3.0]
LowMemReserve=1000
DriverName=WSDRV.DDL
ProtocolSupport=Modem, Framing,Compress ,Reliable,	Encrypt
VirtualDriver=ClientAudio,Pictolan3.0,ClientDrive,ClientPrinter,ClientComm,ClientManagement,ClientBroken

[TransportDriver]
TCP/IP=
Serial=

[TCP/IP]
DriverName=TRLANWP.DDL
ProtocolSupport=COMPRESS,Reliable,Encrypt
Compress=Off
Reliable=On

[Serial]
DriverName=TRCOM.DDL
ProtocolSupport=Modem,Framing,Compress
DeviceName=COM1
Framing=On

[Modem]
DriverName=DIALER.DDL

[Framing]
DriverName=FRAMER.DDL

[Compress]
DriverName=PKTCOMP.DDL

[Reliable]
DriverName=ACKLINK.DDL

[Encrypt]
DriverName=CIPHER.DDL

[Encryption RC5 (128 bit)]
DriverName=RC5.DDL

[ClientAudio]
DriverName=SOUNDCH.DDL

[Pictolan3.0]
DriverName=DISPVGA.DDL
DriverVesa=DISPVESA.DDL

[ClientDrive]
DriverName=DRVMAP.DDL

[ClientPrinter]
DriverName=PRNMAP.DDL

[ClientComm]
DriverName=SERMAP.DDL

[ClientManagement]
DriverName=UPDATER.DDL

[ClientBroken]
DriverName=Unsupported
)";

// `text` with the first occurrence of `from` replaced by `to`.
std::string Edit(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class LoadTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Attach(&engine_);
    Write(kAppsrvText, kFarscopeText, kModuleText);
    files_before_ = machine().files().files_in_use();
  }

  void Write(const std::string& appsrv, const std::string& farscope, const std::string& module) {
    Put("APPSRV.INI", appsrv);
    Put("FARSCOPE.INI", farscope);
    Put("MODULE.INI", module);
    profile()->ProfileFlushAll();
  }

  Status Load(const char* entry, const HostConnectionOverride* overrides = nullptr) {
    engine_.calls.clear();
    return HostLoadConnection(1, entry, overrides, kAppsrv, kModule, kModem, kFarscope);
  }

  bool Unloaded() const {
    const std::vector<std::string> p = engine_.Procedures();
    return !p.empty() && p.back() == "EngUnloadDrivers";
  }

  FakeEngine engine_;
  uint16_t files_before_ = 0;
};

TEST_F(LoadTest, DriversAreChosenAndLoadedInOrder) {
  // A network entry: the protocol drivers in the WinStation driver's order among those the
  // transport lists too (names without case), each switched on by the entry's own key over the
  // transport's; the virtual drivers the switches allow, "Unsupported" ones skipped quietly.
  ASSERT_EQ(Load("Office"), STATUS_SUCCESS);
  EXPECT_EQ(
      engine_.Procedures(),
      (std::vector<std::string>{"EngApplySettings", "EngLoadPd", "EngLoadPd", "EngLoadPd",
                                "EngLoadWd", "EngLoadVd", "EngLoadVd", "EngLoadVd", "EngLoadVd"}));
  EXPECT_EQ(engine_.Loads(),
            (std::vector<std::string>{"PD TRLANWP.DDL", "PD PKTCOMP.DDL", "PD CIPHER.DDL",
                                      "WD WSDRV.DDL", "VD SOUNDCH.DDL", "VD DISPVESA.DDL",
                                      "VD DRVMAP.DDL", "VD SERMAP.DDL"}));
  // A dial-up entry: the modem is switched on by the device section of the entry's device (the
  // entry's DeviceName over the transport's), the framing by the transport's own key.
  ASSERT_EQ(Load("Dialup"), STATUS_SUCCESS);
  EXPECT_EQ(engine_.Loads(), (std::vector<std::string>{
                                 "PD TRCOM.DDL", "PD DIALER.DDL", "PD FRAMER.DDL", "WD WSDRV.DDL",
                                 "VD DISPVESA.DDL", "VD DRVMAP.DDL", "VD SERMAP.DDL"}));
  // The INI caches are dropped after a successful load: no file stays open, no heap is held.
  EXPECT_EQ(machine().files().files_in_use(), files_before_);
  ExpectHeapRestored();
}

TEST_F(LoadTest, EncryptionLevelNamesTheEncryptionDriversSection) {
  // The level's section name is taken whole (it is longer than a file name).
  const HostConnectionOverride overrides[] = {{"EncryptionDLL", "Encryption RC5 (128 bit)"},
                                              {nullptr, nullptr}};
  ASSERT_EQ(Load("Office", overrides), STATUS_SUCCESS);
  EXPECT_EQ(engine_.Loads()[2], "PD RC5.DDL");
  // An empty value keeps the basic driver.
  const HostConnectionOverride empty[] = {{"EncryptionDLL", ""}, {nullptr, nullptr}};
  ASSERT_EQ(Load("Office", empty), STATUS_SUCCESS);
  EXPECT_EQ(engine_.Loads()[2], "PD CIPHER.DDL");
  // The override changes only a switched-on Encrypt.
  Write(Edit(kAppsrvText, "Encrypt=On", "Encrypt=Off"), kFarscopeText, kModuleText);
  ASSERT_EQ(Load("Office", overrides), STATUS_SUCCESS);
  EXPECT_EQ(engine_.Loads(),
            (std::vector<std::string>{"PD TRLANWP.DDL", "PD PKTCOMP.DDL", "WD WSDRV.DDL",
                                      "VD SOUNDCH.DDL", "VD DISPVESA.DDL", "VD DRVMAP.DDL",
                                      "VD SERMAP.DDL"}));
}

TEST_F(LoadTest, SwitchesAndDriverNamesChooseTheVirtualDrivers) {
  struct Case {
    const char* what;
    std::string appsrv, farscope;
    std::vector<std::string> vds;
  };
  const Case cases[] = {
      {"ClientAudio off in any case is skipped",
       Edit(kAppsrvText, "ClientAudio=On", "ClientAudio=off"),
       kFarscopeText,
       {"VD DISPVESA.DDL", "VD DRVMAP.DDL", "VD SERMAP.DDL"}},
      {"ClientAudio absent is off",
       Edit(kAppsrvText, "ClientAudio=On\n", ""),
       kFarscopeText,
       {"VD DISPVESA.DDL", "VD DRVMAP.DDL", "VD SERMAP.DDL"}},
      {"the allow switches default to on",
       Edit(kAppsrvText, "CPMAllowed=Off\nUpdatesAllowed=OFF\n", ""),
       kFarscopeText,
       {"VD SOUNDCH.DDL", "VD DISPVESA.DDL", "VD DRVMAP.DDL", "VD PRNMAP.DDL", "VD SERMAP.DDL",
        "VD UPDATER.DDL"}},
      {"without DriverNameAlt the DriverName key",
       kAppsrvText,
       Edit(kFarscopeText, "DriverNameAlt=DriverVesa\n", ""),
       {"VD SOUNDCH.DDL", "VD DISPVGA.DDL", "VD DRVMAP.DDL", "VD SERMAP.DDL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.appsrv, c.farscope, kModuleText);
    ASSERT_EQ(Load("Office"), STATUS_SUCCESS);
    std::vector<std::string> loads = engine_.Loads();
    std::vector<std::string> vds(loads.begin() + 4, loads.end());
    EXPECT_EQ(vds, c.vds);
  }
}

TEST_F(LoadTest, VirtualDriverThatDeclinesIsNoFailure) {
  engine_.load_results = {{"SOUNDCH.DDL", ERR_VD_DISABLED}, {"DRVMAP.DDL", ERR_BAD_DRIVER_CONFIG}};
  ASSERT_EQ(Load("Office"), STATUS_SUCCESS);
  EXPECT_EQ(engine_.Loads().size(), 8u);
  EXPECT_FALSE(Unloaded());
}

// Each failure ends the load with its status and unloads whatever was loaded.
TEST_F(LoadTest, FailuresEndTheLoadAndUnloadTheDrivers) {
  struct Case {
    const char* what;
    const char* entry;
    std::string appsrv, module;
    std::vector<std::pair<std::string, Status>> results;
    Status expected;
    std::vector<std::string> loads;
  };
  const std::string m = kModuleText;
  const std::string a = kAppsrvText;
  const Case cases[] = {
      {"an entry APPSRV.INI does not hold", "Nowhere", a, m, {}, ERR_ENTRY_NOT_FOUND, {}},
      {"an entry without a transport",
       "Office",
       Edit(a, "TransportDriver=TCP/IP\n", ""),
       m,
       {},
       ERR_ENTRY_PD_NOT_FOUND,
       {}},
      {"an empty WinStation driver",
       "Office",
       Edit(a, "TransportDriver=TCP/IP\n", "TransportDriver=TCP/IP\nWinStationDriver=\n"),
       m,
       {},
       ERR_ENTRY_WD_NOT_FOUND,
       {}},
      {"no transport file",
       "Office",
       a,
       Edit(m, "DriverName=TRLANWP.DDL", "DriverName="),
       {},
       ERR_PD_NAME_NOT_FOUND,
       {}},
      {"an unsupported transport",
       "Office",
       a,
       Edit(m, "DriverName=TRLANWP.DDL", "DriverName=unsupported"),
       {},
       ERR_VD_DISABLED,
       {}},
      {"a transport file with a path",
       "Office",
       a,
       Edit(m, "DriverName=TRLANWP.DDL", "DriverName=..\\EVIL.DDL"),
       {},
       ERR_PD_NAME_NOT_FOUND,
       {}},
      {"a transport file on a drive",
       "Office",
       a,
       Edit(m, "DriverName=TRLANWP.DDL", "DriverName=A:EVIL.DDL"),
       {},
       ERR_PD_NAME_NOT_FOUND,
       {}},
      {"a file name too long for the name buffer",
       "Office",
       a,
       Edit(m, "DriverName=TRLANWP.DDL", "DriverName=TRLANWPXXX.DDLX"),
       {},
       ERR_PD_NAME_NOT_FOUND,
       {}},
      {"no protocol driver file",
       "Office",
       a,
       Edit(m, "DriverName=PKTCOMP.DDL", ""),
       {},
       ERR_PD_NAME_NOT_FOUND,
       {"PD TRLANWP.DDL"}},
      {"a protocol driver that fails",
       "Office",
       a,
       m,
       {{"PKTCOMP.DDL", ERR_DDL_NOT_FOUND}},
       ERR_DDL_NOT_FOUND,
       {"PD TRLANWP.DDL", "PD PKTCOMP.DDL"}},
      {"no WinStation driver file",
       "Office",
       a,
       Edit(m, "DriverName=WSDRV.DDL", ""),
       {},
       ERR_WD_NAME_NOT_FOUND,
       {"PD TRLANWP.DDL", "PD PKTCOMP.DDL", "PD CIPHER.DDL"}},
      {"a WinStation driver that fails",
       "Office",
       a,
       m,
       {{"WSDRV.DDL", ERR_BAD_OVERLAY}},
       ERR_BAD_OVERLAY,
       {"PD TRLANWP.DDL", "PD PKTCOMP.DDL", "PD CIPHER.DDL", "WD WSDRV.DDL"}},
      {"no virtual driver file",
       "Office",
       a,
       Edit(m, "DriverVesa=DISPVESA.DDL", "DriverVesa="),
       {},
       ERR_VD_NAME_NOT_FOUND,
       {"PD TRLANWP.DDL", "PD PKTCOMP.DDL", "PD CIPHER.DDL", "WD WSDRV.DDL", "VD SOUNDCH.DDL"}},
      {"a virtual driver that fails",
       "Office",
       a,
       m,
       {{"DRVMAP.DDL", ERR_VD_ERROR}},
       ERR_VD_ERROR,
       {"PD TRLANWP.DDL", "PD PKTCOMP.DDL", "PD CIPHER.DDL", "WD WSDRV.DDL", "VD SOUNDCH.DDL",
        "VD DISPVESA.DDL", "VD DRVMAP.DDL"}},
      {"a virtual driver out of memory: sound and VESA configured",
       "Office",
       a,
       m,
       {{"DISPVESA.DDL", ERR_NO_MEMORY}},
       ERR_MEMORY_SOUND_VESA,
       {"PD TRLANWP.DDL", "PD PKTCOMP.DDL", "PD CIPHER.DDL", "WD WSDRV.DDL", "VD SOUNDCH.DDL",
        "VD DISPVESA.DDL"}},
      {"a failure while building the image",
       "Office",
       a,
       Edit(m, "[Farscope]\nY=1\n", ""),
       {},
       ERR_MISSING_CLIENT_SECTION,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.appsrv, kFarscopeText, c.module);
    engine_.load_results = c.results;
    EXPECT_EQ(Load(c.entry), c.expected);
    EXPECT_EQ(engine_.Loads(), c.loads);
    EXPECT_EQ(Unloaded(), c.expected != STATUS_SUCCESS);
    profile()->ProfileFlushAll();
    ExpectHeapRestored();
  }
}

// Before each virtual driver, and after the last load, the heap must hold at least
// LowMemReserve free bytes; a shortage is told by what the virtual drivers configured so far
// need (their audio and VESA marks are set before the check).
TEST_F(LoadTest, LowMemReserveShortageCodes) {
  struct Case {
    const char* what;
    std::string appsrv, farscope, module;
    uint32_t heap_free;
    Status expected;
    size_t loads;
  };
  const std::string a = kAppsrvText;
  const std::string f = kFarscopeText;
  const std::string m = kModuleText;
  const std::string no_audio = Edit(a, "ClientAudio=On\n", "");
  const std::string no_vesa = Edit(f, "DriverNameAlt=DriverVesa\n", "");
  const std::string vesa_first =
      Edit(m, "VirtualDriver=ClientAudio,Pictolan3.0", "VirtualDriver=Pictolan3.0,ClientAudio");
  const std::string default_reserve = Edit(m, "LowMemReserve=1000\n", "");
  const Case cases[] = {
      {"sound first", a, f, m, 999, ERR_MEMORY_SOUND, 4},
      {"VESA first, sound later", a, f, vesa_first, 999, ERR_MEMORY_VESA, 4},
      {"no sound, VESA", no_audio, f, m, 999, ERR_MEMORY_VESA, 4},
      {"no sound, no VESA", no_audio, no_vesa, m, 999, ERR_MEMORY_OTHER, 4},
      {"exactly the reserve is enough", a, f, m, 1000, STATUS_SUCCESS, 8},
      {"the default reserve is 51200", a, f, default_reserve, 51199, ERR_MEMORY_SOUND, 4},
      {"the default reserve, met", a, f, default_reserve, 51200, STATUS_SUCCESS, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.appsrv, c.farscope, c.module);
    ReportHeapFree(c.heap_free);
    EXPECT_EQ(Load("Office"), c.expected);
    EXPECT_EQ(engine_.Loads().size(), c.loads);
    EXPECT_EQ(Unloaded(), c.expected != STATUS_SUCCESS);
  }
  ReportRealHeap();
}

// With drivers that really take heap: the shortage shows before the second virtual driver, when
// both a sound and a VESA driver are configured by then; and after the last load.
TEST_F(LoadTest, DriversThatTakeTheHeapMeetTheReserve) {
  // Each driver takes 60,000 bytes; the INI reader's caches take far less than 40,000.
  engine_.bytes_per_load = 60000;
  const uint32_t start = RealHeapFree();
  // Four stack and WinStation loads leave more than this, the first virtual driver less.
  const std::string reserve = std::to_string(start - 4 * 60000 - 40000);
  Write(kAppsrvText, kFarscopeText,
        Edit(kModuleText, "LowMemReserve=1000", "LowMemReserve=" + reserve));
  EXPECT_EQ(Load("Office"), ERR_MEMORY_SOUND_VESA);
  EXPECT_EQ(engine_.Loads().size(), 5u);
  EXPECT_TRUE(Unloaded());
  // One virtual driver that fits before its load but not after it.
  Write(Edit(kAppsrvText, "ClientAudio=On\n", ""),
        Edit(kFarscopeText, "DriverNameAlt=DriverVesa\n", ""),
        Edit(Edit(kModuleText, "LowMemReserve=1000", "LowMemReserve=" + reserve),
             "VirtualDriver=ClientAudio,Pictolan3.0,ClientDrive,ClientPrinter,ClientComm,"
             "ClientManagement,ClientBroken",
             "VirtualDriver=Pictolan3.0"));
  EXPECT_EQ(Load("Office"), ERR_MEMORY_OTHER);
  EXPECT_EQ(engine_.Loads().size(), 5u);
  EXPECT_TRUE(Unloaded());
  profile()->ProfileFlushAll();
  ExpectHeapRestored();
}

}  // namespace
