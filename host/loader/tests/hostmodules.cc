/*
 * Provides small engine and UI modules that the host can load for real while they note what
 * happened to them. The load routines fill the caller's link with tables, an unload routine and a
 * resident size, and the loader later calls that unload routine through the link. Loads, attaches,
 * runs, detaches and unloads are counted in the shared g_calls, so a test resets it before looking
 * at a new sequence. A module has to be both registered with the machine and written as a file
 * from the same descriptor before the loader can start it.
 */
#include "hostmodules.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmodule.h"
#include "machine/machine.h"

namespace {

HostTestCalls g_calls;
// Stands where the engine's procedure table would; nothing calls through it.
const uint64_t kProcedures = 0;

// Rounds up to a multiple of 16, the size of a paragraph: 16 stays 16, 17 becomes 32.
size_t Align(size_t n) {
  return (n + 15) & ~size_t{15};
}

// Must agree with the layout in StartEngine: the C library's state at offset 0, the keyboard's at
// the next paragraph boundary behind it.
uint32_t EngineDataSize() {
  return static_cast<uint32_t>(Align(ClibStateSize()) + Align(KbdStateSize()));
}

Status EngineUnload(ModuleLinkHost*) {
  ++g_calls.engine_unloads;
  // The keyboard library was given the C library's table, so it is shut down first.
  KbdShutdown();
  ClibShutdown();
  return STATUS_SUCCESS;
}

// Builds the libraries in the image's data area and fills the host form of the link, as the
// engine's start-up does with the tables the host uses.
uint16_t StartEngine(void* link_pointer, uint16_t segment, bool fail) {
  auto* link = static_cast<ModuleLinkHost*>(link_pointer);
  ++g_calls.engine_loads;
  // Only the pointer is kept; the text belongs to the loader's state and changes with the next
  // HostLoadEngine.
  g_calls.last_ddl_directory = link->ddl_directory;
  auto* data = static_cast<uint8_t*>(ModuleImageData(segment));
  Status status = ClibInit(data, link->log);
  if (status == STATUS_SUCCESS)
    status = KbdInit(data + Align(ClibStateSize()), ClibTable(), link->log);
  link->procedures = &kProcedures;
  link->clib = ClibTable();
  link->kbd = KbdTable();
  // Set even when the start-up failed, because the loader undoes a failed load through this
  // routine.
  link->unload = EngineUnload;
  link->resident_paras = ModuleResidentParas(EngineDataSize());
  // The forced failure comes after the libraries are built, so the unload has real state to take
  // down.
  return fail ? kHostTestEngineFailure : status;
}

uint16_t LoadEngine(void* link, uint16_t segment) {
  return StartEngine(link, segment, false);
}
uint16_t LoadFailingEngine(void* link, uint16_t segment) {
  return StartEngine(link, segment, true);
}

// Borrowed from the caller between Attach and Detach, so the record must outlive the run.
const UiAttachRecord* g_record = nullptr;

void Say(const char* what) {
  if (g_record != nullptr && g_record->clib != nullptr) g_record->clib->ClibPrintf("UI %s\n", what);
}

Status Attach(const UiAttachRecord* record) {
  ++g_calls.attaches;
  g_calls.events += "attach ";
  // A copy, so tests can read the fields after the detach.
  g_calls.last_record = *record;
  g_record = record;
  const HostIniFileNames& n = record->ini_names;
  const HostLogonBlock& l = record->logon;
  if (record->clib != nullptr) {
    record->clib->ClibPrintf("UI attach\nUI files %s|%s|%s|%s|%s|%s\n", n.program_directory,
                             n.farscope_ini, n.appsrv_ini, n.module_ini, n.modem_ini, n.log_file);
    record->clib->ClibPrintf("UI logon %s|%s|%s|%s|%s|%s\n", l.client_name, l.user_name, l.domain,
                             l.password, l.work_directory, l.initial_program);
  }
  return STATUS_SUCCESS;
}

Status RefuseAttach(const UiAttachRecord* record) {
  ++g_calls.attaches;
  g_calls.events += "attach ";
  g_calls.last_record = *record;
  g_record = nullptr;
  return kHostTestAttachFailure;
}

// The process's arguments after the program's own word, as /proc/self/cmdline shows them to
// anyone on the system (NULs as '|').
std::string ShownArguments() {
  // Each argument ends in a NUL, so "prog", "a", "b" comes out as "a|b|"; an unreadable file gives
  // an empty string.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t first = text.find('\0');
  text = first == std::string::npos ? std::string() : text.substr(first + 1);
  for (char& c : text) c = c == '\0' ? '|' : c;
  return text;
}

Status Run() {
  ++g_calls.runs;
  g_calls.events += "run ";
  Say("run");
  if (g_record != nullptr && g_record->clib != nullptr) {
    g_record->clib->ClibPrintf("UI cmdline %s\n", ShownArguments().c_str());
  }
  return STATUS_SUCCESS;
}

Status Detach() {
  ++g_calls.detaches;
  g_calls.events += "detach ";
  Say("detach");
  g_record = nullptr;
  return STATUS_SUCCESS;
}

Status UiUnload(ModuleLinkHost*) {
  ++g_calls.ui_unloads;
  g_calls.events += "unload ";
  return STATUS_SUCCESS;
}

const UiProcTable kUiTable = {Attach, Detach, Run};
const UiProcTable kRefusingTable = {RefuseAttach, Detach, Run};

uint16_t LoadUi(void* link_pointer, uint16_t, const UiProcTable* table, uint16_t count) {
  auto* link = static_cast<ModuleLinkHost*>(link_pointer);
  link->proc_count = count;
  link->procedures = table;
  link->instance = nullptr;
  link->unload = UiUnload;
  link->resident_paras = ModuleResidentParas(16);
  return STATUS_SUCCESS;
}

uint16_t LoadGoodUi(void* link, uint16_t segment) {
  return LoadUi(link, segment, &kUiTable, kUiProcCount);
}
uint16_t LoadRefusingUi(void* link, uint16_t segment) {
  return LoadUi(link, segment, &kRefusingTable, kUiProcCount);
}
// The table is complete, but the count of 2 is below kUiProcCount, and the host must go by the
// count.
uint16_t LoadBadUi(void* link, uint16_t segment) {
  return LoadUi(link, segment, &kUiTable, 2);
}

// Built on first use, since its size comes from calls into the libraries; the static keeps the
// returned pointer valid.
const machine::ModuleDescriptor& EngineDescriptor() {
  static const machine::ModuleDescriptor d = {"HOSTENG", LoadEngine, EngineDataSize()};
  return d;
}
const machine::ModuleDescriptor& FailingEngineDescriptor() {
  static const machine::ModuleDescriptor d = {"HOSTENGF", LoadFailingEngine, EngineDataSize()};
  return d;
}
const machine::ModuleDescriptor kUi = {"HOSTUI", LoadGoodUi, 16};
const machine::ModuleDescriptor kRefusingUi = {"HOSTUIF", LoadRefusingUi, 16};
const machine::ModuleDescriptor kBadUi = {"HOSTUIB", LoadBadUi, 16};

}  // namespace

