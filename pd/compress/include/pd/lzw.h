// The compression driver's LZW coder: the one compressor and the one expander of its bit stream,
// shared by the PKTCOMP module and the test server. No machine: each side keeps its states in
// memory of its own and hands the tables in.
//
// Bit stream (one per buffer; bits packed into bytes most significant bit first):
//   a byte value b:         9 bits, 0 then the 8 bits of b;
//   a dictionary code c:    `width` bits, the low bits of (255 - c); the top bit is 1.
//   The last byte is filled up with 0 bits: a buffer ends where fewer than 8 bits are left and
//   all of them are 0 (a code always starts with a 1 bit, a byte value needs 9 bits).
//
// Dictionary (lives on from buffer to buffer): codes 0 to 255 are the bytes, new codes are
// numbered from 256. Threshold and width start at 2; after a code is added, when
// (next code - 255) exceeds the threshold, the threshold doubles and the width grows by 1. When
// the next code reaches 2048, and at the start of a buffer when it is 2047, the dictionary is
// emptied (threshold 2, width 2, next code 256).
//
// The compressor writes the code of the longest string it knows, enters that string plus the
// following byte with the next code, and goes on from that byte; no code is entered after the
// last code of a buffer, so the next buffer starts a new string with the same dictionary. The
// expander enters the same code just before it reads each code but the first of a buffer (the
// string read before, its last byte still to come), so it reads every code in the width the
// compressor wrote it in.
//
// Hostile input: the expander refuses a code that is not yet in its dictionary, a stream that
// stops inside a code or ends in bits other than the 0 fill, a string longer than its reversal
// stack, and more output than the room it is given. A refused buffer empties its dictionary.
#pragma once

#include <cstdint>

#include "engine/status.h"

inline constexpr uint16_t kLzwFirstCode = 256;   // the first dictionary code
inline constexpr uint16_t kLzwCodeLimit = 2048;  // the next code that empties the dictionary
inline constexpr uint16_t kLzwEmptyCode = 0xFFFF;
inline constexpr uint16_t kLzwHashEntries = 2521;  // compressor's table (a prime)
inline constexpr uint16_t kLzwExpandEntries = kLzwCodeLimit - kLzwFirstCode;  // codes 256 to 2047
// The longest string a code stands for: every entry of the dictionary on one chain, and its byte.
inline constexpr uint16_t kLzwStackSize = kLzwExpandEntries + 1;

#pragma pack(push, 1)
// One entry of the compressor's hash table (5 bytes): the string `prefix` followed by
// `character` has the code `code`; kLzwEmptyCode marks a free entry.
struct LzwHashEntry {
  uint16_t prefix;
  uint8_t character;
  uint16_t code;
};
// One entry of the expander's table (3 bytes) for the code 256 + its index.
struct LzwExpandEntry {
  uint16_t prefix;
  uint8_t character;
};
#pragma pack(pop)
static_assert(sizeof(LzwHashEntry) == 5 && sizeof(LzwExpandEntry) == 3);

struct LzwCompressor {
  LzwHashEntry* table;  // kLzwHashEntries entries, the caller's
  uint16_t threshold;
  uint16_t width;
  uint16_t next_code;
};

struct LzwExpander {
  LzwExpandEntry* table;  // kLzwExpandEntries entries, the caller's
  uint16_t threshold;
  uint16_t width;
  uint16_t next_code;
  uint8_t* stack;  // kLzwStackSize bytes, the caller's: a string's bytes, last first
};

// Sets up a state over the caller's table (and stack) with an empty dictionary.
void LzwCompressorInit(LzwCompressor* state, LzwHashEntry* table);
void LzwExpanderInit(LzwExpander* state, LzwExpandEntry* table, uint8_t* stack);

// Empties the dictionary: threshold 2, width 2, next code 256 (and every hash entry free).
void LzwCompressorReset(LzwCompressor* state);
void LzwExpanderReset(LzwExpander* state);

// Compresses `length` bytes into `out` (room for `capacity` bytes) and sets `*written`.
// ERR_BUFFER_TOO_SMALL when the bit stream would pass `capacity`: the dictionary is emptied and
// `*written` is 0. Nothing in, nothing out.
Status LzwCompress(LzwCompressor* state, const uint8_t* in, uint16_t length, uint8_t* out,
                   uint16_t capacity, uint16_t* written);

// Expands one buffer's bit stream of `length` bytes into `out` (room for `capacity` bytes) and
// sets `*written`. ERR_BUFFER_TOO_SMALL for a refused stream (see above): the dictionary is
// emptied and `*written` is 0.
Status LzwExpand(LzwExpander* state, const uint8_t* in, uint16_t length, uint8_t* out,
                 uint16_t capacity, uint16_t* written);
