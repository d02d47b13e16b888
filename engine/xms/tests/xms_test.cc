/*
 * Runs VNTXMS against a simulated machine and checks both what callers get back and what the
 * driver saw. Each test builds an XmsWorld, which starts the machine, the C library and VNTXMS,
 * then calls through the function table. The library's state is one global, so only one world may
 * be alive at a time. The driver's side is read from the machine: handles in use and the lengths
 * of the moves it was asked for.
 */
#include "machine/xms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/vntclib.h"
#include "engine/vntxms.h"
#include "machine/machine.h"

namespace {

// A whole number of kilobytes, so the driver's block ends exactly here. It also holds the longest
// transfer at the largest fixed offset: 1001 + 4097 = 5098.
constexpr uint32_t kBlockBytes = 8192;
constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xE7;

// One upper region of 0x1000 paragraphs, 64 KB, from segment D000 up to but not including E000;
// the upper memory test depends on these bounds.
machine::MachineConfig Config() {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.upper = {{0xD000, 0x1000}};
  cfg.upper_owned_by_dos = false;  // the XMS driver hands out upper memory
  return cfg;
}

// A machine, its C library and VNTXMS; `driver` says whether the XMS driver is loaded.
class XmsWorld {
 public:
  // The order matters: XmsInit looks for the driver and takes its scratch block from the C
  // library's heap, so the driver's presence must be set and ClibInit done first. Dividing by the
  // element size and adding one rounds the storage up.
  explicit XmsWorld(bool driver) : m_(Config()) {
    m_.xms().set_present(driver);
    m_.StartProgram("C:\\FARSCOPE.EXE", "");
    clib_storage_.reset(new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
    EXPECT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
    storage_.reset(new std::max_align_t[XmsStateSize() / sizeof(std::max_align_t) + 1]);
    init_status_ = XmsInit(storage_.get(), ClibTable(), &umb_flag_);
    xms_ = XmsTable();
  }
  // VNTXMS goes first because it returns its scratch block through the C library and its handles
  // through the driver. The machine is still alive, since members are destroyed after this body.
  ~XmsWorld() {
    XmsShutdown();
    ClibShutdown();
  }
  machine::Machine& m() { return m_; }
  const VntXms* xms() const { return xms_; }
  const VntClib* clib() const { return ClibTable(); }
  Status init_status() const { return init_status_; }
  // XmsInit keeps the address, not the value, so a test can change this at any time and the next
  // upper memory call sees it. Zero allows those calls.
  uint16_t umb_flag_ = 0;

 private:
  machine::Machine m_;
  std::unique_ptr<std::max_align_t[]> clib_storage_, storage_;
  Status init_status_ = 0;
  const VntXms* xms_ = nullptr;
};

// A caller's buffer with guard bytes on both sides, either in conventional memory (the heap) or
// in native memory.
class GuardedBuffer {
 public:
  GuardedBuffer(const VntClib* clib, bool in_arena, size_t length) : clib_(clib), length_(length) {
    const size_t total = length + 2 * kGuard;
    if (in_arena) {
      raw_ = static_cast<uint8_t*>(clib->ClibMalloc(static_cast<uint16_t>(total)));
    } else {
      native_.resize(total);
      raw_ = native_.data();
    }
    std::memset(raw_, kGuardByte, total);
  }
  ~GuardedBuffer() {
    // Even a zero length leaves 32 guard bytes in the native vector, so an empty vector marks a
    // heap buffer.
    if (native_.empty() && raw_ != nullptr) clib_->ClibFree(raw_);
  }
  uint8_t* data() { return raw_ + kGuard; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (raw_[i] != kGuardByte || raw_[kGuard + length_ + i] != kGuardByte) return false;
    }
    return true;
  }
  bool valid() const { return raw_ != nullptr; }

