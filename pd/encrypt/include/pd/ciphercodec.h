// The encryption driver's wire format: the byte-chained XOR cipher with its one-byte key, the
// typed packets, the key exchange and the two check packets, and the random bytes the key and
// the check padding are made of. Plain code without the machine, shared by the client's driver
// (CIPHER) and the test server.
//
// This is obfuscation, not protection: the key crosses the line in clear and there are 255 keys.
//
// While neither off nor permanent, every packet carries one type byte in front:
//   0 both ways        plain data (sent while no key is established)
//   1 both ways        encrypted data
//   2 server to client opens the key exchange; the body is not used
//   4 client to server the key answer {4, 0, key}, not encrypted
//   6 both ways        off check: 64 encrypted bytes ending in kCipherOffCheckText
//   7 both ways        permanent check: 64 encrypted bytes ending in kCipherPermanentCheckText
// After the permanent check every packet is encrypted whole and has no type byte; after the off
// check the stream is plain and untyped for the rest of the connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/status.h"

// ---------------------------------------------------------------------------------------------
// Wire constants. Both ends must hold the same values.
inline constexpr uint8_t kCipherPdType = 11;  // the driver's type in the server's init record
inline constexpr uint8_t kCipherTypePlain = 0;
inline constexpr uint8_t kCipherTypeEncrypted = 1;
inline constexpr uint8_t kCipherTypeKeyOpen = 2;
inline constexpr uint8_t kCipherTypeKeyAnswer = 4;
inline constexpr uint8_t kCipherTypeOffCheck = 6;
inline constexpr uint8_t kCipherTypePermanentCheck = 7;

inline constexpr size_t kCipherCheckTextSize = 9;
inline constexpr size_t kCipherCheckBodySize = 64;  // behind the type byte, encrypted
inline constexpr size_t kCipherCheckPadSize = kCipherCheckBodySize - kCipherCheckTextSize;
inline constexpr size_t kCipherCheckPacketSize = 1 + kCipherCheckBodySize;
inline constexpr size_t kCipherKeyAnswerSize = 3;
// The check texts the last nine bytes of a check body must hold.
inline constexpr uint8_t kCipherOffCheckText[kCipherCheckTextSize] = {'C', 'R', 'Y', 'P', 'T',
                                                                      '-', 'O', 'F', 'F'};
inline constexpr uint8_t kCipherPermanentCheckText[kCipherCheckTextSize] = {'C', 'R', 'Y', 'P', 'T',
                                                                            '-', 'A', 'L', 'L'};
// Both chains start at key | kCipherChainMask when a key is made and at every protocol reset.
inline constexpr uint8_t kCipherChainMask = 0x5A;
// The random generator's mixing byte starts here.
inline constexpr uint8_t kCipherMixStart = 0xA5;
// Takes the place of a random key byte of 0: the key is never 0.
inline constexpr uint8_t kCipherKeyFallback = 0xA5;

// ---------------------------------------------------------------------------------------------
// The cipher state of one end, zeroed at open.
struct CipherState {
  uint16_t key_established;  // nonzero once the key has crossed the line
  uint16_t off;              // nonzero: switched off for good (pass-through)
  uint16_t permanent;        // nonzero: every packet encrypted, no type byte
  uint8_t key;
  uint8_t receive_chain;  // last cipher byte received
  uint8_t send_chain;     // last cipher byte sent
};

// Sets the key and starts both chains from it.
void CipherSetKey(CipherState* state, uint8_t key);
// Restarts both chains at key | kCipherChainMask; the flags stay.
void CipherRestartChains(CipherState* state);

// Encrypts `n` bytes in place, running the chain on: c = c ^ p ^ key, and p becomes c.
void CipherEncrypt(uint8_t key, uint8_t* chain, uint8_t* bytes, size_t n);
// Decrypts `n` bytes from `in` into `out` (which may be `in`): plain = c[i] ^ c[i-1] ^ key with
// c[-1] = *chain; the last cipher byte becomes the chain.
void CipherDecrypt(uint8_t key, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t n);

// Sending in `state`'s form: whether a packet carries a type byte and which (0 before the key,
// 1 after it; none once off or permanent).
bool CipherTypeFor(const CipherState& state, uint8_t* type);
// Encrypts a payload in place with the send chain when a key is established and not off.
void CipherSeal(CipherState* state, uint8_t* bytes, size_t n);

