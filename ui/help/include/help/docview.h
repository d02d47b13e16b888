// DOCVIEW.DDL, the help viewer: one topic of the help file "farscope.hlp" (in the program
// directory) in a full-screen dialog with a scrolling read-only viewer. It is attached with a
// DocViewAttachRecord (uiframe/uiframe.h), run once and unloaded.
//
// The help file: a topic begins with a line "[title]" (the title compared without regard to
// case) and holds every following line up to the next line that begins with '['. Lines are read
// as ClibFileGets gives them, so empty lines disappear; a line "{LF}" stands for an empty line,
// and lines longer than 80 characters are split.
#pragma once

#include <cstdint>

#include "machine/overlay.h"

struct TuiScreen;
struct VntClib;
struct VntLog;

inline constexpr char kDocViewHelpFile[] = "farscope.hlp";

// The topic of the help file at `path` as the viewer gets it: each line followed by LF,
// NUL-terminated, in a heap block of `clib` (the caller frees it); null when the file or the
// topic is missing or memory runs out. `*cause` says what went wrong, also when a topic too long
// for the memory there is comes back cut; null when nothing did.
char* DocViewLoadTopic(const VntClib* clib, const char* path, const char* title,
                       const char** cause);

// The viewer dialog on an open toolkit screen: 0 when the topic was shown and closed, 1001 when
// it could not be shown (after the not-enough-memory message). What went wrong is logged through
// `log` (may be null).
uint16_t DocViewShowTopic(TuiScreen* screen, const char* path, const char* title,
                          const VntLog* log);

const machine::ModuleDescriptor* DocViewModule();  // "DOCVIEW"
