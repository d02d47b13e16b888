// The session and the drivers of one connection: opening the session, the settings, loading and
// stacking the drivers, the channel table, connecting, disconnecting and the unload order.
#include <cstring>

#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmemini.h"
#include "engine/vntmouse.h"
#include "engine_internal.h"

namespace sesscore {

namespace {

// Takes one connection from loaded drivers to connected and back, all on the single engine state
// g_engine. Stack drivers add their reserves to st->totals; the WinStation driver's open receives
// those totals as they stand, so the stack has to be loaded before it. That open reports the
// channel count, which sizes the channel table that the virtual drivers then fill and that
// connecting hands over. Bits in st->state record the steps done and gate later ones.
// EngUnloadDrivers takes the drivers down and resets the links, table and totals for the next
// round.
constexpr uint16_t kStackFlagBits = kStackOneMoreBuffer | kStackDoubles;

// Clamps instead of wrapping: 65000 + 1000 gives 65535, not 464, so a large reserve never turns
// into a small one.
uint16_t SaturatingAdd(uint16_t a, uint16_t b) {
  const uint32_t sum = uint32_t{a} + b;
  return sum > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(sum);
}

// Compares at most n characters, folding ASCII letters only, and stops early at a shared NUL. With
// n one more than the word's length the NUL takes part, so the whole text has to match; with a
// smaller n only the beginning counts.
bool SameTextNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == '\0') return true;
  }
  return true;
}

// A set procedure pointer is what marks a link as occupied. This can be true while the matching
// state bit is clear, namely when a module loaded but its open failed.
bool HasProcedures(const ModuleLink& link) {
  return link.procedures != nullptr;
}

// Closes (procedure 3) and unloads the module in `link`.
void CloseAndUnload(EngState* st, ModuleLink* link) {
  // The close runs first because its code lives in the module that the next call unloads. Its
  // status is dropped: the unload goes ahead either way.
  st->module->ModuleCallProc(link, kProcClose, nullptr);
  st->module->ModuleUnload(link);
}

}  // namespace

// Accepts a name such as "A.DLL" and refuses null, an empty name, "C:A.DLL", "SUB/A.DLL" and names
// made of dots alone such as "..", which would name a directory. LoadDriverFile relies on this to
// keep the joined path inside the module directory.
bool IsBareFileName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  bool only_dots = true;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') return false;
    if (*p != '.') only_dots = false;
  }
  return !only_dots;
}

Status LoadDriverFile(EngState* st, const char* name, ModuleLink* link) {
  if (!IsBareFileName(name)) {
    LogError(st, "SESSCORE: module name '%s' refused: not a file name of the module directory",
             name != nullptr ? name : "");
    return ERR_DDL_NOT_FOUND;
  }
  const size_t dir = std::strlen(st->ddl_directory);
  const size_t file = std::strlen(name);
  // An empty directory gets no separator, so the path is then just the file name; one that already
  // ends in a slash of either kind gets no second one.
  const bool separator =
      dir != 0 && st->ddl_directory[dir - 1] != '\\' && st->ddl_directory[dir - 1] != '/';
  // With the directory "C:\ENG" and the file "A.DLL" this is 6 + 1 + 5 + 1 = 13, the last byte
  // being the NUL.
  const size_t bytes = dir + (separator ? 1 : 0) + file + 1;
  // ClibMalloc takes a 16-bit count; a longer path would be cut by the cast and then overrun the
  // block.
  if (bytes > 0xFFFF) return ERR_DDL_NOT_FOUND;
  auto* path = static_cast<char*>(st->clib->ClibMalloc(static_cast<uint16_t>(bytes)));
  if (path == nullptr) return ERR_NO_MEMORY;
  std::memcpy(path, st->ddl_directory, dir);
  size_t at = dir;
  if (separator) path[at++] = '\\';
  std::memcpy(path + at, name, file + 1);
  const Status status = st->module->ModuleLoad(path, link);
  // The path is only needed during the load, so it is freed whether the load worked or not.
  st->clib->ClibFree(path);
  return status;
}

