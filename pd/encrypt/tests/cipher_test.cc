// CIPHER as the engine loads it: the module file the build wrote, stacked onto a fake driver
// below and bound to a fake layer above, with the server's end of the codec (pd/cipherserver.h)
// reading what the driver sends and writing what it receives.
#include "pd/cipher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "engine/vntxms.h"
#include "machine/entropy.h"
#include "machine/machine.h"
#include "pd/cipherserver.h"
#include "pd/pdframe.h"
#include "pdharness.h"

namespace {

using Bytes = std::string;

Bytes Of(const uint8_t* data, size_t n) {
  // The explicit length keeps zero bytes, which occur in type bytes and cipher text.
  return Bytes(reinterpret_cast<const char*>(data), n);
}

// The random device with the bytes the test chooses (then zeros), or failing.
class ScriptedRandom : public machine::CharDevice {
 public:
  std::deque<uint8_t> bytes;
  uint16_t Read(uint8_t* data, uint16_t count, uint16_t* done) override {
    for (uint16_t i = 0; i < count; ++i) {
      // Running out of scripted bytes is not a failure: the rest of the request is filled with
      // zeros and still reported as read in full.
      data[i] = bytes.empty() ? 0 : bytes.front();
      if (!bytes.empty()) bytes.pop_front();
    }
    *done = count;
    return machine::kDosOk;
  }
  uint16_t Write(const uint8_t*, uint16_t, uint16_t* done) override {
    *done = 0;
    // The device is for reading only, so a write reports zero bytes done and an error.
    return machine::kDosErrAccessDenied;
  }
};

class CipherTest : public ::testing::Test {
 protected:
  // `lower` is declared before `calls`, so it is already constructed when its link is taken.
  CipherTest() : upper(512, 1, 0), calls(lower.link()) {}

  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/ciphertest-XXXXXX";
    char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    folder_ = made;
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.frontend = machine::Frontend::kHeadless;
    // Drive C is the temporary folder, so a file copied there is what the engine finds under C:\.
    cfg.drives = {{'C', folder_, false, 0}};
    machine_ = std::make_unique<machine::Machine>(cfg);
    machine_->StartProgram("C:\\FARSCOPE.EXE", "");
    // Allocating max_align_t elements gives the state suitable alignment. The division rounds down
    // and the extra element covers the rest: 100 bytes with 32-byte elements take 4 elements, 128
    // bytes.
    clib_storage_.reset(new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
    ASSERT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
    xms_storage_.reset(new std::max_align_t[XmsStateSize() / sizeof(std::max_align_t) + 1]);
    // The order is fixed by the arguments: XMS needs the clib table, and the module loader needs
    // both tables.
    ASSERT_EQ(XmsInit(xms_storage_.get(), ClibTable(), nullptr), STATUS_SUCCESS);
    module_storage_.reset(new std::max_align_t[ModuleStateSize() / sizeof(std::max_align_t) + 1]);
    ASSERT_EQ(ModuleInit(module_storage_.get(), ClibTable(), XmsTable(), nullptr), STATUS_SUCCESS);
    // Set only when all three libraries are up, so that TearDown does not shut them down after an
    // ASSERT has left SetUp early.
    started_ = true;
    ASSERT_TRUE(machine_->modules().Register(*CipherModule()));
    // The file has to be in place before ModuleLoad opens it by its C: path below.
    std::filesystem::copy_file(std::string(FARSCOPE_TEST_MODULE_DIR) + "/CIPHER.DDL",
                               folder_ + "/CIPHER.DDL");
    ASSERT_EQ(ModuleTable()->ModuleLoad("C:\\CIPHER.DDL", lower.link()), STATUS_SUCCESS);
    // The driver is given its clib table through the open parameters, so this precedes Open.
    params.clib = ClibTable();
    ASSERT_EQ(calls.Open(&params), STATUS_SUCCESS);
    ASSERT_EQ(calls.Bind(upper.binding()), STATUS_SUCCESS);
  }
  void TearDown() override {
    if (started_) {
      // Shut down in the reverse order of SetUp, while the storage members and the machine still
      // exist.
      ModuleShutdown();
      XmsShutdown();
      ClibShutdown();
    }
    // The machine goes before the folder that serves as its drive C is deleted.
    machine_.reset();
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing, and the name is empty when
    // mkdtemp failed.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // The server's record for PD type 11 (nine bytes, the type at byte 8).
  void Negotiate() {
    // All bytes but the type stay zero.
    uint8_t record[9] = {};
    record[kPdServerDataTypeOffset] = PDTYPE_ENCRYPT;
    ASSERT_EQ(calls.Set(PDINFO_SERVER_PD_DATA, record, sizeof record), STATUS_SUCCESS);
  }
  // Protocol mode, the server's record when `negotiated`, the end of the handshake.
  void Start(bool negotiated = true) {
    // An ASSERT in this helper leaves only the helper; the calling test runs on with the failure
    // recorded.
    ASSERT_EQ(calls.Set(PDINFO_PROTOCOL_START), STATUS_SUCCESS);
    if (negotiated) Negotiate();
    ASSERT_EQ(calls.Set(PDINFO_INIT_COMPLETE), STATUS_SUCCESS);
  }
  // The server opens the key exchange; the answer it gets sets its end's key.
  void KeyExchange() {
    const size_t frames = lower.frames.size();
    ASSERT_EQ(lower.Receive(Of(kCipherKeyOpenPacket, 1)), STATUS_SUCCESS);
    // Exactly one frame must come out, so that back() below is the key answer and not an older
    // frame.
    ASSERT_EQ(lower.frames.size(), frames + 1);
    // From here on the server's end holds the driver's key, which Sealed and Check depend on.
    FromClient(lower.frames.back(), CipherFromClient::kKeyAnswer);
  }
  // What the server's end makes of a packet the driver sent.
  Bytes FromClient(const Bytes& packet, CipherFromClient expected = CipherFromClient::kData) {
    // The extra byte keeps the buffer from being empty for an empty packet.
    std::vector<uint8_t> out(packet.size() + 1);
    size_t n = 0;
    // An encrypted packet moves the server's receive chain, so the driver's encrypted frames must
    // pass through here once each and in the order sent.
    EXPECT_EQ(CipherServerReceive(&server, reinterpret_cast<const uint8_t*>(packet.data()),
                                  packet.size(), out.data(), &n),
              expected);
    return Of(out.data(), n);
  }
  Bytes Sealed(const Bytes& payload) {
    // One byte more than the payload, for the type byte in front.
    std::vector<uint8_t> out(payload.size() + 1);
    return Of(out.data(),
              CipherServerSeal(&server, reinterpret_cast<const uint8_t*>(payload.data()),
                               payload.size(), out.data()));
  }
  // Building the check already switches the server's sending and moves its send chain. A test that
  // keeps the driver from accepting the packet must put the flags back by hand.
  Bytes Check(uint8_t type) {
    const uint8_t pad[kCipherCheckPadSize] = {};
    uint8_t packet[kCipherCheckPacketSize];
    EXPECT_TRUE(CipherServerCheck(&server, type, pad, packet));
    return Of(packet, sizeof packet);
  }
  Status Write(const Bytes& payload) { return calls.Write(upper.Take(payload)); }
  std::shared_ptr<ScriptedRandom> ScriptRandom() {
    // The device is returned so that a test can fill in its bytes after installing it, but before
    // the driver makes its key.
    auto device = std::make_shared<ScriptedRandom>();
    machine_->files().InstallDevice(machine::kEntropyDeviceName, device);
    return device;
  }
  // The generator's byte for `seed` at the clock's present reading, and the key it gives.
  uint8_t RandomFromSeed(const uint8_t seed[4]) {
    ClibTime now{};
    // Read through the same clib table the driver was given, so both see one clock.
    ClibTable()->ClibGetTime(&now);
    uint8_t time[4] = {now.hour, now.minute, now.second, now.hundredths};
    // The lambda captures nothing, so it converts to the plain function pointer; the reading
    // travels as the context.
    const CipherTimeSource source{time, [](void* c, uint8_t t[4]) { std::memcpy(t, c, 4); }};
    uint8_t random = 0;
    // For a single byte only pool[0] is used, so the result depends on seed[0] and the hour alone.
    CipherRandomBytes(seed, source, &random, 1);
    return random;
  }
  uint8_t KeyFromSeed(const uint8_t seed[4]) { return CipherKeyFrom(RandomFromSeed(seed)); }
  // The key the driver answers the server's opening with.
  uint8_t MadeKey() {
    Start();
    // Cleared so that frames[0] can only be the answer to the opening sent next.
    lower.frames.clear();
    EXPECT_EQ(lower.Receive(Of(kCipherKeyOpenPacket, 1)), STATUS_SUCCESS);
    EXPECT_EQ(lower.frames.size(), 1u);
    // The key is the third byte of the answer. The 0 for a missing frame can match no expected
    // key, since KeyFromSeed never yields 0.
    return lower.frames.empty() ? 0 : static_cast<uint8_t>(lower.frames[0][2]);
  }
  // Polls with the layer below reporting connected once: whether connected went up.
  bool ConnectedGoesUp() {
    lower.polls.push_back(ENG_EVENT_CONNECTED);
    bool up = calls.Poll() == ENG_EVENT_CONNECTED;
    // Allows up to four polls in all, so that the event may arrive a few polls late; the loop
    // stops at the first success and leaves later events in place.
    for (int i = 0; i < 3 && !up; ++i) up = calls.Poll() == ENG_EVENT_CONNECTED;
    return up;
  }

  FakeLower lower;
  FakeUpper upper;
  PdStackCalls calls;
  PdOpenParams params{};
  CipherServerEnd server{};

  std::unique_ptr<machine::Machine> machine_;

 private:
  std::string folder_;
  std::unique_ptr<std::max_align_t[]> clib_storage_, xms_storage_, module_storage_;
  bool started_ = false;
};

TEST_F(CipherTest, OpenReportsItsReserves) {
  // The one header byte is room for the type byte in front of a payload.
  EXPECT_EQ(params.header_reserve, 1);
  EXPECT_EQ(params.trailer_reserve, 0);
  EXPECT_EQ(params.per_buffer_reserve, 0);
  EXPECT_EQ(params.flags, kStackOneMoreBuffer);
}

TEST_F(CipherTest, ModuleInformation) {
  struct Case {
    uint8_t version;
    const char* host_name;
  };
  for (const Case c : {Case{1, "PDCRYPT1"}, Case{0, ""}}) {
    SCOPED_TRACE(int(c.version));
    upper.protocol_version = c.version;
    uint8_t record[64];
    // Filled with a nonzero pattern so that a field the driver leaves unwritten does not pass as
    // zero.
    std::memset(record, 0xEE, sizeof record);
    // 40 is one byte less than the record's 41, the closest size that must be refused; the request
    // then carries the size needed.
    DriverModuleInfoRequest small{record, 40};
    EXPECT_EQ(calls.Call(kPdProcModuleInfo, &small), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small.size, kCipherModuleInfoSize);
    DriverModuleInfoRequest request{record, sizeof record};
    ASSERT_EQ(calls.Call(kPdProcModuleInfo, &request), STATUS_SUCCESS);
    // The length is stored low byte first.
    EXPECT_EQ(record[0] | record[1] << 8, 41);
    EXPECT_EQ(record[3], MODCLASS_PD);
    EXPECT_EQ(record[4], 1);
    EXPECT_EQ(record[5], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 19), c.host_name);
    EXPECT_EQ(record[36], PDTYPE_ENCRYPT);
    EXPECT_EQ(record[40], 1);
  }
}

TEST_F(CipherTest, ProtocolVersionZeroSwitchesItOffAndReady) {
  upper.protocol_version = 0;
  uint8_t record[41];
  DriverModuleInfoRequest request{record, sizeof record};
  // The module information call comes before Start because it is where the driver meets the layer
  // above's protocol version of 0.
  ASSERT_EQ(calls.Call(kPdProcModuleInfo, &request), STATUS_SUCCESS);
  Start();
  EXPECT_TRUE(ConnectedGoesUp());
  ASSERT_EQ(lower.Receive(Of(kCipherKeyOpenPacket, 1)), STATUS_SUCCESS);
  EXPECT_TRUE(lower.frames.empty());  // no key answer: off for good
  ASSERT_EQ(upper.received.size(), 1u);
  // The opening packet goes up like any data, with its type byte still in front.
  EXPECT_EQ(upper.received[0], "\x02");
  ASSERT_EQ(Write("plain"), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.back(), "plain");
}

TEST_F(CipherTest, PassesThroughBeforeProtocolModeAndWhileNotActive) {
  ASSERT_EQ(Write("tty"), STATUS_SUCCESS);
  ASSERT_EQ(lower.Receive("\x01tty"), STATUS_SUCCESS);
  ASSERT_EQ(calls.Set(PDINFO_PROTOCOL_START), STATUS_SUCCESS);
  Negotiate();  // negotiated, the handshake not over yet
  ASSERT_EQ(Write("init"), STATUS_SUCCESS);
  // The length 5 counts the byte 2 and four letters. It would open the key exchange on an active
  // driver, but must go up unchanged here.
  ASSERT_EQ(lower.Receive(Bytes("\x02init", 5)), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames, (std::vector<Bytes>{"tty", "init"}));
  EXPECT_EQ(upper.received, (std::vector<Bytes>{"\x01tty", Bytes("\x02init", 5)}));
}

TEST_F(CipherTest, KeyExchangeThenEncryptedBothWaysAndConnectedOnlyAfterIt) {
  Start();
  // This uses up the lower layer's only connected event, so the one seen after the key exchange
  // must have been kept by the driver.
  EXPECT_FALSE(ConnectedGoesUp());  // held back until the key has gone
  ASSERT_EQ(Write("before"), STATUS_SUCCESS);
  // The literal is split because the b, e and f of "before" would be read as further hex digits of
  // \x00. The length 7 is explicit because the leading zero would end a C string.
  EXPECT_EQ(lower.frames.back(), Bytes("\x00"
                                       "before",
                                       7));
  KeyExchange();
  EXPECT_EQ(lower.frames.back().size(), kCipherKeyAnswerSize);
  EXPECT_EQ(lower.frames.back().substr(0, 2), Bytes("\x04\x00", 2));
  // A key of 0 would be refused by the server's end.
  EXPECT_NE(lower.frames.back()[2], 0);
  EXPECT_EQ(calls.Poll(), ENG_EVENT_CONNECTED);
  EXPECT_EQ(calls.Poll(), ENG_EVENT_IDLE);  // once

  // Several packets in a row show that the chain carries on from one to the next at both ends.
  for (const char* text : {"first", "second", "third"}) {
    ASSERT_EQ(Write(text), STATUS_SUCCESS);
    EXPECT_EQ(lower.frames.back()[0], kCipherTypeEncrypted);
    EXPECT_NE(lower.frames.back().substr(1), text);
    EXPECT_EQ(FromClient(lower.frames.back()), text);
  }
  upper.received.clear();
  for (const char* text : {"alpha", "beta"}) ASSERT_EQ(lower.Receive(Sealed(text)), 0);
  // Plain packets are still accepted after the key exchange, and they leave the receive chain
  // alone.
  ASSERT_EQ(lower.Receive(Bytes("\x00"
                                "plain",
                                6)),
            STATUS_SUCCESS);
  EXPECT_EQ(upper.received, (std::vector<Bytes>{"alpha", "beta", "plain"}));
  // A second opening of the exchange is ignored: no second answer, the key stays.
  const size_t frames = lower.frames.size();
  ASSERT_EQ(lower.Receive(Of(kCipherKeyOpenPacket, 1)), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.size(), frames);
  ASSERT_EQ(Write("still"), STATUS_SUCCESS);
  // Decrypting correctly here shows that the repeated opening changed neither the key nor the send
  // chain.
  EXPECT_EQ(FromClient(lower.frames.back()), "still");
}

TEST_F(CipherTest, TheKeyIsWhatTheGeneratorMakesOfTheRandomDevicesBytes) {
  auto device = ScriptRandom();
  device->bytes = {0x11, 0x22, 0x33, 0x44};
  const uint8_t seed[4] = {0x11, 0x22, 0x33, 0x44};
  const uint8_t other[4] = {0x12, 0x22, 0x33, 0x44};
  // Guards the next check against a generator that ignores its seed. At hour 10 the two seeds give
  // pool bytes 0x1B and 0x1C, which mix to 0x04 and 0x0C.
  EXPECT_NE(KeyFromSeed(seed), KeyFromSeed(other));
  EXPECT_EQ(MadeKey(), KeyFromSeed(seed));
}

TEST_F(CipherTest, WithoutTheRandomDeviceTheSeedIsZeroNeverLeftOverMemory) {
  // Installing a null device takes the random device away before the driver asks for its seed.
  machine_->files().InstallDevice(machine::kEntropyDeviceName, nullptr);
  const uint8_t zero[4] = {};
  EXPECT_EQ(MadeKey(), KeyFromSeed(zero));
}

TEST_F(CipherTest, OffCheckAnswersAndThenEverythingPassesAsItIs) {
  Start();
  KeyExchange();
  ASSERT_EQ(Write("enc"), STATUS_SUCCESS);
  EXPECT_EQ(FromClient(lower.frames.back()), "enc");
  ASSERT_EQ(lower.Receive(Check(kCipherTypeOffCheck)), STATUS_SUCCESS);
  ASSERT_EQ(lower.frames.back().size(), kCipherCheckPacketSize);
  // The answer still has its type byte and encryption, as the server's receiving switches only
  // once it has read it.
  EXPECT_EQ(lower.frames.back()[0], kCipherTypeOffCheck);
  FromClient(lower.frames.back(), CipherFromClient::kCheckAnswer);
  upper.received.clear();
  ASSERT_EQ(Write("clear"), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.back(), "clear");
  // The first two bytes look like packet types, which shows that nothing is interpreted or removed
  // any more.
  ASSERT_EQ(lower.Receive(Bytes("\x01\x02raw", 5)), STATUS_SUCCESS);
  EXPECT_EQ(upper.received, (std::vector<Bytes>{Bytes("\x01\x02raw", 5)}));
}

TEST_F(CipherTest, PermanentCheckAnswersAndThenEveryPacketIsEncryptedWhole) {
  Start();
  KeyExchange();
  ASSERT_EQ(lower.Receive(Check(kCipherTypePermanentCheck)), STATUS_SUCCESS);
  ASSERT_EQ(lower.frames.back().size(), kCipherCheckPacketSize);
  EXPECT_EQ(lower.frames.back()[0], kCipherTypePermanentCheck);
  FromClient(lower.frames.back(), CipherFromClient::kCheckAnswer);
  upper.received.clear();
  ASSERT_EQ(Write("whole"), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.back().size(), 5u);  // no type byte
  // The server can read this only because the check answer above switched its receiving too.
  EXPECT_EQ(FromClient(lower.frames.back()), "whole");
  // The payload begins with the value of the off check type. With no type byte on the line, it has
  // to go up as ordinary data.
  const Bytes in = Sealed(
      "\x06"
      "six");
  // One byte and three letters, with nothing added in front.
  EXPECT_EQ(in.size(), 4u);
  ASSERT_EQ(lower.Receive(in), STATUS_SUCCESS);
  EXPECT_EQ(upper.received, (std::vector<Bytes>{"\x06"
                                                "six"}));
}

TEST_F(CipherTest, ACheckOfTheWrongLengthIsDroppedAndTheDriverStaysEncrypted) {
  Start();
  KeyExchange();
  Bytes short_check = Check(kCipherTypeOffCheck);
  // The packet shrinks from 65 to 64 bytes, so the body has 63 and is refused before any of it is
  // decrypted.
  short_check.pop_back();
  server.send.off = 0;  // the server's end stays in step with a client that dropped it
  server.check_sent = 0;
  const size_t frames = lower.frames.size();
  ASSERT_EQ(lower.Receive(short_check), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.size(), frames);
  EXPECT_TRUE(upper.received.empty());
  // Only the client's sending is tried from here: the refused body did not move the driver's
  // receive chain, while the server's send chain ran on over 64 bytes.
  ASSERT_EQ(Write("still encrypted"), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.back()[0], kCipherTypeEncrypted);
  EXPECT_EQ(FromClient(lower.frames.back()), "still encrypted");
}

// A 64-byte body is decrypted before its text is compared, so the receive chain runs on over it
// as over every decrypted body, in step with the sender's; only the flags stay as they were.
TEST_F(CipherTest, ACheckWithTheOtherTextIsDroppedAndTheChainsStayInStep) {
  Start();
  KeyExchange();
  Bytes wrong = Check(kCipherTypePermanentCheck);
  // The type byte lies outside the encryption, so changing it leaves a body that decrypts properly
  // but ends in the permanent check's text.
  wrong[0] = kCipherTypeOffCheck;
  // Undoes the switch made by Check, so that Sealed puts a type byte in front again below.
  server.send.permanent = 0;
  server.check_sent = 0;
  const size_t frames = lower.frames.size();
  ASSERT_EQ(lower.Receive(wrong), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.size(), frames);
  EXPECT_TRUE(upper.received.empty());
  // This decrypts only if the driver's receive chain ran over all 64 bytes of the refused check.
  ASSERT_EQ(lower.Receive(Sealed("next")), STATUS_SUCCESS);
  EXPECT_EQ(upper.received, (std::vector<Bytes>{"next"}));
  ASSERT_EQ(Write("still encrypted"), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.back()[0], kCipherTypeEncrypted);
  EXPECT_EQ(FromClient(lower.frames.back()), "still encrypted");
}

TEST_F(CipherTest, AServerThatDoesNotTakeItUpGetsAPassThroughDriverAndConnected) {
  // Without the server's record the driver never becomes active, so it has no key exchange to wait
  // for.
  Start(false);
  EXPECT_TRUE(ConnectedGoesUp());
  ASSERT_EQ(Write("as is"), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.back(), "as is");
}

TEST_F(CipherTest, AServerThatNegotiatesButNeverOpensTheExchangeStillGetsConnected) {
  Start();
  EXPECT_FALSE(ConnectedGoesUp());
  // Plain data from the server shows that the session goes on without a key; that releases the
  // connected event held back above.
  ASSERT_EQ(lower.Receive(Bytes("\x00"
                                "screen",
                                7)),
            STATUS_SUCCESS);
  EXPECT_EQ(upper.received.back(), "screen");
  EXPECT_EQ(calls.Poll(), ENG_EVENT_CONNECTED);
  ASSERT_EQ(Write("keys"), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.back(), Bytes("\x00"
                                       "keys",
                                       5));
}

TEST_F(CipherTest, AnAnswerWithoutAFreeBufferWaitsForThePollAndGoesAheadOfData) {
  Start();
  // Collects every buffer the upper layer has, until Take returns null, so that the driver finds
  // none for its answer.
  std::vector<OutBuf*> held;
  while (OutBuf* b = upper.Take("")) held.push_back(b);
  ASSERT_EQ(lower.Receive(Of(kCipherKeyOpenPacket, 1)), STATUS_SUCCESS);
  EXPECT_TRUE(lower.frames.empty());
  EXPECT_FALSE(ConnectedGoesUp());  // the key has not gone yet
  // Hands the buffers back through the binding, which makes room for the waiting answer.
  for (OutBuf* b : held) upper.binding()->PdOutBufError(upper.binding()->owner, b);
  lower.polls.push_back(ENG_EVENT_IDLE);
  // The answer goes out during this poll, with no further packet from the server.
  calls.Poll();
  ASSERT_EQ(lower.frames.size(), 1u);
  // The waiting answer must be a complete key answer, for the server's end takes its key from it.
  FromClient(lower.frames[0], CipherFromClient::kKeyAnswer);
  EXPECT_EQ(calls.Poll(), ENG_EVENT_CONNECTED);
  ASSERT_EQ(Write("after"), STATUS_SUCCESS);
  EXPECT_EQ(FromClient(lower.frames.back()), "after");
}

TEST_F(CipherTest, AWriteErrorWhileAnsweringIsReportedNotSwallowed) {
  Start();
  lower.write_result = ERR_CONNECTION_DROPPED;
  // The lower layer's write error has to come back through the receive call that caused the
  // answer.
  EXPECT_EQ(lower.Receive(Of(kCipherKeyOpenPacket, 1)), ERR_CONNECTION_DROPPED);
  // The key never went out, so connected stays held back.
  EXPECT_FALSE(ConnectedGoesUp());
}

TEST_F(CipherTest, ProtocolResetRestartsTheChainsAndKeepsTheKey) {
  Start();
  KeyExchange();
  // Moves the chain away from its start; otherwise a reset that failed to restart it would go
  // unnoticed.
  ASSERT_EQ(Write("run the chain on"), STATUS_SUCCESS);
  FromClient(lower.frames.back());
  ASSERT_EQ(calls.Set(PDINFO_PROTOCOL_RESET), STATUS_SUCCESS);
  // The test restarts the server's chains itself, since the reset reaches only the driver.
  CipherRestartChains(&server.send);
  CipherRestartChains(&server.receive);
  // The handshake runs again, but no key exchange follows: the next write depends on the old key.
  Start();
  ASSERT_EQ(Write("again"), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.back()[0], kCipherTypeEncrypted);
  EXPECT_EQ(FromClient(lower.frames.back()), "again");
}

}  // namespace
