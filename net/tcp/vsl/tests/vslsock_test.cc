#include "net/vslsock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "machine/pic.h"
#include "tdharness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A Virtual Socket Library of the test's own: it answers the multiplex number and the
// identification as it is told, keeps each request with the buffer's bytes as the layer wrote
// them, and answers requests through `answer` (by default result 1, error 0).
struct FakeVsl {
  machine::Machine* m = nullptr;
  uint8_t multiplex = 0xC3;
  uint8_t answered_interrupt = 0x61;
  uint8_t interrupt = 0x61;
  uint8_t identified = 0x88;
  uint16_t interrupt_segment = 0xC800;
  machine::FarPtr buffer{};
  uint16_t size = 0;
  machine::InterruptVector previous_2f;
  std::vector<uint8_t> asked;  // the multiplex numbers asked
  struct Request {
    uint8_t code;
    Bytes bytes;
  };
  std::vector<Request> requests;
  std::function<void(uint8_t code, uint8_t* b, machine::Regs& r)> answer;

  uint8_t* Buffer() { return m->arena().At(buffer, size); }
  void Install(machine::Machine& machine, uint8_t* memory, uint16_t buffer_size) {
    m = &machine;
    buffer = machine.arena().FarOf(memory);
    size = buffer_size;
    previous_2f = machine.pic().GetVector(0x2F);
    machine.pic().SetVector(0x2F, {&Multiplex, this, machine::FarPtr{0xF000, 0xE500}});
    machine.pic().SetVector(interrupt,
                            {&Interrupt, this, machine::FarPtr{interrupt_segment, 0x100}});
  }
  static void Multiplex(void* context, machine::Regs& r) {
    auto* self = static_cast<FakeVsl*>(context);
    self->asked.push_back(r.ah());
    if (r.ah() == self->multiplex && r.al() == 0) {
      r.set_al(self->answered_interrupt);
      return;
    }
    machine::Pic::Call(self->previous_2f, r);
  }
  static void Interrupt(void* context, machine::Regs& r) {
    auto* self = static_cast<FakeVsl*>(context);
    switch (r.ah()) {
      case 0xFF:
        r.set_ah(self->identified);
        return;
      case 0xFE:
        r.dx = self->buffer.seg;
        r.bx = self->buffer.off;
        r.ax = self->size;
        return;
      default: {
        uint8_t* b = self->Buffer();
        self->requests.push_back({r.ah(), Bytes(b, b + self->size)});
        if (self->answer) {
          self->answer(r.ah(), b, r);
        } else {
          TcpPut16(b, 1);
          TcpPut16(b + 2, 0);
        }
      }
    }
  }
};

class VslSocketsTest : public ::testing::Test {
 protected:
  VslSocketsTest() : h_(FARSCOPE_TEST_MODULE_DIR) {
    // The layer's record lives in the machine's memory, as in a module's image.
    s_ = new (h_.clib->ClibMalloc(sizeof(VslSockets))) VslSockets{};
    kVslSocketOps.init(s_, h_.clib);
  }
  ~VslSocketsTest() override {
    for (uint8_t* b : buffers_) h_.clib->ClibFree(b);
    h_.clib->ClibFree(s_);
  }
  void Install(uint16_t size = 300) {
    auto* b = static_cast<uint8_t*>(h_.clib->ClibMalloc(size));
    buffers_.push_back(b);
    vsl_.Install(h_.m(), b, size);
  }
  // The bytes a request was given from byte 4.
  Bytes Arguments(size_t index, size_t count) {
    const Bytes& b = vsl_.requests.at(index).bytes;
    return Bytes(b.begin() + 4, b.begin() + 4 + static_cast<long>(count));
  }
  int NewSocket() { return VslSocket(s_, 2, 1, 0); }

  TdHarness h_;
  VslSockets* s_ = nullptr;
  FakeVsl vsl_;
  std::vector<uint8_t*> buffers_;
};

