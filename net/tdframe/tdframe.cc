/*
 * Implements a transport's nine procedures on top of a module's device hooks. TdLoad puts the
 * procedure table into the link, TdOpen resets the context and reads the settings, and
 * TdSetInformation binds the layer above and connects; a device's connect hook may call
 * TdResolveServerName on the way. After that TdPoll drives the session: it checks the start-up
 * bound, reports the two connection events, pumps the output queue through TdWrite, lets the
 * device read, and turns context flags into at most one event per call. Errors latched in the
 * context or kept from a name resolver wait there until the layer above asks for the last error.
 */
#include "net/tdframe.h"

#include <cstring>

#include "engine/timing.h"
#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "engine/vntmemini.h"

namespace {

constexpr uint16_t kModuleInfoSize = 60;
constexpr uint8_t kModuleInfoClass = 3;
constexpr uint8_t kModuleInfoBufferLength = 36;
constexpr uint16_t kNameResolverSize = 14;     // 13 characters and the terminator
constexpr uint16_t kTransportDriverSize = 41;  // 40 characters and the terminator
// The longest key built here is NetBiosBrowserAddress with one digit, 22 characters and a
// terminator, so 32 leaves room.
constexpr uint16_t kKeySize = 32;
constexpr uint16_t kServerAddressSize = 65;  // 64 characters and the terminator

TdContext* Ctx(void* module) {
  return &static_cast<TdModule*>(module)->context;
}
const TdDeviceHooks& Hooks(TdContext* c) {
  return *TdModuleOf(c)->facts->hooks;
}

// Stores the low byte first whatever the host's byte order: 512 (0x0200) becomes 00 02.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Changes ASCII letters only, so the result does not depend on the locale.
char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// A name of the module directory: no path separator, no drive, not only dots.
bool IsBareFileName(const char* name) {
  // A name such as "." or ".." has no separator but names a directory, so it is refused as well.
  // An empty string also counts as only dots; TdOpen tests for it first and treats it as no
  // resolver configured.
  bool only_dots = true;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') return false;
    if (*p != '.') only_dots = false;
  }
  return !only_dots;
}

// Clears the pointer after freeing, so a second call on the same field does nothing. TdClose can
// therefore run over fields that were never set or are already released.
void Free(TdModule* m, char** block) {
  if (*block != nullptr) m->clib->ClibFree(*block);
  *block = nullptr;
}

// Shared by TdClose and by the failure path of TdOpen, so it must cope with a half-filled context.
// The kept error text is not a setting and is released separately in TdClose and LastError.
void FreeSettings(TdModule* m) {
  TdContext* c = &m->context;
  Free(m, &c->netbios_list);
  Free(m, &c->ipx_list);
  Free(m, &c->tcp_list);
  Free(m, &c->resolver_path);
}

// Hands a buffer back that was not sent (when a layer is bound to take it).
void GiveBack(TdContext* c, OutBuf* buffer) {
  if (buffer != nullptr && c->PdOutBufError != nullptr) c->PdOutBufError(c->owner, buffer);
}

// Takes the head off the queue and cuts its link to the rest. The tail must become null together
// with the head, because TdWrite decides from the tail whether the queue is empty.
OutBuf* Unlink(TdContext* c) {
  OutBuf* head = c->queue_head;
  if (head == nullptr) return nullptr;
  c->queue_head = head->next;
  if (c->queue_head == nullptr) c->queue_tail = nullptr;
  head->next = nullptr;
  return head;
}

// Output closed: every queued buffer and the one in flight go back, not restored.
void FlushOutput(TdContext* c) {
  // The flag is cleared before any buffer goes back, so a write made from inside PdOutBufError is
  // returned at once instead of joining the queue being emptied. Within the framework only TdOpen
  // sets it again; until then TdWrite returns every buffer unsent.
  c->flags = static_cast<uint8_t>(c->flags & ~kTdOutputOpen);
  while (OutBuf* b = Unlink(c)) {
    Hooks(c).TdDeviceBufferFreed(c, b);
    GiveBack(c, b);
  }
  c->queue_tail = nullptr;
  if (c->in_flight != nullptr) {
    OutBuf* b = c->in_flight;
    // Detached before the hook and the callback run, so neither finds the buffer still recorded as
    // in flight.
    c->in_flight = nullptr;
    Hooks(c).TdDeviceBufferFreed(c, b);
    GiveBack(c, b);
  }
}

