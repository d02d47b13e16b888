/*
 * Exercises DosFiles, which serves DOS file calls from host folders, by comparing the DOS error
 * codes it returns with what the host file system then shows. The fixture builds a temporary tree
 * holding a writable drive C and a read-only drive D, makes a DosFiles over it and removes the
 * tree afterwards. Tests prepare and inspect host files directly and use files_ for the DOS side.
 * Calls within one test share open handles, current directories and the last extended error, so
 * their order matters. The search tests extend the fixture with a folder of visible, hidden and
 * unlistable names.
 */
#include "machine/dosfile.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "machine/clock.h"

namespace machine {
namespace {

// Callback for the nftw walk in TearDown. With FTW_DEPTH a directory arrives as FTW_DP after its
// contents, so rmdir finds it empty; files and symbolic links are unlinked. A nonzero result stops
// the walk.
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) return rmdir(path);
  return unlink(path);
}

// Shared between a test and RecordingHook: the test sets answer, the hook fills in the rest. In
// these tests answer 0 ignores the error, 1 retries and 3 fails the call. code starts at 0xFF so
// that a hook that was not called cannot pass for the expected code 2.
struct HookLog {
  int calls = 0;
  uint8_t code = 0xFF;
  bool is_device = false;
  uint8_t answer = 3;
};

// context is the HookLog handed to SetCriticalErrorHook, so that log has to stay alive as long as
// calls can reach the hook.
uint8_t RecordingHook(void* context, uint8_t code, bool is_device) {
  HookLog* log = static_cast<HookLog*>(context);
  ++log->calls;
  log->code = code;
  log->is_device = is_device;
  return log->answer;
}

// context is the std::string given to SetConsoleWriter. The append goes by count, so the data
// needs no terminator and may contain zero bytes.
void CaptureConsole(void* context, const uint8_t* data, uint16_t count) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), count);
}

// An in-memory far end for a device: writes collect in written, reads use up input from the front,
// and not_ready says how many of the next writes are refused first.
class FakeDevice : public CharDevice {
 public:
  uint16_t Write(const uint8_t* data, uint16_t count, uint16_t* done) override {
    // A refused write uses up one count and stores nothing, so a retry does not double the text.
    // With not_ready at 1 the first attempt fails and the second goes through.
    if (not_ready > 0) {
      --not_ready;
      *done = 0;
      return kDosErrNotReady;
    }
    written.append(reinterpret_cast<const char*>(data), count);
    *done = count;
    return kDosOk;
  }
  uint16_t Read(uint8_t* data, uint16_t count, uint16_t* done) override {
    // Takes the smaller of what is queued and what is asked for. With "ok" queued and a count of
    // 8, n is 2 and input is left empty; the next read then succeeds with 0 bytes.
    uint16_t n = static_cast<uint16_t>(input.size() < count ? input.size() : count);
    memcpy(data, input.data(), n);
    input.erase(0, n);
    *done = n;
    return kDosOk;
  }
  std::string written, input;
  int not_ready = 0;
};

