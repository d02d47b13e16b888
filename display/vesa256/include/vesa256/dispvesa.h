// DISPVESA, the 256-colour display virtual driver: its hooks into the virtual-driver framework
// (open, close, module information, poll, the VDINFO classes), the channel input into the order
// decoder, and the mouse and timer hooks.
//
// Life: closed -> open (caches, work buffer, the display channel, the logo shown) -> active
// (after VDINFO_ACTIVATE: the mode set again, the hooks in) <-> inactive (VDINFO_DEACTIVATE)
// -> closed. Orders are decoded in both states; the server sends them only while the driver is
// active.
#pragma once

#include <cstdint>

#include "display/pndecoder.h"
#include "display/pnmodinfo.h"
#include "display/vdframe.h"
#include "engine/vntmouse.h"
#include "machine/overlay.h"
#include "vesa256/bmcache.h"
#include "vesa256/handlers.h"
#include "vesa256/screen.h"

namespace vesa256 {

inline constexpr char kDispVesaChannelName[] = "VNTPN  ";
inline constexpr char kDispVesaSection[] = "Pictolan3.0";
inline constexpr uint16_t kSvgaCapabilitySize = 20;
// The mode the driver needs: 640x480 in 256 colours.
inline constexpr uint16_t kRequiredMode = 0x101;

// What the driver draws with, made at open and dropped at close.
struct DispVesaDrawing {
  DispVesaDrawing(uint8_t* bios_buffer, uint8_t* work_buffer, const VntMouse* mouse,
                  const VntClib* clib);
  BitmapCache cache;
  CacheGlyphStore glyph_store{&cache};  // where the glyph runs keep their glyphs
  VesaDisplay display;  // the screen, the blit engine, the pointer and the handler table
  PnDecoder decoder;
  // The logo palette table (all zeros until a logo with a palette was shown).
  PaletteEntry logo_palette[kPaletteEntries] = {};
};

// The driver's data in its image: the framework's record first.
struct DispVesa {
  VdModule vd;
  uint16_t channel;
  VdChannelOutput output;  // kept; the driver sends nothing on its channel
  PnResolution desired;    // from SVGACapability
  // Which rows of the mode table the VESA BIOS offers, found at open.
  bool offered[sizeof kVesaModes / sizeof kVesaModes[0]];
  CacheSizes caches;  // as the cache was sized at open
  bool cache_limits;
  bool hooks_in;
  uint8_t* bios_buffer;  // the screen's BIOS records, in conventional memory
  uint8_t* work_buffer;  // scratch the orders share
  // The hand-over from the mouse hook (interrupt time) to the poll.
  volatile bool pointer_pending;
  MouseRegisters pointer_event;
  // The drawing state between open and close (null otherwise), made in its room here.
  DispVesaDrawing* drawing;
  alignas(DispVesaDrawing) uint8_t drawing_room[sizeof(DispVesaDrawing)];
};

const VdDriverHooks* DispVesaHooks();

// The desired resolution an SVGACapability value selects: "VESA2", "VESA3" and "VESA4" give
// 800x600, 1024x768 and 1280x1024, everything else 640x480.
PnResolution DesiredResolution(const char* svga_capability);

// The module information as the driver fills it (`channel_mask` from the instance record).
PnModuleInfo DispVesaModuleInfo(const DispVesa& driver);

}  // namespace vesa256

const machine::ModuleDescriptor* DispVesaModule();