// Without a WinStation driver the caller's length is left untouched. Otherwise it gets what the
// request holds after the call, even on an error, and that is 0 if the driver wrote nothing there.
Status WdQuery(EngState* st, uint16_t info_class, void* buffer, uint16_t size, uint16_t* length) {
  if ((st->state & kEngWdLoaded) == 0) return ERR_NO_WD_LOADED;
  DriverInfoRequest request{info_class, buffer, size, 0};
  const Status status = st->module->ModuleCallProc(&st->wd_link, kProcQueryInformation, &request);
  if (length != nullptr) *length = request.length;
  return status;
}

Status WdSet(EngState* st, uint16_t info_class, void* buffer, uint16_t size) {
  if ((st->state & kEngWdLoaded) == 0) return ERR_NO_WD_LOADED;
  DriverInfoRequest request{info_class, buffer, size, 0};
  return st->module->ModuleCallProc(&st->wd_link, kProcSetInformation, &request);
}

// The driver is told only when the bit changes, so repeated calls send one request. The bit
// follows what was asked for and does not depend on the driver's answer.
void InputOn(EngState* st) {
  if ((st->state & kEngInputOn) == 0) WdSet(st, WDINFO_OUTPUT_ON, nullptr, 0);
  st->state |= kEngInputOn;
}

void InputOff(EngState* st) {
  if ((st->state & kEngInputOn) != 0) WdSet(st, WDINFO_OUTPUT_OFF, nullptr, 0);
  st->state = static_cast<uint8_t>(st->state & ~kEngInputOn);
}

// The table has at most kMaxChannels entries, 32, so the product fits 16 bits easily.
uint16_t ChannelTableBytes(const EngState* st) {
  return static_cast<uint16_t>(st->channel_count * sizeof(ModuleLink*));
}

Status EngOpenSession(const EngSessionOpenRecord* record, uint16_t* handle) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (record == nullptr) return ERR_NULL_POINTER;
  // The name is copied (at most 20 characters); '#' becomes '~' in the copy only.
  std::memset(st->client_name, 0, sizeof st->client_name);
  if (record->client_name != nullptr) {
    // The bound stops one short of the array, so the last byte keeps the zero from the memset and
    // the copy always ends in a NUL.
    for (size_t i = 0; i + 1 < sizeof st->client_name && record->client_name[i] != '\0'; ++i) {
      const char c = record->client_name[i];
      st->client_name[i] = c == '#' ? '~' : c;
    }
  }
  st->status_callback = record->status_callback;
  st->poll_hook = record->poll_hook;
  st->session_handle = kEngSessionHandle;
  // The loop flags, the held hotkey and a pending script error are reset so that nothing from an
  // earlier session carries over. Loaded drivers are not touched.
  st->running = false;
  st->idle_pending = false;
  st->input_wait = false;
  st->held_hotkey = 0;
  st->script_error_valid = false;
  if (handle != nullptr) *handle = st->session_handle;
  return STATUS_SUCCESS;
}

Status EngCloseSession(uint16_t) {
  return STATUS_SUCCESS;
}