// Drive C is a writable folder, drive D a read-only one; both live in a fresh folder under /tmp
// beside a folder "outside" that no drive maps.
class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/dosfile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // base_ holds the path with symbolic links resolved, because /tmp itself can be a link on some
    // hosts and the tests compare HostPath results with Host() as plain strings. realpath
    // allocates its result with malloc, hence the free.
    char* real = realpath(tmpl, nullptr);
    base_ = real;
    free(real);
    ASSERT_EQ(mkdir(Host("c").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Host("d").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Host("outside").c_str(), 0700), 0);
    Put("outside/secret.txt", "secret");
    Put("d/FILE.TXT", "on d");
    // Comes last so that the mapped folders exist when DosFiles is built over them. The handle
    // table of 20 makes 19 the highest handle number.
    Make(40, 20);
  }
  // DosFiles is destroyed before the tree it maps. FTW_PHYS keeps the walk from following symbolic
  // links, which matters because one test plants a link to /tmp in the tree; 16 caps the
  // directories held open during the walk.
  void TearDown() override {
    files_.reset();
    nftw(base_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  // Replaces files_, so handles, current directories and searches of the former object are gone
  // while the host tree stays. Drive D is given in lower case, though the tests address it as
  // "D:", and its true flag makes it read-only. The last values are the serial numbers GetMediaId
  // returns.
  void Make(uint16_t files, uint16_t handles) {
    std::vector<DriveMapping> drives = {{'C', Host("c"), false, 0x12345678},
                                        {'d', Host("d"), true, 0xCAFEF00D}};
    files_ = std::make_unique<DosFiles>(clock_, drives, 'C', files, handles);
  }

  std::string Host(const std::string& rel) const { return base_ + "/" + rel; }
  // The temporary stream is closed at the end of its statement, so the text is on the host before
  // chmod may take the write permission away. Setting the mode afterwards also makes it
  // independent of the umask.
  void Put(const std::string& rel, const std::string& text, mode_t mode = 0600) {
    std::ofstream(Host(rel), std::ios::binary) << text;
    chmod(Host(rel).c_str(), mode);
  }
  // A failing ASSERT_EQ returns from this helper only; the calling test records the failure but
  // runs on.
  void Dir(const std::string& rel) { ASSERT_EQ(mkdir(Host(rel).c_str(), 0700), 0); }
  // The target is stored as given and need not exist. A relative target is resolved from the
  // folder holding the link, not from base_.
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), Host(rel).c_str()), 0);
  }
  // A file that cannot be opened gives an empty string, the same as an empty file, so comparing
  // with non-empty text also proves that the file is there.
  std::string Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // lstat looks at the entry itself, so a dangling link counts as existing and a deleted link as
  // gone, whatever happens to the target.
  bool Exists(const std::string& rel) const {
    struct stat st;
    return lstat(Host(rel).c_str(), &st) == 0;
  }
  // The mask drops the file type bits. A failed stat gives 0, the same as a file without
  // permission bits.
  mode_t Mode(const std::string& rel) const {
    struct stat st;
    return stat(Host(rel).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  // -1 tells a missing file from an empty one, which has size 0.
  off_t Size(const std::string& rel) const {
    struct stat st;
    return stat(Host(rel).c_str(), &st) == 0 ? st.st_size : -1;
  }

  // Reads from the handle's current position, 64 bytes at a time, until a read gives 0 bytes,
  // which is how DOS reports the end of a file. An error ends the loop too. The handle stays open
  // and is left at the end.
  std::string ReadAll(uint16_t h) {
    std::string out;
    char buf[64];
    uint16_t n = 0;
    while (files_->Read(h, buf, sizeof buf, &n) == kDosOk && n > 0) out.append(buf, n);
    return out;
  }

  // Every name a search returns, or the error of find-first.
  std::vector<std::string> FindAll(const char* pattern, uint16_t attributes, uint16_t* error) {
    std::vector<std::string> names;
    DosFindRecord r;
    *error = files_->FindFirst(pattern, attributes, &r);
    if (*error != kDosOk) return names;
    // The first name is already in r after FindFirst, so it is stored before FindNext is asked for
    // another. The limit of 1000 ends a search that would go round for ever, and the check below
    // then fails because the last call did not report the end.
    do names.push_back(r.name);
    while (files_->FindNext(&r) == kDosOk && names.size() < 1000);
    EXPECT_EQ(files_->extended_error().code, kDosErrNoMoreFiles);
    return names;
  }

  // Declared before files_, which is built with it: members are destroyed in reverse order, so the
  // clock goes after any DosFiles still held.
  Clock clock_{ClockMode::kVirtual, DosDate{}, 0};
  std::string base_;
  std::unique_ptr<DosFiles> files_;
};

// A date word holds the years since 1980 from bit 9, the month from bit 5 and the day below. For
// 29 February 2024 that is 44 * 512 + 2 * 32 + 29 = 0x585D. The last row fills all seven year bits
// with 127. A time word holds the hour from bit 11, the minute from bit 5 and half the seconds:
// 12:34:57 is 12 * 2048 + 34 * 32 + 28 = 0x645C.
TEST(DosWords, DateAndTimeWordsArePackedAsDosStoresThem) {
  EXPECT_EQ(DosDateWord(1980, 1, 1), 0x0021);
  EXPECT_EQ(DosDateWord(2024, 2, 29), 0x585D);
  EXPECT_EQ(DosDateWord(2107, 12, 31), 0xFF9F);
  EXPECT_EQ(DosTimeWord(0, 0, 0), 0x0000);
  EXPECT_EQ(DosTimeWord(23, 59, 58), 0xBF7D);
  EXPECT_EQ(DosTimeWord(12, 34, 57), 0x645C);  // odd seconds are stored halved, rounded down
}

// DOS programs read the result of a search at fixed offsets in the disk transfer area, so the
// struct must match it byte for byte. The 21 bytes in front of attributes carry the search state.
// size sits at offset 26, which is not a multiple of four, so ordinary alignment would move it.
TEST(DosFindRecordLayout, FieldsSitAtTheDiskTransferAreaOffsets) {
  EXPECT_EQ(offsetof(DosFindRecord, attributes), 21u);
  EXPECT_EQ(offsetof(DosFindRecord, time), 22u);
  EXPECT_EQ(offsetof(DosFindRecord, date), 24u);
  EXPECT_EQ(offsetof(DosFindRecord, size), 26u);
  EXPECT_EQ(offsetof(DosFindRecord, name), 30u);
}

// An accepted name appears on the host in upper case and without a trailing bare dot: "lower.txt"
// becomes LOWER.TXT and "NAME." becomes NAME. Bytes from 0x80 up pass unchanged. The limits are
// eight characters before the dot and three after it, so "ABCDEFGHI" and "A.TXTX" are refused.
TEST_F(DosFilesTest, NamesMustBeDosEightDotThreeNames) {
  struct Case {
    const char* name;
    const char* host;  // null: refused with 3
  } cases[] = {
      {"A", "A"},
      {"ABCDEFGH.TXT", "ABCDEFGH.TXT"},
      {"lower.txt", "LOWER.TXT"},
      {"NAME.", "NAME"},
      {"!#$%&'()", "!#$%&'()"},
      {"-@^_`{}~.1", "-@^_`{}~.1"},
      {"\x80\xE9.\xFF", "\x80\xE9.\xFF"},
      {"ABCDEFGHI", nullptr},
      {"A.TXTX", nullptr},
      {".TXT", nullptr},
      {"A.B.C", nullptr},
      {"A B", nullptr},
      {"A+B", nullptr},
      {"A,B", nullptr},
      {"A;B", nullptr},
      {"A=B", nullptr},
      {"A[B]", nullptr},
      {"A|B", nullptr},
      {"A<B>", nullptr},
      {"A\"B", nullptr},
      {"A:B", nullptr},
      {"A*B", nullptr},
      {"A?B", nullptr},
      {"A\x01", nullptr},
      {"A\x7F", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = std::string("C:\\") + c.name;
    uint16_t h = 0;
    // CreateNew fails on a name that exists, so a file left over from an earlier row would show up
    // here; each accepted row therefore deletes its file again.
    uint16_t e = files_->CreateNew(path.c_str(), 0, &h);
    if (c.host == nullptr) {
      EXPECT_EQ(e, kDosErrPathNotFound);
      continue;
    }
    ASSERT_EQ(e, kDosOk);
    EXPECT_EQ(files_->Close(h), kDosOk);
    EXPECT_TRUE(Exists(std::string("c/") + c.host));
    EXPECT_EQ(files_->Delete(path.c_str()), kDosOk);
  }
}

// Components that exist come back in their host spelling, and a missing last one in upper case:
// DIR\SUB\NEW.TXT gives dir/sub/NEW.TXT. A path does not resolve when an earlier component is
// missing or is a file, when ".." climbs above the root, when a backslash is doubled or left at
// the end, or when the drive is not mapped. "C:" alone means the current directory of that drive.
TEST_F(DosFilesTest, PathsResolveCaseInsensitivelyAgainstTheCurrentDirectory) {
  Dir("c/dir");
  Dir("c/dir/sub");
  Put("c/dir/sub/file.txt", "x");
  Put("c/Mixed.Txt", "x");
  Put("c/UPPER.TXT", "x");
  // Kept in a named string because the table below stores only its c_str() pointer, which has to
  // stay valid through the loop.
  std::string long_path = "C:\\" + std::string(130, 'A');
  struct Case {
    const char* cwd;
    const char* path;
    const char* host;  // relative to drive C's folder; null: does not resolve
  } cases[] = {
      {"\\", "C:\\DIR\\SUB\\FILE.TXT", "dir/sub/file.txt"},
      {"\\", "c:/dir/sub/file.txt", "dir/sub/file.txt"},
      {"\\", "\\DIR\\.\\SUB\\..\\SUB\\FILE.TXT", "dir/sub/file.txt"},
      {"\\", "mixed.txt", "Mixed.Txt"},
      {"\\", "DIR\\SUB\\NEW.TXT", "dir/sub/NEW.TXT"},
      {"\\", "C:\\", ""},
      {"\\", "\\", ""},
      {"\\DIR", "SUB\\FILE.TXT", "dir/sub/file.txt"},
      {"\\DIR", "C:SUB\\FILE.TXT", "dir/sub/file.txt"},
      {"\\DIR", "..\\UPPER.TXT", "UPPER.TXT"},
      {"\\DIR", "\\UPPER.TXT", "UPPER.TXT"},
      {"\\DIR", "C:", "dir"},
      {"\\DIR\\SUB", ".", "dir/sub"},
      {"\\", "NOPE\\X.TXT", nullptr},
      {"\\", "..\\X", nullptr},
      {"\\DIR", "..\\..\\X", nullptr},
      {"\\", "C:\\DIR\\\\SUB", nullptr},
      {"\\", "C:\\DIR\\", nullptr},
      {"\\", "Q:\\X", nullptr},
      {"\\", "1:\\X", nullptr},
      {"\\", "", nullptr},
      {"\\", "C:\\DIR\\SUB\\FILE.TXT\\X", nullptr},
      {"\\", long_path.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cwd) + " | " + c.path);
    // Each cwd starts at the root, so a row does not depend on where the row before it left the
    // current directory.
    ASSERT_EQ(files_->ChangeDirectory(c.cwd), kDosOk);
    std::string got = files_->HostPath(c.path);
    // A null host expects the empty string, while an empty host stands for the drive's root, whose
    // host path carries no trailing slash and so cannot be built like the others.
    if (c.host == nullptr) {
      EXPECT_EQ(got, "");
    } else if (*c.host == '\0') {
      EXPECT_EQ(got, Host("c"));
    } else {
      EXPECT_EQ(got, Host("c/") + c.host);
    }
  }
}

// The links cover the ways out of the folder: absolute links to a directory and to a file, a
// relative one that climbs through a real subdirectory, and a dangling one. The error depends on
// where the link stands in the path: as a directory on the way it gives path not found, as the
// last component opened it gives file not found.
TEST_F(DosFilesTest, NothingOutsideTheMappedFolderIsReached) {
  Put("c/real.txt", "inside");
  Dir("c/dir");
  Put("c/dir/f.txt", "deep");
  Link(Host("outside"), "c/OUT");
  Link("/tmp", "c/TMPLINK");
  Link(Host("outside/secret.txt"), "c/PW.TXT");
  Link("dir/../../outside", "c/SNEAKY");
  Link("missing-target", "c/DANGLE.TXT");
  uint16_t h = 0;
  // Climbing with "..".
  EXPECT_EQ(files_->Open("..\\..\\etc\\passwd", kOpenRead, &h), kDosErrPathNotFound);
  EXPECT_EQ(files_->Open("C:\\..\\OUTSIDE\\SECRET.TXT", kOpenRead, &h), kDosErrPathNotFound);
  EXPECT_EQ(files_->Open("DIR\\..\\..\\OUTSIDE\\SECRET.TXT", kOpenRead, &h), kDosErrPathNotFound);
  EXPECT_EQ(files_->HostPath("..\\OUTSIDE"), "");
  // Symbolic links leading out are missing: as directories and as files.
  EXPECT_EQ(files_->ChangeDirectory("TMPLINK"), kDosErrPathNotFound);
  DosFindRecord r;
  EXPECT_EQ(files_->FindFirst("TMPLINK\\*.*", 0x37, &r), kDosErrPathNotFound);
  EXPECT_EQ(files_->Open("OUT\\SECRET.TXT", kOpenRead, &h), kDosErrPathNotFound);
  EXPECT_EQ(files_->Open("SNEAKY\\SECRET.TXT", kOpenRead, &h), kDosErrPathNotFound);
  EXPECT_EQ(files_->Open("PW.TXT", kOpenRead, &h), kDosErrFileNotFound);
  EXPECT_EQ(files_->Open("DANGLE.TXT", kOpenRead, &h), kDosErrFileNotFound);
  uint16_t attr = 0;
  EXPECT_EQ(files_->GetAttributes("PW.TXT", &attr), kDosErrFileNotFound);
  EXPECT_EQ(files_->HostPath("PW.TXT"), "");
  // Neither creating, deleting nor renaming touches the link or its target.
  EXPECT_EQ(files_->Create("PW.TXT", 0, &h), kDosErrAccessDenied);
  // The link's name counts as taken although it leads nowhere. The host check that follows shows
  // that the call did not create the link's target either.
  EXPECT_EQ(files_->CreateNew("DANGLE.TXT", 0, &h), kDosErrFileExists);
  EXPECT_FALSE(Exists("c/missing-target"));
  EXPECT_EQ(files_->Delete("PW.TXT"), kDosErrFileNotFound);
  EXPECT_EQ(files_->Rename("REAL.TXT", "OUT\\REAL.TXT"), kDosErrPathNotFound);
  EXPECT_EQ(files_->Rename("REAL.TXT", "PW.TXT"), kDosErrAccessDenied);
  EXPECT_EQ(files_->MakeDirectory("OUT\\NEW"), kDosErrPathNotFound);
  EXPECT_EQ(Get("outside/secret.txt"), "secret");
  EXPECT_EQ(Get("c/real.txt"), "inside");
  // And a search does not list them.
  uint16_t e = 0;
  // The mask 0x37 admits read-only, hidden, system, directory and archive entries, and the five
  // links all have valid 8.3 names. So it is their targets that keep them out of the list, not the
  // attributes or the spelling.
  EXPECT_EQ(FindAll("*.*", 0x37, &e), (std::vector<std::string>{"DIR", "REAL.TXT"}));
}

// What counts is where a link leads, not how it is written: one link here is relative and the
// other absolute, and both end inside drive C's folder.
TEST_F(DosFilesTest, SymbolicLinksInsideTheFolderWork) {
  Put("c/real.txt", "inside");
  Dir("c/dir");
  Put("c/dir/f.txt", "deep");
  Link("real.txt", "c/LINK.TXT");
  Link(Host("c/dir"), "c/LINKDIR");
  uint16_t h = 0;
  ASSERT_EQ(files_->Open("LINK.TXT", kOpenRead, &h), kDosOk);
  EXPECT_EQ(ReadAll(h), "inside");
  files_->Close(h);
  ASSERT_EQ(files_->Open("LINKDIR\\F.TXT", kOpenRead, &h), kDosOk);
  EXPECT_EQ(ReadAll(h), "deep");
  files_->Close(h);
  // Deleting the link removes the link, not its target.
  EXPECT_EQ(files_->Delete("LINK.TXT"), kDosOk);
  EXPECT_FALSE(Exists("c/LINK.TXT"));
  EXPECT_EQ(Get("c/real.txt"), "inside");
}

// The table runs the three calls through one loop; arg is the open mode for kOpen and the file
// attributes for the other two. Mode 3 is refused because the access values are 0 to 2, and 0x50
// because its sharing field is 5 while deny-none, the highest, is 4. Opening the root gives path
// not found, whereas another directory gives access denied.
TEST_F(DosFilesTest, OpenAndCreateFailWithTheDosErrorOfEachCause) {
  Put("c/DATA.TXT", "hello world");
  Put("c/RO.TXT", "read only", 0400);
  Dir("c/DIR");
  enum Op { kOpen, kCreate, kCreateNew };
  struct Case {
    Op op;
    const char* path;
    uint16_t arg;  // open mode or attributes
    uint16_t error;
  } cases[] = {
      {kOpen, "DATA.TXT", kOpenRead, kDosOk},
      {kOpen, "data.txt", kOpenReadWrite | kShareDenyNone, kDosOk},
      {kOpen, "MISSING.TXT", kOpenRead, kDosErrFileNotFound},
      {kOpen, "NODIR\\X.TXT", kOpenRead, kDosErrPathNotFound},
      {kOpen, "DATA.TXT\\X", kOpenRead, kDosErrPathNotFound},
      {kOpen, "DIR", kOpenRead, kDosErrAccessDenied},
      {kOpen, "C:\\", kOpenRead, kDosErrPathNotFound},
      {kOpen, "Q:\\DATA.TXT", kOpenRead, kDosErrPathNotFound},
      {kOpen, "DATA.TXT", 3, kDosErrInvalidAccess},
      {kOpen, "DATA.TXT", 0x50, kDosErrInvalidAccess},
      {kOpen, "RO.TXT", kOpenRead, kDosOk},
      {kOpen, "RO.TXT", kOpenWrite, kDosErrAccessDenied},
      {kOpen, "RO.TXT", kOpenReadWrite, kDosErrAccessDenied},
      {kOpen, "D:\\FILE.TXT", kOpenRead, kDosOk},
      {kOpen, "D:\\FILE.TXT", kOpenReadWrite, kDosErrAccessDenied},
      {kCreate, "D:\\NEW.TXT", 0, kDosErrAccessDenied},
      {kCreate, "D:\\FILE.TXT", 0, kDosErrAccessDenied},
      {kCreate, "RO.TXT", 0, kDosErrAccessDenied},
      {kCreate, "DIR", 0, kDosErrAccessDenied},
      {kCreate, "C:\\", 0, kDosErrPathNotFound},
      {kCreate, "NODIR\\X.TXT", 0, kDosErrPathNotFound},
      {kCreate, "X.TXT", kAttrDirectory, kDosErrAccessDenied},
      {kCreate, "X.TXT", kAttrVolume, kDosErrAccessDenied},
      {kCreateNew, "DATA.TXT", 0, kDosErrFileExists},
      {kCreateNew, "DIR", 0, kDosErrFileExists},
      {kCreateNew, "NODIR\\X.TXT", 0, kDosErrPathNotFound},
      {kCreateNew, "D:\\NEW.TXT", 0, kDosErrAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " " + c.path);
    uint16_t h = 0xFFFF;
    uint16_t e = c.op == kOpen     ? files_->Open(c.path, static_cast<uint8_t>(c.arg), &h)
                 : c.op == kCreate ? files_->Create(c.path, c.arg, &h)
                                   : files_->CreateNew(c.path, c.arg, &h);
    EXPECT_EQ(e, c.error);
    // Checked before Close, which is a call of its own. After a success the code has to read
    // kDosOk, so the error of an earlier row must not linger.
    EXPECT_EQ(files_->extended_error().code, c.error);
    if (e == kDosOk) {
      EXPECT_EQ(files_->Close(h), kDosOk);
    }
  }
  // The refused calls must leave no trace: DATA.TXT keeps its text after the failed CreateNew, and
  // X.TXT was not created before its attributes were rejected.
  EXPECT_EQ(Get("c/DATA.TXT"), "hello world");
  EXPECT_FALSE(Exists("c/X.TXT"));
}

// Takes one file through its life, each step relying on the size and position left by the step
// before. The second argument of Seek is the origin: 0 for the start, 1 for the current position
// and 2 for the end.
TEST_F(DosFilesTest, ReadWriteSeekAndSizeFollowDos) {
  uint16_t h = 0, n = 0;
  uint32_t pos = 0;
  ASSERT_EQ(files_->Create("new.txt", 0, &h), kDosOk);
  EXPECT_TRUE(Exists("c/NEW.TXT"));
  EXPECT_EQ(Mode("c/NEW.TXT"), 0600u);
  EXPECT_EQ(files_->Write(h, "abcdef", 6, &n), kDosOk);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(files_->Seek(h, 0, 0, &pos), kDosOk);
  EXPECT_EQ(ReadAll(h), "abcdef");
  // ReadAll left the position at the end, so this goes to 6 - 2 = 4.
  EXPECT_EQ(files_->Seek(h, 1, -2, &pos), kDosOk);
  EXPECT_EQ(pos, 4u);
  // Before the start: refused, the position stays.
  EXPECT_EQ(files_->Seek(h, 1, -5, &pos), kDosErrInvalidFunction);
  // Both refused seeks would land on -1: 4 - 5 from the current position and 6 - 7 from the end.
  EXPECT_EQ(files_->Seek(h, 2, -7, &pos), kDosErrInvalidFunction);
  EXPECT_EQ(files_->Seek(h, 1, 0, &pos), kDosOk);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(files_->Seek(h, 3, 0, &pos), kDosErrInvalidFunction);
  // Going past the end is allowed: 6 + 4 = 10. The file grows only with the write that follows.
  EXPECT_EQ(files_->Seek(h, 2, 4, &pos), kDosOk);
  EXPECT_EQ(pos, 10u);
  // A write of 0 bytes extends or truncates to the position.
  EXPECT_EQ(files_->Write(h, nullptr, 0, &n), kDosOk);
  EXPECT_EQ(Size("c/NEW.TXT"), 10);
  EXPECT_EQ(files_->Seek(h, 0, 3, &pos), kDosOk);
  EXPECT_EQ(files_->Write(h, "", 0, &n), kDosOk);
  EXPECT_EQ(Size("c/NEW.TXT"), 3);
  // From the start the offset is unsigned; reading there gives nothing.
  EXPECT_EQ(files_->Seek(h, 0, -1, &pos), kDosOk);
  EXPECT_EQ(pos, 0xFFFFFFFFu);
  char buf[4];
  EXPECT_EQ(files_->Read(h, buf, 4, &n), kDosOk);
  // Reading far past the end is no error: the call succeeds and the count of 0 marks the end of
  // the file.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(files_->Close(h), kDosOk);
  EXPECT_EQ(Get("c/NEW.TXT"), "abc");
  // Access modes and dead handles.
  ASSERT_EQ(files_->Open("NEW.TXT", kOpenRead, &h), kDosOk);
  EXPECT_EQ(files_->Write(h, "x", 1, &n), kDosErrAccessDenied);
  // An empty write can change the size of a file, so it needs write access just like one that
  // carries data.
  EXPECT_EQ(files_->Write(h, "", 0, &n), kDosErrAccessDenied);
  EXPECT_EQ(files_->Close(h), kDosOk);
  EXPECT_EQ(files_->Close(h), kDosErrInvalidHandle);
  ASSERT_EQ(files_->Open("NEW.TXT", kOpenWrite, &h), kDosOk);
  EXPECT_EQ(files_->Read(h, buf, 1, &n), kDosErrAccessDenied);
  EXPECT_EQ(files_->Commit(h), kDosOk);
  EXPECT_EQ(files_->Close(h), kDosOk);
  // The dead handles differ in kind: 99 lies beyond the table of 20, 19 is its last slot but was
  // not opened, h has just been closed, and 0xFFFF is the largest possible number.
  EXPECT_EQ(files_->Read(99, buf, 1, &n), kDosErrInvalidHandle);
  EXPECT_EQ(files_->Read(19, buf, 1, &n), kDosErrInvalidHandle);
  EXPECT_EQ(files_->Seek(h, 0, 0, &pos), kDosErrInvalidHandle);
  EXPECT_EQ(files_->Read(0xFFFF, buf, 1, &n), kDosErrInvalidHandle);
  // Create truncates an existing file; duplicates share one position.
  ASSERT_EQ(files_->Create("NEW.TXT", 0, &h), kDosOk);
  EXPECT_EQ(Size("c/NEW.TXT"), 0);
  uint16_t dup = 0;
  ASSERT_EQ(files_->Duplicate(h, &dup), kDosOk);
  // h moves the shared position to 2, so dup appends after it. With a position of its own, dup
  // would write at 0 and the file would end up as "34". Closing h leaves dup usable.
  EXPECT_EQ(files_->Write(h, "12", 2, &n), kDosOk);
  EXPECT_EQ(files_->Write(dup, "34", 2, &n), kDosOk);
  EXPECT_EQ(files_->Close(h), kDosOk);
  EXPECT_EQ(files_->Close(dup), kDosOk);
  EXPECT_EQ(Get("c/NEW.TXT"), "1234");
}

// Read-only governs later opens, not the handle that create itself returns. The host file ends up
// with mode 0400 and the data in it. The archive bit is reported too, although create was not
// asked for it.
TEST_F(DosFilesTest, CreateWithTheReadOnlyAttributeStillGivesAWritableHandle) {
  uint16_t h = 0, n = 0, attr = 0;
  ASSERT_EQ(files_->Create("RO.NEW", kAttrReadOnly | kAttrHidden, &h), kDosOk);
  EXPECT_EQ(files_->Write(h, "data", 4, &n), kDosOk);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(files_->Close(h), kDosOk);
  EXPECT_EQ(Mode("c/RO.NEW"), 0400u);
  ASSERT_EQ(files_->GetAttributes("RO.NEW", &attr), kDosOk);
  EXPECT_EQ(attr, kAttrReadOnly | kAttrHidden | kAttrArchive);
  EXPECT_EQ(files_->Open("RO.NEW", kOpenWrite, &h), kDosErrAccessDenied);
  EXPECT_EQ(files_->Delete("RO.NEW"), kDosErrAccessDenied);
}

// Each row opens a file twice and checks the second result. The test works both ways: the second
// open's access against what the first denies, and the second's denial against the access the
// first already has. Read-write with deny-none followed by read with deny-write fails for the
// latter reason. Compatibility mode, with no sharing bits, goes with itself but not with the other
// modes, apart from the read-only file.
TEST_F(DosFilesTest, SharingModesFollowShare) {
  Put("c/SHARE.TXT", "s");
  Put("c/RO.TXT", "r", 0400);
  struct Case {
    const char* file;
    uint8_t first, second;
    uint16_t error;
  } cases[] = {
      {"SHARE.TXT", kOpenReadWrite, kOpenReadWrite, kDosOk},
      {"SHARE.TXT", kOpenRead, kOpenRead | kShareDenyNone, kDosErrSharingViolation},
      {"SHARE.TXT", kOpenRead | kShareDenyNone, kOpenRead, kDosErrSharingViolation},
      {"SHARE.TXT", kOpenRead | kShareDenyWrite, kOpenRead | kShareDenyWrite, kDosOk},
      {"SHARE.TXT", kOpenRead | kShareDenyWrite, kOpenWrite | kShareDenyNone,
       kDosErrSharingViolation},
      {"SHARE.TXT", kOpenRead | kShareDenyWrite, kOpenRead | kShareDenyNone, kDosOk},
      {"SHARE.TXT", kOpenReadWrite | kShareDenyNone, kOpenRead | kShareDenyWrite,
       kDosErrSharingViolation},
      {"SHARE.TXT", kOpenWrite | kShareDenyRead, kOpenRead | kShareDenyNone,
       kDosErrSharingViolation},
      {"SHARE.TXT", kOpenWrite | kShareDenyRead, kOpenWrite | kShareDenyNone, kDosOk},
      {"SHARE.TXT", kOpenRead | kShareDenyAll, kOpenRead | kShareDenyNone, kDosErrSharingViolation},
      {"SHARE.TXT", kOpenRead | kShareDenyNone, kOpenRead | kShareDenyAll, kDosErrSharingViolation},
      {"SHARE.TXT", kOpenReadWrite | kShareDenyNone, kOpenReadWrite | kShareDenyNone, kDosOk},
      // A read-only file opened for reading in compatibility mode counts as deny-write.
      {"RO.TXT", kOpenRead, kOpenRead | kShareDenyNone, kDosOk},
      {"RO.TXT", kOpenRead | kShareDenyWrite, kOpenRead, kDosOk},
      {"RO.TXT", kOpenRead | kShareDenyRead, kOpenRead, kDosErrSharingViolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.first) + " then " +
                 std::to_string(c.second));
    uint16_t a = 0, b = 0;
    ASSERT_EQ(files_->Open(c.file, c.first, &a), kDosOk);
    uint16_t e = files_->Open(c.file, c.second, &b);
    EXPECT_EQ(e, c.error);
    // Both handles are closed so that the next row starts with a file nobody holds.
    if (e == kDosOk) files_->Close(b);
    files_->Close(a);
  }
  // An open file cannot be recreated against its sharing mode, deleted or renamed.
  uint16_t a = 0, b = 0;
  ASSERT_EQ(files_->Open("SHARE.TXT", kOpenRead | kShareDenyAll, &a), kDosOk);
  EXPECT_EQ(files_->Create("SHARE.TXT", 0, &b), kDosErrSharingViolation);
  EXPECT_EQ(files_->Delete("SHARE.TXT"), kDosErrSharingViolation);
  EXPECT_EQ(files_->Rename("SHARE.TXT", "OTHER.TXT"), kDosErrSharingViolation);
  EXPECT_EQ(files_->Close(a), kDosOk);
  // The same deny-all open works again once the handle is closed, so closing has to release the
  // sharing claim. The handle is closed again before Delete, which refuses a file that is open.
  EXPECT_EQ(files_->Open("SHARE.TXT", kOpenRead | kShareDenyAll, &a), kDosOk);
  files_->Close(a);
  EXPECT_EQ(files_->Delete("SHARE.TXT"), kDosOk);
}

