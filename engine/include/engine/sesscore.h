// SESSCORE, the engine module. The host loads it with its own loader; the engine's load routine
// builds every library table and hands the tables back in the host form of the ModuleLink,
// together with the engine's one table of 14 procedures. Through them the host opens a session,
// loads the drivers of one connection (the transport and protocol drivers stacked in one link,
// the WinStation driver with its reducer, the virtual drivers on their channels), hands the
// connection's settings to VNTMEMINI, connects, runs the session loop and tears it all down.
// Only one session exists at a time; its handle is always 1.
//
// Driver file names (and the module names read from the settings: the reducer and the script
// driver) are bare file names in the module directory; a name with a path separator or a drive
// is refused. The module directory is kept without its trailing backslash, and one separator is
// put between it and a file name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/drvinfo.h"
#include "engine/status.h"
#include "engine/vntmodule.h"

namespace machine {
struct ModuleDescriptor;
}

struct ReducerApi;
struct VntClib;
struct VntKbd;
struct VntLog;
struct VntMemIni;
struct VntMouse;
struct VntTimer;
struct VntVideo;
struct VntXms;

inline constexpr uint16_t kEngSessionHandle = 1;
inline constexpr uint32_t kEngSessionVersion = 4;

// The host's status callback: called as (handle, code, 0, 0); its answer is returned for
// ENG_EVENT_HOST_QUERY.
using EngStatusCallback = uint16_t (*)(uint16_t handle, uint16_t code, uint16_t arg1,
                                       uint16_t arg2);
// The host's poll hook, run by the session loop while input does not go to the session.
using EngPollHook = void (*)();
// A TTY receive hook (EngSetInformation class 1): called with every block received during the
// TTY phase. The routine's address itself is the class's data.
using EngReceiveHook = void (*)(const uint8_t* data, uint16_t length);

struct EngSessionOpenRecord {
  uint32_t version;  // the host passes kEngSessionVersion
  EngStatusCallback status_callback;
  const char* client_name;  // at most 20 characters are taken; the caller's text is not changed
  EngPollHook poll_hook;
  void* host_reserved;
};

struct EngDriverLoadRecord {
  uint16_t result;        // out: 1 when the call failed (EngLoadVd: the highest channel taken)
  const char* file_name;  // a bare file name in the module directory
  const char* image;      // the connection's MemIniImage, or a fallback block
};

// The open records of the drivers. Each is zeroed, then filled by the engine.
struct PdOpenParams {
  const VntModule* module;
  const VntClib* clib;
  const VntLog* log;
  const VntMemIni* memini;
  const char* fallback;       // the load record's image or fallback block
  const char* ddl_directory;  // the module directory, without its trailing backslash
  // Returned by the driver: bytes it prepends to every buffer, appends, and needs beside it.
  uint16_t header_reserve;
  uint16_t trailer_reserve;
  uint16_t per_buffer_reserve;
  uint16_t flags;  // returned: kStackOneMoreBuffer, kStackDoubles; bit 2 cleared by the engine
};

// Stack flag bits (PdOpenParams, WdOpenParams, EngStackTotals).
inline constexpr uint16_t kStackOneMoreBuffer = 0x0001;  // a write may need one buffer more
inline constexpr uint16_t kStackDoubles = 0x0002;        // a write may grow to twice its size

struct WdOpenParams {
  const VntModule* module;
  const VntClib* clib;
  const VntVideo* video;
  const VntKbd* kbd;
  const VntMouse* mouse;
  const VntTimer* timer;
  const void* unused;  // always null
  const VntXms* xms;
  const VntLog* log;
  const VntMemIni* memini;
  const ReducerApi* reducer;  // the reducer's operations (its open fills this slot), or null
  const char* fallback;
  ModuleLink* stack_link;  // the top transport or protocol driver
  uint8_t reserved[8];
  uint16_t header_reserve;  // the stack's sums
  uint16_t trailer_reserve;
  uint16_t per_buffer_reserve;
  uint16_t flags;          // bits 0 and 1 from the stack's flags, bit 2 clear
  uint16_t channel_count;  // returned by the WinStation driver
};

