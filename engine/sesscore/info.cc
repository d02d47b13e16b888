// The engine's information classes and its client module, which builds the client-information
// record and reads the session loop's settings.
#include <cstring>

#include "engine/clientinfo.h"
#include "engine/password.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmemini.h"
#include "engine/vntmodule.h"
#include "engine_internal.h"

namespace sesscore {

namespace {

// Answers the engine's query and set requests and runs the client module that turns settings into
// the client-information record. EngClientModuleOpen reads st->memini, encodes the record and
// keeps it in st->client_info; EngClientModuleInfo later hands out copies, after scrambling the
// kept record at the first request if the server's version calls for it. Open therefore has to
// come before Info, which otherwise returns ERR_NOT_OPEN. Information requests go on to the
// WinStation driver through WdQuery and WdSet, or to a virtual driver through the channel table,
// while a few are answered from the state.
constexpr uint16_t kNamedDataNameSize = 8;
// Covers all strings but the client directory's text. With their NULs, domain, user name,
// password, work directory and initial program take at most 18 + 21 + 15 + 257 + 257 = 568 bytes;
// a 20-character client name adds 21 and the directory's NUL one more, 590 in all. Enlarging one
// of those buffers in EngClientModuleOpen means checking this sum again.
constexpr uint16_t kClientInfoStringRoom = 644;

// Ignores ASCII case and needs the whole word: "BASIC" matches, "Basic2" fails at the NUL of
// "basic". That mismatch also keeps the index from running past the constant.
bool IsBasicLevel(const char* level) {
  const char* basic = "basic";
  for (size_t i = 0;; ++i) {
    char c = level[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != basic[i]) return false;
    if (c == '\0') return true;
  }
}

// The request routed to procedure `proc` (6 query, 7 set) of the virtual driver on a channel.
Status RouteToVd(EngState* st, uint16_t channel, uint16_t info_class, void* data, uint16_t length,
                 uint16_t proc) {
  if (st->channel_table == nullptr || channel >= st->channel_count) return ERR_VD_NOT_FOUND;
  ModuleLink* link = st->channel_table[channel];
  const ModuleProc call = ModuleProcAt(link, proc);
  if (call == nullptr) {
    // A driver whose table ends before the procedure is told apart from no driver or an empty
    // slot.
    const bool short_table =
        link != nullptr && link->procedures != nullptr && proc >= link->proc_count;
    return short_table ? ERR_BAD_PROC_INDEX : ERR_VD_NOT_FOUND;
  }
  DriverInfoRequest request{info_class, data, length, 0};
  return call(link->instance, &request);
}

Status VdRequest(EngState* st, void* data, uint16_t size, uint16_t proc) {
  if (data == nullptr) return ERR_NULL_POINTER;
  // Has to come before the data_length check, where size minus the header would otherwise go below
  // zero.
  if (size < sizeof(EngVdRequest)) return ERR_INVALID_BUFFER_SIZE;
  EngVdRequest head;
  // Copied out because the caller's buffer need not be aligned for the structure.
  std::memcpy(&head, data, sizeof head);
  if (head.data_length > size - sizeof(EngVdRequest)) return ERR_INVALID_BUFFER_SIZE;
  // The driver works directly on the caller's bytes behind the header, so the answer to a query
  // lands there without a copy.
  return RouteToVd(st, head.channel, head.info_class,
                   static_cast<uint8_t*>(data) + sizeof(EngVdRequest), head.data_length, proc);
}

// The data is a 16-bit count followed by that many EngHotkey records. The whole size is checked
// before any key is set, but a key the keyboard refuses ends the loop with the earlier ones
// already in force.
Status SetHotkeys(EngState* st, const void* data, uint16_t size) {
  if (data == nullptr) return ERR_NULL_POINTER;
  if (size < 2) return ERR_INVALID_BUFFER_SIZE;
  uint16_t count = 0;
  std::memcpy(&count, data, sizeof count);
  // Multiplied in 32 bits, so a large count cannot wrap and pass. Extra bytes behind the last
  // record are accepted.
  if (uint32_t{count} * sizeof(EngHotkey) > size - 2u) return ERR_INVALID_BUFFER_SIZE;
  const auto* bytes = static_cast<const uint8_t*>(data) + 2;
  for (uint16_t i = 0; i < count; ++i) {
    EngHotkey key;
    std::memcpy(&key, bytes + i * sizeof(EngHotkey), sizeof key);
    const Status status = st->kbd->KbdSetHotkey(key.id, key.scan_code, key.shift_mask);
    if (status != STATUS_SUCCESS) return status;
  }
  return STATUS_SUCCESS;
}

Status DriverError(EngState* st, void* buffer, uint16_t size) {
  if ((st->state & kEngWdLoaded) == 0) return ERR_NO_WD_LOADED;
  if (buffer == nullptr || size < sizeof(EngDriverError)) return ERR_BUFFER_TOO_SMALL;
  DriverLastError error{};
  // A script error takes precedence over the driver's own and is reported once: reading it clears
  // the flag, and the next query asks the WinStation driver.
  if (st->script_error_valid) {
    error = st->script_error;
    st->script_error_valid = false;
  } else {
    const Status status = WdQuery(st, WDINFO_LAST_ERROR, &error, sizeof error);
    if (status != STATUS_SUCCESS) return status;
  }
  EngDriverError out{};
  // The lengths are bounded because these arrays may be full without a NUL. The name may use all
  // of its kDriverNameSize bytes; the text copy stops one short, leaving a zero behind it.
  std::memcpy(out.driver_name, error.driver_name, strnlen(error.driver_name, kDriverNameSize));
  out.code = error.code;
  std::memcpy(out.text, error.text, strnlen(error.text, kDriverErrorTextSize - 1));
  std::memcpy(buffer, &out, sizeof out);
  return STATUS_SUCCESS;
}

// The data the server sent under an 8-byte name, copied into the caller's buffer (with a NUL
// behind it when there is room); an empty string on failure.
Status NamedData(EngState* st, const char* name, void* buffer, uint16_t size) {
  if ((st->state & kEngWdLoaded) == 0) return ERR_NO_WD_LOADED;
  if (buffer == nullptr && size != 0) return ERR_NULL_POINTER;
  // Name and data share one block with a 16-bit size. For size 65535 the room is cut to 65527, so
  // that 8 + 65527 = 65535 still fits.
  const uint16_t room = size > 0xFFFF - kNamedDataNameSize ? 0xFFFF - kNamedDataNameSize : size;
  auto* block =
      static_cast<uint8_t*>(st->clib->ClibMalloc(static_cast<uint16_t>(kNamedDataNameSize + room)));
  if (block == nullptr) return ERR_NO_MEMORY;
  std::memset(block, 0, kNamedDataNameSize);
  // Shorter names are filled up with zeros from the memset: "VNTSRVR" is 7 characters and one
  // zero.
  std::memcpy(block, name, strnlen(name, kNamedDataNameSize));
  uint16_t length = 0;
  // The block serves both ways: the name goes in at the front and the data is read from behind it.
  const Status status = WdQuery(st, WDINFO_NAMED_DATA, block,
                                static_cast<uint16_t>(kNamedDataNameSize + room), &length);
  auto* out = static_cast<uint8_t*>(buffer);
  if (status == STATUS_SUCCESS) {
    // The reported length includes the name, so 20 means 12 bytes of data. A length of 8 or less
    // counts as no data, and one beyond the block is cut to the room.
    uint16_t n = length > kNamedDataNameSize ? length - kNamedDataNameSize : 0;
    if (n > room) n = room;
    std::memcpy(out, block + kNamedDataNameSize, n);
    // Data that fills the buffer exactly gets no NUL, so a caller who wants a string has to offer
    // a byte more than the data.
    if (n < size) out[n] = 0;
  } else if (size != 0) {
    out[0] = 0;
  }
  st->clib->ClibFree(block);
  return status;
}

Status EngClientModuleInfo(void* instance, void* argument) {
  auto* st = static_cast<EngState*>(instance);
  auto* request = static_cast<DriverModuleInfoRequest*>(argument);
  if (st == nullptr || request == nullptr) return ERR_NULL_POINTER;
  if (st->client_info == nullptr) return ERR_NOT_OPEN;
  const uint16_t total = st->client_info_length;
  // A caller can ask with size 0 and no buffer to learn the size, then call again. Such a call
  // returns before the version question, so it does not use up the first request.
  if (request->size < total) {
    request->size = total;
    return ERR_BUFFER_TOO_SMALL;
  }
  if (request->buffer == nullptr) return ERR_NULL_POINTER;
  // The string area is scrambled once per record, when the server speaks a protocol version
  // above 0; the question is asked at the record's first request only.
  if (!st->client_info_asked) {
    // Set before the query, so a failed query counts as asked and the record stays as it was
    // encoded.
    st->client_info_asked = true;
    uint8_t version = 0;
    if (WdQuery(st, WDINFO_SERVER_VERSION, &version, sizeof version) == STATUS_SUCCESS &&
        version > 0) {
      // Scrambles the kept record and not the copy, so later requests return the same bytes. A
      // second pass would scramble text that is already scrambled.
      EngClientInfoScramble(st->client_info, total, 0);
    }
  }
  auto* out = static_cast<uint8_t*>(request->buffer);
  std::memcpy(out, st->client_info, total);
  out[kCiTotalLength] = static_cast<uint8_t>(total);
  out[kCiTotalLength + 1] = static_cast<uint8_t>(total >> 8);
  out[kCiModuleClass] = MODCLASS_CLIENT;
  out[kCiVersionLow] = 1;
  out[kCiVersionHigh] = 4;
  request->size = total;
  return STATUS_SUCCESS;
}

}  // namespace

// Positions matter: 0 is load, 2 open and 4 module information. Slots 1 and 3 are null, so code
// that calls through the table has to check for null first.
const ModuleProc kClientModuleTable[kClientModuleProcs] = {
    EngClientModuleLoad, nullptr, EngClientModuleOpen, nullptr, EngClientModuleInfo};

Status EngClientModuleLoad(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  if (link == nullptr) return ERR_NULL_POINTER;
  link->proc_count = kClientModuleProcs;
  link->procedures = kClientModuleTable;
  // The instance is passed back to the open and information procedures, which cast it to EngState,
  // so it has to be the engine's state.
  link->instance = instance;
  return STATUS_SUCCESS;
}

// Clearing both pointers after the free lets this run again without freeing twice;
// EngClientModuleOpen and ClientModuleRelease both call it.
void ReleaseScriptNames(EngState* st) {
  if (st->script_driver != nullptr) st->clib->ClibFree(st->script_driver);
  if (st->script_file != nullptr) st->clib->ClibFree(st->script_file);
  st->script_driver = nullptr;
  st->script_file = nullptr;
}

void ClientModuleRelease(EngState* st) {
  ReleaseScriptNames(st);
  if (st->client_info != nullptr) st->clib->ClibFree(st->client_info);
  st->client_info = nullptr;
  st->client_info_length = 0;
}

// May be called again: the script names and the record are replaced each time.
// ERR_STORED_CREDENTIALS is special among the errors, because the record is still built and kept;
// after the others there is none.
Status EngClientModuleOpen(void* instance, void*) {
  auto* st = static_cast<EngState*>(instance);
  if (st == nullptr) return ERR_NULL_POINTER;
  const VntMemIni* ini = st->memini;
  Status result = STATUS_SUCCESS;

  // 1. The script driver and its script file: both or neither.
  ReleaseScriptNames(st);
  char script_driver[260];
  char script_file[260];
  ini->MemIniGetString("Farscope", "ScriptDriver", "", script_driver, sizeof script_driver);
  ini->MemIniGetString("Farscope", "ScriptFile", "c:\\test.scr", script_file, sizeof script_file);
  if (script_driver[0] != '\0' && script_file[0] != '\0') {
    st->script_driver = st->clib->ClibStrdup(script_driver);
    st->script_file = st->clib->ClibStrdup(script_file);
    // If only one copy could be made it is released again, which keeps the pair complete or
    // absent. The open itself goes on without a script.
    if (st->script_driver == nullptr || st->script_file == nullptr) ReleaseScriptNames(st);
  }

  // 2. The record.
  if (st->client_info != nullptr) st->clib->ClibFree(st->client_info);
  // Cleared before the allocation, so a return with ERR_NO_MEMORY leaves no pointer to the freed
  // record. The asked flag starts over too, since the new record is not scrambled.
  st->client_info = nullptr;
  st->client_info_length = 0;
  st->client_info_asked = false;
  const uint32_t capacity =
      kClientInfoHeadSize + kClientInfoStringRoom + std::strlen(st->client_directory);
  auto* record = static_cast<uint8_t*>(st->clib->ClibMalloc(static_cast<uint16_t>(capacity)));
  if (record == nullptr) return ERR_NO_MEMORY;
  std::memset(record, 0, capacity);

  EngClientInfoFields fields{};
  // 3. Flags.
  if (ini->MemIniGetBool("Farscope", "DisableSound", 0) != 0)
    fields.flags |= kClientInfoDisableSound;
  // The default is 1, so a missing key turns this flag on, while sound stays enabled unless its
  // key says otherwise.
  if (ini->MemIniGetBool("Farscope", "DisableCtrlAltDel", 1) != 0) {
    fields.flags |= kClientInfoDisableCtrlAltDel;
  }
  // 4. The session loop's settings.
  st->mouse_timer = ini->MemIniGetInt("Farscope", "MouseTimer", 100);
  st->double_click_timer = ini->MemIniGetInt("Farscope", "MouseDoubleClickTimer", 500);
  st->double_click_height = ini->MemIniGetInt("Farscope", "MouseDoubleClickHeight", 4);
  st->double_click_width = ini->MemIniGetInt("Farscope", "MouseDoubleClickWidth", 4);
  st->keyboard_timer = ini->MemIniGetInt("Farscope", "KeyboardTimer", 50);
  st->dos_connect_tty = ini->MemIniGetBool("Farscope", "DosConnectTTY", 1) != 0;
  // 5. Keyboard layout: the named key of [KeyboardLayout]; -1 counts as none.
  char name[41];
  // A lookup in two steps: the value found here is itself the name of the key to read in
  // [KeyboardLayout]. A name that is not listed there gives 0.
  ini->MemIniGetString("Farscope", "KeyboardLayout", "(User Profile)", name, sizeof name);
  fields.keyboard_layout = ini->MemIniGetLong("KeyboardLayout", name, 0);
  if (fields.keyboard_layout == 0xFFFFFFFFu) fields.keyboard_layout = 0;
  // 6. Keyboard type: the named key of [KeyboardType].
  ini->MemIniGetString("Farscope", "KeyboardType", "(DEFAULT)", name, sizeof name);
  // Kept whole; the encoder takes it apart. A value of 0x82000000, for example, ends up as
  // keyboard type 21 with function-key value 512.
  fields.keyboard_type_value = ini->MemIniGetLong("KeyboardType", name, 0);
  // 7. Printer and COM ports.
  const char* const kPortKeys[6] = {"Lpt1", "Port1", "Lpt2", "Port2", "Lpt3", "Port3"};
  // The order of the keys is the order of the bytes in the record, each printer port followed by
  // the COM port of the same number. Values are cut to 8 bits.
  for (int i = 0; i < 6; ++i) {
    fields.ports[i] = static_cast<uint8_t>(ini->MemIniGetInt("Farscope", kPortKeys[i], 0));
  }
  // 8. Domain and user name; a user name with a stored logon needs AutoLogonAllowed when the
  // encryption level is above Basic.
  char domain[18];
  char user[21];
  char level[38];
  ini->MemIniGetString("Server", "Domain", "", domain, sizeof domain);
  ini->MemIniGetString("Server", "Username", "", user, sizeof user);
  ini->MemIniGetString("Server", "EncryptionLevelSession", "Basic", level, sizeof level);
  // Whatever is not "basic" counts as stronger, an unknown word included.
  const bool strong = !IsBasicLevel(level);
  const bool auto_logon = ini->MemIniGetBool("Server", "AutoLogonAllowed", 0) != 0;
  // Only the status tells of this; the user name still goes into the record.
  if (user[0] != '\0' && strong && !auto_logon) result = ERR_STORED_CREDENTIALS;
  // 9. The password: the scrambled Password, else the plain ClearPassword. A stored (not clear)
  // password is dropped under a stronger level without AutoLogonAllowed.
  char text[41];
  char password[15] = {};
  ini->MemIniGetString("Server", "Password", "", text, sizeof text);
  bool clear = false;
  if (text[0] != '\0') {
    const int32_t n = UtilDecodePassword(text, static_cast<uint16_t>(std::strlen(text)), password,
                                         sizeof password);
    // A text that cannot be decoded leaves the password empty and the open continues.
    // ClearPassword is not tried then; it is read only when Password itself is empty.
    if (n < 0) {
      LogError(st, "SESSCORE: [Server] Password is not a password text; no password is sent");
      password[0] = '\0';
    } else {
      password[n] = '\0';
    }
  } else {
    ini->MemIniGetString("Server", "ClearPassword", "", password, sizeof password);
    clear = true;
  }
  if (!clear && password[0] != '\0' && strong && !auto_logon) {
    // The whole buffer is cleared, not just its first byte, so no part of the decoded password
    // remains in it.
    std::memset(password, 0, sizeof password);
    result = ERR_STORED_CREDENTIALS;
  }
  // 10. The directories, the initial program and the client name.
  char work[257];
  char program[257];
  ini->MemIniGetString("Server", "WorkDirectory", "", work, sizeof work);
  ini->MemIniGetString("Server", "InitialProgram", "", program, sizeof program);
  // The fields only point at these local buffers, so encoding has to happen before this function
  // returns.
  fields.domain = domain;
  fields.user_name = user;
  fields.password = password;
  fields.client_directory = st->client_directory;
  fields.work_directory = work;
  fields.initial_program = program;
  // The name comes from EngOpenSession, so the session has to be opened first for a real name to
  // appear here.
  fields.client_name = st->client_name[0] != '\0' ? st->client_name : "<Undefined>";

  // 11. The record is cut to its used length.
  uint32_t length = 0;
  const Status encoded = EngClientInfoEncode(fields, record, capacity, &length);
  // Wiped before the status is looked at, so both the failure and the success path leave the stack
  // buffers cleared.
  std::memset(password, 0, sizeof password);
  std::memset(text, 0, sizeof text);
  if (encoded != STATUS_SUCCESS) {
    st->clib->ClibFree(record);
    return encoded;
  }
  auto* cut = static_cast<uint8_t*>(st->clib->ClibRealloc(record, static_cast<uint16_t>(length)));
  // If the block cannot be resized, the full-size one is kept; the stored length is the used
  // length either way.
  st->client_info = cut != nullptr ? cut : record;
  st->client_info_length = static_cast<uint16_t>(length);
  return result;
}

Status EngQueryInformation(uint16_t, uint16_t info_class, void* buffer, uint16_t size) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  switch (info_class) {
    case kEngQueryDriverError:
      return DriverError(st, buffer, size);
    case kEngQueryCacheSizes:
      // Cache sizes come from the virtual driver on the display channel, so at least one virtual
      // driver has to be loaded. If none of them serves that channel, RouteToVd reports it.
      if ((st->state & kEngVdLoaded) == 0) return ERR_VD_NOT_LOADED;
      return RouteToVd(st, kDisplayChannel, VDINFO_CACHE_SIZES, buffer, size,
                       kProcQueryInformation);
    case kEngQuerySessionHandle:
      if (buffer == nullptr || size < sizeof(uint16_t)) return ERR_BUFFER_TOO_SMALL;
      std::memcpy(buffer, &st->session_handle, sizeof(uint16_t));
      return STATUS_SUCCESS;
    case kEngQueryVdRequest:
      return VdRequest(st, buffer, size, kProcQueryInformation);
    case kEngQueryServerName:
      return NamedData(st, "VNTSRVR", buffer, size);
    case kEngQueryServerDomain:
      return NamedData(st, "VNTDOMN", buffer, size);
    case kEngQueryServerUser:
      return NamedData(st, "VNTUSRN", buffer, size);
    default:
      return ERR_INVALID_REQUEST;
  }
}

