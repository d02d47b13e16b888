#include "net/pctcpsock.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "tdharness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A kernel of the test's own on a vector: it keeps the registers of every call (and the address
// record at ES:DI or DS:SI, where the function has one) and answers what the test sets.
struct FakeKernel {
  machine::Machine* m = nullptr;
  struct Call {
    machine::Regs regs;
    Bytes record;  // the 9 bytes of the call's record, or none
    std::string name;
  };
  std::vector<Call> calls;
  // The answer to the next calls: failure with `error`, else these registers; answers queued
  // in `next` go first, one per call.
  uint8_t error = 0;
  uint16_t ax = 0, cx = 0, dx = 0;
  struct Answer {
    uint8_t error;
    uint16_t cx;
  };
  std::deque<Answer> next;
  Bytes answer_record;  // written into the call's record when not empty

  static void Interrupt(void* context, machine::Regs& r) {
    auto* self = static_cast<FakeKernel*>(context);
    machine::Arena& a = self->m->arena();
    Call call{r, {}, {}};
    uint8_t* record = nullptr;
    if (r.ah() == 0x13) record = a.At(machine::FarPtr{r.ds, r.si}, 9);
    if ((r.ah() == 0x1B || r.ah() == 0x1C) && (r.es != 0 || r.di != 0)) {
      record = a.At(machine::FarPtr{r.es, r.di}, 9);
    }
    if (record != nullptr) call.record = Bytes(record, record + 9);
    if (r.ah() == 0x54)
      call.name = reinterpret_cast<const char*>(a.At(machine::FarPtr{r.ds, r.dx}));
    self->calls.push_back(call);
    uint8_t error = self->error;
    uint16_t cx = self->cx;
    if (!self->next.empty()) {
      error = self->next.front().error;
      cx = self->next.front().cx;
      self->next.pop_front();
    }
    if (error != 0) {
      r.set_carry(true);
      r.set_al(error);
      return;
    }
    if (record != nullptr && !self->answer_record.empty()) {
      std::memcpy(record, self->answer_record.data(), 9);
    }
    r.ax = self->ax;
    r.cx = cx;
    r.dx = self->dx;
  }
};

class PcSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pctcpsock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    h_ = std::make_unique<TdHarness>(folder_);
    // The layer lives in the machine's memory, as it does in a module's data.
    s_ = new (h_->clib->ClibMalloc(sizeof(PcSockets))) PcSockets{};
    kPcSocketOps.init(s_, h_->clib);
    kernel_.m = &h_->m();
    buffer_ = static_cast<uint8_t*>(h_->clib->ClibMalloc(512));
  }
  void TearDown() override {
    kPcSocketOps.shutdown(s_);
    h_->clib->ClibFree(buffer_);
    h_->clib->ClibFree(s_);
    h_.reset();
    std::filesystem::remove_all(folder_);
  }
  // A handler on `vector` whose entry holds `bytes` three bytes in.
  void Handler(uint8_t vector, uint16_t entry_offset, const std::string& bytes, bool fake = true) {
    const machine::FarPtr entry{0xF000, entry_offset};
    machine::Arena& a = h_->m().arena();
    a.Write8(machine::Linear(entry), 0xE9);
    for (size_t i = 0; i < bytes.size(); ++i) {
      a.Write8(machine::Linear(entry) + 3 + static_cast<uint32_t>(i),
               static_cast<uint8_t>(bytes[i]));
    }
    h_->m().pic().SetVector(vector, {fake ? &FakeKernel::Interrupt : nullptr, &kernel_, entry});
  }
  void Kernel(uint8_t vector = 0x61) {
    Handler(vector, 0xE200, "TCPTSR");
    ASSERT_EQ(PcFindKernel(s_), vector);
  }
  uint8_t Ah(size_t i) const { return kernel_.calls.at(i).regs.ah(); }

  std::string folder_;
  std::unique_ptr<TdHarness> h_;
  PcSockets* s_ = nullptr;
  FakeKernel kernel_;
  uint8_t* buffer_ = nullptr;
};

// The first vector from 20h up whose handler carries all six characters; none found is 0 and
// the next search scans again; once found, the number stays.
TEST_F(PcSocketTest, TheKernelIsFoundByItsSignature) {
  EXPECT_EQ(PcFindKernel(s_), 0);
  Handler(0x40, 0xE300, "TCPTS!");  // the first five characters only
  Handler(0x50, 0xE310, "TCPTSR", false);
  h_->m().arena().Write8(machine::Linear(machine::FarPtr{0xF000, 0xE310}) + 3, 't');
  EXPECT_EQ(PcFindKernel(s_), 0);
  Handler(0x7A, 0xE320, "TCPTSR");
  Handler(0x62, 0xE330, "TCPTSR");
  EXPECT_EQ(PcFindKernel(s_), 0x62);
  Handler(0x30, 0xE340, "TCPTSR");
  EXPECT_EQ(PcFindKernel(s_), 0x62);

  // Every call raises 62h.
  h_->m().pic().SetVector(0x7A, {});
  EXPECT_EQ(PcNewDescriptor(s_), 0);
  ASSERT_EQ(kernel_.calls.size(), 1u);
  EXPECT_EQ(Ah(0), 0x22);
}

