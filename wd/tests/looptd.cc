/*
 * Plays a transport at the bottom of a driver stack, with a LoopControl as its far end.
 * LoadRoutine builds a LoopInstance inside the module image and Load publishes the procedure table
 * through the link. LoopTdAttach then joins instance and control, which has to happen before
 * Write, Query or Set, since they use the control unchecked. A PDINFO_BIND set supplies the upper
 * driver's callbacks. From then on queued chunks climb through Deliver, while written buffers are
 * recorded and go back at once or wait in the held list.
 */
#include "looptd.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "engine/drvinfo.h"
#include "engine/modfile.h"
#include "engine/vntmodule.h"
#include "pd/stack.h"
#include "wd/wdproto.h"

namespace {

struct LoopInstance {
  LoopControl* control;
  PdUpperBinding upper;
};

LoopInstance* Self(void* instance) {
  return static_cast<LoopInstance*>(instance);
}

// Declared ahead because the procedure table holds Load and Load itself publishes that table.
Status Load(void* instance, void* argument);

// Clears the link so that a later Load accepts it again, as Load refuses a link whose instance is
// set. The LoopInstance itself is left as it is.
Status Unload(void*, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  link->proc_count = 0;
  link->procedures = nullptr;
  link->instance = nullptr;
  return STATUS_SUCCESS;
}

Status Open(void*, void*) {
  return STATUS_SUCCESS;
}
Status Close(void*, void*) {
  return STATUS_SUCCESS;
}

Status ModuleInfo(void*, void* argument) {
  auto* request = static_cast<DriverModuleInfoRequest*>(argument);
  // A missing or short buffer is answered with the size needed, so the caller can ask again.
  if (request->buffer == nullptr || request->size < kDriverModuleInfoHeadSize) {
    request->size = kDriverModuleInfoHeadSize;
    return ERR_BUFFER_TOO_SMALL;
  }
  DriverModuleInfoHead head{};
  head.length = kDriverModuleInfoHeadSize;
  head.module_class = MODCLASS_TD;
  head.version_low = 1;
  head.version_high = 1;
  std::strcpy(head.host_name, "TDLOOP");
  DriverModuleInfoHeadEncode(head, static_cast<uint8_t*>(request->buffer));
  return STATUS_SUCCESS;
}

// Passes up at most `max_chunks` chunks, or drains the queue when it is 0. Each chunk leaves the
// queue before the callback runs, and the queue is tested afresh every turn, so a drain also takes
// chunks queued meanwhile. An empty chunk, or one arriving with no receiver bound, counts as
// delivered without a call.
Status Deliver(LoopInstance* self, LoopControl* c, size_t max_chunks) {
  size_t delivered = 0;
  while (!c->incoming.empty() && (max_chunks == 0 || delivered < max_chunks)) {
    std::vector<uint8_t> chunk = std::move(c->incoming.front());
    c->incoming.pop_front();
    ++delivered;
    if (self->upper.PdReceiveData != nullptr && !chunk.empty()) {
      self->upper.PdReceiveData(self->upper.owner, chunk.data(),
                                static_cast<uint16_t>(chunk.size()));
    }
    c->delivered.push_back(std::move(chunk));
  }
  return delivered > 0 ? STATUS_SUCCESS : ENG_EVENT_IDLE;
}

// The first poll after a connect reports ENG_EVENT_TTY_CONNECTED and the second
// ENG_EVENT_CONNECTED; from the third on the result tells only whether data moved. Without a
// control it just idles.
Status Poll(void* instance, void*) {
  LoopInstance* self = Self(instance);
  LoopControl* c = self->control;
  if (c == nullptr) return ENG_EVENT_IDLE;
  Status event = ENG_EVENT_IDLE;
  if (c->connected) {
    ++c->polls_since_connect;
    if (c->polls_since_connect == 1) event = ENG_EVENT_TTY_CONNECTED;
    if (c->polls_since_connect == 2) event = ENG_EVENT_CONNECTED;
  }
  // Data is delivered on the two event polls as well; the event merely hides the delivery's
  // status.
  Status data = Deliver(self, c, c->chunks_per_poll);
  return event != ENG_EVENT_IDLE ? event : data;
}

// Copies the bytes and the buffer's layout before the buffer is handed back, so the record does
// not depend on what its owner does with it next. A write without a buffer succeeds and leaves no
// record.
Status Write(void* instance, void* argument) {
  LoopInstance* self = Self(instance);
  LoopControl* c = self->control;
  auto* request = static_cast<PdWriteRequest*>(argument);
  if (request == nullptr || request->buffer == nullptr) return STATUS_SUCCESS;
  OutBuf* buffer = request->buffer;
  LoopWrite write;
  write.bytes.assign(buffer->data, buffer->data + buffer->length);
  write.flags = buffer->flags;
  write.offset = static_cast<uint16_t>(buffer->data - buffer->memory);
  write.capacity = buffer->capacity;
  write.per_buffer_zeroed = true;
  // With a reserve of 0 the loop never runs and the flag stays true, even when there is no
  // per-buffer area. With a larger reserve, a null area counts as not zeroed.
  for (uint16_t i = 0; i < c->per_buffer_reserve; ++i) {
    if (buffer->per_buffer == nullptr || buffer->per_buffer[i] != 0)
      write.per_buffer_zeroed = false;
  }
  c->sent.insert(c->sent.end(), write.bytes.begin(), write.bytes.end());
  c->writes.push_back(write);
  if (c->hold) {
    c->held.push_back(buffer);
  } else {
    self->upper.PdOutBufDone(self->upper.owner, buffer);
  }
  return STATUS_SUCCESS;
}

Status Query(void* instance, void* argument) {
  LoopControl* c = Self(instance)->control;
  auto* request = static_cast<DriverInfoRequest*>(argument);
  switch (request->info_class) {
    case PDINFO_BUFFER_PARAMS: {
      if (request->buffer == nullptr || request->size < kPdBufferParamsSize) {
        return ERR_BUFFER_TOO_SMALL;
      }
      PdBufferParams params{c->out_buf_length, c->out_buf_count_host, c->out_buf_count_client};
      PdBufferParamsEncode(params, static_cast<uint8_t*>(request->buffer));
      request->length = kPdBufferParamsSize;
      return STATUS_SUCCESS;
    }
    case PDINFO_SEND_WINDOW:
      // The window travels as the returned status itself; the request's buffer is not touched.
      return c->send_window;
    case PDINFO_LAST_ERROR:
      if (request->buffer == nullptr || request->size < kDriverLastErrorSize) {
        return ERR_BUFFER_TOO_SMALL;
      }
      // The name is copied without a terminator, so the fill must come first to leave zeros behind
      // it.
      std::memset(request->buffer, 0, kDriverLastErrorSize);
      std::memcpy(request->buffer, "TDLOOP", 6);
      request->length = kDriverLastErrorSize;
      return STATUS_SUCCESS;
    default:
      return ERR_INVALID_REQUEST;
  }
}

// Logs the class and its data before acting, so even a refused bind shows up in `sets`.
Status Set(void* instance, void* argument) {
  LoopInstance* self = Self(instance);
  LoopControl* c = self->control;
  auto* request = static_cast<DriverInfoRequest*>(argument);
  c->sets.push_back(request->info_class);
  std::vector<uint8_t> data;
  if (request->buffer != nullptr && request->info_class != PDINFO_BIND &&
      request->info_class != PDINFO_RECEIVE_HOOK_SET &&
      request->info_class != PDINFO_TRANSMIT_HOOK_SET) {
    auto* p = static_cast<const uint8_t*>(request->buffer);
    data.assign(p, p + request->size);
  }
  // Pushed on every call, empty for bind and hook classes, so that `set_data[i]` belongs to
  // `sets[i]`.
  c->set_data.push_back(data);
  switch (request->info_class) {
    case PDINFO_BIND:
      if (request->size != kPdUpperBindingSize || request->buffer == nullptr) {
        return ERR_INVALID_BUFFER_SIZE;
      }
      // The binding is copied by value; one with a null owner marks the transport as unbound.
      self->upper = *static_cast<PdUpperBinding*>(request->buffer);
      c->bound = self->upper.owner != nullptr;
      return STATUS_SUCCESS;
    case PDINFO_CONNECT:
      c->connected = true;
      // Restarting the count makes a reconnect report both connection events again.
      c->polls_since_connect = 0;
      return STATUS_SUCCESS;
    case PDINFO_DISCONNECT:
      c->connected = false;
      return STATUS_SUCCESS;
    case PDINFO_FLUSH_OUTPUT:
      // Flushed buffers return through the error callback, not as sent, in the order they were
      // written.
      for (OutBuf* buffer : c->held) self->upper.PdOutBufError(self->upper.owner, buffer);
      c->held.clear();
      return STATUS_SUCCESS;
    default:
      return STATUS_SUCCESS;
  }
}

// The position in this table is the procedure number that callers index with, so the order must
// not change.
const ModuleProc kProcedures[kPdProcCount] = {Load, Unload, Open,  Close, ModuleInfo,
                                              Poll, Write,  Query, Set};

Status Load(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  if (link->instance != nullptr) return ERR_INVALID_DDL_LOAD;
  link->proc_count = kPdProcCount;
  link->procedures = kProcedures;
  link->instance = instance;
  return STATUS_SUCCESS;
}

// The value-initialised instance starts with a null control and no callbacks, which is why polling
// is harmless before LoopTdAttach. The descriptor's size below must cover the object built here.
uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* instance = new (ModuleImageData(segment)) LoopInstance{};
  Status status = Load(instance, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(LoopInstance));
  return STATUS_SUCCESS;
}

