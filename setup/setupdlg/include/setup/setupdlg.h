// SETUPDLG.DDL, the configuration module. The connection manager loads it for one command, attaches
// it with a SetupDlgAttachRecord, runs it and unloads it again. One run opens one dialog (Delete
// opens none), writes what the user changed into APPSRV.INI through the INI writer and reports in
// the record's result word which change the manager's entry list must show.
//
// The entry routines below are what the commands run; the tests call them directly over a screen
// of their own.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace machine {
struct ModuleDescriptor;
}

struct TuiScreen;

// The commands of the attach record.
inline constexpr uint16_t kSetupCmdNew = 1;
inline constexpr uint16_t kSetupCmdCopy = 2;
inline constexpr uint16_t kSetupCmdDelete = 3;
inline constexpr uint16_t kSetupCmdProperties = 4;

// What Entry Properties gives back.
inline constexpr uint16_t kSetupSavedNothing = 0;
inline constexpr uint16_t kSetupSavedNew = 1;
inline constexpr uint16_t kSetupSavedRenamed = 3;
inline constexpr uint16_t kSetupSavedChanged = 4;

// The longest entry name.
inline constexpr uint16_t kSetupNameSize = kHostEntryNameSize;

// What the dialogs work with: the attach record's head (tables, the host's routines and the INI
// file names) and whether the connection manager allows network transports.
struct SetupContext {
  UiAttachRecord head;
  bool network_support;
};

// Why a name cannot be an entry's new name.
enum class SetupNameProblem {
  kNone,
  kEmpty,
  kCharacter,  // a character that file names or the entry file's lines cannot hold
  kInUse,      // a reserved section name, or a section APPSRV.INI already has
};
// Checks a name that is to become an entry's (new) name: bounded, no refused character, and no
// section of APPSRV.INI that exists or is reserved for the client's own settings.
SetupNameProblem SetupCheckNewName(const SetupContext& context, const char* name);

// Deletes the entry's list key and section and commits APPSRV.INI: 1, or 0 when nothing changed.
uint16_t SetupDeleteEntry(const SetupContext& context, const char* name);
// Lists `to` and copies the section of `from` into it, then commits APPSRV.INI: 1, or 0 when the
// name is refused or the copy could not be made (nothing changed then).
uint16_t SetupCopyEntry(const SetupContext& context, const char* from, const char* to);

// The Entry Properties dialog on `name` (empty for a new entry; kSetupNameSize + 1 characters,
// the entry's final name afterwards): kSetupSaved*.
uint16_t SetupEntryProperties(TuiScreen* screen, const SetupContext& context, char* name);

const machine::ModuleDescriptor* SetupDlgModule();
