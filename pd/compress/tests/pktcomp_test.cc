// PKTCOMP on the protocol-driver framework, between a fake layer above and a fake driver below:
// the packets it sends and reads byte for byte, the raw countdown, the reset markers, the held-
// back connected event, a handshake without compression, the reducer taking over, its record and
// its memory.
#include "pd/pktcomp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/vntclib.h"
#include "engine/vntmemini.h"
#include "packets.h"
#include "pdharness.h"

namespace {

using pktcomptest::Bytes;
using pktcomptest::kAbababa;
using pktcomptest::RandomBytes;

// A VNTCLIB with only its allocator, over the host heap: counts the blocks held and refuses the
// allocation a test names.
struct FakeHeap {
  static inline int held = 0;
  static inline int calls = 0;
  static inline int refuse = 0;  // the call (counting from 1) that gets no memory; 0 none
  static void* Malloc(uint16_t size) {
    if (++calls == refuse) return nullptr;
    ++held;
    return std::malloc(size);
  }
  static Status Free(void* block) {
    --held;
    std::free(block);
    return STATUS_SUCCESS;
  }
};

// A VNTMEMINI whose [Compress] section holds MaxCompressDisable when the test sets it.
struct FakeIni {
  static inline int max_compress_disable = -1;  // -1: the key is missing
  static uint16_t GetInt(const char* section, const char* key, uint16_t default_value) {
    if (std::strcmp(section, "Compress") != 0 || std::strcmp(key, "MaxCompressDisable") != 0 ||
        max_compress_disable < 0) {
      return default_value;
    }
    return static_cast<uint16_t>(max_compress_disable);
  }
};

const Bytes kRaw(1, '\0');  // header 0

// The driver loaded onto a fake driver below and opened, with a fake layer above.
class Stack {
 public:
  explicit Stack(int max_compress_disable = -1, int buffers = 8)
      : upper(512, kPktCompHeaderSize, 0, buffers), calls(lower.link()) {
    FakeHeap::calls = FakeHeap::refuse = 0;
    FakeIni::max_compress_disable = max_compress_disable;
    clib.ClibMalloc = FakeHeap::Malloc;
    clib.ClibFree = FakeHeap::Free;
    ini.MemIniGetInt = FakeIni::GetInt;
    driver.pd.hooks = PktCompHooks();
    EXPECT_EQ(PdLoad(&driver.pd, lower.link()), STATUS_SUCCESS);
    params.clib = &clib;
    params.memini = &ini;
  }
  ~Stack() {
    if (opened) calls.Close();
  }
  Status Open() {
    const Status status = calls.Open(&params);
    opened = status == STATUS_SUCCESS;
    return status;
  }
  // Open, bound, connected, in protocol mode; the server's data for `pd_type` (none for 0); the
  // handshake over.
  void Activate(uint8_t pd_type = PDTYPE_COMPRESS) {
    ASSERT_EQ(Open(), STATUS_SUCCESS);
    ASSERT_EQ(calls.Bind(upper.binding()), STATUS_SUCCESS);
    ASSERT_EQ(calls.Set(PDINFO_CONNECT), STATUS_SUCCESS);
    Negotiate(pd_type);
  }
  void Negotiate(uint8_t pd_type) {
    ASSERT_EQ(calls.Set(PDINFO_PROTOCOL_START), STATUS_SUCCESS);
    if (pd_type != 0) {
      Bytes record(40, '\0');  // a server module record: class 4 at +3, the PD type at +8
      record[0] = 40;
      record[3] = MODCLASS_PD;
      record[8] = static_cast<char>(pd_type);
      ASSERT_EQ(calls.Set(PDINFO_SERVER_PD_DATA, record.data(), 40), STATUS_SUCCESS);
    }
    ASSERT_EQ(calls.Set(PDINFO_INIT_COMPLETE), STATUS_SUCCESS);
  }
  // One buffer written from above; the bytes that went below for it.
  Bytes Send(const Bytes& bytes, uint16_t flags = kOutBufCompressible) {
    const size_t before = lower.frames.size();
    OutBuf* buffer = upper.Take(bytes, flags);
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(calls.Write(buffer), STATUS_SUCCESS);
    Bytes out;
    for (size_t i = before; i < lower.frames.size(); ++i) out += lower.frames[i];
    return out;
  }
  // One buffer received from below; what went up for it.
  Status Receive(const Bytes& packet, Bytes* up) {
    const size_t before = upper.received.size();
    const Status status = lower.Receive(packet);
    up->clear();
    for (size_t i = before; i < upper.received.size(); ++i) *up += upper.received[i];
    return status;
  }
  Bytes ModuleInfo() {
    uint8_t record[64] = {};
    DriverModuleInfoRequest request{record, sizeof record};
    EXPECT_EQ(calls.Call(kPdProcModuleInfo, &request), STATUS_SUCCESS);
    return Bytes(reinterpret_cast<char*>(record), kPktCompModuleInfoSize);
  }

