// The engine's three entry points besides open and close: the poll with its order of work and
// its results, the query and set information classes (with the classes passed down the stack),
// output stop and resume, and the named data kept from the server.
#include <cstring>

#include "engine/timing.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "wdint.h"

namespace {

// Ties caller requests, received commands and periodic polling together through flag bits and
// deadlines on the instance and its state. Set information seldom sends a command itself: it
// raises bits that SendFlags turns into commands at a later poll, once protocol mode is on. The
// server's stop reply likewise leaves a bit and clears the deadline, and the poll then reports the
// result. A request that also concerns the transport goes down the stack at once, through
// PassDown. Named data is a list on the instance, filled by WdHandleNamedData, read by a query and
// emptied by WdNamedDataFree.
constexpr uint32_t kStopTimeout = 8000;
constexpr uint16_t kHostNameRecord = 65;
constexpr uint16_t kClientTypeNeedingFeature = 257;

WdInstance* Wd(void* instance) {
  return static_cast<WdInstance*>(instance);
}

// A flagged command: 0 sent, ERR_NO_OUTPUT_BUFFER kept for a later poll, else an error.
Status SendFlagged(WdInstance* wd, uint8_t code, const uint8_t* payload, uint16_t length,
                   bool* work) {
  Status status = WdSendCommand(wd, code, payload, length);
  if (status == STATUS_SUCCESS) *work = true;
  return status;
}

// Step 6 of the poll in protocol mode. Returns 0 or the error that ends the poll.
Status SendFlags(WdInstance* wd, uint32_t now, bool* work) {
  WdState* st = wd->state;
  // A bit is cleared only after its command has gone out, so a lack of output buffers just leaves
  // it for the next poll. The order of the blocks is the order on the wire: a stop and a resume
  // pending together go out stop first.
  if (st->flags0 & kWs0SendStopRequest) {
    Status s = SendFlagged(wd, WDCMD_OUTPUT_STOP_REQUEST, nullptr, 0, work);
    if (s == STATUS_SUCCESS) {
      st->flags0 &= static_cast<uint8_t>(~kWs0SendStopRequest);
      // The clock wraps at midnight, so the deadline must wrap too: with now at 86,399,000 ms,
      // adding 8,000 gives 86,407,000, stored as 7,000.
      wd->stop_deadline = (now + kStopTimeout) % kMsPerDay;
      wd->stop_deadline_set = true;
    } else if (s == ERR_NO_OUTPUT_BUFFER) {
      // The wait starts at the first failed attempt and later failures do not push it back, so the
      // stop still times out if no buffer ever comes free. A send that succeeds later starts the
      // full wait again.
      if (!wd->stop_deadline_set) {
        wd->stop_deadline = (now + kStopTimeout) % kMsPerDay;
        wd->stop_deadline_set = true;
      }
    } else {
      return s;
    }
  }
  if (st->flags0 & kWs0SendResume) {
    Status s = SendFlagged(wd, WDCMD_OUTPUT_RESUME, nullptr, 0, work);
    if (s == STATUS_SUCCESS) {
      st->flags0 &= static_cast<uint8_t>(~kWs0SendResume);
    } else if (s != ERR_NO_OUTPUT_BUFFER) {
      return s;
    }
  }
  if (st->flags0 & kWs0SendTerminate) {
    const uint8_t code = kWdTerminateRequest;
    Status s = SendFlagged(wd, WDCMD_TERMINATE, &code, 1, work);
    if (s == STATUS_SUCCESS) {
      st->flags0 &= static_cast<uint8_t>(~kWs0SendTerminate);
    } else if (s != ERR_NO_OUTPUT_BUFFER) {
      return s;
    }
  }
  if (st->flags1 & (kWs1ClientFlagOn | kWs1ClientFlagOff)) {
    // One command serves both bits: off wins when both are set, and success clears the two
    // together.
    const uint8_t on = (st->flags1 & kWs1ClientFlagOff) ? 0 : 1;
    Status s = SendFlagged(wd, WDCMD_SET_CLIENT_FLAG, &on, 1, work);
    if (s == STATUS_SUCCESS) {
      st->flags1 &= static_cast<uint8_t>(~(kWs1ClientFlagOn | kWs1ClientFlagOff));
    } else if (s != ERR_NO_OUTPUT_BUFFER) {
      return s;
    }
  }
  if (st->flags0 & kWs0SendTerminateAck) {
    const uint8_t code = kWdTerminateAck;
    Status s = SendFlagged(wd, WDCMD_TERMINATE, &code, 1, work);
    if (s == STATUS_SUCCESS) {
      st->flags0 &= static_cast<uint8_t>(~kWs0SendTerminateAck);
      // The disconnect sequence runs only once the acknowledgement has been committed; without a
      // buffer both wait for a later poll.
      WdDisconnectSequence(wd);
    } else if (s != ERR_NO_OUTPUT_BUFFER) {
      return s;
    }
  }
  // Tested after the flagged commands, so those get their chance to go out before the refusal ends
  // the poll.
  if ((st->flags1 & kWs1LacksFeature) && wd->client_type == kClientTypeNeedingFeature) {
    return ERR_CLIENT_TYPE_REFUSED;
  }
  return STATUS_SUCCESS;
}

// Step 8: the screen comes back to text mode unless told to stay.
Status Ending(WdInstance* wd, Status result) {
  // Hotkey events leave the screen alone even when keep_screen is 0. The result itself passes
  // through unchanged, so callers can return this call directly.
  if (result != ENG_EVENT_HOTKEY1 && result != ENG_EVENT_HOTKEY2 && result != ENG_EVENT_HOTKEY3 &&
      wd->keep_screen == 0) {
    WdTakeScreenBack(wd);
  }
  return result;
}

// Polls the transport and records its connection events as flags. A plain connect is turned into
// success here, because WdPollProc reports ENG_EVENT_CONNECTED itself, only after the handshake;
// the TTY event goes through to the caller as it is.
Status PollStack(WdInstance* wd, uint32_t* time) {
  const ModuleProc poll = ModuleProcAt(wd->stack, kProcPoll);
  if (poll == nullptr) return ENG_EVENT_IDLE;
  Status status = poll(wd->stack->instance, time);
  if (status == ENG_EVENT_TTY_CONNECTED) wd->flags |= kWdTtyConnected;
  if (status == ENG_EVENT_CONNECTED) {
    wd->flags |= kWdConnected;
    status = STATUS_SUCCESS;
  }
  return status;
}

}  // namespace

