// The session loop: polling the WinStation driver, the input pump, the script driver and the
// dispatch of events to the engine itself and to the host's status callback.
#include <cstring>

#include "engine/timing.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmouse.h"
#include "engine_internal.h"

namespace sesscore {

namespace {

constexpr uint32_t kIdleMs = 100;     // continuous idle before the time slice is released
constexpr uint16_t kKeyBatch = 10;    // keys per send
constexpr uint16_t kMouseBatch = 25;  // mouse events per send
constexpr int kMaxKeysPerPump = 256;  // a bound on one pump's reading
constexpr uint16_t kScriptFinished = 1;

uint16_t ToHost(EngState* st, uint16_t handle, uint16_t code) {
  if (st->status_callback == nullptr) return 0;
  return st->status_callback(handle, code, 0, 0);
}

// Key and mouse data go to the WinStation driver only while it is loaded, connected and the
// input goes to the session; otherwise what was read is dropped.
bool InputToSession(const EngState* st) {
  const uint8_t needed = kEngWdLoaded | kEngConnected | kEngInputOn;
  return (st->state & needed) == needed;
}

void SendKeys(EngState* st, uint16_t info_class, const uint8_t* keys, uint16_t count) {
  if (count == 0 || !InputToSession(st)) return;
  WdKeyboardInput input{count, keys};
  WdSet(st, info_class, &input, sizeof input);
}

// Reads the pending keys in the keyboard's mode and sends them in batches. A read that gives a
// status ends the reading; that status is the result.
Status ReadKeys(EngState* st) {
  uint16_t mode = 0;
  if (st->kbd->KbdGetMode(&mode) != STATUS_SUCCESS) return STATUS_SUCCESS;
  if (mode != kKbdModeCharacters && mode != kKbdModeScanCodes) return STATUS_SUCCESS;
  const uint16_t info_class =
      mode == kKbdModeCharacters ? WDINFO_KEYBOARD_CHARS : WDINFO_KEYBOARD_SCANCODES;
  uint8_t batch[kKeyBatch];
  uint16_t n = 0;
  Status result = STATUS_SUCCESS;
  for (int i = 0; i < kMaxKeysPerPump; ++i) {
    uint16_t value = 0, shift = 0;
    const Status status = mode == kKbdModeCharacters ? st->kbd->KbdReadChar(&value, &shift)
                                                     : st->kbd->KbdReadScanCode(&value, &shift);
    if (status != STATUS_SUCCESS) {
      result = status;
      break;
    }
    batch[n++] = static_cast<uint8_t>(value);
    if (n == kKeyBatch) {
      SendKeys(st, info_class, batch, n);
      n = 0;
    }
  }
  SendKeys(st, info_class, batch, n);
  return result;
}

void PumpMouse(EngState* st) {
  if (!st->mouse_ready) {
    if (st->mouse->MouseReset() != STATUS_SUCCESS) return;
    st->mouse_ready = true;
    MouseParameters p{};
    p.interval = static_cast<uint16_t>(st->mouse_timer / 55 + 1);
    p.queue_size = 0;
    p.double_click_time = static_cast<uint16_t>(st->double_click_timer / 55 + 1);
    p.double_click_width = st->double_click_width;
    p.double_click_height = st->double_click_height;
    st->mouse->MouseSetParameters(&p);
  }
  uint16_t count = 0;
  if (st->mouse->MouseEventsPending(&count) != STATUS_SUCCESS) return;
  MouseEvent batch[kMouseBatch];
  while (count > 0) {
    uint16_t n = count < kMouseBatch ? count : kMouseBatch;
    if (st->mouse->MouseReadEvents(batch, &n) != STATUS_SUCCESS || n == 0) break;
    if (n > kMouseBatch) n = kMouseBatch;
    if (InputToSession(st)) {
      WdMouseInput input{n, batch};
      WdSet(st, WDINFO_MOUSE_EVENTS, &input, sizeof input);
    }
    count = static_cast<uint16_t>(n < count ? count - n : 0);
  }
}

// Keys at most once per KeyboardTimer interval, then the mouse. The interval is timed from the
// clock reading at which it began, so that it ends across midnight as at any other time.
Status EngPumpInput(EngState* st) {
  uint16_t count = 0;
  const Status pending = st->kbd->KbdKeysPending(&count);
  if (pending != STATUS_SUCCESS && pending != ENG_EVENT_REBOOT_KEY) count = 0;
  Status result = STATUS_SUCCESS;
  if (count > 0 || st->input_wait) {
    const uint32_t now = UtilMsSinceMidnight();
    if (!st->input_wait) {
      st->input_wait = true;
      st->input_since = now;
    }
    if (UtilElapsedMs(st->input_since, now) < st->keyboard_timer) {
      // Not yet: the keys wait for the end of the interval.
    } else if (count == 0) {
      st->input_wait = false;
    } else {
      st->input_since = now;
      result = ReadKeys(st);
    }
  }
  if (result == ENG_EVENT_REBOOT_KEY || result == ENG_EVENT_IDLE || result == ENG_EVENT_MENU_KEY) {
    result = STATUS_SUCCESS;
  }
  if (result == STATUS_SUCCESS) PumpMouse(st);
  return result;
}

Status EngPollWd(EngState* st) {
  if (!st->wd_polling || !st->running) return STATUS_SUCCESS;
  uint32_t now = UtilMsSinceMidnight();
  const Status result = st->module->ModuleCallProc(&st->wd_link, kProcPoll, &now);
  if (result == ENG_EVENT_IDLE) {
    if (!st->idle_pending) {
      st->idle_pending = true;
      st->idle_since = now;
      return STATUS_SUCCESS;
    }
    if (UtilElapsedMs(st->idle_since, now) < kIdleMs) return STATUS_SUCCESS;
    EngDispatchEvent(st->session_handle, ENG_EVENT_IDLE);
    return ENG_EVENT_IDLE;
  }
  st->idle_pending = false;
  if (result == ENG_EVENT_BROKEN_BY_HOST || result >= 1000) {
    // The session is over: the event reaches the host once, and the loop ends.
    st->wd_polling = false;
    EngDispatchEvent(st->session_handle, result);
    st->running = false;
    return result;
  }
  EngDispatchEvent(st->session_handle, result);
  return result;
}

void PollScript(EngState* st) {
  const Status result = st->module->ModuleCallProc(&st->script_link, kProcPoll, nullptr);
  if (result == STATUS_SUCCESS) return;
  if (result == kScriptFinished) {
    st->script_running = false;
    return;
  }
  DriverLastError error{};
  error.code = result;
  if (st->module->ModuleCallProc(&st->script_link, kProcQueryInformation, &error) ==
      STATUS_SUCCESS) {
    st->script_error = error;
    st->script_error_valid = true;
  }
  st->script_running = false;
  EngDispatchEvent(st->session_handle, ERR_PD_ERROR);
  st->running = false;
}

// The fixed scan-code strings of events 903 to 908.
struct ScanString {
  uint16_t code;
  uint8_t length;
  uint8_t codes[6];
};
const ScanString kScanStrings[] = {
    {ENG_EVENT_SEND_CTRL_ALT_DEL, 6, {0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}},
    {ENG_EVENT_SEND_CTRL_ESC, 4, {0x1D, 0x01, 0x81, 0x9D}},
    {ENG_EVENT_SEND_ALT_ESC, 4, {0x38, 0x01, 0x81, 0xB8}},
    {ENG_EVENT_SEND_TAB, 2, {0x0F, 0x8F}},
    {ENG_EVENT_SEND_SHIFT_TAB, 4, {0x2A, 0x0F, 0x8F, 0xAA}},
    {ENG_EVENT_SEND_CTRL_SHIFT_ESC, 6, {0x1D, 0x2A, 0x01, 0x81, 0xAA, 0x9D}},
};

void SendScanString(EngState* st, uint16_t code) {
  for (const ScanString& s : kScanStrings) {
    if (s.code != code) continue;
    WdKeyboardInput input{s.length, s.codes};
    WdSet(st, WDINFO_KEYBOARD_SCANCODES, &input, sizeof input);
    return;
  }
}

}  // namespace

uint16_t EngDispatchEvent(uint16_t handle, uint16_t code) {
  EngState* st = g_engine;
  if (st == nullptr) return 0;
  if (handle == 0) handle = st->session_handle;
  switch (code) {
    case ENG_EVENT_NONE:
    case ENG_EVENT_SEND_STARTED:
    case ENG_EVENT_SEND_DONE:
    case ENG_EVENT_RECEIVE_STARTED:
    case ENG_EVENT_RECEIVE_IDLE:
    case ENG_EVENT_SEND_STALLED:
      return 0;
    case ENG_EVENT_CONNECTED:
      if (!st->dos_connect_tty) {
        ToHost(st, handle, ENG_EVENT_SESSION_READY);
        InputOn(st);
      }
      return ToHost(st, handle, code);
    case ENG_EVENT_BROKEN_BY_HOST:
    case ENG_EVENT_BROKEN_BY_CLIENT:
      st->wd_polling = false;
      return ToHost(st, handle, code);
    case ENG_EVENT_TTY_CONNECTED:
      if (st->dos_connect_tty) {
        ToHost(st, handle, ENG_EVENT_SESSION_READY);
        InputOn(st);
      }
      return ToHost(st, handle, code);
    case ENG_EVENT_WORK_PENDING:
      if (st->held_hotkey != 0) {
        const uint16_t hotkey = st->held_hotkey;
        st->held_hotkey = 0;
        ToHost(st, handle, hotkey);
        InputOn(st);
      }
      return ToHost(st, handle, code);
    case ENG_EVENT_IDLE:
      UtilReleaseTimeSlice();
      return 0;
    case ENG_EVENT_HOST_QUERY:
      return st->status_callback != nullptr ? st->status_callback(handle, code, 0, 0) : 1;
    case ENG_EVENT_HOTKEY1:
    case ENG_EVENT_HOTKEY2:
      InputOff(st);
      st->held_hotkey = code;
      return 0;
    case ENG_EVENT_SEND_CTRL_ALT_DEL:
    case ENG_EVENT_SEND_CTRL_ESC:
    case ENG_EVENT_SEND_ALT_ESC:
    case ENG_EVENT_SEND_TAB:
    case ENG_EVENT_SEND_SHIFT_TAB:
    case ENG_EVENT_SEND_CTRL_SHIFT_ESC:
      SendScanString(st, code);
      return 0;
    default:
      return ToHost(st, handle, code);
  }
}

Status EngPoll(uint16_t handle) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  const Status poll = (st->state & kEngConnected) != 0 ? EngPollWd(st) : STATUS_SUCCESS;
  if ((st->state & kEngInputOn) == 0) return poll;
  const Status pump = EngPumpInput(st);
  EngDispatchEvent(handle != 0 ? handle : st->session_handle, pump);
  if (pump != STATUS_SUCCESS && (poll == STATUS_SUCCESS || poll == ENG_EVENT_IDLE)) return pump;
  return poll;
}

