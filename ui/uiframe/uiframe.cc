/*
 * Fills a UI module's link when it is loaded, turns a help topic number into its title, and shows
 * help by running the viewer as a module that is loaded for just one call. The title is looked up
 * first, since it decides whether anything is loaded; the viewer then gets a copy of the caller's
 * attach record with that title behind it. The constant title table is the only data kept here, so
 * calls don't depend on each other.
 */
#include "uiframe/uiframe.h"

#include <cstring>

#include "engine/format.h"
#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "engine/vntmodule.h"
#include "tui/tui.h"

namespace {

// The position is the topic number that dialogs pass, so a new title goes at the end, together
// with a higher count. With fewer titles than the count, the last entries would be null and be
// refused like a topic out of range.
const char* const kHelpTitles[kFrameUiHelpTopicCount] = {
    "Vantar ZRA Client for DOS Help",
    "Keys Help",
    "Entry Properties Help",
    "Copy Help",
    "Device Setup Help",
    "Device Settings Help",
    "Advanced Settings Help",
    "Preferences Help",
    "Information Help",
    "Event Log Help",
    "Client Name Help",
    "Server Location Help",
    "Add Server Address Help",
    "Dialing Prefix Help",
    "Add Dialing Prefix Help",
    "Rename Dialing Prefix Help",
    "UNIMODEM Configuration File Help",
    "Import UNIMODEM Configuration Help",
    "Miscellaneous Help",
};

// Room for the program directory and the file name.
constexpr size_t kPathSize = 280;

}  // namespace

uint16_t FrameUiLoadLink(void* link_pointer, const UiProcTable* procedures,
                         Status (*unload)(ModuleLinkHost* link), uint32_t data_size) {
  auto* link = static_cast<ModuleLinkHost*>(link_pointer);
  link->procedures = procedures;
  link->proc_count = kUiProcCount;
  link->instance = nullptr;
  link->unload = unload;
  link->resident_paras = ModuleResidentParas(data_size);
  return STATUS_SUCCESS;
}

const char* FrameUiHelpTitle(uint16_t topic) {
  return topic < kFrameUiHelpTopicCount ? kHelpTitles[topic] : nullptr;
}

void FrameUiShowHelp(TuiScreen* screen, TuiWindow* owner, uint16_t topic,
                     const UiAttachRecord* record) {
  if (record == nullptr) return;
  const char* title = FrameUiHelpTitle(topic);
  if (title == nullptr) {
    TuiBeep(screen, kTuiRefuseHz, kTuiRefuseMs);
    return;
  }
  if (record->load_module == nullptr || record->unload_module == nullptr) return;
  const char* directory =
      record->ini_names.program_directory != nullptr ? record->ini_names.program_directory : "";
  char path[kPathSize];
  ClibFormatTo(path, sizeof path, "%s%s", directory, kDocViewFileName);
  ModuleLinkHost link{};
  const Status loaded = record->load_module(path, &link);
  if (loaded == STATUS_SUCCESS) {
    const auto* table = static_cast<const UiProcTable*>(link.procedures);
    // A module with fewer than the three procedures is not called, but it is still unloaded below.
    if (table != nullptr && link.proc_count >= kUiProcCount) {
      DocViewAttachRecord help{};
      help.head = *record;
      help.title = title;
      // Only an attach that succeeded is followed by run and detach; the results of those two are
      // not looked at.
      if (table->UiAttach(&help.head) == STATUS_SUCCESS) {
        table->UiRun();
        table->UiDetach();
      }
    }
    record->unload_module(&link);
    if (owner != nullptr) TuiRedrawWindow(owner);
    return;
  }
  if (loaded == ERR_NO_MEMORY) {
    TuiMessageBox(screen, owner, kFrameUiHelpNoMemory, title, kTuiMbOk, kTuiColourSmallDialog, -1,
                  -1);
    if (record->log != nullptr) {
      record->log->LogPrintf(kLogClassNormal, kLogEventErrors, "%s", kFrameUiHelpNoMemory);
    }
  }
}