// Runs one round of work and returns a single status. An early return skips the later steps, whose
// flags and backlogs stay as they are for the next poll. Most endings go through Ending, which may
// take the screen back; the direct returns leave the screen untouched.
Status WdPollProc(void* instance, void* argument) {
  WdInstance* wd = Wd(instance);
  if (!wd->open) return ENG_EVENT_IDLE;
  auto* time = static_cast<uint32_t*>(argument);
  // The caller's time serves only the stack's poll, and through a copy, so the caller's value is
  // never written.
  uint32_t now_value = time != nullptr ? *time : WdNow();
  WdState* st = wd->state;
  WdBeepPoll(wd);

  // 1. The connected event once the handshake is over.
  if ((wd->flags & kWdHandshakeComplete) && (wd->flags & kWdConnected) &&
      (wd->flags & kWdProtocolMode) == 0) {
    // Setting protocol mode and clearing the handshake bit makes this event fire once per
    // handshake. Returning here means the caller learns of the connection before the flagged
    // commands of step 6 can start.
    wd->flags |= kWdProtocolMode;
    wd->flags &= static_cast<uint16_t>(~kWdHandshakeComplete);
    return ENG_EVENT_CONNECTED;
  }

  // 2. The stack (received data is parsed in here).
  uint32_t stack_time = now_value;
  Status stack_result = PollStack(wd, &stack_time);
  // Statuses from 1000 up end the poll at once. Lower ones are held back and merged with the
  // outcome of the other steps at the end.
  if (stack_result >= 1000) return Ending(wd, stack_result);
  // Checked apart from the stack's own status, so a failure recorded on the instance ends the poll
  // even when the stack returned a low value.
  if (wd->receive_error != STATUS_SUCCESS) return Ending(wd, wd->receive_error);
  // Read afresh because the stack's poll may have taken time; the deadlines below are measured
  // against this value.
  uint32_t now = WdNow();
  bool work = false;

  // 3. The virtual drivers, each once.
  for (uint16_t channel = 0; channel < kWdChannels; ++channel) {
    // A driver can serve several channels; polling it only at its first one keeps it from running
    // more than once a round.
    if (!WdFirstChannelOfDriver(wd, channel)) continue;
    uint32_t vd_time = now;
    Status status = WdCallVd(wd, channel, kProcPoll, &vd_time);
    if (status == STATUS_SUCCESS) {
      work = true;
    } else if (status != ENG_EVENT_IDLE && status != ERR_VD_NOT_FOUND) {
      return Ending(wd, status);
    }
  }

  // 4. The start-up handshake's module records, one per poll.
  Status status = WdSendPendingConfirm(wd);
  if (status == STATUS_SUCCESS) {
    work = true;
  } else if (status != ENG_EVENT_IDLE && status != ERR_NO_OUTPUT_BUFFER) {
    return Ending(wd, status);
  }
  if (st->module_list != nullptr && st->module_count > 0) {
    status = WdSendModuleRecord(wd);
    if (status != STATUS_SUCCESS) return Ending(wd, status);
    work = true;
  }

  // 5. The input backlogs.
  if ((wd->flags & kWdInputOn) && (wd->flags & (kWdTtyConnected | kWdProtocolMode))) {
    if (st->keys.count > 0) {
      uint16_t before = st->keys.count;
      // Null and 0 add nothing new, so this sends only what is waiting. Success is also returned
      // when no buffer was free, so a shrinking count is the only sign of progress: 10 bytes
      // before and 10 after leaves work false.
      status = WdSendKeys(wd, nullptr, 0);
      if (status != STATUS_SUCCESS) return Ending(wd, status);
      if (st->keys.count < before) work = true;
    }
    if ((wd->flags & kWdProtocolMode) && st->mouse.count > 0) {
      uint16_t before = st->mouse.count;
      status = WdSendMouse(wd, nullptr, 0);
      if (status != STATUS_SUCCESS) return Ending(wd, status);
      if (st->mouse.count < before) work = true;
    }
  }

  // 6. Flagged commands, or the detect string before the protocol runs.
  if (wd->flags & kWdProtocolMode) {
    status = SendFlags(wd, now, &work);
    if (status == ERR_CLIENT_TYPE_REFUSED) return status;
    if (status != STATUS_SUCCESS) return Ending(wd, status);
  } else if (st->detect_deadline_set && WdReached(st->detect_deadline, now)) {
    if (WdSendDetect(wd) == STATUS_SUCCESS) work = true;
  }

  // 7. Results.
  Status body;
  if (st->flags1 & kWs1EndedByServer) {
    // With input already off the event is returned without touching the screen.
    if ((wd->flags & kWdInputOn) == 0) return ENG_EVENT_BROKEN_BY_HOST;
    return Ending(wd, ENG_EVENT_BROKEN_BY_HOST);
  }
  // The server's reply and the expired deadline give the same event, so the caller's stop
  // completes either way. Each clears its own mark first, so it is reported once.
  if (wd->flags & kWdStopAcknowledged) {
    wd->flags &= static_cast<uint16_t>(~kWdStopAcknowledged);
    return Ending(wd, ENG_EVENT_WORK_PENDING);
  }
  if (wd->stop_deadline_set && WdReached(wd->stop_deadline, now)) {
    wd->stop_deadline_set = false;
    wd->stop_deadline = 0;
    return Ending(wd, ENG_EVENT_WORK_PENDING);
  }
  // The beep ranks below the endings above; its bit stays set until a poll gets this far.
  if (wd->flags2 & kWdBeepToReport) {
    wd->flags2 &= static_cast<uint8_t>(~kWdBeepToReport);
    body = kWdEventBeep;
  } else {
    body = work ? STATUS_SUCCESS : ENG_EVENT_IDLE;
  }

  // 9. Combined with the stack's result.
  if (body != STATUS_SUCCESS && body != ENG_EVENT_IDLE) return body;
  // The stack's status wins over plain success or idle. Idle comes back only when the stack and
  // all the other steps were idle; if the stack returned success and the rest did nothing, the
  // result is success.
  if (stack_result != ENG_EVENT_IDLE) return stack_result;
  if (body == ENG_EVENT_IDLE) return ENG_EVENT_IDLE;
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Hands the caller's buffer to the stack under the stack's own class number and copies the
// resulting length back. A set uses a separate request, so the caller's info_class stays
// unchanged.
Status PassDown(WdInstance* wd, uint16_t stack_class, DriverInfoRequest* request, bool query) {
  uint16_t length = 0;
  Status status;
  if (query) {
    status = WdStackQuery(wd, stack_class, request->buffer, request->size, &length);
  } else {
    const ModuleProc set = ModuleProcAt(wd->stack, kPdProcSetInformation);
    if (set == nullptr) return ERR_BAD_PROC_INDEX;
    DriverInfoRequest down{stack_class, request->buffer, request->size, 0};
    status = set(wd->stack->instance, &down);
    length = down.length;
  }
  request->length = length;
  return status;
}

// The buffer works both ways: the caller puts the name in its first kWdNamedDataNameSize bytes and
// the data is written right behind it. Names are compared over the full fixed width, so the bytes
// after a short name must match too.
Status QueryNamedData(WdInstance* wd, DriverInfoRequest* request) {
  if (request->buffer == nullptr || request->size < kWdNamedDataNameSize) {
    request->length = kWdNamedDataNameSize;
    return ERR_BUFFER_TOO_SMALL;
  }
  auto* buffer = static_cast<uint8_t*>(request->buffer);
  for (WdNamedData* entry = wd->named_data; entry != nullptr; entry = entry->next) {
    if (std::memcmp(entry->name, buffer, kWdNamedDataNameSize) != 0) continue;
    uint32_t needed = uint32_t{entry->length} + kWdNamedDataNameSize;
    // The length is set before the size test, so a refused caller knows how much to bring: an
    // entry of 20 bytes needs 20 plus the name field.
    request->length = static_cast<uint16_t>(needed);
    if (request->size < needed) return ERR_BUFFER_TOO_SMALL;
    if (entry->length > 0) std::memcpy(buffer + kWdNamedDataNameSize, entry->data, entry->length);
    return STATUS_SUCCESS;
  }
  request->length = kWdNamedDataNameSize;
  return ERR_DDL_NOT_FOUND;  // 1000: no data under that name
}

}  // namespace

