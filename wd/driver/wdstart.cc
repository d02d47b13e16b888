// Connection start: the TTY phase with the detect-string scanner and echo, detection, the detect
// strings sent to the server, the start-up handshake (module information, init response,
// confirmation, reducer start) and the ending of a session.
#include <cstring>

#include "engine/timing.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmemini.h"
#include "engine/vntmodule.h"
#include "engine/vntvideo.h"
#include "engine/vntxms.h"
#include "machine/machine.h"
#include "wdint.h"

namespace {

constexpr char kClientSection[] = "Farscope";
constexpr uint32_t kDetectInterval = 2000;
constexpr uint16_t kCacheLimitsRecordSize = 277;
constexpr uint8_t kHistoryBits = kReducerHistoryBits;
constexpr uint32_t kHistoryRing = 1u << kHistoryBits;

// What the TTY echo lets through to the screen: printable ASCII and CR, LF, BS, TAB.
bool Echoable(uint8_t c) {
  return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n' || c == '\b' || c == '\t';
}

void Echo(WdInstance* wd, const uint8_t* data, uint32_t count) {
  char text[128];
  uint16_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!Echoable(data[i])) continue;
    text[n++] = static_cast<char>(data[i]);
    if (n == sizeof text) {
      wd->video->VideoWriteTty(text, n);
      n = 0;
    }
  }
  if (n > 0) wd->video->VideoWriteTty(text, n);
}

// The server has been seen: the stack leaves the TTY phase.
void Detected(WdInstance* wd) {
  WdState* st = wd->state;
  wd->flags &= static_cast<uint16_t>(~kWdTtyConnected);
  if (st->flags1 & kWs1EchoTty) UtilDelayMs(wd->connect_tty_delay);
  st->flags0 |= kWs0ProtocolParsing;
  WdParserReset(&st->parser);
  WdStackSet(wd, PDINFO_PROTOCOL_START, nullptr, 0);
  st->keyboard_mode = kKbdModeScanCodes;
  wd->kbd->KbdSetMode(kKbdModeScanCodes);
  st->detect_deadline = WdNow();
  st->detect_deadline_set = true;
  WdLog(wd, "server detected");
}

bool Fits(WdInstance* wd, uint32_t n) {
  uint32_t size = 0, total = 0, largest = 0;
  wd->clib->ClibHeapStats(&size, &total, &largest);
  if (n > total || total - n < wd->low_mem_reserve) return false;
  uint32_t block = largest & ~3u;
  return block >= 12 && n <= block - 12;
}

uint8_t* AllocateZeroed(WdInstance* wd, uint32_t n) {
  auto* memory = static_cast<uint8_t*>(wd->clib->ClibMallocFar(n));
  if (memory != nullptr) std::memset(memory, 0, n);
  return memory;
}

