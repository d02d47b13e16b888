// The host's message table, written out here by hand from the design, the fetch by id, and the
// usage as it reaches the console.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/vntclib.h"
#include "host/options.h"
#include "machine/machine.h"

namespace {

// One expected row. The tables are compared field by field, so a changed id or a single changed
// character in a text shows up as a failure.
struct Message {
  uint16_t id;
  const char* text;
};

const Message kExpected[] = {
    {0xC001, "FARSCOPE [name] [Options]\nOptions:\n"},
    {0xC002, "/?                  command line help"},
    {0xC003, "/v                  verbose information"},
    {0xC004, "/batch              batch option, do not echo progress output"},
    {0xC005, "/username:<name>    username to logon as"},
    {0xC006, "/domain:<domain>    domain from which to authenticate username"},
    {0xC007, "/password:<pw>      password for domain/username"},
    {0xC008, "/cmdline:<string>   command line to execute on logon"},
    {0xC009, "/workdir:<path>     default working directory on AppServer"},
    {0xC00A, "/clientname:<name>  client name (default in <boot-drive>:\\QMCNAME.INI)"},
    {0xC00B, "/logfile:<file>     event log file (default=[INI file setting])"},
    {0xC00C, "/inifarscope:<file> Vantar ZRA Client configuration file (def=farscope.ini)"},
    {0xC00D, "/inimodule:<file>   Protocol file (def=module.ini)"},
    {0xC00E, "/inimodem:<file>    Modem settings file (def=modem.ini)"},
    {0xC00F, "/iniappsrv:<file>   AppServer settings file (def=appsrv.ini)"},
    {0xC010, "/noumb              suppress use of UMB memory"},
    {0xC020, "Error (%d) opening event log file (%s) - event log disabled.\n"},
    {0xC021, "In config.sys, FILES= must be set to 30 or higher (currently set to %d).\n"},
    {0xC022,
     "There is not enough memory to complete the task.\nExit the Vantar ZRA client and free up "
     "addition memory.\n"},
    {0xC023, "Connecting to '%s' ...\n"},
    {0xC024, "Error %u"},
    {0xC025, "Could not find file '%s'\n"},
};

TEST(HostMessages, TheTableHoldsEveryRowInOrderAndEndsWithIdZero) {
  const HostMessageRow* row = HostMessageTable();
  for (const Message& m : kExpected) {
    SCOPED_TRACE(m.id);
    // Must be an ASSERT: if the host's table ended early, its closing row with id 0 would differ
    // here and stop the walk before `row` moves past the end of the table.
    ASSERT_EQ(row->id, m.id);
    EXPECT_STREQ(row->text, m.text);
    ++row;
  }
  // After the loop `row` stands one past the last expected row, so an extra row in the host's
  // table fails here.
  EXPECT_EQ(row->id, 0);
}

struct FetchCase {
  uint16_t id;
  uint16_t size;
  const char* text;
  uint16_t length;
};

// "Error %u" has 8 characters and needs 9 bytes with its NUL. Size 9 therefore gives the whole
// text, and size 8 leaves room for 7 characters. The "%u" comes back as it stands, since a fetch
// does no formatting.
const FetchCase kFetches[] = {
    {0xC024, 64, "Error %u", 8}, {0xC024, 9, "Error %u", 8},  // shorter than the buffer: whole
    {0xC024, 8, "Error %", 7},                         // as long as the buffer: cut to size - 1
    {0xC024, 1, "", 0},          {0xC011, 64, "", 0},  // unknown ids give an empty text
    {0x0000, 64, "", 0},
};

TEST(HostMessages, FetchCopiesWholeOrCutsToTheBuffer) {
  for (const FetchCase& c : kFetches) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " size " << std::dec << c.size);
    // Must stay larger than the largest size in kFetches (64), because the check below reads
    // buffer[c.size].
    char buffer[80];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(HostGetMessage(c.id, buffer, c.size), c.length);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], 'x');  // nothing written past the buffer
  }
  // A null buffer gives 0 even for a known id and a size that is not zero.
  EXPECT_EQ(HostGetMessage(0xC024, nullptr, 10), 0);
}