// A device is recognised by the name before the dot, in either case, so COM3.DAT in a directory is
// still COM3. In the device word bit 7 marks a character device; 0x8084 adds bit 2 for NUL, and
// the two lowest bits of 0x80D3 mark console input and output.
TEST_F(DosFilesTest, DeviceNamesOpenDevicesInAnyDirectoryWithAnyExtension) {
  Dir("c/DIR");
  struct Case {
    const char* path;
    uint16_t info;
  } cases[] = {
      {"NUL", 0x8084},
      {"nul.txt", 0x8084},
      {"C:\\DIR\\NUL", 0x8084},
      {"C:\\DIR\\NUL.X", 0x8084},
      {"CON", 0x80D3},
      {"LPT1", 0x80C0},
      {"PRN", 0x80C0},
      {"aux", 0x80C0},
      {"C:\\DIR\\COM3.DAT", 0x80C0},
      {"LPT3", 0x80C0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The outputs start with values other than the expected ones, so the zeros checked below must
    // have been written by the calls.
    uint16_t h = 0, info = 0, date = 1, time = 1;
    uint32_t pos = 7;
    ASSERT_EQ(files_->Open(c.path, kOpenReadWrite, &h), kDosOk);
    EXPECT_EQ(files_->DeviceInfo(h, &info), kDosOk);
    EXPECT_EQ(info, c.info);
    // A seek on a device succeeds but has no effect: the position comes back as 0 whatever the
    // origin and offset.
    EXPECT_EQ(files_->Seek(h, 2, 100, &pos), kDosOk);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(files_->GetFileTime(h, &date, &time), kDosOk);
    EXPECT_EQ(date, 0);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(files_->Close(h), kDosOk);
  }
  uint16_t h = 0, n = 0, attr = 0xFF;
  // The directory in front of a device must exist (what "IF EXIST DIR\NUL" relies on).
  EXPECT_EQ(files_->Open("C:\\NODIR\\NUL", kOpenRead, &h), kDosErrPathNotFound);
  // attr starts at 0xFF, so reading 0 shows that the call reported a device without attributes.
  EXPECT_EQ(files_->GetAttributes("C:\\DIR\\NUL", &attr), kDosOk);
  EXPECT_EQ(attr, 0);
  EXPECT_EQ(files_->GetAttributes("C:\\NODIR\\NUL", &attr), kDosErrPathNotFound);
  // NUL swallows writes and reads nothing.
  ASSERT_EQ(files_->Open("NUL", kOpenReadWrite, &h), kDosOk);
  EXPECT_EQ(files_->Write(h, "abc", 3, &n), kDosOk);
  EXPECT_EQ(n, 3);
  char buf[4];
  EXPECT_EQ(files_->Read(h, buf, 4, &n), kDosOk);
  EXPECT_EQ(n, 0);
  files_->Close(h);
  // Devices are not files: no delete, no directory, no new file of that name.
  EXPECT_EQ(files_->Delete("NUL"), kDosErrAccessDenied);
  EXPECT_EQ(files_->MakeDirectory("CON"), kDosErrAccessDenied);
  EXPECT_EQ(files_->CreateNew("DIR\\PRN.TXT", 0, &h), kDosErrFileExists);
  EXPECT_EQ(files_->Rename("NUL", "X"), kDosErrAccessDenied);
  ASSERT_EQ(files_->Create("DIR\\NUL.OUT", 0, &h), kDosOk);  // create opens the device
  EXPECT_EQ(files_->Write(h, "abc", 3, &n), kDosOk);
  files_->Close(h);
  DosFindRecord r;
  // A search for a device name succeeds without any host file and returns the bare device name,
  // without the extension asked for, and with attribute 0x40.
  ASSERT_EQ(files_->FindFirst("C:\\DIR\\LPT1.TXT", 0, &r), kDosOk);
  EXPECT_STREQ(r.name, "LPT1");
  EXPECT_EQ(r.attributes, 0x40);
  // The traffic above must have gone to the devices: a file with such a name on the host would
  // mean that the device check was passed by.
  EXPECT_FALSE(Exists("c/NUL"));
  EXPECT_FALSE(Exists("c/DIR/NUL.OUT"));
  EXPECT_FALSE(Exists("c/DIR/PRN.TXT"));
}

// With nothing attached, traffic for LPT1 and COM2 raises a critical error, and the hook's answer
// decides what the caller sees. Fail gives kDosErrFailOnInt24, retry runs the operation again, and
// ignore reports success with 0 bytes done.
TEST_F(DosFilesTest, DeviceWithoutFarEndFailsThroughTheCriticalErrorHook) {
  // n starts at 5 so that the 0 checked after the failed write is known to come from the call.
  uint16_t h = 0, n = 5;
  ASSERT_EQ(files_->Open("LPT1", kOpenWrite, &h), kDosOk);
  // No hook installed: the write fails as the engine's handler would make it.
  EXPECT_EQ(files_->Write(h, "x", 1, &n), kDosErrFailOnInt24);
  HookLog log;
  files_->SetCriticalErrorHook(&RecordingHook, &log);
  EXPECT_EQ(files_->Write(h, "x", 1, &n), kDosErrFailOnInt24);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.code, 2);  // drive not ready
  EXPECT_TRUE(log.is_device);
  EXPECT_EQ(files_->extended_error().code, kDosErrFailOnInt24);
  EXPECT_EQ(files_->extended_error().locus, 4);
  // Retrying for ever is bounded.
  log = HookLog();
  // Assigning a new HookLog clears the counters but keeps the object where it is, so the pointer
  // given to SetCriticalErrorHook still reaches it.
  log.answer = 1;
  EXPECT_EQ(files_->Write(h, "x", 1, &n), kDosErrFailOnInt24);
  // A hook that always answers retry is asked 17 times; after that the write ends with the same
  // error as an answer of fail.
  EXPECT_EQ(log.calls, 17);
  // Ignore: success, nothing written.
  log = HookLog();
  log.answer = 0;
  EXPECT_EQ(files_->Write(h, "x", 1, &n), kDosOk);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(log.calls, 1);
  files_->Close(h);
  // Standard handle 4 is PRN, that is LPT1.
  log = HookLog();
  // Handle 4 needs no Open: the standard handles are in place as soon as DosFiles is built.
  EXPECT_EQ(files_->Write(4, "x", 1, &n), kDosErrFailOnInt24);
  EXPECT_EQ(log.calls, 1);
  // COM2 reads fail the same way.
  ASSERT_EQ(files_->Open("COM2", kOpenRead, &h), kDosOk);
  char c;
  EXPECT_EQ(files_->Read(h, &c, 1, &n), kDosErrFailOnInt24);
  // The log was not reset after the write to handle 4, so the COM2 read makes this the second
  // call.
  EXPECT_EQ(log.calls, 2);
  files_->Close(h);
}

