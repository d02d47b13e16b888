// How the text of an INI value reads as a number or as a switch. One set of rules for every
// reader of INI text: the engine's in-memory INI and the host's INI file reader.
#pragma once

#include <cstdint>

// A number: when the text holds "0x" or "0X" anywhere, the hex digits after the first one; else
// when it holds 'h' or 'H' anywhere, the text up to the first one read from its start as hex;
// else decimal as the C library's conversion reads it (leading white space, an optional sign,
// digits; a negative value wraps modulo 2^32). Hex reading takes 0-9, A-F and a-f up to the first
// other character; no digits read as 0. A null text reads as 0.
uint32_t IniParseNumber(const char* text);

// A switch: 1 when the text is "on", "yes" or "true" in any case (nothing around it), else 0.
uint16_t IniParseBool(const char* text);

// Whether two names are equal without regard to case (ASCII letters).
bool IniSameName(const char* a, uint32_t a_length, const char* b, uint32_t b_length);
