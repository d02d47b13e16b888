// Small modules of the tests' own: linked into the test program, registered with the machine and
// written into module files by the build, like every deliverable module.
#pragma once

#include <cstdint>

#include "engine/vntmodule.h"
#include "machine/overlay.h"

// Their procedures: 0 load, 1 unload, then these two.
inline constexpr uint16_t kTestProcBump = 2;   // argument: uint32_t*, gets the counter after +1
inline constexpr uint16_t kTestProcCheck = 3;  // 0 while the instance is intact
inline constexpr uint16_t kTestProcCount = 4;

struct TestModuleInstance {
  uint32_t magic;
  uint32_t counter;
  uint16_t load_segment;
};

// How often the modules' load and unload procedures ran (the tests' own record).
struct TestModuleCalls {
  int loads;
  int unloads;
};
TestModuleCalls& TestModuleCallCounts();

const machine::ModuleDescriptor* TestModuleA();         // "TESTA": an instance only
const machine::ModuleDescriptor* TestModuleB();         // "TESTB": an instance and 3000 bytes
const machine::ModuleDescriptor* TestModuleLiar();      // "LIAR": claims 4000h resident paragraphs
const machine::ModuleDescriptor* TestModuleRefusing();  // "REFUSING": its load procedure fails
// "STACKER": takes the caller's link over as a stacked driver does, and gives it back on unload.
const machine::ModuleDescriptor* TestModuleStacker();

// The status the refusing module's load procedure returns.
inline constexpr Status kTestRefusal = ERR_INVALID_DDL_LOAD;

// Registers every test module with the machine; false when one is refused.
bool RegisterTestModules(machine::Machine& pc);