// The test keeps its own shared pointers to the fakes so that it can fill and inspect them after
// attaching. PRN and LPT1 name one device, as do AUX and COM1, so each fake is attached under one
// name and reached under the other. The hook answers retry throughout.
TEST_F(DosFilesTest, AttachedFarEndsReceiveTheDeviceTraffic) {
  auto printer = std::make_shared<FakeDevice>();
  auto line = std::make_shared<FakeDevice>();
  files_->AttachDevice("PRN", printer);
  files_->AttachDevice("aux", line);
  HookLog log;
  log.answer = 1;
  files_->SetCriticalErrorHook(&RecordingHook, &log);
  uint16_t h = 0, n = 0;
  ASSERT_EQ(files_->Open("C:\\LPT1.PRN", kOpenWrite, &h), kDosOk);
  EXPECT_EQ(files_->Write(h, "page", 4, &n), kDosOk);
  EXPECT_EQ(n, 4);
  files_->Close(h);
  // Not ready once, then retried by the hook.
  printer->not_ready = 1;
  // The first attempt uses up not_ready, the hook answers retry and the second attempt writes. The
  // "!" must arrive once only, giving "page!", with a single call to the hook.
  EXPECT_EQ(files_->Write(4, "!", 1, &n), kDosOk);
  EXPECT_EQ(printer->written, "page!");
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.code, 2);
  // AUX is COM1; standard handle 3 is AUX.
  line->input = "ok";
  ASSERT_EQ(files_->Open("COM1", kOpenReadWrite, &h), kDosOk);
  char buf[8];
  EXPECT_EQ(files_->Read(h, buf, sizeof buf, &n), kDosOk);
  EXPECT_EQ(std::string(buf, n), "ok");
  files_->Close(h);
  EXPECT_EQ(files_->Write(3, "AT", 2, &n), kDosOk);
  EXPECT_EQ(line->written, "AT");
  // CON goes to the console writer; standard output is CON.
  std::string screen;
  // screen is passed by address, so it has to outlive the writes to handle 1 and to CON.
  files_->SetConsoleWriter(&CaptureConsole, &screen);
  EXPECT_EQ(files_->Write(1, "hi", 2, &n), kDosOk);
  ASSERT_EQ(files_->Open("CON", kOpenWrite, &h), kDosOk);
  EXPECT_EQ(files_->Write(h, "!", 1, &n), kDosOk);
  files_->Close(h);
  EXPECT_EQ(screen, "hi!");
  // Nothing feeds the console in this test, so reading standard input succeeds with 0 bytes
  // instead of waiting.
  EXPECT_EQ(files_->Read(0, buf, sizeof buf, &n), kDosOk);
  EXPECT_EQ(n, 0);
}

