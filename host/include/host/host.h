// The host program's records: the option buffers and the option table, the message table, the
// INI-file names, the logon block, the attach record every UI module gets, a UI module's
// procedure table, and the context the host's steps (start-up, batch connect, the connection
// manager) share.
//
// In-process records are plain structs with native pointers, their fields in the designed order.
#pragma once

#include <cstdint>

#include "engine/status.h"

struct EngProcedureTable;
struct HostConnectionOverride;
struct ModuleLinkHost;
struct VntClib;
struct VntKbd;
struct VntLog;
struct VntMemIni;
struct VntModule;
struct VntMouse;
struct VntProfile;
struct VntVideo;
struct VntXms;

// ---------------------------------------------------------------------------------------------
// Option buffers. Each string buffer is one character longer than the option's size, so every
// stored string is NUL-terminated.

inline constexpr uint16_t kHostUserNameSize = 20;
inline constexpr uint16_t kHostDomainSize = 17;
inline constexpr uint16_t kHostPasswordSize = 14;
inline constexpr uint16_t kHostCommandLineSize = 256;
inline constexpr uint16_t kHostWorkDirectorySize = 256;
inline constexpr uint16_t kHostClientNameSize = 20;
inline constexpr uint16_t kHostLogFileSize = 260;
inline constexpr uint16_t kHostIniPathSize = 260;
inline constexpr uint16_t kHostEntryNameSize = 40;

// The log-append word's value while /a was not given.
inline constexpr uint16_t kHostLogAppendNotGiven = 2;

struct HostOptions {
  uint16_t help;     // /?
  uint16_t verbose;  // /v: the event log echoes to the screen
  uint16_t batch;    // /batch: no progress output on the console
  uint16_t no_umb;   // /noumb
  char user_name[kHostUserNameSize + 1];
  char domain[kHostDomainSize + 1];
  char password[kHostPasswordSize + 1];
  char initial_program[kHostCommandLineSize + 1];
  char work_directory[kHostWorkDirectorySize + 1];
  char client_name[kHostClientNameSize + 1];
  char log_file[kHostLogFileSize + 1];
  char farscope_ini[kHostIniPathSize + 1];
  char modem_ini[kHostIniPathSize + 1];
  char module_ini[kHostIniPathSize + 1];
  char appsrv_ini[kHostIniPathSize + 1];
  char entry_name[kHostEntryNameSize + 1];
  uint16_t log_append;  // /a: 0 off, 1 on, anything else keeps the INI setting
  uint32_t class_mask;  // /c
  uint32_t event_mask;  // /e
};

// ---------------------------------------------------------------------------------------------
// Option table: rows in table order, ended by a row with a null name. A row whose name does not
// begin with '/' or '-' is positional.

inline constexpr uint8_t kHostOptionRequired = 0x01;
inline constexpr uint8_t kHostOptionSeen = 0x02;

inline constexpr uint16_t kHostOptionFlag = 1;      // the destination word becomes 1
inline constexpr uint16_t kHostOptionString = 4;    // copied up to size characters
inline constexpr uint16_t kHostOptionHexWord = 9;   // hexadecimal 16-bit number
inline constexpr uint16_t kHostOptionHexLong = 10;  // hexadecimal 32-bit number

struct HostOptionRow {
  const char* name;
  uint8_t flags;  // kHostOptionRequired, kHostOptionSeen
  uint8_t reserved;
  uint16_t type;
  uint16_t size;
  void* destination;
};

// The host's table: 19 rows and the closing row.
inline constexpr int kHostOptionRowCount = 19;
inline constexpr int kHostOptionTableSize = kHostOptionRowCount + 1;

// Parser mode bits.
inline constexpr uint16_t kHostParseGoOn = 0x01;         // go on after an error bit
inline constexpr uint16_t kHostParseFirstValue = 0x02;   // return after the first stored value
inline constexpr uint16_t kHostParseSkipUnknown = 0x04;  // skip unknown options
inline constexpr uint16_t kHostParseKeep = 0x08;         // keep the destinations' values

// Parser result bits.
inline constexpr uint16_t kHostOptMissing = 0x01;    // a required option is missing
inline constexpr uint16_t kHostOptBad = 0x02;        // unknown option or bad value
inline constexpr uint16_t kHostOptTwice = 0x04;      // option given twice
inline constexpr uint16_t kHostOptNoWords = 0x08;    // no words at all
inline constexpr uint16_t kHostOptExtraWord = 0x10;  // positional word without a row

// ---------------------------------------------------------------------------------------------
// Host message table: rows of {id, text}, ended by a row whose id is 0.

struct HostMessageRow {
  uint16_t id;
  const char* text;
};

