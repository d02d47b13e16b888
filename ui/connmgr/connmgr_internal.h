// What the connection manager's parts share: the module's state and the routines the main dialog,
// the session loop and the small dialogs call in each other.
#pragma once

#include <cstdint>

#include "engine/vntvideo.h"
#include "host/connection.h"
#include "host/host.h"
#include "tui/tui.h"

namespace connmgr {

inline constexpr int kPathCount = 5;
inline constexpr uint16_t kPathSize = 280;
inline constexpr uint16_t kTextSize = 256;
inline constexpr uint16_t kVersionSize = 64;
inline constexpr uint16_t kDialSize = 65;
inline constexpr uint16_t kEncryptionSize = 38;
inline constexpr uint16_t kDescriptionSize = 27;
inline constexpr uint16_t kLineSize = 128;
// An entry's whole name as its key in the entry list may hold it.
inline constexpr uint16_t kEntrySize = kTextSize;
inline constexpr int16_t kMainWidth = 76;

struct ModuleData {
  UiAttachRecord head;         // as attached, the paths pointing at the copies below
  UiAttachRecord public_head;  // the same without the logon's password
  char* paths[kPathCount];     // program directory, FARSCOPE.INI, APPSRV.INI, MODULE.INI, MODEM.INI
  TuiTables tables;
  TuiContext context;
  uint16_t session;
  bool session_open;
  char entry[kEntrySize];            // the entry being or last connected
  char connected_entry[kEntrySize];  // the entry whose drivers are loaded, "" for none
  int16_t connected_row;             // its row in the list, -1 for none
  int16_t selection;                 // the row last chosen, -1 for none
  bool drivers_loaded, connected, switch_pending, exit_requested, exit_question, updated;
  bool modem_open;
  // An error or the client's end came from inside the session: the drivers are unloaded at the
  // next point where no driver's code is running.
  bool end_pending;
  bool refresh_main;  // the manager's list and menus still show a connection that ended
  uint16_t last_state;
  bool has_error;
  char error_text[kMsgTextBufferSize];
  VideoModeInfo saved_mode;
  bool version_read;
  char version[kVersionSize + 1];
  char dial[kDialSize];
  char encryption[kEncryptionSize];
  HostConnectionOverride overrides[3];
  char network_support[14];  // 'y' or 'n', then "QMCSETUP.INI"
  bool network_seen;         // an entry with a network transport is listed
  TuiWindow* main_dialog;    // while the manager is shown
  bool ask_client_name;      // posted by the manager's init, run at its first paint
  bool ask_empty_list;
  uint16_t help_topic;  // the topic of F1 in the dialog that is open
};

ModuleData* Data();

// Message boxes in the small dialogs' colour, centred.
uint16_t Ask(TuiScreen* screen, TuiWindow* owner, const char* text, const char* title,
             uint16_t type);
// A help topic through the help viewer; refused while a connection is active.
void ShowHelp(TuiScreen* screen, TuiWindow* owner, uint16_t topic);
void HelpHook(TuiWindow* window, uint16_t help_id);

// Loads, attaches, runs, detaches and unloads a UI module; the load or attach status.
Status RunModule(const char* path, const UiAttachRecord* record);
// The configuration module for one command; its result word, 0xFFFF when it could not run.
uint32_t RunSetup(uint16_t command, char* name, char* second_name);
// The error text of a code through the error-text module (or "Error %u"), logged.
void ErrorText(uint16_t code);
void ErrorBox();
// The prefix and phone number of an entry; ERR_INVALID_PARAMETER when it does not fit.
Status DialString(const char* entry, char* out, uint16_t size);
bool VersionChanged();
// Ends the connection: the log line, the drivers disconnected and unloaded, the version check.
void EndConnection(uint16_t code);
// Stops the session loop from inside the session; the drivers are unloaded at the next idle pass
// or when the session loop has returned.
void EndInsideSession();
// The modem dialog's look at the engine's last state, from the module's idle routine.
void ModemPoll();
// The manager; true when an entry was chosen to connect.
bool ShowManager();
TuiScreen* OpenModemBackdrop(TuiWindow** background);
void CloseModemBackdrop(TuiScreen* screen, TuiWindow* background);

// The small dialogs.
uint16_t RunCopyDialog(TuiWindow* owner, char* name, uint16_t size);
void RunAboutDialog(TuiWindow* owner);
void RunInformationDialog(TuiWindow* owner);
void RunStatusDialog(TuiWindow* owner);
uint16_t RunModemDialog();

}  // namespace connmgr