Status WdQueryInformationProc(void* instance, void* argument) {
  WdInstance* wd = Wd(instance);
  auto* request = static_cast<DriverInfoRequest*>(argument);
  if (request == nullptr) return ERR_NULL_POINTER;
  switch (request->info_class) {
    case 0:
    case 1:
      request->length = 0;
      return STATUS_SUCCESS;
    case WDINFO_LAST_ERROR:
      return PassDown(wd, PDINFO_LAST_ERROR, request, true);
    case WDINFO_DIAL_TIME_LEFT:
      return PassDown(wd, PDINFO_DIAL_TIME_LEFT, request, true);
    case WDINFO_STATISTICS:
      return PassDown(wd, PDINFO_STATISTICS, request, true);
    case WDINFO_HOST_NAME: {
      // No name is not an error; the caller tells it by the length of 0.
      if (wd->host_name == nullptr) {
        request->length = 0;
        return STATUS_SUCCESS;
      }
      // The name goes out as a 65-byte field: a shorter buffer is refused, not overrun.
      if (request->buffer == nullptr || request->size < kHostNameRecord) {
        request->length = kHostNameRecord;
        return ERR_BUFFER_TOO_SMALL;
      }
      auto* out = static_cast<char*>(request->buffer);
      std::memset(out, 0, kHostNameRecord);
      // At most 64 characters are copied into the zeroed field, so byte 65 always ends the string:
      // a name of 70 characters is cut to 64.
      size_t n = strnlen(wd->host_name, kHostNameRecord - 1);
      std::memcpy(out, wd->host_name, n);
      request->length = kHostNameRecord;
      return STATUS_SUCCESS;
    }
    case WDINFO_SERVER_VERSION:
      request->length = 1;
      if (request->buffer == nullptr || request->size < 1) return ERR_BUFFER_TOO_SMALL;
      *static_cast<uint8_t*>(request->buffer) = wd->server_protocol_version;
      return STATUS_SUCCESS;
    case WDINFO_CHANNEL_NUMBER: {
      if (request->buffer == nullptr) return ERR_NULL_POINTER;
      Status status = WdChannelNumber(wd, static_cast<VdChannelQuery*>(request->buffer));
      request->length = 6;
      return status;
    }
    case WDINFO_NAMED_DATA:
      return QueryNamedData(wd, request);
    default:
      request->length = 0;
      return ERR_INVALID_REQUEST;
  }
}