// Reducer sizing at the first init request: the powers the client offers and their memories.
void SizeReducer(WdInstance* wd) {
  const ReducerApi* api = wd->reducer;
  uint32_t s = 0, c = 0;
  if (api != nullptr && wd->server_protocol_version >= 5) {
    s = wd->memini->MemIniGetInt(kClientSection, "ServerToClientBuffPowerOf2", 14);
    c = wd->memini->MemIniGetInt(kClientSection, "ClientToServerBuffPowerOf2", 14);
    if (s != 0 && c != 0) {
      WdStackSet(wd, PDINFO_REDUCER_ACTIVE, nullptr, 0);
    } else {
      s = 0;
      c = 0;
    }
  }
  wd->window = 4096;
  if (s != 0) {
    s = s < 10 ? 10 : (s > 15 ? 15 : s);
    uint32_t n = api->ReducerExpanderSize(static_cast<uint8_t>(s));
    int tries = 0;
    while (!Fits(wd, n)) {
      c = 0;
      if (s <= 10 || tries == 2) {
        n = 0;
        break;
      }
      --s;
      ++tries;
      n = api->ReducerExpanderSize(static_cast<uint8_t>(s));
    }
    uint32_t window = 1u << (s - 1);
    wd->window = static_cast<uint16_t>(window < 4096 ? window : 4096);
    if (n > 0 && n < 65536) wd->expander_memory = AllocateZeroed(wd, n);
    if (wd->expander_memory == nullptr) {
      s = 0;
      c = 0;
      wd->window = 4096;
    } else {
      wd->expander_size = n;
    }
  }
  if (c != 0) {
    c = c < 10 ? 10 : (c > 12 ? 12 : c);
    uint32_t n = api->ReducerCompressorSize(c, kHistoryBits);
    // The history ring holds 2048 bytes: a buffer with a larger payload would overwrite its own
    // start before it is compressed, so such a pool is not compressed.
    bool pool_fits = wd->out_buf_capacity >= 2 && wd->out_buf_capacity - 2u <= kHistoryRing;
    if (pool_fits && n > 0 && n < 65536 && Fits(wd, n))
      wd->compressor_memory = AllocateZeroed(wd, n);
    if (wd->compressor_memory == nullptr) {
      c = 0;
    } else {
      wd->compressor_size = n;
    }
  }
  wd->client_to_server_power = static_cast<uint8_t>(c);
  wd->server_to_client_power = static_cast<uint8_t>(s);
}

void SendCacheLimits(WdInstance* wd) {
  uint8_t record[kCacheLimitsRecordSize] = {};
  uint32_t xms_free = 0;
  if (wd->xms != nullptr && wd->xms->XmsQuery(&xms_free) != STATUS_SUCCESS) xms_free = 0;
  uint32_t size = 0, total = 0, largest = 0;
  wd->clib->ClibHeapStats(&size, &total, &largest);
  uint32_t xms_limit = xms_free > wd->xms_reserve ? xms_free - wd->xms_reserve : 0;
  uint32_t heap_limit = total > wd->low_mem_reserve ? total - wd->low_mem_reserve : 0;
  WdSetU32(record, xms_limit);
  WdSetU32(record + 4, heap_limit);
  WdVdSet(wd, kDisplayChannel, VDINFO_CACHE_LIMITS, record, sizeof record);
}

// The real link of entry `index` of the copied module list. The copy's procedure pointers are
// opaque, so the link is reached through the previous entry's "next" field (the list entries
// lie in the heap, in the arena) or, for the newest entry, found among the links WSDRV knows.
ModuleLink* EntryLink(WdInstance* wd, uint16_t index) {
  machine::Arena& arena = machine::Machine::Current().arena();
  const uint8_t* list = wd->state->module_list;
  auto from_far = [&](const uint8_t* field) -> void* {
    machine::FarPtr far{WdGetU16(field + 2), WdGetU16(field)};
    if (far.seg == 0 && far.off == 0) return nullptr;
    return arena.At(far, sizeof(ModuleLink));
  };
  if (index > 0) {
    return static_cast<ModuleLink*>(from_far(list + (index - 1) * kModuleListEntrySize + 39));
  }
  void* instance = from_far(list + 10);
  if (instance == nullptr) return nullptr;
  if (instance == wd) return nullptr;  // WSDRV itself: answered below without a link
  WdState* st = wd->state;
  for (uint16_t ch = 0; st->channel_table != nullptr && ch < st->channel_table_count; ++ch) {
    ModuleLink* link = st->channel_table[ch];
    if (link != nullptr && link->instance == instance) return link;
  }
  if (wd->stack != nullptr && wd->stack->instance == instance) return wd->stack;
  return nullptr;
}