Status EngApplySettings(uint16_t, EngDriverLoadRecord* record) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (record == nullptr) return ERR_NULL_POINTER;
  // A null image leaves the settings source as it was. An image that begins with a NUL goes to
  // MemIniSetImage as it is; other text is taken as a file name. This has to happen before the
  // client module opens, because that reads its settings from the same source.
  if (record->image != nullptr) {
    if (record->image[0] == '\0') {
      st->memini->MemIniSetImage(record->image);
    } else {
      st->memini->MemIniSetFile(record->image);
    }
  }
  const Status status = EngClientModuleOpen(st, record);
  // ERR_STORED_CREDENTIALS counts as a failure here too: the client record has been built by then,
  // but the settings bit stays clear and the keyboard and mouse keep their old values.
  if (status == STATUS_SUCCESS) {
    st->state |= kEngSettingsApplied;
    const VntMemIni* ini = st->memini;
    const KbdTypematic typematic = {ini->MemIniGetInt("Farscope", "KeyboardDelay", 0xFFFF),
                                    ini->MemIniGetInt("Farscope", "KeyboardSpeed", 0xFFFF)};
    st->kbd->KbdSetTypematic(&typematic);
    char swap[8];
    ini->MemIniGetString("Farscope", "SwapButtons", "No", swap, sizeof swap);
    MouseSpeed speed;
    // Length 4 includes the NUL, so "Yes" and "YES" match but "yess" does not.
    speed.swap_buttons = SameTextNoCase(swap, "yes", 4) ? 1 : 0;
    // The default 0xFFFF, used for a missing key, becomes -1 in the signed field; the vertical
    // speed and the threshold work the same way.
    speed.horizontal_speed =
        static_cast<int16_t>(ini->MemIniGetInt("Farscope", "HorizontalSpeed", 0xFFFF));
    speed.vertical_speed =
        static_cast<int16_t>(ini->MemIniGetInt("Farscope", "VerticalSpeed", 0xFFFF));
    speed.threshold =
        static_cast<int16_t>(ini->MemIniGetInt("Farscope", "DoubleSpeedThreshold", 0xFFFF));
    st->mouse->MouseSetSpeed(&speed);
  }
  record->result = status != STATUS_SUCCESS ? 1 : 0;
  return status;
}

Status EngLoadPd(uint16_t, EngDriverLoadRecord* record) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (record == nullptr) return ERR_NULL_POINTER;
  // Every transport and protocol driver goes into the one stack link; a protocol driver's load
  // keeps what the link held (the driver below) and takes its place.
  Status status = LoadDriverFile(st, record->file_name, &st->stack_link);
  if (status == STATUS_SUCCESS) {
    // Counted as soon as the module is loaded, before its open, because a driver whose open fails
    // still sits in the link and has to be unloaded with the rest.
    ++st->stack_depth;
    PdOpenParams params{};
    params.module = st->module;
    params.clib = st->clib;
    params.log = st->log;
    params.memini = st->memini;
    params.fallback = record->image;
    params.ddl_directory = st->ddl_directory;
    status = st->module->ModuleCallProc(&st->stack_link, kProcOpen, &params);
    if (status == STATUS_SUCCESS) {
      EngStackTotals& t = st->totals;
      // Each driver of the stack needs its own room in a buffer, so the reserves add up: header
      // reserves of 4 and 6 give 10. The flags are merged instead, and only the bits in
      // kStackFlagBits get through.
      t.header_reserve = SaturatingAdd(t.header_reserve, params.header_reserve);
      t.trailer_reserve = SaturatingAdd(t.trailer_reserve, params.trailer_reserve);
      t.per_buffer_reserve = SaturatingAdd(t.per_buffer_reserve, params.per_buffer_reserve);
      t.flags = static_cast<uint16_t>(t.flags | (params.flags & kStackFlagBits));
    }
  }
  // Set even after a failure, so EngUnloadDrivers will do its cleanup.
  st->state |= kEngStackLoaded;
  record->result = status != STATUS_SUCCESS ? 1 : 0;
  return status;
}

