/*
 * Turns a payload into an escaped, flag-delimited frame through a caller's sink, and rebuilds
 * payloads from received blocks that may be cut at any byte. Both directions share one class table
 * and one CRC routine. The decoder's progress lives in the caller's FramingReceiver, which must
 * carry over between blocks; a closing flag sends the collected bytes to the CRC check, which
 * decides whether the payload is delivered.
 */
#include "pd/framing.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    // Bits shifted past 15 stay in the 32-bit value but never affect the 0x8000 test; the cast
    // drops them.
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

constexpr std::array<uint8_t, 256> MakeClasses() {
  // Zero-filling makes every byte not named below kFramingPlain, which must therefore stay 0.
  std::array<uint8_t, 256> classes{};
  for (uint8_t b : {0x11, 0x13, 0x91, 0x93}) classes[b] = kFramingControl;
  classes[kFramingEscape] = kFramingEscapeByte;
  classes[kFramingFlag] = kFramingFlagByte;
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

// One byte, escaped when it is not plain.
Status PutByte(uint8_t byte, FramingSink sink, void* owner) {
  if (kClasses[byte] == kFramingPlain) return sink(owner, &byte, 1);
  const uint8_t pair[2] = {kFramingEscape, static_cast<uint8_t>(byte ^ kFramingEscapeXor)};
  return sink(owner, pair, 2);
}

// Checks a collected frame of `n` bytes and delivers its payload.
Status EndOfFrame(FramingReceiver* r, uint16_t n, FramingDeliver deliver, void* owner) {
  // Also keeps the subtraction below from wrapping when n is 1.
  if (n <= kFramingCrcSize) return STATUS_SUCCESS;
  const uint16_t payload = static_cast<uint16_t>(n - kFramingCrcSize);
  const uint16_t received =
      static_cast<uint16_t>(r->buffer[payload] | (r->buffer[payload + 1] << 8));
  const uint16_t computed = FramingCrc(r->buffer, payload);
  if (computed != received) {
    const bool eight_bit = (r->flags & kFramingEightBit) != 0;
    // Example: "HAA" has CRC 0x888D, which arrives stripped as 0x080D; OR 0x8080 restores 0x888D.
    // The payload is 7-bit, so its computed CRC is unaffected.
    if (!eight_bit && computed == (received | 0x8080)) return ERR_SEVEN_BIT_PATH;
    return STATUS_SUCCESS;
  }
  if ((r->flags & kFramingEightBit) == 0) {
    // The scan includes the CRC bytes, so a pure ASCII payload can still prove the path carries
    // bit 7.
    for (uint16_t i = 0; i < n; ++i) {
      if ((r->buffer[i] & 0x80) != 0) {
        r->flags |= kFramingEightBit;
        break;
      }
    }
  }
  return deliver(owner, r->buffer, payload);
}

}  // namespace

uint8_t FramingByteClass(uint8_t byte) {
  return kClasses[byte];
}

uint16_t FramingCrc(const uint8_t* data, uint32_t n, uint16_t crc) {
  for (uint32_t i = 0; i < n; ++i) {
    // The data byte enters at the low end, not through the table index, so "a" alone gives 0x0061
    // and "ab" 0x6162.
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[crc >> 8] ^ data[i]);
  }
  return crc;
}

Status FramingEncode(const uint8_t* payload, uint16_t n, FramingSink sink, void* owner) {
  const uint8_t flag = kFramingFlag;
  Status status = sink(owner, &flag, 1);
  uint16_t at = 0;
  while (status == STATUS_SUCCESS && at < n) {
    uint16_t run = 0;
    while (at + run < n && kClasses[payload[at + run]] == kFramingPlain) ++run;
    if (run > 0) {
      status = sink(owner, payload + at, run);
      at = static_cast<uint16_t>(at + run);
    } else {
      status = PutByte(payload[at++], sink, owner);
    }
  }
  const uint16_t crc = FramingCrc(payload, n);
  if (status == STATUS_SUCCESS) status = PutByte(static_cast<uint8_t>(crc), sink, owner);
  if (status == STATUS_SUCCESS) status = PutByte(static_cast<uint8_t>(crc >> 8), sink, owner);
  if (status == STATUS_SUCCESS) status = sink(owner, &flag, 1);
  return status;
}

uint32_t FramingEncodedSize(const uint8_t* payload, uint16_t n) {
  const uint16_t crc = FramingCrc(payload, n);
  const uint8_t crc_bytes[2] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
  // Needs 32 bits: 65535 escaped bytes alone take 131070. The total must match what FramingEncode
  // emits, since the driver reserves buffers by it.
  uint32_t size = 2u + n + kFramingCrcSize;
  for (uint16_t i = 0; i < n; ++i) size += kClasses[payload[i]] != kFramingPlain ? 1 : 0;
  for (uint8_t b : crc_bytes) size += kClasses[b] != kFramingPlain ? 1 : 0;
  return size;
}

Status FramingReceive(FramingReceiver* r, const uint8_t* data, uint32_t n, FramingDeliver deliver,
                      void* owner) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t byte = data[i];
    const uint8_t cls = kClasses[byte];
    uint8_t store = byte;
    // In this switch, continue consumes the byte without storing it; break goes on to the store
    // below.
    switch (r->state) {
      case kFramingHunting:
        r->count = 0;
        if (cls == kFramingFlagByte) r->state = kFramingInFrame;
        continue;
      case kFramingInFrame:
        if (cls == kFramingEscapeByte) {
          r->state = kFramingAfterEscape;
          continue;
        }
        if (cls == kFramingFlagByte) {
          // The closing flag also opens the next frame.
          const uint16_t count = r->count;
          // Cleared before delivery so that an early return leaves the receiver ready for the next
          // frame.
          r->count = 0;
          if (count == 0) continue;
          const Status status = EndOfFrame(r, count, deliver, owner);
          if (status != STATUS_SUCCESS) return status;
          continue;
        }
        break;
      default:  // after an escape
        if (cls == kFramingEscapeByte || cls == kFramingFlagByte) {
          // An escaped escape or flag aborts the frame; that flag opens none.
          r->state = kFramingHunting;
          r->count = 0;
          continue;
        }
        r->state = kFramingInFrame;
        // The result is stored without being classified again: 0x7D 0x5E yields 0x7E as data, not
        // a boundary.
        store = static_cast<uint8_t>(byte ^ kFramingEscapeXor);
        break;
    }
    // A frame of exactly capacity bytes, CRC included, still fits. The stale count is reset by the
    // hunting state on the next byte.
    if (r->count >= r->capacity) {
      // Longer than the buffer: lost; hunt for the next flag.
      r->state = kFramingHunting;
      continue;
    }
    r->buffer[r->count++] = store;
  }
  return STATUS_SUCCESS;
}