// Starts a machine and the engine's C library on it for each test, so that printed text can be
// read back from the machine's console.
class ConsoleOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.frontend = machine::Frontend::kTerminal;  // the console is not copied to stdout
    machine_ = std::make_unique<machine::Machine>(cfg);
    machine_->StartProgram("C:\\FARSCOPE.EXE", "");
    // The division rounds down and the extra unit covers the remainder. With units of 16 bytes, a
    // state of 100 bytes gets 6 + 1 units, which is 112 bytes. Using max_align_t as the unit gives
    // the block an alignment fit for any ordinary type.
    storage_.reset(new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
    ASSERT_EQ(ClibInit(storage_.get(), nullptr), STATUS_SUCCESS);
    clib_ = ClibTable();
  }
  // The library is shut down while its machine and its storage still exist. The storage goes last,
  // with the fixture's members.
  void TearDown() override {
    ClibShutdown();
    machine_.reset();
  }
  const std::string& Shown() { return machine_->console().mirrored(); }

  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> storage_;
  const VntClib* clib_ = nullptr;
};

// The option lines appear in id order, 0xC002 to 0xC010. The last check reads the screen memory
// itself: a row of 80 cells with two bytes each takes 160 bytes, so offset 160 is the first cell
// of the second row, the 'O' of "Options:".
TEST_F(ConsoleOutput, UsageIsTheHeadThenEachLineIndentedByTwo) {
  HostShowUsage(clib_);
  EXPECT_EQ(Shown(),
            "FARSCOPE [name] [Options]\n"
            "Options:\n"
            "  /?                  command line help\n"
            "  /v                  verbose information\n"
            "  /batch              batch option, do not echo progress output\n"
            "  /username:<name>    username to logon as\n"
            "  /domain:<domain>    domain from which to authenticate username\n"
            "  /password:<pw>      password for domain/username\n"
            "  /cmdline:<string>   command line to execute on logon\n"
            "  /workdir:<path>     default working directory on AppServer\n"
            "  /clientname:<name>  client name (default in <boot-drive>:\\QMCNAME.INI)\n"
            "  /logfile:<file>     event log file (default=[INI file setting])\n"
            "  /inifarscope:<file> Vantar ZRA Client configuration file (def=farscope.ini)\n"
            "  /inimodule:<file>   Protocol file (def=module.ini)\n"
            "  /inimodem:<file>    Modem settings file (def=modem.ini)\n"
            "  /iniappsrv:<file>   AppServer settings file (def=appsrv.ini)\n"
            "  /noumb              suppress use of UMB memory\n");
  // The line ends reach the screen as CR LF: the second line starts in column 0 of row 1.
  EXPECT_EQ(machine_->arena().Read8(machine::kTextMemoryColour + 160), 'O');
}

TEST_F(ConsoleOutput, AMessageWithAPathOfHundredsOfCharactersIsPrintedWhole) {
  // The path has 3 + 400 + 11 = 414 characters, and the message around it adds 23, so 437 must
  // come out uncut.
  const std::string path = "C:\\" + std::string(400, 'P') + "\\APPSRV.INI";
  HostPrintMessage(clib_, kHostMsgFileNotFound, path.c_str());
  EXPECT_EQ(Shown(), "Could not find file '" + path + "'\n");
}

TEST_F(ConsoleOutput, OutputBeyondTheBufferIsCutNotOverflowed) {
  const std::string huge(5000, 'Q');
  // Uncut, the message would be 5023 characters. The result is the count after the cut, unlike
  // that of snprintf, which reports the full length; the last check compares it with what the
  // console shows.
  const int written = HostPrintMessage(clib_, kHostMsgFileNotFound, huge.c_str());
  EXPECT_GT(written, 900);
  EXPECT_LT(written, 1024);
  EXPECT_EQ(Shown().size(), static_cast<size_t>(written));
}

}  // namespace
