/*
 * Keeps a protocol driver between two neighbours. Requests from above enter through kPdProcTable,
 * pass a driver hook where one is set and go on through FramePdCallLower to the link saved at
 * load; received bytes, finished buffers and events come back through the callbacks that Bind
 * installs below and go on to the saved upper binding. Both directions share the PdContext, whose
 * flags decide whether output is open, whether buffers are transformed and when the connected
 * event may go up. The order is load, open, bind: PdLoad saves the link that downward calls need,
 * and PdOpen clears the context together with any binding in it.
 */
#include "pd/pdframe.h"

#include <cstring>

#include "wd/wdproto.h"

namespace {

PdContext* Ctx(void* module) {
  return &static_cast<PdModule*>(module)->context;
}
// Works only for a context embedded in a PdModule, because the hooks are found by casting the
// context's address. `hooks` lies outside the context and so survives the clearing in PdOpen.
const PdDriverHooks& Hooks(PdContext* c) {
  return *PdModuleOf(c)->hooks;
}

// ---------------------------------------------------------------------------------------------
// The callbacks this driver installs in the binding it passes down: the layer below calls them
// with this driver's context as the owner.

Status BindAlloc(void* owner, OutBuf** out) {
  // The allocation climbs from driver to driver up to the layer that owns the buffers, and each
  // framework driver applies its own reserves as the call returns. There is no source buffer, so
  // nothing is inherited here.
  return FramePdAllocOutBuf(static_cast<PdContext*>(owner), nullptr, out);
}

Status BindError(void* owner, OutBuf* buffer) {
  return FramePdOutBufError(static_cast<PdContext*>(owner), buffer);
}

Status BindDone(void* owner, OutBuf* buffer) {
  auto* c = static_cast<PdContext*>(owner);
  // A driver with this hook takes over the buffer: nothing here passes it up any more, so the hook
  // has to see to its return through FramePdOutBufDone.
  if (Hooks(c).PdDriverOutBufDone != nullptr) return Hooks(c).PdDriverOutBufDone(c, buffer);
  return FramePdOutBufDone(c, buffer);
}

Status BindReceive(void* owner, const uint8_t* data, uint16_t length) {
  auto* c = static_cast<PdContext*>(owner);
  if (Hooks(c).PdDriverReceive != nullptr) return Hooks(c).PdDriverReceive(c, data, length);
  return FramePdPassUp(c, data, length);
}

Status BindNotify(void* owner, uint16_t code, void* pointer, uint16_t word) {
  return FramePdNotifyUpper(static_cast<PdContext*>(owner), code, pointer, word);
}

Status BindQuery(void* owner, uint16_t info_class, void* buffer, uint16_t size) {
  return FramePdQueryUpper(static_cast<PdContext*>(owner), info_class, buffer, size);
}

// A hook's status, or 0 when the driver has none.
Status Step(PdContext* c, Status (*hook)(PdContext*)) {
  return hook != nullptr ? hook(c) : STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// The nine procedures.

Status PdUnload(void* module, void* argument) {
  auto* m = static_cast<PdModule*>(module);
  auto* link = static_cast<ModuleLink*>(argument);
  // Puts back the whole link as it was at load. Drivers therefore have to be unloaded in the
  // reverse order of loading, or the entry of a driver stacked later is overwritten.
  if (link != nullptr) *link = m->below;
  // From here on the module has no driver below, so PdClose, which sends a flush down, has to come
  // before the unload.
  std::memset(&m->below, 0, sizeof(m->below));
  return STATUS_SUCCESS;
}

Status PdOpen(void* module, void* argument) {
  auto* m = static_cast<PdModule*>(module);
  auto* p = static_cast<PdOpenParams*>(argument);
  if (p == nullptr) return ERR_NULL_POINTER;
  m->clib = p->clib;
  m->log = p->log;
  m->memini = p->memini;
  // The three tables above lie outside the context and stay. Clearing it drops flags, pending
  // buffer and upper binding, so the layer above has to bind after the open.
  PdContext* c = &m->context;
  *c = PdContext{};
  uint8_t params[kPdBufferParamsSize] = {};
  DriverInfoRequest query{PDINFO_BUFFER_PARAMS, params, sizeof params, 0};
  // Asked before the open hook runs, so the hook can already size its own state by the buffer
  // parameters of the layer below.
  Status status = FramePdCallLower(c, kPdProcQueryInformation, &query);
  if (status != STATUS_SUCCESS) return status;
  PdBufferParams below{};
  PdBufferParamsDecode(params, &below);
  c->out_buf_length = below.out_buf_length;
  c->out_buf_count_host = below.out_buf_count_host;
  c->out_buf_count_client = below.out_buf_count_client;
  if (Hooks(c).PdDriverOpen != nullptr) {
    status = Hooks(c).PdDriverOpen(c, p);
    // A failed hook leaves an empty context: kPdOpen stays clear, and polls and writes are turned
    // away.
    if (status != STATUS_SUCCESS) {
      *c = PdContext{};
      return status;
    }
  }
  // Read only now because the open hook writes them into `params`. Until this point
  // FramePdAllocOutBuf would work with reserves of zero.
  c->header_reserve = p->header_reserve;
  c->trailer_reserve = p->trailer_reserve;
  c->flags |= kPdOpen;
  c->latched = STATUS_SUCCESS;
  return STATUS_SUCCESS;
}

Status PdClose(void* module, void*) {
  PdContext* c = Ctx(module);
  // The output side goes first, since its close-output hook may still use driver state that the
  // close hook frees. Only the close hook's status is returned.
  FramePdClose(c);
  return Step(c, Hooks(c).PdDriverClose);
}

Status PdModuleInfo(void* module, void* argument) {
  PdContext* c = Ctx(module);
  auto* request = static_cast<DriverModuleInfoRequest*>(argument);
  if (request == nullptr) return ERR_NULL_POINTER;
  if (Hooks(c).PdDriverInfo != nullptr) return Hooks(c).PdDriverInfo(c, request);
  // Not used afterwards, but FramePdModuleInfo writes through this pointer and so needs a real
  // one.
  uint8_t* record = nullptr;
  return FramePdModuleInfo(c, request, kPdModuleInfoSize, nullptr, &record);
}

Status PdPoll(void* module, void* time) {
  PdContext* c = Ctx(module);
  if ((c->flags & kPdOpen) == 0) return c->latched;
  // The held-back event goes up once. With connected-below 0x10 and ready 0x20 the masked flags
  // are 0x30 and match; then 0x40 is set and 0x20 cleared, leaving 0x50, which does not match
  // again. The driver below is not polled in this call.
  if ((c->flags & (kPdConnectedBelow | kPdReady | kPdConnectedReported)) ==
      (kPdConnectedBelow | kPdReady)) {
    c->flags |= kPdConnectedReported;
    c->flags = static_cast<uint16_t>(c->flags & ~kPdReady);
    return ENG_EVENT_CONNECTED;
  }
  const Status status = Hooks(c).PdDriverPoll != nullptr ? Hooks(c).PdDriverPoll(c, time)
                                                         : FramePdCallLower(c, kPdProcPoll, time);
  // The event is swallowed and only noted. It goes up from a later poll, after the driver has
  // called FramePdSetReady; if that happened earlier, the next poll reports it.
  if (status == ENG_EVENT_CONNECTED) {
    c->flags |= kPdConnectedBelow;
    return STATUS_SUCCESS;
  }
  return status;
}

Status PdWrite(void* module, void* argument) {
  PdContext* c = Ctx(module);
  auto* request = static_cast<PdWriteRequest*>(argument);
  if (request == nullptr) return ERR_NULL_POINTER;
  if ((c->flags & kPdOpen) == 0) {
    // The buffer goes back as not sent so that its owner does not lose it. The caller sees the
    // latched status, which FramePdClose sets to success.
    if (request->buffer != nullptr) FramePdOutBufError(c, request->buffer);
    return c->latched;
  }
  // A request without a buffer also reaches the hook in protocol mode, so that it can push pending
  // output; testing for null first keeps the flags from being read through a null pointer. The
  // condition does not ask for kPdActive, so a driver that depends on the server's agreement has
  // to check FramePdIsActive itself.
  const bool transform =
      FramePdInProtocolMode(c) && Hooks(c).PdDriverWrite != nullptr &&
      (request->buffer == nullptr || (request->buffer->flags & kOutBufPassThrough) == 0);
  if (transform) return Hooks(c).PdDriverWrite(c, request);
  return FramePdCallLower(c, kPdProcWrite, request);
}

Status PdQueryInformation(void* module, void* argument) {
  PdContext* c = Ctx(module);
  auto* request = static_cast<DriverInfoRequest*>(argument);
  if (request == nullptr) return ERR_NULL_POINTER;
  if (Hooks(c).PdDriverQueryInformation != nullptr) {
    return Hooks(c).PdDriverQueryInformation(c, request);
  }
  return FramePdCallLower(c, kPdProcQueryInformation, request);
}

// PDINFO_BIND: the layer above's record is kept; the layer below gets a record naming this
// driver and its own callbacks (or the all-zero record that unbinds). The caller's record is
// left as it was.
Status Bind(PdContext* c, DriverInfoRequest* request) {
  PdUpperBinding* binding = nullptr;
  const Status status = PdBindingOf(request, &binding);
  if (status != STATUS_SUCCESS) return status;
  // Stored before the call down, so a callback made during that call already finds the layer
  // above.
  c->upper = *binding;
  PdUpperBinding own{};
  // For an unbind `own` stays all zero, which unbinds the layer below too, and the zeroed `upper`
  // makes the FramePd routines take their nothing-bound branches.
  if (!PdBindingIsUnbind(*binding)) {
    own = {c, BindAlloc, BindError, BindDone, BindReceive, BindNotify, BindQuery};
  }
  // `own` lives on this stack frame, so the record has to be copied during the call, as is done
  // with the caller's record above.
  DriverInfoRequest down = PdBindRequest(&own);
  return FramePdCallLower(c, kPdProcSetInformation, &down);
}

// PDINFO_SERVER_PD_DATA: taken when byte 8 of the data names this driver's type; passed down
// unless the driver refused it.
Status ServerData(PdContext* c, DriverInfoRequest* request) {
  const auto* data = static_cast<const uint8_t*>(request->buffer);
  // The size must exceed the offset before the type byte is read: with the type at byte 8, a
  // record of 8 bytes is passed down unread and one of 9 is examined.
  if (data != nullptr && request->size > kPdServerDataTypeOffset &&
      data[kPdServerDataTypeOffset] == c->pd_type) {
    if (Hooks(c).PdDriverServerData != nullptr) {
      const Status status = Hooks(c).PdDriverServerData(c, data, request->size);
      // A refusal leaves kPdServerData clear, so PDINFO_INIT_COMPLETE will not make the driver
      // active.
      if (status != STATUS_SUCCESS) return status;
    }
    c->flags |= kPdServerData;
  }
  return FramePdCallLower(c, kPdProcSetInformation, request);
}

Status PdSetInformation(void* module, void* argument) {
  PdContext* c = Ctx(module);
  auto* request = static_cast<DriverInfoRequest*>(argument);
  if (request == nullptr) return ERR_NULL_POINTER;
  const PdDriverHooks& hooks = Hooks(c);
  auto down = [&] { return FramePdCallLower(c, kPdProcSetInformation, request); };
  switch (request->info_class) {
    case PDINFO_BIND:
      return Bind(c, request);
    case PDINFO_CONNECT: {
      // Connecting runs from the bottom up, so the hook finds the layer below connected.
      // Disconnecting runs the other way, with the hook first.
      const Status status = down();
      if (status != STATUS_SUCCESS) return status;
      return Step(c, hooks.PdDriverConnect);
    }
    case PDINFO_DISCONNECT: {
      const Status status = Step(c, hooks.PdDriverDisconnect);
      if (status != STATUS_SUCCESS) return status;
      return down();
    }
    case PDINFO_FLUSH_OUTPUT:
      // FramePdClose sends its own flush down, so the request is not forwarded a second time.
      // Output then stays closed until the next PdOpen.
      FramePdClose(c);
      return STATUS_SUCCESS;
    case PDINFO_ANSWER_MODE: {
      const Status status = down();
      if (status != STATUS_SUCCESS) return status;
      return Step(c, hooks.PdDriverAnswerMode);
    }
    case PDINFO_SERVER_PD_DATA:
      return ServerData(c, request);
    case PDINFO_PROTOCOL_RESET: {
      // Ready is cleared before the hook and left out of the mask after it, so a driver that needs
      // no handshake can set it again inside its reset hook. kPdOpen is not touched, and the
      // hook's status does not stop the reset from going down.
      c->flags = static_cast<uint16_t>(c->flags & ~kPdReady);
      Step(c, hooks.PdDriverProtocolReset);
      // Back to the state before the protocol started: pass-through, nothing negotiated.
      c->flags = static_cast<uint16_t>(c->flags & ~(kPdServerData | kPdActive | kPdConnectedBelow |
                                                    kPdConnectedReported | kPdProtocolMode));
      return down();
    }
    case PDINFO_PROTOCOL_START:
      // Set before the call down, so whatever the layers below send up meanwhile is already
      // handled in protocol mode.
      c->flags |= kPdProtocolMode;
      return down();
    case PDINFO_INIT_COMPLETE: {
      const Status status = Step(c, hooks.PdDriverInitComplete);
      if (status != STATUS_SUCCESS) return status;
      // Set after the hook, so FramePdIsActive is still false inside PdDriverInitComplete. Without
      // accepted server data the driver stays inactive, but the request still goes down.
      if ((c->flags & kPdServerData) != 0) c->flags |= kPdActive;
      return down();
    }
    case PDINFO_REDUCER_ACTIVE:
      Step(c, hooks.PdDriverReducerActive);
      return down();
    default:
      return down();
  }
}

}  // namespace

// The position in the table is the procedure number that callers use, so entries must not be
// reordered.
const ModuleProc kPdProcTable[kPdProcCount] = {
    PdLoad,  PdUnload,           PdOpen,           PdClose, PdModuleInfo, PdPoll,
    PdWrite, PdQueryInformation, PdSetInformation,
};

Status PdLoad(void* module, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  if (module == nullptr || link == nullptr) return ERR_NULL_POINTER;
  if (link->instance == nullptr) return ERR_INVALID_DDL_LOAD;
  auto* m = static_cast<PdModule*>(module);
  // The link has to be saved before it is overwritten below; this copy is the only way to the
  // driver underneath. The error returns above leave the link unchanged.
  m->below = *link;
  link->proc_count = kPdProcCount;
  link->procedures = kPdProcTable;
  link->instance = module;
  return STATUS_SUCCESS;
}

Status FramePdCallLower(PdContext* context, uint16_t procedure, void* argument) {
  // Only poll, write, query and set travel down the stack this way. Load, unload, open, close and
  // module information are refused.
  if (procedure < kPdProcPoll || procedure > kPdProcSetInformation) return ERR_BAD_PROC_INDEX;
  const ModuleLink* below = &PdModuleOf(context)->below;
  const ModuleProc proc = ModuleProcAt(below, procedure);
  if (proc == nullptr) return ERR_BAD_PROC_INDEX;
  return proc(below->instance, argument);
}

Status FramePdSetLower(PdContext* context, uint16_t info_class, void* buffer, uint16_t size) {
  DriverInfoRequest request{info_class, buffer, size, 0};
  return FramePdCallLower(context, kPdProcSetInformation, &request);
}

Status FramePdAllocOutBuf(PdContext* context, OutBuf* source, OutBuf** out) {
  const Status status =
      PdAllocOutBuf(&context->upper, context->header_reserve, context->trailer_reserve, out);
  if (status != STATUS_SUCCESS) return status;
  if (source != nullptr) OutBufDerive(*out, source);
  return STATUS_SUCCESS;
}

Status FramePdWriteBytes(PdContext* context, OutBuf* source, const uint8_t* data, uint16_t n) {
  while (n > 0) {
    // A pending buffer is filled up first, whatever its origin; `source` matters only when a new
    // buffer is taken.
    if (context->pending == nullptr) {
      OutBuf* buffer = nullptr;
      const Status status = FramePdAllocOutBuf(context, source, &buffer);
      if (status != STATUS_SUCCESS) {
        PdWriteRequest push{nullptr};
        const Status pushed = FramePdCallLower(context, kPdProcWrite, &push);
        return pushed != STATUS_SUCCESS ? pushed : status;
      }
      // With no capacity, `take` would be 0 on each pass and the loop would never end.
      if (buffer->capacity == 0) {
        FramePdOutBufError(context, buffer);
        return ERR_INVALID_BUFFER_SIZE;
      }
      context->pending = buffer;
    }
    OutBuf* pending = context->pending;
    // With capacity 100, length 90 and n = 25, 10 bytes fill the buffer, which is written down,
    // and the other 15 go into a new buffer that stays pending.
    const uint16_t room = static_cast<uint16_t>(pending->capacity - pending->length);
    const uint16_t take = n < room ? n : room;
    std::memcpy(pending->data + pending->length, data, take);
    pending->length = static_cast<uint16_t>(pending->length + take);
    data += take;
    n = static_cast<uint16_t>(n - take);
    // Writing a full buffer down at once means the pending one left here has room for at least one
    // byte on the next call.
    if (pending->length == pending->capacity) {
      const Status status = FramePdFlushOutBuf(context);
      if (status != STATUS_SUCCESS) return status;
    }
  }
  return STATUS_SUCCESS;
}

Status FramePdFlushOutBuf(PdContext* context) {
  if (context->pending == nullptr) return STATUS_SUCCESS;
  PdWriteRequest request{context->pending};
  // Detached before the call because the buffer now belongs to the layer below. It is not kept for
  // another try if the write fails.
  context->pending = nullptr;
  return FramePdCallLower(context, kPdProcWrite, &request);
}

Status FramePdOutBufError(PdContext* context, OutBuf* buffer) {
  // Accepting null lets FramePdClose call this without checking whether anything was pending.
  if (buffer == nullptr || context->upper.PdOutBufError == nullptr) return STATUS_SUCCESS;
  return context->upper.PdOutBufError(context->upper.owner, buffer);
}

Status FramePdOutBufDone(PdContext* context, OutBuf* buffer) {
  if (buffer == nullptr || context->upper.PdOutBufDone == nullptr) return STATUS_SUCCESS;
  return context->upper.PdOutBufDone(context->upper.owner, buffer);
}

Status FramePdPassUp(PdContext* context, const uint8_t* data, uint16_t length) {
  // With nothing bound the bytes are discarded and count as accepted, unlike events and questions,
  // which report an error in that case.
  if (context->upper.PdReceiveData == nullptr) return STATUS_SUCCESS;
  return context->upper.PdReceiveData(context->upper.owner, data, length);
}

Status FramePdNotifyUpper(PdContext* context, uint16_t code, void* pointer, uint16_t word) {
  if (context->upper.PdUpperNotify == nullptr) return ERR_NULL_POINTER;
  return context->upper.PdUpperNotify(context->upper.owner, code, pointer, word);
}

Status FramePdQueryUpper(PdContext* context, uint16_t info_class, void* buffer, uint16_t size) {
  if (context->upper.PdUpperQuery == nullptr) return ERR_NULL_POINTER;
  return context->upper.PdUpperQuery(context->upper.owner, info_class, buffer, size);
}

void FramePdClose(PdContext* context) {
  // Cleared first, so a write arriving from above while the flush runs is turned away. The flush
  // itself is not affected, since FramePdSetLower does not look at this flag.
  context->flags = static_cast<uint16_t>(context->flags & ~kPdOpen);
  context->latched = STATUS_SUCCESS;
  FramePdSetLower(context, PDINFO_FLUSH_OUTPUT, nullptr, 0);
  Step(context, Hooks(context).PdDriverCloseOutput);
  // Read after the hook, which may itself have changed the pending buffer, and detached before it
  // goes up. A second close, such as PdClose after a flush, finds null and returns nothing twice.
  OutBuf* pending = context->pending;
  context->pending = nullptr;
  FramePdOutBufError(context, pending);
}

Status FramePdModuleInfo(PdContext* context, DriverModuleInfoRequest* request, uint16_t record_size,
                         const char* host_name, uint8_t** record) {
  *record = nullptr;
  // At least 40 bytes, so the type at +36 and +37 lies inside the record.
  if (record_size < kPdModuleInfoSize) record_size = kPdModuleInfoSize;
  // The size is checked before the buffer pointer, so a caller may ask with size 0 and no buffer,
  // learn the size needed and call again.
  if (request->size < record_size) {
    request->size = record_size;
    return ERR_BUFFER_TOO_SMALL;
  }
  if (request->buffer == nullptr) return ERR_NULL_POINTER;
  request->size = record_size;
  auto* out = static_cast<uint8_t*>(request->buffer);
  std::memset(out, 0, record_size);
  DriverModuleInfoHead head{};
  head.length = record_size;
  head.module_class = MODCLASS_PD;
  head.version_low = 1;
  head.version_high = 1;
  if (host_name != nullptr) {
    // Copies at most one byte less than the field holds; the zeroed head supplies the terminator
    // when a long name is cut.
    std::strncpy(head.host_name, host_name, sizeof head.host_name - 1);
  }
  DriverModuleInfoHeadEncode(head, out);
  // Stored low byte first: type 12 becomes 0C 00.
  out[36] = static_cast<uint8_t>(context->pd_type);
  out[37] = static_cast<uint8_t>(context->pd_type >> 8);
  *record = out;
  return STATUS_SUCCESS;
}