Status EngRun(uint16_t handle) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (handle == 0) handle = st->session_handle;

  // 1. The script driver, when one is configured with its script file.
  bool script_opened = false;
  if (st->script_driver != nullptr && st->script_file != nullptr) {
    if (LoadDriverFile(st, st->script_driver, &st->script_link) == STATUS_SUCCESS) {
      ScriptOpenParams params{st->script_file, &st->wd_link, st->clib, st->log, st->module};
      if (st->module->ModuleCallProc(&st->script_link, kProcOpen, &params) == STATUS_SUCCESS) {
        script_opened = true;
      } else {
        st->module->ModuleUnload(&st->script_link);
        st->script_link = ModuleLink{};
      }
    } else {
      st->script_link = ModuleLink{};
    }
  }
  ReleaseScriptNames(st);
  st->script_running = script_opened;

  // 2. The loop.
  st->running = true;
  while (st->running) {
    EngPollWd(st);
    EngDispatchEvent(handle, EngPumpInput(st));
    if (st->script_running) PollScript(st);
    if (st->running && (st->state & kEngInputOn) == 0 && st->poll_hook != nullptr) {
      st->poll_hook();
    }
  }

  // 3. The script driver goes, whether or not its polling ended earlier.
  if (script_opened) {
    st->module->ModuleCallProc(&st->script_link, kProcClose, nullptr);
    st->module->ModuleUnload(&st->script_link);
    st->script_link = ModuleLink{};
  }
  st->script_running = false;
  return STATUS_SUCCESS;
}

}  // namespace sesscore
