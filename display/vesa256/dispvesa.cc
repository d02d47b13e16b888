// DISPVESA: the driver's hooks, its channel input and its mouse and timer hooks.
#include "vesa256/dispvesa.h"

#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "engine/vntmemini.h"
#include "engine/vnttimer.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "vesa256/logo.h"

namespace vesa256 {

namespace {

// Serves as the fallback for an unknown setting or a desired mode the BIOS lacks, and as the first
// entry of the offered list.
constexpr PnResolution kBaseResolution{640, 480};
// The module information offers the table's modes up to this size beside 640x480.
constexpr PnResolution kOfferedLimit{1024, 768};

// The cast holds only while the VdModule lies at the very start of DispVesa, so no member may be
// placed before it.
DispVesa* Driver(VdModule* module) {
  return reinterpret_cast<DispVesa*>(module);
}

DispVesaDrawing* Drawing(void* context) {
  return static_cast<DispVesaDrawing*>(context);
}

// The logo's bands: the rows turned top row first into the work buffer (a band is at most a
// block, 2,048 bytes) and drawn from there with source copy.
void DrawLogoBand(void* context, const uint8_t* rows, uint32_t stride, int32_t x, int32_t y,
                  uint32_t width, uint32_t count) {
  DrawContext& draw = Drawing(context)->display.draw;
  uint8_t* pixels = draw.work_buffer();
  // At 8 bits a pixel the band needs width * count bytes; one larger than the work buffer is left
  // undrawn.
  if (width * count > kWorkBufferSize) return;
  for (uint32_t r = 0; r < count; ++r) {
    // With three rows, buffer rows 0, 1 and 2 take source rows 2, 1 and 0. The source steps by
    // stride, while the copy is packed at width bytes a row.
    std::memcpy(pixels + r * width, rows + (count - 1 - r) * stride, width);
  }
  const MemoryBitmap band{0,     static_cast<uint16_t>(width), static_cast<uint16_t>(count), 1, 8,
                          pixels};
  draw.BlitArea(&band, x, y, static_cast<int32_t>(width), static_cast<int32_t>(count), nullptr, 0,
                0, BlitRop(0xCC));
}

// ---- Hooks at interrupt time.

void MouseHook(MouseRegisters* registers);
void TimerHook() {}
// MouseHook reads the hooked driver from this object, whose initialiser needs the hook's address,
// hence the declaration ahead of it.
const VdInterruptHooks<DispVesa> kInterruptHooks{MouseHook, TimerHook};

// Does no drawing at interrupt time: it leaves the event for Poll. A second event before the next
// Poll overwrites the first, so the pointer goes straight to the latest position.
void MouseHook(MouseRegisters* registers) {
  DispVesa* d = kInterruptHooks.hooked;
  if (d == nullptr) return;
  d->pointer_event = *registers;
  d->pointer_pending = true;
  // Set in the caller's registers after the copy, so the stored event does not carry this bit.
  registers->buttons |= kMouseDeltaPositioning;
}

// ---- The channel.

Status ChannelInput(void* context, uint16_t /*channel*/, const uint8_t* data, uint16_t length) {
  DispVesa* d = Driver(VdModuleOf(static_cast<VdInstance*>(context)));
  // Input that arrives while there is no drawing state is dropped and reported as success.
  if (!d->drawing) return STATUS_SUCCESS;
  return d->drawing->decoder.Input(data, length);
}

// ---- The framework's hooks.

void DropDrawing(DispVesa* d) {
  // The object was built by placement new in drawing_room, so its destructor is called directly
  // and no memory is released here.
  if (d->drawing != nullptr) d->drawing->~DispVesaDrawing();
  d->drawing = nullptr;
}

// Clearing the pointers lets this run again without a double free, as when Open follows Close.
void FreeBlocks(DispVesa* d) {
  const VntClib* clib = d->vd.clib;
  if (d->work_buffer != nullptr) clib->ClibFree(d->work_buffer);
  if (d->bios_buffer != nullptr) clib->ClibFree(d->bios_buffer);
  d->work_buffer = nullptr;
  d->bios_buffer = nullptr;
}

// An open that fails gives back all it took.
Status FailOpen(DispVesa* d, Status status) {
  // The drawing was built on both buffers, so it is destroyed before they are freed.
  DropDrawing(d);
  FreeBlocks(d);
  return status;
}

Status Open(VdModule* module, VdOpenParams* params) {
  DispVesa* d = Driver(module);
  const VntClib* clib = module->clib;
  // An open without a close in between must not leak the earlier drawing or buffers. Both calls
  // accept null pointers.
  DropDrawing(d);
  FreeBlocks(d);
  d->caches = CacheSizes{};
  d->cache_limits = false;
  d->hooks_in = false;
  d->pointer_pending = false;
  // The screen's BIOS records need conventional memory before anything is asked of the BIOS,
  // and the drawing state its work buffer: both are taken first.
  d->bios_buffer = static_cast<uint8_t*>(clib->ClibMalloc(kBiosBufferSize));
  // One check covers both allocations, since FailOpen frees whichever of the two succeeded.
  d->work_buffer = static_cast<uint8_t*>(clib->ClibMalloc(kWorkBufferSize));
  if (d->bios_buffer == nullptr || d->work_buffer == nullptr) return FailOpen(d, ERR_VD_ERROR);
  d->drawing =
      new (d->drawing_room) DispVesaDrawing(d->bios_buffer, d->work_buffer, module->mouse, clib);
  VesaScreen& screen = d->drawing->display.screen;
  // 1. The caches, sized from the settings.
  BitmapCache& cache = d->drawing->cache;
  if (!cache.Allocate(clib, module->xms, ReadCacheSettings(module->memini))) {
    return FailOpen(d, ERR_VD_ERROR);
  }
  // Copied into the driver so that the size queries can be answered without going through the
  // drawing.
  d->caches = cache.sizes();
  // 2. Mode 0x101 must be there.
  if (!screen.FindMode(kRequiredMode)) return FailOpen(d, ERR_VD_ERROR);
  for (size_t i = 0; i < sizeof kVesaModes / sizeof kVesaModes[0]; ++i) {
    // The index is shared with kVesaModes: offered[i] speaks for row i, here and in
    // DispVesaModuleInfo.
    d->offered[i] = screen.FindMode(kVesaModes[i].mode);
  }
  // 4. The display channel.
  Status status = VdBindChannel(module, params, kDispVesaChannelName, &d->channel);
  if (status != STATUS_SUCCESS) return FailOpen(d, status);
  // 5. The desired resolution. One whose mode the BIOS lacks could never be set, so 640x480
  // is offered in its place.
  char capability[kSvgaCapabilitySize] = {};
  module->memini->MemIniGetString(kDispVesaSection, "SVGACapability", "Auto", capability,
                                  sizeof capability);
  // DesiredResolution reads up to a terminator, so one is ensured whatever the settings call
  // wrote.
  capability[sizeof capability - 1] = '\0';
  d->desired = DesiredResolution(capability);
  bool desired_offered = false;
  for (size_t i = 0; i < sizeof kVesaModes / sizeof kVesaModes[0]; ++i) {
    if (d->offered[i] && kVesaModes[i].width == d->desired.width &&
        kVesaModes[i].height == d->desired.height) {
      desired_offered = true;
    }
  }
  if (!desired_offered) d->desired = kBaseResolution;
  // 6. The mode record is cleared with the decoder.
  d->drawing->decoder.Open();
  // 7. The channel input; the output routines are kept.
  status = VdRegisterChannel(module, d->channel, ChannelInput, &d->output);
  // 8. The logo.
  const LogoBandSink sink{DrawLogoBand, d->drawing};
  ShowLogo(clib, screen, d->drawing->logo_palette, sink);
  return status;
}

Status Deactivate(DispVesa* d) {
  kInterruptHooks.Remove(d);
  return STATUS_SUCCESS;
}

Status Close(VdModule* module, void* /*argument*/) {
  DispVesa* d = Driver(module);
  d->cache_limits = false;
  // The hooks come out before the drawing is destroyed, so no interrupt reaches a driver that is
  // being taken down.
  Deactivate(d);
  DropDrawing(d);
  FreeBlocks(d);
  return STATUS_SUCCESS;
}

// Relies on SetInformation having checked that the drawing exists.
Status Activate(DispVesa* d) {
  DispVesaDrawing& drawing = *d->drawing;
  const PnDecoder& decoder = drawing.decoder;
  // Both sizes must be nonzero, so with no mode recorded in the decoder the screen is left as it
  // is.
  if (decoder.mode_width() != 0 && decoder.mode_height() != 0) {
    drawing.display.screen.SetDisplayMode(decoder.colour_index(), decoder.mode_width(),
                                          decoder.mode_height());
    drawing.display.pointer.ScreenReset();
  }
  kInterruptHooks.Add(d);
  drawing.decoder.Reset();
  return STATUS_SUCCESS;
}

Status MovePointer(DispVesa* d, const DriverInfoRequest* request) {
  uint16_t x, y;
  // A request that does not decode leaves the pointer where it is and still succeeds.
  if (!PnPointerPositionDecode(*request, &x, &y)) return STATUS_SUCCESS;
  VesaDisplay& display = d->drawing->display;
  // The request's coordinates are not pixels; they are converted using the current screen's width
  // and height.
  display.pointer.Move(PnPointerPixel(x, display.screen.width()),
                       PnPointerPixel(y, display.screen.height()));
  return STATUS_SUCCESS;
}

Status SetInformation(VdModule* module, DriverInfoRequest* request) {
  DispVesa* d = Driver(module);
  // Without a drawing every class is ignored, the cache limit flag included.
  if (!d->drawing) return STATUS_SUCCESS;
  switch (request->info_class) {
    case VDINFO_DEACTIVATE:
      return Deactivate(d);
    case VDINFO_ACTIVATE:
      return Activate(d);
    case VDINFO_POINTER_POSITION:
      return MovePointer(d, request);
    case VDINFO_CACHE_LIMITS:
      d->cache_limits = true;
      return STATUS_SUCCESS;
    case VDINFO_CACHE_FREE:
      d->cache_limits = false;
      return STATUS_SUCCESS;
    default:
      return STATUS_SUCCESS;
  }
}

Status QueryInformation(VdModule* module, DriverInfoRequest* request) {
  DispVesa* d = Driver(module);
  // Other classes succeed with the request left untouched.
  if (request->info_class != VDINFO_CACHE_SIZES) return STATUS_SUCCESS;
  const CacheSizes& c = d->caches;
  return PnAnswerCacheSizes({c.extended_bytes, c.conventional_bytes, 0, c.pattern_bytes, ""},
                            request);
}

Status Info(VdModule* module, DriverModuleInfoRequest* request) {
  return PnAnswerModuleInfo(DispVesaModuleInfo(*Driver(module)), request);
}

Status Poll(VdModule* module, void* /*argument*/) {
  DispVesa* d = Driver(module);
  // An event that arrives just after this test stays pending for the next poll.
  if (!d->pointer_pending || !d->drawing) return ENG_EVENT_IDLE;
  MouseRegisters event;
  {
    // The hook may run between the flag and the copy: both are taken together.
    machine::InterruptGuard guard(machine::Machine::Current().pic());
    event = d->pointer_event;
    d->pointer_pending = false;
  }
  // Drawn after the guard's scope ends, so it covers only the copy. These coordinates are used as
  // they come, unlike those in MovePointer.
  d->drawing->display.pointer.Move(event.x, event.y);
  return ENG_EVENT_IDLE;
}

// Filled by position, so the order must follow the members of VdDriverHooks.
const VdDriverHooks kHooks = {Open, Close, Info, Poll, QueryInformation, SetInformation};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  return VdLoadModule<DispVesa>(link, segment, &kHooks);
}

const machine::ModuleDescriptor kDescriptor = {"DISPVESA", LoadRoutine, sizeof(DispVesa)};

}  // namespace

