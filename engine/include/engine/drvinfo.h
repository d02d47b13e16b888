// Records and class numbers through which the engine and the drivers ask each other for
// information: the query/set request every driver's information procedures take, the last-error
// record, the module-information request and record classes, and the information classes of the
// WinStation driver and the virtual drivers that the engine uses.
#pragma once

#include <cstdint>

#include "engine/status.h"

struct MouseEvent;

// The argument of every query and set procedure of transports, protocol drivers, the WinStation
// driver and the virtual drivers.
struct DriverInfoRequest {
  uint16_t info_class;
  void* buffer;     // the class's data (for some set classes the pointer itself is the datum)
  uint16_t size;    // bytes at `buffer`
  uint16_t length;  // written by the callee: bytes returned, or bytes needed
};

// A driver's last error.
inline constexpr uint16_t kDriverNameSize = 10;
inline constexpr uint16_t kDriverErrorTextSize = 256;
struct DriverLastError {
  char driver_name[kDriverNameSize];  // NUL-terminated only when shorter than the field
  uint16_t code;
  char text[kDriverErrorTextSize];
};
static_assert(sizeof(DriverLastError) == 268);

// The argument of procedure 4 (module information): the caller's buffer and its size; a callee
// whose record does not fit writes the size needed back and answers ERR_BUFFER_TOO_SMALL.
struct DriverModuleInfoRequest {
  void* buffer;
  uint16_t size;
};

// Module classes of the module-information record (byte 3 of its head).
inline constexpr uint8_t MODCLASS_CLIENT = 0;
inline constexpr uint8_t MODCLASS_WD = 2;
inline constexpr uint8_t MODCLASS_VD = 3;
inline constexpr uint8_t MODCLASS_PD = 4;
inline constexpr uint8_t MODCLASS_TD = 5;
inline constexpr uint8_t MODCLASS_NR = 6;
inline constexpr uint8_t MODCLASS_NE = 7;
inline constexpr uint8_t MODCLASS_SCRIPT = 8;
inline constexpr uint8_t MODCLASS_HELPER = 9;

// Procedure numbers shared by every driver kind.
inline constexpr uint16_t kProcLoad = 0;
inline constexpr uint16_t kProcUnload = 1;
inline constexpr uint16_t kProcOpen = 2;
inline constexpr uint16_t kProcClose = 3;
inline constexpr uint16_t kProcModuleInfo = 4;
inline constexpr uint16_t kProcPoll = 5;
// The WinStation driver and the virtual drivers.
inline constexpr uint16_t kProcQueryInformation = 6;
inline constexpr uint16_t kProcSetInformation = 7;

// WinStation-driver query classes (procedure 6).
inline constexpr uint16_t WDINFO_LAST_ERROR = 2;  // a DriverLastError
inline constexpr uint16_t WDINFO_DIAL_TIME_LEFT = 15;
inline constexpr uint16_t WDINFO_HOST_NAME = 16;
inline constexpr uint16_t WDINFO_SERVER_VERSION = 25;  // one byte
inline constexpr uint16_t WDINFO_STATISTICS = 33;
inline constexpr uint16_t WDINFO_CHANNEL_NUMBER = 34;
inline constexpr uint16_t WDINFO_NAMED_DATA = 36;  // an 8-byte name, then the data kept under it

// WinStation-driver set classes (procedure 7).
inline constexpr uint16_t WDINFO_CONNECT = 3;
inline constexpr uint16_t WDINFO_DISCONNECT = 4;
inline constexpr uint16_t WDINFO_OUTPUT_OFF = 5;
inline constexpr uint16_t WDINFO_OUTPUT_ON = 6;
inline constexpr uint16_t WDINFO_CHANNEL_TABLE = 9;  // buffer: the channel table, size: its bytes
inline constexpr uint16_t WDINFO_CHANNEL_REGISTER = 10;
inline constexpr uint16_t WDINFO_RECEIVE_HOOK_SET = 11;  // buffer: the routine itself
inline constexpr uint16_t WDINFO_RECEIVE_HOOK_CLEAR = 12;
inline constexpr uint16_t WDINFO_TRANSMIT_HOOK_SET = 13;
inline constexpr uint16_t WDINFO_TRANSMIT_HOOK_CLEAR = 14;
inline constexpr uint16_t WDINFO_KEYBOARD_CHARS = 17;      // a WdKeyboardInput
inline constexpr uint16_t WDINFO_KEYBOARD_SCANCODES = 18;  // a WdKeyboardInput
inline constexpr uint16_t WDINFO_MOUSE_EVENTS = 19;        // a WdMouseInput
// The engine's session handle given to the WinStation driver (2 bytes) and taken back.
inline constexpr uint16_t kWdSetSessionHandle = 20;
inline constexpr uint16_t kWdClearSessionHandle = 21;
inline constexpr uint16_t WDINFO_CLIENT_TYPE = 29;
inline constexpr uint16_t WDINFO_KEEP_SCREEN = 30;
inline constexpr uint16_t WDINFO_CLIENT_FLAG_ON = 31;
inline constexpr uint16_t WDINFO_CLIENT_FLAG_OFF = 32;
inline constexpr uint16_t WDINFO_LOCK_STATE_RESEND = 37;

// The records of the input classes.
struct WdKeyboardInput {
  uint16_t count;       // bytes at `data`
  const uint8_t* data;  // characters (class 17) or scan codes (class 18)
};
struct WdMouseInput {
  uint16_t count;  // events at `events`
  const MouseEvent* events;
};

// Virtual-driver information classes.
inline constexpr uint16_t VDINFO_LAST_ERROR = 0;  // query
inline constexpr uint16_t VDINFO_DEACTIVATE = 1;  // set
inline constexpr uint16_t VDINFO_ACTIVATE = 2;
inline constexpr uint16_t VDINFO_POINTER_POSITION = 3;
inline constexpr uint16_t VDINFO_CACHE_LIMITS = 4;  // set
inline constexpr uint16_t VDINFO_CACHE_SIZES = 4;   // query
inline constexpr uint16_t VDINFO_DISCONNECT = 6;
inline constexpr uint16_t VDINFO_CHANNEL_CONTROL = 7;
inline constexpr uint16_t VDINFO_CACHE_FREE = 201;
inline constexpr uint16_t VDINFO_VGA_SAVE = 202;  // the 16-colour driver's VGA state
inline constexpr uint16_t VDINFO_VGA_RESTORE = 203;

// The channel of the display drivers.
inline constexpr uint16_t kDisplayChannel = 9;
