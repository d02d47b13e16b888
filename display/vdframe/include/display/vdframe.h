// The virtual-driver framework: what every DOS virtual driver (the display drivers, drive,
// printer and COM-port mapping, audio, client update) shares. It is the module's table of eight
// procedures, the instance record, the library tables of the open record, the call of a
// WinStation-driver procedure, and the binding to a virtual channel. Everything a driver does
// beyond that plumbing happens in its hooks.
//
// A virtual driver's data is a VdModule (the instance record first: its address is the instance
// the ModuleLink carries) followed by whatever the driver keeps. Its load routine constructs that
// data in the image's data area and calls VdLoad (VdLoadModule does both).
//
// Life: loaded (only the table and the instance pointer are valid) -> open (library tables,
// instance record, channel registration) -> closed -> unloaded. A second open overwrites the
// tables and clears the instance record again. The channel input routine is called only between
// a successful open and the close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "engine/drvinfo.h"
#include "engine/modfile.h"
#include "engine/sesscore.h"
#include "engine/status.h"
#include "engine/timing.h"
#include "engine/vntmodule.h"
#include "engine/vntmouse.h"
#include "engine/vnttimer.h"
#include "wd/wsdrv.h"

struct VdModule;

// VdProcTable slots.
inline constexpr uint16_t kVdProcCount = 8;

// The instance record, cleared by every open.
struct VdInstance {
  uint32_t channel_mask;  // bit n for each channel n the driver serves, from the open record
  ModuleLink* wd_link;    // the WinStation driver's link, from the open record
  Status last_error;      // what VDINFO_LAST_ERROR reports
  uint16_t reserved[2];
};

// The hooks, called only by the framework with the framework's arguments. A null hook does the
// plain thing: 0, and for the poll ENG_EVENT_IDLE.
struct VdDriverHooks {
  // Reads the driver's keys, binds it to its channel (VdBindChannel, VdRegisterChannel) and sets
  // the channel's bit in the record's mask. An error makes the engine drop the driver.
  Status (*VdDriverOpen)(VdModule* module, VdOpenParams* params);
  // Gives back every resource the driver holds.
  Status (*VdDriverClose)(VdModule* module, void* argument);
  // Fills a module-information record of class MODCLASS_VD and the driver's own data; a buffer
  // smaller than the record gets the needed size and ERR_BUFFER_TOO_SMALL.
  Status (*VdDriverInfo)(VdModule* module, DriverModuleInfoRequest* request);
  // Deferred work; ENG_EVENT_IDLE when there is nothing to do.
  Status (*VdDriverPoll)(VdModule* module, void* argument);
  // The driver's own query classes (class 0 is the framework's).
  Status (*VdDriverQueryInformation)(VdModule* module, DriverInfoRequest* request);
  // The driver's set classes.
  Status (*VdDriverSetInformation)(VdModule* module, DriverInfoRequest* request);
};

// A virtual driver's data: the instance record (the ModuleLink's instance), its hooks, and the
// library tables and engine callbacks of its open record, which all of the driver's code uses.
struct VdModule {
  VdInstance instance;
  const VdDriverHooks* hooks;
  const VntModule* module;
  const VntClib* clib;
  const VntMouse* mouse;
  const VntTimer* timer;
  const void* unused;  // the slot the engine passes as null
  const VntXms* xms;
  const VntLog* log;
  const VntMemIni* memini;
  const VntKbd* kbd;
  EngPollProc eng_poll;  // kept; no driver calls the two callbacks
  EngDispatchProc eng_dispatch_event;
};
static_assert(offsetof(VdModule, instance) == 0);

inline VdModule* VdModuleOf(VdInstance* instance) {
  return reinterpret_cast<VdModule*>(instance);
}

// The procedure table (VdLoad, VdUnload, VdOpen, VdClose, VdModuleInfo, VdPoll,
// VdQueryInformation, VdSetInformation), each called with the VdModule first.
extern const ModuleProc kVdProcTable[kVdProcCount];

// Procedure 0: the procedure count 8, the table and the instance into the caller's link.
Status VdLoad(void* module, void* link);