// A BrowserAddressList: slot 0 the primary address, slots 1 to 4 the keys named like the
// primary key with 2 to 5 appended.
Status BuildList(TdModule* m, const char* key, const char* primary, char** list) {
  *list = nullptr;
  // Without a primary address there is no list at all, even if numbered alternates are configured;
  // the null list counts as success.
  if (primary[0] == '\0') return STATUS_SUCCESS;
  auto* block = static_cast<char*>(m->clib->ClibMalloc(kBrowserAddressListSize));
  if (block == nullptr) return ERR_NO_MEMORY;
  std::memset(block, 0, kBrowserAddressListSize);
  std::memcpy(block, primary, kBrowserAddressTextSize);
  for (int slot = 1; slot < kBrowserAddressSlots; ++slot) {
    char name[kKeySize];
    // At most 30 characters of the key are kept, leaving room for the digit and the terminator.
    const size_t n = strnlen(key, kKeySize - 2);
    std::memcpy(name, key, n);
    // Slot 1 gets the digit 2 and slot 4 the digit 5. TcpBrowserAddress3 thus belongs to slot 2
    // and is stored at offset 130 of the block.
    name[n] = static_cast<char>('1' + slot);
    name[n + 1] = '\0';
    m->memini->MemIniGetString("Farscope", name, "", block + slot * kBrowserAddressTextSize,
                               kBrowserAddressTextSize);
  }
  *list = block;
  return STATUS_SUCCESS;
}

// The last-error answer.
Status LastError(TdModule* m, DriverInfoRequest* r) {
  TdContext* c = &m->context;
  // The needed size is reported before the buffer is checked, so a caller can learn it from a
  // failed call. Such a call returns before the kept text is used up, and a retry still gets it.
  r->length = kDriverLastErrorSize;
  if (r->buffer == nullptr || r->size < kDriverLastErrorSize) return ERR_BUFFER_TOO_SMALL;
  DriverLastError e;
  std::memset(&e, 0, sizeof(e));
  e.code = c->error_code;
  // A resolver's text takes precedence over the module's own table and is handed out once: it is
  // freed here, and a later query builds its answer from the table. The error code itself stays in
  // the context.
  if (c->kept_error_text != nullptr) {
    const size_t n = strnlen(c->kept_error_text, kDriverErrorTextSize - 1);
    std::memcpy(e.text, c->kept_error_text, n);
    Free(m, &c->kept_error_text);
    std::memcpy(e.driver_name, c->kept_error_name, kTdErrorNameSize);
  } else {
    const char* name = m->facts->error_name;
    std::memcpy(e.driver_name, name, strnlen(name, kTdErrorNameSize - 1));
    // A zero length means that no row gave any text. That includes error code 0, since a code-0
    // row ends the table, so a query with no error kept gets the fallback text.
    if (FrameMessageText(m->facts->messages, c->error_code, e.text, sizeof(e.text)) == 0) {
      const char* fallback = m->facts->fallback_text;
      if (fallback != nullptr) {
        std::memcpy(e.text, fallback, strnlen(fallback, kDriverErrorTextSize - 1));
      } else {
        FrameMessageText(m->facts->messages, kTdFallbackCode, e.text, sizeof(e.text));
      }
    }
  }
  DriverLastErrorEncode(e, static_cast<uint8_t*>(r->buffer));
  return STATUS_SUCCESS;
}

// Takes the procedure table out of the link; a null link is accepted.
Status TdUnload(void*, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  if (link != nullptr) {
    link->proc_count = 0;
    link->procedures = nullptr;
  }
  return STATUS_SUCCESS;
}

