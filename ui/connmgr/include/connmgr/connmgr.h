// CONNMGR.DDL, the connection manager: the UI module the host runs when no connection entry is
// named. It opens the engine session, shows the manager's entry list, connects the chosen entry
// through the host's connection loader, runs the session loop, comes back over the running session
// on the hotkeys, and runs the configuration module, the help viewer and the error-text module for
// one use each.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace machine {
struct ModuleDescriptor;
}

// The configuration module's file, in the program directory.
inline constexpr char kSetupDlgFileName[] = "setupdlg.ddl";
// The client's version file, in the program directory.
inline constexpr char kConnMgrVersionFileName[] = "version.dat";

// The attach record of the configuration module: the head, then the command and what it changed.
struct SetupDlgAttachRecord {
  UiAttachRecord head;
  uint16_t command;
  uint16_t result;              // kSetupDlg* bits, written by the module
  char* entry_name;             // kHostEntryNameSize + 1 characters; the entry's final name
  char* second_name;            // the new name of a copy
  const char* network_support;  // 'y' or 'n', then the setup file's name
};
inline constexpr uint16_t kSetupDlgAddLine = 1;
inline constexpr uint16_t kSetupDlgDeleteLine = 2;
inline constexpr uint16_t kSetupDlgRewriteLine = 4;

const machine::ModuleDescriptor* ConnMgrModule();
