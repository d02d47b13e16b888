// The server and published-application lists of Entry Properties: the transport's name
// enumerator (the NameEnumerator of its MODULE.INI section) is loaded from the program directory
// for one list, asked once (again with a larger buffer when the list did not fit) and unloaded.
// The browser's settings come from APPSRV.INI's [Farscope] section.
#pragma once

#include <cstdint>

#include "engine/status.h"

struct VntClib;
struct VntLog;
struct VntModule;
struct VntProfile;

struct SetupEnumTables {
  const VntModule* module;
  const VntClib* clib;
  const VntLog* log;
  const VntProfile* profile;
  const char* program_directory;  // with its trailing backslash
  const char* appsrv_ini;
  const char* module_ini;
};

inline constexpr uint16_t kSetupEnumServers = 1;
inline constexpr uint16_t kSetupEnumApplications = 2;
inline constexpr uint16_t kSetupEnumBufferSize = 1024;

// 0 with the list in `*names` (a block of the C library: NUL-terminated names ended by an empty
// one, `*size` bytes), or 0 with no list when the transport names no enumerator or memory runs
// out; else the enumerator's status (or its load's) and no list. A NameEnumerator that is not a
// bare file name of the 8.3 form is ERR_INVALID_PARAMETER.
Status SetupEnumerate(const SetupEnumTables& tables, const char* transport, uint16_t kind,
                      char** names, uint16_t* size);

// Each name of a list once, in order: names the browser reports twice, and names with characters
// other than printable ASCII, are left out.
void SetupEachName(const char* names, uint16_t size, void (*take)(void* context, const char* name),
                   void* context);
