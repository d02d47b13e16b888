// CIPHER (CIPHER.DDL): the encryption protocol driver on the protocol-driver framework. It
// scrambles the protocol stream with the one-byte key it makes when the server opens the key
// exchange (pd/ciphercodec.h gives the wire format); before protocol mode, while the server has
// not taken it up, and once the server switched it off, everything passes through unchanged.
//
// The key's randomness: the generator's pool is seeded with four bytes read through DOS from the
// machine's random device (kCipherRandomDevice), the host's random source; the time of day is
// mixed in as the generator asks.
#pragma once

#include <cstdint>

#include "machine/overlay.h"

// The character device the seed is read from.
inline constexpr char kCipherRandomDevice[] = "RANDOM$";

// The module-information record: the 36-byte head, the PD type at +36, the byte 1 at +40.
inline constexpr uint16_t kCipherModuleInfoSize = 41;
inline constexpr char kCipherHostName[] = "PDCRYPT1";

const machine::ModuleDescriptor* CipherModule();
