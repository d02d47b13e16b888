/*
 * Supplies small loadable modules for tests, among them one that refuses to load, one that reports
 * a false size and one that stacks itself on the caller's link. A load routine builds its instance
 * in the image's data area, and Finish marks it and runs procedure 0, which fills in the caller's
 * ModuleLink. Later calls go through the procedure table and instance stored there. All modules
 * share one pair of load and unload counters, which nothing here resets.
 */
#include "testmodules.h"

#include <new>

#include "engine/modfile.h"
#include "machine/machine.h"

namespace {

// Finish writes this mark and Unload clears it, so Check fails on an instance that has been
// unloaded.
constexpr uint32_t kMagic = 0x54534554;

TestModuleCalls g_calls = {0, 0};

// `head` must stay the first member: the shared procedures receive the instance as void* and cast
// it to TestModuleInstance.
struct BigInstance {
  TestModuleInstance head;
  uint8_t data[3000];
};

// Here too `head` comes first, since the stacker's procedures cast the same pointer back to
// StackerInstance.
struct StackerInstance {
  TestModuleInstance head;
  ModuleLink below;  // the caller's link as it was before this module took it over
};

Status Unload(void* instance, void*) {
  ++g_calls.unloads;
  static_cast<TestModuleInstance*>(instance)->magic = 0;
  return STATUS_SUCCESS;
}

// The argument is optional; when given, it must point to a uint32_t that receives the new count.
Status Bump(void* instance, void* argument) {
  auto* self = static_cast<TestModuleInstance*>(instance);
  ++self->counter;
  if (argument != nullptr) *static_cast<uint32_t*>(argument) = self->counter;
  return STATUS_SUCCESS;
}

Status Check(void* instance, void*) {
  return static_cast<TestModuleInstance*>(instance)->magic == kMagic ? STATUS_SUCCESS
                                                                     : ERR_INVALID_REQUEST;
}

// Declared ahead because the table names Load and Load stores the table.
Status Load(void* instance, void* argument);
const ModuleProc kProcedures[kTestProcCount] = {Load, Unload, Bump, Check};

// Procedure 0: fills the link's procedure fields.
Status Load(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  ++g_calls.loads;
  link->proc_count = kTestProcCount;
  link->procedures = kProcedures;
  link->instance = instance;
  return STATUS_SUCCESS;
}

// Stands in for procedure 0 and leaves both the link and the load counter alone.
Status Refuse(void*, void*) {
  return kTestRefusal;
}

// Expects the link as its argument and puts back every field saved at load, so the module below is
// reachable again.
Status StackerUnload(void* instance, void* argument) {
  *static_cast<ModuleLink*>(argument) = static_cast<StackerInstance*>(instance)->below;
  return Unload(instance, argument);
}

Status StackerLoad(void* instance, void* argument);
const ModuleProc kStackerProcedures[kTestProcCount] = {StackerLoad, StackerUnload, Bump, Check};

// The link is saved before its fields are overwritten; afterwards the earlier module's table and
// instance would be lost.
Status StackerLoad(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  static_cast<StackerInstance*>(instance)->below = *link;
  ++g_calls.loads;
  link->proc_count = kTestProcCount;
  link->procedures = kStackerProcedures;
  link->instance = instance;
  return STATUS_SUCCESS;
}

// What every load routine does: run procedure 0 on the instance and, when it succeeds, store the
// resident size.
uint16_t Finish(void* link, TestModuleInstance* instance, uint16_t segment, uint32_t data_size,
                ModuleProc load) {
  instance->magic = kMagic;
  instance->load_segment = segment;
  Status status = load(instance, link);
  // On refusal the status goes back to the caller and resident_paras keeps its old value.
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(data_size);
  return STATUS_SUCCESS;
}

uint16_t LoadA(void* link, uint16_t segment) {
  auto* instance = new (ModuleImageData(segment)) TestModuleInstance{};
  return Finish(link, instance, segment, sizeof(TestModuleInstance), Load);
}

uint16_t LoadB(void* link, uint16_t segment) {
  auto* instance = new (ModuleImageData(segment)) BigInstance{};
  return Finish(link, &instance->head, segment, sizeof(BigInstance), Load);
}

// Replaces the true size after Finish, whatever the status, with 0x4000 paragraphs, which is 256
// KiB for an instance of a few fields.
uint16_t LoadLiar(void* link, uint16_t segment) {
  auto* instance = new (ModuleImageData(segment)) TestModuleInstance{};
  uint16_t status = Finish(link, instance, segment, sizeof(TestModuleInstance), Load);
  static_cast<ModuleLink*>(link)->resident_paras = 0x4000;
  return status;
}

uint16_t LoadRefusing(void* link, uint16_t segment) {
  auto* instance = new (ModuleImageData(segment)) TestModuleInstance{};
  return Finish(link, instance, segment, sizeof(TestModuleInstance), Refuse);
}

// Passes StackerLoad, so the link must already hold valid contents when this runs: they are what
// gets saved.
uint16_t LoadStacker(void* link, uint16_t segment) {
  auto* instance = new (ModuleImageData(segment)) StackerInstance{};
  return Finish(link, &instance->head, segment, sizeof(StackerInstance), StackerLoad);
}

// Each data_size is the size of the instance its load routine builds, so the area reserved from it
// can hold that object.
const machine::ModuleDescriptor kA = {"TESTA", LoadA, sizeof(TestModuleInstance)};
const machine::ModuleDescriptor kB = {"TESTB", LoadB, sizeof(BigInstance)};
const machine::ModuleDescriptor kLiar = {"LIAR", LoadLiar, sizeof(TestModuleInstance)};
const machine::ModuleDescriptor kRefusing = {"REFUSING", LoadRefusing, sizeof(TestModuleInstance)};
const machine::ModuleDescriptor kStacker = {"STACKER", LoadStacker, sizeof(StackerInstance)};

}  // namespace

// Returned by reference, so a test can also set the counters back.
TestModuleCalls& TestModuleCallCounts() {
  return g_calls;
}

const machine::ModuleDescriptor* TestModuleA() {
  return &kA;
}
const machine::ModuleDescriptor* TestModuleB() {
  return &kB;
}
const machine::ModuleDescriptor* TestModuleLiar() {
  return &kLiar;
}
const machine::ModuleDescriptor* TestModuleRefusing() {
  return &kRefusing;
}
const machine::ModuleDescriptor* TestModuleStacker() {
  return &kStacker;
}

// Register stands before `&& ok`, so one failure does not keep the remaining modules from being
// registered.
bool RegisterTestModules(machine::Machine& pc) {
  const machine::ModuleDescriptor* const modules[] = {&kA, &kB, &kLiar, &kRefusing, &kStacker};
  bool ok = true;
  for (const machine::ModuleDescriptor* d : modules) ok = pc.modules().Register(*d) && ok;
  return ok;
}