const machine::ModuleDescriptor* HostTestEngine() {
  return &EngineDescriptor();
}
const machine::ModuleDescriptor* HostTestFailingEngine() {
  return &FailingEngineDescriptor();
}
const machine::ModuleDescriptor* HostTestUi() {
  return &kUi;
}
const machine::ModuleDescriptor* HostTestRefusingUi() {
  return &kRefusingUi;
}
const machine::ModuleDescriptor* HostTestBadUi() {
  return &kBadUi;
}

HostTestCalls& HostTestCallLog() {
  return g_calls;
}
void HostTestResetCalls() {
  g_calls = HostTestCalls{};
}
const EngProcedureTable* HostTestEngineProcedures() {
  return reinterpret_cast<const EngProcedureTable*>(&kProcedures);
}

std::vector<const machine::ModuleDescriptor*> HostTestModules() {
  return {HostTestEngine(), HostTestFailingEngine(), &kUi, &kRefusingUi, &kBadUi};
}

bool RegisterHostTestModules(machine::Machine& pc) {
  bool ok = true;
  // Register stands before ok, so one refusal does not keep the remaining modules from being
  // registered.
  for (const machine::ModuleDescriptor* d : HostTestModules()) ok = pc.modules().Register(*d) && ok;
  return ok;
}

bool WriteHostTestModuleFile(const machine::ModuleDescriptor& module, const std::string& path) {
  const ModuleFileLayout layout = ModuleFileLayoutOf(module);
  uint32_t size = 0;
  // With no buffer this call only fetches the size; the second call's status decides.
  ModuleFileEncode(layout, nullptr, 0, &size);
  std::vector<uint8_t> bytes(size);
  if (ModuleFileEncode(layout, bytes.data(), size, &size) != STATUS_SUCCESS) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first, so the file is closed even after a short write, and a failed final flush
  // counts as failure.
  return std::fclose(f) == 0 && ok;
}