// The decoder takes its handler table from display, so display must be declared before it in the
// class. The display also keeps the addresses of members, so the object must stay where it was
// built.
DispVesaDrawing::DispVesaDrawing(uint8_t* bios_buffer, uint8_t* work_buffer, const VntMouse* mouse,
                                 const VntClib* clib)
    : display(bios_buffer, mouse, clib, work_buffer), decoder(&display.handlers()) {
  display.UseCache(&cache);
  display.glyph_store = &glyph_store;
}

const VdDriverHooks* DispVesaHooks() {
  return &kHooks;
}

// "VESA3" gives 1024x768. "Auto", "VESA" without digits and unlisted numbers such as "VESA1" give
// 640x480. Text after the digits is ignored.
PnResolution DesiredResolution(const char* svga_capability) {
  if (std::strncmp(svga_capability, "VESA", 4) != 0) return kBaseResolution;
  uint32_t n = 0;
  // The bound on n stops after a third significant digit, so a long number cannot overflow:
  // "VESA1234" ends at 123 and takes the default.
  for (const char* p = svga_capability + 4; *p >= '0' && *p <= '9' && n < 100; ++p) {
    n = n * 10 + static_cast<uint32_t>(*p - '0');
  }
  switch (n) {
    case 2:
      return {800, 600};
    case 3:
      return {1024, 768};
    case 4:
      return {1280, 1024};
    default:
      return kBaseResolution;
  }
}