// Builds the context from nothing: settings first, then the device open hook, and the output flag
// last. Any failure after the first allocation must release the settings, because the context is
// reset without freeing when it is opened again.
Status TdOpen(void* module, void* argument) {
  auto* m = static_cast<TdModule*>(module);
  auto* p = static_cast<PdOpenParams*>(argument);
  if (p == nullptr || p->clib == nullptr || p->memini == nullptr) return ERR_NULL_POINTER;
  m->module = p->module;
  m->clib = p->clib;
  m->log = p->log;
  m->memini = p->memini;
  TdContext* c = &m->context;
  *c = TdContext{};
  const VntMemIni* ini = m->memini;

  char resolver[kNameResolverSize];
  ini->MemIniGetString("Transport", "NameResolver", "", resolver, sizeof(resolver));
  if (resolver[0] != '\0') {
    if (!IsBareFileName(resolver)) {
      c->resolver_refused = true;
      if (m->log != nullptr) {
        m->log->LogPrintf(kTdLogClass, kLogEventErrors,
                          "TdOpen: NameResolver %s refused: not a file of the module directory",
                          resolver);
      }
    } else {
      const char* dir = p->ddl_directory != nullptr ? p->ddl_directory : "";
      const size_t d = std::strlen(dir), n = std::strlen(resolver);
      const bool separator = d != 0 && dir[d - 1] != '\\' && dir[d - 1] != '/';
      const size_t bytes = d + (separator ? 1 : 0) + n + 1;
      // ClibMalloc is given a 16-bit size, so a longer path would be cut by the cast and the
      // copies below would overrun the block. For a 6-character directory without a trailing
      // separator and a 5-character name the size is 6 + 1 + 5 + 1 = 13.
      if (bytes > 0xFFFF) return ERR_NO_MEMORY;
      c->resolver_path = static_cast<char*>(m->clib->ClibMalloc(static_cast<uint16_t>(bytes)));
      // Nothing else has been allocated at this point, so a plain return leaks nothing.
      if (c->resolver_path == nullptr) return ERR_NO_MEMORY;
      std::memcpy(c->resolver_path, dir, d);
      size_t at = d;
      if (separator) c->resolver_path[at++] = '\\';
      std::memcpy(c->resolver_path + at, resolver, n + 1);
    }
  }

  ini->MemIniGetString("Farscope", "TcpBrowserAddress", "", c->tcp_browser_address,
                       kBrowserAddressTextSize);
  ini->MemIniGetString("Farscope", "IpxBrowserAddress", "", c->ipx_browser_address,
                       kBrowserAddressTextSize);
  ini->MemIniGetString("Farscope", "NetBiosBrowserAddress", "", c->netbios_browser_address,
                       kBrowserAddressTextSize);

  char transport[kTransportDriverSize];
  ini->MemIniGetString("Server", "TransportDriver", "Standard COM Port", transport,
                       sizeof(transport));
  bool tcp = true;
  static const char kTcp[] = "TCP/IP";
  // Compares the first six characters without regard to case, so a longer value beginning with
  // TCP/IP matches too. With a shorter value the comparison fails at its terminator, and the
  // characters behind it are not read.
  for (int i = 0; i < 6; ++i) tcp = tcp && Upper(transport[i]) == kTcp[i];
  if (tcp && (ini->MemIniGetInt("Transport", "UseAlternateAddress", 0) & 1) != 0) {
    c->flags |= kTdUseAlternateAddress;
  }

  Status status = BuildList(m, "TcpBrowserAddress", c->tcp_browser_address, &c->tcp_list);
  if (status == STATUS_SUCCESS) {
    status = BuildList(m, "IpxBrowserAddress", c->ipx_browser_address, &c->ipx_list);
  }
  if (status == STATUS_SUCCESS) {
    status = BuildList(m, "NetBiosBrowserAddress", c->netbios_browser_address, &c->netbios_list);
  }
  if (status == STATUS_SUCCESS) {
    c->browser_retry = ini->MemIniGetInt("Transport", "BrowserRetry", 3);
    c->browser_timeout = ini->MemIniGetInt("Transport", "BrowserTimeout", 1000);
    // The buffer settings are stored before the open hook runs, as the hook allocates its buffers
    // and may need them.
    c->out_buf_length = ini->MemIniGetInt("Transport", "OutBufLength", 512);
    c->out_buf_count_host = ini->MemIniGetInt("Transport", "OutBufCountHost", 6);
    c->out_buf_count_client = ini->MemIniGetInt("Transport", "OutBufCountClient", 6);
    status = Hooks(c).TdDeviceOpen(c, p);
  }
  if (status != STATUS_SUCCESS) {
    // Releases whichever lists and path were built before the failure. TdDeviceClose is not
    // called, so an open hook that fails has to undo its own work.
    FreeSettings(m);
    return status;
  }
  // Read only now because the open hook has just written the reserve words into the parameters.
  c->header_reserve = p->header_reserve;
  c->trailer_reserve = p->trailer_reserve;
  c->flags |= kTdOutputOpen;
  return STATUS_SUCCESS;
}

