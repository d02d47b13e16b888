// The error-text module as the host runs it: loaded from its module file, attached, run, unloaded.
// The texts as the user reads them, the composed texts, and the table against the status header.
#include "msgtext/msgtext.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "engine/sesscore.h"
#include "engine/vntclib.h"
#include "host/host.h"
#include "host/loader.h"
#include "host/vntprofile.h"
#include "machine/machine.h"

namespace {

// The engine as far as the module asks it: the last driver error, or none.
bool g_has_driver_error = false;
EngDriverError g_driver_error{};
uint16_t g_asked_session = 0;
Status FakeQuery(uint16_t handle, uint16_t info_class, void* buffer, uint16_t size) {
  g_asked_session = handle;
  if (info_class != kEngQueryDriverError || !g_has_driver_error) return ERR_INVALID_REQUEST;
  if (size < sizeof g_driver_error) return ERR_BUFFER_TOO_SMALL;
  std::memcpy(buffer, &g_driver_error, sizeof g_driver_error);
  return STATUS_SUCCESS;
}

class MsgTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/msgtext-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::ofstream(folder_ + "/APPSRV.INI", std::ios::binary)
        << "[Office]\r\nTransportDriver=TCP/IP\r\n\r\n[Bare]\r\nAddress=x\r\n\r\n[Long]\r\n"
           "TransportDriver=" +
               std::string(50, 'L') + "\r\n";
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.frontend = machine::Frontend::kTerminal;
    cfg.drives = {{'C', FARSCOPE_TEST_MODULE_DIR, true, 0}, {'D', folder_, false, 0}};
    machine_ = std::make_unique<machine::Machine>(cfg);
    ASSERT_NE(machine_->StartProgram("C:\\FARSCOPE.EXE", ""), 0);
    ASSERT_TRUE(machine_->modules().Register(*MsgTextModule()));
    // The C library's heap takes the largest DOS block; room for the module is kept aside.
    uint16_t room = 0, largest = 0;
    ASSERT_EQ(machine_->memory().Allocate(0x1000, machine_->psp(), &room, &largest), 0);
    clib_storage_ = std::make_unique<std::max_align_t[]>(ClibStateSize() / 16 + 1);
    ASSERT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
    ASSERT_EQ(machine_->memory().Free(room), 0);
    engine_.EngQueryInformation = FakeQuery;
    g_has_driver_error = false;
  }
  void TearDown() override {
    ProfileTable(nullptr);
    ClibShutdown();
    machine_.reset();
    std::filesystem::remove_all(folder_);
  }

  // The text the module gives for `code` on `entry`; the buffer starts dirty, as a caller's may.
  std::string Text(uint16_t code, const char* entry = "Office") {
    char text[kMsgTextBufferSize];
    std::memset(text, 'x', sizeof text);
    MsgTextAttachRecord record{};
    record.head.clib = ClibTable();
    record.head.profile = ProfileTable(ClibTable());
    record.head.engine = &engine_;
    record.code = code;
    record.text = text;
    record.session = 7;
    record.entry_name = entry;
    record.appsrv_ini = "D:\\APPSRV.INI";
    EXPECT_EQ(HostRunUiModule("C:\\MSGTEXT.DDL", &record.head), STATUS_SUCCESS);
    EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr);
    return text;
  }

  std::string folder_;
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> clib_storage_;
  EngProcedureTable engine_{};
};

TEST_F(MsgTextTest, TextsAsTheUserReadsThem) {
  const struct {
    uint16_t code;
    const char* text;
  } cases[] = {
      {1, "Connection established (1)"},
      {17, "Reconnecting to Vantar Server (17)"},
      {1000, "DDL file not found (1000)"},
      {1030, "Protocol Driver error (1030)"},  // no driver error recorded
      {1064, "Data error, received unexpected unencrypted data (1064)"},
      {1069, "Connection dropped because of communication errors (1069)"},
      {1071,
       "Unable to contact the Vantar Server Browser.  Either your network is not functional, or "
       "you need to configure an address under Server Browsing. (1071)"},
      {1074,
       "A seven bit data path was detected to the Vantar server.  An eight bit data path is "
       "required. (1074)"},
      {1090, "(Internal error - mismatched encryption) (1090)"},
      {1091, " (1091)"},  // the empty texts keep their code
      {1096, " (1096)"},
      {1100,
       "There is not enough memory. You may want to disable some optional features or exit the "
       "Vantar ZRA Client and free up additional memory. (1100)"},
      // No row: no text, and the caller shows its own.
      {0, ""},
      {18, ""},
      {21, ""},
      {1065, ""},
      {1068, ""},
      {1070, ""},
      {1073, ""},
      {1075, ""},
      {1076, ""},
      {1101, ""},
      {2101, ""},
      {65535, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Text(c.code), c.text);
  }
}

