// The encryption driver's wire format (pd/ciphercodec.h).
#include "pd/ciphercodec.h"

#include <algorithm>
#include <cstring>

// Leaves the three flags alone, so the caller marks the key as established itself, as
// CipherServerReceive does.
void CipherSetKey(CipherState* state, uint8_t key) {
  state->key = key;
  // Must follow the store above, because the chain start is computed from state->key.
  CipherRestartChains(state);
}

void CipherRestartChains(CipherState* state) {
  // Key 0x21 gives 0x21 | 0x5A = 0x7B. One end's send chain and the peer's receive chain thus
  // begin equal without crossing the line.
  const uint8_t start = static_cast<uint8_t>(state->key | kCipherChainMask);
  state->receive_chain = start;
  state->send_chain = start;
}

void CipherEncrypt(uint8_t key, uint8_t* chain, uint8_t* bytes, size_t n) {
  uint8_t c = *chain;
  for (size_t i = 0; i < n; ++i) {
    // With key 0x21 and chain 0x7B, two bytes 0x41 become 0x1B and then 0x7B: equal plain bytes
    // differ because each result feeds the next.
    c = static_cast<uint8_t>(c ^ bytes[i] ^ key);
    bytes[i] = c;
  }
  *chain = c;
}

void CipherDecrypt(uint8_t key, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t n) {
  uint8_t previous = *chain;
  for (size_t i = 0; i < n; ++i) {
    // The cipher byte is saved before out[i] is written; when `out` is `in`, that write would
    // destroy the value the next step needs. 0x1B after chain 0x7B with key 0x21 gives 0x41 back.
    const uint8_t c = in[i];
    out[i] = static_cast<uint8_t>(c ^ previous ^ key);
    previous = c;
  }
  *chain = previous;
}

bool CipherTypeFor(const CipherState& state, uint8_t* type) {
  // `*type` stays unwritten here, so a caller may use it only after a true result.
  if (state.off != 0 || state.permanent != 0) return false;
  *type = state.key_established != 0 ? kCipherTypeEncrypted : kCipherTypePlain;
  return true;
}

void CipherSeal(CipherState* state, uint8_t* bytes, size_t n) {
  // The permanent flag is not tested because a permanent end still encrypts and merely omits the
  // type byte. Without encryption the send chain does not move either.
  if (state->off == 0 && state->key_established != 0) {
    CipherEncrypt(state->key, &state->send_chain, bytes, n);
  }
}

void CipherRandomPool(const uint8_t seed[4], const CipherTimeSource& time, uint8_t* out, size_t n) {
  uint8_t pool[4] = {seed[0], seed[1], seed[2], seed[3]};
  for (size_t i = 0; i < n; ++i) {
    // The pool is not reset between readings, so they add up: seed[0] = 0x11 with hour 10 gives
    // 0x1B for byte 0, and the same hour again gives 0x25 for byte 4.
    if (i % 4 == 0) {
      uint8_t now[4] = {};
      time.read(time.context, now);
      for (int b = 0; b < 4; ++b) pool[b] = static_cast<uint8_t>(pool[b] + now[b]);
    }
    out[i] = pool[i % 4];
  }
}

void CipherRandomMix(uint8_t* out, size_t n) {
  // Declared outside the rounds, so the last byte of one round affects the first byte of the next.
  // For n = 1, the byte 0x1B runs through 0xC0, 0x80 and 0x01 to 0x04.
  uint8_t s = kCipherMixStart;
  for (size_t r = 0; r < 4; ++r) {
    for (size_t j = 0; j < n; ++j) {
      out[j] = static_cast<uint8_t>(out[j] + s);
      s = static_cast<uint8_t>(((j + r) & 0xFF) ^ out[j]);
    }
  }
}

void CipherRandomBytes(const uint8_t seed[4], const CipherTimeSource& time, uint8_t* out,
                       size_t n) {
  CipherRandomPool(seed, time, out, n);
  CipherRandomMix(out, n);
}

uint8_t CipherKeyFrom(uint8_t random) {
  // Keeps the made key acceptable to CipherKeyAnswerDecode, which refuses a key of 0.
  return random != 0 ? random : kCipherKeyFallback;
}

void CipherKeyAnswerEncode(uint8_t key, uint8_t out[kCipherKeyAnswerSize]) {
  out[0] = kCipherTypeKeyAnswer;
  out[1] = 0;
  out[2] = key;
}

bool CipherKeyAnswerDecode(const uint8_t* body, size_t length, uint8_t* key) {
  // The length test comes first so that a short body is never read; `*key` is written only on
  // success.
  if (length != kCipherKeyAnswerSize - 1 || body[0] != 0 || body[1] == 0) return false;
  *key = body[1];
  return true;
}