Status EngLoadWd(uint16_t, EngDriverLoadRecord* record) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (record == nullptr) return ERR_NULL_POINTER;
  // Tests the link and not kEngWdLoaded: a driver whose open failed still occupies the link, and
  // loading over it would lose it. EngUnloadDrivers has to clear it before another try.
  if (HasProcedures(st->wd_link)) {
    record->result = 1;
    return ERR_ALREADY_OPEN;
  }
  WdOpenParams params{};

  // 1. The reducer, when the transport compresses. Any failure here only leaves it out.
  char compress[5];
  st->memini->MemIniGetString("Transport", "Compress", "Off", compress, sizeof compress);
  if (SameTextNoCase(compress, "on", 2) && !HasProcedures(st->reducer_link)) {
    char reducer[13];
    st->memini->MemIniGetString("ZRA 3.0", "Reducer", "SHRINKC.DLL", reducer, sizeof reducer);
    if (LoadDriverFile(st, reducer, &st->reducer_link) == STATUS_SUCCESS) {
      // The reducer's open writes its table into the open record's slot.
      if (st->module->ModuleCallProc(&st->reducer_link, kProcOpen, &params.reducer) !=
          STATUS_SUCCESS) {
        // Unloaded without a close, since its open did not succeed. The slot is cleared as well,
        // in case the failed open had already written a table address that would now point into an
        // unloaded module.
        st->module->ModuleUnload(&st->reducer_link);
        st->reducer_link = ModuleLink{};
        params.reducer = nullptr;
      }
    }
  }
  st->reducer_api = params.reducer;

  // 2. The WinStation driver.
  Status status = LoadDriverFile(st, record->file_name, &st->wd_link);
  if (status != STATUS_SUCCESS) {
    // Nothing was loaded, so the link is emptied and a later call is not refused with
    // ERR_ALREADY_OPEN.
    st->wd_link = ModuleLink{};
    record->result = 1;
    return status;
  }
  params.module = st->module;
  params.clib = st->clib;
  params.video = st->video;
  params.kbd = st->kbd;
  params.mouse = st->mouse;
  params.timer = st->timer;
  params.xms = st->xms;
  params.log = st->log;
  params.memini = st->memini;
  params.fallback = record->image;
  // The driver gets the address of the engine's own stack link, not a copy, so that link has to
  // stay in place while the driver is loaded.
  params.stack_link = &st->stack_link;
  params.header_reserve = st->totals.header_reserve;
  params.trailer_reserve = st->totals.trailer_reserve;
  params.per_buffer_reserve = st->totals.per_buffer_reserve;
  params.flags = static_cast<uint16_t>(st->totals.flags & kStackFlagBits);
  status = st->module->ModuleCallProc(&st->wd_link, kProcOpen, &params);
  // The link stays filled on this path while kEngWdLoaded stays clear: WdQuery and WdSet refuse to
  // call the driver, and EngUnloadDrivers still finds it through the link and removes it.
  if (status != STATUS_SUCCESS) {
    record->result = 1;
    return status;
  }

  // 3. The channel table: one entry per channel, none beyond what the channel mask can name.
  uint16_t count = params.channel_count;
  // A driver that reports 40 channels gets 32. Besides having no mask bit, a higher channel would
  // make the shift in EngLoadVd exceed the width of its 32-bit value.
  if (count > kMaxChannels) count = kMaxChannels;
  if (count != 0) {
    const uint16_t bytes = static_cast<uint16_t>(count * sizeof(ModuleLink*));
    auto* table = static_cast<ModuleLink**>(st->clib->ClibMalloc(bytes));
    if (table == nullptr) {
      record->result = 1;
      return ERR_NO_MEMORY;
    }
    // A null entry means a free channel; EngLoadVd and the unload loop both depend on that.
    std::memset(table, 0, bytes);
    st->channel_table = table;
  }
  st->channel_count = count;
  // Set only now, with the table in place, because this bit lets EngLoadVd use the table and WdSet
  // call the driver.
  st->state |= kEngWdLoaded;
  st->wd_polling = true;
  record->result = 0;
  return STATUS_SUCCESS;
}