// Fills C:\FIND with names for the search tests and makes it the current directory, so a bare
// pattern searches there. The base SetUp has to run first, because Dir and Put need base_ and
// SetAttributes needs files_. Dup.txt and DUP.TXT become one name for DOS; their texts differ in
// length, so a test can tell which of them is shown. The host file system must therefore be
// case-sensitive.
class DosFindTest : public DosFilesTest {
 protected:
  void SetUp() override {
    DosFilesTest::SetUp();
    Dir("c/find");
    Dir("c/find/SUBDIR");
    Put("c/find/a.txt", "hello");
    Put("c/find/B.TXT", "b");
    Put("c/find/c.doc", "c");
    Put("c/find/readme", "r");
    Put("c/find/Dup.txt", "lowercase");
    Put("c/find/DUP.TXT", "upper");
    Put("c/find/HID.TXT", "h");
    Put("c/find/SYS.TXT", "s");
    // Invisible to DOS: not 8.3 names, or device names.
    Put("c/find/LONGFILENAME.TXT", "x");
    Put("c/find/sp ace.txt", "x");
    Put("c/find/.hidden", "x");
    Put("c/find/x.txt~", "x");
    Put("c/find/trail.", "x");
    Put("c/find/lpt1.txt", "x");
    ASSERT_EQ(files_->SetAttributes("FIND\\HID.TXT", kAttrHidden | kAttrArchive), kDosOk);
    ASSERT_EQ(files_->SetAttributes("FIND\\SYS.TXT", kAttrSystem), kDosOk);
    ASSERT_EQ(files_->ChangeDirectory("FIND"), kDosOk);
  }
};