// The engine's EngPoll and EngDispatchEvent as handed to virtual drivers.
using EngPollProc = Status (*)(uint16_t handle);
using EngDispatchProc = uint16_t (*)(uint16_t handle, uint16_t code);

struct VdOpenParams {
  const VntModule* module;
  const VntClib* clib;
  const VntMouse* mouse;
  const VntTimer* timer;
  const void* unused;  // always null
  const VntXms* xms;
  const VntLog* log;
  const VntMemIni* memini;
  const VntKbd* kbd;
  const char* fallback;
  ModuleLink* wd_link;
  uint32_t channel_mask;  // returned by the driver: bit n for channel n
  EngPollProc eng_poll;
  EngDispatchProc eng_dispatch_event;
};

struct ScriptOpenParams {
  const char* script_file;
  ModuleLink* wd_link;
  const VntClib* clib;
  const VntLog* log;
  const VntModule* module;
};

// EngSetInformation and EngQueryInformation class 7: a request routed to the set (7) or query
// (6) information procedure of the virtual driver on a channel. The request's data follows this
// head directly, `data_length` bytes of it.
struct EngVdRequest {
  uint16_t channel;
  uint16_t info_class;
  uint16_t reserved;
  uint16_t data_length;
};

// EngQueryInformation class 0: the last driver error.
inline constexpr uint16_t kEngDriverNameSize = 13;
struct EngDriverError {
  char driver_name[kEngDriverNameSize];  // NUL-terminated
  uint16_t code;
  char text[kDriverErrorTextSize];  // NUL-terminated
};

// EngSetInformation class 9: a count word, then this record per hotkey (all 16-bit words).
struct EngHotkey {
  uint16_t id;  // ENG_EVENT_HOTKEY1 or ENG_EVENT_HOTKEY2
  uint16_t shift_mask;
  uint16_t scan_code;
};

// EngSetInformation classes.
inline constexpr uint16_t kEngSetReceiveHook = 1;
inline constexpr uint16_t kEngClearReceiveHook = 2;
inline constexpr uint16_t kEngSetInputOn = 5;
inline constexpr uint16_t kEngSetInputOff = 6;
inline constexpr uint16_t kEngSetVdRequest = 7;
inline constexpr uint16_t kEngSetHotkeys = 9;
inline constexpr uint16_t kEngSetKeepScreen = 10;     // to the WinStation driver as its class 30
inline constexpr uint16_t kEngSetClientType = 11;     // as its class 29
inline constexpr uint16_t kEngSetClientFlagOn = 12;   // as its class 31
inline constexpr uint16_t kEngSetClientFlagOff = 13;  // as its class 32
// EngQueryInformation classes.
inline constexpr uint16_t kEngQueryDriverError = 0;
inline constexpr uint16_t kEngQueryCacheSizes = 3;
inline constexpr uint16_t kEngQuerySessionHandle = 4;
inline constexpr uint16_t kEngQueryVdRequest = 7;
inline constexpr uint16_t kEngQueryServerName = 15;
inline constexpr uint16_t kEngQueryServerDomain = 16;
inline constexpr uint16_t kEngQueryServerUser = 17;

// The engine's procedures, in slot order. Every procedure but EngLoad takes the session handle
// first (EngOpenSession gives it out).
struct EngProcedureTable {
  Status (*EngLoad)(ModuleLinkHost* link);                                         // 0
  Status (*EngUnloadDrivers)(uint16_t handle);                                     // 1
  Status (*EngOpenSession)(const EngSessionOpenRecord* record, uint16_t* handle);  // 2
  Status (*EngCloseSession)(uint16_t handle);                                      // 3
  Status (*EngLoadWd)(uint16_t handle, EngDriverLoadRecord* record);               // 4
  Status (*EngLoadPd)(uint16_t handle, EngDriverLoadRecord* record);               // 5
  Status (*EngQueryInformation)(uint16_t handle, uint16_t info_class, void* buffer,
                                uint16_t size);  // 6
  Status (*EngSetInformation)(uint16_t handle, uint16_t info_class, void* data,
                              uint16_t size);                                // 7
  Status (*EngLoadVd)(uint16_t handle, EngDriverLoadRecord* record);         // 8
  Status (*EngApplySettings)(uint16_t handle, EngDriverLoadRecord* record);  // 9
  Status (*EngConnect)(uint16_t handle);                                     // 10
  Status (*EngDisconnect)(uint16_t handle);                                  // 11
  Status (*EngPoll)(uint16_t handle);                                        // 12
  Status (*EngRun)(uint16_t handle);                                         // 13
};
static_assert(sizeof(EngProcedureTable) == 14 * sizeof(void*));

