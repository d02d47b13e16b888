// MSGTEXT.DDL. The module keeps the tables and the tail of its attach record in its data area and
// writes one text per run into the caller's buffer.
#include "msgtext/msgtext.h"

#include <cstring>
#include <new>

#include "engine/format.h"
#include "engine/modfile.h"
#include "engine/sesscore.h"
#include "engine/status.h"
#include "engine/vntmodule.h"
#include "host/host.h"
#include "host/vntprofile.h"
#include "uiframe/uiframe.h"

namespace {

// One row per code that has a text, with gaps where a code has none. The rows leave out the
// number, because Run appends it: row 1000 reaches the user as "DDL file not found (1000)". The
// empty rows 1091 to 1096 are not the same as gaps, since they still give " (1091)" and so on. The
// tests expect 110 rows in strictly ascending order, so a row added here also changes the count
// there.
const MsgTextRow kRows[] = {
    {1, "Connection established"},
    {2, "Connection was terminated by the Vantar Server"},
    {3, "Connection was terminated by the Vantar ZRA Client"},
    {4, "Modem Initializing"},
    {5, "Modem Dialing"},
    {6, "Modem waiting for answer"},
    {7, "No response from Modem"},
    {8, "Error response from Modem"},
    {9, "No dial tone detected"},
    {10, "Preparing to redial"},
    {11, "Voice detected on phone line"},
    {12, "Busy signal detected on phone line"},
    {13, "Terminate Call"},
    {14, "Timeout; Redialing"},
    {15, "TTY connection established"},
    {16, "Out of retry attempts"},
    {17, "Reconnecting to Vantar Server"},
    {1000, "DDL file not found"},
    {1001, "Insufficient memory"},
    {1002, "Bad overlay"},
    {1003, "Bad procedure index"},
    {1004, "Buffer too small"},
    {1005, "Corrupt memory header"},
    {1006, "Corrupt memory trailer"},
    {1007, "Corrupt free header"},
    {1008, "Corrupt segment header"},
    {1009, "Memory already free"},
    {1010, "Memory type mismatch"},
    {1011, "Null pointer"},
    {1012, "I/O pending"},
    {1013, "Invalid buffer size"},
    {1014, "Invalid mode"},
    {1015, "Not open"},
    {1016, "No output buffer"},
    {1017, "DDL procedure not found"},
    {1018, "DDL larger than 256K"},
    {1019, "Corrupted DDL"},
    {1020, "Open failed"},
    {1021, "Invalid handle"},
    {1022, "Virtual Driver not found"},
    {1023, "WinStation Driver name not found in MODULE.INI"},
    {1024, "Protocol Driver name not found in MODULE.INI"},
    {1025, "Pictolan out of sync"},
    {1026, "Mouse not available"},
    {1027, "Invalid request"},
    {1028, "Queue is full"},
    {1029, "Invalid DDL load"},
    {1030, "Protocol Driver error"},
    {1031, "Virtual Driver error"},
    {1032, "Already open"},
    {1033, "Port not available"},
    {1034, "Communication I/O Error"},
    {1035, "Pictolan cache error"},
    {1036, "Bad file"},
    {1037, "FARSCOPE.INI not found"},
    {1038, "APPSRV.INI not found"},
    {1039, "MODULE.INI not found"},
    {1040, "MODEM.INI not found"},
    {1041, "LAN not available"},
    {1042, "Transport not available"},
    {1043, "Invalid Parameter"},
    {1044, "No WinStation Driver is loaded"},
    {1045, "Not connected to a Vantar Server"},
    {1046, "The Virtual Driver is not loaded"},
    {1047, "Already connected to a Vantar Server"},
    {1048, "Can't find the Quillmark Engine SESSCORE.DDL"},
    {1049, "Entry not found in APPSRV.INI"},
    {1050, "Protocol Driver for Entry not found in APPSRV.INI"},
    {1051, "WinStation Driver for Entry not found in APPSRV.INI"},
    {1052, "Protocol Driver section not found in MODULE.INI"},
    {1053, "WinStation Driver section not found in MODULE.INI"},
    {1054, "Device section not found in FARSCOPE.INI"},
    {1055, "Virtual Driver section not found in MODULE.INI"},
    {1056, "Virtual Driver name not found in MODULE.INI"},
    {1057, "[Farscope] section not found in APPSRV.INI"},
    {1058, "[Farscope] section not found in FARSCOPE.INI"},
    {1059, "[Hotkey Shift States] section not found in MODULE.INI"},
    {1060, "[Hotkey Keys] section not found in MODULE.INI"},
    {1061, "[KeyboardLayout] section not found in MODULE.INI"},
    {1062, "Invalid client window process"},
    {1063, "The client window process is not responding"},
    {1064, "Data error, received unexpected unencrypted data"},
    {1069, "Connection dropped because of communication errors"},
    {1071,
     "Unable to contact the Vantar Server Browser.  Either your network is not functional, or you "
     "need to configure an address under Server Browsing."},
    {1072, "The specified Network Protocol is not available."},
    {1074,
     "A seven bit data path was detected to the Vantar server.  An eight bit data path is "
     "required."},
    {1077, "Your Vantar server requires encryption that your client does not support."},
    {1078, "Your Vantar server does not support the encryption you required."},
    {1079,
     "This connection entry uses RC5 encryption. For enhanced security, please do not specify a "
     "Username and Password in the connection properties or on the command line."},
    {1080, "(Internal error - bad connection overrides)"},
    {1081, "(Internal error - missing connection section)"},
    {1082, "(Internal error - CombinePrivateProfileEntries failed)"},
    {1083, "(Internal error - missing [Farscope] section)"},
    {1084, "(Internal error - AddEntrySection failed)"},
    {1085, "(Internal error - AddHeaderSection failed)"},
    {1086, "(Internal error - ConcatSections failed)"},
    {1087, "(Internal error - missing section)"},
    {1088, "(Internal error - duplicate sections)"},
    {1089, "(Internal error - bad driver configuration)"},
    {1090, "(Internal error - mismatched encryption)"},
    {1091, ""},
    {1092, ""},
    {1093, ""},
    {1094, ""},
    {1095, ""},
    {1096, ""},
    {1097,
     "There is not enough memory. You may want to disable sound, reduce your resolution to 16 "
     "colors, disable other optional features, or exit the Vantar ZRA Client and free up "
     "additional memory."},
    {1098,
     "There is not enough memory. You may want to disable sound, disable other optional features, "
     "or exit the Vantar ZRA Client and free up additional memory."},
    {1099,
     "There is not enough memory. You may want to reduce your resolution to 16 colors, disable "
     "other optional features, or exit the Vantar ZRA Client and free up additional memory."},
    {1100,
     "There is not enough memory. You may want to disable some optional features or exit the "
     "Vantar ZRA Client and free up additional memory."},
};

// The longest transport name taken from the entry.
constexpr uint32_t kTransportNameSize = 40;

// The copy is shallow: the text buffer, the entry name and the tables still belong to the caller
// and must stay valid from Attach until Run has finished.
struct ModuleData {
  MsgTextAttachRecord record;  // as attached: the tables and the tail
};

// The module's data segment, set by the load routine.
ModuleData* g_data = nullptr;

// Null means the code has no row, while an empty string means a row with an empty text. Run treats
// the two differently, so they must not be merged.
const char* TableText(uint16_t code) {
  for (const MsgTextRow& row : kRows) {
    if (row.code == code) return row.text;
  }
  return nullptr;
}

// The failing driver's own message with its name and number; empty when the engine has none.
void DriverErrorText(const MsgTextAttachRecord& r) {
  // Returning early leaves the buffer empty as Run cleared it, and that makes Run fall back to the
  // table row "Protocol Driver error (1030)".
  if (r.head.engine == nullptr) return;
  EngDriverError error{};
  if (r.head.engine->EngQueryInformation(r.session, kEngQueryDriverError, &error, sizeof error) !=
      STATUS_SUCCESS) {
    return;
  }
  // The record comes from a driver: its strings are ended here whatever it holds.
  error.driver_name[sizeof error.driver_name - 1] = '\0';
  error.text[sizeof error.text - 1] = '\0';
  // A driver TRMSTCP with code 10061 and the text "Connection refused" gives "Connection refused
  // (TRMSTCP 10061)". With both strings at full length and code 65535 this makes 255 + 21 = 276
  // characters, which kMsgTextBufferSize has to hold along with the NUL.
  ClibFormatTo(r.text, kMsgTextBufferSize, "%s (%s %u)", error.text, error.driver_name,
               static_cast<unsigned>(error.code));
}

// The sentence naming the entry's transport.
void TransportText(const MsgTextAttachRecord& r) {
  static constexpr char kDefault[] = "Standard COM Port";
  // One byte more than the longest name, for the NUL: a transport of 50 characters in the INI file
  // is shown as its first 40.
  char name[kTransportNameSize + 1];
  // Filled in before the lookup, so the sentence still names a transport when the profile table,
  // the entry name or the INI path is null. An entry without the key gets the same name through
  // the default passed below.
  std::strcpy(name, kDefault);
  if (r.head.profile != nullptr && r.entry_name != nullptr && r.appsrv_ini != nullptr) {
    r.head.profile->ProfileGetString(r.entry_name, "TransportDriver", kDefault, name, sizeof name,
                                     r.appsrv_ini);
    name[kTransportNameSize] = '\0';
  }
  // Unlike the table texts, this sentence carries no code number. It is never empty, so Run does
  // not go on to the table after it.
  ClibFormatTo(r.text, kMsgTextBufferSize,
               "Support not available for %s.  Check your system configuration.", name);
}

// The host passes only the common head, but the whole larger record is read through it. The caller
// must therefore pass the head of a real MsgTextAttachRecord, and the head must stay its first
// member for the cast to hold.
Status Attach(const UiAttachRecord* record) {
  if (g_data == nullptr || record == nullptr) return ERR_NULL_POINTER;
  g_data->record = *reinterpret_cast<const MsgTextAttachRecord*>(record);
  return STATUS_SUCCESS;
}

// Nothing to release: the module allocates no memory of its own, and the text it wrote lies in the
// caller's buffer.
Status Detach() {
  return STATUS_SUCCESS;
}

// Succeeds even when it has no text to give, so the caller learns that from an empty buffer and
// not from the status.
Status Run() {
  if (g_data == nullptr) return STATUS_SUCCESS;
  const MsgTextAttachRecord& r = g_data->record;
  if (r.text == nullptr) return STATUS_SUCCESS;
  // The caller's buffer may arrive with old contents. It has to be emptied first, because an empty
  // buffer is the sign below that no composed text was written.
  r.text[0] = '\0';
  if (r.code == ERR_PD_ERROR) DriverErrorText(r);
  if (r.code == ERR_TRANSPORT_NOT_AVAILABLE) TransportText(r);
  // Reached with an empty buffer by every ordinary code, and by ERR_PD_ERROR when the engine had
  // no driver error to report.
  if (r.text[0] == '\0') {
    const char* text = TableText(r.code);
    // Tests the pointer and not the text, so code 1091 gives " (1091)" while code 1065, which has
    // no row, leaves the buffer empty.
    if (text != nullptr) {
      ClibFormatTo(r.text, kMsgTextBufferSize, "%s (%u)", text, static_cast<unsigned>(r.code));
    }
  }
  return STATUS_SUCCESS;
}

// The initializers go by position: attach, detach, run. The three share one signature only in
// part, so keep the order of UiProcTable when changing them.
const UiProcTable kProcedures = {Attach, Detach, Run};

// Ties g_data to this module's data segment. Until it has run, g_data is null: Attach then answers
// ERR_NULL_POINTER and Run does nothing.
uint16_t LoadRoutine(void* link, uint16_t segment) {
  return FrameUiLoadModule<ModuleData, &g_data>(link, segment, &kProcedures);
}

// The data size must be that of the same ModuleData type that LoadRoutine hands to
// FrameUiLoadModule, so both change together.
const machine::ModuleDescriptor kDescriptor = {"MSGTEXT", LoadRoutine, sizeof(ModuleData)};

}  // namespace

// A view of the static rows, valid without loading or attaching the module; the tests use it to
// compare the table with the status header.
std::span<const MsgTextRow> MsgTextTable() {
  return kRows;
}

// Points to a static object, so the caller never frees it.
const machine::ModuleDescriptor* MsgTextModule() {
  return &kDescriptor;
}
