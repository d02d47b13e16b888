/*
 * Plays a driver's neighbours and its caller. FakeLower ends the stack behind a procedure table,
 * logs what reaches it, answers with statuses the test has set, and calls up through the binding
 * it was given. FakeUpper owns the output buffers, which leave its free list through Take or Alloc
 * and return through Error or Done. PdStackCalls packs plain arguments into requests and sends
 * them through the link, so they reach whichever module is on top at that moment.
 */
#include "pdharness.h"

#include <cstring>

// The position is the procedure index, so the order must follow the kPdProc values. The first five
// answer success and do nothing.
const ModuleProc FakeLower::kProcs[kPdProcCount] = {
    Nothing, Nothing, Nothing, Nothing, Nothing, Poll, Write, Query, Set,
};

FakeLower::FakeLower() {
  link_.proc_count = kPdProcCount;
  link_.procedures = kProcs;
  // The link points back at this object, so the object must stay where it was built.
  link_.instance = this;
}

Status FakeLower::Nothing(void*, void*) {
  return STATUS_SUCCESS;
}

Status FakeLower::Poll(void* instance, void*) {
  auto* self = static_cast<FakeLower*>(instance);
  // Counted before the queue is looked at, so polls answered with the idle status count too.
  ++self->polls_seen;
  if (self->polls.empty()) return self->idle;
  const Status status = self->polls.front();
  self->polls.pop_front();
  return status;
}

Status FakeLower::Write(void* instance, void* argument) {
  auto* self = static_cast<FakeLower*>(instance);
  OutBuf* buffer = static_cast<PdWriteRequest*>(argument)->buffer;
  // A request without a buffer is a push; it is counted apart and leaves no frame.
  if (buffer == nullptr) {
    ++self->null_writes;
    return self->write_result;
  }
  if (self->write_result != STATUS_SUCCESS) {
    // A refused buffer goes back before the error is returned, so the writer must not hand it back
    // again.
    self->HandBackError(buffer);
    return self->write_result;
  }
  self->written.push_back(buffer);
  self->frames.push_back(Contents(buffer));
  self->wire += self->frames.back();
  // Comes last because the owner may reuse the buffer once it is back; its contents are copied by
  // then. With complete_writes off the buffer stays out.
  if (self->complete_writes) self->HandBackDone(buffer);
  return STATUS_SUCCESS;
}

Status FakeLower::Query(void* instance, void* argument) {
  auto* self = static_cast<FakeLower*>(instance);
  auto* request = static_cast<DriverInfoRequest*>(argument);
  self->queries.push_back(request->info_class);
  if (request->info_class == PDINFO_BUFFER_PARAMS) {
    if (self->buffer_params_status != STATUS_SUCCESS) return self->buffer_params_status;
    // Set before the size check, so the caller learns the needed length even when its buffer is
    // too small.
    request->length = kPdBufferParamsSize;
    if (request->size < kPdBufferParamsSize) return ERR_BUFFER_TOO_SMALL;
    PdBufferParamsEncode(self->params, static_cast<uint8_t*>(request->buffer));
    return STATUS_SUCCESS;
  }
  auto found = self->query_results.find(request->info_class);
  return found != self->query_results.end() ? found->second : STATUS_SUCCESS;
}

Status FakeLower::Set(void* instance, void* argument) {
  auto* self = static_cast<FakeLower*>(instance);
  auto* request = static_cast<DriverInfoRequest*>(argument);
  self->sets.push_back(request->info_class);
  // Adds an entry for each class, empty or not, so that set_data and sets keep matching indexes.
  self->set_data.emplace_back();
  if (request->info_class == PDINFO_BIND) {
    PdUpperBinding* binding = nullptr;
    const Status status = PdBindingOf(request, &binding);
    if (status != STATUS_SUCCESS) return status;
    // A copy, so the caller's record may go away. A record PdBindingOf refuses leaves the old
    // binding in place.
    self->bound = *binding;
  } else if (request->buffer != nullptr && request->size > 0) {
    self->set_data.back().assign(static_cast<const char*>(request->buffer), request->size);
  }
  auto found = self->set_results.find(request->info_class);
  return found != self->set_results.end() ? found->second : STATUS_SUCCESS;
}

Status FakeLower::Receive(const std::string& bytes) {
  // With nothing bound, the bytes are dropped and the call counts as a success.
  if (bound.PdReceiveData == nullptr) return STATUS_SUCCESS;
  return bound.PdReceiveData(bound.owner, reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<uint16_t>(bytes.size()));
}

Status FakeLower::HandBackDone(OutBuf* buffer) {
  // Before a bind or after an unbind there is nobody to return the buffer to, so it stays out of
  // its owner's pool.
  if (bound.PdOutBufDone == nullptr) return STATUS_SUCCESS;
  return bound.PdOutBufDone(bound.owner, buffer);
}

Status FakeLower::HandBackError(OutBuf* buffer) {
  if (bound.PdOutBufError == nullptr) return STATUS_SUCCESS;
  return bound.PdOutBufError(bound.owner, buffer);
}

// ---------------------------------------------------------------------------------------------

