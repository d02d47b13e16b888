// The connection manager's small dialogs: the name prompt of Copy, the About box, Information,
// Connection Status and the modem progress dialog that follows a dial-up connection.
#include <cstring>

#include "connmgr_internal.h"
#include "engine/format.h"
#include "engine/sesscore.h"
#include "engine/timing.h"
#include "engine/vntclib.h"
#include "host/vntprofile.h"

namespace connmgr {

namespace {

// Five dialogs are each built from a constant item table and a procedure that fills the fields on
// the init message and ends the dialog on a command. The four small ones go through RunSmall,
// which swaps the F1 help topic for as long as the dialog is open. Copy and modem progress also
// need data from their caller, which their Run functions place on the stack and publish through
// g_copy and g_modem. The modem dialog is driven from outside its procedure as well: ModemPoll
// reads the engine's last state on idle passes and changes the text or ends the dialog.
constexpr uint16_t kHelpCopy = 3;
constexpr uint16_t kHelpInformation = 8;

// ---- Copy ------------------------------------------------------------------------------------

constexpr uint16_t kCopyFromId = 300;
constexpr uint16_t kCopyToId = 301;

// The four numbers after the id are column, row, width and height within the dialog. Labels carry
// kTuiNoId because no code addresses them, and the entry with the null text closes the table, so
// new items go above it.
const TuiDialogItem kCopyItems[] = {
    {kTuiNoId, 2, 2, 10, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Copy From:"},
    {kCopyFromId, 13, 2, 42, 1, kTuiWsEdit, kTuiItemTabStop, {0, 0}, 0, ""},
    {kTuiNoId, 2, 4, 8, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Copy To:"},
    {kCopyToId, 13, 4, 42, 1, kTuiWsEdit, kTuiItemTabStop, {0, 0}, 0, ""},
    {kTuiIdOk, 8, 7, 11, 1, kTuiWsButton, kTuiItemDefault | kTuiItemTabStop, {0, 0}, 0, "OK"},
    {kTuiIdCancel, 22, 7, 11, 1, kTuiWsButton, kTuiItemTabStop, {0, 0}, 0, "Cancel"},
    {kTuiIdHelp, 36, 7, 11, 1, kTuiWsButton, kTuiItemTabStop, {0, 0}, 0, "Help"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};

// Lives on RunCopyDialog's stack. The name buffer is the caller's and is overwritten only when OK
// accepts a new name, so after Cancel it still holds the source name.
struct CopyRun {
  char* name;  // the source name in, the new name out
  uint16_t size;
};
// CopyProc finds its data here, since TuiDialogBox is given no per-dialog data. Non-null only
// while RunCopyDialog is running.
CopyRun* g_copy = nullptr;

// A name that would break the entry file's lines: a section name cannot begin with '[' or ';'
// nor hold ']', '=' or control characters.
bool SafeEntryName(const char* name) {
  if (name[0] == '\0' || name[0] == '[' || name[0] == ';') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    // The unsigned cast keeps bytes from 0x80 up out of the control range. As signed char they
    // would be negative, fall below 0x20 and be refused, so accented names would be lost.
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == ']' || c == '=') return false;
  }
  return true;
}

// Whether the entry file has a section of that name: any line in it counts, not only the keys
// that make an entry, so that no section is ever overwritten by a copy.
bool SectionExists(const char* name) {
  return Data()->head.profile->ProfileLocateSection(name, nullptr, nullptr,
                                                    Data()->head.ini_names.appsrv_ini) != 0;
}

// Leaves the dialog open: the message comes first, then the target field is emptied and focused so
// that another name can be typed.
void CopyRefuse(TuiWindow* dialog, const char* text) {
  Ask(dialog->screen, dialog, text, "Entry Properties", kTuiMbOk);
  TuiSetDlgItemText(dialog, kCopyToId, "");
  TuiSetFocus(dialog->screen, TuiGetDlgItem(dialog, kCopyToId));
}

int32_t CopyProc(TuiWindow* dialog, TuiMessage* m) {
  CopyRun* run = g_copy;
  if (m->message == kTuiMsgInitDialog) {
    TuiEditSetLimit(TuiGetDlgItem(dialog, kCopyFromId), kHostEntryNameSize);
    TuiEditSetLimit(TuiGetDlgItem(dialog, kCopyToId), kHostEntryNameSize);
    // The source name is only displayed here. OK reads the Copy To field alone, and the source it
    // compares with stays in run->name.
    TuiSetDlgItemText(dialog, kCopyFromId, run->name);
    TuiSetFocus(dialog->screen, TuiGetDlgItem(dialog, kCopyToId));
    return 0;
  }
  if (m->message != kTuiMsgCommand) return 0;
  switch (m->word) {
    case kTuiIdHelp:
      ShowHelp(dialog->screen, dialog, kHelpCopy);
      return 1;
    case kTuiIdCancel:
      TuiEndDialog(dialog, 0);
      return 1;
    case kTuiIdOk: {
      char name[kHostEntryNameSize + 1];
      TuiGetDlgItemText(dialog, kCopyToId, name, sizeof name);
      // An unchanged name is swallowed without a message and the dialog stays open. The test comes
      // before SectionExists, which would otherwise report the source entry's own section as a
      // clash. The comparison is exact, so a name differing only in case goes on to the checks
      // below.
      if (std::strcmp(name, run->name) == 0) return 1;
      if (!SafeEntryName(name)) {
        CopyRefuse(dialog,
                   "An entry name cannot be empty, begin with '[' or ';', or hold ']', '=' or "
                   "control characters.");
        return 1;
      }
      // Runs after SafeEntryName, so the profile lookup is never given an empty name or one with a
      // bracket in it.
      if (SectionExists(name)) {
        char text[kLineSize * 2];
        ClibFormatTo(text, sizeof text,
                     "The name, '%s', is already being used for another entry. A unique name must "
                     "be specified.",
                     name);
        CopyRefuse(dialog, text);
        return 1;
      }
      // The source name is replaced only here, after every check has passed, because a refused
      // attempt returns to the dialog and the next OK compares with run->name again. The result 1
      // tells the caller that the buffer now holds the new name.
      ClibFormatTo(run->name, run->size, "%s", name);
      TuiEndDialog(dialog, 1);
      return 1;
    }
    default:
      return 0;
  }
}

// ---- About -----------------------------------------------------------------------------------

constexpr uint16_t kVersionId = 510;
// Item ids need to be unique only within one dialog: 511 is used again for the free heap figure in
// Information.
constexpr uint16_t kNoticesId = 511;
// The version a client without a version file reports.
constexpr char kBuiltInVersion[] = "4.20.715";

const TuiDialogItem kAboutItems[] = {
    {kTuiNoId, 2, 2, 40, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Vantar (R) ZRA Client for DOS"},
    {kTuiNoId, 2, 3, 8, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Version "},
    {kVersionId, 10, 3, 35, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, ""},
    {kTuiNoId, 2, 5, 40, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Connecting with Vantar ZRA (tm)"},
    {kNoticesId, 2, 6, 46, 4, kTuiWsStaticLeft, 0, {0, 0}, 0, ""},
    {kTuiIdOk, 17, 11, 15, 1, kTuiWsButton, kTuiItemDefault | kTuiItemTabStop, {0, 0}, 0, "OK"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};

// Ends a dialog on OK and Esc.
int32_t EndOnOk(TuiWindow* dialog, const TuiMessage* m) {
  // The command id becomes the dialog's result. Any other message returns 0, which lets a
  // procedure end with this call after handling its own cases.
  if (m->message == kTuiMsgCommand && (m->word == kTuiIdOk || m->word == kTuiIdCancel)) {
    TuiEndDialog(dialog, m->word);
    return 1;
  }
  return 0;
}

// The version text: the client's version file as read at start, printable characters only.
void VersionText(char* out, uint16_t size) {
  const char* version = Data()->version;
  uint16_t n = 0;
  // Only the first line of the file is used, and n + 1 < size keeps one byte for the terminator,
  // so size must be at least 1. A version text of "4.2", a tab, "1" and a line end comes out as
  // "4.2?1".
  for (const char* p = version; *p != '\0' && *p != '\r' && *p != '\n' && n + 1 < size; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    out[n++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  out[n] = '\0';
  // Also reached when the version text starts with a line end, since the loop then stops before
  // copying anything.
  if (n == 0) ClibFormatTo(out, size, "%s", kBuiltInVersion);
}

int32_t AboutProc(TuiWindow* dialog, TuiMessage* m) {
  if (m->message == kTuiMsgInitDialog) {
    char version[kVersionSize + 1];
    VersionText(version, sizeof version);
    TuiSetDlgItemText(dialog, kVersionId, version);
    TuiSetFocus(dialog->screen, TuiGetDlgItem(dialog, kTuiIdOk));
    return 0;
  }
  return EndOnOk(dialog, m);
}

// ---- Information -----------------------------------------------------------------------------

enum : uint16_t {
  kSmallId = 500,
  kDosId = 501,
  kXmsId = 502,
  kDiskId = 503,
  kCacheDirId = 504,
  kAppsrvId = 506,
  kModemId = 507,
  kModuleId = 508,
  kFarscopeId = 509,
  kFreeId = 511,
  kUsedId = 512,
  kTotalId = 513,
};

// Read-only but still a tab stop, so that the user can move into a path wider than its field and
// scroll it.
constexpr uint16_t kReadOnlyEdit = kTuiItemReadOnly | kTuiItemTabStop;

const TuiDialogItem kInformationItems[] = {
    {kTuiNoId, 2, 2, 24, 8, kTuiWsStaticLeft, kTuiItemGroupBox, {0, 0}, 0, " Heap "},
    {kFreeId, 4, 4, 21, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, ""},
    {kUsedId, 4, 5, 21, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, ""},
    {kTotalId, 4, 6, 21, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, ""},
    {kTuiNoId, 28, 2, 45, 8, kTuiWsStaticLeft, kTuiItemGroupBox, {0, 0}, 0, " Cache "},
    {kTuiNoId, 30, 3, 14, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Small objects:"},
    {kSmallId, 45, 3, 14, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, ""},
    {kTuiNoId, 30, 4, 14, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "DOS memory:"},
    {kDosId, 45, 4, 14, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, ""},
    {kTuiNoId, 30, 5, 14, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "XMS memory:"},
    {kXmsId, 45, 5, 14, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, ""},
    {kTuiNoId, 30, 6, 14, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Disk:"},
    {kDiskId, 45, 6, 14, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, ""},
    {kTuiNoId, 30, 7, 6, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Path:"},
    {kCacheDirId, 37, 7, 34, 1, kTuiWsEdit | kTuiWsHScroll, kReadOnlyEdit, {0, 0}, 0, ""},
    {kTuiNoId,
     2,
     11,
     71,
     7,
     kTuiWsStaticLeft,
     kTuiItemGroupBox,
     {0, 0},
     0,
     " Vantar ZRA Client Initialization Files "},
    {kTuiNoId, 4, 12, 19, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "FARSCOPE Settings:"},
    {kFarscopeId, 24, 12, 45, 1, kTuiWsEdit | kTuiWsHScroll, kReadOnlyEdit, {0, 0}, 0, ""},
    {kTuiNoId, 4, 13, 19, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Vantar Servers:"},
    {kAppsrvId, 24, 13, 45, 1, kTuiWsEdit | kTuiWsHScroll, kReadOnlyEdit, {0, 0}, 0, ""},
    {kTuiNoId, 4, 14, 19, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Protocols:"},
    {kModuleId, 24, 14, 45, 1, kTuiWsEdit | kTuiWsHScroll, kReadOnlyEdit, {0, 0}, 0, ""},
    {kTuiNoId, 4, 15, 19, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Modem Settings:"},
    {kModemId, 24, 15, 45, 1, kTuiWsEdit | kTuiWsHScroll, kReadOnlyEdit, {0, 0}, 0, ""},
    {kTuiIdOk, 20, 19, 15, 1, kTuiWsButton, kTuiItemDefault | kTuiItemTabStop, {0, 0}, 0, "OK"},
    {kTuiIdHelp, 40, 19, 15, 1, kTuiWsButton, kTuiItemTabStop, {0, 0}, 0, "Help"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};

// The display driver's cache figures (information class 3): four byte counts and the cache
// directory, 277 bytes.
constexpr uint16_t kCacheStatsSize = 277;
// The four counts take 16 bytes and the directory the other 261, together 277. With the usual
// four-byte alignment of uint32_t, sizeof rounds the struct up to 280, which is why the query is
// passed kCacheStatsSize and not sizeof stats. Field order is the record's layout and must not
// change.
struct CacheStats {
  uint32_t xms;
  uint32_t dos;
  uint32_t disk;
  uint32_t small;
  char directory[kCacheStatsSize - 16];
};

// A path as the user reads it: a relative one joined to the program directory.
void ShowPath(TuiWindow* dialog, uint16_t id, const char* path) {
  // Room for both parts at full length: 279 characters of directory, the backslash, 279 of path
  // and the terminator make 560.
  char text[kPathSize * 2];
  if (path == nullptr) path = "";
  // A colon in second place marks a path with a drive, shown as it stands. The test of the first
  // character keeps an empty path from being read beyond its terminator.
  if (path[0] != '\0' && path[1] == ':') {
    ClibFormatTo(text, sizeof text, "%s", path);
  } else {
    char directory[kPathSize];
    ClibFormatTo(directory, sizeof directory, "%s", Data()->head.ini_names.program_directory);
    size_t n = std::strlen(directory);
    // Drops a closing backslash because the format below adds one. "C:\ZRA\" and "APPSRV.INI" give
    // "C:\ZRA\APPSRV.INI", and the root "C:\" becomes "C:" and then "C:\APPSRV.INI". The cut is
    // made in a local copy, so the shared program directory stays unchanged.
    if (n > 0 && directory[n - 1] == '\\') directory[n - 1] = '\0';
    ClibFormatTo(text, sizeof text, "%s\\%s", directory, path);
  }
  TuiSetDlgItemText(dialog, id, text);
}

void InitInformation(TuiWindow* dialog) {
  const UiAttachRecord& head = Data()->head;
  uint32_t size = 0, total_free = 0, largest = 0;
  head.clib->ClibHeapStats(&size, &total_free, &largest);
  char text[kLineSize];
  ClibFormatTo(text, sizeof text, "Free:  %6lu Bytes", total_free);
  TuiSetDlgItemText(dialog, kFreeId, text);
  // The heap reports no used figure, so it is derived: a size of 65536 with 20000 free shows 45536
  // used.
  ClibFormatTo(text, sizeof text, "Used:  %6lu Bytes", size - total_free);
  TuiSetDlgItemText(dialog, kUsedId, text);
  ClibFormatTo(text, sizeof text, "Total: %6lu Bytes", size);
  TuiSetDlgItemText(dialog, kTotalId, text);

  // Cleared first, so that whatever part of the record the driver leaves unwritten reads as zero
  // counts and an empty directory.
  CacheStats stats{};
  if (head.engine->EngQueryInformation(Data()->session, kEngQueryCacheSizes, &stats,
                                       kCacheStatsSize) == STATUS_SUCCESS) {
    // The record comes from a driver: its text is ended here whatever it holds.
    stats.directory[sizeof stats.directory - 1] = '\0';
    // The two arrays are paired by index and must keep the same order, which is that of the rows
    // on screen and not that of the record.
    const uint16_t ids[] = {kSmallId, kDosId, kXmsId, kDiskId};
    const uint32_t values[] = {stats.small, stats.dos, stats.xms, stats.disk};
    for (int i = 0; i < 4; ++i) {
      // Eight digits and " Bytes" make 14 characters, exactly the width of these fields.
      ClibFormatTo(text, sizeof text, "%8ld Bytes", static_cast<long>(values[i]));
      TuiSetDlgItemText(dialog, ids[i], text);
    }
    TuiSetDlgItemText(
        dialog, kCacheDirId,
        stats.directory[0] != '\0' ? stats.directory : head.ini_names.program_directory);
  } else {
    // The query did not succeed, so the figures read n/a instead of zeros that would look like an
    // empty cache. The heap figures and file paths do not depend on the engine and are shown
    // either way.
    for (uint16_t id : {kSmallId, kDosId, kXmsId, kDiskId}) TuiSetDlgItemText(dialog, id, "   n/a");
    TuiSetDlgItemText(dialog, kCacheDirId, "n/a");
  }
  ShowPath(dialog, kFarscopeId, head.ini_names.farscope_ini);
  ShowPath(dialog, kAppsrvId, head.ini_names.appsrv_ini);
  ShowPath(dialog, kModuleId, head.ini_names.module_ini);
  ShowPath(dialog, kModemId, head.ini_names.modem_ini);
  TuiSetFocus(dialog->screen, TuiGetDlgItem(dialog, kTuiIdOk));
}

int32_t InformationProc(TuiWindow* dialog, TuiMessage* m) {
  if (m->message == kTuiMsgInitDialog) {
    InitInformation(dialog);
    return 0;
  }
  if (m->message == kTuiMsgCommand && m->word == kTuiIdHelp) {
    ShowHelp(dialog->screen, dialog, kHelpInformation);
    return 1;
  }
  return EndOnOk(dialog, m);
}

// ---- Connection Status -----------------------------------------------------------------------

constexpr uint16_t kServerId = 600;
constexpr uint16_t kUserId = 601;
constexpr uint16_t kEncryptionId = 602;

// The value fields start as "(unknown)", and InitStatus overwrites one only when it has a text for
// it, so a failed query needs no handling of its own.
const TuiDialogItem kStatusItems[] = {
    {kTuiNoId, 2, 3, 17, 1, kTuiWsStaticRight, 0, {0, 0}, 0, "Connected to:"},
    {kServerId, 20, 3, 55, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "(unknown)"},
    {kTuiNoId, 2, 5, 17, 1, kTuiWsStaticRight, 0, {0, 0}, 0, "as user:"},
    {kUserId, 20, 5, 55, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "(unknown)"},
    {kTuiNoId, 2, 7, 17, 1, kTuiWsStaticRight, 0, {0, 0}, 0, "Encryption Level:"},
    {kEncryptionId, 20, 7, 55, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "(unknown)"},
    {kTuiIdOk, 30, 19, 15, 1, kTuiWsButton, kTuiItemDefault | kTuiItemTabStop, {0, 0}, 0, "OK"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};

// A text the server sent, as it may be shown: ended within its record, printable characters only.
void ServerText(char* text, uint16_t size) {
  // The last byte is given up to the terminator whatever it held, so an 18-byte record shows at
  // most 17 characters. The size must not be 0. Bytes from 0x80 up are kept, unlike in
  // VersionText.
  text[size - 1] = '\0';
  for (char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) *p = '?';
  }
}

void InitStatus(TuiWindow* dialog) {
  const EngProcedureTable* engine = Data()->head.engine;
  const uint16_t session = Data()->session;
  // Zeroed, so that a query that writes nothing leaves an empty string. The results of the domain
  // and user queries are not checked for that reason.
  char server[18] = {}, domain[18] = {}, user[21] = {};
  if (engine->EngQueryInformation(session, kEngQueryServerName, server, sizeof server) ==
      STATUS_SUCCESS) {
    ServerText(server, sizeof server);
    // The server name is the gate for the rest: without one, the user and domain are not even
    // asked for and all fields keep their initial text.
    if (server[0] != '\0') {
      TuiSetDlgItemText(dialog, kServerId, server);
      engine->EngQueryInformation(session, kEngQueryServerDomain, domain, sizeof domain);
      engine->EngQueryInformation(session, kEngQueryServerUser, user, sizeof user);
      ServerText(domain, sizeof domain);
      ServerText(user, sizeof user);
      if (user[0] != '\0') {
        char text[kLineSize];
        ClibFormatTo(text, sizeof text, "%s\\%s", domain, user);
        TuiSetDlgItemText(dialog, kUserId, text);
      }
    }
  }
  TuiSetFocus(dialog->screen, TuiGetDlgItem(dialog, kTuiIdOk));
}

int32_t StatusProc(TuiWindow* dialog, TuiMessage* m) {
  if (m->message == kTuiMsgInitDialog) {
    InitStatus(dialog);
    return 0;
  }
  return EndOnOk(dialog, m);
}

// ---- Modem progress --------------------------------------------------------------------------

constexpr uint16_t kModemTextId = 300;
constexpr uint32_t kCancelWaitMs = 1000;

const TuiDialogItem kModemItems[] = {
    {kModemTextId, 0, 2, 61, 1, kTuiWsStaticCentre, 0, {0, 0}, 0, "Modem Initializing"},
    {kTuiIdCancel,
     23,
     4,
     15,
     1,
     kTuiWsButton,
     kTuiItemDefault | kTuiItemTabStop,
     {0, 0},
     0,
     "Cancel"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};

// Indexed directly by the engine's state code, so the order must follow the ENG_EVENT values.
// ModemPoll uses only the run from ENG_EVENT_MODEM_INITIALIZING to ENG_EVENT_OUT_OF_RETRIES. Each
// text serves as a format with the dial string as its one argument, so an entry may hold at most
// one %s and no other conversion.
const char* const kModemTexts[] = {
    "",
    "Connected",
    "Broken Host",
    "Broken Client",
    "Modem Initializing",
    "Modem Dialing",
    "Calling %s",
    "No Response from Modem",
    "Error Response from Modem",
    "No Dial Tone Detected",
    "Waiting to Redial",
    "Voice Detected",
    "Busy Signal Detected",
    "Terminate Call",
    "Redialing",
    "Establishing Protocol",
    "Out of Retry Attempts",
    "Disconnecting",
};

// Lives on RunModemDialog's stack. The dialog pointer is null before the init message and again
// after Cancel or destruction, and ModemPoll does nothing while it is null.
struct ModemRun {
  TuiWindow* dialog;
  uint16_t shown;  // the state whose text field 300 shows
  char dial[kDialSize];
};
// Null whenever no modem dialog is running, which lets the module's idle routine call ModemPoll at
// any time.
ModemRun* g_modem = nullptr;

}  // namespace

// The engine's last state decides on each idle pass of the modem dialog. This runs from the
// module's idle routine rather than from the idle message, which the toolkit sends to the focused
// Cancel button and no further.
void ModemPoll() {
  ModemRun* run = g_modem;
  if (run == nullptr || run->dialog == nullptr) return;
  TuiWindow* dialog = run->dialog;
  ModuleData& d = *Data();
  // A connection that ended while dialling (an error ended it) ends the dialog, so that its
  // error is shown at once.
  if (!d.drivers_loaded || d.end_pending) {
    TuiEndDialog(dialog, ENG_EVENT_TERMINATE_CALL);
    return;
  }
  const uint16_t state = d.last_state;
  // Nothing to report yet: the dialog stays open with the text it has.
  if (state == 0 || state == ENG_EVENT_TTY_CONNECTED || state == ENG_EVENT_IDLE) return;
  if (state >= ENG_EVENT_MODEM_INITIALIZING && state <= ENG_EVENT_OUT_OF_RETRIES) {
    // The text is set only when the state changes, since this runs on every idle pass and would
    // otherwise rewrite the same line over and over.
    if (state != run->shown) {
      char text[kLineSize];
      ClibFormatTo(text, sizeof text, kModemTexts[state], run->dial);
      TuiSetDlgItemText(dialog, kModemTextId, text);
      run->shown = state;
    }
    return;
  }
  if (state == ENG_EVENT_SESSION_READY) {
    // The state is consumed, so a later look at last_state does not find this ready event again.
    // The dialog's result 0 means that the session is up.
    d.last_state = 0;
    TuiEndDialog(dialog, 0);
    return;
  }
  // Any state not handled above ends the dialog and is itself the result, so the caller can tell
  // what stopped the dialling.
  TuiEndDialog(dialog, state);
}

namespace {

int32_t ModemProc(TuiWindow* dialog, TuiMessage* m) {
  switch (m->message) {
    case kTuiMsgInitDialog:
      // From here on ModemPoll can act on the dialog.
      g_modem->dialog = dialog;
      TuiSetFocus(dialog->screen, TuiGetDlgItem(dialog, kTuiIdCancel));
      return 0;
    case kTuiMsgCommand:
      if (m->word != kTuiIdCancel) return 0;
      TuiSetDlgItemText(dialog, kModemTextId, "Disconnecting");
      // Detaches ModemPoll before the session is stopped. A poll during the steps below would
      // otherwise see the ended connection or a new state, and end the dialog a first time or
      // replace the "Disconnecting" text.
      g_modem->dialog = nullptr;
      // The dialler may be below this call: the drivers go once it has returned.
      EndInsideSession();
      UtilDelayMs(kCancelWaitMs);
      TuiEndDialog(dialog, ENG_EVENT_TERMINATE_CALL);
      return 1;
    case kTuiMsgDestroy:
      // Covers the endings made by ModemPoll, which leave the pointer set: no poll may reach the
      // window once it is destroyed.
      g_modem->dialog = nullptr;
      return 0;
    default:
      return 0;
  }
}

// Runs a dialog with its own F1 topic and then gives the owner's topic back, so that help in the
// owner is right again after nested dialogs. Coordinates and sizes are in character cells, and the
// value is whatever the procedure passed to TuiEndDialog.
uint16_t RunSmall(TuiWindow* owner, const char* title, int16_t x, int16_t y, int16_t w, int16_t h,
                  uint16_t colour, TuiDlgProc proc, const TuiDialogItem* items, uint16_t topic) {
  ModuleData& d = *Data();
  const uint16_t outer = d.help_topic;
  d.help_topic = topic;
  const uint16_t result = TuiDialogBox(owner->screen, owner, title, kTuiWsShadow, colour, x, y, w,
                                       h, proc, items, nullptr);
  d.help_topic = outer;
  return result;
}

}  // namespace

// Returns 1 with the new name in the buffer, or 0 after Cancel. The entry itself is not copied
// here; that is left to the caller. The size is that of the whole buffer, terminator included.
uint16_t RunCopyDialog(TuiWindow* owner, char* name, uint16_t size) {
  CopyRun run{name, size};
  CopyRun* outer = g_copy;
  g_copy = &run;
  const uint16_t result = RunSmall(owner, "Copy Vantar Server", 9, 6, 62, 9, kTuiColourSmallDialog,
                                   CopyProc, kCopyItems, kHelpCopy);
  // The run is a local, so the pointer must be put back before returning or it would point into a
  // dead stack frame.
  g_copy = outer;
  return result;
}

// Has no help topic of its own: passing the current one keeps F1 on the owner's topic.
void RunAboutDialog(TuiWindow* owner) {
  RunSmall(owner, "About Vantar ZRA Client", 15, 5, 50, 13, kTuiColourSmallDialog, AboutProc,
           kAboutItems, Data()->help_topic);
}

void RunInformationDialog(TuiWindow* owner) {
  RunSmall(owner, "Information", 1, 1, 76, 22, kTuiColourDialog, InformationProc, kInformationItems,
           kHelpInformation);
}

void RunStatusDialog(TuiWindow* owner) {
  RunSmall(owner, "Connection Status", 1, 1, 76, 22, kTuiColourDialog, StatusProc, kStatusItems,
           Data()->help_topic);
}

// Returns 0 when the session became ready, ENG_EVENT_TERMINATE_CALL after Cancel or when the
// connection ended while dialling, and otherwise the engine state that closed the dialog. It has
// no owner window, so it opens a backdrop screen of its own and calls TuiDialogBox directly,
// leaving the help topic as it was.
uint16_t RunModemDialog() {
  ModuleData& d = *Data();
  d.modem_open = true;
  // The shown state starts as initializing because the item table already carries that text, so
  // the first poll in that state has nothing to redraw.
  ModemRun run{nullptr, ENG_EVENT_MODEM_INITIALIZING, {}};
  DialString(d.entry, run.dial, sizeof run.dial);
  char title[kHostEntryNameSize + 1];
  d.head.profile->ProfileGetString(d.entry, "Description", "", title, sizeof title,
                                   d.head.ini_names.appsrv_ini);
  ModemRun* outer = g_modem;
  // Published before the dialog opens, because ModemProc dereferences it without a check from the
  // init message on.
  g_modem = &run;
  uint16_t result = 0;
  TuiWindow* background = nullptr;
  TuiScreen* screen = OpenModemBackdrop(&background);
  // Without a backdrop no dialog is shown and the result stays 0, the same value as for a ready
  // session.
  if (screen != nullptr) {
    result = TuiDialogBox(screen, background, title, kTuiWsShadow | kTuiWsModal,
                          kTuiColourSmallDialog, 10, 3, 61, 6, ModemProc, kModemItems, nullptr);
    CloseModemBackdrop(screen, background);
  }
  g_modem = outer;
  d.modem_open = false;
  return result;
}

}  // namespace connmgr
