// The server's end of the encryption driver's wire format: sealed packets in each form (golden
// bytes from the cipher's rule with key 12h: "ABC" encrypts to 09 59 08), the key answer, and
// the two checks played out against the client's receive side.
#include "pd/cipherserver.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

CipherServerEnd Keyed(uint8_t key) {
  CipherServerEnd end{};
  const uint8_t answer[] = {kCipherTypeKeyAnswer, 0, key};
  uint8_t out[4];
  size_t n = 0;
  EXPECT_EQ(CipherServerReceive(&end, answer, sizeof answer, out, &n),
            CipherFromClient::kKeyAnswer);
  return end;
}

Bytes Seal(CipherServerEnd* end, const Bytes& payload) {
  Bytes out(payload.size() + 1);
  out.resize(CipherServerSeal(end, payload.data(), payload.size(), out.data()));
  return out;
}

TEST(CipherServer, SealsInEachForm) {
  const Bytes abc = {'A', 'B', 'C'};
  CipherServerEnd fresh{};
  EXPECT_EQ(Seal(&fresh, abc), (Bytes{0x00, 0x41, 0x42, 0x43}));

  CipherServerEnd keyed = Keyed(0x12);
  EXPECT_EQ(keyed.send.send_chain, 0x5A);
  EXPECT_EQ(Seal(&keyed, abc), (Bytes{0x01, 0x09, 0x59, 0x08}));

  CipherServerEnd permanent = Keyed(0x12);
  permanent.send.permanent = 1;
  EXPECT_EQ(Seal(&permanent, abc), (Bytes{0x09, 0x59, 0x08}));

  CipherServerEnd off = Keyed(0x12);
  off.send.off = 1;
  EXPECT_EQ(Seal(&off, abc), abc);
}

TEST(CipherServer, TakesOneWellFormedKeyAnswer) {
  struct Case {
    const char* name;
    Bytes packet;
    CipherFromClient what;
  };
  const Case cases[] = {
      {"key answer", {4, 0, 0x77}, CipherFromClient::kKeyAnswer},
      {"key 0", {4, 0, 0}, CipherFromClient::kDropped},
      {"short", {4, 0}, CipherFromClient::kDropped},
      {"long", {4, 0, 0x77, 0}, CipherFromClient::kDropped},
      {"second byte not 0", {4, 1, 0x77}, CipherFromClient::kDropped},
      {"empty", {}, CipherFromClient::kDropped},
      {"unknown type", {9, 1}, CipherFromClient::kDropped},
      {"encrypted before a key", {1, 5}, CipherFromClient::kDropped},
  };
  for (const Case& c : cases) {
    CipherServerEnd end{};
    uint8_t out[8];
    size_t n = 0;
    EXPECT_EQ(CipherServerReceive(&end, c.packet.data(), c.packet.size(), out, &n), c.what)
        << c.name;
    const bool keyed = c.what == CipherFromClient::kKeyAnswer;
    EXPECT_EQ(end.send.key_established != 0, keyed) << c.name;
    EXPECT_EQ(end.receive.key_established != 0, keyed) << c.name;
  }
  CipherServerEnd end = Keyed(0x77);
  const uint8_t again[] = {4, 0, 0x55};
  uint8_t out[4];
  size_t n = 0;
  EXPECT_EQ(CipherServerReceive(&end, again, 3, out, &n), CipherFromClient::kDropped);
  EXPECT_EQ(end.send.key, 0x77);
}

// The client's side of a check, as the driver does it: the codec switches the state and asks
// for the answer, which is a check packet of the same type in the form the client had before.
struct Client {
  CipherState state{};
  Bytes answer, delivered;
  static Status Deliver(void* c, const uint8_t* data, size_t n) {
    auto* self = static_cast<Client*>(c);
    self->delivered.insert(self->delivered.end(), data, data + n);
    return STATUS_SUCCESS;
  }
  static Status KeyOpen(void*) { return STATUS_SUCCESS; }
  static Status CheckAnswer(void* c, uint8_t type) {
    auto* self = static_cast<Client*>(c);
    const uint8_t pad[kCipherCheckPadSize] = {1, 2, 3};
    self->answer.resize(kCipherCheckPacketSize);
    CipherCheckPacketEncode(&self->state, type, pad, self->answer.data());
    return STATUS_SUCCESS;
  }
  // Once off the driver hands everything up as it comes.
  void Receive(const Bytes& packet) {
    if (state.off != 0) {
      delivered.insert(delivered.end(), packet.begin(), packet.end());
      return;
    }
    uint8_t scratch[64];
    CipherClientReceive(&state, packet.data(), packet.size(), scratch, sizeof scratch,
                        {this, &Deliver, &KeyOpen, &CheckAnswer});
  }
  // A payload sent in the client's form.
  Bytes Send(Bytes payload) {
    CipherSeal(&state, payload.data(), payload.size());
    uint8_t type = 0;
    if (CipherTypeFor(state, &type)) payload.insert(payload.begin(), type);
    return payload;
  }
};