// State bits.
inline constexpr uint8_t kEngSettingsApplied = 0x01;
inline constexpr uint8_t kEngWdLoaded = 0x02;
inline constexpr uint8_t kEngStackLoaded = 0x04;
inline constexpr uint8_t kEngVdLoaded = 0x08;
inline constexpr uint8_t kEngConnected = 0x10;
inline constexpr uint8_t kEngInputOn = 0x20;
inline constexpr uint8_t kEngHandleGiven = 0x40;

// The sums of what the stacked drivers reported at open.
struct EngStackTotals {
  uint16_t header_reserve;
  uint16_t trailer_reserve;
  uint16_t per_buffer_reserve;
  uint16_t flags;  // kStackOneMoreBuffer, kStackDoubles: once set, they stay set
};

inline constexpr size_t kEngDirectorySize = 261;  // a DOS path and its NUL
inline constexpr size_t kEngClientNameSize = 21;  // 20 characters and the NUL

// The engine's state: one instance, in the data area of the engine's image, followed there by the
// storage of each library table.
struct EngState {
  // The library tables and where their state lives.
  const VntLog* log;  // the host's log, or the engine's null log
  const VntClib* clib;
  const VntVideo* video;
  const VntMemIni* memini;
  const VntKbd* kbd;
  const VntTimer* timer;
  const VntMouse* mouse;
  const VntXms* xms;
  const VntModule* module;
  uint16_t libraries;  // bits of the libraries built (for the unload routine)
  uint16_t umb_use;    // the UMB-use word (the engine offers no way to set it)
  uint16_t load_segment;

  // The session.
  uint16_t session_handle;
  EngStatusCallback status_callback;
  EngPollHook poll_hook;
  char client_name[kEngClientNameSize];
  char ddl_directory[kEngDirectorySize];     // without a trailing backslash
  char client_directory[kEngDirectorySize];  // the same, in lower case

  // The drivers.
  ModuleLink stack_link;  // the transport and the protocol drivers stacked on it
  ModuleLink wd_link;
  ModuleLink reducer_link;
  ModuleLink script_link;
  const ReducerApi* reducer_api;
  ModuleLink** channel_table;  // channel_count entries, null where no virtual driver serves
  uint16_t channel_count;
  uint16_t stack_depth;  // drivers loaded into the stack link
  EngStackTotals totals;
  uint8_t state;  // kEng* bits
  bool wd_polling;
  bool channel_table_given;

  // The session loop. Deadlines are kept as the clock reading they count from, so that every
  // comparison is wrap-aware across midnight.
  bool running;
  bool idle_pending;  // an idle period is being timed from idle_since
  uint32_t idle_since;
  bool input_wait;  // a keyboard interval is being timed from input_since
  uint32_t input_since;
  uint16_t held_hotkey;  // 0, ENG_EVENT_HOTKEY1 or ENG_EVENT_HOTKEY2
  bool mouse_ready;
  bool script_running;
  bool script_error_valid;
  DriverLastError script_error;

  // Settings read by the client module.
  uint16_t keyboard_timer;
  uint16_t mouse_timer;
  uint16_t double_click_timer;
  uint16_t double_click_width;
  uint16_t double_click_height;
  bool dos_connect_tty;
  char* script_driver;  // heap copies, both set or both null
  char* script_file;

  // The client module (the link whose copy heads the loaded-module list) and its record.
  ModuleLink client_module;
  uint8_t* client_info;
  uint16_t client_info_length;
  bool client_info_asked;  // the server version was asked for this record
};

// The engine's module, for the registry of modules linked into the program and for the module
// file the build writes (SESSCORE.DDL). Its load routine takes the host form of the ModuleLink.
const machine::ModuleDescriptor* SesscoreModule();