  VntClib clib{};
  VntMemIni ini{};
  FakeLower lower;
  FakeUpper upper;
  PdStackCalls calls;
  PktCompData driver{};
  PdOpenParams params{};
  bool opened = false;
};

TEST(PktCompOpen, ReportsItsReservesAndHoldsItsMemoryUntilClose) {
  {
    Stack s;
    ASSERT_EQ(s.Open(), STATUS_SUCCESS);
    EXPECT_EQ(s.params.header_reserve, 1);
    EXPECT_EQ(s.params.trailer_reserve, 0);
    EXPECT_EQ(s.params.per_buffer_reserve, 0);
    EXPECT_EQ(s.params.flags, kStackOneMoreBuffer);
    EXPECT_EQ(FakeHeap::held, 3);  // the work buffer and the two dictionaries
  }
  EXPECT_EQ(FakeHeap::held, 0);
}

TEST(PktCompOpen, NoMemoryFreesEverything) {
  for (int refuse = 1; refuse <= 3; ++refuse) {
    SCOPED_TRACE(refuse);
    Stack s;
    FakeHeap::refuse = refuse;
    EXPECT_EQ(s.Open(), ERR_NO_MEMORY);
    EXPECT_EQ(FakeHeap::held, 0);
  }
}

// The 36-byte head (length 44, class 4, versions 1 and 1, host-side name at +19), the PD type
// 12 at +36, MaxCompressDisable at +40.
TEST(PktCompOpen, ModuleInformationRecord) {
  const struct {
    int key;
    Bytes at40;
  } cases[] = {{-1, Bytes("\x32\x00", 2)}, {300, Bytes("\x2C\x01", 2)}, {0, Bytes(2, '\0')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Stack s(c.key);
    ASSERT_EQ(s.Open(), STATUS_SUCCESS);
    Bytes expected(44, '\0');
    expected[0] = 44;
    expected[3] = 4;
    expected[4] = 1;
    expected[5] = 1;
    expected.replace(19, 6, "PDCOMP");
    expected[36] = 12;
    expected.replace(40, 2, c.at40);
    EXPECT_EQ(s.ModuleInfo(), expected);
  }
}

// Before protocol mode, before the handshake ends and for another driver's data, buffers and
// received bytes pass untouched.
TEST(PktCompPhases, UntransformedUntilActive) {
  Stack s;
  ASSERT_EQ(s.Open(), STATUS_SUCCESS);
  ASSERT_EQ(s.calls.Bind(s.upper.binding()), STATUS_SUCCESS);
  Bytes up;
  EXPECT_EQ(s.Send("ABABABA"), "ABABABA");  // TTY phase
  ASSERT_EQ(s.calls.Set(PDINFO_PROTOCOL_START), STATUS_SUCCESS);
  EXPECT_EQ(s.Send("ABABABA"), "ABABABA");  // not negotiated yet
  EXPECT_EQ(s.Receive(kAbababa, &up), STATUS_SUCCESS);
  EXPECT_EQ(up, kAbababa);
}

TEST(PktCompWrite, PacketForEachKindOfBuffer) {
  const struct {
    const char* what;
    Bytes bytes;
    uint16_t flags;
    Bytes packet;
  } cases[] = {
      {"keyboard buffer", "\x1c\x9c", 0, kRaw + "\x1c\x9c"},
      {"compressible", "ABABABA", kOutBufCompressible, kAbababa},
      {"stream longer than the bytes", "AB", kOutBufCompressible,
       "\x02"
       "AB"},
      {"pass-through", "ABABABA", kOutBufCompressible | kOutBufPassThrough, "ABABABA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stack s;
    s.Activate();
    EXPECT_EQ(s.Send(c.bytes, c.flags), c.packet);
    EXPECT_EQ(s.upper.free_buffers(), 8);  // the source and the driver's own buffers came back
  }
}

// One dictionary from buffer to buffer: the second "AB" is code 256 entered by the first.
TEST(PktCompWrite, DictionaryLivesOnAcrossBuffers) {
  Stack s(0);  // MaxCompressDisable 0: the first stream is longer than "AB" and still goes
  s.Activate();
  EXPECT_EQ(s.Send("AB"), Bytes("\x01\x20\x90\x80", 4));
  EXPECT_EQ(s.Send("AB"), "\x01\xC0");
}

// A buffer of random bytes goes raw behind 2, the next 50 raw behind 0, the one after compressed
// from an empty dictionary; a full buffer of random bytes fits one buffer of the driver's own.
TEST(PktCompWrite, RandomBytesGoRawThenFiftyBuffersMore) {
  for (size_t size : {200u, 511u}) {
    SCOPED_TRACE(size);
    Stack s;
    s.Activate();
    const Bytes noise = RandomBytes(size, 3);
    const size_t frames = s.lower.frames.size();
    EXPECT_EQ(s.Send(noise), "\x02" + noise);
    EXPECT_EQ(s.lower.frames.size(), frames + 1);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(s.Send("ABABABA"), kRaw + "ABABABA") << i;
    EXPECT_EQ(s.Send("ABABABA"), kAbababa);
  }
}

TEST(PktCompWrite, NoBufferGivesTheSourceBack) {
  Stack s(-1, 1);
  s.Activate();
  OutBuf* only = s.upper.Take("ABABABA");
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(s.calls.Write(only), ERR_NO_OUTPUT_BUFFER);
  EXPECT_EQ(s.upper.free_buffers(), 1);
  EXPECT_TRUE(s.lower.frames.empty());
}

TEST(PktCompReceive, PacketsGoUpAsTheHeaderSays) {
  const struct {
    const char* what;
    Bytes packet;
    Status status;
    Bytes up;
  } cases[] = {
      {"raw", kRaw + "AB", STATUS_SUCCESS, "AB"},
      {"raw after a reset",
       "\x02"
       "AB",
       STATUS_SUCCESS, "AB"},
      {"compressed", kAbababa, STATUS_SUCCESS, "ABABABA"},
      {"a code not entered", "\x01\xC0", ERR_BUFFER_TOO_SMALL, ""},
      {"a stream cut inside a byte value", "\x01\x20", ERR_BUFFER_TOO_SMALL, ""},
      {"header alone", "\x01", STATUS_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Stack s;
    s.Activate();
    Bytes up;
    EXPECT_EQ(s.Receive(c.packet, &up), c.status);
    EXPECT_EQ(up, c.up);
  }
}

// A received buffer expands into at most OutBufLength (512) bytes.
TEST(PktCompReceive, ExpansionBeyondOutBufLengthIsRefused) {
  for (size_t size : {512u, 513u}) {
    SCOPED_TRACE(size);
    PktCompCompressorBlock compressor;
    LzwCompressorInit(&compressor.state, compressor.table);
    const Bytes run(size, 'A');
    uint8_t stream[600];
    uint16_t written = 0;
    ASSERT_EQ(LzwCompress(&compressor.state, reinterpret_cast<const uint8_t*>(run.data()),
                          static_cast<uint16_t>(size), stream, sizeof stream, &written),
              STATUS_SUCCESS);
    Stack s;
    s.Activate();
    Bytes up;
    Bytes packet(1, '\x01');
    packet.append(reinterpret_cast<char*>(stream), written);
    const Status status = s.Receive(packet, &up);
    EXPECT_EQ(status, size <= 512 ? STATUS_SUCCESS : ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(up, size <= 512 ? run : "");
  }
}

// The server's marker 4 empties the expander and is answered with the driver's own marker 4
// (its compressor emptied); a second marker before the next protocol reset is not answered.
TEST(PktCompMarker, AnsweredOncePerProtocolReset) {
  Stack s;
  s.Activate();
  Bytes up;
  EXPECT_EQ(s.Send("ABABABA"), kAbababa);
  ASSERT_EQ(s.Receive(Bytes("\x01\x20\x90\x80", 4), &up), STATUS_SUCCESS);  // enters 256 "AB"
  EXPECT_EQ(s.Receive("\x04", &up), STATUS_SUCCESS);
  EXPECT_EQ(up, "");
  EXPECT_EQ(s.lower.frames.back(), "\x04");
  EXPECT_EQ(s.Receive("\x01\xC0", &up), ERR_BUFFER_TOO_SMALL);  // 256 is gone
  EXPECT_EQ(s.Send("ABABABA"), kAbababa);                       // from an empty dictionary
  const size_t frames = s.lower.frames.size();
  EXPECT_EQ(s.Receive("\x04", &up), STATUS_SUCCESS);
  EXPECT_EQ(s.lower.frames.size(), frames);
  ASSERT_EQ(s.calls.Set(PDINFO_PROTOCOL_RESET), STATUS_SUCCESS);
  s.Negotiate(PDTYPE_COMPRESS);
  EXPECT_EQ(s.Receive("\x04", &up), STATUS_SUCCESS);
  EXPECT_EQ(s.lower.frames.size(), frames + 1);
  EXPECT_EQ(s.lower.frames.back(), "\x04");
}

// An answer that finds no free buffer goes out at the next poll that finds one, once.
TEST(PktCompMarker, AnswerWithoutABufferWaitsForAPoll) {
  Stack s(-1, 1);
  s.Activate();
  OutBuf* held = s.upper.Take("k", 0);
  ASSERT_NE(held, nullptr);
  Bytes up;
  EXPECT_EQ(s.Receive("\x04", &up), STATUS_SUCCESS);
  EXPECT_TRUE(s.lower.frames.empty());
  s.calls.Poll();
  EXPECT_TRUE(s.lower.frames.empty());
  ASSERT_EQ(s.calls.Write(held), STATUS_SUCCESS);  // the buffer comes back once it is sent
  s.calls.Poll();
  s.calls.Poll();
  ASSERT_EQ(s.lower.frames.size(), 2u);
  EXPECT_EQ(s.lower.frames[0], kRaw + "k");
  EXPECT_EQ(s.lower.frames[1], "\x04");
}

// The connected event from below is held until the server's first marker.
TEST(PktCompMarker, ConnectedHeldUntilTheFirstMarker) {
  Stack s;
  s.lower.polls = {ENG_EVENT_CONNECTED};
  s.Activate();
  EXPECT_EQ(s.calls.Poll(), STATUS_SUCCESS);
  EXPECT_EQ(s.calls.Poll(), ENG_EVENT_IDLE);
  Bytes up;
  ASSERT_EQ(s.Receive("\x04", &up), STATUS_SUCCESS);
  EXPECT_EQ(s.calls.Poll(), ENG_EVENT_CONNECTED);
  EXPECT_EQ(s.calls.Poll(), ENG_EVENT_IDLE);
}

// After a close the state is gone: what still arrives passes untouched, and a protocol reset
// touches nothing.
TEST(PktCompPhases, NothingReachesTheStateAfterClose) {
  Stack s;
  s.Activate();
  ASSERT_EQ(s.calls.Close(), STATUS_SUCCESS);
  s.opened = false;
  EXPECT_EQ(FakeHeap::held, 0);
  Bytes up;
  EXPECT_EQ(s.Receive(kAbababa, &up), STATUS_SUCCESS);
  EXPECT_EQ(up, kAbababa);
  EXPECT_EQ(s.calls.Set(PDINFO_PROTOCOL_RESET), STATUS_SUCCESS);
}

// A handshake that ends without the server's data for type 12 (none, or another driver's)
// leaves the driver transparent and lets the connected event up at once.
TEST(PktCompPhases, HandshakeWithoutCompressionPassesThrough) {
  for (uint8_t pd_type : {uint8_t{0}, uint8_t{PDTYPE_ENCRYPT}}) {
    SCOPED_TRACE(pd_type);
    Stack s;
    s.lower.polls = {ENG_EVENT_CONNECTED};
    s.Activate(pd_type);
    EXPECT_EQ(s.calls.Poll(), STATUS_SUCCESS);
    EXPECT_EQ(s.calls.Poll(), ENG_EVENT_CONNECTED);
    EXPECT_EQ(s.Send("ABABABA"), "ABABABA");
    Bytes up;
    EXPECT_EQ(s.Receive("\x04", &up), STATUS_SUCCESS);
    EXPECT_EQ(up, "\x04");
  }
}

// PDINFO_REDUCER_ACTIVE frees the state and turns compression off in the same call: the next
// buffers pass without a header byte whether or not a module-information request came between,
// the connected event goes up, and the record loses its name.
TEST(PktCompReducer, ActiveTurnsCompressionOffAtOnce) {
  for (bool info_between : {false, true}) {
    SCOPED_TRACE(info_between);
    Stack s;
    s.lower.polls = {ENG_EVENT_CONNECTED};
    s.Activate();
    ASSERT_EQ(s.calls.Set(PDINFO_REDUCER_ACTIVE), STATUS_SUCCESS);
    EXPECT_EQ(FakeHeap::held, 0);
    if (info_between) {
      EXPECT_EQ(s.ModuleInfo().substr(19, 9), Bytes(9, '\0'));
    }
    EXPECT_EQ(s.Send("ABABABA"), "ABABABA");
    EXPECT_EQ(s.Send("\x1c", 0), "\x1c");
    Bytes up;
    EXPECT_EQ(s.Receive(kAbababa, &up), STATUS_SUCCESS);
    EXPECT_EQ(up, kAbababa);
    EXPECT_EQ(s.calls.Poll(), STATUS_SUCCESS);
    EXPECT_EQ(s.calls.Poll(), ENG_EVENT_CONNECTED);
    ASSERT_EQ(s.calls.Set(PDINFO_PROTOCOL_RESET), STATUS_SUCCESS);
    s.Negotiate(PDTYPE_COMPRESS);
    EXPECT_EQ(s.Send("ABABABA"), "ABABABA");  // off for good
  }
}

}  // namespace