// Procedure 4 of the module of entry `index` (WSDRV's own when the entry is WSDRV).
Status CallModuleInfo(WdInstance* wd, uint16_t index, DriverModuleInfoRequest* request,
                      bool* found) {
  machine::Arena& arena = machine::Machine::Current().arena();
  const uint8_t* entry = wd->state->module_list + index * kModuleListEntrySize;
  machine::FarPtr far{WdGetU16(entry + 12), WdGetU16(entry + 10)};
  bool self = (far.seg != 0 || far.off != 0) && arena.At(far, 1) == static_cast<void*>(wd);
  ModuleLink* link = self ? nullptr : EntryLink(wd, index);
  *found = self || link != nullptr;
  if (self) return WdModuleInfoProcForSelf(wd, request);
  const ModuleProc info = ModuleProcAt(link, kProcModuleInfo);
  if (info == nullptr) {
    *found = false;
    return ERR_BAD_PROC_INDEX;
  }
  return info(link->instance, request);
}

void NextModule(WdInstance* wd) {
  WdState* st = wd->state;
  if (st->module_count > 0) --st->module_count;
  if (st->module_count == 0 && st->module_list != nullptr) {
    wd->clib->ClibFree(st->module_list);
    st->module_list = nullptr;
  }
}

void StartCompressor(WdInstance* wd) {
  if (wd->compressor_active != 0 || wd->reducer == nullptr || wd->start_c2s_power == 0) return;
  uint32_t power = wd->start_c2s_power;
  // Only a direction whose memory was sized for the power the server chose is started.
  if (wd->compressor_memory == nullptr || wd->out_buf_capacity < 2 ||
      !ReducerCompressorFits(wd->reducer, power, kHistoryBits, wd->compressor_size,
                             wd->out_buf_capacity - 2u)) {
    return;
  }
  wd->reducer->ReducerInitCompressor(&wd->compressor, power, kHistoryBits, wd->compressor_memory,
                                     wd->start_parameter);
  wd->compressor_active = 1;
  wd->header_reserve = static_cast<uint16_t>(wd->header_reserve + 2);
  wd->out_buf_capacity = static_cast<uint16_t>(wd->out_buf_capacity - 2);
}

void StartExpander(WdInstance* wd) {
  if (wd->reducer == nullptr || wd->start_s2c_power == 0) return;
  uint32_t power = wd->start_s2c_power;
  if (power > kReducerMaxExpanderPower || wd->expander_memory == nullptr ||
      !ReducerExpanderFits(wd->reducer, power, wd->expander_size)) {
    return;
  }
  // The memory for a block that arrives split over chunks: the longest block that expands to
  // at most the ring.
  uint32_t gather = ReducerGatherSize(power);
  if (wd->gather_memory == nullptr || wd->gather_size < gather) {
    if (wd->gather_memory != nullptr) wd->clib->ClibFree(wd->gather_memory);
    wd->gather_size = 0;
    wd->gather_memory = static_cast<uint8_t*>(wd->clib->ClibMallocFar(gather));
    if (wd->gather_memory == nullptr) return;
    wd->gather_size = gather;
  }
  ReducerGatherInit(&wd->gather, wd->gather_memory, wd->gather_size);
  wd->reducer->ReducerInitExpander(&wd->expander, power, wd->expander_memory, 0);
  wd->expander_active = 1;
}

void StopCompressor(WdInstance* wd) {
  if (wd->compressor_active == 0) return;
  wd->compressor_active = 0;
  wd->header_reserve = static_cast<uint16_t>(wd->header_reserve - 2);
  wd->out_buf_capacity = static_cast<uint16_t>(wd->out_buf_capacity + 2);
}

// The last init-response record has arrived: confirm and finish the handshake.
Status SendConfirm(WdInstance* wd) {
  WdChannelReserve(WdContext(wd), 3);  // its result is not used: the confirm goes out if it can
  const uint8_t confirm[3] = {WDCMD_INIT_CONFIRM, 0x00, 0x00};
  Status status = WdChannelAppend(WdContext(wd), confirm, sizeof confirm);
  if (status == STATUS_SUCCESS) status = WdChannelCommit(WdContext(wd));
  if (status != STATUS_SUCCESS) WdDropCurrent(wd);
  return status;
}

