// The reducer: the stream compressor the WinStation driver uses for its own command stream, one
// compressor and one expander for each direction, with the one encoder and the one decoder of the
// reducer block format. The SHRINKC module hands out the table through its open procedure; the
// test server uses the same operations directly, without the machine.
//
// Block format (one block per output buffer):
//   16-bit little-endian header H.
//   H with bit 15 set: a stored block; ~H (16-bit complement) raw bytes follow.
//   H with bit 15 clear: H tokens follow in a bit stream (bytes in order, bits least significant
//   first; every field is read least significant bit first):
//     literal: 0, then the byte (8 bits);
//     match:   1, a length code, a distance code.
//   Length codes: 2 bits v = 1 or 2: length v + 2; v = 3, then 3 bits k < 7: k + 5; k = 7, then
//   5 bits k < 31: k + 12; k = 31, then 8 bits k < 255: k + 43; k = 255, then 13 bits: the length.
//   2 bits v = 0: length 2 with the short distance code.
//   Distance for lengths of 3 or more: 4 bits k, then k + b - 1 bits v: (2^(k+b-1) OR v) - a,
//   with the biases a and b of the state (for powers up to 16, a = -1 and b = 1: 2^k + v + 1).
//   Distance for length 2: 3 bits k, then k + 1 bits v: 2^(k+1) OR v (2 to 511).
//   A match copies `length` bytes from (write position - distance) on, byte by byte through the
//   ring, so overlapping copies repeat recent bytes.
//
// Hostile input: the expander checks every length and distance against its ring and the history
// it holds, never reads past the block it is given, and refuses a block that would overwrite
// expanded bytes not read yet. A refused block is reported (see ReducerExpand).
#pragma once

#include <cstdint>

#include "engine/faraddress.h"
#include "engine/status.h"
#include "pd/stack.h"

// The state of one direction, kept by the caller. Positions are 32-bit byte counts since the
// init; a ring index is position AND mask.
struct ReducerState {
  uint32_t start_value;     // compressor: 2^(h-1); expander: the caller's value v
  uint32_t distance_bias;   // a: all ones for powers up to 16, else 2^(power-16) - 2
  uint32_t count_bias;      // b: 1 for powers up to 16, else power - 15
  uint8_t* memory;          // the caller's memory; the ring is at its start
  uint32_t ring_size;       // compressor 2^h, expander 2^s; 0 when the init refused
  uint32_t ring_mask;       // ring_size - 1
  uint32_t read_position;   // compressor: history compressed up to; expander: read position
  uint32_t write_position;  // compressor: history written (the caller appends); expander: written
  uint32_t counter;         // compressor: 2^(h-1) at start, then the caller's running counter;
                            // expander: total bytes read
  // Bytes of the ring that hold history written since the init (at most ring_size): matches
  // never reach before them, also after the positions wrap at 4 GiB.
  uint32_t history;
};

// The operations, in table order.
struct ReducerApi {
  // Builds a compressor over `memory` (ReducerCompressorSize(power, history_bits) bytes): state,
  // the 20-byte header behind the ring, cleared match tables. Returns 2^(h-1); 0 (and a state
  // with ring_size 0) for powers or history bits the compressor does not take, or no memory.
  uint32_t (*ReducerInitCompressor)(ReducerState* state, uint32_t power, uint32_t history_bits,
                                    void* memory, uint32_t parameter);
  // Builds an expander over `memory` (ReducerExpanderSize(power) bytes). Returns `value`; a power
  // above 31 or no memory leaves a state with ring_size 0, which refuses every block.
  uint32_t (*ReducerInitExpander)(ReducerState* state, uint32_t power, void* memory,
                                  uint32_t value);
  // 0 when the power is not 10 to 15 (or the history bits not 1 to 16); else
  // 2^h + 2^(power+3) + 64 bytes.
  uint32_t (*ReducerCompressorSize)(uint32_t power, uint8_t history_bits);
  // 2^power bytes; 0 for a power above 31.
  uint32_t (*ReducerExpanderSize)(uint8_t power);
  // Compresses the history from position `start` to `end` (the caller appended the payload to
  // the ring first) into one block at buffer->data: tokens from data + 2, stopping 8 bytes before
  // the capacity; a stored block when the tokens do not fit or are longer than the raw bytes.
  // The buffer's length becomes the block's. Returns the history bytes consumed (the caller adds
  // them to its start position and its counter). More than the ring holds (end - start above
  // ring_size) or a capacity below 2: nothing is consumed and the buffer's length becomes 0.
  uint32_t (*ReducerCompress)(ReducerState* state, OutBuf* buffer, uint32_t start, uint32_t end,
                              uint32_t counter);
  // Expands one block of `length` bytes into the ring. Returns the new write position, which the
  // state then holds. A refused block (bad header, a stored length above the ring or the bytes
  // given, a token stream running past them, a distance before the history or beyond the ring,
  // more output than the ring has room for) changes no position and returns a value that differs
  // from the state's write position: kReducerExpandFailed, or 0 when the write position is
  // kReducerExpandFailed itself. After a refusal the ring's history is spoilt for later blocks.
  uint32_t (*ReducerExpand)(const uint8_t* data, uint32_t length, ReducerState* state);
  // The bytes expanded since the last read, as one span or two (when they pass the ring's end):
  // returns 0, 1 or 2; the read position becomes the write position and the total grows. Should
  // more have been written than the ring holds, the write position goes back to the read position
  // and kReducerReadOverflow is returned, so the loss is never silent.
  uint16_t (*ReducerReadExpanded)(ReducerState* state, const uint8_t** spans, uint32_t* lengths);
};

