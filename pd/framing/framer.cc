#include "pd/framer.h"

#include <cstring>

#include "engine/vntclib.h"
#include "pd/framing.h"
#include "pd/pdframe.h"

namespace {

constexpr uint16_t kFramerHeader = 6;
constexpr uint16_t kFramerTrailer = 3;

struct FramerData {
  PdModule pd;
  FramingReceiver receiver;
};

FramerData* Framer(PdContext* c) {
  return reinterpret_cast<FramerData*>(PdModuleOf(c));
}

Status Open(PdContext* c, PdOpenParams* params) {
  c->pd_type = PDTYPE_FRAMING;
  params->header_reserve = kFramerHeader;
  params->trailer_reserve = kFramerTrailer;
  params->per_buffer_reserve = 0;
  params->flags = kStackOneMoreBuffer | kStackDoubles;
  FramerData* f = Framer(c);
  c->driver_data = &f->receiver;
  // Nothing to negotiate: the connected event is not held back.
  FramePdSetReady(c);
  f->receiver = FramingReceiver{};
  void* buffer = f->pd.clib->ClibMalloc(c->out_buf_length);
  if (buffer == nullptr) return ERR_NO_MEMORY;
  f->receiver.buffer = static_cast<uint8_t*>(buffer);
  f->receiver.capacity = c->out_buf_length;
  return STATUS_SUCCESS;
}

Status Close(PdContext* c) {
  FramerData* f = Framer(c);
  if (f->receiver.buffer != nullptr) f->pd.clib->ClibFree(f->receiver.buffer);
  f->receiver = FramingReceiver{};
  return STATUS_SUCCESS;
}

Status Info(PdContext* c, DriverModuleInfoRequest* request) {
  uint8_t* record = nullptr;
  return FramePdModuleInfo(c, request, kPdModuleInfoSize, nullptr, &record);
}

Status ProtocolReset(PdContext* c) {
  FramePdSetReady(c);
  return STATUS_SUCCESS;
}

// The buffers of one frame, all taken before the first goes down.
struct FrameBuffers {
  OutBuf* head;
  OutBuf* tail;
  OutBuf* filling;
};

void GiveBackAll(PdContext* c, FrameBuffers* frame) {
  while (OutBuf* b = frame->head) {
    frame->head = b->next;
    b->next = nullptr;
    FramePdOutBufError(c, b);
  }
  frame->tail = frame->filling = nullptr;
}

// Takes buffers derived from `source` until they hold `bytes`. On failure every buffer taken goes
// back, a write without a buffer pushes what the layers below hold, and the push's error or else
// the allocation error is returned.
Status TakeBuffers(PdContext* c, OutBuf* source, uint32_t bytes, FrameBuffers* frame) {
  uint32_t room = 0;
  while (room < bytes) {
    OutBuf* b = nullptr;
    Status status = FramePdAllocOutBuf(c, source, &b);
    if (status == STATUS_SUCCESS && b->capacity == 0) {
      FramePdOutBufError(c, b);
      status = ERR_INVALID_BUFFER_SIZE;
    }
    if (status != STATUS_SUCCESS) {
      GiveBackAll(c, frame);
      PdWriteRequest push{nullptr};
      const Status pushed = FramePdCallLower(c, kPdProcWrite, &push);
      return pushed != STATUS_SUCCESS ? pushed : status;
    }
    b->next = nullptr;
    if (frame->tail != nullptr) {
      frame->tail->next = b;
    } else {
      frame->head = b;
    }
    frame->tail = b;
    room += b->capacity;
  }
  frame->filling = frame->head;
  return STATUS_SUCCESS;
}

// The encoder's sink: fills the frame's buffers in order.
Status Fill(void* owner, const uint8_t* bytes, uint16_t n) {
  auto* frame = static_cast<FrameBuffers*>(owner);
  while (n > 0) {
    OutBuf* b = frame->filling;
    if (b == nullptr) return ERR_INVALID_BUFFER_SIZE;  // more than was measured
    const uint16_t room = static_cast<uint16_t>(b->capacity - b->length);
    const uint16_t take = n < room ? n : room;
    std::memcpy(b->data + b->length, bytes, take);
    b->length = static_cast<uint16_t>(b->length + take);
    bytes += take;
    n = static_cast<uint16_t>(n - take);
    if (b->length == b->capacity) frame->filling = b->next;
  }
  return STATUS_SUCCESS;
}

// A buffer from above goes out as one frame; the source goes back up (its bytes travel in the
// frame's buffers).
Status Write(PdContext* c, PdWriteRequest* request) {
  OutBuf* source = request->buffer;
  if (source == nullptr) return FramePdCallLower(c, kPdProcWrite, request);
  FrameBuffers frame{};
  Status status = TakeBuffers(c, source, FramingEncodedSize(source->data, source->length), &frame);
  if (status == STATUS_SUCCESS) status = FramingEncode(source->data, source->length, Fill, &frame);
  if (status != STATUS_SUCCESS) {
    GiveBackAll(c, &frame);
    FramePdOutBufError(c, source);
    return status;
  }
  FramePdOutBufError(c, source);
  while (OutBuf* b = frame.head) {
    frame.head = b->next;
    b->next = nullptr;
    PdWriteRequest down{b};
    status = FramePdCallLower(c, kPdProcWrite, &down);
    if (status != STATUS_SUCCESS) {
      GiveBackAll(c, &frame);
      return status;
    }
  }
  return STATUS_SUCCESS;
}

Status Deliver(void* owner, const uint8_t* payload, uint16_t n) {
  return FramePdPassUp(static_cast<PdContext*>(owner), payload, n);
}

Status Receive(PdContext* c, const uint8_t* data, uint16_t length) {
  if (!FramePdInProtocolMode(c)) return FramePdPassUp(c, data, length);
  FramingReceiver* receiver = &Framer(c)->receiver;
  if (receiver->buffer == nullptr) return STATUS_SUCCESS;
  return FramingReceive(receiver, data, length, Deliver, c);
}

const PdDriverHooks kHooks = {
    Open,          Close, Info,
    nullptr,  // connect
    nullptr,  // disconnect
    nullptr,  // server data
    nullptr,  // init complete
    ProtocolReset,
    nullptr,  // poll: the driver below
    Write,
    nullptr,  // output close
    nullptr,  // query: the driver below
    nullptr,  // answer mode
    nullptr,  // reducer active
    Receive,
    nullptr,  // sent buffers go up
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  return PdLoadModule<FramerData>(link, segment, &kHooks);
}

const machine::ModuleDescriptor kDescriptor = {"FRAMER", LoadRoutine, sizeof(FramerData)};

}  // namespace

const machine::ModuleDescriptor* FramerModule() {
  return &kDescriptor;
}
