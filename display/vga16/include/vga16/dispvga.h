// DISPVGA, the 16-colour display virtual driver: its hooks into the virtual-driver framework
// (open, close, module information, poll, the VDINFO classes), the channel input into the order
// decoder, and the start-up logo.
//
// Life: closed -> open (settings, the chipset probe, the display channel, the logo in mode 12h)
// -> active (after VDINFO_ACTIVATE: the mode set again, the mouse and timer hooks in) <->
// inactive (VDINFO_DEACTIVATE: the hooks out) -> closed. The caches live from VDINFO_CACHE_LIMITS
// to VDINFO_CACHE_FREE or the close, apart from activation. Orders are decoded and drawn in
// both states.
#pragma once

#include <cstdint>

#include "display/pnmodinfo.h"
#include "display/vdframe.h"
#include "machine/overlay.h"
#include "vga16/cache.h"
#include "vga16/handlers.h"
#include "vga16/planar.h"
#include "vga16/probe.h"

namespace vga16 {

inline constexpr char kDispVgaChannelName[] = "VNTPN  ";
inline constexpr char kDispVgaSection[] = "Pictolan3.0";
// The buffers the text settings are read into.
inline constexpr uint16_t kSettingSize = 20;
inline constexpr uint16_t kDefaultClickTicks = 5;
// Conventional memory for the BIOS's answers: the VESA information block of the probe and the
// palette table.
inline constexpr uint16_t kBiosBufferSize = 256;

// The sizes the driver offers, from SVGACapability and SVGAPreference.
struct DispVgaSizes {
  bool variable = false;  // "Variable": the desired size is the only one
  PnResolution desired{640, 480};
  bool prefer_svga = false;  // SVGAPreference "Auto"
  SvgaModeCall svga;         // the probe's 800x600 call, none when it did not run or found none
};

// What the driver draws with, made at open (after the probe) and dropped at close.
struct DispVgaDrawing {
  DispVgaDrawing(const VntMouse* mouse, const SvgaModeCall& svga, uint8_t* bios_buffer);
  VgaCache cache;      // the special cache and the block store, the handlers' store
  VgaDisplay display;  // the decoders, the kept mode record, the order in progress, the pointer
  Planar vga_state;    // the adapter's state kept by VDINFO_VGA_SAVE
};

// The driver's data in its image: the framework's record first.
struct DispVga {
  VdModule vd;
  uint16_t channel;
  VdChannelOutput output;  // kept; the driver sends nothing on its channel
  DispVgaSizes sizes;
  uint16_t click_ticks;
  bool hooks_in;
  uint8_t* bios_buffer;
  // The drawing state between open and close (null otherwise), made in its room here.
  DispVgaDrawing* drawing;
  alignas(DispVgaDrawing) uint8_t drawing_room[sizeof(DispVgaDrawing)];
};

const VdDriverHooks* DispVgaHooks();

// The module information as the driver fills it (`channel_mask` from the instance record).
PnModuleInfo DispVgaModuleInfo(const DispVga& driver);

}  // namespace vga16

const machine::ModuleDescriptor* DispVgaModule();
