// The host's event log: the VNTLOG table it builds before it loads the engine.
#pragma once

#include "engine/vntlog.h"

struct VntClib;

// The host's log. It needs the engine's C library for files, the clock and formatting; until
// LogAttachClib is called (the engine is not loaded yet) every line is dropped.
const VntLog* LogTable();
void LogAttachClib(const VntClib* clib);