TEST_F(DosFindTest, WildcardsAndAttributesSelectTheEntries) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* pattern;
    uint16_t attributes;
    uint16_t error;
    Names names;
  } cases[] = {
      {"*.*", 0, kDosOk, {"A.TXT", "B.TXT", "C.DOC", "DUP.TXT", "README"}},
      {"*.*",
       0x16,
       kDosOk,
       {".", "..", "A.TXT", "B.TXT", "C.DOC", "DUP.TXT", "HID.TXT", "README", "SUBDIR", "SYS.TXT"}},
      {"*.*", kAttrHidden, kDosOk, {"A.TXT", "B.TXT", "C.DOC", "DUP.TXT", "HID.TXT", "README"}},
      {"*.*",
       kAttrDirectory,
       kDosOk,
       {".", "..", "A.TXT", "B.TXT", "C.DOC", "DUP.TXT", "README", "SUBDIR"}},
      {"*.TXT", 0, kDosOk, {"A.TXT", "B.TXT", "DUP.TXT"}},
      {"*.txt", 0x37, kDosOk, {"A.TXT", "B.TXT", "DUP.TXT", "HID.TXT", "SYS.TXT"}},
      {"?.TXT", 0, kDosOk, {"A.TXT", "B.TXT"}},
      {"*", 0, kDosOk, {"README"}},
      {"README.*", 0, kDosOk, {"README"}},
      {"READ????", 0, kDosOk, {"README"}},
      {"R*", 0, kDosOk, {"README"}},
      {"A*B.TXT", 0, kDosOk, {"A.TXT"}},
      {"*.T??", 0, kDosOk, {"A.TXT", "B.TXT", "DUP.TXT"}},
      {"b.txt", 0, kDosOk, {"B.TXT"}},
      {"C:\\FIND\\SUBDIR", kAttrDirectory, kDosOk, {"SUBDIR"}},
      {"SUBDIR", 0, kDosErrNoMoreFiles, {}},
      {"*.T?", 0, kDosErrNoMoreFiles, {}},
      {"?", 0, kDosErrNoMoreFiles, {}},
      {"LONGFILE.TXT", 0x37, kDosErrNoMoreFiles, {}},
      {"*.*", kAttrVolume, kDosErrNoMoreFiles, {}},
      {"NOSUCH\\*.*", 0x37, kDosErrPathNotFound, {}},
      {"*\\*.*", 0x37, kDosErrPathNotFound, {}},
      {"C:\\FIND\\", 0x37, kDosErrPathNotFound, {}},
      {"ABCDEFGHI.*", 0, kDosErrPathNotFound, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.attributes));
    // The impossible start value shows that FindAll really set the error.
    uint16_t e = 0xFFFF;
    Names got = FindAll(c.pattern, c.attributes, &e);
    EXPECT_EQ(e, c.error);
    EXPECT_EQ(got, c.names);
  }
  // The root has no "." and "..".
  uint16_t e = 0;
  EXPECT_EQ(FindAll("C:\\*.*", 0x16, &e), (Names{"FIND"}));
}

TEST_F(DosFindTest, TheRecordCarriesTheEntryAndCanBeCopied) {
  DosFindRecord r;
  ASSERT_EQ(files_->FindFirst("A.TXT", 0, &r), kDosOk);
  EXPECT_STREQ(r.name, "A.TXT");
  // The unary plus makes a plain copy of the value. EXPECT_EQ takes its arguments by reference,
  // and a reference should not be bound to a record field that may be unaligned.
  EXPECT_EQ(+r.size, 5u);
  EXPECT_EQ(r.attributes, kAttrArchive);
  uint16_t h = 0, date = 0, time = 0;
  ASSERT_EQ(files_->Open("A.TXT", kOpenRead, &h), kDosOk);
  ASSERT_EQ(files_->GetFileTime(h, &date, &time), kDosOk);
  files_->Close(h);
  EXPECT_EQ(+r.date, date);
  EXPECT_EQ(+r.time, time);
  // The name takes five of the 13 bytes, and the other eight must be zero, so no bytes of an
  // earlier name remain in the field.
  for (int i = 5; i < 13; ++i) EXPECT_EQ(r.name[i], '\0');

  ASSERT_EQ(files_->FindFirst("*.TXT", 0, &r), kDosOk);
  EXPECT_STREQ(r.name, "A.TXT");
  DosFindRecord copy;
  // A program may move its transfer area during a search, so a bytewise copy has to carry
  // everything needed to go on. Moving r on to B.TXT must not move the copy.
  memcpy(&copy, &r, sizeof r);
  ASSERT_EQ(files_->FindNext(&r), kDosOk);
  EXPECT_STREQ(r.name, "B.TXT");
  // The copy goes on from where it was taken, independently of the original.
  ASSERT_EQ(files_->FindNext(&copy), kDosOk);
  EXPECT_STREQ(copy.name, "B.TXT");
  ASSERT_EQ(files_->FindNext(&copy), kDosOk);
  EXPECT_STREQ(copy.name, "DUP.TXT");
  EXPECT_EQ(+copy.size, 5u);  // the upper-case spelling is the one DOS sees
  // Asked twice on purpose: a finished search stays finished and does not start again.
  EXPECT_EQ(files_->FindNext(&copy), kDosErrNoMoreFiles);
  EXPECT_EQ(files_->FindNext(&copy), kDosErrNoMoreFiles);
  ASSERT_EQ(files_->FindNext(&r), kDosOk);
  EXPECT_STREQ(r.name, "DUP.TXT");
}

// The state in reserved comes from the caller's memory, so FindNext has to recognise a record it
// did not fill in. The records tried are all zeros, all ones, 200 pseudo-random ones and real ones
// with a single bit changed; each must give no more files.
TEST_F(DosFindTest, GarbageRecordsFailCleanly) {
  DosFindRecord r;
  memset(&r, 0, sizeof r);
  EXPECT_EQ(files_->FindNext(&r), kDosErrNoMoreFiles);
  memset(&r, 0xFF, sizeof r);
  EXPECT_EQ(files_->FindNext(&r), kDosErrNoMoreFiles);
  uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    for (uint8_t& b : r.reserved) {
      // The fixed seed makes a failing round repeatable. The unsigned arithmetic wraps by
      // definition, and the byte is taken from bit 16 up because the low bits of such a generator
      // repeat after short cycles.
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    EXPECT_EQ(files_->FindNext(&r), kDosErrNoMoreFiles);
  }
  EXPECT_EQ(files_->FindNext(nullptr), kDosErrNoMoreFiles);
  // Any change to a live record's state is caught.
  DosFindRecord good;
  ASSERT_EQ(files_->FindFirst("*.*", 0, &good), kDosOk);
  for (size_t i = 0; i < sizeof good.reserved; ++i) {
    SCOPED_TRACE(i);
    // Only the copy is damaged, one bit in each reserved byte in turn. The untouched record has to
    // continue afterwards, which shows that the bad copies did not disturb the search it belongs
    // to.
    DosFindRecord bad = good;
    bad.reserved[i] ^= 0x01;
    EXPECT_EQ(files_->FindNext(&bad), kDosErrNoMoreFiles);
  }
  EXPECT_EQ(files_->FindNext(&good), kDosOk);
  // A failed find-first leaves a record that cannot be continued.
  EXPECT_EQ(files_->FindFirst("NOTHING.*", 0, &r), kDosErrNoMoreFiles);
  EXPECT_EQ(files_->FindNext(&r), kDosErrNoMoreFiles);
}

// old is not used again while 600 newer searches start, and it is dropped. kept is advanced at i =
// 0, 150, 300 and 450, which with its first result makes the five names the pattern finds. Its
// final no more files is therefore a normal end, since each ASSERT_EQ in the loop proved it alive.
TEST_F(DosFindTest, OldSearchesEndCleanlyWhenManyNewOnesWereStarted) {
  DosFindRecord old, kept;
  ASSERT_EQ(files_->FindFirst("*.*", 0, &old), kDosOk);
  ASSERT_EQ(files_->FindFirst("*.*", 0, &kept), kDosOk);
  for (int i = 0; i < 600; ++i) {
    DosFindRecord r;
    ASSERT_EQ(files_->FindFirst("B.TXT", 0, &r), kDosOk);
    if (i % 150 == 0) {
      ASSERT_EQ(files_->FindNext(&kept), kDosOk);  // in use: kept alive
    }
  }
  EXPECT_EQ(files_->FindNext(&old), kDosErrNoMoreFiles);
  EXPECT_EQ(files_->FindNext(&kept), kDosErrNoMoreFiles);  // five names, all seen
}