FakeUpper::FakeUpper(uint16_t length, uint16_t header, uint16_t trailer, int buffers)
    : length_(length), header_(header), trailer_(trailer) {
  for (int i = 0; i < buffers; ++i) {
    memory_.push_back(std::make_unique<uint8_t[]>(length));
    auto buffer = std::make_unique<OutBuf>();
    buffer->memory = memory_.back().get();
    // The plain pointer stays valid while buffers_ grows, because the vector moves only the
    // unique_ptr and not the OutBuf.
    free_.push_back(buffer.get());
    buffers_.push_back(std::move(buffer));
  }
  // Filled by position, with this object as the owner that the static callbacks cast back.
  binding_ = {this, Alloc, Error, Done, Receive, Notify, Query};
}

OutBuf* FakeUpper::Take(const std::string& bytes, uint16_t flags) {
  if (free_.empty()) return nullptr;
  OutBuf* buffer = free_.back();
  if (OutBufTake(buffer, length_, header_, trailer_) != STATUS_SUCCESS) return nullptr;
  // For a length of 64 with reserves 3 and 1, more than 60 bytes are refused. The buffer is taken
  // off the free list only after this check, so a refusal loses nothing.
  if (bytes.size() > buffer->capacity) return nullptr;
  free_.pop_back();
  std::memcpy(buffer->data, bytes.data(), bytes.size());
  buffer->length = static_cast<uint16_t>(bytes.size());
  buffer->flags = flags;
  return buffer;
}

bool FakeUpper::Owns(const OutBuf* buffer) const {
  for (const auto& b : buffers_) {
    if (b.get() == buffer) return true;
  }
  return false;
}

void FakeUpper::Back(OutBuf* buffer) {
  // Buffers from elsewhere are ignored, so the pool never hands out memory it does not own.
  if (Owns(buffer)) free_.push_back(buffer);
}

Status FakeUpper::Alloc(void* owner, OutBuf** out) {
  auto* self = static_cast<FakeUpper*>(owner);
  *out = nullptr;
  if (self->free_.empty()) return ERR_NO_OUTPUT_BUFFER;
  OutBuf* buffer = self->free_.back();
  // Positions the buffer anew each time, as its last user may have moved data or changed the
  // length.
  const Status status = OutBufTake(buffer, self->length_, self->header_, self->trailer_);
  if (status != STATUS_SUCCESS) return status;
  self->free_.pop_back();
  *out = buffer;
  return STATUS_SUCCESS;
}

Status FakeUpper::Error(void* owner, OutBuf* buffer) {
  auto* self = static_cast<FakeUpper*>(owner);
  self->errors.push_back(buffer);
  self->Back(buffer);
  return STATUS_SUCCESS;
}

Status FakeUpper::Done(void* owner, OutBuf* buffer) {
  auto* self = static_cast<FakeUpper*>(owner);
  self->done.push_back(buffer);
  self->Back(buffer);
  return STATUS_SUCCESS;
}

Status FakeUpper::Receive(void* owner, const uint8_t* data, uint16_t length) {
  auto* self = static_cast<FakeUpper*>(owner);
  // Copies the bytes, since the caller's data need not outlive the call.
  self->received.emplace_back(reinterpret_cast<const char*>(data), length);
  return self->receive_result;
}

Status FakeUpper::Notify(void* owner, uint16_t code, void*, uint16_t) {
  static_cast<FakeUpper*>(owner)->notified.push_back(code);
  return STATUS_SUCCESS;
}

Status FakeUpper::Query(void* owner, uint16_t info_class, void* buffer, uint16_t size) {
  auto* self = static_cast<FakeUpper*>(owner);
  if (info_class != kPdQueryProtocolVersion) return ERR_INVALID_REQUEST;
  if (buffer == nullptr || size < 1) return ERR_BUFFER_TOO_SMALL;
  *static_cast<uint8_t*>(buffer) = self->protocol_version;
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------

Status PdStackCalls::Call(uint16_t procedure, void* argument) {
  // Looked up at each call, so loading or unloading a module takes effect at once.
  const ModuleProc proc = ModuleProcAt(link_, procedure);
  if (proc == nullptr) return ERR_BAD_PROC_INDEX;
  return proc(link_->instance, argument);
}

Status PdStackCalls::Open(PdOpenParams* params) {
  return Call(kPdProcOpen, params);
}

Status PdStackCalls::Close() {
  return Call(kPdProcClose, nullptr);
}

Status PdStackCalls::Bind(PdUpperBinding* binding) {
  DriverInfoRequest request = PdBindRequest(binding);
  return Call(kPdProcSetInformation, &request);
}

Status PdStackCalls::Set(uint16_t info_class, void* buffer, uint16_t size) {
  // The request is local: a length written into it by the stack is lost, and only the status gets
  // back to the test.
  DriverInfoRequest request{info_class, buffer, size, 0};
  return Call(kPdProcSetInformation, &request);
}

Status PdStackCalls::Query(uint16_t info_class, void* buffer, uint16_t size) {
  DriverInfoRequest request{info_class, buffer, size, 0};
  return Call(kPdProcQueryInformation, &request);
}

Status PdStackCalls::Poll(uint32_t now) {
  return Call(kPdProcPoll, &now);
}

Status PdStackCalls::Write(OutBuf* buffer) {
  PdWriteRequest request{buffer};
  return Call(kPdProcWrite, &request);
}

Status PdStackCalls::Unload() {
  // The link goes along as the argument because unloading has to rewrite it.
  return Call(kPdProcUnload, link_);
}

std::string Contents(const OutBuf* buffer) {
  // Built from the length, so zero bytes inside the payload are kept.
  return std::string(reinterpret_cast<const char*>(buffer->data), buffer->length);
}
