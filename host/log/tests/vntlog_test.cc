// Tests of the host's event log over the engine's C library on a virtual-clock machine.
#include "host/vntlog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "machine/machine.h"

namespace {

// 13:07:42.50 by the DOS clock.
constexpr uint32_t kStartMs = ((13 * 60 + 7) * 60 + 42) * 1000 + 500;

// Reads in binary mode, so the CR LF line ends can be compared byte for byte. A file that cannot
// be opened gives an empty string.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary again, so the bytes arrive unchanged; an existing file is replaced.
void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Builds an open record with the fields not named here zeroed. A name that fills all
// kLogFileNameSize characters gets no NUL from strncpy; LogOpen allows for that by measuring with
// strnlen.
LogOpenParams Params(uint16_t flags, uint32_t class_mask, uint32_t event_mask, const char* name) {
  LogOpenParams p{};
  p.flags = flags;
  p.class_mask = class_mask;
  p.event_mask = event_mask;
  strncpy(p.file_name, name, kLogFileNameSize);
  return p;
}

// A printer port's far end that keeps what it was sent.
class CapturePrinter : public machine::CharDevice {
 public:
  // Accepts the whole count at once, so one line in the log is one append here.
  uint16_t Write(const uint8_t* data, uint16_t count, uint16_t* done) override {
    received.append(reinterpret_cast<const char*>(data), count);
    *done = count;
    return 0;
  }
  // Reports zero bytes read; the device is there for output, though LogOpen opens devices for
  // reading and writing.
  uint16_t Read(uint8_t*, uint16_t, uint16_t* done) override {
    *done = 0;
    return 0;
  }
  std::string received;
};

// Gives each test a fresh machine whose drive C: is a new temporary host directory and whose
// virtual clock starts at kStartMs, which is why the expected stamps read "07:42:500". The log's
// own state is a global shared by all tests, so TearDown must close and detach it.
class LogTest : public ::testing::Test {
 protected:
  // The order matters: the machine comes up first, then the library in its storage, and only then
  // is the log handed the library, since LogAttachClib is what lets it write.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vntlog_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the directory's name is copied from the pattern
    // only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.start_time_given = true;
    cfg.start_ms_of_day = kStartMs;
    cfg.drives = {{'C', dir_}};
    machine_ = std::make_unique<machine::Machine>(cfg);
    machine_->StartProgram("C:\\FARSCOPE.EXE", "");
    // Units of max_align_t give the library's state suitable alignment. The division rounds down
    // and the extra unit covers the rest: 100 bytes in 32-byte units would take 100 / 32 + 1 = 4
    // units.
    storage_.resize(ClibStateSize() / sizeof(std::max_align_t) + 1);
    ASSERT_EQ(ClibInit(storage_.data(), LogTable()), 0);
    clib_ = ClibTable();
    LogAttachClib(clib_);
    log_ = LogTable();
    // Counted after the library has started, so tests compare against this number rather than zero
    // and see only the log's own file.
    baseline_files_ = machine_->files().files_in_use();
  }