// The read-only bit lives in the host's write permission, while hidden and system have no
// counterpart there and are kept aside by DosFiles. A file whose attributes were not set shows the
// archive bit. The steps build on each other, as A.TXT goes from read-only to writable and is then
// written to.
TEST_F(DosFilesTest, AttributesRoundTripThroughTheHostAndTheOverlay) {
  Put("c/A.TXT", "a");
  Dir("c/DIR");
  uint16_t attr = 0, h = 0, n = 0;
  ASSERT_EQ(files_->GetAttributes("A.TXT", &attr), kDosOk);
  EXPECT_EQ(attr, kAttrArchive);
  ASSERT_EQ(files_->GetAttributes("DIR", &attr), kDosOk);
  EXPECT_EQ(attr, kAttrDirectory);
  ASSERT_EQ(files_->SetAttributes("A.TXT", kAttrReadOnly | kAttrHidden | kAttrSystem), kDosOk);
  ASSERT_EQ(files_->GetAttributes("a.txt", &attr), kDosOk);
  EXPECT_EQ(attr, kAttrReadOnly | kAttrHidden | kAttrSystem);
  // All three host write bits must be off, for group and others as well as for the owner.
  EXPECT_EQ(Mode("c/A.TXT") & 0222, 0u);
  EXPECT_EQ(files_->Open("A.TXT", kOpenReadWrite, &h), kDosErrAccessDenied);
  EXPECT_EQ(files_->Delete("A.TXT"), kDosErrAccessDenied);
  // Clearing read-only gives the owner write bit back; a write sets the archive bit again.
  ASSERT_EQ(files_->SetAttributes("A.TXT", 0), kDosOk);
  EXPECT_NE(Mode("c/A.TXT") & S_IWUSR, 0u);
  ASSERT_EQ(files_->GetAttributes("A.TXT", &attr), kDosOk);
  EXPECT_EQ(attr, 0);
  ASSERT_EQ(files_->Open("A.TXT", kOpenWrite, &h), kDosOk);
  EXPECT_EQ(files_->Write(h, "b", 1, &n), kDosOk);
  files_->Close(h);
  ASSERT_EQ(files_->GetAttributes("A.TXT", &attr), kDosOk);
  EXPECT_EQ(attr, kAttrArchive);
  // Directories keep their bits in the overlay; the directory bit cannot be given to a file.
  ASSERT_EQ(files_->SetAttributes("DIR", kAttrDirectory | kAttrHidden | kAttrReadOnly), kDosOk);
  ASSERT_EQ(files_->GetAttributes("DIR", &attr), kDosOk);
  EXPECT_EQ(attr, kAttrDirectory | kAttrHidden | kAttrReadOnly);
  // For a directory the read-only bit leaves the host mode alone; taking away its write permission
  // would stop files from being created in it.
  EXPECT_EQ(Mode("c/DIR"), 0700u);
  EXPECT_EQ(files_->SetAttributes("A.TXT", kAttrDirectory), kDosErrAccessDenied);
  EXPECT_EQ(files_->SetAttributes("A.TXT", kAttrVolume), kDosErrAccessDenied);
  EXPECT_EQ(files_->SetAttributes("A.TXT", 0x80), kDosErrAccessDenied);
  EXPECT_EQ(files_->SetAttributes("MISSING", 0), kDosErrFileNotFound);
  EXPECT_EQ(files_->SetAttributes("D:\\FILE.TXT", 0), kDosErrAccessDenied);
  EXPECT_EQ(files_->GetAttributes("MISSING", &attr), kDosErrFileNotFound);
  EXPECT_EQ(files_->GetAttributes("NODIR\\X", &attr), kDosErrPathNotFound);
  EXPECT_EQ(files_->GetAttributes("C:\\", &attr), kDosErrPathNotFound);
  EXPECT_EQ(files_->extended_error().code, kDosErrPathNotFound);
  EXPECT_EQ(files_->extended_error().error_class, 8);
}

// The seconds are even because DOS keeps them in steps of two; an odd value would not survive the
// round trip. A handle opened for reading is enough to set the time, provided the drive is
// writable.
TEST_F(DosFilesTest, FileTimesAreDosWordsInLocalTime) {
  Put("c/T.TXT", "t");
  uint16_t h = 0, date = 0, time = 0;
  ASSERT_EQ(files_->Open("T.TXT", kOpenRead, &h), kDosOk);
  const uint16_t kDate = DosDateWord(2001, 2, 3), kTime = DosTimeWord(4, 5, 6);
  ASSERT_EQ(files_->SetFileTime(h, kDate, kTime), kDosOk);
  ASSERT_EQ(files_->GetFileTime(h, &date, &time), kDosOk);
  EXPECT_EQ(date, kDate);
  EXPECT_EQ(time, kTime);
  files_->Close(h);
  struct stat st;
  ASSERT_EQ(stat(Host("c/T.TXT").c_str(), &st), 0);
  struct tm tm;
  // Converts the host's time with the local time zone and expects the very numbers that were
  // packed into the DOS words.
  localtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2001);
  EXPECT_EQ(tm.tm_mon + 1, 2);
  EXPECT_EQ(tm.tm_mday, 3);
  EXPECT_EQ(tm.tm_hour, 4);
  EXPECT_EQ(tm.tm_min, 5);
  EXPECT_EQ(tm.tm_sec, 6);
  DosFindRecord r;
  ASSERT_EQ(files_->FindFirst("T.TXT", 0, &r), kDosOk);
  EXPECT_EQ(+r.date, kDate);
  EXPECT_EQ(+r.time, kTime);
  // A host time before 1980 shows as the first DOS day.
  struct timespec old[2] = {{0, UTIME_OMIT}, {86400 * 365, 0}};
  // 86400 * 365 seconds is one year after the Unix epoch, so the file dates from about the start
  // of 1971 in any time zone. UTIME_OMIT leaves the access time as it is. The words expected are
  // 0x0021 and 0, midnight on 1 January 1980.
  ASSERT_EQ(utimensat(AT_FDCWD, Host("c/T.TXT").c_str(), old, 0), 0);
  ASSERT_EQ(files_->Open("T.TXT", kOpenRead, &h), kDosOk);
  ASSERT_EQ(files_->GetFileTime(h, &date, &time), kDosOk);
  EXPECT_EQ(date, 0x0021);
  EXPECT_EQ(time, 0);
  files_->Close(h);
  // Not on a read-only drive.
  ASSERT_EQ(files_->Open("D:\\FILE.TXT", kOpenRead, &h), kDosOk);
  EXPECT_EQ(files_->SetFileTime(h, kDate, kTime), kDosErrAccessDenied);
  files_->Close(h);
}

TEST_F(DosFilesTest, DeleteRenameAndDirectoriesFailWithTheDosErrorOfEachCause) {
  Put("c/A.TXT", "a");
  Put("c/B.TXT", "b");
  Put("c/RO.TXT", "r", 0400);
  Dir("c/DIR");
  Dir("c/FULL");
  Put("c/FULL/X", "x");
  Dir("c/HOSTONLY");
  Put("c/HOSTONLY/not an 8.3 name", "x");
  // The calls run in the order written while this table is initialised, before the loop looks at
  // any result. Each is expected to fail and change nothing, so the rows do not affect one
  // another; a row that succeeds could upset the ones after it.
  struct Case {
    const char* what;
    uint16_t got, error;
  } cases[] = {
      {"delete missing", files_->Delete("MISSING"), kDosErrFileNotFound},
      {"delete in missing dir", files_->Delete("NODIR\\X"), kDosErrPathNotFound},
      {"delete dir", files_->Delete("DIR"), kDosErrAccessDenied},
      {"delete read-only", files_->Delete("RO.TXT"), kDosErrAccessDenied},
      {"delete on read-only drive", files_->Delete("D:\\FILE.TXT"), kDosErrAccessDenied},
      {"delete wildcard", files_->Delete("*.TXT"), kDosErrPathNotFound},
      {"rename across drives", files_->Rename("A.TXT", "D:\\A.TXT"), kDosErrNotSameDevice},
      {"rename missing", files_->Rename("MISSING", "X"), kDosErrFileNotFound},
      {"rename onto existing", files_->Rename("A.TXT", "b.txt"), kDosErrAccessDenied},
      {"rename into missing dir", files_->Rename("A.TXT", "NODIR\\A.TXT"), kDosErrPathNotFound},
      {"rename on read-only drive", files_->Rename("D:\\FILE.TXT", "D:\\X"), kDosErrAccessDenied},
      {"rename dir to other parent", files_->Rename("FULL", "DIR\\FULL"), kDosErrAccessDenied},
      {"mkdir existing dir", files_->MakeDirectory("DIR"), kDosErrAccessDenied},
      {"mkdir existing file", files_->MakeDirectory("a.txt"), kDosErrAccessDenied},
      {"mkdir root", files_->MakeDirectory("C:\\"), kDosErrAccessDenied},
      {"mkdir in missing dir", files_->MakeDirectory("NODIR\\X"), kDosErrPathNotFound},
      {"mkdir on read-only drive", files_->MakeDirectory("D:\\X"), kDosErrAccessDenied},
      {"rmdir not empty", files_->RemoveDirectory("FULL"), kDosErrAccessDenied},
      {"rmdir holding host-only names", files_->RemoveDirectory("HOSTONLY"), kDosErrAccessDenied},
      {"rmdir missing", files_->RemoveDirectory("NODIR"), kDosErrPathNotFound},
      {"rmdir file", files_->RemoveDirectory("A.TXT"), kDosErrPathNotFound},
      {"rmdir current (root)", files_->RemoveDirectory("C:\\"), kDosErrCurrentDirectory},
      {"chdir file", files_->ChangeDirectory("A.TXT"), kDosErrPathNotFound},
      {"chdir bad drive", files_->ChangeDirectory("Q:\\"), kDosErrPathNotFound},
  };
  // The results were stored above, so the loop only compares them, and what names the row that
  // failed.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.error) << c.what;
  EXPECT_EQ(Get("c/A.TXT"), "a");
  EXPECT_EQ(Get("c/B.TXT"), "b");
  EXPECT_TRUE(Exists("c/FULL/X"));

  // What works: a file moves between directories; a directory is renamed in place.
  EXPECT_EQ(files_->Rename("A.TXT", "DIR\\moved.txt"), kDosOk);
  EXPECT_EQ(Get("c/DIR/MOVED.TXT"), "a");
  EXPECT_EQ(files_->Rename("DIR", "NEWDIR"), kDosOk);
  EXPECT_TRUE(Exists("c/NEWDIR/MOVED.TXT"));
  EXPECT_EQ(files_->MakeDirectory("made"), kDosOk);
  EXPECT_EQ(Mode("c/MADE"), 0700u);
  ASSERT_EQ(files_->ChangeDirectory("MADE"), kDosOk);
  EXPECT_EQ(files_->RemoveDirectory("\\MADE"), kDosErrCurrentDirectory);
  EXPECT_EQ(files_->Rename("\\MADE", "\\OTHER"), kDosErrAccessDenied);
  // With MADE current the root is no longer the current directory, so the refusal changes from
  // current directory, as in the table above, to access denied.
  EXPECT_EQ(files_->RemoveDirectory("C:\\"), kDosErrAccessDenied);
  ASSERT_EQ(files_->ChangeDirectory(".."), kDosOk);
  EXPECT_EQ(files_->RemoveDirectory("MADE"), kDosOk);
  EXPECT_FALSE(Exists("c/MADE"));
  EXPECT_EQ(files_->Delete("B.TXT"), kDosOk);
  EXPECT_FALSE(Exists("c/B.TXT"));
  // A directory path longer than 63 characters cannot be made.
  std::string deep;
  // Each name has eight characters, so seven of them with six backslashes make 7 * 8 + 6 = 62,
  // still within the limit. Adding \MORE makes 67. The levels are made one by one because
  // MakeDirectory needs the parent to exist.
  for (int i = 0; i < 7; ++i) {
    if (i != 0) deep += '\\';
    deep += "DIRNAME";
    deep += std::to_string(i);
    ASSERT_EQ(files_->MakeDirectory(deep.c_str()), kDosOk) << deep;
  }
  EXPECT_EQ(files_->MakeDirectory((deep + "\\MORE").c_str()), kDosErrPathNotFound);
}

