// CONNMGR.DDL. The module keeps its state, its toolkit context and copies of the attach record's
// paths in its data area. The engine calls the status callback from inside EngRun and EngPoll;
// the manager and the modem dialog then run inside that call, with EngPoll as their idle work.
#include "connmgr/connmgr.h"

#include <cstring>
#include <new>

#include "connmgr_internal.h"
#include "engine/format.h"
#include "engine/modfile.h"
#include "engine/sesscore.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntlog.h"
#include "engine/vntmodule.h"
#include "engine/vntvideo.h"
#include "host/connection.h"
#include "host/loader.h"
#include "host/vntprofile.h"
#include "tui/tui.h"
#include "uiframe/entries.h"
#include "uiframe/uiframe.h"

namespace connmgr {

namespace {

// Lets the user pick a server entry in a dialog, makes the connection, and shows the dialog again
// when the session is over. Attach stores the host's services in the module data; Run then repeats
// Connect, the engine's session loop, EndConnection and ErrorBox until exit_requested is set.
// Inside that loop StatusCallback receives hotkeys and connection events, and may open the same
// dialog over the session. Dialog, callback and loop talk through flags in ModuleData, such as
// drivers_loaded, switch_pending and end_pending, so the order in which these are set and cleared
// decides what Run does next.
constexpr char kAppTitle[] = "Vantar ZRA Client for DOS";
constexpr char kExitTitle[] = "Exit Vantar ZRA Client";
constexpr uint16_t kListId = 302;
// RunSetup returns this in place of the module's result bits. Its low sixteen bits are all set, so
// a test for a flag among them would succeed; compare with this value before looking at single
// bits.
constexpr uint32_t kSetupLoadFailed = 0xFFFF;

// Menu commands.
enum : uint16_t {
  // Menu items, KeyCommand and the dialog itself all send these ids as command messages to
  // MainCommand, which also receives the button ids and kListId, so the values must not collide
  // with those.
  kCmdNew = 30,
  kCmdCopy = 31,
  kCmdDelete = 32,
  kCmdProperties = 33,
  kCmdDeviceSetup = 34,
  kCmdConnect = 35,
  kCmdDisconnect = 36,
  kCmdExit = 37,
  kCmdStatus = 38,
  kCmdInformation = 40,
  kCmdPreferences = 41,
  kCmdEventLog = 42,
  kCmdGeneralHelp = 44,
  kCmdAbout = 45,
  kCmdKeysHelp = 46,
  kCmdClientName = 47,
  kCmdServerLocation = 48,
  kCmdDialingPrefix = 49,
  kCmdMiscellaneous = 50,
};

constexpr char kConnectText[] = "&Connect...      Enter";
constexpr char kSwitchText[] = "Swit&ch To...    Enter";

// The row with a null text ends the table. FillList fills the list later, and SetConnectedMenus
// replaces the text of the OK button, whose width must also hold "Switch To...".
const TuiDialogItem kMainItems[] = {
    {kTuiNoId,
     2,
     3,
     70,
     1,
     kTuiWsStaticLeft,
     kTuiItemGroup,
     {0, 0},
     0,
     "Select a Vantar Server to connect to and press ENTER."},
    {kTuiNoId,
     5,
     5,
     68,
     1,
     kTuiWsStaticLeft,
     0,
     {0, 0},
     0,
     "Description                                Vantar Server"},
    {kListId, 1, 6, 74, 14, kTuiWsList, kTuiItemTabStop, {0, 0}, 0, ""},
    {kTuiIdOk,
     10,
     20,
     15,
     1,
     kTuiWsButton,
     kTuiItemDefault | kTuiItemGroup | kTuiItemTabStop,
     {0, 0},
     0,
     "Connect..."},
    {kTuiIdCancel, 30, 20, 15, 1, kTuiWsButton, kTuiItemTabStop, {0, 0}, 0, "Exit"},
    {kTuiIdHelp, 50, 20, 15, 1, kTuiWsButton, kTuiItemTabStop, {0, 0}, 0, "Help"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};

// SETUPDLG's command number for a menu command, 0 for none.
uint16_t SetupCommand(uint16_t command) {
  // The two sets of numbers are independent: kCmdPreferences is 41 in the menu and 10 for the
  // module. A new setup command needs a case here as well as in MainCommand, or the module would
  // be started with 0.
  switch (command) {
    case kCmdNew:
      return 1;
    case kCmdCopy:
      return 2;
    case kCmdDelete:
      return 3;
    case kCmdProperties:
      return 4;
    case kCmdDeviceSetup:
      return 5;
    case kCmdPreferences:
      return 10;
    case kCmdEventLog:
      return 11;
    case kCmdClientName:
      return 12;
    case kCmdServerLocation:
      return 13;
    case kCmdDialingPrefix:
      return 14;
    case kCmdMiscellaneous:
      return 15;
    default:
      return 0;
  }
}

// Attach, Detach and StatusCallback test this for null; the other functions that use it rely on it
// being set.
ModuleData* g_data = nullptr;

const UiAttachRecord& Head() {
  return g_data->head;
}

// The log service may be absent, as Attach does not insist on it; the event is then dropped.
void Log(uint32_t event, const char* format, const char* text) {
  if (Head().log != nullptr) Head().log->LogPrintf(kLogClassNormal, event, format, text);
}

// ---- The toolkit's idle work and the screens ------------------------------------------------

void UnmarkConnected(TuiWindow* dialog);
void SetConnectedMenus(TuiWindow* dialog);

// A connection that ended inside the session is taken down here, where no driver's code runs.
// A manager shown over it shows it ended once the manager is the front window again (drawing
// its list before that would draw over the dialog in front).
void FinishPendingEnd() {
  ModuleData& d = *g_data;
  if (d.end_pending) {
    // Cleared before the work, so that a nested call would find nothing left to end.
    d.end_pending = false;
    EndConnection(0);
    // Only an open manager has a list to bring up to date.
    d.refresh_main = d.main_dialog != nullptr;
  }
  TuiWindow* dialog = d.main_dialog;
  if (d.refresh_main && dialog != nullptr && dialog->screen->active_window == dialog) {
    d.refresh_main = false;
    UnmarkConnected(dialog);
    SetConnectedMenus(dialog);
  }
}

// The toolkit calls this while a dialog waits, because Attach hands it to TuiContextInit. A
// pending end is finished first, so the drivers are unloaded before the session is polled again.
// EngPoll may itself call StatusCallback, and an end requested there waits for the next turn.
// Without an open session there is no handle to poll.
void Idle(void*) {
  FinishPendingEnd();
  ModemPoll();
  if (g_data->session_open) Head().engine->EngPoll(g_data->session);
}

// A screen with its full-screen background, the keyboard in character mode.
struct Backdrop {
  TuiScreen* screen = nullptr;
  TuiWindow* background = nullptr;
};

// On false the caller has nothing to close, though the keyboard is already in character mode. A
// background that cannot be created is not a failure: the screen is used without it, and
// CloseBackdrop tests for that.
bool OpenBackdrop(Backdrop* b) {
  Head().kbd->KbdSetMode(kKbdModeCharacters);
  if (TuiOpenScreen(&g_data->context, 0, &b->screen, true) != STATUS_SUCCESS) return false;
  TuiSetHelpHook(b->screen, HelpHook);
  if (TuiCreateWindow(b->screen, "", kTuiWsVisible, kTuiColourBackground, 0, 0, 80, 25, nullptr,
                      nullptr, nullptr, 0, kTuiNoId, &b->background) == STATUS_SUCCESS) {
    TuiShowWindow(b->background, kTuiShowPaint);
  } else {
    b->background = nullptr;
  }
  return true;
}

// The background is a window of this screen, so it must go before the screen does.
void CloseBackdrop(Backdrop* b) {
  if (b->background != nullptr) TuiDestroyWindow(b->background);
  TuiCloseScreen(b->screen, false);
  Head().video->VideoClearScreen();
}

}  // namespace

uint16_t Ask(TuiScreen* screen, TuiWindow* owner, const char* text, const char* title,
             uint16_t type) {
  return TuiMessageBox(screen, owner, text, title, type, kTuiColourSmallDialog, -1, -1);
}

void ShowHelp(TuiScreen* screen, TuiWindow* owner, uint16_t topic) {
  // From the start of Connect until EndConnection has unloaded the drivers, a message takes the
  // place of the help viewer.
  if (g_data->drivers_loaded) {
    Ask(screen, owner, kFrameUiHelpNoMemory, kAppTitle, kTuiMbOk);
    return;
  }
  FrameUiShowHelp(screen, owner, topic, &g_data->public_head);
}

// The id passed by the toolkit is ignored: the topic is whatever the current dialog has put into
// help_topic. The help belongs to the top-level window even when a child has the focus.
void HelpHook(TuiWindow* window, uint16_t) {
  ShowHelp(window->screen, TuiGetTopLevelWindow(window), g_data->help_topic);
}

ModuleData* Data() {
  return g_data;
}

// ---- Texts and the error box ----------------------------------------------------------------

void ErrorText(uint16_t code) {
  // Leaves a text in every case. The buffer is emptied and lent to the message module; if the path
  // does not fit, the module cannot be run or it writes nothing, the number itself is shown, such
  // as "Error 1030" for code 1030.
  char* text = g_data->error_text;
  text[0] = '\0';
  char path[kPathSize];
  // A path that fills the buffer counts as cut, so no module is loaded from a shortened name.
  if (ClibFormatTo(path, sizeof path, "%s%s", Head().ini_names.program_directory,
                   kMsgTextFileName) < static_cast<int>(sizeof path) - 1) {
    MsgTextAttachRecord record{};
    record.head = g_data->public_head;
    record.code = code;
    record.text = text;
    record.session = g_data->session;
    record.entry_name = g_data->entry;
    record.appsrv_ini = Head().ini_names.appsrv_ini;
    RunModule(path, &record.head);
    // The module gets only a pointer, so the last byte is set here to end the text whatever was
    // written.
    text[kMsgTextBufferSize - 1] = '\0';
  }
  if (text[0] == '\0') ClibFormatTo(text, kMsgTextBufferSize, "Error %u", unsigned{code});
  Log(kLogEventErrors, "%s", text);
  // StatusCallback and Run look at this flag before they ask for a text, so the first error of a
  // connection is the one shown.
  g_data->has_error = true;
}

void ErrorBox() {
  if (!g_data->has_error) return;
  // Keys typed for the session must not answer the box.
  Head().kbd->KbdFlush();
  Head().kbd->KbdSetMode(kKbdModeCharacters);
  uint16_t row = 0, column = 0;
  VideoCursorInfo cursor{};
  // The cursor's place and shape are read before the box is opened and put back at the end, even
  // when no screen could be opened.
  Head().video->VideoGetCursorPos(&row, &column);
  Head().video->VideoGetCursorType(&cursor);
  TuiScreen* screen = nullptr;
  if (TuiOpenScreen(&g_data->context, 0, &screen, false) == STATUS_SUCCESS) {
    TuiMessageBox(screen, nullptr, g_data->error_text, "Error", kTuiMbOk, kTuiColourSmallDialog, -1,
                  -1);
    TuiCloseScreen(screen, false);
  }
  Head().video->VideoSetCursorType(&cursor);
  Head().video->VideoSetCursorPos(row, column);
}

// Runs a module from load to unload and returns the status of loading or attaching. What UiRun
// returns is not passed on, so a caller finds the outcome in its own record. Detach is called only
// after a successful attach; a module that refuses must have cleaned up by itself, as Attach in
// this module does with its paths. The procedure count is checked first, since a shorter table
// would lack entries called here.
Status RunModule(const char* path, const UiAttachRecord* record) {
  ModuleLinkHost link{};
  const Status loaded = Head().load_module(path, &link);
  if (loaded != STATUS_SUCCESS) return loaded;
  const auto* table = static_cast<const UiProcTable*>(link.procedures);
  Status status = ERR_BAD_PROC_INDEX;
  if (table != nullptr && link.proc_count >= kUiProcCount) {
    status = table->UiAttach(record);
    if (status == STATUS_SUCCESS) {
      table->UiRun();
      table->UiDetach();
    }
  }
  Head().unload_module(&link);
  return status;
}

// Both names are buffers lent to the module until it returns, and EditEntry reads the first one
// again afterwards. They may be null for commands that concern no entry. A path that does not fit
// and a module that fails to start give the same result.
uint32_t RunSetup(uint16_t command, char* name, char* second_name) {
  char path[kPathSize];
  if (ClibFormatTo(path, sizeof path, "%s%s", Head().ini_names.program_directory,
                   kSetupDlgFileName) >= static_cast<int>(sizeof path) - 1) {
    return kSetupLoadFailed;
  }
  SetupDlgAttachRecord record{};
  record.head = Head();
  record.command = command;
  record.entry_name = name;
  record.second_name = second_name;
  record.network_support = g_data->network_support;
  if (RunModule(path, &record.head) != STATUS_SUCCESS) return kSetupLoadFailed;
  return record.result;
}

// ---- Version check ---------------------------------------------------------------------------

bool VersionChanged() {
  // Compares the version file with the text kept from the first call, which Run makes before the
  // manager opens and which answers false. Once a difference has been seen the answer stays true,
  // even if the file changes back. With "1" kept at the start and "2" read later, updated is set.
  if (g_data->updated) return true;
  char path[kPathSize];
  ClibFormatTo(path, sizeof path, "%s%s", Head().ini_names.program_directory,
               kConnMgrVersionFileName);
  char text[kVersionSize + 1] = {};
  bool present = false;
  ClibStream* file = Head().clib->ClibFileOpen(path, "rb");
  if (file != nullptr) {
    const uint16_t n = Head().clib->ClibFileRead(text, 1, kVersionSize, file);
    // The array has one byte more than is read, and the cap keeps the closing zero inside it.
    text[n <= kVersionSize ? n : kVersionSize] = '\0';
    Head().clib->ClibFileClose(file);
    present = true;
  }
  // If there was no file at this point the kept text is empty, so a non-empty file that appears
  // later counts as an update. A file that is missing later does not.
  if (!g_data->version_read) {
    std::memcpy(g_data->version, text, sizeof text);
    g_data->version_read = true;
    return false;
  }
  if (present && std::strcmp(text, g_data->version) != 0) g_data->updated = true;
  return g_data->updated;
}

// ---- Connecting and ending a connection ------------------------------------------------------

Status DialString(const char* entry, char* out, uint16_t size) {
  const VntProfile* profile = Head().profile;
  const char* appsrv = Head().ini_names.appsrv_ini;
  char current[kTextSize], prefix[kTextSize], number[kTextSize];
  // The prefix takes two lookups: the first yields the name of the current one, and that name is
  // the key in the "Dialing Prefixes" section. A prefix stored as "No Prefix" means none.
  profile->ProfileGetString("Farscope", "Current Dialing Prefix", "", current, sizeof current,
                            appsrv);
  profile->ProfileGetString("Dialing Prefixes", current, "", prefix, sizeof prefix, appsrv);
  if (std::strcmp(prefix, "No Prefix") == 0) prefix[0] = '\0';
  profile->ProfileGetString(entry, "PhoneNumber", "", number, sizeof number, appsrv);
  // A number is never dialled cut: one that does not fit is refused.
  if (std::strlen(prefix) + std::strlen(number) >= size) return ERR_INVALID_PARAMETER;
  ClibFormatTo(out, size, "%s%s", prefix, number);
  return STATUS_SUCCESS;
}

namespace {

Status Connect() {
  ModuleData& d = *g_data;
  // Set before anything can fail: Run calls EndConnection after a failed Connect as well, and
  // without this flag it would neither disconnect nor unload what was loaded so far.
  d.drivers_loaded = true;
  d.switch_pending = false;
  // Becomes true only with the engine's connected event, so an attempt that fails earlier is not
  // logged as a disconnection.
  d.connected = false;
  Status status = DialString(d.entry, d.dial, sizeof d.dial);
  if (status != STATUS_SUCCESS) return status;
  char level[kEncryptionSize];
  // The entry names a level, "Basic" when it has none, and the module settings translate that
  // level into the value for EncryptionDLL. A level without a line there gives an empty value.
  Head().profile->ProfileGetString(d.entry, "EncryptionLevelSession", "Basic", level, sizeof level,
                                   Head().ini_names.appsrv_ini);
  Head().profile->ProfileGetString("EncryptionLevelSession", level, "", d.encryption,
                                   sizeof d.encryption, Head().ini_names.module_ini);
  // The overrides point into the module data, not at locals, so the texts stay valid after Connect
  // returns. The pair of nulls ends the list.
  d.overrides[0] = HostConnectionOverride{"PhoneNumber", d.dial};
  d.overrides[1] = HostConnectionOverride{"EncryptionDLL", d.encryption};
  d.overrides[2] = HostConnectionOverride{nullptr, nullptr};
  // While the drivers load, OutOfMemory's box is switched off and a failure shows only in the
  // status. The previous handler must be back before the early return below.
  const ClibOutOfMemoryProc handler = Head().clib->ClibSetOutOfMemoryHandler(nullptr);
  status = Head().load_connection != nullptr
               ? Head().load_connection(d.session, d.entry, d.overrides,
                                        Head().ini_names.appsrv_ini, Head().ini_names.module_ini,
                                        Head().ini_names.modem_ini, Head().ini_names.farscope_ini)
               : ERR_DDL_NOT_FOUND;
  Head().clib->ClibSetOutOfMemoryHandler(handler);
  if (status != STATUS_SUCCESS) return status;
  status = Head().engine->EngConnect(d.session);
  if (status != STATUS_SUCCESS && Head().log != nullptr) {
    Head().log->LogPrintf(kLogClassNormal, kLogEventErrors, "Error Connecting to '%s'", d.entry);
  }
  return status;
}

}  // namespace

// Can be called again without harm: connected guards the log line, and drivers_loaded the rest.
// The log line uses d.entry, so a caller that switches to another server must not overwrite the
// name before this call.
void EndConnection(uint16_t) {
  ModuleData& d = *g_data;
  if (d.connected) {
    Log(kLogEventConnect, "DISCONNECTED from '%s'", d.entry);
    d.connected = false;
  }
  if (!d.drivers_loaded) return;
  Head().engine->EngDisconnect(d.session);
  Head().engine->EngUnloadDrivers(d.session);
  d.connected_entry[0] = '\0';
  d.drivers_loaded = false;
  // An updated client must not start another connection, so the end of this one also makes Run
  // leave its loop.
  if (VersionChanged()) d.exit_requested = true;
}

// The callback can run inside a driver's call (a virtual driver dispatching its error): the
// session loop is stopped here, and the drivers are unloaded where none of them runs.
void EndInsideSession() {
  ModuleData& d = *g_data;
  if (!d.drivers_loaded) return;
  Head().engine->EngDisconnect(d.session);
  // FinishPendingEnd acts on this while a dialog idles; otherwise Run calls EndConnection once
  // EngRun has returned. Until then drivers_loaded stays true, so the menus still treat the
  // connection as up.
  d.end_pending = true;
}

// ---- The status callback --------------------------------------------------------------------

namespace {

// Turns engine events into flags and dialogs. Codes from 1000 up are errors, of which the first
// gets its text and ends the session; later ones are dropped while has_error is set, so they
// cannot replace the message that explains the failure.
uint16_t StatusCallback(uint16_t, uint16_t code, uint16_t, uint16_t) {
  ModuleData* d = g_data;
  if (d == nullptr) return 0;
  switch (code) {
    case ENG_EVENT_CONNECTED:
      if (!d->connected) {
        Log(kLogEventConnect, "CONNECTED to '%s'", d->entry);
        d->connected = true;
      }
      return 0;
    case ENG_EVENT_TTY_CONNECTED:
      return 0;
    case ENG_EVENT_MODEM_INITIALIZING:
      // The modem dialog polls the engine while it waits, so this event can arrive again while it
      // is open; the test keeps a second dialog from opening over it.
      if (!d->modem_open) {
        d->last_state = code;
        RunModemDialog();
      }
      return 0;
    case ENG_EVENT_BROKEN_BY_HOST:
    case ENG_EVENT_BROKEN_BY_CLIENT:
      // The session is over: the session loop stops, and the drivers go once it has returned.
      d->last_state = code;
      EndInsideSession();
      return 0;
    case ENG_EVENT_HOTKEY2:
      // Nothing is asked yet: MainProc puts the question when the manager opened below is painted.
      d->exit_question = true;
      [[fallthrough]];
    case ENG_EVENT_HOTKEY1:
      // If an entry was chosen and the drivers are gone, ConnectSelected has already ended the old
      // connection, and switch_pending makes Run connect at once without showing the manager
      // again. If the drivers are still loaded, the user went back to the running session and
      // nothing changes.
      if (ShowManager() && !d->drivers_loaded) d->switch_pending = true;
      return 0;
    default:
      break;
  }
  if (code >= 1000) {
    if (!d->has_error) {
      ErrorText(code);
      EndInsideSession();
    }
    return 0;
  }
  if (code == 0 || (code >= 5 && code <= 18) || code == ENG_EVENT_IDLE ||
      code == ENG_EVENT_SESSION_READY) {
    d->last_state = code;
  }
  return 0;
}

// Attach installs this as the C library's handler. It can be called when no dialog is open, so it
// opens a screen of its own, and gives up quietly if even that fails.
void OutOfMemory() {
  TuiScreen* screen = nullptr;
  if (TuiOpenScreen(&g_data->context, 0, &screen, false) != STATUS_SUCCESS) return;
  Ask(screen, nullptr,
      "There is not enough memory to continue.  Exit the Vantar ZRA client and free up additional "
      "memory before running the Vantar ZRA client.",
      kAppTitle, kTuiMbOk);
  TuiCloseScreen(screen, false);
}

// ---- The main dialog ------------------------------------------------------------------------

TuiWindow* List(TuiWindow* dialog) {
  return TuiGetDlgItem(dialog, kListId);
}

// The entry's line: marker, name cut to 40 characters, description.
void EntryLine(const char* name, bool marked, char* line, uint16_t size) {
  ModuleData& d = *g_data;
  char transport[kFrameUiTransportNameSize + 1];
  Head().profile->ProfileGetString(name, "TransportDriver", kFrameUiDefaultTransport, transport,
                                   sizeof transport, Head().ini_names.appsrv_ini);
  char description[kDescriptionSize + 1];
  // An entry without a serial device shows its address, and its mere presence turns network
  // support on, whatever the setting read by InitMain says. A serial entry shows its phone number,
  // or its device name if it has no number.
  if (!FrameUiUsesSerialDevice(Head(), name, transport)) {
    FrameUiGetEntryString(Head(), name, transport, "Address", description, sizeof description);
    d.network_support[0] = 'y';
    d.network_seen = true;
  } else if (!FrameUiGetEntryString(Head(), name, nullptr, "PhoneNumber", description,
                                    sizeof description)) {
    FrameUiGetEntryString(Head(), name, nullptr, "DeviceName", description, sizeof description);
  }
  char shown[kHostEntryNameSize + 1];
  ClibFormatTo(shown, sizeof shown, "%s", name);
  // Other code depends on this layout: the marker is at index 1, where UnmarkConnected looks for
  // it, and the name starts at index 3, where Renumber compares it.
  ClibFormatTo(line, size, " %c %-40s %-27s", marked ? '*' : ' ', shown, description);
}

// The full name of the entry at a list row: the key of its line of the entry list (item data is
// its 1-based position there), so that names longer than the line shows stay whole.
bool RowName(TuiWindow* list, int16_t row, char* name, uint16_t size) {
  name[0] = '\0';
  if (row < 0) return false;
  const int32_t position =
      TuiSendMessage(list, kTuiListGetItemData, static_cast<uint16_t>(row), 0, 0, nullptr);
  char* block = nullptr;
  // Positions start at 1, so 0 or less means that the row has no usable item data.
  if (position <= 0 || !FrameUiReadEntryList(Head(), &block)) return false;
  int32_t at = 1;
  bool found = false;
  // The block is a run of zero-ended lines closed by an empty one, hence the step of length plus
  // one.
  for (const char* line = block; *line != '\0' && !found; line += std::strlen(line) + 1, ++at) {
    if (at != position) continue;
    char* key = FrameUiKeyOfLine(Head(), line);
    if (key == nullptr) break;
    found = ClibFormatTo(name, size, "%s", key) < size - 1 || std::strlen(key) < size;
    Head().clib->ClibFree(key);
  }
  Head().clib->ClibFree(block);
  return found && name[0] != '\0';
}

int16_t Selection(TuiWindow* dialog) {
  return static_cast<int16_t>(TuiSendMessage(List(dialog), kTuiListGetSelection, 0, 0, 0, nullptr));
}

// Rebuilds the item data after rows went: each row's position in the entry list again.
void Renumber(TuiWindow* dialog) {
  TuiWindow* list = List(dialog);
  const int32_t count = TuiSendMessage(list, kTuiListGetCount, 0, 0, 0, nullptr);
  char* block = nullptr;
  if (!FrameUiReadEntryList(Head(), &block)) return;
  // Item data of the rows behind a deleted line is too high by one or more, and RowName would then
  // return another entry's name. Each row is therefore looked up by the name it shows.
  for (int16_t row = 0; row < count; ++row) {
    char text[kLineSize];
    TuiListGetText(list, row, text, sizeof text);
    int32_t at = 1;
    for (const char* line = block; *line != '\0'; line += std::strlen(line) + 1, ++at) {
      char* key = FrameUiKeyOfLine(Head(), line);
      if (key == nullptr) break;
      char shown[kLineSize];
      // The key is laid out like a list line, and the comparison starts behind the marker, so a
      // marked row matches too. The blanks that pad the name keep "SRV" from matching "SRV2".
      ClibFormatTo(shown, sizeof shown, " %c %-40s", ' ', key);
      const bool same = std::strncmp(shown + 3, text + 3, kHostEntryNameSize) == 0;
      Head().clib->ClibFree(key);
      if (same) {
        TuiSendMessage(list, kTuiListSetItemData, static_cast<uint16_t>(row),
                       static_cast<uint16_t>(at & 0xFFFF), static_cast<uint16_t>(at >> 16),
                       nullptr);
        break;
      }
    }
  }
  Head().clib->ClibFree(block);
}

void SetConnectedMenus(TuiWindow* dialog) {
  // Brings the menus and the OK button in line with drivers_loaded, so it must be called after
  // that flag has changed. While a connection is up, entries and settings cannot be edited; only
  // then can it be ended or its status be shown.
  const bool on = g_data->drivers_loaded;
  TuiMenu* menu = TuiGetMenu(dialog);
  for (uint16_t id :
       {kCmdNew, kCmdCopy, kCmdDelete, kCmdProperties, kCmdPreferences, kCmdServerLocation,
        kCmdMiscellaneous, kCmdDeviceSetup, kCmdDialingPrefix, kCmdEventLog}) {
    TuiEnableMenuItem(menu, id, !on);
  }
  TuiEnableMenuItem(menu, kCmdDisconnect, on);
  TuiEnableMenuItem(menu, kCmdStatus, on);
  TuiSetMenuItemText(menu, kCmdConnect, on ? kSwitchText : kConnectText);
  TuiWindow* button = TuiGetDlgItem(dialog, kTuiIdOk);
  if (button != nullptr) {
    TuiSetWindowText(button, on ? "Switch To..." : "Connect...");
    TuiRedrawWindow(button);
  }
  // These last two rules narrow what the loop has just enabled, so they must follow it: server
  // location needs network support, and delete needs at least one row.
  if (!on && g_data->network_support[0] != 'y') TuiEnableMenuItem(menu, kCmdServerLocation, false);
  const int32_t count = TuiSendMessage(List(dialog), kTuiListGetCount, 0, 0, 0, nullptr);
  TuiEnableMenuItem(menu, kCmdDelete, count > 0 && !on);
}

// Each popup is built from its own table, whose row with a null text ends it. The key names in the
// texts are only labels; KeyCommand must be kept in step with them.
Status BuildMenus(TuiWindow* dialog) {
  const TuiMenuRow entry[] = {
      {0, kCmdNew, nullptr, 100, "&New...          Ins"},
      {0, kCmdCopy, nullptr, 101, "C&opy...         F8"},
      {0, kCmdDelete, nullptr, 102, "D&elete...       Del"},
      {0, kCmdProperties, nullptr, 103, "&Properties...   Alt+Enter"},
      {kTuiMenuSeparator, 0, nullptr, 0, ""},
      {0, kCmdConnect, nullptr, 104, kConnectText},
      {0, kCmdDisconnect, nullptr, 105, "&Disconnect...   Alt+Del"},
      {kTuiMenuSeparator, 0, nullptr, 0, ""},
      {0, kCmdExit, nullptr, 106, "E&xit...         Alt+F4"},
      {0, 0, nullptr, 0, nullptr},
  };
  const TuiMenuRow options[] = {
      {0, kCmdPreferences, nullptr, 110, "&Preferences..."},
      {0, kCmdServerLocation, nullptr, 111, "&Server Location..."},
      {0, kCmdMiscellaneous, nullptr, 111, "&Miscellaneous..."},
      {0, kCmdDeviceSetup, nullptr, 0, "&Device Setup..."},
      {0, kCmdDialingPrefix, nullptr, 111, "Dialing Pre&fix..."},
      {0, kCmdEventLog, nullptr, 111, "&Event Log..."},
      {0, 0, nullptr, 0, nullptr},
  };
  const TuiMenuRow view[] = {
      {0, kCmdInformation, nullptr, 109, "&Information..."},
      {0, kCmdStatus, nullptr, 107, "&Connection Status..."},
      {0, 0, nullptr, 0, nullptr},
  };
  const TuiMenuRow help[] = {
      {0, kCmdGeneralHelp, nullptr, 107, "&General Help..."},
      {0, kCmdKeysHelp, nullptr, 107, "&Keys Help..."},
      {kTuiMenuSeparator, 0, nullptr, 0, ""},
      {0, kCmdAbout, nullptr, 113, "&About Vantar ZRA Client..."},
      {0, 0, nullptr, 0, nullptr},
  };
  const TuiMenuRow* popups[] = {entry, options, view, help};
  const char* names[] = {"&Entry", "&Options", "&View", "&Help"};
  TuiMenu* bar = nullptr;
  // A table with nothing but its end row makes an empty bar, to which the popups are then
  // appended.
  const TuiMenuRow none[] = {{0, 0, nullptr, 0, nullptr}};
  Status status = TuiCreateMenu(dialog, none, &bar);
  if (status != STATUS_SUCCESS) return status;
  for (int i = 0; i < 4; ++i) {
    TuiMenu* popup = nullptr;
    status = TuiCreateMenu(dialog, popups[i], &popup);
    if (status == STATUS_SUCCESS) {
      status = TuiAppendMenuItem(bar, kTuiMenuPopup, 0, popup, 0, names[i]);
      // A popup that could not be appended is not part of the bar, so destroying the bar would not
      // reach it.
      if (status != STATUS_SUCCESS) TuiDestroyMenu(popup);
    }
    if (status != STATUS_SUCCESS) {
      TuiDestroyMenu(bar);
      return status;
    }
  }
  return TuiSetMenu(dialog, bar, 2, 0);
}

// Fills the list from the entry list; false when memory runs out.
bool FillList(TuiWindow* dialog) {
  ModuleData& d = *g_data;
  TuiWindow* list = List(dialog);
  char* block = nullptr;
  if (!FrameUiReadEntryList(Head(), &block)) return false;
  int32_t position = 1;
  bool ok = true;
  // The position counts every line, also those with an empty key that get no row. For the keys
  // "A", "" and "B", "B" is in row 1 but has position 3, and RowName counts the same way.
  for (const char* line = block; *line != '\0' && ok; line += std::strlen(line) + 1, ++position) {
    char* key = FrameUiKeyOfLine(Head(), line);
    if (key == nullptr) {
      ok = false;
      break;
    }
    if (key[0] != '\0') {
      char text[kLineSize];
      const bool marked = d.drivers_loaded && std::strcmp(key, d.connected_entry) == 0;
      EntryLine(key, marked, text, sizeof text);
      const int32_t row = TuiSendMessage(list, kTuiListInsertString, kTuiListAppend, 0, 0, text);
      if (row < 0) {
        ok = false;
      } else {
        // The position is sent as two 16-bit halves: 70000 goes as 4464 and 1, because 65536 +
        // 4464 = 70000.
        TuiSendMessage(list, kTuiListSetItemData, static_cast<uint16_t>(row),
                       static_cast<uint16_t>(position & 0xFFFF),
                       static_cast<uint16_t>(position >> 16), nullptr);
        if (marked) d.connected_row = static_cast<int16_t>(row);
      }
    }
    Head().clib->ClibFree(key);
  }
  Head().clib->ClibFree(block);
  return ok;
}

// Prepares the dialog before it is shown. If the menus, the list or the selection cannot be set
// up, the dialog ends with 0, which ShowManager reports as no entry chosen.
void InitMain(TuiWindow* dialog) {
  ModuleData& d = *g_data;
  d.main_dialog = dialog;
  d.help_topic = 0;
  d.network_seen = false;
  if (BuildMenus(dialog) != STATUS_SUCCESS) {
    TuiEndDialog(dialog, 0);
    return;
  }
  const uint16_t network =
      Head().profile->ProfileGetInt("Client Setup", "NetworkSupport", 1, "QMCSETUP.INI");
  d.network_support[0] = network == 0 ? 'n' : 'y';
  if (!FillList(dialog)) {
    TuiEndDialog(dialog, 0);
    return;
  }
  // The answer is 'n' only if the setting is 0 and FillList met no entry that uses the network.
  if (!d.network_seen && network == 0) d.network_support[0] = 'n';
  Head().profile->ProfileFlushAll();
  TuiWindow* list = List(dialog);
  const int32_t count = TuiSendMessage(list, kTuiListGetCount, 0, 0, 0, nullptr);
  if (count > 0) {
    // The last chosen row is selected again. If the list has shrunk, say to 3 rows with 5
    // remembered, the first row is taken.
    int16_t row = d.selection >= 0 && d.selection < count ? d.selection : 0;
    if (TuiListSetSelection(list, row) < 0) {
      TuiEndDialog(dialog, 0);
      return;
    }
  }
  TuiSetFocus(dialog->screen, list);
  SetConnectedMenus(dialog);
  // What init posts runs once the dialog is on the screen.
  d.ask_client_name =
      std::strcmp(Head().logon.client_name != nullptr ? Head().logon.client_name : "",
                  "<Undefined>") == 0;
  d.ask_empty_list = count <= 0;
}

// The commands init posted, at the dialog's first paint.
void PostedAtInit(TuiWindow* dialog) {
  ModuleData& d = *g_data;
  if (d.ask_client_name) {
    // Each flag is cleared before its message or box, because these can cause another paint of the
    // dialog, which would come here again and ask twice.
    d.ask_client_name = false;
    TuiSendMessage(dialog, kTuiMsgCommand, kCmdClientName, 0, 0, nullptr);
  }
  if (d.ask_empty_list) {
    d.ask_empty_list = false;
    if (Ask(dialog->screen, dialog,
            "To connect to a Vantar Server, an entry must first be added to Vantar ZRA Client's "
            "server list.\n\nWould you like to add a new Vantar Server entry now?",
            kAppTitle, kTuiMbYesNo) == kTuiIdYes) {
      TuiSendMessage(dialog, kTuiMsgCommand, kCmdNew, 0, 0, nullptr);
    }
  }
}

// The exit question; true when the user confirmed (the connection is then ended).
bool ExitQuestion(TuiWindow* dialog) {
  ModuleData& d = *g_data;
  char text[kLineSize * 2];
  if (d.drivers_loaded) {
    // The name must be put into the text before the connection is ended, while drivers_loaded
    // still tells which question fits.
    ClibFormatTo(text, sizeof text,
                 "Are you sure you want to exit the Vantar ZRA Client and disconnect from '%s'?",
                 d.entry);
  } else {
    ClibFormatTo(text, sizeof text, "Are you sure you want to exit the Vantar ZRA Client?");
  }
  if (Ask(dialog->screen, dialog, text, kExitTitle, kTuiMbOkCancel) != kTuiIdOk) return false;
  // Does nothing if no connection is up. Ending the dialog with 0 and setting exit_requested then
  // makes Run stop, also when the manager was opened over a session.
  EndConnection(0);
  d.exit_requested = true;
  TuiEndDialog(dialog, 0);
  return true;
}

// The connected line's marker becomes a blank.
void UnmarkConnected(TuiWindow* dialog) {
  ModuleData& d = *g_data;
  TuiWindow* list = List(dialog);
  const int16_t selected = Selection(dialog);
  if (d.connected_row >= 0) {
    char line[kLineSize];
    // The marker is looked for as well as the row number, so a row without one is left as it is.
    if (TuiListGetText(list, d.connected_row, line, sizeof line) >= 0 && line[1] == '*') {
      line[1] = ' ';
      // The list has no call here to change a text, so the row is deleted and inserted again. Its
      // item data must be fetched first, or the row would lose its link to the entry list.
      const uint32_t data = static_cast<uint32_t>(TuiSendMessage(
          list, kTuiListGetItemData, static_cast<uint16_t>(d.connected_row), 0, 0, nullptr));
      TuiSendMessage(list, kTuiListDeleteString, static_cast<uint16_t>(d.connected_row), 0, 0,
                     nullptr);
      TuiSendMessage(list, kTuiListInsertString, static_cast<uint16_t>(d.connected_row), 0, 0,
                     line);
      TuiSendMessage(list, kTuiListSetItemData, static_cast<uint16_t>(d.connected_row),
                     static_cast<uint16_t>(data & 0xFFFF), static_cast<uint16_t>(data >> 16),
                     nullptr);
      // Deleting the row can disturb the selection, so the earlier one is set again; without one,
      // the changed row is selected.
      TuiListSetSelection(list, selected >= 0 ? selected : d.connected_row);
    }
  }
  d.connected_row = -1;
  TuiRedrawWindow(list);
}

void Disconnect(TuiWindow* dialog, bool ask) {
  ModuleData& d = *g_data;
  if (!d.drivers_loaded) return;
  if (ask) {
    char text[kLineSize * 2];
    ClibFormatTo(text, sizeof text, "Are you sure you want to disconnect from '%s'?", d.entry);
    if (Ask(dialog->screen, dialog, text, "Vantar Server Disconnect", kTuiMbOkCancel) != kTuiIdOk) {
      return;
    }
  }
  UnmarkConnected(dialog);
  EndConnection(0);
  // Must follow EndConnection, which clears the flag that decides between the two sets of menus.
  SetConnectedMenus(dialog);
  // EndConnection has just compared the versions and, on a change, set exit_requested; the dialog
  // only has to explain this and close.
  if (d.updated) {
    Ask(dialog->screen, dialog,
        "The Vantar ZRA Client has been updated and must now exit.  Please restart the client to "
        "continue.",
        kExitTitle, kTuiMbOk);
    TuiEndDialog(dialog, 0);
  }
}

// Stores the chosen entry for Connect and closes the dialog with 1. Choosing the entry that is
// already connected asks nothing and simply returns to the session. Another entry first ends the
// running connection, after a question.
void ConnectSelected(TuiWindow* dialog) {
  ModuleData& d = *g_data;
  TuiWindow* list = List(dialog);
  const int16_t row = Selection(dialog);
  char name[kEntrySize];
  if (!RowName(list, row, name, sizeof name)) return;
  if (d.drivers_loaded && std::strcmp(name, d.connected_entry) != 0) {
    char text[kLineSize * 3];
    ClibFormatTo(text, sizeof text,
                 "Are you sure you want to disconnect from '%s' and connect to '%s'?", d.entry,
                 name);
    if (Ask(dialog->screen, dialog, text, "Vantar Server Connect", kTuiMbOkCancel) != kTuiIdOk) {
      return;
    }
    EndConnection(0);
    if (d.updated) {
      Ask(dialog->screen, dialog,
          "The Vantar ZRA Client has been updated and must exit before starting a new "
          "connection.  Please restart the client to continue.",
          kExitTitle, kTuiMbOk);
      d.exit_requested = true;
      TuiEndDialog(dialog, 0);
      return;
    }
  }
  // Stored only now, because the question and EndConnection's log line above still need the old
  // name.
  ClibFormatTo(d.entry, sizeof d.entry, "%s", name);
  // With the drivers still loaded the same entry was chosen, and the name on record is already
  // right.
  if (!d.drivers_loaded) ClibFormatTo(d.connected_entry, sizeof d.connected_entry, "%s", name);
  d.connected_row = row;
  d.selection = row;
  TuiEndDialog(dialog, 1);
}

// New, Copy, Delete and Properties through the configuration module.
void EditEntry(TuiWindow* dialog, uint16_t command) {
  ModuleData& d = *g_data;
  // The menu items are disabled during a connection, but the keys from KeyCommand still send the
  // commands, so the test is needed here too.
  if (d.drivers_loaded) return;
  TuiWindow* list = List(dialog);
  const int16_t row = Selection(dialog);
  char name[kHostEntryNameSize + 1] = {};
  char second[kHostEntryNameSize + 1] = {};
  if (command != kCmdNew) {
    char full[kEntrySize];
    // An empty list or no selection ends here; New is exempt, as it needs no row.
    if (!RowName(list, row, full, sizeof full)) {
      if (command == kCmdDelete) TuiRefuse(dialog->screen);
      return;
    }
    ClibFormatTo(name, sizeof name, "%s", full);
  }
  if (command == kCmdDelete) {
    char text[kLineSize * 2];
    ClibFormatTo(text, sizeof text, "Are you sure you want to delete '%s'?", name);
    if (Ask(dialog->screen, dialog, text, "Delete Vantar Server", kTuiMbOkCancel) != kTuiIdOk) {
      return;
    }
  }
  if (command == kCmdCopy) {
    // The copy dialog starts with the old name and changes it in place; any result but 1 means
    // that nothing is to be copied.
    ClibFormatTo(second, sizeof second, "%s", name);
    if (RunCopyDialog(dialog, second, sizeof second) != 1) return;
  }
  const uint32_t result = RunSetup(SetupCommand(command), name, second);
  if (result != kSetupLoadFailed) {
    // The result bits say what happened to the entry, and each is handled by itself. The rewritten
    // row keeps its item data, since its place in the entry list has not changed.
    if ((result & kSetupDlgRewriteLine) != 0 && row >= 0) {
      char text[kLineSize];
      const uint32_t data = static_cast<uint32_t>(
          TuiSendMessage(list, kTuiListGetItemData, static_cast<uint16_t>(row), 0, 0, nullptr));
      EntryLine(name, false, text, sizeof text);
      TuiSendMessage(list, kTuiListDeleteString, static_cast<uint16_t>(row), 0, 0, nullptr);
      TuiSendMessage(list, kTuiListInsertString, static_cast<uint16_t>(row), 0, 0, text);
      TuiSendMessage(list, kTuiListSetItemData, static_cast<uint16_t>(row),
                     static_cast<uint16_t>(data & 0xFFFF), static_cast<uint16_t>(data >> 16),
                     nullptr);
    }
    if ((result & kSetupDlgDeleteLine) != 0 && row >= 0) {
      TuiSendMessage(list, kTuiListDeleteString, static_cast<uint16_t>(row), 0, 0, nullptr);
      Renumber(dialog);
    }
    if ((result & kSetupDlgAddLine) != 0) {
      char text[kLineSize];
      // The name is taken from the buffer lent to the module, so for New it is what the module put
      // there.
      EntryLine(name, false, text, sizeof text);
      const int32_t added = TuiSendMessage(list, kTuiListInsertString, kTuiListAppend, 0, 0, text);
      if (added >= 0) {
        // Only a first guess: with lines that have no row, the position is not the row plus one.
        // Renumber then sets the real one.
        TuiSendMessage(list, kTuiListSetItemData, static_cast<uint16_t>(added),
                       static_cast<uint16_t>(added + 1), 0, nullptr);
        Renumber(dialog);
        TuiListSetSelection(list, static_cast<int16_t>(added));
      }
    }
  }
  SetConnectedMenus(dialog);
  Head().profile->ProfileFlushAll();
  // The configuration module drew on the screen of its own: the whole manager is painted again.
  TuiRedrawWindow(dialog);
}

void MainCommand(TuiWindow* dialog, const TuiMessage* m) {
  ModuleData& d = *g_data;
  const uint16_t id = m->word;
  if (id == kListId) {
    // Other notices from the list, such as a changed selection, need no action.
    if (m->word1 == kTuiNotifyListChosen) ConnectSelected(dialog);
    return;
  }
  switch (id) {
    case kTuiIdOk:
    case kCmdConnect:
      ConnectSelected(dialog);
      return;
    case kTuiIdCancel:
    case kCmdExit:
      ExitQuestion(dialog);
      return;
    case kCmdNew:
    case kCmdCopy:
    case kCmdDelete:
    case kCmdProperties:
      EditEntry(dialog, id);
      return;
    case kCmdDeviceSetup:
    case kCmdPreferences:
    case kCmdEventLog:
    case kCmdClientName:
    case kCmdServerLocation:
    case kCmdDialingPrefix:
    case kCmdMiscellaneous:
      // These commands concern no entry, so no names are passed. The module draws on the screen,
      // so the dialog is painted again and the list gets the focus back.
      RunSetup(SetupCommand(id), nullptr, nullptr);
      TuiRedrawWindow(dialog);
      TuiSetFocus(dialog->screen, List(dialog));
      return;
    case kCmdDisconnect:
      // From the menu or the key: the question comes first.
      Disconnect(dialog, true);
      return;
    case kCmdStatus:
      RunStatusDialog(dialog);
      return;
    case kCmdInformation:
      RunInformationDialog(dialog);
      return;
    case kCmdAbout:
      RunAboutDialog(dialog);
      return;
    case kTuiIdHelp:
    case kCmdGeneralHelp:
      ShowHelp(dialog->screen, dialog, 0);
      return;
    case kCmdKeysHelp:
      ShowHelp(dialog->screen, dialog, 1);
      return;
    default:
      (void)d;
      return;
  }
}

// The keys that post a menu command; 0 for others.
uint16_t KeyCommand(uint16_t key, uint16_t shift) {
  // Alt decides between two meanings of the same key: Del alone deletes the entry, Alt+Del
  // disconnects. Shift+Del or Ctrl+Del gives 0, so neither is taken for a deletion. Enter without
  // Alt also gives 0 and is left to the dialog.
  const bool alt = (shift & kTuiAlt) != 0;
  if (key == kTuiVkF1 + 7) return kCmdCopy;
  if (key == kTuiVkEnter && alt) return kCmdProperties;
  if (key == kTuiVkInsert && !alt) return kCmdNew;
  if (key == kTuiVkDelete && alt) return kCmdDisconnect;
  if (key == kTuiVkDelete && (shift & (kTuiShift | kTuiCtrl | kTuiAlt)) == 0) return kCmdDelete;
  if ((key == kTuiVkF4 && alt) || key == kTuiVkF1 + 2) return kCmdExit;
  return 0;
}

void PaintLine(TuiWindow* dialog) {
  char line[kMainWidth + 1];
  // One byte more than the line is wide, for the closing zero.
  std::memset(line, 0xC4, kMainWidth);
  line[kMainWidth] = '\0';
  TuiWriteText(dialog, dialog->rect.left, static_cast<int16_t>(dialog->rect.top + 2), line,
               kMainWidth);
}

// Questions are asked at the paint message and not at init, as the dialog is not on the screen
// before that. The destroy message clears main_dialog, so that FinishPendingEnd does not use a
// window that is gone.
int32_t MainProc(TuiWindow* dialog, TuiMessage* m) {
  ModuleData& d = *g_data;
  switch (m->message) {
    case kTuiMsgInitDialog:
      InitMain(dialog);
      return 0;
    case kTuiMsgPaint:
      PaintLine(dialog);
      PostedAtInit(dialog);
      if (d.exit_question) {
        // Cleared first, since the question box can cause another paint.
        d.exit_question = false;
        // After a refusal the manager has no further purpose, so the connect command closes it. If
        // the selected row is the connected entry, this leads back to the session without another
        // question.
        if (!ExitQuestion(dialog))
          TuiSendMessage(dialog, kTuiMsgCommand, kCmdConnect, 0, 0, nullptr);
      }
      return 0;
    case kTuiMsgKeyDown: {
      const uint16_t command = KeyCommand(m->word, m->word1);
      if (command == 0) return 0;
      // The key takes the same way as the menu item; the answer 1 tells the dialog that it has
      // been used up.
      TuiSendMessage(dialog, kTuiMsgCommand, command, 0, 0, nullptr);
      return 1;
    }
    case kTuiMsgCommand:
      MainCommand(dialog, m);
      return 1;
    case kTuiMsgDestroy:
      d.main_dialog = nullptr;
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// Returns true only when ConnectSelected ended the dialog, with the entry then in d.entry. False
// covers both an exit and a screen that could not be opened.
bool ShowManager() {
  ModuleData& d = *g_data;
  Backdrop b;
  if (!OpenBackdrop(&b)) return false;
  // InitMain resets the help topic, and the manager may lie over another dialog, whose topic must
  // be valid again afterwards.
  const uint16_t outer_topic = d.help_topic;
  const uint16_t result =
      TuiDialogBox(b.screen, b.background, kAppTitle, kTuiWsShadow | kTuiWsMenuBar,
                   kTuiColourDialog, 1, 1, kMainWidth, 22, MainProc, kMainItems, nullptr);
  d.help_topic = outer_topic;
  CloseBackdrop(&b);
  Head().profile->ProfileFlushAll();
  return result == 1;
}

TuiScreen* OpenModemBackdrop(TuiWindow** background) {
  Backdrop b;
  if (!OpenBackdrop(&b)) return nullptr;
  *background = b.background;
  return b.screen;
}

void CloseModemBackdrop(TuiScreen* screen, TuiWindow* background) {
  Backdrop b{screen, background};
  CloseBackdrop(&b);
}

namespace {

// The module's main loop. The session is opened once and reused for every connection; the video
// mode found at the start is restored at the end.
Status Run() {
  ModuleData& d = *g_data;
  EngSessionOpenRecord open{kEngSessionVersion, StatusCallback, Head().logon.client_name, nullptr,
                            nullptr};
  Status status = Head().engine->EngOpenSession(&open, &d.session);
  if (status != STATUS_SUCCESS) return status;
  d.session_open = true;
  d.saved_mode.size = kVideoModeInfoSize;
  Head().video->VideoGetMode(&d.saved_mode);
  // The first call only keeps the current version, so it must come before any connection can end.
  VersionChanged();
  if (!ShowManager()) d.exit_requested = true;
  while (!d.exit_requested) {
    // Errors belong to one attempt, so the flag and the text are cleared before each.
    d.has_error = false;
    d.error_text[0] = '\0';
    status = Connect();
    if (status != STATUS_SUCCESS) {
      // A callback may already have stored a more exact error, which the bare status must not
      // replace.
      if (!d.has_error) ErrorText(status);
    } else {
      status = Head().engine->EngRun(d.session);
    }
    // The drivers are unloaded right below, so the request from the callback is no longer needed;
    // left set, it would act in the next dialog.
    d.end_pending = false;
    EndConnection(status);
    ErrorBox();
    // The manager returns unless the user has already chosen another server over the session or
    // wants to leave.
    if (!d.drivers_loaded && !d.switch_pending && !d.exit_requested && !ShowManager()) {
      d.exit_requested = true;
    }
  }
  Head().profile->ProfileFlushAll();
  Head().video->VideoSetMode(&d.saved_mode);
  Head().engine->EngCloseSession(d.session);
  d.session_open = false;
  return STATUS_SUCCESS;
}

// Null becomes an empty string, so a null result can only mean that memory ran out.
char* Copy(const char* text) {
  return Head().clib->ClibStrdup(text != nullptr ? text : "");
}

// Clears each pointer it frees, so Detach may follow a failed Attach without freeing twice.
void FreePaths() {
  ModuleData& d = *g_data;
  for (char*& path : d.paths) {
    if (path != nullptr) Head().clib->ClibFree(path);
    path = nullptr;
  }
}

// Checks the services used without a test later on; the log, the mouse and load_connection may be
// missing. The paths are copied, so the module does not depend on the caller's strings after this
// returns.
Status Attach(const UiAttachRecord* record) {
  if (g_data == nullptr || record == nullptr || record->clib == nullptr ||
      record->engine == nullptr || record->profile == nullptr || record->video == nullptr ||
      record->kbd == nullptr || record->load_module == nullptr ||
      record->unload_module == nullptr) {
    return ERR_NULL_POINTER;
  }
  ModuleData& d = *g_data;
  d.head = *record;
  record->clib->ClibSetOutOfMemoryHandler(OutOfMemory);
  const HostIniFileNames& names = record->ini_names;
  // The order here must match the assignments below, as paths are told apart by index alone.
  const char* sources[] = {names.program_directory, names.farscope_ini, names.appsrv_ini,
                           names.module_ini, names.modem_ini};
  for (int i = 0; i < kPathCount; ++i) {
    d.paths[i] = Copy(sources[i]);
    if (d.paths[i] == nullptr) {
      FreePaths();
      return ERR_NO_MEMORY;
    }
  }
  d.head.ini_names.program_directory = d.paths[0];
  d.head.ini_names.farscope_ini = d.paths[1];
  d.head.ini_names.appsrv_ini = d.paths[2];
  d.head.ini_names.module_ini = d.paths[3];
  d.head.ini_names.modem_ini = d.paths[4];
  // The error-text module and the help viewer get the head without the logon's password.
  d.public_head = d.head;
  d.public_head.logon.password = "";
  d.tables = TuiTables{record->video, record->kbd, record->mouse, record->clib};
  TuiContextInit(&d.context, &d.tables, Idle, &d);
  // The first byte is the flag that InitMain and EntryLine change; SETUPDLG gets the whole field.
  std::memcpy(d.network_support, "yQMCSETUP.INI", sizeof d.network_support);
  d.connected_row = -1;
  d.selection = -1;
  return STATUS_SUCCESS;
}

Status Detach() {
  if (g_data == nullptr) return STATUS_SUCCESS;
  FreePaths();
  // The handler is a function of this module, so the C library must let go of it before the module
  // is unloaded.
  Head().clib->ClibSetOutOfMemoryHandler(nullptr);
  return STATUS_SUCCESS;
}

const UiProcTable kProcedures = {Attach, Detach, Run};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  return FrameUiLoadModule<ModuleData, &g_data>(link, segment, &kProcedures);
}

// The size given here is that of the data area in which all state of the module lives.
const machine::ModuleDescriptor kDescriptor = {"CONNMGR", LoadRoutine, sizeof(ModuleData)};

}  // namespace

}  // namespace connmgr

const machine::ModuleDescriptor* ConnMgrModule() {
  return &connmgr::kDescriptor;
}
