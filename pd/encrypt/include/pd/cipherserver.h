// The server's end of the encryption driver's wire format (pd/ciphercodec.h), for the test
// server: it opens the key exchange, takes the client's key answer, seals what it sends and
// opens what it receives, and sends the off and permanent checks.
//
// A check switches the server's sending at once (the client switches when it receives the
// check, so whatever the server sends after it must already be in the new form); the server's
// receiving switches when the client's answer has come, since the client sends that answer in
// the form it had before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pd/ciphercodec.h"

struct CipherServerEnd {
  CipherState send;     // the key, the send chain and the form the server sends in
  CipherState receive;  // the key, the receive chain and the form the client's packets come in
  uint8_t check_sent;   // the check whose answer the server waits for, or 0
};

// The key exchange's opening packet {2}.
inline constexpr uint8_t kCipherKeyOpenPacket[1] = {kCipherTypeKeyOpen};

// Seals `n` payload bytes for sending into `out` (room for n + 1): returns the packet's length.
size_t CipherServerSeal(CipherServerEnd* end, const uint8_t* payload, size_t n, uint8_t* out);

// A check packet of `type` (6 or 7) with `pad` as its 55 padding bytes, into `out`; the server's
// sending switches to the check's form. False (nothing written) without a key, while another
// check waits for its answer, or once off or permanent.
bool CipherServerCheck(CipherServerEnd* end, uint8_t type, const uint8_t pad[kCipherCheckPadSize],
                       uint8_t out[kCipherCheckPacketSize]);

// What a packet from the client was.
enum class CipherFromClient : uint8_t {
  kData,         // plain or decrypted payload in `out`
  kKeyAnswer,    // the key is set and established at both ends' chain start
  kCheckAnswer,  // the answer to the check sent: the server's receiving has switched
  kDropped,      // empty, of an unknown type, an answer not asked for, or one that fails
};
// Opens one packet from the client; a payload goes to `out` (room for `length` bytes) and its
// length to `*out_length`.
CipherFromClient CipherServerReceive(CipherServerEnd* end, const uint8_t* packet, size_t length,
                                     uint8_t* out, size_t* out_length);
