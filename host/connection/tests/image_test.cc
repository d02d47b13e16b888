// The connection image for fixture INI triplets, against images written by hand, and the build's
// failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "fakes.h"
#include "host/connection.h"

namespace {

using conntest::FakeEngine;
using conntest::HostTest;
using conntest::Image;
using conntest::Show;

const char kAppsrv[] = "C:\\APPSRV.INI";
const char kFarscope[] = "C:\\FARSCOPE.INI";
const char kModule[] = "C:\\MODULE.INI";

const HostConnectionOverride kOverrides[] = {
    {"Username", "bob"},        {"Domain", ""},  // empty: the entry keeps its own
    {"Password", "0003aabbcc"}, {"PhoneNumber", "5551234"},
    {nullptr, nullptr},
};

class ImageTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Attach(&engine_);
  }

  Status Build(const char* entry, const char* transport,
               const HostConnectionOverride* overrides = kOverrides) {
    return HostBuildConnectionImage(1, entry, transport, overrides, kAppsrv, kFarscope, kModule);
  }

  void ExpectNothingLeft() {
    profile()->ProfileFlushAll();
    ExpectHeapRestored();
  }

  FakeEngine engine_;
};

// Sections in front-first order. [Server]: the overrides, then the entry's keys they lack.
// [Farscope]: APPSRV.INI's (its keys read with [Server]'s values), the host's ClientName, then
// the keys only FARSCOPE.INI holds, then those only MODULE.INI holds. Every driver section is
// read with the values of [Farscope] (first) and [Server]: UseAlternateAddress and ClientName in
// [TCP/IP] come from [Farscope]. A section found in several files stands once, earlier files
// winning; the device section stands again as [Serial Port], the transport's as [Transport],
// both with every key of the combined section. Left out: every [Farscope] section, the entries
// ([Office], and [other], whose header differs in case from its name in [ApplicationServers]),
// and the transports other than the entry's ([IPX]).
TEST_F(ImageTest, FixtureTripletGivesTheImageByteForByte) {
  UseFixture("basic");
  ASSERT_EQ(Build("Office", "TCP/IP"), STATUS_SUCCESS);
  const std::vector<std::string> tcp = {"UseAlternateAddress=1", "OutBufLength=1024",
                                        "DriverName=TRLANWP.DDL", "ClientName=HOSTPC",
                                        "ProtocolSupport=Compress,Encrypt"};
  std::vector<std::string> tcp_section = {"[TCP/IP]115"};
  std::vector<std::string> transport_section = {"[Transport]115"};
  tcp_section.insert(tcp_section.end(), tcp.begin(), tcp.end());
  transport_section.insert(transport_section.end(), tcp.begin(), tcp.end());
  const std::string expected = Image({
      {"[ZRA 3.0]61", "DriverName=WSDRV.DDL", "ProtocolSupport=Compress,Encrypt,Modem"},
      {"[TransportDriver]14", "TCP/IP=", "IPX="},
      tcp_section,
      transport_section,
      {"[COM1]25", "BaudRate=9600", "Modem=Off"},
      {"[Serial Port]25", "BaudRate=9600", "Modem=Off"},
      {"[Shared]31", "Colour=red", "Size=2", "Shape=round"},
      {"[ApplicationServers]16", "Office=", "Other="},
      {"[Farscope]102", "KeyboardTimer=40", "Username=bob", "UseAlternateAddress=1",
       "ClientName=HOSTPC", "MouseTimer=90", "DosConnectTTY=On"},
      {"[Server]0", "Username=bob", "Password=0003aabbcc", "PhoneNumber=5551234",
       "TransportDriver=TCP/IP", "Address=10.0.0.5", "ClientName=desk7", "DeviceName=COM1"},
  });
  EXPECT_EQ(Show(engine_.image), Show(expected));
  EXPECT_EQ(engine_.image, expected);
  // The other entry's stored password never reaches the drivers.
  EXPECT_EQ(engine_.image.find("0004a1b2c3d4"), std::string::npos);
  ASSERT_EQ(engine_.calls.size(), 1u);
  EXPECT_EQ(engine_.calls[0].procedure, "EngApplySettings");
  EXPECT_EQ(engine_.calls[0].argument, "farscope.exe");
  ExpectNothingLeft();
}