 private:
  const VntClib* clib_;
  size_t length_;
  uint8_t* raw_ = nullptr;
  std::vector<uint8_t> native_;
};

uint8_t Background(uint32_t i) {
  return static_cast<uint8_t>(i * 31 + 5);
}
uint8_t Pattern(uint32_t i) {
  return static_cast<uint8_t>(0x80 ^ (i * 13 + 1));
}

// Start-up succeeds without a driver because only the scratch block decides its status. Alloc,
// query and the upper memory calls then fail on the missing driver, while calls that take a handle
// fail earlier, on finding no slot in use.
TEST(VntXms, WithoutDriverEverythingIsUnavailable) {
  XmsWorld w(false);
  EXPECT_EQ(w.init_status(), STATUS_SUCCESS);
  const VntXms* x = w.xms();
  uint16_t handle = 0, seg = 0;
  uint32_t largest = 0;
  uint8_t buf[4] = {};
  struct Case {
    const char* what;
    Status got, want;
  } cases[] = {
      {"alloc", x->XmsAlloc(1024, &handle), ERR_XMS_NOT_AVAILABLE},
      {"query", x->XmsQuery(&largest), ERR_XMS_NOT_AVAILABLE},
      {"request umb", x->XmsRequestUmb(16, &seg), ERR_XMS_NOT_AVAILABLE},
      {"release umb", x->XmsReleaseUmb(0xD000), ERR_XMS_NOT_AVAILABLE},
      {"free one", x->XmsFree(1), ERR_XMS_BAD_REQUEST},
      {"free all", x->XmsFree(kXmsAllHandles), STATUS_SUCCESS},
      {"read", x->XmsRead(1, 0, buf, 4), ERR_XMS_BAD_REQUEST},
      {"write", x->XmsWrite(1, 0, buf, 4), ERR_XMS_BAD_REQUEST},
      {"realloc", x->XmsRealloc(1, 1024), ERR_XMS_BAD_REQUEST},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(VntXms, TenSlotsAndTheEleventhIsRefused) {
  XmsWorld w(true);
  const VntXms* x = w.xms();
  for (uint16_t i = 1; i <= kXmsBlockSlots; ++i) {
    uint16_t handle = 0;
    ASSERT_EQ(x->XmsAlloc(2048, &handle), STATUS_SUCCESS) << i;
    EXPECT_EQ(handle, i) << "handles are slot + 1, first free slot first";
  }
  uint16_t handle = 0x5555;
  EXPECT_EQ(x->XmsAlloc(2048, &handle), ERR_XMS_NO_HANDLE);
  EXPECT_EQ(handle, 0x5555);
  EXPECT_EQ(w.m().xms().handles_in_use(), kXmsBlockSlots)
      << "the refusal asked the driver for nothing";

  EXPECT_EQ(x->XmsFree(5), STATUS_SUCCESS);
  // The scan starts at the lowest slot, so the one just freed, index 4, is the first free one and
  // gives handle 5 again.
  EXPECT_EQ(x->XmsAlloc(1, &handle), STATUS_SUCCESS);
  EXPECT_EQ(handle, 5);
  EXPECT_EQ(x->XmsFree(kXmsAllHandles), STATUS_SUCCESS);
  EXPECT_EQ(w.m().xms().handles_in_use(), 0);
  EXPECT_EQ(x->XmsFree(1), ERR_XMS_BAD_REQUEST);
}

TEST(VntXms, HandlesOutsideTheSlotsOrNotInUseAreBadRequests) {
  XmsWorld w(true);
  const VntXms* x = w.xms();
  uint16_t h = 0;
  ASSERT_EQ(x->XmsAlloc(1024, &h), STATUS_SUCCESS);
  ASSERT_EQ(x->XmsAlloc(1024, &h), STATUS_SUCCESS);
  ASSERT_EQ(x->XmsFree(2), STATUS_SUCCESS);
  uint8_t buf[8] = {};
  // 0, 11 and 0xFFFE lie outside the slot range, 2 was freed and 3 was never given out.
  // kXmsAllHandles must stay out of this list, as XmsFree accepts it.
  for (uint16_t bad : {uint16_t{0}, uint16_t{2}, uint16_t{3}, uint16_t{11}, uint16_t{0xFFFE}}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(x->XmsFree(bad), ERR_XMS_BAD_REQUEST);
    EXPECT_EQ(x->XmsRead(bad, 0, buf, 8), ERR_XMS_BAD_REQUEST);
    EXPECT_EQ(x->XmsWrite(bad, 0, buf, 8), ERR_XMS_BAD_REQUEST);
    EXPECT_EQ(x->XmsRealloc(bad, 2048), ERR_XMS_BAD_REQUEST);
  }
  EXPECT_EQ(w.m().xms().TakeMoveLengths().size(), 0u);
}

TEST(VntXms, SizesRoundUpToWholeKilobytes) {
  XmsWorld w(true);
  const VntXms* x = w.xms();
  uint32_t start = 0;
  ASSERT_EQ(x->XmsQuery(&start), STATUS_SUCCESS);
  EXPECT_EQ(start, machine::kXmsDefaultKb * 1024);
  // Sizes follow (bytes - 1) / 1024 + 1, so 1025 gives 1 + 1 = 2. Zero must be refused before this
  // sum, where it would wrap. 0xFFFFFFFF comes to 4194304 KB, past the 16-bit limit, so the driver
  // is not asked.
  struct Case {
    uint32_t bytes;
    Status status;
    uint32_t kb_taken;
  } cases[] = {
      {0, ERR_XMS_BAD_REQUEST, 0},
      {1, STATUS_SUCCESS, 1},
      {1024, STATUS_SUCCESS, 1},
      {1025, STATUS_SUCCESS, 2},
      {1048576, STATUS_SUCCESS, 1024},
      {machine::kXmsDefaultKb * 1024, ERR_XMS_ALLOC_FAILED, 0},  // more than is left
      {0xFFFFFFFF, ERR_XMS_ALLOC_FAILED, 0},                     // beyond the driver's count
  };
  // Blocks are not freed between cases: when the full default size is asked for, 1 + 1 + 2 + 1024
  // = 1028 KB are already gone, which is why it fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    uint32_t before = 0, after = 0;
    ASSERT_EQ(x->XmsQuery(&before), STATUS_SUCCESS);
    uint16_t h = 0;
    EXPECT_EQ(x->XmsAlloc(c.bytes, &h), c.status);
    ASSERT_EQ(x->XmsQuery(&after), STATUS_SUCCESS);
    EXPECT_EQ(before - after, c.kb_taken * 1024);
  }
  EXPECT_EQ(x->XmsQuery(nullptr), STATUS_SUCCESS);
}

// Writes and reads of every awkward length, at the start, inside and at the end of a block, from
// buffers in conventional and in native memory: the block changes exactly in the range written,
// the data comes back byte for byte, and no byte beside the caller's buffer is touched.
TEST(VntXms, OddLengthsAreByteExactAndStayInsideTheCallersBuffer) {
  XmsWorld w(true);
  const VntXms* x = w.xms();
  uint16_t h = 0;
  ASSERT_EQ(x->XmsAlloc(kBlockBytes, &h), STATUS_SUCCESS);
  std::vector<uint8_t> model(kBlockBytes);
  std::vector<uint8_t> whole(kBlockBytes);

  const uint16_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 255, 256, 257, 511, 4095, 4096, 4097};
  for (bool in_arena : {true, false}) {
    for (uint16_t len : lengths) {
      // The last offset makes the range end exactly at the block's end. For length 0 it is 8192,
      // just past the last byte, which passes because a zero length returns before any move.
      for (uint32_t offset : {0u, 1u, 1001u, kBlockBytes - len}) {
        SCOPED_TRACE(testing::Message() << (in_arena ? "arena" : "native") << " length " << len
                                        << " offset " << offset);
        // A known background in the whole block.
        for (uint32_t i = 0; i < kBlockBytes; ++i) model[i] = whole[i] = Background(i + len);
        // Rewriting the whole block removes the previous round's bytes, and adding the length to
        // the index shifts the background from one length to the next.
        ASSERT_EQ(x->XmsWrite(h, 0, whole.data(), kBlockBytes), STATUS_SUCCESS);

        GuardedBuffer src(w.clib(), in_arena, len);
        ASSERT_TRUE(src.valid());
        for (uint32_t i = 0; i < len; ++i) src.data()[i] = Pattern(i + offset);
        ASSERT_EQ(x->XmsWrite(h, offset, src.data(), len), STATUS_SUCCESS);
        EXPECT_TRUE(src.GuardsIntact());
        for (uint32_t i = 0; i < len; ++i) {
          ASSERT_EQ(src.data()[i], Pattern(i + offset)) << "the source is left as it was";
          model[offset + i] = Pattern(i + offset);
        }

        // Reading the whole block, not just the range, is what exposes a changed neighbour, for
        // instance from the two-byte moves that carry a single byte.
        ASSERT_EQ(x->XmsRead(h, 0, whole.data(), kBlockBytes), STATUS_SUCCESS);
        ASSERT_EQ(whole, model) << "the block changed outside the range written";

        GuardedBuffer dst(w.clib(), in_arena, len);
        ASSERT_EQ(x->XmsRead(h, offset, dst.data(), len), STATUS_SUCCESS);
        EXPECT_TRUE(dst.GuardsIntact());
        for (uint32_t i = 0; i < len; ++i) ASSERT_EQ(dst.data()[i], Pattern(i + offset)) << i;
      }
    }
  }
}

TEST(VntXms, MovesTheDriverIsAskedFor) {
  XmsWorld w(true);
  const VntXms* x = w.xms();
  uint16_t h = 0;
  ASSERT_EQ(x->XmsAlloc(kBlockBytes, &h), STATUS_SUCCESS);
  // A native buffer would be split by the 256-byte bounce buffer, and 4094 bytes would show as
  // fifteen moves of 256 and one of 254. A conventional one is moved directly.
  auto* buf = static_cast<uint8_t*>(w.clib()->ClibMalloc(8192));  // conventional memory
  ASSERT_NE(buf, nullptr);
  // For 5 bytes the second move covers bytes 3 and 4, so byte 3 travels twice. A one-byte write
  // reads a pair, then writes it back; at offset 8191 the pair starts at 8190 and the byte is its
  // second half.
  struct Case {
    bool write;
    uint16_t length;
    uint32_t offset;
    std::vector<uint32_t> moves;
  } cases[] = {
      {false, 0, 0, {}},
      {false, 5, 0, {4, 2}},  // the even part, then the last two bytes
      {true, 5, 0, {4, 2}},
      {false, 4, 0, {4}},
      {false, 4095, 0, {4094, 2}},
      // One byte: two bytes of the block through the library's own buffer; a write puts the
      // neighbour back unchanged.
      {false, 1, 0, {2}},
      {true, 1, 0, {2, 2}},
      {true, 1, kBlockBytes - 1, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.write << " " << c.length);
    // Empties the log, so moves from the case before do not count.
    w.m().xms().TakeMoveLengths();
    Status s =
        c.write ? x->XmsWrite(h, c.offset, buf, c.length) : x->XmsRead(h, c.offset, buf, c.length);
    EXPECT_EQ(s, STATUS_SUCCESS);
    EXPECT_EQ(w.m().xms().TakeMoveLengths(), c.moves);
  }
  w.clib()->ClibFree(buf);
}

TEST(VntXms, MovesOutsideTheBlockFail) {
  XmsWorld w(true);
  const VntXms* x = w.xms();
  uint16_t h = 0;
  ASSERT_EQ(x->XmsAlloc(kBlockBytes, &h), STATUS_SUCCESS);
  uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Length 3 at 8190 first moves two bytes that fit, then fails on the pair at 8191, so a failed
  // call can already have moved data. The offsets near 2^32 check that offset plus length does not
  // wrap round to the block's start.
  struct Case {
    uint32_t offset;
    uint16_t length;
  } cases[] = {{kBlockBytes, 1},     {kBlockBytes, 2}, {kBlockBytes - 2, 4},
               {kBlockBytes - 2, 3}, {0xFFFFFFFF, 3},  {0xFFFFFFFE, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(x->XmsRead(h, c.offset, buf, c.length), ERR_XMS_MOVE_FAILED);
    EXPECT_EQ(x->XmsWrite(h, c.offset, buf, c.length), ERR_XMS_MOVE_FAILED);
  }
  EXPECT_EQ(x->XmsRead(h, kBlockBytes - 1, buf, 1), STATUS_SUCCESS) << "the last byte is inside";
}

TEST(VntXms, ReallocKeepsTheData) {
  XmsWorld w(true);
  const VntXms* x = w.xms();
  uint16_t a = 0, b = 0;
  ASSERT_EQ(x->XmsAlloc(1024, &a), STATUS_SUCCESS);
  ASSERT_EQ(x->XmsAlloc(1024, &b), STATUS_SUCCESS);  // a cannot grow in place
  uint8_t data[1024], back[1024];
  for (int i = 0; i < 1024; ++i) data[i] = Pattern(i);
  ASSERT_EQ(x->XmsWrite(a, 0, data, 1024), STATUS_SUCCESS);
  // 3000 bytes round up to 3 KB, so the last valid offset is 3071. The caller's handle stays the
  // same because the slot is kept and only its size changes.
  EXPECT_EQ(x->XmsRealloc(a, 3000), STATUS_SUCCESS);
  ASSERT_EQ(x->XmsRead(a, 0, back, 1024), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(data, back, 1024), 0);
  EXPECT_EQ(x->XmsRead(a, 3071, back, 1), STATUS_SUCCESS) << "the block is 3 KB now";
  EXPECT_EQ(x->XmsRealloc(a, 0), ERR_XMS_BAD_REQUEST);
  EXPECT_EQ(x->XmsRealloc(a, machine::kXmsDefaultKb * 1024), ERR_XMS_MOVE_FAILED);
}

TEST(VntXms, UpperMemoryBlocksFollowTheUmbUseFlag) {
  XmsWorld w(true);
  const VntXms* x = w.xms();
  uint16_t seg = 0;
  ASSERT_EQ(x->XmsRequestUmb(0x100, &seg), STATUS_SUCCESS);
  EXPECT_GE(seg, 0xD000);
  EXPECT_LT(seg, 0xE000);
  uint16_t second = 0;
  EXPECT_EQ(x->XmsRequestUmb(0x1000, &second), ERR_NO_MEMORY) << "more than is left";

  w.umb_flag_ = 1;
  EXPECT_EQ(x->XmsRequestUmb(0x10, &second), ERR_XMS_NOT_AVAILABLE);
  // Refused before the driver is asked, so the block is still held and the release below succeeds
  // once the flag is zero again.
  EXPECT_EQ(x->XmsReleaseUmb(seg), ERR_XMS_NOT_AVAILABLE);
  w.umb_flag_ = 0;

  EXPECT_EQ(x->XmsReleaseUmb(seg), STATUS_SUCCESS);
  EXPECT_EQ(x->XmsReleaseUmb(seg), ERR_NO_MEMORY) << "the driver no longer knows it";
  EXPECT_EQ(x->XmsRequestUmb(0x1000, &second), STATUS_SUCCESS) << "the whole region is back";
  EXPECT_EQ(second, 0xD000);
}

TEST(VntXms, ShutdownFreesEverySlotAndItsBuffer) {
  auto w = std::make_unique<XmsWorld>(true);
  const VntXms* x = w->xms();
  uint32_t size = 0, free_before = 0, free_after = 0, largest = 0;
  uint16_t h = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(x->XmsAlloc(4096, &h), STATUS_SUCCESS);
  XmsShutdown();
  EXPECT_EQ(w->m().xms().handles_in_use(), 0);
  w->clib()->ClibHeapStats(&size, &free_before, &largest);
  // A second start takes its buffer again and gives it back at the end.
  std::unique_ptr<std::max_align_t[]> storage(
      new std::max_align_t[XmsStateSize() / sizeof(std::max_align_t) + 1]);
  ASSERT_EQ(XmsInit(storage.get(), w->clib(), nullptr), STATUS_SUCCESS);
  w->clib()->ClibHeapStats(&size, &free_after, &largest);
  EXPECT_LT(free_after, free_before);
  // Must run before storage goes out of scope. It also clears the global state, so the call in the
  // world's destructor finds nothing to do.
  XmsShutdown();
  w->clib()->ClibHeapStats(&size, &free_after, &largest);
  EXPECT_EQ(free_after, free_before);
  EXPECT_EQ(XmsInit(nullptr, w->clib(), nullptr), ERR_NULL_POINTER);
  EXPECT_EQ(XmsInit(storage.get(), nullptr, nullptr), ERR_NULL_POINTER);
}

}  // namespace