// Each case does its local part and may choose a stack class. The request goes down only if the
// local part succeeded and a class was chosen.
Status WdSetInformationProc(void* instance, void* argument) {
  WdInstance* wd = Wd(instance);
  auto* request = static_cast<DriverInfoRequest*>(argument);
  if (request == nullptr) return ERR_NULL_POINTER;
  WdState* st = wd->state;
  uint16_t stack_class = 0;  // 0: not passed down
  Status status = STATUS_SUCCESS;
  switch (request->info_class) {
    case WDINFO_CONNECT:
      WdScreenChanged(wd);  // the screen may have been another's since the last connection
      stack_class = PDINFO_CONNECT;
      break;
    case WDINFO_DISCONNECT:
      // Only marks the request: SendFlags sends it at a later poll in protocol mode, while the
      // stack is told of the disconnect right away.
      st->flags0 |= kWs0SendTerminate;
      stack_class = PDINFO_DISCONNECT;
      break;
    case WDINFO_OUTPUT_OFF:
      // Input goes off and the backlogs are emptied before the release keys are sent, so no old
      // keystroke goes out ahead of them. If they find no buffer they wait in the backlog, which
      // polls leave alone until input is on again.
      wd->flags &= static_cast<uint16_t>(~kWdInputOn);
      WdBacklogFree(wd, &st->keys);
      WdBacklogFree(wd, &st->mouse);
      if (wd->flags & kWdProtocolMode) {
        WdSendKeys(wd, kWdReleaseKeys, sizeof kWdReleaseKeys);
        st->flags0 |= kWs0SendStopRequest;
      } else {
        // Without the protocol no reply will come, so the deadline is set to the present and a
        // following poll reports the stop as done.
        wd->stop_deadline = WdNow();
        wd->stop_deadline_set = true;
      }
      stack_class = PDINFO_OUTPUT_OFF;
      break;
    case WDINFO_OUTPUT_ON:
      wd->flags |= kWdInputOn;
      wd->kbd->KbdSetMode(st->keyboard_mode);
      st->flags0 |= kWs0SendResume;
      // Makes the next suitable key press send the lock key state again, since it may have changed
      // while output was off.
      st->flags2 &= static_cast<uint8_t>(~kWs2LockStateSent);
      stack_class = PDINFO_OUTPUT_ON;
      break;
    case 7:
      stack_class = 9;
      break;
    case 8:
      stack_class = 10;
      break;
    case WDINFO_CHANNEL_TABLE: {
      // Only whole pointers count: with 8-byte pointers a size of 20 gives 2 entries. A null
      // buffer gives 0, which withdraws the table.
      size_t count = request->buffer != nullptr ? request->size / sizeof(ModuleLink*) : 0;
      // The table is not copied; it stays the caller's memory and must remain valid as long as it
      // is registered.
      st->channel_table = static_cast<ModuleLink**>(request->buffer);
      st->channel_table_count = static_cast<uint16_t>(count < kWdChannels ? count : kWdChannels);
      break;
    }
    case WDINFO_CHANNEL_REGISTER:
      status = WdChannelRegister(wd, static_cast<VdChannelRegistration*>(request->buffer));
      break;
    case WDINFO_RECEIVE_HOOK_SET:
      stack_class = PDINFO_RECEIVE_HOOK_SET;
      break;
    case WDINFO_RECEIVE_HOOK_CLEAR:
      stack_class = PDINFO_RECEIVE_HOOK_CLEAR;
      break;
    case WDINFO_TRANSMIT_HOOK_SET:
      stack_class = PDINFO_TRANSMIT_HOOK_SET;
      break;
    case WDINFO_TRANSMIT_HOOK_CLEAR:
      stack_class = PDINFO_TRANSMIT_HOOK_CLEAR;
      break;
    case WDINFO_KEYBOARD_CHARS:
      status = WdSetKeyboardChars(wd, static_cast<const WdKeyboardInput*>(request->buffer));
      break;
    case WDINFO_KEYBOARD_SCANCODES:
      status = WdSetKeyboardScanCodes(wd, static_cast<const WdKeyboardInput*>(request->buffer));
      break;
    case WDINFO_MOUSE_EVENTS:
      status = WdSetMouseEvents(wd, static_cast<const WdMouseInput*>(request->buffer));
      break;
    case WDINFO_CLIENT_TYPE:
    case WDINFO_KEEP_SCREEN: {
      if (request->buffer == nullptr || request->size < 2) return ERR_INVALID_BUFFER_SIZE;
      uint16_t value = 0;
      // Copied bytewise, so the caller's buffer needs no particular alignment.
      std::memcpy(&value, request->buffer, 2);
      if (request->info_class == WDINFO_CLIENT_TYPE) {
        wd->client_type = value;
      } else {
        wd->keep_screen = value;
      }
      break;
    }
    case WDINFO_CLIENT_FLAG_ON:
    case WDINFO_CLIENT_FLAG_OFF:
      // Refused before protocol mode, as the flag could not be sent yet.
      if ((wd->flags & kWdProtocolMode) == 0) return ERR_NOT_CONNECTED;
      st->flags1 |=
          request->info_class == WDINFO_CLIENT_FLAG_ON ? kWs1ClientFlagOn : kWs1ClientFlagOff;
      break;
    case WDINFO_LOCK_STATE_RESEND:
      st->flags2 &= static_cast<uint8_t>(~kWs2LockStateSent);
      break;
    default:
      // Unknown classes count as success and are not passed down, whereas the query refuses them.
      break;
  }
  if (status != STATUS_SUCCESS || stack_class == 0) return status;
  return PassDown(wd, stack_class, request, false);
}

