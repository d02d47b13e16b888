// DOS character devices: the standard device names, installable device drivers, transfers to a
// device's far end through the critical-error hook, and the device IOCTLs.
#include <string.h>

#include <string>
#include <utility>

#include "dosfile_internal.h"

namespace machine {

namespace dosfs {

// Several names can share one id: AUX is COM1 and PRN is LPT1, so a device attached under either
// name serves both.
struct DeviceName {
  const char* name;
  DeviceId id;
};
static constexpr DeviceName kDeviceNames[] = {
    {"NUL", kDevNul},   {"CON", kDevCon},   {"AUX", kDevCom1},  {"PRN", kDevLpt1},
    {"COM1", kDevCom1}, {"COM2", kDevCom2}, {"COM3", kDevCom3}, {"COM4", kDevCom4},
    {"LPT1", kDevLpt1}, {"LPT2", kDevLpt2}, {"LPT3", kDevLpt3},
};

// Anything from the first dot on is ignored, so "NUL.TXT" is still NUL. The comparison is exact,
// so the caller must pass upper case.
DeviceId DeviceFromName(const std::string& upper_name) {
  std::string base = upper_name.substr(0, upper_name.find('.'));
  for (const DeviceName& d : kDeviceNames) {
    if (base == d.name) return d.id;
  }
  return kDevNone;
}

}  // namespace dosfs

// Without a hook the answer is 3, which fails the call.
uint8_t DosFiles::Impl::Ask(uint8_t code, bool is_device) {
  if (hook == nullptr) return 3;
  return hook(hook_context, code, is_device);
}

// *done is cleared first and raised only by a successful transfer. NUL, and CON with nothing
// attached, are served directly and raise no critical error.
uint16_t DosFiles::Impl::DeviceTransfer(const OpenFile& f, bool write, uint8_t* data,
                                        uint16_t count, uint16_t* done) {
  *done = 0;
  const DeviceId dev = f.device;
  if (dev == kDevNul) {
    if (write) *done = count;
    return kDosOk;
  }
  // Standard devices are looked up at each transfer, so AttachDevice also changes what handles
  // already open on them reach. An installed device comes from the open file itself.
  CharDevice* far_end = dev == kDevInstalled ? f.installed.get() : devices[dev].get();
  if (dev == kDevCon && far_end == nullptr) {
    if (write) {
      if (console != nullptr && count > 0) console(console_context, data, count);
      *done = count;
    }
    return kDosOk;  // no keyboard input through CON yet: reads see 0 bytes
  }
  bool ignored = false;
  uint16_t e = WithCriticalErrors(true, &ignored, [&]() -> int {
    // A standard device with nothing attached can be opened; the lack shows here, as a
    // drive-not-ready critical error.
    if (far_end == nullptr) return kCritNotReady;
    uint16_t n = 0;
    uint16_t r = write ? far_end->Write(data, count, &n) : far_end->Read(data, count, &n);
    // A device that reports more than it was asked for is cut to count, so *done stays within the
    // caller's buffer.
    if (r == kDosOk) {
      *done = n > count ? count : n;
      return 0;
    }
    // Hardware errors (19 to 31) are critical errors with code error - 19.
    if (r >= kDosErrWriteProtect && r <= kDosErrGeneralFailure) return r - kDosErrWriteProtect;
    // Other DOS errors travel negated, which keeps them apart from the critical-error codes.
    return -static_cast<int>(r);
  });
  if (ignored) *done = 0;
  return e;
}

// A null device detaches the far end; CON then falls back to the console writer. Names that do not
// fit are ignored without a report. The dot is tested separately because DeviceFromName would
// accept "COM1.X".
void DosFiles::AttachDevice(const std::string& name, std::shared_ptr<CharDevice> device) {
  DeviceId id = DeviceFromName(UpperString(name));
  if (id == kDevNone || id == kDevNul || name.find('.') != std::string::npos) return;
  impl_->devices[id] = std::move(device);
}

// Takes only names outside the standard table, at most 8 characters and without a dot; others are
// ignored silently. Installing a name again replaces its device, and null removes it.
void DosFiles::InstallDevice(const std::string& name, std::shared_ptr<CharDevice> device) {
  std::string upper = UpperString(name);
  std::string parsed;
  if (upper.find('.') != std::string::npos || upper.size() > 8 ||
      !ParseName(upper.data(), upper.size(), false, &parsed) ||
      DeviceFromName(parsed) != kDevNone) {
    return;
  }
  if (device == nullptr) {
    impl_->installed.erase(parsed);
  } else {
    impl_->installed[parsed] = std::move(device);
  }
}

// The context is handed back at each call of the hook, so it must stay valid while the hook is
// set.
void DosFiles::SetCriticalErrorHook(CriticalErrorHook hook, void* context) {
  impl_->hook = hook;
  impl_->hook_context = context;
}

// With a null writer, CON output is discarded but still counted as written.
void DosFiles::SetConsoleWriter(ConsoleWriter writer, void* context) {
  impl_->console = writer;
  impl_->console_context = context;
}

// For a file the word changes with use: drive value 2 gives 0x42 until the first write and 0x02
// after it. Ports and installed devices share the default case.
uint16_t DosFiles::DeviceInfo(uint16_t handle, uint16_t* info) {
  if (info == nullptr) return Done(kDosErrInvalidFunction);
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  switch (f->device) {
    case kDevNone:
      // Drive in bits 0-5; bit 6: not written since it was opened.
      *info = static_cast<uint16_t>((f->drive & 0x3F) | (f->written ? 0 : 0x40));
      return Done(kDosOk);
    case kDevCon:
      *info = 0x80D3;  // device, console input and output, fast output, not at end of input
      break;
    case kDevNul:
      *info = 0x8084;  // device, the NUL device
      break;
    default:
      *info = 0x80C0;  // device, not at end of input
      break;
  }
  return Done(kDosOk, true);
}

uint16_t DosFiles::IoctlRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  if (done == nullptr) return Done(kDosErrInvalidFunction);
  *done = 0;
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  // CON is refused here even when a device is attached to it.
  if (f->device == kDevNone || f->device == kDevNul || f->device == kDevCon) {
    return Done(kDosErrInvalidFunction, f->device != kDevNone);
  }
  if (count > 0 && buffer == nullptr) return Done(kDosErrInvalidFunction, true);
  CharDevice* far_end =
      f->device == kDevInstalled ? f->installed.get() : impl_->devices[f->device].get();
  // Unlike DeviceTransfer, a missing far end is a plain error here and the critical-error hook is
  // not asked.
  if (far_end == nullptr) return Done(kDosErrInvalidFunction, true);
  uint16_t n = 0;
  uint16_t e = far_end->IoctlRead(static_cast<uint8_t*>(buffer), count, &n);
  if (e == kDosOk) *done = n > count ? count : n;
  return Done(e, true);
}

}  // namespace machine
