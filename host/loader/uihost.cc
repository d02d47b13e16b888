// Hosting the UI modules: the attach record's head, and one load, attach, run, detach and unload
// of a UI module.
#include <cstring>
#include <string>

#include "engine/vntmodule.h"
#include "host/loader.h"
#include "host/vntlog.h"

// Clears the head first, so a field not set below reads as zero. The engine tables come from the
// context if it names a set, else from HostEngine(). The head only borrows the context's pointers.
void HostFillAttachHead(const HostContext& context, UiAttachRecord* head) {
  std::memset(head, 0, sizeof *head);
  const HostEngineTables* engine = context.engine != nullptr ? context.engine : &HostEngine();
  head->module = engine->module;
  head->clib = engine->clib;
  head->video = engine->video;
  head->kbd = engine->kbd;
  head->mouse = engine->mouse;
  head->log = context.log;
  head->profile = context.profile;
  head->reserved = nullptr;
  head->engine = engine->procedures;
  head->load_connection = context.load_connection;
  head->load_module = HostLoadModule;
  head->unload_module = HostUnloadModule;
  head->ini_names = context.ini_names;
  head->logon = context.logon;
  head->logon_rest = nullptr;
}

// Blocks until the module's UiRun returns. Each path after a successful load unloads the module
// once.
Status HostRunUiModule(const char* path, const UiAttachRecord* record) {
  ModuleLinkHost link{};
  Status status = HostLoadModule(path, &link);
  if (status != STATUS_SUCCESS) return status;
  const auto* table = static_cast<const UiProcTable*>(link.procedures);
  // The count is tested before the entries, so a table shorter than kUiProcCount is never read
  // past its end.
  if (table == nullptr || link.proc_count < kUiProcCount || table->UiAttach == nullptr ||
      table->UiDetach == nullptr || table->UiRun == nullptr) {
    HostUnloadModule(&link);
    return ERR_BAD_PROC_INDEX;
  }
  status = table->UiAttach(record);
  if (status == STATUS_SUCCESS) {
    // UiRun and UiDetach are called only after a successful attach; UiRun gives no status, so the
    // result is UiAttach's.
    table->UiRun();
    table->UiDetach();
  } else if (record != nullptr && record->log != nullptr) {
    // A module that refuses to attach ends its use with that status; the caller reports it.
    record->log->LogPrintf(kLogClassNormal, kLogEventErrors, "UI module '%s' failed to attach (%u)",
                           path, static_cast<unsigned>(status));
  }
  HostUnloadModule(&link);
  return status;
}

Status HostRunConnectionManager(const HostContext& context) {
  const std::string path =
      HostJoinPath(context.ini_names.program_directory, kHostConnectionManagerFileName);
  // On the stack, yet valid for the module's whole use, because HostRunUiModule returns only after
  // the unload.
  UiAttachRecord head;
  HostFillAttachHead(context, &head);
  return HostRunUiModule(path.c_str(), &head);
}
