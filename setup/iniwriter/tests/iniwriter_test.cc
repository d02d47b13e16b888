// The INI writer on real files of the machine's DOS: what a commit makes of a file (golden texts
// written by hand), what it refuses, and that a commit failing at any step leaves the old file.
#include "setup/iniwriter.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "host/vntprofile.h"
#include "machine/machine.h"

namespace {

using namespace std::string_literals;

// A C library whose chosen calls can be made to fail: the call numbered `fail_at` (counting
// from 1 once `counting` is on) of the ones that write, rename, delete, allocate, seek or read.
struct Faults {
  bool counting = false;
  int calls = 0;
  int fail_at = 0;
  // While counting is off a call neither fails nor moves the count. Equality makes exactly one
  // call fail: with `fail_at` 3, calls 1 and 2 go through, 3 fails, and 4 onward go through again,
  // so whatever the writer does to clean up runs on working calls.
  bool Hit() {
    if (!counting) return false;
    return ++calls == fail_at;
  }
} g_faults;
// The replacements are lambdas without captures, as plain function pointers need, so they reach
// the real table through this global. It has to be set before any of them is called.
const VntClib* g_real = nullptr;

// Starts from a copy of the real table, so an entry not replaced here, such as `ClibMallocFar`,
// keeps working and is never counted.
VntClib Wrapped() {
  VntClib t = *ClibTable();
  t.ClibWrite = [](int h, const void* b, uint16_t n) {
    return g_faults.Hit() ? -1 : g_real->ClibWrite(h, b, n);
  };
  t.ClibRename = [](const char* a, const char* b) -> uint16_t {
    return g_faults.Hit() ? 5 : g_real->ClibRename(a, b);
  };
  t.ClibDosDelete = [](const char* p) -> uint16_t {
    return g_faults.Hit() ? 5 : g_real->ClibDosDelete(p);
  };
  t.ClibMalloc = [](uint16_t n) { return g_faults.Hit() ? nullptr : g_real->ClibMalloc(n); };
  t.ClibStrdup = [](const char* s) { return g_faults.Hit() ? nullptr : g_real->ClibStrdup(s); };
  t.ClibSeek = [](int h, int32_t o, int w) {
    return g_faults.Hit() ? int32_t{-1} : g_real->ClibSeek(h, o, w);
  };
  t.ClibReadText = [](int h, void* b, uint16_t n) {
    return g_faults.Hit() ? -1 : g_real->ClibReadText(h, b, n);
  };
  t.ClibCommit = [](int h) -> uint16_t { return g_faults.Hit() ? 5 : g_real->ClibCommit(h); };
  return t;
}

class IniWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/iniwriter-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    // The temporary folder is drive C:, so `C:\APPSRV.INI` for the writer and `folder_/APPSRV.INI`
    // for `Put` and `Get` are the same file.
    cfg.drives = {{'C', folder_, false, 0}};
    machine_ = std::make_unique<machine::Machine>(cfg);
    machine_->StartProgram("C:\\FARSCOPE.EXE", "");
    // The division rounds down, hence the extra element: 100 bytes would give 6 + 1 = 7 elements,
    // at least 112 bytes where an element takes 16 or more. `max_align_t` gives the block an
    // alignment fit for any ordinary type.
    storage_ = std::make_unique<std::max_align_t[]>(ClibStateSize() / 16 + 1);
    ASSERT_EQ(ClibInit(storage_.get(), nullptr), STATUS_SUCCESS);
    g_real = ClibTable();
    g_faults = Faults{};
    clib_ = Wrapped();
    // The profile code and the writer are both handed the wrapped table, which must therefore be
    // filled in first.
    profile_ = ProfileTable(&clib_);
    IniWriterAttach(&state_, &clib_, profile_);
  }
  // Undoes `SetUp` from the top down: the writer drops its pending work while the C library still
  // runs, the library shuts down while the machine exists, and the folder goes last.
  void TearDown() override {
    IniWriterDiscard();
    ProfileTable(nullptr);
    ClibShutdown();
    machine_.reset();
    std::filesystem::remove_all(folder_);
  }
  // Binary mode keeps LF, CR LF and the end-of-file mark as given. An existing file is replaced,
  // and the temporary stream closes at the end of the statement, so the text is in place before
  // the next step.
  void Put(const std::string& text, const std::string& name = "APPSRV.INI") {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so a comparison with non-empty text also shows that
  // the file exists under this exact name.
  std::string Get(const std::string& name = "APPSRV.INI") {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Whether the folder holds `name`, in any case (DOS names its new files in capitals).
  bool Exists(std::string name) {
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      std::string have = entry.path().filename().string();
      for (char& c : have) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      if (have == name) return true;
    }
    return false;
  }
  void Remove(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) {
        std::filesystem::remove(entry.path());
      }
    }
  }

  // A null `value` deletes the key and a null `key` deletes the section, while an empty `value` is
  // stored as a value.
  struct Change {
    const char* section;
    const char* key;
    const char* value;
  };
  // The changes, each recorded, then the commit's result.
  uint16_t Apply(const std::vector<Change>& changes) {
    for (const Change& c : changes) {
      EXPECT_EQ(UtilIniWrite(c.section, c.key, c.value, kFile), 1)
          << c.section << " " << (c.key ? c.key : "(null)");
    }
    return UtilIniCommit(kFile);
  }

  static constexpr const char* kFile = "C:\\APPSRV.INI";
  std::string folder_;
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> storage_;
  VntClib clib_{};
  const VntProfile* profile_ = nullptr;
  IniWriterState state_{};
};

