// DISPVGA: the driver's hooks, its settings and its channel input.
#include "vga16/dispvga.h"

#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "engine/vntmemini.h"
#include "engine/vntmouse.h"
#include "engine/vnttimer.h"
#include "vga16/logo.h"
#include "vga16/pointer.h"

namespace vga16 {

namespace {

// Ties a 16-colour VGA display driver to the engine's module framework. Open reads the settings,
// builds the drawing state in place and binds a channel, whose data ChannelInput then passes to
// the display. SetInformation switches the driver on and off and steers the pointer, the caches
// and the saved VGA state. The interrupt hooks reach the module through kInterruptHooks, which
// Activate fills and Deactivate, Close and a new Open clear. A null drawing means there is nothing
// to draw with, so the hooks, the channel input and the information calls test it first.
constexpr PnResolution kBaseResolution{640, 480};
constexpr PnResolution kSvgaResolution{800, 600};

// The cast holds only while the VdModule is the very start of DispVga; a member placed before it
// would break every hook that gets its driver here.
DispVga* Driver(VdModule* module) {
  return reinterpret_cast<DispVga*>(module);
}

bool SameText(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    const char cb = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (ca != cb) return false;
  }
  // True only when both strings ended together, so a prefix does not match: "Off" against "Offs"
  // compares the terminator with 's'.
  return *a == *b;
}

void ReadText(const VntMemIni* memini, const char* key, const char* fallback,
              char (&text)[kSettingSize]) {
  memini->MemIniGetString(kDispVgaSection, key, fallback, text, sizeof text);
  // Terminated here whatever the call left in the last byte, since SameText runs until it meets a
  // zero.
  text[sizeof text - 1] = '\0';
}

// ---- Hooks at interrupt time.

void MouseHook(MouseRegisters* registers);
void TimerHook();
// The hooks are declared ahead because this object names them while their bodies read it.
const VdInterruptHooks<DispVga> kInterruptHooks{MouseHook, TimerHook};

void MouseHook(MouseRegisters* registers) {
  DispVga* d = kInterruptHooks.hooked;
  if (d != nullptr && d->drawing != nullptr)
    PointerMouseHook(d->drawing->display.pointer, *registers);
}

void TimerHook() {
  DispVga* d = kInterruptHooks.hooked;
  if (d != nullptr && d->drawing != nullptr) PointerTimerHook(d->drawing->display.pointer);
}

// ---- The channel.

Status ChannelInput(void* context, uint16_t /*channel*/, const uint8_t* data, uint16_t length) {
  DispVga* d = Driver(VdModuleOf(static_cast<VdInstance*>(context)));
  // Data arriving without a drawing is dropped and still answered with success.
  if (!d->drawing) return STATUS_SUCCESS;
  return d->drawing->display.ChannelInput(data, length);
}

// ---- The framework's hooks.

void DropDrawing(DispVga* d) {
  // The drawing was built by placement new, so its destructor is called by hand and nothing is
  // deleted. It goes before the BIOS buffer it was given. Clearing both pointers makes a second
  // call harmless, which Open relies on when it starts with one.
  if (d->drawing != nullptr) d->drawing->~DispVgaDrawing();
  d->drawing = nullptr;
  if (d->bios_buffer != nullptr) d->vd.clib->ClibFree(d->bios_buffer);
  d->bios_buffer = nullptr;
}

// SVGACapability and SVGAPreference: the sizes to offer; the probe runs unless 800x600 is off or
// the size is given.
DispVgaSizes ReadSizes(const VntMemIni* memini, uint8_t* vesa_buffer) {
  DispVgaSizes sizes;
  char text[kSettingSize] = {};
  ReadText(memini, "SVGACapability", "Auto", text);
  if (SameText(text, "Variable")) {
    sizes.variable = true;
    const uint16_t width = memini->MemIniGetInt(kDispVgaSection, "DesiredHRES", 640);
    const uint16_t height = memini->MemIniGetInt(kDispVgaSection, "DesiredVRES", 480);
    // Each side falls back on its own: a width of 0 with a height of 600 gives 640x600.
    sizes.desired = {width == 0 ? kBaseResolution.width : width,
                     height == 0 ? kBaseResolution.height : height};
  } else if (!SameText(text, "Off")) {
    // Any text other than "Variable" and "Off" leads here, not just "Auto".
    sizes.svga = ProbeSvgaMode(vesa_buffer, nullptr);
  }
  ReadText(memini, "SVGAPreference", "Off", text);
  // Only "Auto" turns the preference on; any other text leaves 640x480 as the current size.
  sizes.prefer_svga = SameText(text, "Auto");
  return sizes;
}

Status Open(VdModule* module, VdOpenParams* params) {
  DispVga* d = Driver(module);
  const VntClib* clib = module->clib;
  // The hooks come off before the old drawing is destroyed, or an interrupt could reach its
  // pointer state in between.
  kInterruptHooks.Remove(d);
  DropDrawing(d);
  // 1. The cache settings; the caches are sized by VDINFO_CACHE_LIMITS.
  const CacheSettings cache_settings = ReadCacheSettings(module->memini);
  // The BIOS's answers need conventional memory before anything is asked of the BIOS.
  d->bios_buffer = static_cast<uint8_t*>(clib->ClibMalloc(kBiosBufferSize));
  if (d->bios_buffer == nullptr) return ERR_VD_ERROR;
  // 2. The display channel.
  Status status = VdBindChannel(module, params, kDispVgaChannelName, &d->channel);
  if (status != STATUS_SUCCESS) {
    DropDrawing(d);
    return status;
  }
  // 3, 4. The sizes, the probe and the click feedback.
  d->sizes = ReadSizes(module->memini, d->bios_buffer);
  d->click_ticks = module->memini->MemIniGetInt(kDispVgaSection, "ClickTicks", kDefaultClickTicks);
  // 5. The kept mode record is cleared with the decoders.
  d->drawing = new (d->drawing_room) DispVgaDrawing(module->mouse, d->sizes.svga, d->bios_buffer);
  d->drawing->display.Open();
  VgaDisplay& display = d->drawing->display;
  d->drawing->cache.Configure({clib, module->xms, module->log}, cache_settings);
  display.UseStore(&d->drawing->cache);
  display.pointer.click_ticks = d->click_ticks;
  display.UsePointer(PointerExclusionHooks(display.pointer));
  // 6. The channel input; the output routines are kept.
  status = VdRegisterChannel(module, d->channel, ChannelInput, &d->output);
  // 7. The logo, whatever the registration answered.
  ShowLogo(clib, d->bios_buffer);
  // A failed registration is reported but leaves the drawing and the buffer in place; Close or the
  // next Open releases them.
  return status;
}

Status Deactivate(DispVga* d) {
  kInterruptHooks.Remove(d);
  return STATUS_SUCCESS;
}

Status Close(VdModule* module, void* /*argument*/) {
  DispVga* d = Driver(module);
  // The caches are freed through the drawing, so this must precede DropDrawing.
  if (d->drawing != nullptr) d->drawing->cache.FreeCaches();
  Deactivate(d);
  DropDrawing(d);
  return STATUS_SUCCESS;
}

// Uses the drawing untested; SetInformation has already turned away calls without one. The mode is
// set again only if both its sides are nonzero.
Status Activate(DispVga* d) {
  VgaDisplay& display = d->drawing->display;
  if (display.mode_width() != 0 && display.mode_height() != 0) {
    display.SetMode(display.mode_width(), display.mode_height());
  }
  kInterruptHooks.Add(d);
  display.Reset();
  return STATUS_SUCCESS;
}

// x and y in 0..65535 across the screen of the current mode.
Status SetPointerPosition(DispVga* d, const DriverInfoRequest* request) {
  uint16_t x, y;
  // A request that does not decode changes nothing and still succeeds.
  if (!PnPointerPositionDecode(*request, &x, &y)) return STATUS_SUCCESS;
  // The mouse takes the 0..65535 values as they are; only the display's own pointer is converted
  // to pixels.
  d->vd.mouse->MouseSetPosition(x, y);
  VgaDisplay& display = d->drawing->display;
  const ScreenGeometry& g = display.geometry();
  PointerSetPosition(display.pointer, PnPointerPixel(x, g.width), PnPointerPixel(y, g.height));
  return STATUS_SUCCESS;
}

Status SetInformation(VdModule* module, DriverInfoRequest* request) {
  DispVga* d = Driver(module);
  if (!d->drawing) return STATUS_SUCCESS;
  switch (request->info_class) {
    case VDINFO_DEACTIVATE:
      return Deactivate(d);
    case VDINFO_ACTIVATE:
      return Activate(d);
    case VDINFO_POINTER_POSITION:
      return SetPointerPosition(d, request);
    case VDINFO_CACHE_LIMITS:
      return d->drawing->cache.SetCacheLimits(*request);
    case VDINFO_CACHE_FREE:
      return d->drawing->cache.FreeCaches();
    // Save and restore share the single vga_state, so a second save replaces the first.
    case VDINFO_VGA_SAVE:
      PlanarSaveState(d->drawing->vga_state);
      return STATUS_SUCCESS;
    case VDINFO_VGA_RESTORE:
      PlanarRestoreState(d->drawing->vga_state);
      return STATUS_SUCCESS;
    default:
      return STATUS_SUCCESS;
  }
}

Status QueryInformation(VdModule* module, DriverInfoRequest* request) {
  DispVga* d = Driver(module);
  // Other classes, and a query without a drawing, succeed with the request untouched.
  if (request->info_class != VDINFO_CACHE_SIZES || d->drawing == nullptr) return STATUS_SUCCESS;
  return d->drawing->cache.AnswerCacheSizes(request);
}

Status Info(VdModule* module, DriverModuleInfoRequest* request) {
  return PnAnswerModuleInfo(DispVgaModuleInfo(*Driver(module)), request);
}

Status Poll(VdModule* /*module*/, void* /*argument*/) {
  return ENG_EVENT_IDLE;
}

// Filled by position, so the order must follow the members of VdDriverHooks.
const VdDriverHooks kHooks = {Open, Close, Info, Poll, QueryInformation, SetInformation};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  return VdLoadModule<DispVga>(link, segment, &kHooks);
}