// Without [Farscope] in APPSRV.INI: no [Farscope] section and no ClientName; driver sections take
// [Server]'s values only. The transport's section combines FARSCOPE.INI's and MODULE.INI's, and
// [Transport] holds it all. A line whose key begins with '[' is left out.
TEST_F(ImageTest, AppsrvWithoutClientSectionBuildsNoClientSection) {
  UseFixture("noclient");
  const HostConnectionOverride overrides[] = {{"Username", "bob"}, {nullptr, nullptr}};
  ASSERT_EQ(Build("Office", "IPX", overrides), STATUS_SUCCESS);
  const std::string expected = Image({
      {"[TransportDriver]14", "TCP/IP=", "IPX="},
      {"[IPX]48", "Address=srv1", "DriverName=TRSPX.DDL", "Username=bob"},
      {"[Transport]48", "Address=srv1", "DriverName=TRSPX.DDL", "Username=bob"},
      {"[ApplicationServers]9", "Office="},
      {"[Server]0", "Username=bob", "TransportDriver=IPX", "Address=srv1"},
  });
  EXPECT_EQ(Show(engine_.image), Show(expected));
  EXPECT_EQ(engine_.image, expected);
  ExpectNothingLeft();
}

TEST_F(ImageTest, BuildFailuresEndWithTheirStatusAndLeaveNothing) {
  struct Case {
    const char* what;
    const char* entry;
    std::string farscope;  // FARSCOPE.INI in place of the fixture's, when not empty
    std::string module;    // likewise MODULE.INI
    Status expected;
  };
  std::string big;
  for (int s = 0; s < 4; ++s) {
    big += "[Big" + std::to_string(s) + "]\n";
    for (int i = 0; i < 200; ++i)
      big += "Key" + std::to_string(i) + "=" + std::string(90, 'v') + "\n";
  }
  const Case cases[] = {
      {"the entry has no section", "Nowhere", "", "", ERR_MISSING_CONNECTION_SECTION},
      {"FARSCOPE.INI has no [Farscope]", "Office", "[COM1]\nBaudRate=1\n", "",
       ERR_MISSING_CLIENT_SECTION},
      {"MODULE.INI has no [Farscope]", "Office", "", "[TCP/IP]\nDriverName=T.DDL\n",
       ERR_MISSING_CLIENT_SECTION},
      {"a section name a fourth time", "Office", "[Farscope]\nA=1\n[Shared]\nB=1\n[SHARED]\nC=1\n",
       "", ERR_REPEATED_SECTIONS},
      {"an image beyond 65,535 bytes", "Office", "[Farscope]\nA=1\n" + big, "",
       ERR_CONCAT_SECTIONS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseFixture("basic");
    if (!c.farscope.empty()) Put("FARSCOPE.INI", c.farscope);
    if (!c.module.empty()) Put("MODULE.INI", c.module);
    profile()->ProfileFlushAll();
    engine_.calls.clear();
    EXPECT_EQ(Build(c.entry, "TCP/IP"), c.expected);
    EXPECT_TRUE(engine_.calls.empty());  // no image reaches the engine
    ExpectNothingLeft();
  }
}

TEST_F(ImageTest, TheEnginesStatusIsTheResult) {
  UseFixture("basic");
  engine_.apply_result = ERR_STORED_CREDENTIALS;
  EXPECT_EQ(Build("Office", "TCP/IP"), ERR_STORED_CREDENTIALS);
  ExpectNothingLeft();
}

// Whichever allocation fails, the build ends with a status of its own steps (the INI reader
// answers a failure of its own with the default, which may look like a missing section) and
// gives back everything it took.
TEST_F(ImageTest, EveryAllocationFailureIsReportedAndCleanedUp) {
  UseFixture("basic");
  const Status allowed[] = {ERR_BAD_OVERRIDES,     ERR_MISSING_CONNECTION_SECTION,
                            ERR_COMBINE_ENTRIES,   ERR_MISSING_CLIENT_SECTION,
                            ERR_ADD_ENTRY_SECTION, ERR_ADD_HEADER_SECTION,
                            ERR_CONCAT_SECTIONS,   ERR_NO_MEMORY};
  bool first_bad_overrides = false;
  int count = 0;
  for (;; ++count) {
    SCOPED_TRACE(count);
    profile()->ProfileFlushAll();
    engine_.calls.clear();
    FailAllocations(count);
    Status status = Build("Office", "TCP/IP");
    AllowAllocations();
    if (count == 0) first_bad_overrides = status == ERR_BAD_OVERRIDES;
    ExpectNothingLeft();
    if (status == STATUS_SUCCESS) break;
    EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), status), std::end(allowed))
        << status;
    ASSERT_LT(count, 2000);
  }
  EXPECT_TRUE(first_bad_overrides);
  EXPECT_GT(count, 20);
}

}  // namespace
