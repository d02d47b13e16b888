// The pixel data of the bitmap orders: the two chunk compressions, decoded as pure functions from
// a chunk's bytes into a bounded buffer, for both drivers. Each driver gathers a chunk into an
// area of its own and decodes it into another, so every decode is bounded by that room: output
// that would pass it is cut there, and the rest of the chunk gives nothing.
#pragma once

#include <cstdint>

// What a decode wrote: `length` bytes, and whether the chunk held more than `room`.
struct PnChunkDecoded {
  uint32_t length;
  bool cut;
};

// Run-length compression: every byte but 0x82 is a literal; 0x82 and its control byte give a
// run. A control byte whose fields run past the chunk's end ends the decode there, and a single
// 0x82 left at the end is a literal.
PnChunkDecoded PnDecodeRunLength(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t room);

// Packed-index compression of `selector` (1 to 4; any other gives nothing): a colour table, then
// indices each replaced by their table entry. With `four_bit` the table's entries and the output
// are nibbles (packed high nibble first, a last odd nibble leaving the low nibble 0), otherwise
// bytes. Indices stop where the chunk has no whole one left; an escape of selector 4 that runs
// past the chunk's end ends the decode there.
PnChunkDecoded PnDecodePackedIndex(uint8_t selector, bool four_bit, const uint8_t* in,
                                   uint32_t length, uint8_t* out, uint32_t room);