// The order matters: flushing calls TdDeviceBufferFreed, which may still need the device data, so
// the device is closed last and its result becomes the result of the close.
Status TdClose(void* module, void* argument) {
  auto* m = static_cast<TdModule*>(module);
  FlushOutput(&m->context);
  FreeSettings(m);
  Free(m, &m->context.kept_error_text);
  return Hooks(&m->context).TdDeviceClose(&m->context, argument);
}

Status TdModuleInfo(void* module, void* argument) {
  TdContext* c = Ctx(module);
  auto* r = static_cast<DriverModuleInfoRequest*>(argument);
  if (r == nullptr) return ERR_NULL_POINTER;
  // The size is tested before the buffer, so a caller may ask with size 0 and a null buffer and
  // get 60 back.
  if (r->size < kModuleInfoSize) {
    r->size = kModuleInfoSize;
    return ERR_BUFFER_TOO_SMALL;
  }
  if (r->buffer == nullptr) return ERR_NULL_POINTER;
  r->size = kModuleInfoSize;
  auto* record = static_cast<uint8_t*>(r->buffer);
  std::memset(record, 0, kModuleInfoSize);
  // The framework fills bytes 0 and 1 (the record size), 3 and 36 to 37. The rest stays zero for
  // the device hook to complete.
  Put16(record, kModuleInfoSize);
  record[kModuleInfoClass] = MODCLASS_TD;
  Put16(record + kModuleInfoBufferLength, c->out_buf_length);
  return Hooks(c).TdDeviceInfo(c, record);
}

// Queues the request's buffer, if there is one, and then moves the output on by at most one device
// write. TdPoll calls it with a null argument just to pump the queue. Only one buffer is in flight
// at a time, and a buffer passed here belongs to the framework until PdOutBufDone or PdOutBufError
// returns it.
Status TdWrite(void* module, void* argument) {
  TdModule* m = static_cast<TdModule*>(module);
  TdContext* c = &m->context;
  auto* request = static_cast<PdWriteRequest*>(argument);
  OutBuf* buffer = request != nullptr ? request->buffer : nullptr;
  if ((c->flags & kTdOutputOpen) == 0) {
    GiveBack(c, buffer);
    return STATUS_SUCCESS;
  }
  if (buffer != nullptr) {
    // The new buffer joins the tail before the device is looked at, so order is kept even when
    // this call can send nothing.
    buffer->next = nullptr;
    if (c->queue_tail != nullptr) {
      c->queue_tail->next = buffer;
    } else {
      c->queue_head = buffer;
    }
    c->queue_tail = buffer;
  }
  if (c->in_flight != nullptr) {
    // While the device holds the buffer nothing else is started; what is queued waits for a later
    // write or poll.
    if (Hooks(c).TdDeviceWriteDone(c, c->in_flight) == ERR_IO_PENDING) return STATUS_SUCCESS;
    OutBuf* done = c->in_flight;
    // A buffer sent in several parts had its data pointer and length moved on. The owner gets it
    // back with the values it had when it was queued.
    if (done->saved_length != 0) {
      done->data = done->saved_data;
      done->length = done->saved_length;
      done->saved_data = nullptr;
      done->saved_length = 0;
    }
    // Cleared before PdOutBufDone, so a write made from that callback does not ask the device
    // about this buffer again.
    c->in_flight = nullptr;
    c->flags |= kTdBufferFinished;
    if (c->PdOutBufDone != nullptr) c->PdOutBufDone(c->owner, done);
  }
  OutBuf* head = c->queue_head;
  if (head == nullptr) return STATUS_SUCCESS;
  // An empty buffer is returned through PdOutBufError without reaching the device, and uses up
  // this call's turn.
  if (head->length == 0) {
    GiveBack(c, Unlink(c));
    return STATUS_SUCCESS;
  }
  c->flags |= kTdWriteStarted;
  uint16_t count = 0;
  const Status status = Hooks(c).TdDeviceWrite(c, head, &count);
  if (status != STATUS_SUCCESS) {
    // The failed buffer leaves the queue, so the next poll does not try it again.
    GiveBack(c, Unlink(c));
    ++c->write_errors;
    return status;
  }
  // Keeps the subtraction below from wrapping if the device reports more than it was offered.
  if (count > head->length) count = head->length;
  c->bytes_sent += count;
  ++c->writes;
  if (m->log != nullptr) {
    m->log->LogPrintf(kTdLogClass, kLogEventTransmit, "TRANSMIT: %u bytes", unsigned{count});
    m->log->LogHexDump(kTdLogClass, kLogEventTransmit, head->data, count);
  }
  if (c->transmit_hook != nullptr) c->transmit_hook(head->data, count);
  if (count == head->length) {
    c->in_flight = Unlink(c);
  } else {
    // The original values are saved at the first partial write only. If the device takes 200 of
    // 512 bytes, 512 is saved and 312 remain at data + 200; if it then takes 100, 212 remain and
    // the saved 512 is untouched. The buffer stays at the head until the rest is taken.
    if (head->saved_length == 0) {
      head->saved_data = head->data;
      head->saved_length = head->length;
    }
    head->data += count;
    head->length = static_cast<uint16_t>(head->length - count);
  }
  return STATUS_SUCCESS;
}