// Each function's registers and record bytes, as the kernel is handed them.
TEST_F(PcSocketTest, EachCallLoadsTheKernelsRegisters) {
  Kernel();
  machine::Arena& a = h_->m().arena();
  const machine::FarPtr record = a.FarOf(s_->record);
  const machine::FarPtr data = a.FarOf(buffer_);
  const machine::FarPtr name = a.FarOf(s_->name_copy);
  const uint32_t server = 0x0100007F;  // 127.0.0.1 as it lies in memory

  kernel_.ax = 7;
  EXPECT_EQ(PcNewDescriptor(s_), 7);
  kernel_.ax = 0;
  EXPECT_EQ(PcSetOption(s_, 7, 4, 2, 30000, 4), 0);
  kernel_.answer_record = {0x7F, 0, 0, 1, 0xD6, 0x05, 0x39, 0x30, 4};
  PcAddressRecord open = {server, 1494, 0, 4};
  EXPECT_EQ(PcOpen(s_, 7, 4, &open), 0);
  EXPECT_EQ(open.local_port, 0x3039);  // written back by the kernel
  kernel_.answer_record.clear();
  kernel_.ax = 3;
  EXPECT_EQ(PcWrite(s_, 7, buffer_, 3, 0x50), 3);
  kernel_.cx = 2;
  EXPECT_EQ(PcRead(s_, 7, nullptr, 0, nullptr, 0x42), 2);
  EXPECT_EQ(PcRead(s_, 7, buffer_, 512, nullptr, 0x40), 2);
  kernel_.ax = 0x007F;
  kernel_.dx = 0x0100;
  EXPECT_EQ(PcLocalAddress(s_, 7), server);
  kernel_.ax = 0;
  kernel_.dx = 0;
  EXPECT_EQ(PcBeforeOpen(s_, server), 0);
  kernel_.ax = 5;
  const PcAddressRecord everyone = {0xFFFFFFFF, 1604, 0x4000, 3};
  EXPECT_EQ(PcDatagramWrite(s_, 7, buffer_, 5, everyone, 0xD0), 5);
  kernel_.ax = 0x000A;
  kernel_.dx = 0x0900;
  EXPECT_EQ(PcHostLookup(s_, "10.0.0.9"), 0x0900000Au);
  kernel_.ax = 0;
  EXPECT_EQ(PcClose(s_, 7), 0);

  struct Expect {
    uint8_t ah;
    uint16_t bx, cx, dx, si, di, ds, es;
    Bytes record;
  } expected[] = {
      {0x22, 0, 0, 0, 0, 0, 0, 0, {}},
      {0x20, 7, 4, 30000, 4, 2, 0, 0, {}},
      {0x13, 7, 0, 4, record.off, 0, record.seg, 0, {0x7F, 0, 0, 1, 0xD6, 0x05, 0, 0, 4}},
      {0x1A, 7, 3, 0x50, data.off, 0, data.seg, 0, {}},
      {0x1B, 7, 0, 0x42, 0, 0, 0, 0, {}},
      {0x1B, 7, 512, 0x40, data.off, 0, data.seg, 0, {}},
      {0x05, 7, 0, 0, 0, 0, 0, 0, {}},
      {0x30, 0x007F, 0x40, 0x0100, 0, 0, 0, 0, {}},
      {0x1C,
       7,
       5,
       0xD0,
       data.off,
       record.off,
       data.seg,
       record.seg,
       {0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x06, 0x00, 0x40, 3}},
      {0x54, 0, 0, name.off, 0, 0, name.seg, 0, {}},
      {0x08, 7, 0, 0, 0, 0, 0, 0, {}},
  };
  ASSERT_EQ(kernel_.calls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Expect& e = expected[i];
    const machine::Regs& r = kernel_.calls[i].regs;
    SCOPED_TRACE(i);
    EXPECT_EQ(r.ah(), e.ah);
    EXPECT_EQ(r.bx, e.bx);
    EXPECT_EQ(r.cx, e.cx);
    EXPECT_EQ(r.dx, e.dx);
    EXPECT_EQ(r.si, e.si);
    EXPECT_EQ(r.di, e.di);
    EXPECT_EQ(r.ds, e.ds);
    EXPECT_EQ(r.es, e.es);
    EXPECT_EQ(kernel_.calls[i].record, e.record);
  }
  EXPECT_EQ(kernel_.calls[9].name, "10.0.0.9");
}

