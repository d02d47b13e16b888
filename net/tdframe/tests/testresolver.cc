/*
 * Plays a resolver driver whose results come from a script and whose calls are recorded. Loading
 * places an Instance in the module's own image and fills the link with the procedure table,
 * through which later calls come in. Script and records are globals that nothing here resets, so
 * they carry over from one load to the next.
 */
#include "testresolver.h"

#include <cstring>
#include <new>

#include "engine/drvinfo.h"
#include "engine/modfile.h"
#include "engine/vntmodule.h"

namespace {

TestResolverScript g_script = {};
TestResolverCalls g_calls = {};

struct Instance {
  uint16_t flags;
};

Status Load(void* instance, void* argument);

Status Unload(void*, void* argument) {
  ++g_calls.unloads;
  auto* link = static_cast<ModuleLink*>(argument);
  link->proc_count = 0;
  link->procedures = nullptr;
  return STATUS_SUCCESS;
}

Status Open(void* instance, void* argument) {
  ++g_calls.opens;
  const auto* p = static_cast<const NrOpenParams*>(argument);
  g_calls.open = *p;
  // Keeps bit 0 alone: flags of 3 are stored as 1.
  static_cast<Instance*>(instance)->flags = p->flags & 1;
  return g_script.open_result;
}

Status Close(void*, void*) {
  ++g_calls.closes;
  return STATUS_SUCCESS;
}

Status Nothing(void*, void*) {
  return STATUS_SUCCESS;
}

Status Resolve(void*, void* argument) {
  ++g_calls.resolves;
  auto* record = static_cast<NrNameRecord*>(argument);
  std::memcpy(g_calls.name, record->name, kNrNameSize);
  std::memcpy(g_calls.client_name, record->client_name, kNrClientNameSize);
  // On any other result the record's address stays as the caller left it.
  if (g_script.resolve_result == STATUS_SUCCESS) {
    std::memcpy(record->address, g_script.address, 4);
  }
  return g_script.resolve_result;
}

Status ErrorText(void*, void* argument) {
  ++g_calls.error_texts;
  auto* e = static_cast<DriverLastError*>(argument);
  g_calls.error_code = e->code;
  if (g_script.error_text_result != STATUS_SUCCESS) return g_script.error_text_result;
  std::memset(e->text, 0, sizeof(e->text));
  std::memset(e->driver_name, 0, sizeof(e->driver_name));
  // The name may fill its field with no terminator, whereas the text is cut to leave its last byte
  // 0.
  std::memcpy(e->driver_name, g_script.error_name,
              strnlen(g_script.error_name, sizeof(e->driver_name)));
  std::strncpy(e->text, g_script.error_text, sizeof(e->text) - 1);
  return STATUS_SUCCESS;
}

// Indexed by procedure number, so the order is fixed; Load stands first and needs the declaration
// above because it installs this table itself.
const ModuleProc kProcedures[kNrProcCount] = {Load,    Unload,  Open,    Close,
                                              Nothing, Nothing, Resolve, ErrorText};

Status Load(void* instance, void* argument) {
  ++g_calls.loads;
  auto* link = static_cast<ModuleLink*>(argument);
  link->proc_count = kNrProcCount;
  link->procedures = kProcedures;
  link->instance = instance;
  return STATUS_SUCCESS;
}

uint16_t LoadRoutine(void* link, uint16_t segment) {
  // Built in place in the module's image, so there is no matching delete.
  auto* instance = new (ModuleImageData(segment)) Instance{};
  const Status status = Load(instance, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(Instance));
  return STATUS_SUCCESS;
}

const machine::ModuleDescriptor kDescriptor = {"TESTRES", LoadRoutine, sizeof(Instance)};

}  // namespace

TestResolverScript& TestResolverAnswers() {
  return g_script;
}
TestResolverCalls& TestResolverCallCounts() {
  return g_calls;
}
const machine::ModuleDescriptor* TestResolverModule() {
  return &kDescriptor;
}
