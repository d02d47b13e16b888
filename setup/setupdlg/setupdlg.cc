// SETUPDLG.DDL: attach, detach, the run of one command and the load routine. The module keeps its
// copies of the attach record and of the INI file names, the INI writer's state and its toolkit
// context in its data area.
#include <cstring>
#include <new>

#include "engine/format.h"
#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "host/vntprofile.h"
#include "internal.h"
#include "setup/iniwriter.h"
#include "tui/tui.h"
#include "uiframe/uiframe.h"

namespace {

constexpr int kPathCount = 5;

struct ModuleData {
  SetupContext context;     // the head, its file names pointing at the copies below
  char* paths[kPathCount];  // program directory, FARSCOPE.INI, APPSRV.INI, MODULE.INI, MODEM.INI
  uint16_t command;
  char* entry;  // a copy of the entry's name, or null
  char* second_name;
  char* name_out;  // the caller's name buffer, or null
  uint16_t* result_out;
  IniWriterState writer;
  TuiTables tables;
  TuiContext tui;
};

// The module's data segment, set by the load routine.
ModuleData* g_data = nullptr;

// No session work runs while a configuration dialog is open.
void Idle(void*) {}

void HelpHook(TuiWindow* window, uint16_t) {
  if (g_data == nullptr || window == nullptr) return;
  setupdlg::ShowHelp(window->screen, TuiGetTopLevelWindow(window), setupdlg::kHelpEntryProperties,
                     g_data->context);
}

void FreeCopies(ModuleData* d) {
  const VntClib* clib = d->context.head.clib;
  for (char*& path : d->paths) {
    if (path != nullptr) clib->ClibFree(path);
    path = nullptr;
  }
  if (d->entry != nullptr) clib->ClibFree(d->entry);
  d->entry = nullptr;
}

Status Attach(const UiAttachRecord* record) {
  if (g_data == nullptr || record == nullptr || record->clib == nullptr ||
      record->profile == nullptr) {
    return ERR_NULL_POINTER;
  }
  ModuleData& d = *g_data;
  const auto* setup = reinterpret_cast<const SetupDlgAttachRecord*>(record);
  d.context.head = *record;
  const VntClib* clib = record->clib;
  HostIniFileNames& names = d.context.head.ini_names;
  const char** fields[kPathCount] = {&names.program_directory, &names.farscope_ini,
                                     &names.appsrv_ini, &names.module_ini, &names.modem_ini};
  bool copied = true;
  for (int i = 0; i < kPathCount; ++i) {
    d.paths[i] = clib->ClibStrdup(*fields[i] != nullptr ? *fields[i] : "");
    copied = copied && d.paths[i] != nullptr;
    *fields[i] = d.paths[i];
  }
  d.command = setup->command;
  d.entry = nullptr;
  if (copied && setup->entry_name != nullptr) {
    d.entry = clib->ClibStrdup(setup->entry_name);
    copied = d.entry != nullptr;
  }
  // Every dialog needs all five file names: without memory for them the module does not run.
  if (!copied) {
    FreeCopies(&d);
    return ERR_NO_MEMORY;
  }
  d.second_name = setup->second_name;
  d.name_out = setup->entry_name;
  d.result_out = const_cast<uint16_t*>(&setup->result);
  d.context.network_support = setup->network_support != nullptr && setup->network_support[0] == 'y';
  IniWriterAttach(&d.writer, clib, record->profile);
  d.tables = TuiTables{record->video, record->kbd, record->mouse, clib};
  TuiContextInit(&d.tui, &d.tables, Idle, &d);
  return STATUS_SUCCESS;
}

Status Detach() {
  if (g_data != nullptr) FreeCopies(g_data);
  return STATUS_SUCCESS;
}

// Entry Properties (the Part's commands 1, 2 and 4) on its own screen over the desktop window.
uint16_t RunEntryProperties(ModuleData& d, char* name) {
  TuiScreen* screen = nullptr;
  if (TuiOpenScreen(&d.tui, 0, &screen, true) != STATUS_SUCCESS) return kSetupSavedNothing;
  TuiSetHelpHook(screen, HelpHook);
  uint16_t result = kSetupSavedNothing;
  TuiWindow* desktop = nullptr;
  if (TuiCreateWindow(screen, "", 0, kTuiColourBackground, 0, 0, 80, 25, nullptr, TuiDefWindowProc,
                      nullptr, 0, kTuiNoId, &desktop) == STATUS_SUCCESS) {
    TuiShowWindow(desktop, kTuiShowFocus);
    result = SetupEntryProperties(screen, d.context, name);
    TuiDestroyWindow(desktop);
  }
  IniWriterDiscard();
  TuiCloseScreen(screen, false);
  return result;
}

Status Run() {
  if (g_data == nullptr) return ERR_NOT_OPEN;
  ModuleData& d = *g_data;
  const SetupContext& c = d.context;
  uint16_t result = 0;
  char name[kSetupNameSize + 1] = {};
  if (d.entry != nullptr) ClibFormatTo(name, sizeof name, "%s", d.entry);
  switch (d.command) {
    case kSetupCmdDelete:
      result = SetupDeleteEntry(c, name) != 0 ? kSetupDlgDeleteLine : 0;
      break;
    case kSetupCmdCopy:
      if (d.second_name == nullptr || d.second_name[0] == '\0' ||
          std::strlen(d.second_name) > kSetupNameSize ||
          SetupCopyEntry(c, name, d.second_name) == 0) {
        break;
      }
      ClibFormatTo(name, sizeof name, "%s", d.second_name);
      RunEntryProperties(d, name);
      result = kSetupDlgAddLine;
      break;
    case kSetupCmdNew:
      name[0] = '\0';
      result = RunEntryProperties(d, name);
      break;
    case 5:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // Device Setup, Preferences, Event Log Options, Client Name, Server Location, Dialing
      // Prefix and Miscellaneous Options are not part of this module yet: nothing is shown.
      break;
    default:
      result = RunEntryProperties(d, name);
      break;
  }
  c.head.profile->ProfileFlushAll();
  *d.result_out = result;
  if (d.name_out != nullptr) ClibFormatTo(d.name_out, kSetupNameSize + 1, "%s", name);
  return STATUS_SUCCESS;
}

const UiProcTable kProcedures = {Attach, Detach, Run};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  return FrameUiLoadModule<ModuleData, &g_data>(link, segment, &kProcedures);
}

const machine::ModuleDescriptor kDescriptor = {"SETUPDLG", LoadRoutine, sizeof(ModuleData)};

}  // namespace

const machine::ModuleDescriptor* SetupDlgModule() {
  return &kDescriptor;
}