// The start-up bound, measured on the clock the polls are given.
void ArmStartBound(TdContext* c) {
  // A bound already running is left alone, so PDINFO_PROTOCOL_START does not extend one that began
  // at the connect.
  if (!c->start_running) c->start_armed = true;
}

void ClearStartBound(TdContext* c) {
  c->start_armed = false;
  c->start_running = false;
}

bool StartTookTooLong(TdContext* c, uint32_t now) {
  // The set request that arms the bound carries no time, so the first poll afterwards supplies it.
  // With a first poll at 5000 ms, the limit is reached 60000 ms later, at 65000.
  if (c->start_armed) {
    c->start_armed = false;
    c->start_running = true;
    c->start_since = now;
  }
  return c->start_running && UtilTimedOut(c->start_since, now, kTdStartTimeoutMs);
}

// On a serial line the bound counts from the last bytes the server sent: a slow, faulty line on
// which the reliable-delivery driver is still resending is not a silent server, and that driver
// bounds its own retries.
void HeardFromServer(TdContext* c, uint32_t now) {
  if (c->start_running && TdModuleOf(c)->facts->tty_phase == TdTtyPhase::kWaits) {
    c->start_since = now;
  }
}

// Does one round of work and returns at most one event. Events not yet reported stay as context
// flags for later polls, so the caller has to keep polling to see them all.
Status TdPoll(void* module, void* time) {
  TdContext* c = Ctx(module);
  const uint32_t now =
      time != nullptr ? *static_cast<const uint32_t*>(time) : UtilMsSinceMidnight();
  if (StartTookTooLong(c, now)) {
    // Stopped before the error is returned, so the time-out is raised once and not again at each
    // later poll.
    ClearStartBound(c);
    TdModule* m = TdModuleOf(c);
    if (m->log != nullptr) {
      m->log->LogPrintf(kTdLogClass, kLogEventErrors,
                        "TdPoll: the server did not finish the start within %lu ms",
                        static_cast<unsigned long>(kTdStartTimeoutMs));
    }
    return TdLatchError(c, m->facts->timeout_code);
  }
  // The first two polls report the TTY connection and then the connection, and touch neither the
  // queue nor the device. After PDINFO_PROTOCOL_RESET only the second event is repeated.
  if ((c->flags & kTdConnectedReported) == 0) {
    if ((c->flags & kTdTtyConnectedReported) == 0) {
      c->flags |= kTdTtyConnectedReported;
      return ENG_EVENT_TTY_CONNECTED;
    }
    c->flags |= kTdConnectedReported;
    return ENG_EVENT_CONNECTED;
  }
  const Status written = TdWrite(module, nullptr);
  if (written != STATUS_SUCCESS) return written;
  const Status read = Hooks(c).TdDeviceRead(c);
  if (read == STATUS_SUCCESS) {
    ++c->reads;
    HeardFromServer(c, now);
    // Receive events mark changes only: the first read with data gives the start event, the first
    // idle read after it the idle event. Reads in between go on to the send flags below.
    if ((c->flags & kTdDataArriving) == 0) {
      c->flags |= kTdDataArriving;
      return ENG_EVENT_RECEIVE_STARTED;
    }
  } else if (read == ENG_EVENT_IDLE) {
    if ((c->flags & kTdDataArriving) != 0) {
      c->flags = static_cast<uint8_t>(c->flags & ~kTdDataArriving);
      return ENG_EVENT_RECEIVE_IDLE;
    }
  } else {
    // Whatever is neither success nor idle counts as a read error and is returned at once,
    // including a result passed through from the layer above.
    ++c->read_errors;
    return read;
  }
  // Reached when the read had no event of its own. A start and a finish that are both pending are
  // reported by two polls, the start first.
  if ((c->flags & kTdWriteStarted) != 0) {
    c->flags = static_cast<uint8_t>(c->flags & ~kTdWriteStarted);
    return ENG_EVENT_SEND_STARTED;
  }
  if ((c->flags & kTdBufferFinished) != 0) {
    c->flags = static_cast<uint8_t>(c->flags & ~kTdBufferFinished);
    return ENG_EVENT_SEND_DONE;
  }
  // Either success or ENG_EVENT_IDLE at this point, which tells the caller whether data came.
  return read;
}

