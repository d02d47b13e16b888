// The host's command line: the option table and its parser, the usage text, the message table
// and bounded console output of its texts.
#pragma once

#include <cstdint>

#include "host/host.h"

// Sets the option buffers to their initial values: everything empty or 0, the log-append word
// kHostLogAppendNotGiven.
void HostOptionsInit(HostOptions* options);

// Fills `table` (kHostOptionTableSize rows) with the host's option rows, in table order, their
// destinations in `options`.
void HostBuildOptionTable(HostOptions* options, HostOptionRow* table);

// Parses `count` words against `table` with the mode bits kHostParse*. Returns the OR of the
// result bits kHostOpt* (0 when all went well). Each option begins with '/' or '-' and is
// compared with the row names without regard to case; a value follows a ':' in the same word or
// is the next word when that does not begin with '/' or '-'.
uint16_t HostParseOptions(uint16_t count, char* const* words, HostOptionRow* table, uint16_t mode);

// The first row of `table` that matches the option word `word`, or null.
const HostOptionRow* HostFindOptionRow(const HostOptionRow* table, const char* word);

// The message table, ended by a row whose id is 0.
const HostMessageRow* HostMessageTable();

// Copies the text of `id` into `buffer`: whole when it is shorter than `size`, else cut to
// size - 1 characters, always NUL-terminated (size 0 stores nothing). An unknown id gives an
// empty text. Returns the length stored.
uint16_t HostGetMessage(uint16_t id, char* buffer, uint16_t size);

// Console output through the engine's C library, formatted with the C library's rules into a
// bounded buffer (an over-long text is cut, never overflowed). Returns the characters written.
int HostPrintf(const VntClib* clib, const char* format, ...);
// The message `id` used as the format. The id is an `unsigned`, not a `uint16_t`: the parameter
// before the variable arguments must be one that default promotion leaves as it is.
int HostPrintMessage(const VntClib* clib, unsigned id, ...);

// The usage: text 0xC001, then each text 0xC002 to 0xC010 as "  %s\n".
void HostShowUsage(const VntClib* clib);

// What a password given on the command line reads as once it is wiped: one character, so that
// every password fits in the place of its own bytes and none of the arguments after it is lost.
inline constexpr char kHostPasswordPlaceholder[] = "*";

// Wipes the value of every /password option among `words` (words[0] is the program and is not
// looked at): the text after "/password:", or the next word when the option stands alone and the
// next word is its value as the parser takes it. A non-empty value becomes
// kHostPasswordPlaceholder, of one length whatever the password's, so the process's arguments
// show neither the password nor its length: the words after it that lie back to back with it (as
// the program's arguments do) move up behind the placeholder and the bytes freed at their end
// become NULs. Returns the number of values found.
int HostWipePasswordWords(int count, char** words);