PnModuleInfo DispVesaModuleInfo(const DispVesa& d) {
  PnModuleInfo info{};
  info.channel_mask = d.vd.instance.channel_mask;
  PnModeArea area{};
  area.pattern_bytes = static_cast<uint16_t>(d.caches.pattern_bytes);
  area.cache_bytes = d.caches.main_bytes;
  area.colour_flags = kPnColourFlags256;
  info.current = area;
  info.current.pair_count = 1;
  info.current.pairs[0] = d.desired;
  info.capability = area;
  PnModeArea& offered = info.capability;
  // Listed without looking at offered.
  offered.pairs[offered.pair_count++] = kBaseResolution;
  bool desired_listed = false;
  // The table's modes from the smallest above 640x480 up; the table lists them largest first.
  for (size_t i = sizeof kVesaModes / sizeof kVesaModes[0]; i-- > 0;) {
    const VesaModeRow& row = kVesaModes[i];
    const PnResolution size{row.width, row.height};
    // 640x480 is already in the list, and modes lower than 480 rows are left out.
    if (!d.offered[i] || size == kBaseResolution || row.height < kBaseResolution.height) continue;
    if (size.width > kOfferedLimit.width || size.height > kOfferedLimit.height) continue;
    offered.pairs[offered.pair_count++] = size;
    if (size == d.desired) desired_listed = true;
  }
  // A desired 1280x1024 is over the limit and was passed over by the loop, so it is added here as
  // the last entry.
  if (!desired_listed) offered.pairs[offered.pair_count++] = d.desired;
  info.pattern_store_bytes = d.caches.pattern_bytes;
  info.conventional_cache_bytes = d.caches.conventional_bytes;
  info.extended_cache_bytes = d.caches.extended_bytes;
  return info;
}

}  // namespace vesa256

// The descriptor has internal linkage, so code elsewhere reaches it through this pointer.
const machine::ModuleDescriptor* DispVesaModule() {
  return &vesa256::kDescriptor;
}