// The Part's example: C3h answers 61h and the identification 88h, so every request goes to 61h;
// the search stops at the first number that answers.
TEST_F(VslSocketsTest, AttachFindsTheInterruptThroughTheMultiplexNumber) {
  Install();
  ASSERT_TRUE(VslAttach(s_));
  EXPECT_EQ(vsl_.asked, (std::vector<uint8_t>{0xC0, 0xC1, 0xC2, 0xC3}));
  EXPECT_EQ(s_->attachment.interrupt, 0x61);
  EXPECT_EQ(s_->attachment.buffer_size, 300);
  EXPECT_EQ(NewSocket(), 0);
  EXPECT_EQ(vsl_.requests.size(), 2u);  // socket and its option, both through 61h
  // Attached once: VSL is not asked again.
  vsl_.asked.clear();
  EXPECT_TRUE(VslAttach(s_));
  EXPECT_TRUE(vsl_.asked.empty());
}

// Each way the search fails stores nothing; once VSL answers, the next attach finds it.
TEST_F(VslSocketsTest, AFailedSearchIsMadeAgainNextTime) {
  struct Case {
    const char* what;
    std::function<void(FakeVsl&)> spoil;
    size_t asked;
  } cases[] = {
      {"no number answers", [](FakeVsl& v) { v.multiplex = 0xFF; }, 63},
      {"an interrupt above 66h", [](FakeVsl& v) { v.answered_interrupt = 0x67; }, 63},
      {"an interrupt below 60h", [](FakeVsl& v) { v.answered_interrupt = 0x5F; }, 63},
      {"its vector not set", [](FakeVsl& v) { v.interrupt_segment = 0; }, 4},
      {"a wrong identification", [](FakeVsl& v) { v.identified = 0x87; }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vsl_ = FakeVsl{};
    c.spoil(vsl_);
    Install();
    EXPECT_FALSE(VslAttach(s_));
    EXPECT_EQ(vsl_.asked.size(), c.asked);
    EXPECT_EQ(s_->attachment.interrupt, 0);
    EXPECT_EQ(NewSocket(), kTcpSocketError);
    EXPECT_EQ(s_->error, kVslNotLoaded);
    h_.m().pic().SetVector(0x2F, vsl_.previous_2f);
  }
  vsl_ = FakeVsl{};
  Install();
  EXPECT_TRUE(VslAttach(s_));

  // Int 2Fh itself not set: no multiplex number is asked.
  kVslSocketOps.init(s_, h_.clib);
  vsl_.asked.clear();
  const machine::InterruptVector chain = h_.m().pic().GetVector(0x2F);
  h_.m().pic().SetVector(0x2F, {chain.proc, chain.context, machine::FarPtr{0, 0x100}});
  EXPECT_FALSE(VslAttach(s_));
  EXPECT_TRUE(vsl_.asked.empty());
}

// A buffer VSL names outside the machine's memory is never written.
TEST_F(VslSocketsTest, ABufferOutsideTheAddressSpaceIsNoVsl) {
  Install();
  vsl_.buffer = machine::FarPtr{0xFFFF, 0xFF00};
  EXPECT_FALSE(VslAttach(s_));
  vsl_.size = 3;
  vsl_.buffer = h_.m().arena().FarOf(buffers_[0]);
  EXPECT_FALSE(VslAttach(s_));
}

// Every request's arguments, byte by byte as the request table gives them.
TEST_F(VslSocketsTest, RequestsWriteTheirArgumentsFromByte4) {
  Install();
  vsl_.answer = [](uint8_t code, uint8_t* b, machine::Regs&) {
    TcpPut16(b, code == 9 ? 7 : code == 5 || code == 6 ? 3 : 0);
    TcpPut16(b + 2, 0);
    if (code == 5) std::memcpy(b + 10, "abc", 3);
    if (code == 19) {
      TcpPut16(b + 6, 16);
      const uint8_t local[16] = {2, 0, 0x12, 0x34, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
      std::memcpy(b + 8, local, 16);
    }
  };
  const int socket = NewSocket();
  ASSERT_EQ(socket, 0);
  TcpSockAddrIn peer{};
  peer.sin_family = 2;
  peer.sin_port = TcpHtons(1494);
  peer.sin_addr = VslInetAddr("10.0.0.5");
  ASSERT_EQ(VslConnect(s_, socket, &peer, 16), 0);
  ASSERT_EQ(VslModeControl(s_, socket, 4, 4), 0);
  const uint16_t on = 1;
  ASSERT_EQ(VslSetOption(s_, socket, 0xFFFF, 8, &on, 2), 0);
  char data[8] = {};
  ASSERT_EQ(VslReceive(s_, socket, data, sizeof(data), 0), 3);
  EXPECT_STREQ(data, "abc");
  ASSERT_EQ(VslSend(s_, socket, "hello", 5, 0), 3);
  TcpSockAddrIn local{};
  int length = sizeof(local);
  ASSERT_EQ(VslLocalName(s_, socket, &local, &length), 0);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(TcpNtohs(local.sin_port), 0x1234);
  ASSERT_EQ(VslClose(s_, socket), 0);

  struct Expected {
    uint8_t code;
    Bytes arguments;
  } expected[] = {
      {9, {2, 0, 1, 0, 0, 0}},
      {13, {7, 0, 0xFF, 0xFF, 0x40, 0, 2, 0, 1, 0}},
      {3, {7, 0, 16, 0, 2, 0, 0x05, 0xD6, 10, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0}},
      {11, {7, 0, 4, 0, 4, 0}},
      {13, {7, 0, 0xFF, 0xFF, 8, 0, 2, 0, 1, 0}},
      {5, {7, 0, 8, 0, 0, 0}},
      {6, {7, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}},
      {19, {7, 0, 16, 0}},
      {7, {7, 0}},
  };
  ASSERT_EQ(vsl_.requests.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(vsl_.requests[i].code, expected[i].code) << i;
    EXPECT_EQ(Arguments(i, expected[i].arguments.size()), expected[i].arguments) << i;
  }
}

// VSL's refusal (AH 80h, DL FFh) becomes result FFFFh and error 255 in the buffer.
TEST_F(VslSocketsTest, ARefusedRequestIsUnknownError255) {
  Install();
  vsl_.answer = [](uint8_t, uint8_t* b, machine::Regs& r) {
    TcpPut16(b, 5);  // whatever the buffer held
    r.set_ah(0x80);
    r.set_dl(0xFF);
  };
  EXPECT_EQ(NewSocket(), kTcpSocketError);
  EXPECT_EQ(s_->error, kVslErrUnknown);
  EXPECT_EQ(Bytes(vsl_.Buffer(), vsl_.Buffer() + 4), (Bytes{0xFF, 0xFF, 0xFF, 0}));
  // AH 80h alone is no refusal.
  vsl_.answer = [](uint8_t, uint8_t* b, machine::Regs& r) {
    TcpPut16(b, 4);
    r.set_ah(0x80);
    r.set_dl(0);
  };
  EXPECT_EQ(NewSocket(), 0);
  EXPECT_EQ(s_->slots[0].handle, 4);
}

// Socket numbers are slot indexes: the lowest free one, 55 when all 256 are taken (VSL not
// asked), 38 for a free or impossible number; a close frees the slot whatever VSL answers.
TEST_F(VslSocketsTest, SocketNumbersAreSlotsOfTheTable) {
  Install();
  uint16_t next = 100;
  vsl_.answer = [&](uint8_t code, uint8_t* b, machine::Regs&) {
    TcpPut16(b, code == 9 ? next++ : code == 7 ? 0xFFFF : 0);
    TcpPut16(b + 2, code == 7 ? 54 : 0);
  };
  for (int i = 0; i < kVslSockets; ++i) ASSERT_EQ(VslSocket(s_, 2, 2, 0), i);
  EXPECT_EQ(s_->slots[255].handle, 355);
  const size_t asked = vsl_.requests.size();
  EXPECT_EQ(VslSocket(s_, 2, 2, 0), kTcpSocketError);
  EXPECT_EQ(s_->error, kVslErrNoBuffers);
  EXPECT_EQ(vsl_.requests.size(), asked);

  EXPECT_EQ(VslClose(s_, 17), kTcpSocketError);
  EXPECT_EQ(s_->error, 54);
  EXPECT_EQ(VslSocket(s_, 2, 2, 0), 17);
  for (const int bad : {-1, 256, 70000}) {
    EXPECT_EQ(VslSend(s_, bad, "x", 1, 0), kTcpSocketError) << bad;
    EXPECT_EQ(s_->error, kVslErrNotSocket);
  }
  VslClose(s_, 3);
  const size_t before = vsl_.requests.size();
  for (auto call : std::initializer_list<std::function<int()>>{
           [&] { return VslClose(s_, 3); },
           [&] { return VslModeControl(s_, 3, 4, 4); },
           [&] { return VslReceive(s_, 3, nullptr, 0, 0); },
           [&] { return VslSetOption(s_, 3, 0xFFFF, 8, "\1", 2); },
       }) {
    EXPECT_EQ(call(), kTcpSocketError);
    EXPECT_EQ(s_->error, kVslErrNotSocket);
  }
  EXPECT_EQ(vsl_.requests.size(), before);
}

// The buffer's size bounds every request: data cut to the size less 11, an option value longer
// than the size less 13 refused (14), a name whose length plus 248 exceeds the size refused
// (40), and counts beyond what was asked refused (255) without a byte copied.
TEST_F(VslSocketsTest, TheBufferSizeBoundsEveryRequest) {
  Install(300);
  uint16_t count = 0;
  vsl_.answer = [&](uint8_t code, uint8_t* b, machine::Regs&) {
    TcpPut16(b, code == 9 ? 1 : count);
    TcpPut16(b + 2, 0);
  };
  const int socket = NewSocket();
  std::string big(512, 'x');
  count = 289;
  EXPECT_EQ(VslSend(s_, socket, big.data(), 512, 0), 289);
  EXPECT_EQ(TcpGet16(vsl_.requests.back().bytes.data() + 6), 289);
  char in[512];
  EXPECT_EQ(VslReceive(s_, socket, in, 512, 0), 289);
  EXPECT_EQ(TcpGet16(vsl_.requests.back().bytes.data() + 6), 289);
  count = 290;
  std::memset(in, 0, sizeof(in));
  EXPECT_EQ(VslReceive(s_, socket, in, 512, 0), kTcpSocketError);
  EXPECT_EQ(s_->error, kVslErrUnknown);
  EXPECT_EQ(in[0], 0);
  count = 6;
  EXPECT_EQ(VslSend(s_, socket, "abcde", 5, 0), kTcpSocketError);
  EXPECT_EQ(s_->error, kVslErrUnknown);

  const size_t asked = vsl_.requests.size();
  std::string value(288, 'v');
  count = 0;
  EXPECT_EQ(VslSetOption(s_, socket, 0xFFFF, 8, value.data(), 287), 0);
  EXPECT_EQ(VslSetOption(s_, socket, 0xFFFF, 8, value.data(), 288), kTcpSocketError);
  EXPECT_EQ(s_->error, kVslErrBadSetOption);
  EXPECT_EQ(vsl_.requests.size(), asked + 1);

  EXPECT_EQ(VslHostLookup(s_, std::string(53, 'n').c_str()), nullptr);
  EXPECT_EQ(s_->error, kVslErrMessageSize);
  EXPECT_EQ(vsl_.requests.size(), asked + 1);
  VslHostLookup(s_, std::string(52, 'n').c_str());
  EXPECT_EQ(vsl_.requests.size(), asked + 2);
  EXPECT_EQ(vsl_.requests.back().code, 54);
  EXPECT_EQ(vsl_.requests.back().bytes[4 + 52], 0);
}

// A host entry as VSL leaves it in the buffer, from byte 4: its far pointers name offsets in the
// buffer's segment (the segment written is replaced), and every target is checked to lie in it.
class HostEntryTest : public VslSocketsTest {
  // Public for the tables of cases below.
 public:
  // Pointers are written as buffer positions; the segment VSL writes is a stale one.
  void Far(uint8_t* b, uint16_t at, int32_t position) {
    TcpPut16(b + at, static_cast<uint16_t>(vsl_.buffer.off + position));
    TcpPut16(b + at + 2, 0x1234);
  }
  void Null(uint8_t* b, uint16_t at) { TcpPut32(b + at, 0); }
  // The usual entry: name "SRV" at 100, aliases "A1", "A2" at 120 and 124 (list at 60), two
  // addresses at 140 and 144 (list at 80).
  void Entry(uint8_t* b) {
    TcpPut16(b, 0);
    TcpPut16(b + 2, 0);
    Far(b, 4, 100);
    Far(b, 8, 60);
    TcpPut16(b + 12, 2);
    TcpPut16(b + 14, 4);
    Far(b, 16, 80);
    std::memcpy(b + 100, "SRV", 4);
    std::memcpy(b + 120, "A1", 3);
    std::memcpy(b + 124, "A2", 3);
    Far(b, 60, 120);
    Far(b, 64, 124);
    Null(b, 68);
    Far(b, 80, 140);
    Far(b, 84, 144);
    Null(b, 88);
    const uint8_t addresses[8] = {10, 0, 0, 5, 10, 0, 0, 6};
    std::memcpy(b + 140, addresses, 8);
  }
};

TEST_F(HostEntryTest, TheEntryIsKept) {
  Install(300);
  vsl_.answer = [&](uint8_t, uint8_t* b, machine::Regs&) { Entry(b); };
  const TcpHostEnt* h = VslHostLookup(s_, "srv");
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->h_name, "SRV");
  ASSERT_NE(h->h_aliases[0], nullptr);
  EXPECT_STREQ(h->h_aliases[0], "A1");
  EXPECT_STREQ(h->h_aliases[1], "A2");
  EXPECT_EQ(h->h_aliases[2], nullptr);
  EXPECT_EQ(h->h_addrtype, 2);
  EXPECT_EQ(h->h_length, 4);
  uint32_t first = 0, second = 0;
  std::memcpy(&first, h->h_addr_list[0], 4);
  std::memcpy(&second, h->h_addr_list[1], 4);
  EXPECT_EQ(first, VslInetAddr("10.0.0.5"));
  EXPECT_EQ(second, VslInetAddr("10.0.0.6"));
  EXPECT_EQ(h->h_addr_list[2], nullptr);
  // The name went from byte 4 with its terminator.
  EXPECT_EQ(Arguments(0, 4), (Bytes{'s', 'r', 'v', 0}));
}

TEST_F(HostEntryTest, EntriesThatPointOutsideTheBufferAreNoAnswer) {
  Install(300);
  struct Case {
    const char* what;
    std::function<void(HostEntryTest*, uint8_t*)> spoil;
    bool answer;
  } cases[] = {
      {"name before the buffer", [](HostEntryTest* t, uint8_t* b) { t->Far(b, 4, -2); }, false},
      {"name after the buffer", [](HostEntryTest* t, uint8_t* b) { t->Far(b, 4, 300); }, false},
      {"name without its end",
       [](HostEntryTest* t, uint8_t* b) {
         std::memset(b + 290, 'x', 10);
         t->Far(b, 4, 290);
       },
       false},
      {"alias list at the end", [](HostEntryTest* t, uint8_t* b) { t->Far(b, 8, 298); }, false},
      {"alias past the end", [](HostEntryTest* t, uint8_t* b) { t->Far(b, 64, 400); }, false},
      {"address list outside", [](HostEntryTest* t, uint8_t* b) { t->Far(b, 16, -40); }, false},
      {"address with 3 bytes left", [](HostEntryTest* t, uint8_t* b) { t->Far(b, 84, 297); },
       false},
      {"address list empty", [](HostEntryTest* t, uint8_t* b) { t->Null(b, 80); }, false},
      {"no address list", [](HostEntryTest* t, uint8_t* b) { t->Null(b, 16); }, false},
      {"no name, no aliases",
       [](HostEntryTest* t, uint8_t* b) {
         t->Null(b, 4);
         t->Null(b, 8);
       },
       true},
      {"address at the last 4 bytes", [](HostEntryTest* t, uint8_t* b) { t->Far(b, 84, 296); },
       true},
  };
  for (const Case& c : cases) {
    vsl_.answer = [&](uint8_t, uint8_t* b, machine::Regs&) {
      Entry(b);
      c.spoil(this, b);
    };
    const TcpHostEnt* h = VslHostLookup(s_, "srv");
    EXPECT_EQ(h != nullptr, c.answer) << c.what;
  }
  // A failed lookup is no answer either.
  vsl_.answer = [&](uint8_t, uint8_t* b, machine::Regs&) {
    TcpPut16(b, 0xFFFF);
    TcpPut16(b + 2, 1);
  };
  EXPECT_EQ(VslHostLookup(s_, "srv"), nullptr);
}

// Five addresses and four aliases are kept, long names cut to 64 characters.
TEST_F(HostEntryTest, ListsAndNamesAreCapped) {
  Install(600);
  vsl_.answer = [&](uint8_t, uint8_t* b, machine::Regs&) {
    Entry(b);
    std::memset(b + 400, 'L', 100);
    b[500] = 0;
    Far(b, 4, 400);
    for (int i = 0; i < 6; ++i) Far(b, static_cast<uint16_t>(200 + 4 * i), 120);
    Null(b, 224);
    Far(b, 8, 200);
    for (int i = 0; i < 7; ++i) Far(b, static_cast<uint16_t>(240 + 4 * i), 140);
    Null(b, 268);
    Far(b, 16, 240);
  };
  const TcpHostEnt* h = VslHostLookup(s_, "srv");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::string(h->h_name), std::string(64, 'L'));
  int aliases = 0, addresses = 0;
  while (h->h_aliases[aliases] != nullptr) ++aliases;
  while (h->h_addr_list[addresses] != nullptr) ++addresses;
  EXPECT_EQ(aliases, 4);
  EXPECT_EQ(addresses, 5);
}