Status TdQueryInformation(void* module, void* argument) {
  auto* m = static_cast<TdModule*>(module);
  TdContext* c = &m->context;
  auto* r = static_cast<DriverInfoRequest*>(argument);
  if (r == nullptr) return ERR_NULL_POINTER;
  switch (r->info_class) {
    case PDINFO_LAST_ERROR:
      return LastError(m, r);
    case PDINFO_BUFFER_PARAMS: {
      r->length = kPdBufferParamsSize;
      if (r->buffer == nullptr || r->size < kPdBufferParamsSize) return ERR_BUFFER_TOO_SMALL;
      const PdBufferParams params = {c->out_buf_length, c->out_buf_count_host,
                                     c->out_buf_count_client};
      PdBufferParamsEncode(params, static_cast<uint8_t*>(r->buffer));
      return STATUS_SUCCESS;
    }
    case PDINFO_STATISTICS: {
      r->length = kPdStatisticsSize;
      if (r->buffer == nullptr || r->size < kPdStatisticsSize) return ERR_BUFFER_TOO_SMALL;
      const PdStatistics stats = {c->bytes_received, c->bytes_sent,  c->reads,
                                  c->writes,         c->read_errors, c->write_errors};
      PdStatisticsEncode(stats, static_cast<uint8_t*>(r->buffer));
      return STATUS_SUCCESS;
    }
    // Classes not known here succeed and leave the request untouched.
    default:
      return STATUS_SUCCESS;
  }
}

// Does the framework's part of a request and then passes it to the device hook at the end. A
// failed bind or connect returns early, so the device hook does not see that request.
Status TdSetInformation(void* module, void* argument) {
  TdContext* c = Ctx(module);
  auto* r = static_cast<DriverInfoRequest*>(argument);
  if (r == nullptr) return ERR_NULL_POINTER;
  switch (r->info_class) {
    case PDINFO_BIND: {
      PdUpperBinding* binding = nullptr;
      const Status status = PdBindingOf(r, &binding);
      if (status != STATUS_SUCCESS) return status;
      c->owner = binding->owner;
      c->PdOutBufAlloc = binding->PdOutBufAlloc;
      c->PdOutBufError = binding->PdOutBufError;
      c->PdOutBufDone = binding->PdOutBufDone;
      c->PdReceiveData = binding->PdReceiveData;
      break;
    }
    case PDINFO_CONNECT: {
      const Status status = Hooks(c).TdDeviceConnect(c);
      if (status != STATUS_SUCCESS) return status;
      // Modules of the kWaits kind are armed later, by PDINFO_PROTOCOL_START, since a person may
      // still be typing at this stage.
      if (TdModuleOf(c)->facts->tty_phase == TdTtyPhase::kBounded) ArmStartBound(c);
      break;
    }
    case PDINFO_PROTOCOL_START:
      ArmStartBound(c);
      break;
    case PDINFO_INIT_COMPLETE:
      ClearStartBound(c);
      break;
    case PDINFO_DISCONNECT:
      Hooks(c).TdDeviceDisconnect(c);
      break;
    case PDINFO_FLUSH_OUTPUT:
      FlushOutput(c);
      break;
    case PDINFO_RECEIVE_HOOK_SET:
      c->receive_hook = PdHookOf(*r);
      break;
    case PDINFO_RECEIVE_HOOK_CLEAR:
      c->receive_hook = nullptr;
      break;
    case PDINFO_TRANSMIT_HOOK_SET:
      c->transmit_hook = PdHookOf(*r);
      break;
    case PDINFO_TRANSMIT_HOOK_CLEAR:
      c->transmit_hook = nullptr;
      break;
    case PDINFO_PROTOCOL_RESET:
      // The TTY flag stays set, so the next poll reports ENG_EVENT_CONNECTED alone. The start-up
      // bound is dropped and can be armed afresh.
      c->flags = static_cast<uint8_t>(c->flags & ~kTdConnectedReported);
      ClearStartBound(c);
      break;
    default:
      break;
  }
  return Hooks(c).TdDeviceSetInformation(c, r);
}

}  // namespace

