// Module files: the one encoder of the file format, and what a module's load routine uses to
// place its data in the image.
//
// A module file is an MZ file:
//   header (32 bytes, 2 paragraphs): "MZ", bytes in the last 512-byte page, pages, 1 relocation,
//     2 header paragraphs, minimum extra paragraphs (the data area left out of the file), maximum
//     extra paragraphs FFFFh, SS:SP 0:0, checksum 0, CS:IP 0:0 (the image's jump), relocation
//     table at 1Ch, overlay 0; the relocation entry 0000:0024h;
//   load image: the head of machine/overlay.h (near jump to 20h, "unknown dll " and NUL, "FSMD",
//     the module id blank-padded to 8, a zero byte, the entry stub, the image's segment word 0
//     that load-overlay relocates, zeros up to 30h), then the data bytes written into the file.
// The module's data area begins at image offset 30h. Its instance and data live there: the load
// routine constructs them in place and reports its resident size, the paragraphs from the load
// segment to the end of the data area.
#pragma once

#include <cstdint>

#include "engine/status.h"
#include "machine/overlay.h"

inline constexpr uint32_t kModuleFileHeaderSize = 32;
// The smallest module file: the header and the image's head.
inline constexpr uint32_t kModuleFileMinSize = kModuleFileHeaderSize + machine::kImageHeadSize;

struct ModuleFileLayout {
  const char* id;       // the module id (1 to 8 of A-Z, 0-9, '_')
  uint32_t file_data;   // bytes of the data area written into the file (zeros)
  uint32_t extra_data;  // bytes of the data area not in the file (rounded up to paragraphs)
};

// Encodes the module file of `layout` into `buffer`. The file's size goes to `size` (also when the
// buffer is too small). ERR_BUFFER_TOO_SMALL, or ERR_INVALID_PARAMETER for a malformed id or
// sizes the MZ header cannot describe.
Status ModuleFileEncode(const ModuleFileLayout& layout, uint8_t* buffer, uint32_t buffer_size,
                        uint32_t* size);

// The file a registered module is built into: its whole data area left out of the file, as the
// minimum extra paragraphs.
ModuleFileLayout ModuleFileLayoutOf(const machine::ModuleDescriptor& module);

// For load routines: the native address of the data area of the image at `load_segment`, and
// the resident size of a data area of `data_size` bytes.
void* ModuleImageData(uint16_t load_segment);
uint16_t ModuleResidentParas(uint32_t data_size);

// The build-time writer (library modwriter): writes the module file of `module` to the host
// path argv[1]. Returns the program's exit status.
int ModuleFileWriterMain(int argc, char** argv, const machine::ModuleDescriptor* module);
