// The MemIniImage: the merged in-memory INI of one connection, one block of bytes:
//   one NUL;
//   the sections, each a header "[" name "]" n NUL followed by the section's "key=value" lines,
//   each ended by NUL, where n (decimal) counts the bytes from the header's NUL through the NUL
//   of the section's last line (0 in the last section), so that the header's first byte + the
//   header text's length + n is the first byte of the next header;
//   one more NUL, so that the image ends with two NULs in a row.
// Nowhere else do two NULs follow each other. Names and keys compare without regard to case;
// only the first section of a name is searched. An image is at most 65,535 bytes.
//
// The builder is the one encoder of the format (the host's connection image and the tests use
// it); MemIniImageFind is its decoder, used by VNTMEMINI on its copy of an image.
#pragma once

#include <cstdint>

#include "engine/status.h"

inline constexpr uint32_t kMemIniImageMax = 65535;

struct MemIniSection {
  const char* name;
  const char* const* lines;  // "key=value" strings
  uint32_t line_count;
};

// Builds the image of `count` sections (at least one) into `buffer`. The image's size goes to
// `size` (also when the buffer is too small). ERR_BUFFER_TOO_SMALL when it does not fit;
// ERR_INVALID_PARAMETER for what the format cannot carry: no section, a name holding ']', an
// empty line or one beginning with '[', or an image above 65,535 bytes.
Status MemIniImageBuild(const MemIniSection* sections, uint32_t count, char* buffer,
                        uint32_t buffer_size, uint32_t* size);

// The size of the image at `image` through its closing double NUL, or 0 when it is not an image:
// the first byte is not NUL, or no double NUL ends it within 65,535 bytes.
uint32_t MemIniImageSize(const char* image);

// Looks `key` up in the first section named `section` of an image body: the image from its
// second byte on, `size` bytes. Walks the sections by their n; the walk stops at the section of
// that name (found or not), at a section with n = 0, and at an n that does not lead forward to
// the start of a string inside the body. The line walk stops at the key, at the body's end and
// at a line beginning with '['. Returns the value (inside the body) and its length through
// `length`, or nullptr.
const char* MemIniImageFind(const char* body, uint32_t size, const char* section, const char* key,
                            uint32_t* length);