const machine::ModuleDescriptor kDescriptor = {"DISPVGA", LoadRoutine, sizeof(DispVga)};

}  // namespace

DispVgaDrawing::DispVgaDrawing(const VntMouse* mouse, const SvgaModeCall& svga,
                               uint8_t* bios_buffer)
    : display(mouse, svga, bios_buffer) {}

const VdDriverHooks* DispVgaHooks() {
  return &kHooks;
}

PnModuleInfo DispVgaModuleInfo(const DispVga& d) {
  PnModuleInfo info{};
  info.channel_mask = d.vd.instance.channel_mask;
  // The cache figures of the last sizing, 0 before it.
  CacheTotals caches;
  if (d.drawing != nullptr) caches = d.drawing->cache.totals();
  info.pattern_store_bytes = caches.special_bytes;
  info.conventional_cache_bytes = caches.low_bytes;
  info.extended_cache_bytes = caches.xms_bytes;
  info.disk_cache_bytes = caches.disk_bytes;
  PnModeArea area{};
  area.pattern_bytes = static_cast<uint16_t>(caches.special_bytes);
  area.cache_bytes = caches.block_store_bytes;
  area.colour_flags = kPnColourFlags16;
  info.current = area;
  // Copied before any size is added, so both areas share the cache figures but count their sizes
  // separately.
  info.capability = area;
  info.current.pair_count = 1;
  PnModeArea& offered = info.capability;
  const DispVgaSizes& s = d.sizes;
  if (s.variable) {
    info.current.pairs[0] = s.desired;
    offered.pairs[offered.pair_count++] = s.desired;
  } else {
    const bool svga = s.svga.found();
    // With 800x600 found and preferred, the current size is 800x600 and the offer is 640x480 then
    // 800x600, a count of 2. Found but not preferred, the offer is the same and the current size
    // is 640x480.
    info.current.pairs[0] = svga && s.prefer_svga ? kSvgaResolution : kBaseResolution;
    offered.pairs[offered.pair_count++] = kBaseResolution;
    if (svga) offered.pairs[offered.pair_count++] = kSvgaResolution;
  }
  return info;
}

}  // namespace vga16

// The descriptor is local to this source, so other code obtains it through this function.
const machine::ModuleDescriptor* DispVgaModule() {
  return &vga16::kDescriptor;
}
