#include "vga16/modes.h"

#include <cstring>

#include "engine/vntmouse.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "vga16/pointer.h"
#include "vga16/vgaio.h"

namespace vga16 {
namespace {

machine::Machine& M() {
  return machine::Machine::Current();
}

machine::Regs Bios(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  machine::Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  M().Int(0x10, r);
  return r;
}

// The palette registers from the table, then the display's colours: on a monochrome display
// DAC registers 0 to 63 summed to grey and palette registers 7, 8 and 9 moved; otherwise DAC
// registers 7 and 15 set.
void LoadColours(uint8_t* bios_buffer) {
  machine::Regs r;
  if (bios_buffer != nullptr && machine::CurrentFarAddress(bios_buffer, &r.es, &r.dx)) {
    std::memcpy(bios_buffer, kPaletteTable, sizeof kPaletteTable);
    r.ax = 0x1002;
    M().Int(0x10, r);
  }
  if (Bios(0x1200, 0x00A1).bl() == 1) {
    Bios(0x101B, 0, 64);
    Bios(0x1000, 0x0207);
    Bios(0x1000, 0x0608);
    Bios(0x1000, 0x2509);
  } else {
    Bios(0x1010, 7, (34 << 8) | 35, 33 << 8);
    Bios(0x1010, 15, (49 << 8) | 50, 48 << 8);
  }
}

// Plane p's byte at the plane-number offset becomes p, written plane by plane.
void WritePlaneNumbers() {
  machine::Video& video = M().video();
  for (uint8_t p = 0; p < 4; ++p) {
    M().Out(kSeqIndex, kSeqMapMask);
    M().Out(kSeqIndex + 1, static_cast<uint8_t>(1 << p));
    video.WriteMemory(VideoAt(kPlaneNumberByte), p);
  }
  M().Out(kSeqIndex, kSeqMapMask);
  M().Out(kSeqIndex + 1, 0x0F);
}

}  // namespace

ScreenGeometry SetVideoMode(uint16_t width, uint16_t height, const SvgaModeCall& svga,
                            uint8_t* bios_buffer) {
  ScreenGeometry g;
  if (svga.found() && width == 800 && height == 600) {
    g = ScreenGeometry{800, 600, 100};
    Bios(svga.ax, svga.bx);
  } else {
    Bios(0x0012);
  }
  LoadColours(bios_buffer);
  WritePlaneNumbers();
  return g;
}

void FinishModeSet(const ScreenGeometry& geometry, const VntMouse* mouse, Pointer& pointer) {
  if (mouse != nullptr) {
    mouse->MouseSetLimits(0, static_cast<uint16_t>(geometry.width - 1), 0,
                          static_cast<uint16_t>(geometry.height - 1));
  }
  PointerModeSet(pointer, geometry);
}

void SetLogoMode(uint8_t* bios_buffer) {
  Bios(0x0012);
  LoadColours(bios_buffer);
}

}  // namespace vga16