  // Runs in reverse of SetUp. Closing may still write a pending repeat count through the library,
  // so it comes before the detach, and the detach comes before the shutdown so that the log keeps
  // no pointer to a stopped library.
  void TearDown() override {
    log_->LogClose();
    LogAttachClib(nullptr);
    ClibShutdown();
    machine_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::string HostPath(const char* name) { return dir_ + "/" + name; }
  // Text the console has shown so far, without CRs, so expectations end their lines with "\n"
  // alone.
  std::string Mirrored() { return machine_->console().mirrored(); }

  // A failed ASSERT here leaves only this helper; the calling test is marked failed but goes on.
  void ExpectDosTime(int hour, int minute, int second, int hundredths) {
    machine::DosTime t = machine_->clock().GetTime();
    ASSERT_EQ(t.hour, hour);
    ASSERT_EQ(t.minute, minute);
    ASSERT_EQ(t.second, second);
    ASSERT_EQ(t.hundredths, hundredths);
  }

  std::string dir_;
  std::unique_ptr<machine::Machine> machine_;
  // Backs the library's state from ClibInit to ClibShutdown, so it must not be resized between
  // them.
  std::vector<std::max_align_t> storage_;
  // Kept so that a test which detaches the library can attach it again.
  const VntClib* clib_ = nullptr;
  const VntLog* log_ = nullptr;
  uint16_t baseline_files_ = 0;
};

TEST_F(LogTest, LinesCarryTheClockWithoutTheHour) {
  LogOpenParams p = Params(0, kLogClassNormal, kLogEventErrors, "C:\\FARSCOPE.LOG");
  ASSERT_EQ(log_->LogOpen(&p), 0);

  ExpectDosTime(13, 7, 42, 50);
  // 29 is the whole line: 10 for the stamp with its blank, 17 for the text, 2 for CR LF.
  EXPECT_EQ(log_->LogPrintf(kLogClassNormal, kLogEventErrors, "error %d in %s", -5, "TDTCP"), 29);
  // At 14:07:33.04 the hour is not in the stamp and the hundredths become milliseconds.
  ASSERT_TRUE(machine_->clock().SetTime({14, 7, 33, 4}));
  ExpectDosTime(14, 7, 33, 4);
  // The "\n" is in the format itself, so the formatter expands it to CR LF; inside a "%s" argument
  // it would stay as it is.
  log_->LogPrintf(kLogClassNormal, kLogEventErrors, "two\nlines");
  log_->LogClose();

  EXPECT_EQ(ReadHostFile(HostPath("FARSCOPE.LOG")),
            "07:42:500 error -5 in TDTCP\r\n"
            "07:33:040 two\r\nlines\r\n");
}

TEST_F(LogTest, MasksAndTheForcedClass) {
  // Two event bits are enabled, so the cases can show that sharing a single one is enough: Connect
  // with Receive is written although Receive is not in the mask.
  LogOpenParams p = Params(0, kLogClassNormal, kLogEventErrors | kLogEventConnect, "C:\\M.LOG");
  ASSERT_EQ(log_->LogOpen(&p), 0);
  struct Case {
    uint32_t class_mask, event_mask;
    bool written;
  } cases[] = {
      {kLogClassNormal, kLogEventErrors, true},
      {kLogClassNormal, kLogEventConnect | kLogEventReceive, true},
      {kLogClassNormal, kLogEventTransmit, false},  // event misses
      {0x00000001, kLogEventErrors, false},         // class misses
      {kLogClassNormal, 0, false},                  // no event bit
      {kLogClassForced, 0, true},                   // forced: whatever the masks
      {kLogClassForced | 0x1, kLogEventKeyboard, true},
      {0x20000000, kLogEventErrors, false},
  };
  std::string expected;
  int n = 0;
  for (const Case& c : cases) {
    // The case number makes each text different; equal texts would be counted as repeats and
    // return 0, which would look like a masked line.
    int length = log_->LogPrintf(c.class_mask, c.event_mask, "case %d", n);
    std::string line = "07:42:500 case " + std::to_string(n) + "\r\n";
    EXPECT_EQ(length, c.written ? static_cast<int>(line.size()) : 0) << "case " << n;
    if (c.written) expected += line;
    ++n;
  }
  // The hex dump has no forcing bit.
  const uint8_t byte = 0x41;
  // Both dumps fail on the class mask: LogHexDump asks Enabled() alone, without the forced-class
  // test that PrintLine makes first. The second has a matching event, so only the class can stop
  // it.
  log_->LogHexDump(kLogClassForced, 0, &byte, 1);
  log_->LogHexDump(kLogClassForced, kLogEventErrors, &byte, 1);
  log_->LogClose();
  EXPECT_EQ(ReadHostFile(HostPath("M.LOG")), expected);
}

// Each of these opens succeeds without a file, and since the echo flag is off as well, the log has
// no output at all.
TEST_F(LogTest, NulEmptyNamesAndZeroMasksOpenNothing) {
  const LogOpenParams cases[] = {
      Params(0, kLogClassNormal, kLogEventErrors, "nul"),
      Params(0, kLogClassNormal, kLogEventErrors, "NUL"),
      Params(0, kLogClassNormal, kLogEventErrors, "nUl"),
      Params(0, kLogClassNormal, kLogEventErrors, ""),
      Params(0, 0, kLogEventErrors, "C:\\ZERO1.LOG"),
      Params(kLogAppend, kLogClassNormal, 0, "C:\\ZERO2.LOG"),
  };
  for (const LogOpenParams& p : cases) {
    EXPECT_EQ(log_->LogOpen(&p), 0) << p.file_name;
    // No handle was taken, not even briefly kept for a zero mask.
    EXPECT_EQ(machine_->files().files_in_use(), baseline_files_) << p.file_name;
    // Even a forced line returns 0, because the forced class skips the masks but not the check for
    // an output.
    EXPECT_EQ(log_->LogPrintf(kLogClassForced, 0, "dropped"), 0);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(LogTest, ANameEndingInColonIsADevice) {
  auto printer = std::make_shared<CapturePrinter>();
  machine_->files().AttachDevice("LPT1", printer);
  // LogOpen strips the ':' and opens "LPT1", the name the printer was attached under.
  LogOpenParams p = Params(0, kLogClassNormal, kLogEventErrors, "LPT1:");
  ASSERT_EQ(log_->LogOpen(&p), 0);
  log_->LogPrintf(kLogClassNormal, kLogEventErrors, "to the printer");
  log_->LogClose();
  EXPECT_EQ(printer->received, "07:42:500 to the printer\r\n");

  // With its ':' this is not the special name "nul", so a real device is opened. The line is then
  // formatted and written, and its length comes back: 10 + 4 + 2 = 16, where plain "nul" gives 0.
  LogOpenParams nul = Params(0, kLogClassNormal, kLogEventErrors, "nul:");
  EXPECT_EQ(log_->LogOpen(&nul), 0);
  EXPECT_EQ(log_->LogPrintf(kLogClassNormal, kLogEventErrors, "gone"), 16);

  // A device is never created: a missing file named with ':' fails, and nothing appears.
  LogOpenParams missing = Params(0, kLogClassNormal, kLogEventErrors, "C:\\MISSING.LOG:");
  EXPECT_EQ(log_->LogOpen(&missing), ERR_OPEN_FAILED);
  // The failed open left no handle and the echo is off, so the line is dropped.
  EXPECT_EQ(log_->LogPrintf(kLogClassNormal, kLogEventErrors, "nowhere"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(LogTest, AppendKeepsTheFileAndOtherwiseItIsTruncated) {
  WriteHostFile(HostPath("A.LOG"), "old line\r\n");
  WriteHostFile(HostPath("T.LOG"), "old line\r\n");

  // The lower-case DOS name must find the host's A.LOG, not make a second file.
  LogOpenParams append = Params(kLogAppend, kLogClassNormal, kLogEventConnect, "C:\\a.log");
  ASSERT_EQ(log_->LogOpen(&append), 0);
  log_->LogPrintf(kLogClassNormal, kLogEventConnect, "new");
  // Reopening closes the previous file first.
  LogOpenParams truncate = Params(0, kLogClassNormal, kLogEventConnect, "C:\\T.LOG");
  ASSERT_EQ(log_->LogOpen(&truncate), 0);
  // One file above the baseline: the handle of A.LOG was released before T.LOG was opened.
  EXPECT_EQ(machine_->files().files_in_use(), baseline_files_ + 1);
  // The same text as the last line in A.LOG, yet it is written here, because reopening forgets the
  // last line. Otherwise it would be counted as a repeat and T.LOG would lack it.
  log_->LogPrintf(kLogClassNormal, kLogEventConnect, "new");
  log_->LogClose();
  EXPECT_EQ(machine_->files().files_in_use(), baseline_files_);

  EXPECT_EQ(ReadHostFile(HostPath("A.LOG")), "old line\r\n07:42:500 new\r\n");
  EXPECT_EQ(ReadHostFile(HostPath("T.LOG")), "07:42:500 new\r\n");

  // Appending to a missing file creates it.
  LogOpenParams fresh = Params(kLogAppend | kLogCommit, kLogClassNormal, 1, "C:\\NEW.LOG");
  ASSERT_EQ(log_->LogOpen(&fresh), 0);
  log_->LogPrintf(kLogClassNormal, kLogEventConnect, "first");
  log_->LogClose();
  EXPECT_EQ(ReadHostFile(HostPath("NEW.LOG")), "07:42:500 first\r\n");
}

TEST_F(LogTest, TheLogFileIsPrivateToItsOwner) {
  LogOpenParams p = Params(0, kLogClassNormal, kLogEventErrors, "C:\\FARSCOPE.LOG");
  ASSERT_EQ(log_->LogOpen(&p), 0);
  log_->LogClose();
  struct stat st {};
  ASSERT_EQ(stat(HostPath("FARSCOPE.LOG").c_str(), &st), 0);
  // The mask 0777 leaves out the file type bits; 0600 is read and write for the owner and nothing
  // for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// LogOpen stores flags and masks before it tries the file, so the echo works although the open
// fails.
TEST_F(LogTest, AFailingOpenReportsAndStillEchoes) {
  LogOpenParams p = Params(kLogEcho, kLogClassNormal, kLogEventErrors, "C:\\NO\\SUCH\\DIR\\X.LOG");
  EXPECT_EQ(log_->LogOpen(&p), ERR_OPEN_FAILED);
  EXPECT_EQ(machine_->files().files_in_use(), baseline_files_);
  log_->LogPrintf(kLogClassNormal, kLogEventErrors, "shown %s", "anyway");
  EXPECT_EQ(Mirrored(), "07:42:500 shown anyway\n");
}

// Two lines for 20 bytes: 16 groups, then 4 groups and 12 blank groups; '.' for control codes,
// bytes from 128 up and '%'; no time stamp; CR LF on the screen and in the file alike.
TEST_F(LogTest, HexDumpGolden) {
  LogOpenParams p = Params(kLogEcho, kLogClassNormal, kLogEventTransmit, "C:\\HEX.LOG");
  ASSERT_EQ(log_->LogOpen(&p), 0);
  const uint8_t data[20] = {'A',  'B', 'C', '%', 0x00, 0x1F, ' ', '~', 0x7F, 0x80,
                            0xFF, 'z', '0', '9', 'q',  '!',  'x', 'y', 0x0A, '%'};
  // The result is the byte count passed in, not the number of characters written.
  EXPECT_EQ(log_->LogHexDump(kLogClassNormal, kLogEventTransmit, data, 20), 20u);
  log_->LogClose();
  // DEL (0x7F) is neither below 32 nor from 128 up, so it reaches the file unchanged.
  const std::string expected =
      "41 42 43 25 00 1F 20 7E 7F 80 FF 7A 30 39 71 21 "
      "  "
      "ABC... ~\x7f..z09q!"
      "\r\n"
      "78 79 0A 25 " +
      std::string(12 * 3, ' ') +  // twelve missing bytes
      "  "
      "xy.."
      "\r\n";
  EXPECT_EQ(ReadHostFile(HostPath("HEX.LOG")), expected);
  // The console shows the same lines (its mirror drops the CRs and the DEL character).
  EXPECT_EQ(Mirrored(),
            "41 42 43 25 00 1F 20 7E 7F 80 FF 7A 30 39 71 21   ABC... ~..z09q!\n"
            "78 79 0A 25 " +
                std::string(12 * 3, ' ') + "  xy..\n");
}

TEST_F(LogTest, AnOverlongLineIsCutAndKeepsItsLineEnd) {
  LogOpenParams p = Params(0, kLogClassNormal, kLogEventReceive, "C:\\LONG.LOG");
  ASSERT_EQ(log_->LogOpen(&p), 0);
  const std::string server_text(5000, 'x');
  // The 1024-byte buffer holds 1023 characters and a NUL: the stamp, 1011 characters, CR LF.
  EXPECT_EQ(log_->LogPrintf(kLogClassNormal, kLogEventReceive, "%s", server_text.c_str()), 1023);
  // An ordinary line after the cut one shows that it starts cleanly on its own line.
  log_->LogPrintf(kLogClassNormal, kLogEventReceive, "next %s", "line");
  log_->LogClose();
  EXPECT_EQ(ReadHostFile(HostPath("LONG.LOG")),
            "07:42:500 " + std::string(1011, 'x') + "\r\n07:42:500 next line\r\n");
}

// A line that says what the line before said is counted, not written again; the count comes
// before the next different line, a hex dump or the close. One repeat is written as the line.
TEST_F(LogTest, RepeatedLinesAreCounted) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // "#" stands for a hex dump of "AB"
    std::string file;
  };
  // The 45 blanks are the one after "42", three for each of the 14 missing bytes, and the two
  // before the characters.
  const std::string dump = "41 42" + std::string(14 * 3 + 1 + 2, ' ') + "AB\r\n";
  // Only the line just before counts, so "a", "b", "a" is written in full. Of four "dropped" the
  // first is written and three are counted, and "next" then brings out the count.
  const Case cases[] = {
      {"no repeat", {"a", "b", "a"}, "07:42:500 a\r\n07:42:500 b\r\n07:42:500 a\r\n"},
      {"one repeat is the line again",
       {"a", "a", "b"},
       "07:42:500 a\r\n07:42:500 a\r\n07:42:500 b\r\n"},
      {"a flood, then another line",
       {"dropped", "dropped", "dropped", "dropped", "next"},
       "07:42:500 dropped\r\n07:42:500 last line repeated 3 times\r\n07:42:500 next\r\n"},
      {"a flood up to the close",
       {"x", "x", "x"},
       "07:42:500 x\r\n07:42:500 last line repeated 2 times\r\n"},
      {"a hex dump ends the count and the line after it is written",
       {"x", "x", "x", "#", "x"},
       "07:42:500 x\r\n07:42:500 last line repeated 2 times\r\n" + dump + "07:42:500 x\r\n"},
      {"a longer text with the same start is another line",
       {"ab", "abc", "ab"},
       "07:42:500 ab\r\n07:42:500 abc\r\n07:42:500 ab\r\n"},
  };
  for (const Case& c : cases) {
    // Without the append flag every case starts with an empty file, and the open also forgets the
    // last text of the case before.
    LogOpenParams p = Params(0, kLogClassNormal, kLogEventErrors, "C:\\REPEAT.LOG");
    ASSERT_EQ(log_->LogOpen(&p), 0);
    for (const std::string& line : c.lines) {
      if (line == "#") {
        log_->LogHexDump(kLogClassNormal, kLogEventErrors, "AB", 2);
      } else {
        // Passed through "%s", so the text is compared and written as it stands.
        log_->LogPrintf(kLogClassNormal, kLogEventErrors, "%s", line.c_str());
      }
    }
    // Must come before the file is read: the close writes a count that is still pending.
    log_->LogClose();
    EXPECT_EQ(ReadHostFile(HostPath("REPEAT.LOG")), c.file) << c.what;
  }
}

// The open mask holds only Connect, and LogAssert passes event 0, so its lines get in through the
// forced class. It also prints to the console itself, which is why the text appears there without
// the echo flag and without a stamp.
TEST_F(LogTest, AssertIsAlwaysLoggedAndPrinted) {
  LogOpenParams p = Params(0, kLogClassNormal, kLogEventConnect, "C:\\ASSERT.LOG");
  ASSERT_EQ(log_->LogOpen(&p), 0);
  // 65535 is the largest uint16_t value and must print unsigned, not as -1.
  log_->LogAssert("count > 0", "tdframe.cc", 417, 65535);
  // A null text is printed by the formatter as "<null>".
  log_->LogAssert(nullptr, "x.cc", 1, 2);
  log_->LogClose();
  EXPECT_EQ(ReadHostFile(HostPath("ASSERT.LOG")),
            "07:42:500 Assert: tdframe.cc(417), count > 0, 65535\r\n"
            "07:42:500 Assert: x.cc(1), <null>, 2\r\n");
  EXPECT_EQ(Mirrored(),
            "Assert: tdframe.cc(417), count > 0, 65535\n"
            "Assert: x.cc(1), <null>, 2\n");
}

TEST_F(LogTest, EchoWritesEachLineToTheConsole) {
  // "nul" opens no file, but the echo flag alone counts as an output, so lines are still
  // formatted.
  LogOpenParams p = Params(kLogEcho, kLogClassNormal, kLogEventConnect, "nul");
  ASSERT_EQ(log_->LogOpen(&p), 0);
  // A '%' in the text is shown as it is; a long line reaches the screen whole.
  log_->LogPrintf(kLogClassNormal, kLogEventConnect, "%s", "100% done");
  // With stamp and CR LF the line has 612 characters, so Echo sends it in pieces of 200, 200, 200
  // and 12; the pieces must join without a gap.
  const std::string long_text(600, 'y');
  log_->LogPrintf(kLogClassNormal, kLogEventConnect, "%s", long_text.c_str());
  EXPECT_EQ(Mirrored(), "07:42:500 100% done\n07:42:500 " + long_text + "\n");
}

// Before the engine's library exists, nothing can be written and nothing may crash.
TEST_F(LogTest, WithoutTheLibraryEverythingIsSafe) {
  // Puts the log back to its state before SetUp attached the library, while the machine and the
  // library keep running.
  LogAttachClib(nullptr);
  LogOpenParams file = Params(kLogEcho, kLogClassNormal, kLogEventErrors, "C:\\EARLY.LOG");
  EXPECT_EQ(log_->LogOpen(&file), ERR_OPEN_FAILED);
  LogOpenParams nul = Params(kLogEcho, kLogClassNormal, kLogEventErrors, "nul");
  // Succeeds because LogOpen returns for "nul" before it looks for the library; the file open
  // above needs the library and fails.
  EXPECT_EQ(log_->LogOpen(&nul), 0);
  EXPECT_EQ(log_->LogOpen(nullptr), ERR_OPEN_FAILED);
  // The missing library is checked before the forced class, so forcing does not help here.
  EXPECT_EQ(log_->LogPrintf(kLogClassForced, 0, "dropped %s", "text"), 0);
  const uint8_t data[3] = {1, 2, 3};
  // A dropped dump still returns its count, so this result does not tell whether anything was
  // written.
  EXPECT_EQ(log_->LogHexDump(kLogClassNormal, kLogEventErrors, data, 3), 3u);
  log_->LogAssert("a", "b", 1, 2);
  EXPECT_EQ(log_->LogClose(), 0);
  EXPECT_EQ(Mirrored(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir_));

  // Once attached, the same open works.
  LogAttachClib(clib_);
  ASSERT_EQ(log_->LogOpen(&file), 0);
  log_->LogClose();
  EXPECT_EQ(ReadHostFile(HostPath("EARLY.LOG")), "");
}

}  // namespace