TEST_F(IniWriterTest, WhatACommitMakesOfAFile) {
  const struct {
    const char* what;
    std::string before;
    // Order matters: deleting section A and then setting `new` leaves A with that key alone, while
    // setting a key in N and then deleting N leaves nothing.
    std::vector<Change> changes;
    std::string after;
  } cases[] = {
      {"a new section after a last line without its line end",
       "[One]\r\nx=1",
       {{"New", "k", "v"}},
       "[One]\r\nx=1\r\n[New]\r\nk = v\r\n"},
      {"one key changed: its section rewritten without comments, the rest byte for byte",
       "; head\r\n[A]\r\n; note\r\nk1=1\r\nk2=2\r\n\r\n[B]\r\n  spaced =  x \r\n",
       {{"A", "K2", "two"}},
       "; head\r\n[A]\r\nk1 = 1\r\nk2 = two\r\n[B]\r\n  spaced =  x \r\n"},
      {"two sections apart: both at the place of the earlier, in the order touched",
       "[A]\r\na=1\r\n[M]\r\nm=1\r\n[Z]\r\nz=1\r\n",
       {{"Z", "z", "2"}, {"A", "a", "2"}},
       "[Z]\r\nz = 2\r\n[A]\r\na = 2\r\n[M]\r\nm=1\r\n"},
      {"the last key deleted: the section goes",
       "[A]\r\na=1\r\n[B]\r\nb=1\r\n",
       {{"A", "a", nullptr}},
       "[B]\r\nb=1\r\n"},
      {"a section deleted, and a new key of the same name's a new section",
       "[A]\r\nold=1\r\n[B]\r\nb=1\r\n",
       {{"A", nullptr, nullptr}, {"A", "new", "1"}},
       "[A]\r\nnew = 1\r\n[B]\r\nb=1\r\n"},
      {"LF line ends: the line before a changed section keeps its end",
       "[A]\na=1\n[B]\nb=1\n",
       {{"B", "b", "2"}},
       "[A]\r\na=1\r\n[B]\r\nb = 2\r\n"},
      {"an end-of-file mark is dropped, a new section follows the last line",
       "[A]\r\na=1\r\n\x1a",
       {{"N", "n", "1"}},
       "[A]\r\na=1\r\n[N]\r\nn = 1\r\n"},
      {"a repeated key: the first wins, as for the reader",
       "[A]\r\nk=first\r\nk=second\r\nj=1\r\n",
       {{"A", "j", "2"}},
       "[A]\r\nk = first\r\nj = 2\r\n"},
      {"an entry without a key, or with one the written form cannot carry, is dropped",
       "[A]\r\n=x\r\n=\r\n ; not a comment=1\r\nk=1\r\n",
       {{"A", "j", "2"}},
       "[A]\r\nk = 1\r\nj = 2\r\n"},
      {"deleting what is not there rewrites the file as it was, line ends made CR LF",
       "[A]\na=1\n\x1a",
       {{"Nope", nullptr, nullptr}, {"Nope", "k", nullptr}},
       "[A]\r\na=1\r\n"},
      {"a new section set and dropped again leaves nothing",
       "[A]\r\na=1\r\n",
       {{"N", "n", "1"}, {"N", nullptr, nullptr}},
       "[A]\r\na=1\r\n"},
      {"an empty value is a value", "[A]\r\na=1\r\n", {{"A", "a", ""}}, "[A]\r\na = \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(c.before);
    // `Put` changes the file without the profile code knowing, so anything it holds from the
    // previous case has to go before the next changes are made.
    profile_->ProfileFlushAll();
    EXPECT_EQ(Apply(c.changes), 1);
    EXPECT_EQ(Get(), c.after);
    EXPECT_FALSE(Exists("APPSRV.tmp"));
    EXPECT_FALSE(Exists("APPSRV.bak"));
  }
}

TEST_F(IniWriterTest, NothingRecordedLeavesTheFileAlone) {
  // The same text comes out with CR LF and without its mark once a change is recorded, even one
  // that deletes nothing; here it must keep both.
  const std::string text = "[A]\na=1\n\x1a";
  Put(text);
  EXPECT_EQ(UtilIniCommit(kFile), 1);
  EXPECT_EQ(Get(), text);
}

// A file of more than 32 KB: the sections around the changed one come through byte for byte.
TEST_F(IniWriterTest, LargeFilesKeepTheirUntouchedText) {
  std::string big = "[Big]\r\n";
  for (int i = 0; big.size() < 40000; ++i) big += "key" + std::to_string(i) + "=some value\r\n";
  // `substr(7)` drops the `[Big]` line, 5 characters and CR LF, so the same keys stand under
  // `[After]`. The file comes to some 80,000 bytes, more than one `ClibWrite` with its 16-bit
  // count could carry.
  Put(big + "[Tail]\r\nt=1\r\n[After]\r\n" + big.substr(7));
  EXPECT_EQ(Apply({{"Tail", "t", "2"}}), 1);
  EXPECT_EQ(Get(), big + "[Tail]\r\nt = 2\r\n[After]\r\n" + big.substr(7));
}

TEST_F(IniWriterTest, WhatIsRefused) {
  const std::string text = "[A]\r\na=1\r\n";
  Put(text);
  // Written out, these would read back as something else: a value with a line break could open
  // section `[B]`, `k=j` would split at its first `=`, and a key starting with `[` or `;` would
  // look like a header or a comment.
  const Change refused[] = {
      {nullptr, "k", "v"}, {"A", "k\r\nx", "v"}, {"A", "k", "v\r\n[B]"}, {"A", "k=j", "v"},
      {"A", "[k", "v"},    {"A", ";k", "v"},     {"A]", "k", "v"},       {"A\n", "k", "v"},
      {"", "k", "v"},      {"A", "", "v"},
  };
  for (const Change& c : refused) {
    EXPECT_EQ(UtilIniWrite(c.section, c.key, c.value, kFile), 0) << (c.key ? c.key : "(null)");
  }
  EXPECT_EQ(UtilIniWrite("A", "k", "v", nullptr), 0);
  EXPECT_EQ(UtilIniWrite("A", "k", "v", "C:\\MISSING.INI"), 0);
  Put(text, "NODOT");
  EXPECT_EQ(UtilIniWrite("A", "k", "v", "C:\\NODOT"), 0);
  // A dot in a folder name is not the file's extension.
  std::filesystem::create_directory(folder_ + "/FAR.V30");
  Put(text, "FAR.V30/APPSRV");
  EXPECT_EQ(UtilIniWrite("A", "k", "v", "C:\\FAR.V30\\APPSRV"), 0);
  // Cutting the path at its last dot would turn `C:\FAR.V30\APPSRV` into `C:\FAR` and leave this
  // file behind.
  EXPECT_FALSE(Exists("FAR.tmp"));
  EXPECT_EQ(UtilIniCommit(kFile), 1);
  EXPECT_EQ(Get(), text);
  // While one file is being changed, another is not taken.
  Put(text, "OTHER.INI");
  EXPECT_EQ(UtilIniWrite("A", "k", "v", kFile), 1);
  EXPECT_EQ(UtilIniWrite("A", "k", "v", "C:\\OTHER.INI"), 0);
  EXPECT_EQ(UtilIniCommit(kFile), 1);
  EXPECT_EQ(Get(), "[A]\r\na = 1\r\nk = v\r\n");
}

TEST_F(IniWriterTest, AWriterThatIsDiscardedLeavesNothing) {
  const std::string text = "[A]\r\na=1\r\n";
  Put(text);
  EXPECT_EQ(UtilIniWrite("A", "a", "2", kFile), 1);
  // The temporary file appears with the first accepted change, not at the commit, so giving up has
  // a file to remove.
  EXPECT_TRUE(Exists("APPSRV.tmp"));
  IniWriterDiscard();
  EXPECT_FALSE(Exists("APPSRV.tmp"));
  EXPECT_EQ(Get(), text);
  EXPECT_EQ(UtilIniCommit(kFile), 1);  // nothing left to write
  EXPECT_EQ(Get(), text);
}

// A fault at every write, rename, delete, allocation, seek and read of a commit in turn: the file
// is either the old one, byte for byte, or the new one, and the temporary file is gone.
TEST_F(IniWriterTest, AFailingCommitNeverLosesTheFile) {
  std::string big = "; the head\n[Big]\n";
  for (int i = 0; big.size() < 34000; ++i) big += "key" + std::to_string(i) + "=v\n";
  const std::string before = big + "[Tail]\nt=1\n[Last]\nl=1";
  std::string after = big + "[Tail]\r\nt = 2\r\n[Last]\r\nl=1\r\n[New]\r\nn = 1\r\n";
  // After an insertion the LF sits one place further on, so adding 2 lands just past it. Where CR
  // was already there, one more character is skipped, which does no harm as no line here is empty.
  for (size_t at = 0; (at = after.find('\n', at)) != std::string::npos; at += 2) {
    if (at == 0 || after[at - 1] != '\r') after.insert(at, "\r");
  }
  int failures = 0;
  // Has no fixed end: if a commit makes 30 counted calls, pass 31 finds nothing to fail and is the
  // last.
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE(fail_at);
    Put(before);
    profile_->ProfileFlushAll();
    ASSERT_EQ(UtilIniWrite("Tail", "t", "2", kFile), 1);
    ASSERT_EQ(UtilIniWrite("New", "n", "1", kFile), 1);
    // Counting starts only after both changes are recorded, so the faults fall within the commit
    // alone.
    g_faults = Faults{true, 0, fail_at};
    const uint16_t result = UtilIniCommit(kFile);
    const bool hit = g_faults.calls >= fail_at;
    // Stops the count so that the next pass can set up its file and changes on working calls;
    // `hit` has already been taken.
    g_faults.counting = false;
    EXPECT_FALSE(Exists("APPSRV.tmp"));
    // A commit may report success although a call failed, so the result and not `hit` decides
    // which text is expected.
    if (result == 1) {
      EXPECT_EQ(Get(), after);
    } else {
      ++failures;
      EXPECT_EQ(Get(), before);
      EXPECT_FALSE(Exists("APPSRV.bak"));
    }
    // Only the delete of the old file's twin, once the new file is in place, may leave it.
    Remove("APPSRV.bak");
    if (!hit) break;
  }
  // Without this the test would pass even if the writer never used the wrapped calls: the count
  // would stay 0 and the loop would end after one good commit.
  EXPECT_GT(failures, 10);
}

}  // namespace