inline constexpr uint32_t kReducerExpandFailed = 0xFFFFFFFFu;
inline constexpr uint16_t kReducerReadOverflow = 0xFFFF;

// Block format constants.
inline constexpr uint32_t kReducerBlockHeaderSize = 2;
inline constexpr uint16_t kReducerStoredBit = 0x8000;
inline constexpr uint32_t kReducerMaxTokens = 0x7FFF;
inline constexpr uint32_t kReducerMaxStored = 0x7FFF;
// The compressor's token output stops this many bytes before the buffer's capacity.
inline constexpr uint32_t kReducerTokenSlack = 8;
// History bits and power range the WinStation driver uses.
inline constexpr uint32_t kReducerHistoryBits = 11;
inline constexpr uint32_t kReducerMinPower = 10;
inline constexpr uint32_t kReducerMaxCompressorPower = 15;
inline constexpr uint32_t kReducerMaxExpanderPower = 15;
// The compressor's memory: the ring, then this header, then the match tables.
inline constexpr uint32_t kReducerCompressorHeaderSize = 20;

// The implementation's table. Its compressor init writes the header's far pointer as an opaque
// handle: the test server's table. SHRINKC's open hands out its own (ShrinkcTable()), whose init
// writes the segment:offset of the tables in the PC's memory.
const ReducerApi* ReducerTable();
// ReducerInitCompressor with the header's far pointer written through `far_address`
// (engine/faraddress.h).
uint32_t ReducerInitCompressorAt(FarAddressOf far_address, ReducerState* state, uint32_t power,
                                 uint32_t history_bits, void* memory);

// ---------------------------------------------------------------------------------------------
// Measuring a block: where it ends, without expanding it. The measure can be resumed as more
// bytes of the block arrive; `data` is always the block's first byte and `size` the bytes of it
// available so far.
struct ReducerBlockScan {
  uint32_t bit;          // bits of the block measured so far
  uint32_t tokens_left;  // tokens still to measure
  uint32_t length;       // a stored block's whole length, once its header is read
  uint8_t header_read;
};
enum ReducerScanResult : uint8_t {
  kReducerScanDone = 0,     // the block is complete: *length is its size
  kReducerScanMore = 1,     // more bytes are needed
  kReducerScanTooLong = 2,  // the block would be longer than max_length
};
void ReducerBlockScanReset(ReducerBlockScan* scan);
ReducerScanResult ReducerBlockScanStep(ReducerBlockScan* scan, const uint8_t* data, uint32_t size,
                                       uint32_t count_bias, uint32_t max_length, uint32_t* length);

// ---------------------------------------------------------------------------------------------
// Helpers for the two ends of a connection (the WinStation driver and the test server). They call
// the reducer only through the table they are given.

// Whether memory of `allocated` bytes holds an expander of `power` (the server's power is used
// only when this holds).
bool ReducerExpanderFits(const ReducerApi* api, uint32_t power, uint32_t allocated);
// Whether memory of `allocated` bytes holds a compressor of `power` with `history_bits`, and a
// buffer payload of `payload_capacity` bytes fits its history ring (a larger payload would
// overwrite its own start in the ring before it is compressed; with history bits 11, an
// OutBufLength above 2048) and one block (32767 bytes).
bool ReducerCompressorFits(const ReducerApi* api, uint32_t power, uint32_t history_bits,
                           uint32_t allocated, uint32_t payload_capacity);

// Sending: appends the payload of `buffer` (its length bytes at data) to the compressor's
// history ring, moves the data pointer back by 2 (the block header goes there; the capacity grows
// by 2) and turns the buffer in place into one reducer block. The state's compressed-up-to
// position and counter grow by the bytes consumed, which also go to `consumed` (may be null).
// ERR_NULL_POINTER; ERR_INVALID_PARAMETER when the compressor was not started;
// ERR_INVALID_BUFFER_SIZE (nothing changed) when the payload is larger than the ring or one block
// (32767 bytes), the buffer has no 2 bytes before its data or its length passes its capacity.
Status ReducerCompressBuffer(const ReducerApi* api, ReducerState* compressor, OutBuf* buffer,
                             uint32_t* consumed);

// Receiving: the bytes of the expanded direction arrive in chunks of any size, and nothing says
// where a block ends but its contents. The gatherer finds each block's end, expands every whole
// block at once (from the chunk itself when it lies there whole, else from the gathered copy)
// and hands the expanded bytes to `sink` in order.
struct ReducerGather {
  uint8_t* buffer;    // the caller's memory for a block split over chunks
  uint32_t capacity;  // its size: the longest block accepted
  uint32_t count;     // bytes of the current block gathered
  ReducerBlockScan scan;
};
// The gather memory for an expander of `power`: the longest block that a sender whose blocks
// expand to at most the ring's size writes (all literals: 9 bits a byte), 2 + ceil(9 x 2^s / 8).
// 0 for a power above 31.
uint32_t ReducerGatherSize(uint32_t power);
void ReducerGatherInit(ReducerGather* gather, uint8_t* buffer, uint32_t capacity);
// Called with each span of expanded bytes; a non-zero status stops the feed and is returned.
using ReducerSpanSink = Status (*)(void* context, const uint8_t* data, uint32_t length);
// Feeds `length` received bytes. 0, the sink's status, ERR_NULL_POINTER,
// ERR_INVALID_BUFFER_SIZE (a block longer than the gather memory, or expanded bytes lost), or
// ERR_INVALID_PARAMETER (a block the expander refused). After an error the direction is out of
// step: the caller ends the session.
Status ReducerGatherFeed(ReducerGather* gather, const ReducerApi* api, ReducerState* expander,
                         const uint8_t* data, uint32_t length, ReducerSpanSink sink, void* context);
