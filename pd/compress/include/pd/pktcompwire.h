// The compression driver's packets, for both ends of a connection (the PKTCOMP module and the
// test server): one header byte (`CompressedPacketHeader`) in front of every buffer once the
// driver is active, and behind it the buffer's bytes, raw or as the LZW stream of pd/lzw.h. One
// end keeps both its dictionaries, the count of buffers still to send raw and whether it has sent
// a reset marker of its own in a `PktCompEnd`.
//
// Sending: a buffer not marked compressible goes raw behind 0. A compressible one goes as its
// LZW stream behind 1 when the stream fits and is not longer than the bytes (or always, with
// MaxCompressDisable 0); otherwise the compressor's dictionary is emptied, the bytes go raw behind
// 2, and the next MaxCompressDisable buffers go raw behind 0. A reset marker is the byte 4 alone,
// sent with the compressor's dictionary emptied.
//
// Receiving, the header read as bits: bit 2 (a reset marker) also means bit 1, and asks for a
// marker back; bit 1 empties the expander's dictionary; a one-byte buffer ends there; bit 0 expands
// the rest, else the rest is raw. A marker is answered once per protocol reset (an end that has
// sent a marker of its own, first or in answer, answers no more), so two ends that both answer
// markers stop after one exchange.
#pragma once

#include <cstdint>

#include "engine/status.h"
#include "pd/lzw.h"

// `CompressedPacketHeader`.
inline constexpr uint8_t kPktCompRaw = 0;           // raw bytes follow (not compressible)
inline constexpr uint8_t kPktCompCompressed = 1;    // the LZW stream follows
inline constexpr uint8_t kPktCompRawReset = 2;      // raw bytes follow; dictionary emptied
inline constexpr uint8_t kPktCompResetMarker = 4;   // alone: the sender's dictionary was emptied
inline constexpr uint8_t kPktCompBitExpand = 0x01;  // the bits a receiver reads
inline constexpr uint8_t kPktCompBitResetExpander = 0x02;
inline constexpr uint8_t kPktCompBitMarker = 0x04;
inline constexpr uint16_t kPktCompHeaderSize = 1;

inline constexpr uint16_t kPktCompMaxCompressDisableDefault = 50;

// The compressor's state and hash table in one block, the expander's with its table and
// reversal stack in another (each end allocates them as it allocates memory).
struct PktCompCompressorBlock {
  LzwCompressor state;
  LzwHashEntry table[kLzwHashEntries];
};
struct PktCompExpanderBlock {
  LzwExpander state;
  LzwExpandEntry table[kLzwExpandEntries];
  uint8_t stack[kLzwStackSize];
};

struct PktCompEnd {
  PktCompCompressorBlock* compressor;
  PktCompExpanderBlock* expander;
  uint16_t max_compress_disable;
  uint16_t raw_countdown;  // buffers still to send raw after a failed compression
  bool marker_sent;        // a marker of this end's went out since the last protocol reset
};

// Sets up both dictionaries in the blocks given, empty.
void PktCompEndInit(PktCompEnd* end, PktCompCompressorBlock* compressor,
                    PktCompExpanderBlock* expander, uint16_t max_compress_disable);
// A protocol reset: both dictionaries emptied, no buffers owed raw, no marker sent.
void PktCompEndReset(PktCompEnd* end);

// Whether the next buffer may be compressed: false while buffers are owed raw (one is counted
// off), else `compressible`.
bool PktCompTakeCompressible(PktCompEnd* end, bool compressible);

// Compresses `n` bytes behind header 1: `out` has room for `capacity` bytes in all and receives
// the header and the stream, `*length` their count. False when the stream does not fit or is
// longer than the bytes (with MaxCompressDisable above 0): the compressor's dictionary is then
// emptied, the next MaxCompressDisable buffers are owed raw, and the bytes go raw behind
// kPktCompRawReset (the caller writes them; `*length` is 0).
bool PktCompCompress(PktCompEnd* end, const uint8_t* bytes, uint16_t n, uint8_t* out,
                     uint16_t capacity, uint16_t* length);

// Our own reset marker: the compressor's dictionary emptied, marked as sent; the byte to send.
uint8_t PktCompMarker(PktCompEnd* end);

// What one received buffer carries.
struct PktCompReceived {
  const uint8_t* bytes;  // what goes up: the raw rest, or the expansion in `work`
  uint16_t length;
  bool answer;  // a marker that this end answers with PktCompMarker
};
// Reads one received buffer of `n` bytes (at least 1): the header's resets, then the rest raw or
// expanded into `work` (room for `capacity` bytes). ERR_BUFFER_TOO_SMALL when the expansion is
// refused (pd/lzw.h): nothing goes up.
Status PktCompRead(PktCompEnd* end, const uint8_t* packet, uint16_t n, uint8_t* work,
                   uint16_t capacity, PktCompReceived* received);
