// The formatter of the C library: ClibVsprintf's rules (flags '-' and '0', a decimal width, 'l'
// for 32-bit arguments, the conversions d i u x X c s p, "\n" written as CR LF), bounded by the
// size of the buffer. It is plain code that every module carries, so that any module can format
// into a fixed buffer without overrunning it.
#pragma once

#include <cstdarg>
#include <cstddef>

// At most size - 1 characters and a NUL are stored (size 0 stores nothing); an over-long result
// is cut. The result is the number of characters stored.
int ClibFormat(char* buffer, size_t size, const char* format, va_list args);
int ClibFormatTo(char* buffer, size_t size, const char* format, ...);
