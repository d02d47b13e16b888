// How code that writes far pointers into bytes or text (the formatter's %p, the reducer's
// compressor header) learns where a pointer lies in the PC's address space: its caller passes
// the answer in. True with the segment and offset of a pointer into the PC's memory; false for
// any other pointer, which the writer then puts down as an opaque non-zero handle that nothing
// ever follows. Code on the machine passes machine::CurrentFarAddress; code without a machine
// (the test server) passes nullptr, and every pointer is then a handle.
#pragma once

#include <cstdint>

using FarAddressOf = bool (*)(const void* pointer, uint16_t* segment, uint16_t* offset);
