/*
 * Runs one ReliableLink end over a buffer pool of its own. Bytes given to Send wait in backlog_,
 * and Flush cuts them into frames while the link's window has room; each frame goes out through
 * the Frame callback and counts as sent at once. Receive and Poll both end in Flush, because an
 * acknowledgement can open the window and free buffers.
 */
#include "pd/reliableend.h"

#include <algorithm>
#include <cstring>

ReliableEnd::ReliableEnd(const ReliableKeys& keys, uint16_t window, uint16_t host_window,
                         uint16_t buffer_length, uint16_t buffers, const Callbacks& callbacks)
    : callbacks_(callbacks),
      buffer_length_(std::max<uint16_t>(buffer_length, kReliableHeaderMax + 1)),
      buffers_(buffers) {
  for (uint16_t i = 0; i < buffers; ++i) {
    memory_.push_back(std::make_unique<uint8_t[]>(buffer_length_));
    free_.push_back(&buffers_[i]);
  }
  const ReliablePeer peer = {this, Alloc, Down, Up, Deliver, Version, Ready};
  link_.Open(keys, peer, window, host_window);
}

OutBuf* ReliableEnd::Take(uint16_t header) {
  if (free_.empty()) return nullptr;
  OutBuf* b = free_.back();
  free_.pop_back();
  std::memset(b, 0, sizeof *b);
  // A buffer finds its memory by its own index in buffers_, so the memset above may wipe its
  // pointers.
  b->memory = memory_[static_cast<size_t>(b - buffers_.data())].get();
  b->data = b->memory + header;
  b->capacity = static_cast<uint16_t>(buffer_length_ - header);
  return b;
}

Status ReliableEnd::Alloc(void* context, OutBuf** out) {
  *out = static_cast<ReliableEnd*>(context)->Take(0);
  return *out != nullptr ? STATUS_SUCCESS : ERR_NO_OUTPUT_BUFFER;
}

Status ReliableEnd::Down(void* context, OutBuf* buffer) {
  auto* self = static_cast<ReliableEnd*>(context);
  ++self->frames_sent_;
  if ((buffer->flags & kOutBufPassThrough) != 0) ++self->frames_resent_;
  // The callback comes before Sent, which may put the buffer straight back in the pool.
  self->callbacks_.Frame(self->callbacks_.context, buffer->data, buffer->length);
  self->link_.Sent(buffer);
  return STATUS_SUCCESS;
}

void ReliableEnd::Up(void* context, OutBuf* buffer, bool) {
  static_cast<ReliableEnd*>(context)->free_.push_back(buffer);
}

Status ReliableEnd::Deliver(void* context, const uint8_t* data, uint16_t length) {
  auto* self = static_cast<ReliableEnd*>(context);
  self->callbacks_.Data(self->callbacks_.context, data, length);
  return STATUS_SUCCESS;
}

// The server knows its own version.
uint8_t ReliableEnd::Version(void*) {
  // Non-zero, so the link takes only a bare two-byte resynchronise; a longer one counts as an
  // ordinary frame.
  return 1;
}

void ReliableEnd::Ready(void*) {}

void ReliableEnd::Send(const uint8_t* data, size_t length) {
  if (length == 0) return;
  backlog_.insert(backlog_.end(), data, data + length);
  pieces_.push_back(length);
  Flush();
}

void ReliableEnd::Flush() {
  // Buffers of 64 bytes leave 64 - 3 = 61 for payload, so a piece of 100 goes as 61 and 39.
  const uint16_t room = static_cast<uint16_t>(buffer_length_ - kReliableHeaderMax);
  while (!backlog_.empty() && link_.SendWindow() == STATUS_SUCCESS && !link_.dropped()) {
    OutBuf* b = Take(kReliableHeaderMax);
    if (b == nullptr) return;
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(room, pieces_.front()));
    std::copy_n(backlog_.begin(), n, b->data);
    b->length = n;
    // The bytes are erased only after a successful write, so a refused piece stays first in line.
    if (link_.Write(b) != STATUS_SUCCESS) return;
    backlog_.erase(backlog_.begin(), backlog_.begin() + n);
    if ((pieces_.front() -= n) == 0) pieces_.pop_front();
  }
}

Status ReliableEnd::StartResync() {
  return link_.StartResync();
}

Status ReliableEnd::Receive(const uint8_t* frame, uint16_t length) {
  const Status status = link_.Receive(frame, length);
  Flush();
  return status;
}

Status ReliableEnd::Poll(uint32_t now) {
  bool lower = false;
  const Status status = link_.Poll(now, &lower);
  Flush();
  return status;
}
