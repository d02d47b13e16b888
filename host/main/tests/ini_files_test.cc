// The client's INI files as the project installs them: DOS text with CR LF line ends, read back
// through the host's INI reader for the sections and default values the program and the
// connection loader rely on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/vntclib.h"
#include "host/vntprofile.h"
#include "machine/machine.h"

namespace {

// A file that cannot be opened gives an empty string rather than an error, so a caller has to test
// for emptiness before it indexes the text.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the files straight from the source folder on the host, with no machine and no INI reader
// between, so the bytes are judged as they lie on disk.
TEST(InstalledIniFiles, AreDosTextWithCrLfLineEnds) {
  for (const char* name : {"MODULE.INI", "FARSCOPE.INI", "APPSRV.INI"}) {
    SCOPED_TRACE(name);
    const std::string text = ReadHostFile(std::string(FARSCOPE_INI_SOURCE) + "/" + name);
    // An absent file stops the test here. Without this check size() - 2 below would wrap round to
    // a huge offset for an empty text and substr would throw.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (size_t i = 0; i < text.size(); ++i) {
      // Plain char may be signed, and a byte such as 0xE4 would then be negative. The cast gives
      // 228, which the range test and the failure message can use as the byte's value.
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
        // The i > 0 test comes first so that a line feed at the very start is reported without
        // reading in front of the text. Together with the CR test below, it demands that the two
        // characters occur as a pair.
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
      }
      if (c == '\r') {
        EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
      }
      // Besides the line ends, bytes 0x20 to 0x7E pass. A tab (0x09), DEL (0x7F) and anything from
      // 0x80 up fail, so an accented letter pasted into an INI file is caught here.
      EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int{c};
    }
  }
}

// Sets up a machine, the C library on top of it and the INI reader on top of that. Each layer
// takes what it needs from the one before, so SetUp builds in that order and TearDown goes back
// the other way.
class InstalledIniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.frontend = machine::Frontend::kTerminal;
    // Drive C is the source folder itself, so C:\MODULE.INI in the tests below is the project's
    // own file and not a copy.
    cfg.drives = {{'C', FARSCOPE_INI_SOURCE, true, 0}};
    machine_ = std::make_unique<machine::Machine>(cfg);
    machine_->StartProgram("C:\\FARSCOPE.EXE", "");
    // An array of max_align_t gives the state the strictest ordinary alignment. The division
    // rounds down and the + 1 makes up for it: a state of 100 bytes with 32-byte elements gets 3 +
    // 1 elements, 128 bytes.
    storage_.reset(new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
    ASSERT_EQ(ClibInit(storage_.get(), nullptr), STATUS_SUCCESS);
    // Has to follow ClibInit, because the reader's table is obtained through the library's table.
    profile_ = ProfileTable(ClibTable());
  }
  // The reader is flushed while the library and the machine still exist. The storage is a member
  // that is released later with the fixture, so it outlasts ClibShutdown.
  void TearDown() override {
    profile_->ProfileFlushAll();
    ClibShutdown();
    machine_.reset();
  }
  // The default "<missing>" tells an absent key from one that is present with nothing behind the
  // equals sign. A test that expects "" therefore proves that the key exists.
  std::string Get(const char* file, const char* section, const char* key) {
    char value[300];
    profile_->ProfileGetString(section, key, "<missing>", value, sizeof value, file);
    return value;
  }
  // A result of 1 means found. The range that the call also reports is not needed here and is
  // dropped.
  bool HasSection(const char* file, const char* section) {
    uint32_t start = 0, end = 0;
    return profile_->ProfileLocateSection(section, &start, &end, file) == 1;
  }

  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> storage_;
  const VntProfile* profile_ = nullptr;
};

