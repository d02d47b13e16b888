// Small modules of the host's tests: an engine that builds the C library and the keyboard library
// (what the host's start-up uses of the engine), an engine whose start-up fails, and UI modules
// whose attach succeeds or fails. They are linked into the test programs and registered with the
// machine; the tests write their module files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/status.h"
#include "host/host.h"
#include "machine/overlay.h"

const machine::ModuleDescriptor* HostTestEngine();         // "HOSTENG"
const machine::ModuleDescriptor* HostTestFailingEngine();  // "HOSTENGF": start-up fails
const machine::ModuleDescriptor* HostTestUi();             // "HOSTUI": attach gives 0
const machine::ModuleDescriptor* HostTestRefusingUi();     // "HOSTUIF": attach fails
const machine::ModuleDescriptor* HostTestBadUi();          // "HOSTUIB": fewer than 3 procedures

// The status the failing engine's start-up and the refusing UI module's attach return.
inline constexpr Status kHostTestEngineFailure = ERR_NO_MEMORY;
inline constexpr Status kHostTestAttachFailure = ERR_INVALID_REQUEST;

// What the test modules saw (the tests' own record).
struct HostTestCalls {
  int engine_loads;
  int engine_unloads;
  int attaches;
  int runs;
  int detaches;
  int ui_unloads;
  std::string events;  // "attach run detach unload " in the order they ran
  UiAttachRecord last_record;
  const char* last_ddl_directory;
};
HostTestCalls& HostTestCallLog();
void HostTestResetCalls();

// The test engine's procedure table stand-in (the host only passes it on).
const EngProcedureTable* HostTestEngineProcedures();

// The test modules: the test engines and UI modules.
std::vector<const machine::ModuleDescriptor*> HostTestModules();
// Registers every test module with the machine; false when one is refused.
bool RegisterHostTestModules(machine::Machine& pc);

// Writes the module file of `module` to the host path `path`; false on failure.
bool WriteHostTestModuleFile(const machine::ModuleDescriptor& module, const std::string& path);