void FinishHandshake(WdInstance* wd) {
  WdStackSet(wd, PDINFO_INIT_COMPLETE, nullptr, 0);
  wd->flags |= kWdHandshakeComplete;
  StartExpander(wd);
  StartCompressor(wd);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void WdTtyScan(WdInstance* wd, const uint8_t* data, uint16_t length) {
  WdState* st = wd->state;
  bool echo = (st->flags1 & kWs1EchoTty) != 0 && (wd->flags & kWdInputOn) != 0;
  uint16_t pending = 0;  // first byte not yet echoed outside a match attempt
  for (uint16_t i = 0; i < length; ++i) {
    switch (WdDetectStep(&st->detect, data[i])) {
      case kWdDetectOutside:
        break;
      case kWdDetectStarted:
        if (echo && i > pending) Echo(wd, data + pending, i - pending);
        pending = static_cast<uint16_t>(i + 1);
        break;
      case kWdDetectMatched:
        pending = static_cast<uint16_t>(i + 1);
        break;
      case kWdDetectBroken:
        // The bytes matched so far are not shown; the byte that ended the match is.
        pending = i;
        break;
      case kWdDetectFound:
        Detected(wd);
        // What follows the detect string in the same chunk is already the protocol stream.
        if (i + 1 < length) WdReceiveData(wd, data + i + 1, static_cast<uint16_t>(length - i - 1));
        return;
    }
  }
  if (echo && st->detect.matching == 0 && length > pending) {
    Echo(wd, data + pending, length - pending);
  }
}

Status WdSendDetect(WdInstance* wd) {
  Status status = WdChannelReserve(WdContext(wd), kWdDetectStringSize);
  if (status != STATUS_SUCCESS) return status;
  status = WdChannelAppend(WdContext(wd), kWdDetectString, kWdDetectStringSize);
  if (status == STATUS_SUCCESS && wd->current != nullptr) {
    // No protocol driver transforms or keeps it.
    wd->current->flags |= kOutBufUnsequenced | kOutBufPassThrough;
  }
  if (status == STATUS_SUCCESS) status = WdChannelCommit(WdContext(wd));
  if (status != STATUS_SUCCESS) {
    WdDropCurrent(wd);
    return status;
  }
  wd->state->detect_deadline = (WdNow() + kDetectInterval) % kMsPerDay;
  wd->state->detect_deadline_set = true;
  return STATUS_SUCCESS;
}

void WdHandleInitRequest(WdInstance* wd, const uint8_t* payload, uint16_t length) {
  WdState* st = wd->state;
  st->flags2 &= static_cast<uint8_t>(~kWs2LockStateSent);
  if (st->module_list != nullptr) return;  // a module list is being sent
  if (length >= 1) {
    wd->server_protocol_version = payload[0];
    if (wd->flags2 & kWdInitRequestHandled) {
      // The memories are zeroed for the new start; the directions using them stop until the
      // init response starts them again (the compressor's tables live in that memory).
      wd->expander_active = 0;
      StopCompressor(wd);
      if (wd->compressor_memory != nullptr) {
        std::memset(wd->compressor_memory, 0, wd->compressor_size);
      }
      if (wd->expander_memory != nullptr) std::memset(wd->expander_memory, 0, wd->expander_size);
    } else {
      wd->flags2 |= kWdInitRequestHandled;
      SizeReducer(wd);
    }
  }
  SendCacheLimits(wd);
  st->detect_deadline_set = false;
  st->detect_deadline = 0;
  uint16_t needed = 0;
  wd->module->ModuleList(nullptr, 0, &needed);
  if (needed == 0 || needed < kModuleListEntrySize) return;
  auto* list = static_cast<uint8_t*>(wd->clib->ClibMalloc(needed));
  if (list == nullptr) return;
  uint16_t size = needed;
  if (wd->module->ModuleList(list, size, &needed) != STATUS_SUCCESS) {
    wd->clib->ClibFree(list);
    return;
  }
  st->module_list = list;
  st->module_count = static_cast<uint16_t>(size / kModuleListEntrySize);
}

Status WdSendModuleRecord(WdInstance* wd) {
  WdState* st = wd->state;
  if (st->module_list == nullptr || st->module_count == 0) return ENG_EVENT_IDLE;
  uint16_t index = static_cast<uint16_t>(st->module_count - 1);
  // The size query: a buffer of no bytes, which a module answers with ERR_BUFFER_TOO_SMALL and
  // the size it needs (a null buffer is refused by modules that check it).
  uint8_t no_bytes = 0;
  DriverModuleInfoRequest request{&no_bytes, 0};
  bool found = false;
  Status status = CallModuleInfo(wd, index, &request, &found);
  uint16_t size = request.size;
  if (!found || status != ERR_BUFFER_TOO_SMALL || size < kDriverModuleInfoHeadSize ||
      size > 0xFFFF - 3) {
    NextModule(wd);
    return STATUS_SUCCESS;
  }
  auto* record = static_cast<uint8_t*>(wd->clib->ClibMalloc(size));
  if (record == nullptr) {
    NextModule(wd);
    return ERR_NO_MEMORY;
  }
  std::memset(record, 0, size);
  request.buffer = record;
  request.size = size;
  status = CallModuleInfo(wd, index, &request, &found);
  if (status != STATUS_SUCCESS) {
    wd->clib->ClibFree(record);
    NextModule(wd);
    return status;
  }
  const uint8_t* entry = st->module_list + index * kModuleListEntrySize;
  record[2] = static_cast<uint8_t>(index);
  std::memcpy(record + 6, entry + 18, 13);
  WdSetU16(record + 28, WdGetU16(entry + 33));  // file time
  WdSetU16(record + 30, WdGetU16(entry + 31));  // file date
  WdSetU32(record + 32, WdGetU32(entry + 35));
  status = WdChannelReserve(WdContext(wd), static_cast<uint16_t>(size + 3));
  if (status != STATUS_SUCCESS) {
    wd->clib->ClibFree(record);
    // A record that no free pool could ever hold is skipped instead of tried for ever.
    if (status == ERR_NO_OUTPUT_BUFFER &&
        StackBuffersNeeded(size + 3u, wd->out_buf_capacity, WdStackFlags(wd)) > wd->out_buf_built) {
      NextModule(wd);
    }
    return STATUS_SUCCESS;  // the same module at the next poll
  }
  status = WdSendCommand(wd, WDCMD_MODULE_INFO, record, size);
  wd->clib->ClibFree(record);
  if (status == ERR_NO_OUTPUT_BUFFER) return STATUS_SUCCESS;
  NextModule(wd);
  return status;
}

void WdHandleInitResponse(WdInstance* wd, const uint8_t* payload, uint16_t length) {
  uint8_t module_class = 0, remaining = 0;
  if (!WdServerRecordClass(payload, length, &module_class, &remaining)) return;
  WdState* st = wd->state;
  if (module_class == MODCLASS_WD) {
    WdServerWdRecord record{};
    WdServerWdRecordDecode(payload, length, &record);
    if (record.has_host_name) {
      size_t n = std::strlen(record.host_name);
      char* copy = static_cast<char*>(wd->clib->ClibMalloc(static_cast<uint16_t>(n + 1)));
      if (copy != nullptr) {
        std::memcpy(copy, record.host_name, n + 1);
        if (wd->host_name != nullptr) wd->clib->ClibFree(wd->host_name);
        wd->host_name = copy;
      }
    }
    if (record.wd_version < 5 || (record.flags & kWdServerFeatureFlag) == 0) {
      st->flags1 |= kWs1LacksFeature;
    }
    wd->init_response_seen = 1;
    wd->server_wd_version = record.wd_version;
    if (record.wd_version >= 6) {
      if (record.server_to_client_power != 0) wd->start_s2c_power = record.server_to_client_power;
      if (record.client_to_server_power != 0) {
        wd->start_c2s_power = record.client_to_server_power;
        wd->start_parameter = record.compressor_parameter;
      }
    }
  } else if (module_class == MODCLASS_PD) {
    WdStackSet(wd, PDINFO_SERVER_PD_DATA, const_cast<uint8_t*>(payload), length);
  }
  if (remaining != 0) return;
  if (SendConfirm(wd) != STATUS_SUCCESS) {
    st->confirm_pending = true;  // sent by the next poll, before anything is compressed
    WdStackSet(wd, PDINFO_INIT_COMPLETE, nullptr, 0);
    wd->flags |= kWdHandshakeComplete;
    StartExpander(wd);
    return;
  }
  FinishHandshake(wd);
}

Status WdSendPendingConfirm(WdInstance* wd) {
  WdState* st = wd->state;
  if (!st->confirm_pending) return ENG_EVENT_IDLE;
  Status status = SendConfirm(wd);
  if (status != STATUS_SUCCESS) return status;
  st->confirm_pending = false;
  StartCompressor(wd);
  return STATUS_SUCCESS;
}

// The server ends the session with any code but the acknowledgement: a code this client does not
// know still means the server is going, and a session left open would wait for a socket the
// server may never close. Only the first terminate counts, so a stream of them runs the
// disconnect sequence once. Outside protocol mode (before the handshake is over, or after answer
// mode) no acknowledgement can go out, so the sequence runs at once, as for an older server.
void WdHandleTerminate(WdInstance* wd, const uint8_t* payload, uint16_t length) {
  uint8_t code = 0;
  if (!WdDecodeTerminate(payload, length, &code)) return;
  if (code == kWdTerminateAck) return;
  WdState* st = wd->state;
  if (st->flags0 & kWs0ServerEnded) return;
  st->flags0 |= kWs0ServerEnded;
  if (wd->server_wd_version < 4 || (wd->flags & kWdProtocolMode) == 0) {
    WdDisconnectSequence(wd);
  } else {
    st->flags0 |= kWs0SendTerminateAck;
  }
}

void WdHandleAnswerMode(WdInstance* wd, const uint8_t*, uint16_t) {
  WdStackSet(wd, PDINFO_ANSWER_MODE, nullptr, 0);
  wd->flags &= static_cast<uint16_t>(~kWdProtocolMode);
}

void WdDisconnectSequence(WdInstance* wd) {
  WdState* st = wd->state;
  if (st->flags0 & kWs0ServerEnded) st->flags1 |= kWs1EndedByServer;
  wd->flags &= static_cast<uint16_t>(
      ~(kWdTtyConnected | kWdProtocolMode | kWdConnected | kWdHandshakeComplete));
  WdStackSet(wd, PDINFO_PROTOCOL_RESET, nullptr, 0);
  wd->expander_active = 0;
  StopCompressor(wd);
  // Each virtual driver once, also when it serves several channels.
  for (uint16_t channel = 0; channel < kWdChannels; ++channel) {
    if (!WdFirstChannelOfDriver(wd, channel)) continue;
    WdVdSet(wd, channel, VDINFO_DISCONNECT, nullptr, 0);
  }
  WdLog(wd, "disconnected");
}

void WdReducerFree(WdInstance* wd) {
  wd->expander_active = 0;
  StopCompressor(wd);
  if (wd->expander_memory != nullptr) wd->clib->ClibFree(wd->expander_memory);
  if (wd->compressor_memory != nullptr) wd->clib->ClibFree(wd->compressor_memory);
  if (wd->gather_memory != nullptr) wd->clib->ClibFree(wd->gather_memory);
  wd->gather_memory = nullptr;
  wd->gather_size = 0;
  wd->expander_memory = nullptr;
  wd->compressor_memory = nullptr;
  wd->expander_size = 0;
  wd->compressor_size = 0;
}