TEST_F(InstalledIniTest, ModuleIniIsTheCatalogueWithItsRequiredSections) {
  const char* f = "C:\\MODULE.INI";
  for (const char* section :
       {"Farscope", "TransportDriver", "WinStationDriver", "ZRA 3.0", "EncryptionLevelSession",
        "Hotkey Keys", "Hotkey Shift States", "KeyboardLayout", "KeyboardType"}) {
    EXPECT_TRUE(HasSection(f, section)) << section;
  }
  EXPECT_EQ(Get(f, "WinStationDriver", "ZRA 3.0"), "");
  EXPECT_EQ(Get(f, "ZRA 3.0", "ProtocolSupport"), "Framing, Reliable, Encrypt, Compress");
  EXPECT_EQ(Get(f, "ZRA 3.0", "VirtualDriver"), "Pictolan3.0");
  // The display drivers: the 256-colour one only when FARSCOPE.INI chooses it.
  EXPECT_EQ(Get(f, "Pictolan3.0", "DriverName"), "DISPVGA.DDL");
  EXPECT_EQ(Get(f, "Pictolan3.0", "DriverVesa"), "DISPVESA.DDL");
  // The default of 0 differs from the expected 51200 (50 times 1024), so a lost key cannot pass.
  EXPECT_EQ(profile_->ProfileGetLong("ZRA 3.0", "LowMemReserve", 0, f), 51200u);
  EXPECT_EQ(Get(f, "EncryptionLevelSession", "Basic"), "");
  // The expected value is 0, so the default is 1: an absent key would return 1 and fail. The
  // hotkey lookups below use 0 as default for the same reason, since none of their expected values
  // is 0.
  EXPECT_EQ(profile_->ProfileGetInt("KeyboardLayout", "(User Profile)", 1, f), 0);
  EXPECT_EQ(profile_->ProfileGetInt("KeyboardType", "(DEFAULT)", 1, f), 0);
  // The PC's scan codes of the function keys, and the shift masks the keyboard library matches
  // (either Shift key counts as both).
  struct Key {
    const char* name;
    uint16_t scan_code;
  };
  // The codes run on from 0x3B to 0x44 for F1 to F10, but F11 and F12 jump to 0x57 and 0x58, so
  // they are listed and not computed.
  const Key keys[] = {{"F1", 0x3B}, {"F2", 0x3C},  {"F3", 0x3D},  {"F4", 0x3E},
                      {"F5", 0x3F}, {"F6", 0x40},  {"F7", 0x41},  {"F8", 0x42},
                      {"F9", 0x43}, {"F10", 0x44}, {"F11", 0x57}, {"F12", 0x58}};
  for (const Key& k : keys) {
    EXPECT_EQ(profile_->ProfileGetInt("Hotkey Keys", k.name, 0, f), k.scan_code) << k.name;
  }
  // 3 is the bits 1 and 2 together, while Ctrl and Alt have the bits 4 and 8, so the three masks
  // do not overlap.
  EXPECT_EQ(profile_->ProfileGetInt("Hotkey Shift States", "Either Shift", 0, f), 3);
  EXPECT_EQ(profile_->ProfileGetInt("Hotkey Shift States", "Ctrl", 0, f), 4);
  EXPECT_EQ(profile_->ProfileGetInt("Hotkey Shift States", "Alt", 0, f), 8);
}

TEST_F(InstalledIniTest, AppsrvIniHoldsTheClientDefaults) {
  const char* f = "C:\\APPSRV.INI";
  EXPECT_TRUE(HasSection(f, "ApplicationServers"));
  struct Value {
    const char* key;
    const char* value;
  };
  // The values are compared as text, so a switch changed from "On" to "Yes" fails here even where
  // a reader would take both. The hotkey values are names to look up in MODULE.INI: "Either Shift"
  // with "F1" stands for mask 3 and scan code 0x3B.
  const Value values[] = {
      {"LogFile", "farscope.log"},  {"LogAppend", "Off"},
      {"LogConnect", "On"},         {"LogErrors", "On"},
      {"LogTransmit", "Off"},       {"LogReceive", "Off"},
      {"LogKeyboard", "Off"},       {"UpdatesAllowed", "On"},
      {"COMAllowed", "On"},         {"CPMAllowed", "On"},
      {"CDMAllowed", "On"},         {"MouseTimer", "100"},
      {"KeyboardTimer", "50"},      {"Hotkey1Shift", "Either Shift"},
      {"Hotkey1Char", "F1"},        {"Hotkey2Shift", "Either Shift"},
      {"Hotkey2Char", "F3"},        {"Current Dialing Prefix", "No Prefix"},
      {"UseAlternateAddress", "0"},
  };
  for (const Value& v : values) EXPECT_EQ(Get(f, "Farscope", v.key), v.value) << v.key;
}