inline constexpr uint16_t kHostMsgUsage = 0xC001;       // the usage head
inline constexpr uint16_t kHostMsgUsageFirst = 0xC002;  // the usage lines, 0xC002 to 0xC010
inline constexpr uint16_t kHostMsgUsageLast = 0xC010;
inline constexpr uint16_t kHostMsgLogOpenFailed = 0xC020;
inline constexpr uint16_t kHostMsgFilesTooFew = 0xC021;
inline constexpr uint16_t kHostMsgNoMemory = 0xC022;
inline constexpr uint16_t kHostMsgConnecting = 0xC023;
inline constexpr uint16_t kHostMsgError = 0xC024;
inline constexpr uint16_t kHostMsgFileNotFound = 0xC025;

// ---------------------------------------------------------------------------------------------
// The files of the run, built by main, copied into every attach record and passed to the
// connection loader.
struct HostIniFileNames {
  const char* program_directory;  // with its trailing backslash
  const char* farscope_ini;
  const char* appsrv_ini;
  const char* module_ini;
  const char* modem_ini;  // "" when the file is absent
  const char* log_file;   // the event-log file name
};

// The logon values of the run, built by main.
struct HostLogonBlock {
  const char* client_name;
  const char* user_name;
  const char* domain;
  const char* password;   // the PasswordHexText of the /password value, "" when none was given
  const void* reserved1;  // not read
  const void* reserved2;  // not read
  const char* work_directory;
  const char* initial_program;
};

// The host's routines handed to the UI modules.
using HostLoadModuleProc = Status (*)(const char* path, ModuleLinkHost* link);
using HostUnloadModuleProc = Status (*)(ModuleLinkHost* link);
using HostLoadConnectionProc = Status (*)(uint16_t engine_handle, const char* entry_name,
                                          const HostConnectionOverride* overrides,
                                          const char* appsrv_ini, const char* module_ini,
                                          const char* modem_ini, const char* farscope_ini);

// The head of the record a UI module gets at attach, zeroed before it is filled. A module's own
// tail (its Part tells it) follows the head: a tail record has the head as its first member.
struct UiAttachRecord {
  const VntModule* module;
  const VntClib* clib;
  const VntVideo* video;
  const VntKbd* kbd;
  const VntMouse* mouse;
  const VntLog* log;          // the host's VNTLOG
  const VntProfile* profile;  // the host's VNTPROFILE
  const void* reserved;       // null
  const EngProcedureTable* engine;
  HostLoadConnectionProc load_connection;
  HostLoadModuleProc load_module;
  HostUnloadModuleProc unload_module;
  HostIniFileNames ini_names;  // a copy of the host's
  HostLogonBlock logon;        // a copy of the host's
  const void* logon_rest;      // the rest of the logon field: null
};

// The attach record of the error-text module MSGTEXT: the head every UI module gets, then the
// code to explain and where its text goes.
inline constexpr uint16_t kMsgTextBufferSize = 300;  // a driver's text with its name and code
struct MsgTextAttachRecord {
  UiAttachRecord head;
  uint16_t code;
  char* text;              // kMsgTextBufferSize characters; the empty string means "no text"
  uint16_t session;        // the engine session, for the driver error
  const char* entry_name;  // the connection entry (its section of APPSRV.INI)
  const char* appsrv_ini;  // the path of APPSRV.INI
};

// A UI module's procedure table. UI modules are called directly through it, not through
// ModuleCallProc: attach, and when it returns 0, run, then detach.
struct UiProcTable {
  Status (*UiAttach)(const UiAttachRecord* record);  // 0
  Status (*UiDetach)();                              // 1
  Status (*UiRun)();                                 // 2
};
inline constexpr uint16_t kUiProcCount = 3;

// The engine's tables, kept by the host after the engine is loaded.
struct HostEngineTables {
  const EngProcedureTable* procedures;
  const VntClib* clib;
  const VntVideo* video;
  const VntKbd* kbd;
  const VntMouse* mouse;
  const VntXms* xms;
  const VntMemIni* memini;
  const VntModule* module;
};

// What the host's steps after start-up share: the run's files and logon values, the tables.
struct HostContext {
  const char* entry_name;  // the positional connection-entry name, "" for none
  HostIniFileNames ini_names;
  HostLogonBlock logon;
  const char* client_name;  // the second copy of the client name, for the connection loader
  uint16_t batch;           // /batch
  uint16_t verbose;         // /v
  uint16_t no_umb;          // /noumb or FARSCOPE.INI NoUmb (read; the engine takes no such flag)
  const HostEngineTables* engine;
  const VntLog* log;
  const VntProfile* profile;
  HostLoadConnectionProc load_connection;  // null until the connection loader is linked
};
