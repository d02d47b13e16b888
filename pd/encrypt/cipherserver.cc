// The server's end of the encryption driver's wire format (pd/cipherserver.h).
#include "pd/cipherserver.h"

#include <cstring>
#include <initializer_list>

size_t CipherServerSeal(CipherServerEnd* end, const uint8_t* payload, size_t n, uint8_t* out) {
  uint8_t type = 0;
  const bool typed = CipherTypeFor(end->send, &type);
  uint8_t* body = typed ? out + 1 : out;
  // memmove allows the payload to lie in `out` itself, where it has to shift up by one byte to
  // make room for the type.
  std::memmove(body, payload, n);
  CipherSeal(&end->send, body, n);
  // Written after the move, since a payload starting at `out` would otherwise lose its first byte.
  // Four payload bytes make a packet of five, or of four once permanent.
  if (typed) out[0] = type;
  return typed ? n + 1 : n;
}

bool CipherServerCheck(CipherServerEnd* end, uint8_t type, const uint8_t pad[kCipherCheckPadSize],
                       uint8_t out[kCipherCheckPacketSize]) {
  CipherState& send = end->send;
  // Everything is tested before encoding, because encoding moves the send chain and a refused
  // check must leave it in step with the client.
  if (CipherCheckText(type) == nullptr || send.key_established == 0 || send.off != 0 ||
      send.permanent != 0 || end->check_sent != 0) {
    return false;
  }
  CipherCheckPacketEncode(&send, type, pad, out);
  if (type == kCipherTypeOffCheck) {
    send.off = 1;
  } else {
    send.permanent = 1;
  }
  // Both check types are nonzero, so the stored type also serves as the mark that an answer is
  // awaited.
  end->check_sent = type;
  return true;
}

CipherFromClient CipherServerReceive(CipherServerEnd* end, const uint8_t* packet, size_t length,
                                     uint8_t* out, size_t* out_length) {
  *out_length = 0;
  CipherState& receive = end->receive;
  // Handled before the split, which would take the first plain byte for a type.
  if (receive.off != 0) {
    std::memcpy(out, packet, length);
    *out_length = length;
    return CipherFromClient::kData;
  }
  const CipherPacket p = CipherPacketSplit(receive, packet, length);
  if (!p.valid) return CipherFromClient::kDropped;
  switch (p.type) {
    case kCipherTypePlain:
      std::memcpy(out, p.body, p.body_length);
      *out_length = p.body_length;
      return CipherFromClient::kData;
    case kCipherTypeEncrypted:
      if (receive.key_established == 0) break;
      CipherDecrypt(receive.key, &receive.receive_chain, p.body, out, p.body_length);
      *out_length = p.body_length;
      return CipherFromClient::kData;
    case kCipherTypeKeyAnswer: {
      uint8_t key = 0;
      // A second answer is refused, as it would restart chains that are already running.
      if (receive.key_established != 0 || !CipherKeyAnswerDecode(p.body, p.body_length, &key)) {
        break;
      }
      // Both directions take the same key, but each uses only its own chain: send_chain in `send`,
      // receive_chain in `receive`.
      for (CipherState* state : {&end->send, &end->receive}) {
        CipherSetKey(state, key);
        state->key_established = 1;
      }
      return CipherFromClient::kKeyAnswer;
    }
    case kCipherTypeOffCheck:
    case kCipherTypePermanentCheck:
      // The type is compared first, so an answer nobody asked for does not move the receive chain.
      if (p.type != end->check_sent ||
          !CipherCheckBodyMatches(&receive, p.type, p.body, p.body_length)) {
        break;
      }
      if (p.type == kCipherTypeOffCheck) {
        receive.off = 1;
      } else {
        receive.permanent = 1;
      }
      // Cleared only on a match; after a failed answer the check is still awaited.
      end->check_sent = 0;
      return CipherFromClient::kCheckAnswer;
    default:
      break;
  }
  return CipherFromClient::kDropped;
}