TEST(VslInetAddr, TheDottedFormsOfTheLayer) {
  struct Case {
    const char* text;
    uint32_t address;  // host order; kTcpNoAddress for none
  } cases[] = {
      {"10.0.0.5", 0x0A000005},
      {"10.1", 0x0A000001},
      {"10.1.2", 0x0A010002},
      {"1.2.3.300", 0x0102032C},
      {"1.2.70000", 0x01021170},   // the third part masked to 16 bits
      {"1.16777217", 0x01000001},  // the second to 24
      {"255.255.255.255", kTcpNoAddress},
      {"4294967297.1", 0x01000001},  // the first wraps at 32 bits, then shifts out
      {"10", kTcpNoAddress},
      {"1.2.3.4.5", kTcpNoAddress},
      {"1..2", kTcpNoAddress},
      {"1.2.", kTcpNoAddress},
      {".1.2", kTcpNoAddress},
      {"1.2 ", kTcpNoAddress},
      {" 1.2", kTcpNoAddress},
      {"0x10.1", kTcpNoAddress},
      {"srv", kTcpNoAddress},
      {"", kTcpNoAddress},
  };
  for (const Case& c : cases) {
    const uint32_t got = VslInetAddr(c.text);
    EXPECT_EQ(got, c.address == kTcpNoAddress ? kTcpNoAddress : TcpHtonl(c.address)) << c.text;
  }
}

}  // namespace
