// VNTPROFILE: the host's INI reader, used by the host and the UI modules. It keeps the files it
// opened open and caches every section it read, so the many lookups of a dialog or a connection
// load cost one pass over the file. Every failure gives the caller's default.
#pragma once

#include <cstdint>

struct VntClib;

struct VntProfile {
  uint32_t (*ProfileGetString)(const char* section, const char* key, const char* default_value,
                               char* buffer, uint32_t size, const char* file);  // 0
  uint16_t (*ProfileGetInt)(const char* section, const char* key, uint16_t default_value,
                            const char* file);  // 1
  uint32_t (*ProfileGetLong)(const char* section, const char* key, uint32_t default_value,
                             const char* file);  // 2
  uint16_t (*ProfileGetBool)(const char* section, const char* key, uint16_t default_value,
                             const char* file);  // 3
  uint16_t (*ProfileFlushAll)();                 // 4
  uint16_t (*ProfileEnumEntry)(const char* section, uint16_t index, char* key, uint32_t key_size,
                               char* value, uint32_t value_size, const char* file);  // 5
  uint16_t (*ProfileLocateSection)(const char* section, uint32_t* start, uint32_t* end,
                                   const char* file);  // 6
  uint16_t (*ProfileForgetFile)(const char* file);     // 7
};

// The host's reader over the engine's C library (files and heap).
const VntProfile* ProfileTable(const VntClib* clib);

// The value rules every reader shares: numbers hexadecimal when the text holds "0x"/"0X"
// (after it) or an 'h'/'H' (from the start up to it), else decimal; booleans "on", "yes", "true".
uint32_t ProfileParseNumber(const char* text);
uint16_t ProfileParseBool(const char* text);