const ModuleProc kTdProcTable[kPdProcCount] = {
    TdLoad,  TdUnload,           TdOpen,           TdClose, TdModuleInfo, TdPoll,
    TdWrite, TdQueryInformation, TdSetInformation,
};

Status TdLoad(void* module, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  if (link == nullptr) return ERR_NULL_POINTER;
  // Both checks come before the first store, so a refused load leaves the link as it was.
  if (link->instance != nullptr) return ERR_INVALID_DDL_LOAD;
  link->proc_count = kPdProcCount;
  link->procedures = kTdProcTable;
  link->instance = module;
  return STATUS_SUCCESS;
}

Status TdLatchError(TdContext* context, Status code) {
  if (code == STATUS_SUCCESS) return STATUS_SUCCESS;
  // Under kByteCodes a code of 300 comes back as 300 and is not kept, while 20 is kept and comes
  // back as ERR_PD_ERROR.
  if (TdModuleOf(context)->facts->latch == TdLatchPolicy::kByteCodes && code >= 256) return code;
  // The first error wins: later ones are often only its consequences and must not hide it from the
  // last-error answer.
  if (context->error_code == 0) context->error_code = code;
  return ERR_PD_ERROR;
}

uint16_t FrameMessageText(const TdMessageRow* table, uint16_t code, char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return 0;
  // Terminated up front, so the caller has a valid empty string when no row matches.
  buffer[0] = '\0';
  if (table == nullptr) return 0;
  for (const TdMessageRow* row = table; row->code != 0; ++row) {
    if (row->code != code) continue;
    const size_t n = strnlen(row->text, size - 1u);
    std::memcpy(buffer, row->text, n);
    buffer[n] = '\0';
    return static_cast<uint16_t>(n);
  }
  return 0;
}

// Loads the resolver, opens it, asks once, and closes and unloads it again before returning. Once
// the module is loaded every way out has to unload it, and once it is open it has to be closed as
// well.
Status TdResolveServerName(TdContext* context, NrNameRecord* record) {
  TdModule* m = TdModuleOf(context);
  std::memset(record->address, 0, sizeof(record->address));
  record->cleared = 0;
  // A refused name also leaves resolver_path null, so this test must come first to keep the two
  // results apart.
  if (context->resolver_refused) return ERR_DDL_NOT_FOUND;
  if (context->resolver_path == nullptr) return ERR_NAME_NOT_RESOLVED;
  if (m->module == nullptr) return ERR_NULL_POINTER;
  ModuleLink link;
  std::memset(&link, 0, sizeof(link));
  Status status = m->module->ModuleLoad(context->resolver_path, &link);
  if (status != STATUS_SUCCESS) return status;

  NrOpenParams params;
  std::memset(&params, 0, sizeof(params));
  params.clib = m->clib;
  params.log = m->log;
  params.tcp_browser_address = context->tcp_browser_address;
  params.ipx_browser_address = context->ipx_browser_address;
  params.netbios_browser_address = context->netbios_browser_address;
  params.browser_retry = context->browser_retry;
  params.browser_timeout = context->browser_timeout;
  params.tcp_list = context->tcp_list;
  params.ipx_list = context->ipx_list;
  params.netbios_list = context->netbios_list;
  params.flags = (context->flags & kTdUseAlternateAddress) != 0 ? kNrUseAlternateAddress : 0;
  status = m->module->ModuleCallProc(&link, kNrProcOpen, &params);
  if (status != STATUS_SUCCESS) {
    // Opening failed, so there is nothing to close; only the load is undone.
    m->module->ModuleUnload(&link);
    return status;
  }

  status = m->module->ModuleCallProc(&link, kNrProcResolveName, record);
  if (status == kNrNotFound) status = ERR_NAME_NOT_RESOLVED;
  // A name that was not found is an ordinary answer and needs no text. For other failures the text
  // is fetched while the module is still loaded. If that call fails too, the resolver's own status
  // is returned and nothing is kept.
  if (status != STATUS_SUCCESS && status != ERR_NAME_NOT_RESOLVED) {
    DriverLastError e;
    std::memset(&e, 0, sizeof(e));
    e.code = status;
    if (m->module->ModuleCallProc(&link, kNrProcGetErrorText, &e) == STATUS_SUCCESS) {
      const size_t n = strnlen(e.text, sizeof(e.text) - 1);
      auto* copy = static_cast<char*>(m->clib->ClibMalloc(static_cast<uint16_t>(n + 1)));
      if (copy == nullptr) {
        status = ERR_NO_MEMORY;
      } else {
        std::memcpy(copy, e.text, n);
        copy[n] = '\0';
        // Replaces any earlier text. The code is overwritten as well, without going through
        // TdLatchError, so that the code, text and name in the last-error answer belong to the
        // same failure.
        Free(m, &context->kept_error_text);
        context->kept_error_text = copy;
        context->error_code = status;
        std::memset(context->kept_error_name, 0, sizeof(context->kept_error_name));
        std::memcpy(context->kept_error_name, e.driver_name,
                    strnlen(e.driver_name, kTdErrorNameSize - 1));
        status = ERR_PD_ERROR;
      }
    }
  }
  m->module->ModuleCallProc(&link, kNrProcClose, nullptr);
  m->module->ModuleUnload(&link);
  return status;
}