// A failure keeps the kernel's number: -1, or 0 from the two calls that answer an address.
TEST_F(PcSocketTest, FailuresKeepTheKernelsNumber) {
  Kernel();
  kernel_.error = 12;
  PcAddressRecord record = {};
  EXPECT_EQ(PcOpen(s_, 1, 4, &record), kTcpSocketError);
  EXPECT_EQ(s_->error, 12);
  kernel_.error = 4;
  EXPECT_EQ(PcLocalAddress(s_, 9), 0u);
  EXPECT_EQ(s_->error, 4);
  kernel_.error = 14;
  EXPECT_EQ(PcHostLookup(s_, "SERVER"), 0u);
  EXPECT_EQ(s_->error, 14);
  // A name longer than the copy is cut to 99 characters.
  kernel_.error = 0;
  PcHostLookup(s_, std::string(150, 'A').c_str());
  EXPECT_EQ(kernel_.calls.back().name, std::string(99, 'A'));
}

// Counts the kernel answers beyond the room it was given are refused; a buffer outside the
// machine's memory is refused before any call.
TEST_F(PcSocketTest, CountsBeyondTheRoomAreRefused) {
  Kernel();
  kernel_.cx = 513;
  EXPECT_EQ(PcRead(s_, 1, buffer_, 512, nullptr, 0x40), kTcpSocketError);
  EXPECT_EQ(s_->error, kPcErrBadBuffer);
  kernel_.cx = 60000;  // a peek of no room may tell any count
  EXPECT_EQ(PcRead(s_, 1, nullptr, 0, nullptr, 0x42), 60000);
  kernel_.ax = 11;
  EXPECT_EQ(PcWrite(s_, 1, buffer_, 10, 0x50), kTcpSocketError);
  EXPECT_EQ(s_->error, kPcErrBadBuffer);
  const PcAddressRecord to = {};
  EXPECT_EQ(PcDatagramWrite(s_, 1, buffer_, 10, to, 0x50), kTcpSocketError);
  const size_t calls = kernel_.calls.size();
  uint8_t outside[8];
  EXPECT_EQ(PcWrite(s_, 1, outside, sizeof(outside), 0x50), kTcpSocketError);
  EXPECT_EQ(PcRead(s_, 1, outside, sizeof(outside), nullptr, 0x40), kTcpSocketError);
  EXPECT_EQ(s_->error, kPcErrBadBuffer);
  EXPECT_EQ(kernel_.calls.size(), calls);
}

// A stream receive: the peek, then the read when bytes wait; the kernel's end of receive is the
// peer's close, a reset an error, nothing waiting "would block".
TEST_F(PcSocketTest, AReceivePeeksFirst) {
  Kernel();
  struct Case {
    const char* what;
    uint8_t peek_error;
    uint16_t waiting;
    uint8_t read_error;
    uint16_t read;
    int result;
    int error;
    size_t calls;
  } cases[] = {
      {"nothing waiting (21)", 21, 0, 0, 0, kTcpSocketError, 21, 1},
      {"a peek of 0", 0, 0, 0, 0, kTcpSocketError, 21, 1},
      {"the end of receive", 19, 0, 0, 0, 0, 19, 1},
      {"a reset", 20, 0, 0, 0, kTcpSocketError, 20, 1},
      {"bytes waiting", 0, 5, 0, 5, 5, 0, 2},
      {"a read of 0", 0, 5, 0, 0, kTcpSocketError, 21, 2},
      {"a read ending in the end of receive", 0, 5, 19, 0, 0, 19, 2},
      {"a read failing", 0, 5, 26, 0, kTcpSocketError, 26, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kernel_.calls.clear();
    s_->error = 0;
    kernel_.next = {{c.peek_error, c.waiting}, {c.read_error, c.read}};
    EXPECT_EQ(kPcSocketOps.recv(s_, 3, buffer_, 512, 0), c.result);
    ASSERT_EQ(kernel_.calls.size(), c.calls);
    EXPECT_EQ(kernel_.calls[0].regs.dx, kPcFlagsPeek);
    EXPECT_EQ(kernel_.calls[0].regs.cx, 0);
    if (c.calls == 2) {
      EXPECT_EQ(kernel_.calls[1].regs.dx, kPcFlagsRead);
      EXPECT_EQ(kernel_.calls[1].regs.cx, 512);
    }
    if (c.error != 0) {
      EXPECT_EQ(s_->error, c.error);
    }
  }
}

}  // namespace
