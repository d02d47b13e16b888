// DOS's int 21h file functions as a program reaches them: registers in, registers and carry
// out, the callers' buffers in conventional memory, and every pointer checked before use.
#include "machine/dosfileservice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "machine/dosfile.h"
#include "machine/machine.h"
#include "tempfolder.h"

namespace machine {
namespace {

using Bytes = std::vector<uint8_t>;

// Where the tests put their paths and buffers: a free spot of conventional memory.
constexpr uint16_t kSeg = 0x3000;
constexpr uint16_t kPathAt = 0x0000;
constexpr uint16_t kSecondPathAt = 0x0080;
constexpr uint16_t kBufferAt = 0x0100;

class DosFileServiceTest : public ::testing::Test {
 protected:
  DosFileServiceTest() {
    folder_ = MakeTempFolder("dosfileservice");
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    cfg.frontend = Frontend::kHeadless;
    cfg.drives = {{'C', folder_, false, 0x1234ABCD}, {'A', folder_ + "/a", false, 0x0BADF00D}};
    std::filesystem::create_directory(folder_ + "/a");
    m_ = std::make_unique<Machine>(cfg);
  }
  ~DosFileServiceTest() override {
    m_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  Arena& arena() { return m_->arena(); }
  void Put(FarPtr at, const std::string& text) {
    std::memcpy(arena().At(at, static_cast<uint32_t>(text.size() + 1)), text.c_str(),
                text.size() + 1);
  }
  Bytes Get(FarPtr at, uint32_t count) {
    const uint8_t* p = arena().At(at, count);
    return Bytes(p, p + count);
  }
  // int 21h with AX and the registers the call takes; the registers as DOS left them.
  Regs Dos(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t ds = kSeg) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.ds = ds;
    r.es = kSeg;
    r.di = kSecondPathAt;
    r.si = kBufferAt;
    m_->Int(0x21, r);
    return r;
  }
  Regs OnPath(uint16_t ax, const std::string& path, uint16_t cx = 0) {
    Put(FarPtr{kSeg, kPathAt}, path);
    return Dos(ax, 0, cx, kPathAt);
  }
  void WriteHostFile(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
  }