void TdLogReceive(TdContext* context, const uint8_t* data, uint16_t length) {
  const VntLog* log = TdModuleOf(context)->log;
  if (log == nullptr) return;
  log->LogPrintf(kTdLogClass, kLogEventReceive, "RECEIVE: %u bytes", unsigned{length});
  log->LogHexDump(kTdLogClass, kLogEventReceive, data, length);
}

Status TdPassReceived(TdContext* context, const uint8_t* data, uint16_t length) {
  const bool bound = context->PdReceiveData != nullptr;
  if (!bound && TdModuleOf(context)->facts->unbound_receive == TdUnboundReceive::kDropped) {
    return STATUS_SUCCESS;
  }
  TdLogReceive(context, data, length);
  // The hook sees the bytes before the bound layer does.
  if (context->receive_hook != nullptr) context->receive_hook(data, length);
  return bound ? context->PdReceiveData(context->owner, data, length) : STATUS_SUCCESS;
}

void TdSplitAddress(const char* text, char* name, uint16_t* port) {
  const char* colon = std::strrchr(text, ':');
  const size_t n = colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
  // At most 64 characters are copied, which leaves the last byte of the name for the terminator.
  // "box1:8080" gives BOX1 and 8080.
  for (size_t i = 0; i < n && i < kNrNameSize - 1; ++i) {
    const char c = text[i];
    name[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  name[n < kNrNameSize - 1 ? n : kNrNameSize - 1] = '\0';
  *port = 0;
  if (colon == nullptr) return;
  uint32_t v = 0;
  int digits = 0;
  // Six digits are enough to recognise a number that is too large, and they keep the sum at or
  // below 999999, far from overflowing. For 70000 the port stays 0.
  for (const char* p = colon + 1; *p >= '0' && *p <= '9' && digits < 6; ++p, ++digits) {
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  if (digits > 0 && v <= 0xFFFF) *port = static_cast<uint16_t>(v);
}

void TdReadServerAddress(TdModule* module, const char* section, uint16_t default_port,
                         NrNameRecord* record, uint16_t* server_port) {
  char address[kServerAddressSize];
  module->memini->MemIniGetString(section, "Address", "", address, sizeof(address));
  uint16_t port = 0;
  TdSplitAddress(address, record->name, &port);
  module->memini->MemIniGetString("Farscope", "ClientName", "", record->client_name,
                                  kNrClientNameSize);
  // A port in the address wins over the setting. An address ending in ":0" counts as naming none.
  if (port == 0) port = module->memini->MemIniGetInt(section, "ZRAPortNumber", default_port);
  // With no port from either source the caller's value is left as it was, so the caller should set
  // it beforehand.
  if (port != 0) *server_port = port;
}