TEST(CipherServer, OffAndPermanentChecksAgainstTheClient) {
  for (uint8_t type : {kCipherTypeOffCheck, kCipherTypePermanentCheck}) {
    SCOPED_TRACE(int(type));
    CipherServerEnd server = Keyed(0x3C);
    Client client;
    CipherSetKey(&client.state, 0x3C);
    client.state.key_established = 1;
    // Encrypted traffic both ways first, so the chains have run on.
    client.Receive(Seal(&server, {'h', 'i'}));
    EXPECT_EQ(client.delivered, (Bytes{'h', 'i'}));
    uint8_t out[80];
    size_t n = 0;
    Bytes up = client.Send({'o', 'k'});
    EXPECT_EQ(up[0], kCipherTypeEncrypted);
    ASSERT_EQ(CipherServerReceive(&server, up.data(), up.size(), out, &n), CipherFromClient::kData);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{'o', 'k'}));

    const uint8_t pad[kCipherCheckPadSize] = {};
    uint8_t check[kCipherCheckPacketSize];
    ASSERT_TRUE(CipherServerCheck(&server, type, pad, check));
    EXPECT_FALSE(CipherServerCheck(&server, type, pad, check));  // one at a time
    client.Receive(Bytes(check, check + sizeof check));
    ASSERT_EQ(client.answer.size(), kCipherCheckPacketSize);
    EXPECT_EQ(client.answer[0], type);
    // Sent by the server after its check: already in the new form.
    client.delivered.clear();
    client.Receive(Seal(&server, {'a', 'b', 'c'}));
    EXPECT_EQ(client.delivered, (Bytes{'a', 'b', 'c'}));
    // The answer switches the server's receiving; what the client sends next is in the new form.
    EXPECT_EQ(CipherServerReceive(&server, client.answer.data(), client.answer.size(), out, &n),
              CipherFromClient::kCheckAnswer);
    up = client.Send({'x', 'y'});
    EXPECT_EQ(up.size(), 2u);
    if (type == kCipherTypeOffCheck) {
      EXPECT_EQ(up, (Bytes{'x', 'y'}));
    }
    ASSERT_EQ(CipherServerReceive(&server, up.data(), up.size(), out, &n), CipherFromClient::kData);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{'x', 'y'}));
  }
}

TEST(CipherServer, AnswersNotAskedForOrWrongAreDropped) {
  CipherServerEnd server = Keyed(0x3C);
  CipherState client{};
  CipherSetKey(&client, 0x3C);
  client.key_established = 1;
  const uint8_t pad[kCipherCheckPadSize] = {};
  uint8_t answer[kCipherCheckPacketSize];
  CipherCheckPacketEncode(&client, kCipherTypeOffCheck, pad, answer);
  uint8_t out[80];
  size_t n = 0;
  EXPECT_EQ(CipherServerReceive(&server, answer, sizeof answer, out, &n),
            CipherFromClient::kDropped);
  EXPECT_EQ(server.receive.off, 0);

  CipherServerEnd asked = Keyed(0x3C);
  uint8_t check[kCipherCheckPacketSize];
  ASSERT_TRUE(CipherServerCheck(&asked, kCipherTypePermanentCheck, pad, check));
  EXPECT_EQ(CipherServerReceive(&asked, answer, sizeof answer, out, &n),
            CipherFromClient::kDropped);  // an off answer to a permanent check
  EXPECT_EQ(asked.receive.permanent, 0);
  EXPECT_EQ(asked.check_sent, kCipherTypePermanentCheck);

  CipherServerEnd unkeyed{};
  EXPECT_FALSE(CipherServerCheck(&unkeyed, kCipherTypeOffCheck, pad, check));
  EXPECT_FALSE(CipherServerCheck(&asked, 5, pad, check));
}

}  // namespace