const machine::ModuleDescriptor kDescriptor = {"LOOPTD", LoadRoutine, sizeof(LoopInstance)};

}  // namespace

const machine::ModuleDescriptor* LoopTdModule() {
  return &kDescriptor;
}

// `instance` must be the one Load put in the link. The pointer back lets Release and DeliverAll
// reach the upper driver without a poll.
void LoopTdAttach(void* instance, LoopControl* control) {
  Self(instance)->control = control;
  control->instance = instance;
}

// Adds to whatever is still queued; 10 bytes with a chunk of 4 become chunks of 4, 4 and 2. Empty
// input queues nothing.
void LoopControl::Queue(const std::vector<uint8_t>& bytes, size_t chunk) {
  delivered.clear();
  if (chunk == 0) chunk = bytes.size();
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    size_t n = std::min(chunk, bytes.size() - at);
    incoming.emplace_back(bytes.begin() + static_cast<long>(at),
                          bytes.begin() + static_cast<long>(at + n));
  }
}

// Returns the oldest buffers first. The number is fixed before the callbacks run and only that
// many are erased, so a buffer written and held during a callback stays for a later Release.
void LoopControl::Release(size_t count) {
  if (instance == nullptr) return;
  LoopInstance* self = Self(instance);
  size_t n = count == 0 ? held.size() : std::min(count, held.size());
  for (size_t i = 0; i < n; ++i) {
    self->upper.PdOutBufDone(self->upper.owner, held[i]);
  }
  held.erase(held.begin(), held.begin() + static_cast<long>(n));
}

bool LoopControl::SawSet(uint16_t info_class) const {
  return std::find(sets.begin(), sets.end(), info_class) != sets.end();
}

// Ignores `chunks_per_poll` and leaves the connection's poll count alone.
void LoopControl::DeliverAll() {
  if (instance != nullptr) Deliver(Self(instance), this, 0);
}
