// SHRINKC: the reducer module. It has no state of its own beyond its instance: the states and
// memories of both directions belong to the caller, and its open hands out the reducer's table.
#include "pd/shrinkc.h"

#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "engine/status.h"
#include "engine/vntmodule.h"
#include "machine/machine.h"
#include "pd/reducer.h"
#include "pd/stack.h"

namespace {

// The compressor's header points at its tables by their place in the PC's memory.
uint32_t InitCompressor(ReducerState* state, uint32_t power, uint32_t history_bits, void* memory,
                        uint32_t) {
  return ReducerInitCompressorAt(machine::CurrentFarAddress, state, power, history_bits, memory);
}

struct ShrinkcInstance {
  uint16_t load_segment;
};

Status ReducerLoad(void* instance, void* argument);

Status ReducerUnload(void*, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  if (link == nullptr) return ERR_NULL_POINTER;
  link->proc_count = 0;
  link->procedures = nullptr;
  return STATUS_SUCCESS;
}

Status ReducerOpen(void*, void* argument) {
  auto* slot = static_cast<const ReducerApi**>(argument);
  if (slot == nullptr) return ERR_NULL_POINTER;
  *slot = ShrinkcTable();
  return STATUS_SUCCESS;
}

Status ReducerClose(void*, void*) {
  return STATUS_SUCCESS;
}

Status reducerModuleInfo(void*, void* argument) {
  auto* request = static_cast<DriverModuleInfoRequest*>(argument);
  if (request == nullptr || request->buffer == nullptr) return ERR_NULL_POINTER;
  if (request->size < kReducerModuleInfoSize) {
    request->size = kReducerModuleInfoSize;
    return ERR_BUFFER_TOO_SMALL;
  }
  auto* out = static_cast<uint8_t*>(request->buffer);
  std::memset(out, 0, kReducerModuleInfoSize);
  out[0] = static_cast<uint8_t>(kReducerModuleInfoSize);
  out[1] = static_cast<uint8_t>(kReducerModuleInfoSize >> 8);
  out[3] = kReducerModuleClass;
  out[4] = kReducerVersionLow;
  out[5] = kReducerVersionHigh;
  return STATUS_SUCCESS;
}

const ModuleProc kReducerProcTable[kReducerProcCount] = {ReducerLoad, ReducerUnload, ReducerOpen,
                                                         ReducerClose, reducerModuleInfo};

Status ReducerLoad(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  if (link == nullptr) return ERR_NULL_POINTER;
  link->proc_count = kReducerProcCount;
  link->procedures = kReducerProcTable;
  link->instance = instance;
  return STATUS_SUCCESS;
}

// The image's load routine: the instance lives in the image's data area.
uint16_t ShrinkcLoad(void* link, uint16_t segment) {
  auto* instance = new (ModuleImageData(segment)) ShrinkcInstance{};
  instance->load_segment = segment;
  const Status status = ReducerLoad(instance, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(ShrinkcInstance));
  return STATUS_SUCCESS;
}

const machine::ModuleDescriptor kShrinkc = {"SHRINKC", ShrinkcLoad, sizeof(ShrinkcInstance)};

}  // namespace

const machine::ModuleDescriptor* ShrinkcModule() {
  return &kShrinkc;
}

const ReducerApi* ShrinkcTable() {
  static const ReducerApi table = [] {
    ReducerApi api = *ReducerTable();
    api.ReducerInitCompressor = InitCompressor;
    return api;
  }();
  return &table;
}