// The texts have no terminating zero, so users must copy or compare exactly kCipherCheckTextSize
// bytes.
const uint8_t* CipherCheckText(uint8_t type) {
  if (type == kCipherTypeOffCheck) return kCipherOffCheckText;
  if (type == kCipherTypePermanentCheck) return kCipherPermanentCheckText;
  return nullptr;
}

void CipherCheckPacketEncode(CipherState* state, uint8_t type,
                             const uint8_t pad[kCipherCheckPadSize],
                             uint8_t out[kCipherCheckPacketSize]) {
  const uint8_t* text = CipherCheckText(type);
  out[0] = type;
  // The padding fills out[1] to out[55] and the text out[56] to out[64].
  std::memcpy(out + 1, pad, kCipherCheckPadSize);
  if (text != nullptr) std::memcpy(out + 1 + kCipherCheckPadSize, text, kCipherCheckTextSize);
  // The type byte stays readable so that the receiver can choose a case before decrypting. The
  // flags are not consulted, so an answer can still be built in this form after they have changed.
  CipherEncrypt(state->key, &state->send_chain, out + 1, kCipherCheckBodySize);
}

bool CipherCheckBodyMatches(CipherState* state, uint8_t type, const uint8_t* body, size_t length) {
  const uint8_t* text = CipherCheckText(type);
  if (text == nullptr || length != kCipherCheckBodySize) return false;
  // Decrypting into a local buffer leaves the caller's packet untouched.
  uint8_t plain[kCipherCheckBodySize];
  CipherDecrypt(state->key, &state->receive_chain, body, plain, kCipherCheckBodySize);
  return std::memcmp(plain + kCipherCheckPadSize, text, kCipherCheckTextSize) == 0;
}

CipherPacket CipherPacketSplit(const CipherState& state, const uint8_t* data, size_t length) {
  // Tested before the length, so an empty packet is valid once permanent. The off flag is not
  // looked at: callers must handle it before splitting.
  if (state.permanent != 0) return {true, kCipherTypeEncrypted, data, length};
  if (length == 0) return {false, 0, data, 0};
  return {true, data[0], data + 1, length - 1};
}

namespace {

// Decrypts `length` bytes piece by piece through the scratch buffer and hands each piece up.
Status DeliverDecrypted(CipherState* state, const uint8_t* data, size_t length, uint8_t* scratch,
                        size_t scratch_size, const CipherClientOps& ops) {
  Status status = STATUS_SUCCESS;
  while (length > 0 && status == STATUS_SUCCESS) {
    // 1000 bytes through a 512-byte scratch buffer go up as 512 and then 488. The size must not be
    // 0, or the loop would make no progress; CipherClientReceive checks that.
    const size_t n = std::min(length, scratch_size);
    CipherDecrypt(state->key, &state->receive_chain, data, scratch, n);
    status = ops.deliver(ops.context, scratch, n);
    data += n;
    length -= n;
  }
  return status;
}

}  // namespace

CipherReceiveResult CipherClientReceive(CipherState* state, const uint8_t* data, size_t length,
                                        uint8_t* scratch, size_t scratch_size,
                                        const CipherClientOps& ops) {
  const CipherPacket packet = CipherPacketSplit(*state, data, length);
  if (!packet.valid) return {CipherReceived::kDropped, STATUS_SUCCESS};
  switch (packet.type) {
    case kCipherTypePlain:
      // An empty plain packet counts as data but makes no deliver call.
      if (packet.body_length == 0) return {CipherReceived::kData, STATUS_SUCCESS};
      return {CipherReceived::kData, ops.deliver(ops.context, packet.body, packet.body_length)};
    case kCipherTypeEncrypted:
      if (state->key_established == 0 || scratch_size == 0) break;
      return {CipherReceived::kData,
              DeliverDecrypted(state, packet.body, packet.body_length, scratch, scratch_size, ops)};
    case kCipherTypeKeyOpen:
      if (state->key_established != 0) break;
      // The codec sets no key here; making it and marking it established is left to the callback.
      return {CipherReceived::kKeyOpen, ops.key_open(ops.context)};
    case kCipherTypeOffCheck:
    case kCipherTypePermanentCheck:
      if (state->key_established == 0 || state->off != 0 || state->permanent != 0) break;
      // Comes after the flag tests because a body of the right length moves the receive chain even
      // when its text does not match.
      if (!CipherCheckBodyMatches(state, packet.type, packet.body, packet.body_length)) break;
      if (packet.type == kCipherTypeOffCheck) {
        state->off = 1;
      } else {
        state->permanent = 1;
      }
      // The flag is already set when the callback runs, so whatever the driver sends after its
      // answer takes the new form.
      return {CipherReceived::kCheck, ops.check_answer(ops.context, packet.type)};
    default:
      break;
  }
  // A dropped packet is no error to the caller; only a callback's status can report one.
  return {CipherReceived::kDropped, STATUS_SUCCESS};
}
