// The small routines on connection entries that the UI modules with entry lists share: the entry
// list of APPSRV.INI, the key of one of its lines, trimming, and whether an entry's transport
// runs over a serial device. They read the INI files named in the caller's attach record through
// its VNTPROFILE.
#pragma once

#include <cstdint>

#include "host/host.h"

// The section of APPSRV.INI that lists the entries, one "name=" line each.
inline constexpr char kFrameUiEntryListSection[] = "ApplicationServers";
// The transport an entry without a TransportDriver key uses.
inline constexpr char kFrameUiDefaultTransport[] = "Standard COM Port";
// The longest transport name read from an entry.
inline constexpr uint16_t kFrameUiTransportNameSize = 40;

// Reads `key` of `section` in APPSRV.INI (empty default) into `buffer`; when nothing is found
// there and `second` is not null, the key of the section `second` of MODULE.INI. 1 when a
// value was found.
uint16_t FrameUiGetEntryString(const UiAttachRecord& record, const char* section,
                               const char* second, const char* key, char* buffer, uint16_t size);

// 1 when the transport (or, when `transport` is null, the entry's TransportDriver) has
// UseSerialDevice=Yes in its MODULE.INI section.
uint16_t FrameUiUsesSerialDevice(const UiAttachRecord& record, const char* entry,
                                 const char* transport);

// Ends `buffer` at `size` when its first `size` characters hold no terminator.
void FrameUiCutString(char* buffer, uint16_t size);

// The whole entry-list section of APPSRV.INI in a heap block (its lines with their NULs and a
// closing NUL), grown in steps of 1024 bytes while the section fills it. 1 with the block in
// `*out` (the caller frees it with the record's ClibFree), 0 when memory runs out.
uint16_t FrameUiReadEntryList(const UiAttachRecord& record, char** out);

// A heap copy of the key of a "key=value" line: blanks and tabs before it skipped, cut at '=',
// blanks after it cut. Null when memory runs out.
char* FrameUiKeyOfLine(const UiAttachRecord& record, const char* line);

// Cuts trailing blanks in place and gives the first character that is not a blank.
char* FrameUiTrim(char* text);