// ---------------------------------------------------------------------------------------------
// Random bytes. The pool's four bytes start from `seed` (the caller's entropy); before byte 0
// and every fourth byte after, the time of day (hour, minute, second, hundredths) is added to
// them byte by byte, and byte i is pool[i mod 4]. Four mixing rounds follow.
struct CipherTimeSource {
  void* context;
  void (*read)(void* context, uint8_t time[4]);
};
// The pool stage alone.
void CipherRandomPool(const uint8_t seed[4], const CipherTimeSource& time, uint8_t* out, size_t n);
// The mixing stage alone: four rounds r = 0..3 over j = 0..n-1 with one mixing byte s from
// kCipherMixStart: out[j] += s; s = ((j + r) mod 256) ^ out[j].
void CipherRandomMix(uint8_t* out, size_t n);
// Both stages.
void CipherRandomBytes(const uint8_t seed[4], const CipherTimeSource& time, uint8_t* out, size_t n);
// The key a random byte gives: kCipherKeyFallback in place of 0.
uint8_t CipherKeyFrom(uint8_t random);

// ---------------------------------------------------------------------------------------------
// Packets.

// The key answer {4, 0, key}.
void CipherKeyAnswerEncode(uint8_t key, uint8_t out[kCipherKeyAnswerSize]);
// The key a key answer's body (the bytes behind its type byte) carries: false unless it is
// exactly {0, key} with a key that is not 0.
bool CipherKeyAnswerDecode(const uint8_t* body, size_t length, uint8_t* key);

// The check text of check type `type` (6 or 7), or null for any other type.
const uint8_t* CipherCheckText(uint8_t type);
// A check packet of `type` (6 or 7): the type byte, the 55 bytes of `pad`, the type's check
// text; the 64 bytes behind the type byte encrypted with `state`'s send chain.
void CipherCheckPacketEncode(CipherState* state, uint8_t type,
                             const uint8_t pad[kCipherCheckPadSize],
                             uint8_t out[kCipherCheckPacketSize]);
// Whether a check body of `type` holds its text: false at once (nothing changes) unless the body
// is exactly 64 bytes; otherwise the body is decrypted with `state`'s receive chain, which runs
// on as for every decrypted body, and its last nine bytes are compared with the type's text.
bool CipherCheckBodyMatches(CipherState* state, uint8_t type, const uint8_t* body, size_t length);

// A received packet split into its type and body: while permanent, type 1 and the whole packet;
// otherwise the first byte and the rest. `valid` is false for an empty typed packet.
struct CipherPacket {
  bool valid;
  uint8_t type;
  const uint8_t* body;
  size_t body_length;
};
CipherPacket CipherPacketSplit(const CipherState& state, const uint8_t* data, size_t length);

// ---------------------------------------------------------------------------------------------
// The client's receive side, for a driver that is active and not off. What the packet asks of
// the driver goes through `ops`; the codec changes the state for the checks itself.
struct CipherClientOps {
  void* context;
  // Bytes for the layer above; the status is returned.
  Status (*deliver)(void* context, const uint8_t* data, size_t length);
  // The server opened the key exchange and no key is established: make the key and answer.
  Status (*key_open)(void* context);
  // A check of `type` matched and the state has changed: answer with a check packet of `type`.
  Status (*check_answer)(void* context, uint8_t type);
};

// What a received packet was.
enum class CipherReceived : uint8_t {
  kData,     // plain or decrypted bytes went up
  kKeyOpen,  // the key exchange was opened
  kCheck,    // an off or permanent check matched
  kDropped,  // empty, of an unknown type, or not acted on
};
struct CipherReceiveResult {
  CipherReceived what;
  Status status;
};

// Takes one received packet. Decrypted bytes go up in pieces of at most `scratch_size` bytes
// through `scratch`, in order; the chain runs across the pieces as across packets. Encrypted
// data is dropped while no key is established (there is nothing to decrypt it with); a key
// opening is dropped once a key is established; a check is acted on only with a key, not
// permanent, a body of exactly 64 bytes and the right text.
CipherReceiveResult CipherClientReceive(CipherState* state, const uint8_t* data, size_t length,
                                        uint8_t* scratch, size_t scratch_size,
                                        const CipherClientOps& ops);
