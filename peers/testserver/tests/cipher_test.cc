// The server's end of the encryption driver: with a record for the driver's type in its init
// response, the server takes the client's packets from the confirmation on, opens the key
// exchange, seals what it sends, and switches with the off and permanent checks. The client's
// side is played with the same codec its driver uses, over a framed line.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "pd/cipherserver.h"
#include "pd/framing.h"

namespace {

// The client's encryption driver as far as the server can tell: frames in, packets opened with
// the client's receive side, answers and payloads sealed in the client's form.
struct Client {
  CipherState state{};
  Bytes stream;   // what went up to the WinStation driver
  Bytes answers;  // the frames the driver sent of its own
  Bytes frame_buffer = Bytes(4096);
  FramingReceiver receiver{frame_buffer.data(), 4096, 0, 0, 0};

  static Status Deliver(void* c, const uint8_t* data, size_t n) {
    auto* self = static_cast<Client*>(c);
    self->stream.insert(self->stream.end(), data, data + n);
    return STATUS_SUCCESS;
  }
  static Status KeyOpen(void* c) {
    auto* self = static_cast<Client*>(c);
    CipherSetKey(&self->state, 0x5C);
    self->state.key_established = 1;
    const Bytes answer = Frame({kCipherTypeKeyAnswer, 0, 0x5C});
    self->answers.insert(self->answers.end(), answer.begin(), answer.end());
    return STATUS_SUCCESS;
  }
  static Status CheckAnswer(void* c, uint8_t type) {
    auto* self = static_cast<Client*>(c);
    const uint8_t pad[kCipherCheckPadSize] = {9, 8, 7};
    Bytes packet(kCipherCheckPacketSize);
    CipherCheckPacketEncode(&self->state, type, pad, packet.data());
    const Bytes framed = Frame(packet);
    self->answers.insert(self->answers.end(), framed.begin(), framed.end());
    return STATUS_SUCCESS;
  }
  static Status Packet(void* c, const uint8_t* data, uint16_t n) {
    auto* self = static_cast<Client*>(c);
    if (self->state.off != 0) return Deliver(c, data, n);
    uint8_t scratch[512];
    CipherClientReceive(&self->state, data, n, scratch, sizeof scratch,
                        {self, &Deliver, &KeyOpen, &CheckAnswer});
    return STATUS_SUCCESS;
  }
  void Receive(const Bytes& wire) {
    EXPECT_EQ(
        FramingReceive(&receiver, wire.data(), static_cast<uint32_t>(wire.size()), Packet, this),
        STATUS_SUCCESS);
  }
  // A payload of the WinStation driver, framed as one packet in the client's form.
  Bytes Send(Bytes payload) {
    CipherSeal(&state, payload.data(), payload.size());
    uint8_t type = 0;
    if (CipherTypeFor(state, &type)) payload.insert(payload.begin(), type);
    return Frame(payload);
  }
  Bytes TakeAnswers() {
    Bytes out;
    out.swap(answers);
    return out;
  }
};

bool Contains(const Bytes& haystack, const std::string& needle) {
  return std::string(haystack.begin(), haystack.end()).find(needle) != std::string::npos;
}

// Plain after the confirmation, the key, encrypted text, a key typed both ways, then the check.
std::string Scenario(const char* check) {
  return std::string("reducer off\npd-record 11\nhandshake\nprint \"plain\"\ncipher open\n") +
         "print \"sealed\"\nwait key\ncipher " + check + "\nprint \"after\"\nwait key\n" +
         "expect cipher.key 1\nexpect cipher." + check + " 1\nsilence\n";
}

TEST(TestServerCipher, KeyExchangeSealedTrafficAndEachCheck) {
  for (const char* check : {"off", "permanent"}) {
    SCOPED_TRACE(check);
    Harness h(Scenario(check), false, true);
    h.Start();
    h.Take();
    h.Send(ClientDetect());
    h.Take();  // the init request, before the client's driver is active
    h.Send(Frame(ModuleInfo(WdRecord(0, 0, 0))));
    h.Take();  // the init response, likewise
    h.Send(Frame(Confirm()));
    // From here the server's writes are typed packets: plain until the key, then sealed.
    Client client;
    client.Receive(h.Take());
    EXPECT_TRUE(Contains(client.stream, "plain"));
    EXPECT_FALSE(Contains(client.stream, "sealed"));
    h.Send(client.TakeAnswers());  // the key answer
    const Bytes sealed = h.Take();
    EXPECT_FALSE(Contains(sealed, "sealed"));
    client.Receive(sealed);
    EXPECT_TRUE(Contains(client.stream, "sealed"));
    // A key press from the client, encrypted, reaches the wait.
    h.Send(client.Send(Bytes{0x0A, 0x1C}));
    client.Receive(h.Take());  // the check
    ASSERT_FALSE(client.answers.empty());
    h.Send(client.TakeAnswers());
    const Bytes after = h.Take();
    const bool off = std::string(check) == "off";
    EXPECT_EQ(Contains(after, "after"), off);  // plain once off, sealed whole when permanent
    client.Receive(after);
    EXPECT_TRUE(Contains(client.stream, "after"));
    EXPECT_EQ(client.state.off != 0, off);
    EXPECT_EQ(client.state.permanent != 0, !off);
    h.Send(client.Send(Bytes{0x0A, 0x1C}));
    h.Take();
    EXPECT_EQ(h.Report().expect_failures, 0u) << h.LogText();
    EXPECT_EQ(h.Report().protocol_errors, 0u) << h.LogText();
    EXPECT_EQ(h.Report().key_count, 2u) << h.LogText();
  }
}

// Without frames the client's reads join its packets: the key answer and a check answer are
// taken off the front by their sizes, and what follows them is read in the form it is in.
TEST(TestServerCipher, OnAStreamAnswersJoinedToWhatFollowsAreSplitOffByTheirSize) {
  Harness h(
      "reducer off\npd-record 11\nhandshake\ncipher open\nwait key\ncipher permanent\n"
      "wait key\nexpect cipher.permanent 1\nsilence\n");
  h.Handshake();
  const Bytes opening = h.Take();
  ASSERT_EQ(opening, (Bytes{kCipherTypeKeyOpen}));
  CipherState client{};
  CipherSetKey(&client, 0x3A);
  client.key_established = 1;
  // The key answer and an encrypted key press in one read.
  Bytes key = {0x0A, 0x1C};
  CipherSeal(&client, key.data(), key.size());
  Bytes joined = {kCipherTypeKeyAnswer, 0, 0x3A, kCipherTypeEncrypted};
  joined.insert(joined.end(), key.begin(), key.end());
  h.Send(joined);
  const Bytes check = h.Take();
  ASSERT_EQ(check.size(), kCipherCheckPacketSize);
  // The permanent check's answer and a key press encrypted whole, no type byte, in one read.
  const uint8_t pad[kCipherCheckPadSize] = {};
  Bytes answer(kCipherCheckPacketSize);
  CipherCheckPacketEncode(&client, kCipherTypePermanentCheck, pad, answer.data());
  Bytes second = {0x0A, 0x1C};
  CipherSeal(&client, second.data(), second.size());
  answer.insert(answer.end(), second.begin(), second.end());
  h.Send(answer);
  h.Take();
  EXPECT_EQ(h.Report().key_count, 2u) << h.LogText();
  EXPECT_EQ(h.Report().expect_failures, 0u) << h.LogText();
  EXPECT_EQ(h.Report().protocol_errors, 0u) << h.LogText();
}

TEST(TestServerCipher, ACipherStepWithoutTheDriverTakenUpFailsTheSession) {
  Harness h("reducer off\nhandshake\ncipher open\nsilence\n");
  h.Handshake();
  h.Take();
  EXPECT_TRUE(h.Logged("encryption driver was not taken up")) << h.LogText();
}

}  // namespace