TEST_F(DosFilesTest, CurrentDirectoriesAndDrives) {
  Dir("c/dir");
  Dir("c/dir/sub");
  Dir("d/SUB");
  // Room for the longest directory path of 63 characters and its terminator. The result has
  // neither a drive letter nor a leading backslash, so the root is an empty string.
  char buf[64];
  ASSERT_EQ(files_->GetCurrentDirectory(0, buf), kDosOk);
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(files_->ChangeDirectory("dir\\sub"), kDosOk);
  ASSERT_EQ(files_->GetCurrentDirectory(0, buf), kDosOk);
  EXPECT_STREQ(buf, "DIR\\SUB");
  ASSERT_EQ(files_->ChangeDirectory(".."), kDosOk);
  // Two ways of numbering drives are in use. GetCurrentDirectory, GetMediaId and DiskFree take 0
  // for the current drive and 1 for A, so C is 3. current_drive, SetCurrentDrive and DriveValid
  // count from 0 for A, so C is 2.
  ASSERT_EQ(files_->GetCurrentDirectory(3, buf), kDosOk);
  EXPECT_STREQ(buf, "DIR");
  // Another drive's directory changes without changing the current drive.
  ASSERT_EQ(files_->ChangeDirectory("D:\\SUB"), kDosOk);
  EXPECT_EQ(files_->current_drive(), 2);
  ASSERT_EQ(files_->GetCurrentDirectory(4, buf), kDosOk);
  EXPECT_STREQ(buf, "SUB");
  EXPECT_EQ(files_->GetCurrentDirectory(5, buf), kDosErrInvalidDrive);
  EXPECT_EQ(files_->GetCurrentDirectory(27, buf), kDosErrInvalidDrive);
  EXPECT_EQ(files_->HostPath("D:FILE.TXT"), Host("d/SUB/FILE.TXT"));
  EXPECT_EQ(files_->SetCurrentDrive(3), 26);
  EXPECT_EQ(files_->current_drive(), 3);
  EXPECT_EQ(files_->HostPath("..\\FILE.TXT"), Host("d/FILE.TXT"));
  // The return value is 26 whether or not the drive exists, so a failure shows only in the
  // extended error and in the unchanged current drive.
  EXPECT_EQ(files_->SetCurrentDrive(9), 26);
  EXPECT_EQ(files_->current_drive(), 3);
  EXPECT_EQ(files_->extended_error().code, kDosErrInvalidDrive);
  EXPECT_TRUE(files_->DriveValid(2));
  EXPECT_TRUE(files_->DriveValid(3));
  EXPECT_FALSE(files_->DriveValid(0));
  EXPECT_FALSE(files_->DriveValid(26));
  uint32_t serial = 0;
  // Drive 0 now means D, since SetCurrentDrive(3) made it current; the serial is the one Make gave
  // to D.
  EXPECT_EQ(files_->GetMediaId(0, &serial), kDosOk);
  EXPECT_EQ(serial, 0xCAFEF00Du);
  EXPECT_EQ(files_->GetMediaId(3, &serial), kDosOk);
  EXPECT_EQ(serial, 0x12345678u);
  EXPECT_EQ(files_->GetMediaId(26, &serial), kDosErrInvalidDrive);
  DosDiskFree df;
  ASSERT_EQ(files_->DiskFree(3, &df), kDosOk);
  EXPECT_EQ(df.bytes_per_sector, 512);
  // x & (x - 1) clears the lowest set bit and is 0 only for a power of two: 8 & 7 is 0, while 6 &
  // 5 is 4.
  EXPECT_TRUE(df.sectors_per_cluster >= 1 && df.sectors_per_cluster <= 64 &&
              (df.sectors_per_cluster & (df.sectors_per_cluster - 1)) == 0);
  EXPECT_GT(df.total_clusters, 0);
  EXPECT_LE(df.available_clusters, df.total_clusters);
  EXPECT_EQ(files_->DiskFree(5, &df), kDosErrInvalidDrive);
  EXPECT_EQ(files_->DiskFree(0, nullptr), kDosErrInvalidFunction);
}

// Two limits are tested apart. First the system file table is small and the handle table roomy,
// then the other way round, so the same error can be traced to one cause each time.
TEST_F(DosFilesTest, HandlesAndTheSystemFileTableRunOut) {
  Put("c/F.TXT", "f");
  Make(8, 20);  // FILES=8: CON, AUX and PRN take three entries
  EXPECT_EQ(files_->files(), 8);
  EXPECT_EQ(files_->files_in_use(), 3);
  uint16_t info = 0;
  EXPECT_EQ(files_->DeviceInfo(1, &info), kDosOk);
  EXPECT_EQ(info, 0x80D3);
  EXPECT_EQ(files_->DeviceInfo(4, &info), kDosOk);
  EXPECT_EQ(info, 0x80C0);
  std::vector<uint16_t> open;
  for (int i = 0; i < 5; ++i) {
    uint16_t h = 0;
    ASSERT_EQ(files_->Open("F.TXT", kOpenRead, &h), kDosOk);
    // The standard handles 0 to 4 are taken from the start, so files begin at 5. The five opens
    // fill the entries left by the three devices: 3 + 5 = 8.
    EXPECT_EQ(h, 5 + i);
    open.push_back(h);
  }
  EXPECT_EQ(files_->files_in_use(), 8);
  uint16_t h = 0;
  EXPECT_EQ(files_->Open("F.TXT", kOpenRead, &h), kDosErrTooManyOpenFiles);
  EXPECT_EQ(files_->Open("NUL", kOpenRead, &h), kDosErrTooManyOpenFiles);
  EXPECT_EQ(files_->Create("G.TXT", 0, &h), kDosErrTooManyOpenFiles);
  // The shortage has to be noticed before the host file is made, or the failed Create would leave
  // an empty file behind.
  EXPECT_FALSE(Exists("c/G.TXT"));
  // A duplicate shares its entry.
  uint16_t dup = 0;
  ASSERT_EQ(files_->Duplicate(open[0], &dup), kDosOk);
  EXPECT_EQ(dup, 10);
  EXPECT_EQ(files_->files_in_use(), 8);
  // This handle is the only one on its entry, so the entry becomes free. Closing open[0] would not
  // have freed one, since dup still shares it.
  EXPECT_EQ(files_->Close(open[2]), kDosOk);
  EXPECT_EQ(files_->files_in_use(), 8 - 1);
  ASSERT_EQ(files_->Open("F.TXT", kOpenRead, &h), kDosOk);
  EXPECT_EQ(h, open[2]);  // the lowest free handle

  // Eight handles less the five standard ones leave 5, 6 and 7. Only six of the 40 file entries
  // are in use by then, so the next failure comes from the handle table; Duplicate fails too, as
  // it needs a free handle even though it shares an entry.
  Make(40, 8);  // a handle table of 8
  for (int i = 0; i < 3; ++i) ASSERT_EQ(files_->Open("F.TXT", kOpenRead, &h), kDosOk);
  EXPECT_EQ(h, 7);
  EXPECT_EQ(files_->Open("F.TXT", kOpenRead, &h), kDosErrTooManyOpenFiles);
  EXPECT_EQ(files_->extended_error().error_class, 1);
  EXPECT_EQ(files_->Duplicate(5, &dup), kDosErrTooManyOpenFiles);
  // A closed standard handle is the lowest free one again, as DOS redirection relies on.
  EXPECT_EQ(files_->Close(0), kDosOk);
  ASSERT_EQ(files_->Open("F.TXT", kOpenRead, &h), kDosOk);
  EXPECT_EQ(h, 0);
  // Three device entries and four files. Closing handle 0 did not free the CON entry, because
  // standard output and standard error still use it.
  EXPECT_EQ(files_->files_in_use(), 3 + 4);
}

}  // namespace
}  // namespace machine
