// The password text codec: a password travels in the INI files, the overrides and the
// client-information record as a PasswordHexText, four lower-case hex digits giving N (the number
// of bytes that follow: the seed and the password's bytes), then two lower-case hex digits per
// byte, high nibble first: the seed byte, then the password scrambled with a chained
// exclusive-or. The scrambler only hides the text from a casual look; anyone who has the text can
// recover the password (it is an obfuscation, not encryption).
//
// The scrambler's constants are part of the format and live in engine/clientinfo.h.
#pragma once

#include <cstdint>

#include "engine/status.h"

// The reverse table of the hex digits is a constant; kept so callers may call it as before.
void UtilHexTableInit();

// Writes the four digits of N = header_count + data_count, the header bytes and the data bytes
// as two lower-case digits each, and a NUL. Returns the text length without the NUL (4 + 2N), or
// 0 with nothing written when `size` cannot hold the text and its NUL (2N + 5) or N > 0xFFFF.
uint16_t UtilHexEncode(const uint8_t* header, uint16_t header_count, const uint8_t* data,
                       uint16_t data_count, char* out, uint16_t size);

// Decodes a hex text: the text ends at `length` or at its first NUL, whichever comes first, and
// must be exactly 4 + 2N lower-case hex digits. Returns N with the bytes in `buffer`, or 0 with
// nothing written for a text of another form (upper-case digits included) or when N > `size`.
uint16_t UtilHexDecode(const char* text, uint16_t length, uint8_t* buffer, uint16_t size);

// Scrambles `count` bytes in place. A seed of 0 is first replaced by the low byte of the clock
// (UtilMsSinceMidnight), or the fallback seed when that is 0; a count of 0 changes nothing, the
// seed included. 0, or ERR_NULL_POINTER.
Status UtilScramble(uint8_t* seed, uint8_t* data, uint16_t count);
// Undoes UtilScramble with the seed it used: 0, or ERR_NULL_POINTER.
Status UtilUnscramble(uint8_t seed, uint8_t* data, uint16_t count);

// Encodes a password of `length` bytes as a PasswordHexText (the password itself is not
// changed). An empty password is not scrambled and keeps the seed 0. Returns the text length, or
// 0 with nothing written when `out` cannot hold the text and its NUL (2 × length + 7 bytes).
uint16_t UtilEncodePassword(const char* password, uint16_t length, char* out, uint16_t size);

// The result of UtilDecodePassword for a text that is not a PasswordHexText.
inline constexpr int32_t kPasswordBadText = -1;
// Decodes a PasswordHexText (as UtilHexDecode reads it) into `buffer`: the password's length
// (0 for the empty password), or kPasswordBadText for a malformed text, a text without the seed
// byte, or a password of `size` bytes or more (the caller's NUL always has room). No NUL is
// written; nothing is written for a bad text.
int32_t UtilDecodePassword(const char* text, uint16_t length, char* buffer, uint16_t size);