Status EngSetInformation(uint16_t, uint16_t info_class, void* data, uint16_t size) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  switch (info_class) {
    case kEngSetReceiveHook:
      // The routine's address is the request's buffer.
      return WdSet(st, WDINFO_RECEIVE_HOOK_SET, data, 4);
    case kEngClearReceiveHook:
      return WdSet(st, WDINFO_RECEIVE_HOOK_CLEAR, nullptr, 0);
    case kEngSetInputOn:
      // Checked here because InputOn returns nothing and would set its bit even with no driver to
      // tell.
      if ((st->state & kEngWdLoaded) == 0) return ERR_NO_WD_LOADED;
      InputOn(st);
      return STATUS_SUCCESS;
    case kEngSetInputOff:
      if ((st->state & kEngWdLoaded) == 0) return ERR_NO_WD_LOADED;
      InputOff(st);
      return STATUS_SUCCESS;
    case kEngSetVdRequest:
      return VdRequest(st, data, size, kProcSetInformation);
    case kEngSetHotkeys:
      return SetHotkeys(st, data, size);
    case kEngSetKeepScreen:
      // This request and the client type pass the caller's data and size on as they came; the
      // driver's status is the answer.
      return WdSet(st, WDINFO_KEEP_SCREEN, data, size);
    case kEngSetClientType:
      return WdSet(st, WDINFO_CLIENT_TYPE, data, size);
    case kEngSetClientFlagOn:
      return WdSet(st, WDINFO_CLIENT_FLAG_ON, nullptr, 0);
    case kEngSetClientFlagOff:
      return WdSet(st, WDINFO_CLIENT_FLAG_OFF, nullptr, 0);
    default:
      return ERR_INVALID_REQUEST;
  }
}

}  // namespace sesscore