Status EngLoadVd(uint16_t, EngDriverLoadRecord* record) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (record == nullptr) return ERR_NULL_POINTER;
  record->result = 0;
  // A virtual driver binds to its channel through the WinStation driver.
  if ((st->state & kEngWdLoaded) == 0) return ERR_NO_WD_LOADED;
  // Allocated on its own because the table entries point to it, possibly several of them. Once a
  // channel holds it, the table owns it and EngUnloadDrivers frees it; until then each failure
  // path here has to.
  auto* link = static_cast<ModuleLink*>(st->clib->ClibMalloc(sizeof(ModuleLink)));
  if (link == nullptr) return ERR_NO_MEMORY;
  *link = ModuleLink{};
  Status status = LoadDriverFile(st, record->file_name, link);
  if (status != STATUS_SUCCESS) {
    st->clib->ClibFree(link);
    return status;
  }
  VdOpenParams params{};
  params.module = st->module;
  params.clib = st->clib;
  params.mouse = st->mouse;
  params.timer = st->timer;
  params.xms = st->xms;
  params.log = st->log;
  params.memini = st->memini;
  params.kbd = st->kbd;
  params.fallback = record->image;
  params.wd_link = &st->wd_link;
  params.eng_poll = EngPoll;
  params.eng_dispatch_event = EngDispatchEvent;
  status = st->module->ModuleCallProc(link, kProcOpen, &params);
  if (status != STATUS_SUCCESS) {
    st->module->ModuleUnload(link);
    st->clib->ClibFree(link);
    // The driver is left out and the connection goes on without it; only a want of memory ends
    // the step.
    LogError(st, "SESSCORE: virtual driver %s failed to open (%u)", record->file_name,
             static_cast<unsigned>(status));
    return status == ERR_NO_MEMORY ? ERR_NO_MEMORY : STATUS_SUCCESS;
  }
  // Every free channel of the mask gets the link; the result is the highest channel taken.
  int highest = -1;
  // With mask 0x0000000A the driver asks for channels 1 and 3; if 1 is already taken, it gets only
  // 3 and the result is 3. An earlier driver keeps its channel.
  for (uint16_t channel = 0; channel < st->channel_count; ++channel) {
    if ((params.channel_mask & (uint32_t{1} << channel)) == 0) continue;
    if (st->channel_table[channel] != nullptr) continue;
    st->channel_table[channel] = link;
    highest = channel;
  }
  if (highest < 0) {
    // A driver that serves no channel could never be reached or unloaded.
    LogError(st, "SESSCORE: virtual driver %s serves no free channel (mask %08lX)",
             record->file_name, static_cast<unsigned long>(params.channel_mask));
    // Unlike the failed open above, this driver did open, so it is closed before the unload.
    CloseAndUnload(st, link);
    st->clib->ClibFree(link);
    return ERR_VD_NOT_FOUND;
  }
  record->result = static_cast<uint16_t>(highest);
  st->state |= kEngVdLoaded;
  return STATUS_SUCCESS;
}

Status EngConnect(uint16_t) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  if ((st->state & kEngWdLoaded) == 0) return ERR_NO_WD_LOADED;
  // The table is handed over once per loaded WinStation driver; a repeated connect skips this
  // until EngUnloadDrivers clears the flag.
  if (!st->channel_table_given) {
    const Status status = WdSet(st, WDINFO_CHANNEL_TABLE, st->channel_table, ChannelTableBytes(st));
    if (status != STATUS_SUCCESS) return status;
    st->channel_table_given = true;
  }
  if ((st->state & kEngConnected) != 0) return ERR_ALREADY_CONNECTED;
  // Disconnecting does not clear this bit, nor does a failed WDINFO_CONNECT. After either, the
  // drivers have to go through EngUnloadDrivers before a new connect is accepted.
  if ((st->state & kEngHandleGiven) != 0) return ERR_ALREADY_CONNECTED;
  Status status = WdSet(st, kWdSetSessionHandle, &st->session_handle, sizeof st->session_handle);
  if (status != STATUS_SUCCESS) return status;
  st->state |= kEngHandleGiven;
  // Set before the request and taken back on failure, so code that looks at the state during the
  // call already sees the connection as up.
  st->state |= kEngConnected;
  status = WdSet(st, WDINFO_CONNECT, st->channel_table, ChannelTableBytes(st));
  if (status != STATUS_SUCCESS) st->state = static_cast<uint8_t>(st->state & ~kEngConnected);
  return status;
}

