// VNTMEMINI: the settings of one connection for the drivers. Drivers never open INI files: the
// host merges what a connection needs into one MemIniImage (engine/memimage.h), the engine hands
// it here, and this library keeps a private copy in the VNTCLIB heap and answers lookups by
// section and key with the caller's default. Without an image, lookups search a fallback block
// of NUL-terminated "key=value" strings ended by an empty string (no sections).
//
// Every string result is bounded by the caller's buffer size: the default and any value are
// stored with their NUL only as far as the buffer holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/status.h"

struct VntClib;

struct VntMemIni {
  // Copies the image into the heap, in place of (and freeing) any earlier copy. Returns the bytes
  // copied (the image from its second byte through its closing double NUL), or 0 when the block
  // is not an image or the heap has no room: there is no image then and lookups fall back.
  uint16_t (*MemIniSetImage)(const char* image);  // 0
  // Sets the fallback block (kept by pointer, not copied; it must end with an empty string). A
  // block whose first string holds no '=' (a bare INI file name) counts as holding no lines: 0.
  uint16_t (*MemIniSetFile)(const char* fallback);  // 1
  // The value of `key` in the first section named `section`, else the default, into `buffer`
  // of `size` bytes. Returns the length of what the buffer holds, except that a value that does
  // not fit the buffer (its length is `size` or more) leaves the default there and returns the
  // value's length, so the caller can tell it was cut off.
  uint16_t (*MemIniGetString)(const char* section, const char* key, const char* default_value,
                              char* buffer, uint16_t size);  // 2
  // The value read as a number (engine/inivalue.h); the default when the key is missing or its
  // value is empty. The Int form keeps the low 16 bits.
  uint16_t (*MemIniGetInt)(const char* section, const char* key, uint16_t default_value);   // 3
  uint32_t (*MemIniGetLong)(const char* section, const char* key, uint32_t default_value);  // 4
  // 1 for "on", "yes" or "true" in any case, 0 for other text, the default when the key is
  // missing or its value is empty.
  uint16_t (*MemIniGetBool)(const char* section, const char* key, uint16_t default_value);  // 5
  // Frees the copy; later lookups use the fallback block: 0.
  uint16_t (*MemIniFreeImage)();  // 6
};
static_assert(sizeof(VntMemIni) == 7 * sizeof(void*));

// The library's state (the copy, the fallback block, the C library it allocates from) lives in
// storage the engine provides.
struct MemIniState;
size_t MemIniStateSize();

// Builds the library in `storage` (MemIniStateSize() bytes, pointer-aligned) over `clib`, with no
// image and no fallback block. ERR_NULL_POINTER when either is null.
Status MemIniInit(void* storage, const VntClib* clib);
// Frees the copy and ends the library.
void MemIniShutdown();
// The table of the library built last.
const VntMemIni* MemIniTable();