  std::string folder_;
  std::unique_ptr<Machine> m_;
};

void ExpectError(const Regs& r, uint16_t error) {
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, error);
}

// A file's life through its handle: create, write, seek (CX:DX in, DX:AX out), read, the
// device information, a duplicate, the file time, commit and close; then the closed handle's
// failure and the extended error that reports it.
TEST_F(DosFileServiceTest, HandleCallsFollowDosRegisterConventions) {
  Regs create = OnPath(0x3C00, "C:\\DATA.BIN");
  ASSERT_FALSE(create.carry());
  const uint16_t handle = create.ax;
  Put(FarPtr{kSeg, kBufferAt}, "hello, world");
  Regs write = Dos(0x4000, handle, 12, kBufferAt);
  EXPECT_FALSE(write.carry());
  EXPECT_EQ(write.ax, 12);

  // 70000 (1:1170h) from the start, then -65530 from there: DX:AX the new positions.
  Regs far = Dos(0x4200, handle, 0x0001, 0x1170);
  EXPECT_FALSE(far.carry());
  EXPECT_EQ(far.dx, 0x0001);
  EXPECT_EQ(far.ax, 0x1170);
  Regs back = Dos(0x4201, handle, 0xFFFF, 0x0006);
  EXPECT_EQ(back.dx, 0x0000);
  EXPECT_EQ(back.ax, 70000 - 65530);
  Regs end = Dos(0x4202, handle, 0, 0);
  EXPECT_EQ(end.dx, 0);
  EXPECT_EQ(end.ax, 12);
  ExpectError(Dos(0x4203, handle), kDosErrInvalidFunction);

  Dos(0x4200, handle, 0, 7);
  Regs read = Dos(0x3F00, handle, 100, kBufferAt + 0x40);
  EXPECT_FALSE(read.carry());
  EXPECT_EQ(read.ax, 5);
  EXPECT_EQ(Get(FarPtr{kSeg, kBufferAt + 0x40}, 5), (Bytes{'w', 'o', 'r', 'l', 'd'}));

  Regs info = Dos(0x4400, handle);
  EXPECT_FALSE(info.carry());
  EXPECT_EQ(info.dx & 0x80, 0);     // a file, not a device
  EXPECT_EQ(info.dx & 0x3F, 2);     // on drive C
  Regs copy = Dos(0x4500, handle);  // a second handle on the same file
  EXPECT_FALSE(copy.carry());
  EXPECT_NE(copy.ax, handle);

  const uint16_t date = DosDateWord(2024, 5, 17), time = DosTimeWord(13, 45, 30);
  EXPECT_FALSE(Dos(0x5701, handle, time, date).carry());
  Regs stamp = Dos(0x5700, handle);
  EXPECT_FALSE(stamp.carry());
  EXPECT_EQ(stamp.cx, time);
  EXPECT_EQ(stamp.dx, date);
  EXPECT_FALSE(Dos(0x6800, handle).carry());
  EXPECT_FALSE(Dos(0x3E00, handle).carry());
  EXPECT_FALSE(Dos(0x3E00, copy.ax).carry());

  ExpectError(Dos(0x3E00, handle), kDosErrInvalidHandle);
  Regs why = Dos(0x5900);
  EXPECT_EQ(why.ax, kDosErrInvalidHandle);
  EXPECT_EQ(why.bh(), 7);  // application error
  EXPECT_EQ(why.bl(), 4);  // abort
  EXPECT_EQ(why.ch(), 1);  // unknown locus
}

// The path calls: directories made, entered, named and removed, attributes, rename (DS:DX to
// ES:DI), create-new on an existing file, delete, and each failure's DOS error.
TEST_F(DosFileServiceTest, PathCallsAnswerThroughTheCallersStrings) {
  EXPECT_FALSE(OnPath(0x3900, "C:\\WORK").carry());
  ExpectError(OnPath(0x3900, "C:\\WORK"), kDosErrAccessDenied);
  EXPECT_FALSE(OnPath(0x3B00, "C:\\WORK").carry());
  Regs cwd = Dos(0x4700, 0, 0, 0x0000);  // DL = 0: the current drive, into DS:SI
  EXPECT_FALSE(cwd.carry());
  EXPECT_EQ(cwd.ax, 0x0100);
  EXPECT_EQ(Get(FarPtr{kSeg, kBufferAt}, 5), (Bytes{'W', 'O', 'R', 'K', 0}));
  ExpectError(Dos(0x4700, 0, 0, 0x0005), kDosErrInvalidDrive);  // E: is not mapped
  EXPECT_FALSE(OnPath(0x3B00, "\\").carry());
  ExpectError(OnPath(0x3B00, "C:\\NOWHERE"), kDosErrPathNotFound);

  WriteHostFile("OLD.TXT", "text");
  Regs attributes = OnPath(0x4300, "C:\\OLD.TXT");
  EXPECT_FALSE(attributes.carry());
  EXPECT_FALSE(OnPath(0x4301, "C:\\OLD.TXT", kAttrReadOnly).carry());
  EXPECT_EQ(OnPath(0x4300, "C:\\OLD.TXT").cx & kAttrReadOnly, kAttrReadOnly);
  ExpectError(OnPath(0x4302, "C:\\OLD.TXT"), kDosErrInvalidFunction);
  EXPECT_FALSE(OnPath(0x4301, "C:\\OLD.TXT", 0).carry());

  Put(FarPtr{kSeg, kSecondPathAt}, "C:\\WORK\\NEW.TXT");
  EXPECT_FALSE(OnPath(0x5600, "C:\\OLD.TXT").carry());
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/WORK/NEW.TXT"));
  ExpectError(OnPath(0x3D00, "C:\\OLD.TXT"), kDosErrFileNotFound);
  ExpectError(OnPath(0x5B00, "C:\\WORK\\NEW.TXT"), kDosErrFileExists);
  ExpectError(OnPath(0x3A00, "C:\\WORK"), kDosErrAccessDenied);  // not empty
  EXPECT_FALSE(OnPath(0x4100, "C:\\WORK\\NEW.TXT").carry());
  ExpectError(OnPath(0x4100, "C:\\WORK\\NEW.TXT"), kDosErrFileNotFound);
  EXPECT_FALSE(OnPath(0x3A00, "C:\\WORK").carry());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/WORK"));
}

// Find first and next fill the 43-byte record at the disk transfer address, which is PSP:0080h
// once a program runs and wherever AH=1Ah puts it; the record's fields sit at DOS's offsets.
TEST_F(DosFileServiceTest, FindFillsTheRecordAtTheDiskTransferAddress) {
  ExpectError(OnPath(0x4E00, "C:\\*.*"), kDosErrInvalidFunction);  // no program, no address
  const uint16_t psp = m_->StartProgram("C:\\FARSCOPE.EXE", "");
  Regs dta = Dos(0x2F00);
  EXPECT_EQ(dta.es, psp);
  EXPECT_EQ(dta.bx, 0x0080);

  Regs create = OnPath(0x3C00, "C:\\DATA.TXT");
  Put(FarPtr{kSeg, kBufferAt}, "12345");
  Dos(0x4000, create.ax, 5, kBufferAt);
  Dos(0x5701, create.ax, DosTimeWord(13, 45, 30), DosDateWord(2024, 5, 17));
  Dos(0x3E00, create.ax);
  WriteHostFile("OTHER.TXT", "");

  Dos(0x1A00, 0, 0, 0x0200);  // DS:DX = 3000:0200
  dta = Dos(0x2F00);
  EXPECT_EQ(dta.es, kSeg);
  EXPECT_EQ(dta.bx, 0x0200);
  ASSERT_FALSE(OnPath(0x4E00, "C:\\DATA.*").carry());
  // +15h attribute (archive), +16h time 6DAFh, +18h date 58B1h, +1Ah size 5, +1Eh the name.
  const Bytes fields = {0x20, 0xAF, 0x6D, 0xB1, 0x58, 0x05, 0x00, 0x00, 0x00,
                        'D',  'A',  'T',  'A',  '.',  'T',  'X',  'T',  0x00};
  EXPECT_EQ(Get(FarPtr{kSeg, 0x0215}, static_cast<uint32_t>(fields.size())), fields);

  // Find next continues from what the record at the address holds.
  std::vector<std::string> names;
  ASSERT_FALSE(OnPath(0x4E00, "C:\\*.TXT").carry());
  do {
    names.emplace_back(reinterpret_cast<const char*>(arena().At(FarPtr{kSeg, 0x021E}, 13)));
  } while (!Dos(0x4F00).carry());
  EXPECT_EQ(Dos(0x4F00).ax, kDosErrNoMoreFiles);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DATA.TXT", "OTHER.TXT"}));
  ExpectError(OnPath(0x4E00, "C:\\*.BAK"), kDosErrNoMoreFiles);
}

// The media id record (AX=440Dh CX=0866h) and the disk free figures of a drive (AH=36h).
TEST_F(DosFileServiceTest, MediaIdRecordAndDiskFree) {
  struct Case {
    const char* name;
    uint8_t drive;
    Bytes record;
  };
  const Case cases[] = {
      {"the current drive, C:", 0, {0x00, 0x00, 0xCD, 0xAB, 0x34, 0x12, 'N', 'O', ' ',
                                    'N',  'A',  'M',  'E',  ' ',  ' ',  ' ', ' ', 'F',
                                    'A',  'T',  '1',  '6',  ' ',  ' ',  ' '}},
      {"a floppy drive, A:", 1, {0x00, 0x00, 0x0D, 0xF0, 0xAD, 0x0B, 'N', 'O', ' ',
                                 'N',  'A',  'M',  'E',  ' ',  ' ',  ' ', ' ', 'F',
                                 'A',  'T',  '1',  '2',  ' ',  ' ',  ' '}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arena().Fill(Linear(FarPtr{kSeg, kBufferAt}), 0, kDosMediaIdSize + 1);
    Regs r = Dos(0x440D, c.drive, 0x0866, kBufferAt);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(Get(FarPtr{kSeg, kBufferAt}, kDosMediaIdSize + 1), [&] {
      Bytes b = c.record;
      b.push_back(0);  // nothing written past the record
      return b;
    }());
  }
  ExpectError(Dos(0x440D, 5, 0x0866, kBufferAt), kDosErrInvalidDrive);
  ExpectError(Dos(0x440D, 3, 0x0846, kBufferAt), kDosErrInvalidFunction);  // set media id

  Regs free = Dos(0x3600, 0, 0, 0x0003);
  EXPECT_FALSE(free.carry());
  EXPECT_GE(free.ax, 1);
  EXPECT_EQ(free.cx, 512);
  EXPECT_LE(free.bx, free.dx);
  EXPECT_EQ(Dos(0x3600, 0, 0, 0x0005).ax, 0xFFFF);
}

// A pointer that does not hold what the call needs fails the call with a DOS error, reported by
// the extended error too, and no byte outside the caller's segment is touched.
TEST_F(DosFileServiceTest, BadPointersFailTheCallWithoutTouchingMemory) {
  Regs create = OnPath(0x3C00, "C:\\DATA.BIN");
  const uint16_t handle = create.ax;
  Put(FarPtr{kSeg, kBufferAt}, std::string(200, 'x'));
  Dos(0x4000, handle, 200, kBufferAt);
  Dos(0x4200, handle, 0, 0);
  m_->StartProgram("C:\\FARSCOPE.EXE", "");

  // A path of 127 characters and its NUL is the longest DOS takes.
  std::string longest = "C:";
  for (int i = 0; i < 59; ++i) longest += "\\.";
  longest += "\\AB.TXT";
  ASSERT_EQ(longest.size(), 127u);
  WriteHostFile("AB.TXT", "");
  Regs open = OnPath(0x3D00, longest);
  EXPECT_FALSE(open.carry());
  Dos(0x3E00, open.ax);
  ExpectError(OnPath(0x3D00, longest + "X"), kDosErrPathNotFound);

  struct Case {
    const char* name;
    uint16_t ax, bx, cx, dx, ds;
    const char* text;  // put at DS:DX first, when given
    uint16_t error;
  };
  const Case cases[] = {
      {"a path without its NUL in 128 bytes", 0x3D00, 0, 0, kPathAt, kSeg,
       "C:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
       kDosErrPathNotFound},
      {"a path running past its segment's end", 0x4100, 0, 0, 0xFFFC, kSeg, nullptr,
       kDosErrPathNotFound},
      {"a path at the top of the address space", 0x3900, 0, 0, 0xFFFE, 0xFFFF, nullptr,
       kDosErrPathNotFound},
      {"a rename whose new path has no end", 0x5600, 0, 0, kPathAt, kSeg, "C:\\DATA.BIN",
       kDosErrPathNotFound},
      {"a read running past the segment's end", 0x3F00, handle, 32, 0xFFF0, kSeg, nullptr,
       kDosErrInvalidFunction},
      {"a write running past the segment's end", 0x4000, handle, 2, 0xFFFF, kSeg, nullptr,
       kDosErrInvalidFunction},
      {"a read at the top of the address space", 0x3F00, handle, 0x20, 0xFFF0, 0xFFFF, nullptr,
       kDosErrInvalidFunction},
      {"a media id record past the segment's end", 0x440D, 3, 0x0866, 0xFFF0, kSeg, nullptr,
       kDosErrInvalidFunction},
      {"a current directory buffer past the segment's end", 0x4700, 0, 0, 0, 0x3FFF, nullptr,
       kDosErrInvalidFunction},
      {"a find record past the segment's end", 0x4E00, 0, 0, kPathAt, kSeg, "C:\\*.*",
       kDosErrInvalidFunction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The caller's segment's last 64 bytes and the 64 behind them are marked; none may change.
    const uint32_t window = Linear(FarPtr{c.ds, 0xFFC0});
    const uint32_t window_size = std::min<uint32_t>(128, kArenaSize - window);
    arena().Fill(window, 0xEE, window_size);
    Put(FarPtr{kSeg, kSecondPathAt}, "C:\\NEW.BIN");
    if (c.ax == 0x5600) arena().Fill(Linear(FarPtr{kSeg, 0xFFF0}), 'A', 16);
    if (c.ax == 0x4E00) Dos(0x1A00, 0, 0, 0xFFE0);  // 43 bytes from FFE0h do not fit
    if (c.text != nullptr) Put(FarPtr{c.ds, c.dx}, c.text);
    if (c.ax == 0x4100) std::memcpy(arena().At(FarPtr{kSeg, 0xFFFC}, 4), "C:\\A", 4);
    const uint8_t* marked = arena().At(window, window_size);
    const Bytes before(marked, marked + window_size);
    Regs r;
    r.ax = c.ax;
    r.bx = c.bx;
    r.cx = c.cx;
    r.dx = c.dx;
    r.ds = c.ds;
    r.si = 0xFFD0;  // the current directory's 64 bytes from there cross the segment's end
    r.es = kSeg;
    r.di = c.ax == 0x5600 ? 0xFFF0 : kSecondPathAt;
    m_->Int(0x21, r);
    ExpectError(r, c.error);
    EXPECT_EQ(Dos(0x5900).ax, c.error);
    EXPECT_EQ(Bytes(marked, marked + window_size), before);
    Dos(0x1A00, 0, 0, 0x0200);
  }
  // The file is as it was, and its position too.
  Regs read = Dos(0x3F00, handle, 200, kBufferAt);
  EXPECT_EQ(read.ax, 200);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/NEW.BIN"));
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/DATA.BIN"));
}

}  // namespace
}  // namespace machine