// ---------------------------------------------------------------------------------------------

void WdHandleOutputStopped(WdInstance* wd, const uint8_t*, uint16_t) {
  if (!wd->stop_deadline_set) return;  // no stop request outstanding
  wd->flags |= kWdStopAcknowledged;
  wd->stop_deadline_set = false;
  wd->stop_deadline = 0;
}

// Stores a private copy of the payload's data, so the receive buffer may be reused afterwards. A
// payload that does not decode changes nothing.
void WdHandleNamedData(WdInstance* wd, const uint8_t* payload, uint16_t length) {
  char name[kWdNamedDataNameSize + 1];
  const uint8_t* data = nullptr;
  uint16_t count = 0;
  if (!WdDecodeNamedData(payload, length, name, &data, &count)) return;
  // An older entry of the same name goes first.
  for (WdNamedData** at = &wd->named_data; *at != nullptr; at = &(*at)->next) {
    WdNamedData* entry = *at;
    if (std::memcmp(entry->name, payload, kWdNamedDataNameSize) != 0) continue;
    *at = entry->next;
    // The byte total covers the data only, not the names or the entries themselves, and must go
    // down with each removal or the cap would be reached too early.
    wd->named_data_bytes -= entry->length;
    --wd->named_data_count;
    if (entry->data != nullptr) wd->clib->ClibFree(entry->data);
    wd->clib->ClibFree(entry);
    // Names are unique in the list, so one removal is enough. Going on would also be wrong: the
    // loop step reads through *at, which is null if the removed entry was the last.
    break;
  }
  // The server cannot fill the heap: the list is capped in entries and bytes.
  if (wd->named_data_count >= kWdNamedDataMaxEntries ||
      wd->named_data_bytes + count > kWdNamedDataMaxBytes) {
    // The older entry is already gone here, so a dropped update leaves no data under that name.
    WdLog(wd, "named data dropped");
    return;
  }
  auto* entry = static_cast<WdNamedData*>(wd->clib->ClibMalloc(sizeof(WdNamedData)));
  if (entry == nullptr) return;
  // Zeroing leaves data null for an entry without bytes, which the freeing code relies on.
  std::memset(entry, 0, sizeof *entry);
  std::memcpy(entry->name, payload, kWdNamedDataNameSize);
  if (count > 0) {
    entry->data = static_cast<uint8_t*>(wd->clib->ClibMalloc(count));
    if (entry->data == nullptr) {
      wd->clib->ClibFree(entry);
      return;
    }
    std::memcpy(entry->data, data, count);
  }
  entry->length = count;
  // Linked in only when complete, so a failed allocation never leaves a half-built entry in the
  // list.
  entry->next = wd->named_data;
  wd->named_data = entry;
  ++wd->named_data_count;
  wd->named_data_bytes += count;
}

// Frees the entries and their data and resets both totals, so the list can be filled again; on an
// empty list it only resets the totals.
void WdNamedDataFree(WdInstance* wd) {
  while (wd->named_data != nullptr) {
    WdNamedData* entry = wd->named_data;
    // The head moves on before the entry is freed, as its next pointer cannot be read afterwards.
    wd->named_data = entry->next;
    if (entry->data != nullptr) wd->clib->ClibFree(entry->data);
    wd->clib->ClibFree(entry);
  }
  wd->named_data_count = 0;
  wd->named_data_bytes = 0;
}
