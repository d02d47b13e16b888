// What the parts of the configuration module share.
#pragma once

#include <cstdint>

#include "setup/setupdlg.h"

struct TuiWindow;

namespace setupdlg {

// The section that lists the entries.
inline constexpr char kListSection[] = "ApplicationServers";
// The longest value a dialog writes.
inline constexpr uint16_t kValueSize = 256;
// The Entry Properties help topic.
inline constexpr uint16_t kHelpEntryProperties = 2;

bool SameNoCase(const char* a, const char* b);

// A whole section of `file` in a block of the C library (its "key=value" lines with their NULs,
// then a NUL), grown by `step` bytes while the section fills it; null when memory runs out.
char* ReadSectionLines(const SetupContext& context, const char* section, const char* file,
                       uint16_t step);

// UtilIniWrite into APPSRV.INI; a failure is written to the event log with the operation's word
// (a password's value is never shown). 1 when the change was recorded.
uint16_t WriteEntry(const SetupContext& context, const char* operation, const char* section,
                    const char* key, const char* value);

// Records the copy of the section `from` into the section `to` (deleted first; every "key=value"
// line of the source, key and value trimmed; a key that comes twice keeps its first value, as the
// reader reads it). False when memory runs out.
bool CopySection(const SetupContext& context, const char* from, const char* to);

// The help hand-over for the dialogs: the topic over the owner window.
void ShowHelp(TuiScreen* screen, TuiWindow* owner, uint16_t topic, const SetupContext& context);

}  // namespace setupdlg