TEST_F(MsgTextTest, ADriverErrorShowsTheDriversOwnMessage) {
  g_has_driver_error = true;
  g_driver_error = EngDriverError{};
  std::strcpy(g_driver_error.driver_name, "TRMSTCP");
  g_driver_error.code = 10061;
  std::strcpy(g_driver_error.text, "Connection refused");
  EXPECT_EQ(Text(ERR_PD_ERROR), "Connection refused (TRMSTCP 10061)");
  EXPECT_EQ(g_asked_session, 7);
  // Only this code asks the driver.
  EXPECT_EQ(Text(ERR_VD_ERROR), "Virtual Driver error (1031)");
  // A record without its NULs is ended inside its fields, and the text fits the buffer.
  std::memset(g_driver_error.driver_name, 'N', sizeof g_driver_error.driver_name);
  std::memset(g_driver_error.text, 'T', sizeof g_driver_error.text);
  g_driver_error.code = 65535;
  EXPECT_EQ(Text(ERR_PD_ERROR), std::string(255, 'T') + " (" + std::string(12, 'N') + " 65535)");
}

TEST_F(MsgTextTest, TransportNotAvailableNamesTheEntrysTransport) {
  const std::string tail = ".  Check your system configuration.";
  EXPECT_EQ(Text(ERR_TRANSPORT_NOT_AVAILABLE), "Support not available for TCP/IP" + tail);
  EXPECT_EQ(Text(ERR_TRANSPORT_NOT_AVAILABLE, "Bare"),
            "Support not available for Standard COM Port" + tail);
  EXPECT_EQ(Text(ERR_TRANSPORT_NOT_AVAILABLE, "Missing"),
            "Support not available for Standard COM Port" + tail);
  EXPECT_EQ(Text(ERR_TRANSPORT_NOT_AVAILABLE, "Long"),
            "Support not available for " + std::string(40, 'L') + tail);
}

// Every code of the status header from 1 to 1100 has its row, but for the few that have none; the
// rows are ascending, and the only rows without a code of the header are the empty ones.
TEST(MsgTextTable, CoversTheStatusHeader) {
  std::ifstream in(FARSCOPE_STATUS_HEADER);
  std::stringstream header;
  header << in.rdbuf();
  const std::string text = header.str();
  // Each "inline constexpr Status NAME = CODE;" gives its code.
  const std::string lead = "inline constexpr Status ";
  std::set<unsigned> codes;
  for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at)) {
    at += lead.size();
    const size_t name_end = text.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_", at);
    if (name_end == at || name_end == std::string::npos || text.compare(name_end, 3, " = ") != 0) {
      continue;
    }
    const size_t digits = name_end + 3;
    const size_t digits_end = text.find_first_not_of("0123456789", digits);
    if (digits_end == digits || digits_end == std::string::npos || text[digits_end] != ';')
      continue;
    codes.insert(static_cast<unsigned>(std::stoul(text.substr(digits, digits_end - digits))));
  }
  ASSERT_GT(codes.size(), 100u);

  const std::span<const MsgTextRow> table = MsgTextTable();
  EXPECT_EQ(table.size(), 110u);
  std::set<unsigned> rows;
  unsigned last = 0;
  for (const MsgTextRow& row : table) {
    EXPECT_GT(row.code, last);
    last = row.code;
    rows.insert(row.code);
    if (codes.count(row.code) == 0) {
      EXPECT_TRUE(row.code >= 1091 && row.code <= 1096) << row.code;
      EXPECT_STREQ(row.text, "");
    }
  }
  const std::set<unsigned> without_row = {18, 19, 20, 21, 22,   23,   26,  27,
                                          28, 29, 30, 32, 1070, 1073, 1076};
  for (unsigned code : codes) {
    if (code == 0 || code > 1100 || (code >= 900 && code <= 908)) continue;
    EXPECT_EQ(rows.count(code), without_row.count(code) == 0 ? 1u : 0u) << code;
  }
}

}  // namespace