Status EngDisconnect(uint16_t) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  // Done before the driver checks, so the settings image is released even when there is no driver
  // or no connection.
  st->memini->MemIniFreeImage();
  // The session loop stops whatever follows.
  st->running = false;
  if ((st->state & kEngWdLoaded) == 0) return ERR_NO_WD_LOADED;
  if ((st->state & kEngConnected) == 0) return ERR_NOT_CONNECTED;
  // Input goes off while the driver is still connected. If the disconnect then fails, the
  // connected bit stays and the call can be repeated.
  InputOff(st);
  const Status status = WdSet(st, WDINFO_DISCONNECT, st->channel_table, ChannelTableBytes(st));
  if (status == STATUS_SUCCESS) st->state = static_cast<uint8_t>(st->state & ~kEngConnected);
  return status;
}

Status EngUnloadDrivers(uint16_t handle) {
  EngState* st = g_engine;
  if (st == nullptr) return ERR_NOT_OPEN;
  // The links are tested besides the state bits because a WinStation driver whose open failed
  // shows up only in its link.
  const bool any = (st->state & (kEngWdLoaded | kEngStackLoaded | kEngVdLoaded)) != 0 ||
                   HasProcedures(st->wd_link) || HasProcedures(st->reducer_link) ||
                   HasProcedures(st->stack_link);
  if (any) {
    // The status is ignored on purpose: having no connection or no WinStation driver is an
    // ordinary case here. The handle is cleared next, while the driver can still take requests.
    EngDisconnect(handle);
    if ((st->state & kEngHandleGiven) != 0 && WdSet(st, kWdClearSessionHandle, &st->session_handle,
                                                    sizeof st->session_handle) == STATUS_SUCCESS) {
      st->state = static_cast<uint8_t>(st->state & ~kEngHandleGiven);
    }
    // The virtual drivers, each once however many channels it serves.
    for (uint16_t channel = 0; channel < st->channel_count; ++channel) {
      ModuleLink* link = st->channel_table[channel];
      if (link == nullptr) continue;
      CloseAndUnload(st, link);
      // For a driver on channels 1 and 3, the pass at 1 closes it and clears both entries, so the
      // pass at 3 finds null. Without this the link would be closed and freed twice. Virtual
      // drivers go first because they were given the address of the WinStation driver's link.
      for (uint16_t other = channel; other < st->channel_count; ++other) {
        if (st->channel_table[other] == link) st->channel_table[other] = nullptr;
      }
      st->clib->ClibFree(link);
    }
    // The reducer, then the WinStation driver.
    if (HasProcedures(st->reducer_link)) CloseAndUnload(st, &st->reducer_link);
    if (HasProcedures(st->wd_link)) CloseAndUnload(st, &st->wd_link);
    // The stack from the top down: each unload leaves the link of the driver below in the link.
    for (uint16_t i = 0; i < st->stack_depth && HasProcedures(st->stack_link); ++i) {
      CloseAndUnload(st, &st->stack_link);
    }
    if (HasProcedures(st->stack_link)) LogError(st, "SESSCORE: the stack link was not emptied");
    st->stack_link = ModuleLink{};
    st->wd_link = ModuleLink{};
    st->reducer_link = ModuleLink{};
    st->reducer_api = nullptr;
    st->stack_depth = 0;
    // Without this reset the next stack's reserves would be added to the old ones.
    st->totals = EngStackTotals{};
    st->channel_count = 0;
    if (st->channel_table != nullptr) st->clib->ClibFree(st->channel_table);
    st->channel_table = nullptr;
    // The connected and input bits are not in this mask; EngDisconnect deals with those, and the
    // handle bit goes only when the driver accepted the clearing above.
    st->state = static_cast<uint8_t>(
        st->state & ~(kEngSettingsApplied | kEngWdLoaded | kEngStackLoaded | kEngVdLoaded));
  }
  st->wd_polling = false;
  st->channel_table_given = false;
  return STATUS_SUCCESS;
}

}  // namespace sesscore
