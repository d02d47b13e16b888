// The client-information record EngClientInfo: the engine's own module-information record,
// which the WinStation driver sends to the server with the other modules' records. It carries
// the client's settings and the logon strings. This is the one encoder of its byte layout, used by
// the engine and by the project's test server; the scrambler's constants that the password
// codec and the record's string area share are defined here once.
//
// Layout (little-endian, offsets from the record's start): an 88-byte head, then the strings.
//   0  u16  total length           2  u8  0 (modules to come)      3  u8  module class 0
//   4  u8   1 (version low)        5  u8  4 (version high)         6  30 bytes zero
//   36 u8   flags (bit 0 DisableSound, bit 2 DisableCtrlAltDel)    37 3 bytes zero
//   40 u32  keyboard layout        44 u8  1 when scrambled         45 u8  scramble seed
//   46 u16  domain offset          48 u16 user name offset         50 u16 password offset
//   52 u16  client directory off.  54 u16 working directory off.   56 u16 initial program off.
//   58 u8×6 Lpt1, Port1, Lpt2, Port2, Lpt3, Port3                  64 u16 zero
//   66 u16  build number (613)     68 u16 client name offset       70 u16 scrambled area start
//   72 u16  scrambled area length  74 6 bytes zero                 80 u16 keyboard type low word
//   82 u8   keyboard type          83 u8  keyboard type third byte 84 u16 zero
//   86 u16  function-key value     88 the strings, each NUL-terminated, in the order domain,
//   user name, password, client directory, working directory, initial program, client name; an
//   empty string takes no room and keeps offset 0.
#pragma once

#include <cstdint>

#include "engine/status.h"

// The scrambler's constants (part of the wire and of the stored INI values; never change them):
// the mask ORed with the seed for the first byte, and the seed used when the clock gives 0.
inline constexpr uint8_t kScrambleSeedMask = 0xA5;
inline constexpr uint8_t kScrambleFallbackSeed = 0x3C;

inline constexpr uint16_t kClientInfoHeadSize = 88;
inline constexpr uint16_t kClientInfoBuild = 613;

// Offsets of the head's fields.
inline constexpr uint16_t kCiTotalLength = 0;
inline constexpr uint16_t kCiModulesToCome = 2;
inline constexpr uint16_t kCiModuleClass = 3;
inline constexpr uint16_t kCiVersionLow = 4;
inline constexpr uint16_t kCiVersionHigh = 5;
inline constexpr uint16_t kCiFlags = 36;
inline constexpr uint16_t kCiKeyboardLayout = 40;
inline constexpr uint16_t kCiScrambled = 44;
inline constexpr uint16_t kCiScrambleSeed = 45;
inline constexpr uint16_t kCiDomain = 46;
inline constexpr uint16_t kCiUserName = 48;
inline constexpr uint16_t kCiPassword = 50;
inline constexpr uint16_t kCiClientDirectory = 52;
inline constexpr uint16_t kCiWorkDirectory = 54;
inline constexpr uint16_t kCiInitialProgram = 56;
inline constexpr uint16_t kCiPorts = 58;
inline constexpr uint16_t kCiBuild = 66;
inline constexpr uint16_t kCiClientName = 68;
inline constexpr uint16_t kCiScrambleStart = 70;
inline constexpr uint16_t kCiScrambleLength = 72;
inline constexpr uint16_t kCiKeyboardTypeLow = 80;
inline constexpr uint16_t kCiKeyboardType = 82;
inline constexpr uint16_t kCiKeyboardTypeThird = 83;
inline constexpr uint16_t kCiFunctionKeys = 86;

// Flag bits (offset 36).
inline constexpr uint8_t kClientInfoDisableSound = 0x01;
inline constexpr uint8_t kClientInfoDisableCtrlAltDel = 0x04;

// What the record carries. Null strings count as empty.
struct EngClientInfoFields {
  uint8_t flags;
  uint32_t keyboard_layout;
  // The 32-bit value of the [KeyboardType] key: its low word, its third byte and its fourth byte
  // (which gives the keyboard type and the function-key value) go into the record.
  uint32_t keyboard_type_value;
  uint8_t ports[6];  // Lpt1, Port1, Lpt2, Port2, Lpt3, Port3
  const char* domain;
  const char* user_name;
  const char* password;
  const char* client_directory;
  const char* work_directory;
  const char* initial_program;
  const char* client_name;
};

// The record's length for `fields` (88 plus each non-empty string with its NUL).
uint32_t EngClientInfoLength(const EngClientInfoFields& fields);

// Encodes the record, unscrambled, into `buffer`. Its length goes to `length` (may be null),
// also when the buffer is too small. ERR_BUFFER_TOO_SMALL, or ERR_INVALID_PARAMETER when the
// record would exceed 65,535 bytes.
Status EngClientInfoEncode(const EngClientInfoFields& fields, uint8_t* buffer, uint32_t size,
                           uint32_t* length);

// Scrambles the string area of an encoded record of `length` bytes in place and marks it so
// (offset 44 = 1, the seed at 45, start 88 at 70, the area's length at 72). `seed` 0 lets the
// scrambler pick one. ERR_INVALID_PARAMETER for a record shorter than its head.
Status EngClientInfoScramble(uint8_t* record, uint32_t length, uint8_t seed);
