// Frames on a serial line: the one encoder and the one decoder, shared by the framing driver
// FRAMER and the test server. No machine.
//
// A frame on the wire: the flag 0x7E, the escaped payload, the escaped CRC of the payload (16 bits,
// low byte first), the flag 0x7E. A byte of class 1, 2 or 3 (below) is escaped as the two bytes
// 0x7D, byte XOR 0x20; every other byte is sent as it is.
//
// The CRC divides the message itself by the polynomial 0x1021 (most significant bit first, start
// value 0, no final XOR): per byte b, crc = (crc << 8) XOR T[crc >> 8] XOR b, with T the table of
// CRC-16/XMODEM. "abc" gives 0x1EE4.
#pragma once

#include <cstdint>

#include "engine/status.h"

inline constexpr uint8_t kFramingFlag = 0x7E;
inline constexpr uint8_t kFramingEscape = 0x7D;
inline constexpr uint8_t kFramingEscapeXor = 0x20;
inline constexpr uint16_t kFramingCrcSize = 2;

// Byte classes.
inline constexpr uint8_t kFramingPlain = 0;       // sent as it is, stored
inline constexpr uint8_t kFramingControl = 1;     // 0x11, 0x13, 0x91, 0x93: escaped, stored
inline constexpr uint8_t kFramingEscapeByte = 2;  // 0x7D: escaped; unescapes the next byte
inline constexpr uint8_t kFramingFlagByte = 3;    // 0x7E: escaped; a frame boundary
uint8_t FramingByteClass(uint8_t byte);

// The CRC of `n` bytes, continuing from `crc` (0 for a new message).
uint16_t FramingCrc(const uint8_t* data, uint32_t n, uint16_t crc = 0);

// ---------------------------------------------------------------------------------------------
// Encoder.

// Where the encoder puts the frame's bytes: each maximal run of plain payload bytes in one call,
// each escape pair, each flag and CRC byte (escaped as needed) in calls of their own. A non-zero
// status stops the frame and is returned.
using FramingSink = Status (*)(void* owner, const uint8_t* bytes, uint16_t n);
// Encodes the frame of `n` payload bytes through `sink`.
Status FramingEncode(const uint8_t* payload, uint16_t n, FramingSink sink, void* owner);
// The bytes the frame of this payload takes on the wire (2 to 2 * n + 6).
uint32_t FramingEncodedSize(const uint8_t* payload, uint16_t n);

// ---------------------------------------------------------------------------------------------
// Decoder.

// Receive states.
inline constexpr uint16_t kFramingHunting = 0;
inline constexpr uint16_t kFramingInFrame = 1;
inline constexpr uint16_t kFramingAfterEscape = 2;
// Receiver flags.
inline constexpr uint8_t kFramingEightBit = 0x01;  // a good frame with bit 7 set in a byte arrived

// The receiver's state, zeroed before the first byte. `buffer` holds `capacity` bytes (the frame,
// CRC included, as collected); a longer frame is lost and the receiver hunts for the next flag.
struct FramingReceiver {
  uint8_t* buffer;
  uint16_t capacity;
  uint16_t state;
  uint16_t count;
  uint8_t flags;
};

// Where the decoder hands each good frame's payload (CRC removed). A non-zero status stops the
// block and is returned.
using FramingDeliver = Status (*)(void* owner, const uint8_t* payload, uint16_t n);

// Takes `n` received bytes. A frame of 2 bytes or fewer, or with a wrong CRC, is dropped. While no
// 8-bit frame has been seen, a frame whose computed CRC equals the received one with bits 7 and 15
// set (the line strips bit 7) gives ERR_SEVEN_BIT_PATH and the rest of the block is not read.
// Otherwise 0, or the first non-zero status of `deliver`, after which the rest of the block is not
// read either.
Status FramingReceive(FramingReceiver* receiver, const uint8_t* data, uint32_t n,
                      FramingDeliver deliver, void* owner);