// A driver's load routine: constructs `Data` (whose first member, `vd`, is its VdModule) in the
// data area of the image at `segment`, gives it `hooks`, fills `link` and reports the resident
// size.
template <typename Data>
uint16_t VdLoadModule(void* link, uint16_t segment, const VdDriverHooks* hooks) {
  static_assert(offsetof(Data, vd) == 0);
  auto* data = new (ModuleImageData(segment)) Data{};
  data->vd.hooks = hooks;
  const Status status = VdLoad(&data->vd, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(Data));
  return STATUS_SUCCESS;
}

// VDINFO_LAST_ERROR's answer: the error word, then room for a 256-byte text.
inline constexpr uint16_t kVdLastErrorAnswerSize = 258;

// ---------------------------------------------------------------------------------------------
// Framework routines for the hooks.

// Procedure `procedure` of the WinStation driver, called with the WinStation driver's own
// instance and `request`; its status. ERR_BAD_PROC_INDEX when the link has no such procedure.
Status VdCallWd(VdInstance* instance, uint16_t procedure, DriverInfoRequest* request);

// The last-error word and an empty text into `buffer` (at least 3 bytes); 0.
Status VdLastErrorAnswer(VdInstance* instance, void* buffer);

// The channel binding's first steps: asks the WinStation driver for the number of the channel
// `name` (7 characters, blank-padded), keeps it in `channel` and sets its bit in the record's
// mask. An answer that is an error or names no channel the mask can hold (the WinStation driver
// answers 0xFFFF when it has none) binds nothing: the mask is left alone and the open fails with
// the query's error, or ERR_VD_ERROR.
Status VdBindChannel(VdModule* module, VdOpenParams* params, const char* name, uint16_t* channel);

// The WinStation driver's output routines for a channel, kept from its registration.
struct VdChannelOutput {
  WdOutputContext* context;
  WdChannelReserveProc reserve;
  WdChannelAppendProc append;
  WdChannelCommitProc commit;
  WdChannelBeginProc begin;
};

// Registers `input` (called with the driver's instance record as context) for `channel` and
// keeps the output routines of the answer in `output`; the registration's status.
Status VdRegisterChannel(VdModule* module, uint16_t channel, VdChannelInputProc input,
                         VdChannelOutput* output);

// The two hooks at interrupt time a driver of type `Driver` (its VdModule `vd`, its flag
// `hooks_in`) puts in while it is active: a raw mouse hook and a timer hook. Hooks are plain
// routines without a context, so the driver whose hooks are in is `hooked`, set from just before
// they go in until they are out; one driver of a type has them in at a time.
template <typename Driver>
struct VdInterruptHooks {
  MouseRawHook mouse;
  ClibHookProc timer;

  static inline Driver* hooked = nullptr;

  // Unless they are in: the mouse driver is reset, and when that succeeds (a mouse driver is
  // there) the mouse hook goes on the raw list, the timer hook in, and the mouse is given
  // kVdMouseSettleMs to settle.
  void Add(Driver* driver) const;
  // Takes them out, when they are in.
  void Remove(Driver* driver) const;
};

// The wait after the hooks go in.
inline constexpr uint32_t kVdMouseSettleMs = 100;

template <typename Driver>
void VdInterruptHooks<Driver>::Add(Driver* driver) const {
  const VdModule& vd = driver->vd;
  if (driver->hooks_in || vd.mouse->MouseReset() != STATUS_SUCCESS) return;
  hooked = driver;
  vd.mouse->MouseAddHook(kMouseRawHooks, MouseHookProc(mouse));
  vd.timer->TimerAddHook(timer);
  driver->hooks_in = true;
  UtilDelayMs(kVdMouseSettleMs);
}

template <typename Driver>
void VdInterruptHooks<Driver>::Remove(Driver* driver) const {
  if (!driver->hooks_in) return;
  const VdModule& vd = driver->vd;
  vd.mouse->MouseRemoveHook(kMouseRawHooks, MouseHookProc(mouse));
  vd.timer->TimerRemoveHook(timer);
  driver->hooks_in = false;
  hooked = nullptr;
}
