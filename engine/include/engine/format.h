// The formatter of the C library: ClibVsprintf's rules (flags '-' and '0', a decimal width, 'l'
// for 32-bit arguments, the conversions d i u x X c s p, "\n" written as CR LF), bounded by the
// size of the buffer. It is plain code that every module carries, so that any module can format
// into a fixed buffer without overrunning it.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "engine/faraddress.h"

// At most size - 1 characters and a NUL are stored (size 0 stores nothing); an over-long result
// is cut. The result is the number of characters stored. %p prints "%04lX:%04lX": the segment and
// offset `far_address` gives, else an opaque handle FFFF:xxxx (xxxx odd), 0000:0000 for null.
int ClibFormat(char* buffer, size_t size, const char* format, va_list args,
               FarAddressOf far_address);
// The same for a fixed format; every non-null pointer prints as a handle.
int ClibFormatTo(char* buffer, size_t size, const char* format, ...);