TEST_F(InstalledIniTest, FarscopeIniHoldsTheKeyboardAndDisplayDefaults) {
  const char* f = "C:\\FARSCOPE.INI";
  // This text and the "(DEFAULT)" below are themselves keys in MODULE.INI's KeyboardLayout and
  // KeyboardType sections, where the catalogue test expects 0 for them.
  EXPECT_EQ(Get(f, "Farscope", "KeyboardLayout"), "(User Profile)");
  EXPECT_EQ(Get(f, "Farscope", "KeyboardType"), "(DEFAULT)");
  // The default is the opposite of the expected 0, so the key must be present.
  EXPECT_EQ(profile_->ProfileGetBool("Farscope", "NoUmb", 1, f), 0);
  EXPECT_EQ(Get(f, "Pictolan3.0", "SVGACapability"), "Off");
  EXPECT_EQ(Get(f, "Pictolan3.0", "SVGAPreference"), "Off");
}

// Every driver built so far is in the catalogue under the name the connection loader looks up,
// with the module file the build writes beside the program; the demo entries name them.
TEST_F(InstalledIniTest, ModuleIniNamesEveryDriverAndTheEntriesUseThem) {
  const char* m = "C:\\MODULE.INI";
  const char* a = "C:\\APPSRV.INI";
  struct Row {
    const char* file;
    const char* section;
    const char* key;
    const char* value;
  };
  // A name listed with an empty value in TransportDriver is also the title of a section that holds
  // its DriverName. The two spellings must agree: "TCP/IP - FTP" in the list leads to the section
  // that names TRFTP.DDL.
  const Row rows[] = {
      {m, "TransportDriver", "TCP/IP - Novell Lan WorkPlace", ""},
      {m, "TransportDriver", "TCP/IP - Microsoft", ""},
      {m, "TransportDriver", "TCP/IP - FTP", ""},
      {m, "TransportDriver", "TCP/IP - VSL", ""},
      {m, "TransportDriver", "Standard COM Port", ""},
      {m, "ZRA 3.0", "DriverName", "WSDRV.DDL"},
      {m, "ZRA 3.0", "Reducer", "SHRINKC.DLL"},
      {m, "TCP/IP - Novell Lan WorkPlace", "DriverName", "TRLANWP.DDL"},
      {m, "TCP/IP - Novell Lan WorkPlace", "NameResolver", "RESLANWP.DDL"},
      {m, "TCP/IP - Novell Lan WorkPlace", "NameEnumerator", "ENULANWP.DDL"},
      {m, "TCP/IP - Novell Lan WorkPlace", "ProtocolSupport", "Encrypt"},
      {m, "TCP/IP - Novell Lan WorkPlace", "Encrypt", "Off"},
      {m, "TCP/IP - Novell Lan WorkPlace", "ZRAPortNumber", "1494"},
      {m, "TCP/IP - Microsoft", "DriverName", "TRMSTCP.DDL"},
      {m, "TCP/IP - Microsoft", "NameResolver", "RESMSTCP.DDL"},
      {m, "TCP/IP - Microsoft", "NameEnumerator", "ENUMSTCP.DDL"},
      {m, "TCP/IP - Microsoft", "ProtocolSupport", "Framing, Encrypt, Compress"},
      {m, "TCP/IP - Microsoft", "Framing", "Off"},
      {m, "TCP/IP - Microsoft", "Encrypt", "Off"},
      {m, "TCP/IP - Microsoft", "Compress", "Off"},
      {m, "TCP/IP - Microsoft", "ZRAPortNumber", "1494"},
      {m, "TCP/IP - FTP", "DriverName", "TRFTP.DDL"},
      {m, "TCP/IP - FTP", "NameResolver", "RESFTP.DDL"},
      {m, "TCP/IP - FTP", "NameEnumerator", "ENUFTP.DDL"},
      {m, "TCP/IP - FTP", "ProtocolSupport", ""},
      {m, "TCP/IP - FTP", "ZRAPortNumber", "1494"},
      {m, "TCP/IP - VSL", "DriverName", "TRVSL.DDL"},
      {m, "TCP/IP - VSL", "ProtocolSupport", ""},
      {m, "TCP/IP - VSL", "ZRAPortNumber", "1494"},
      {m, "Standard COM Port", "DriverName", "TRCOM.DDL"},
      {m, "Standard COM Port", "UseSerialDevice", "Yes"},
      {m, "Standard COM Port", "DeviceName", "COM1"},
      {m, "Standard COM Port", "ProtocolSupport", "Framing, Reliable, Encrypt, Compress"},
      {m, "Standard COM Port", "Framing", "Off"},
      {m, "Standard COM Port", "Reliable", "Off"},
      {m, "Standard COM Port", "Encrypt", "Off"},
      {m, "Framing", "DriverName", "FRAMER.DDL"},
      {m, "Reliable", "DriverName", "ACKLINK.DDL"},
      {m, "Encrypt", "DriverName", "CIPHER.DDL"},
      {m, "Compress", "DriverName", "PKTCOMP.DDL"},
      {m, "Compress", "MaxCompressDisable", "50"},
      {a, "Demo", "TransportDriver", "TCP/IP - Novell Lan WorkPlace"},
      {a, "Demo", "Address", "FARSCOPE-DEMO"},
      {a, "DemoMSTCP", "TransportDriver", "TCP/IP - Microsoft"},
      {a, "DemoMSTCP", "Address", "127.0.0.1"},
      {a, "DemoSerial", "TransportDriver", "Standard COM Port"},
      {a, "DemoSerial", "DeviceName", "COM1"},
      {a, "DemoEncrypted", "TransportDriver", "TCP/IP - Microsoft"},
      {a, "DemoEncrypted", "Address", "127.0.0.1"},
      {a, "DemoEncrypted", "Encrypt", "On"},
      {a, "DemoPdStackTCP", "TransportDriver", "TCP/IP - Microsoft"},
      {a, "DemoPdStackTCP", "Framing", "On"},
      {a, "DemoPdStackTCP", "Encrypt", "On"},
      {a, "DemoPdStackTCP", "Compress", "On"},
      {"C:\\FARSCOPE.INI", "Serial Ports", "COM1", ""},
      {"C:\\FARSCOPE.INI", "COM1", "PortNumber", "1"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Get(r.file, r.section, r.key), r.value)
        << r.file << " [" << r.section << "] " << r.key;
  }
  // The network transports carry the address key the entry's Address replaces.
  EXPECT_EQ(Get(m, "TCP/IP - Novell Lan WorkPlace", "Address"), "");
  EXPECT_EQ(Get(m, "TCP/IP - Microsoft", "Address"), "");
  EXPECT_EQ(Get(m, "TCP/IP - FTP", "Address"), "");
  EXPECT_EQ(Get(m, "TCP/IP - VSL", "Address"), "");
  // An entry appears twice in APPSRV.INI: as an empty key in ApplicationServers and as a section
  // of its own. Demo's WinStationDriver "ZRA 3.0" leads to the MODULE.INI section with WSDRV.DDL,
  // and its TransportDriver to the one with TRLANWP.DDL.
  for (const char* entry : {"Demo", "DemoMSTCP", "DemoSerial", "DemoEncrypted", "DemoPdStackTCP"}) {
    EXPECT_EQ(Get(a, "ApplicationServers", entry), "") << entry;
    EXPECT_EQ(Get(a, entry, "WinStationDriver"), "ZRA 3.0") << entry;
  }
}

}  // namespace
