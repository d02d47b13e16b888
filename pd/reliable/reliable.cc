#include "pd/reliable.h"

#include <algorithm>
#include <cstring>

#include "engine/timing.h"

uint16_t ReliableHeaderEncode(const ReliableFrameHeader& header, uint8_t out[kReliableHeaderMax]) {
  switch (header.kind) {
    case ReliableKind::kAck:
      out[0] = kReliableAck;
      break;
    case ReliableKind::kRequest:
      out[0] = kReliableRequest;
      break;
    case ReliableKind::kData:
      out[0] = static_cast<uint8_t>(kReliableData | (header.carries_ack ? kReliableCarriesAck : 0) |
                                    (header.resync ? kReliableResync : 0));
      out[1] = header.sequence;
      if (!header.carries_ack) return 2;
      out[2] = header.ack;
      return 3;
  }
  out[1] = header.sequence;
  return kReliableControlSize;
}

uint16_t ReliableHeaderDecode(const uint8_t* frame, uint16_t length, ReliableFrameHeader* header) {
  if (frame == nullptr || length < 2) return 0;
  ReliableFrameHeader h;
  h.sequence = frame[1];
  const uint8_t type = frame[0];
  if (type == kReliableAck || type == kReliableRequest) {
    if (length != kReliableControlSize) return 0;
    h.kind = type == kReliableAck ? ReliableKind::kAck : ReliableKind::kRequest;
    *header = h;
    return kReliableControlSize;
  }
  if ((type & ~(kReliableCarriesAck | kReliableResync)) != kReliableData) return 0;
  h.kind = ReliableKind::kData;
  h.resync = (type & kReliableResync) != 0;
  h.carries_ack = (type & kReliableCarriesAck) != 0;
  if (!h.carries_ack) {
    *header = h;
    return 2;
  }
  if (length < 3) return 0;
  h.ack = frame[2];
  *header = h;
  return 3;
}

// ---------------------------------------------------------------------------------------------

namespace {

uint16_t ClampWindow(uint16_t w) {
  return std::clamp<uint16_t>(w, 1, kReliableWindowMax);
}

}  // namespace

void ReliableLink::Open(const ReliableKeys& keys, const ReliablePeer& peer, uint16_t window,
                        uint16_t host_window) {
  *this = ReliableLink{};
  keys_ = keys;
  peer_ = peer;
  window_ = ClampWindow(window);
  host_window_ = ClampWindow(host_window);
  slow_start_threshold_ = window_;
}

bool ReliableLink::Due(const ReliableDeadline& d) const {
  return d.armed && UtilTimedOut(d.start, now_, d.interval);
}

void ReliableLink::Arm(ReliableDeadline* d, uint32_t interval) {
  d->armed = true;
  d->start = now_;
  d->interval = interval;
}

// A frame is acknowledged when it lies at most a window behind the last acknowledged number.
// The same test decides whether a sent frame is kept and whether an acknowledgement releases it,
// so a frame exactly a window behind is acknowledged in both places.
// A frame is still unacknowledged while its number lies after the last acknowledged one and
// before the next to be sent. Counting from the send numbering, not from the window, keeps the
// answer right also when more frames are on their way down than the window holds (a frame
// acknowledged while still below comes back through Sent and must be let go, not kept again).
bool ReliableLink::Acknowledged(uint8_t sequence) const {
  return static_cast<uint8_t>(sequence - last_acked_ - 1) >=
         static_cast<uint8_t>(next_to_send_ - last_acked_ - 1);
}

Status ReliableLink::Write(OutBuf* buffer) {
  if (dropped_) {
    peer_.Up(peer_.context, buffer, false);
    return ERR_CONNECTION_DROPPED;
  }
  return Send(buffer, false);
}

Status ReliableLink::Send(OutBuf* buffer, bool resync) {
  ReliableFrameHeader h;
  h.kind = ReliableKind::kData;
  h.sequence = next_to_send_;
  // Our own resynchronise goes out bare (a peer takes a two-byte one whatever it knows).
  h.resync = resync;
  h.carries_ack = ack_due_.armed && !resync;
  h.ack = static_cast<uint8_t>(next_expected_ - 1);
  uint8_t header[kReliableHeaderMax];
  const uint16_t n = ReliableHeaderEncode(h, header);
  if (buffer->data == nullptr || buffer->memory == nullptr || buffer->data < buffer->memory ||
      static_cast<size_t>(buffer->data - buffer->memory) < n) {
    peer_.Up(peer_.context, buffer, false);
    return ERR_INVALID_BUFFER_SIZE;
  }
  buffer->data -= n;
  std::memcpy(buffer->data, header, n);
  buffer->length = static_cast<uint16_t>(buffer->length + n);
  buffer->capacity = static_cast<uint16_t>(buffer->capacity + n);
  buffer->sequence = h.sequence;
  buffer->sub_buffer_count = 0;
  buffer->flags &= static_cast<uint16_t>(~(kOutBufPassThrough | kOutBufUnsequenced));
  if (h.carries_ack) ack_due_.armed = false;
  flags_ &= static_cast<uint8_t>(~kStandaloneAckLast);
  ++next_to_send_;
  // Until it is sent, the send-time field carries the tag of this write.
  const uint32_t tag = ++write_tag_;
  buffer->send_time = tag;
  const Status status = peer_.Down(peer_.context, buffer);
  if (status != 0) Abandon(h, tag);
  return status;
}

// The layers below refused a frame and gave its buffer back, perhaps after sending a piece of
// it. The number is given back for the next frame, pieces already kept are let go, pieces still
// on their way are known by the tag, and the acknowledgement the frame carried is due again.
void ReliableLink::Abandon(const ReliableFrameHeader& h, uint32_t tag) {
  next_to_send_ = h.sequence;
  abandoned_ = true;
  abandoned_tag_ = tag;
  OutBuf** link = &queue_;
  while (*link != nullptr) {
    OutBuf* b = *link;
    if (b->sequence != h.sequence) {
      link = &b->next;
      continue;
    }
    *link = b->next;
    b->next = nullptr;
    if (in_flight_ > 0) --in_flight_;
    peer_.Up(peer_.context, b, true);
  }
  if (queue_ == nullptr) retransmit_.armed = false;
  if (h.carries_ack) Arm(&ack_due_, 0);
}

// An acknowledgement can only be for a frame between the last acknowledged and the last sent;
// any other number (an old one, or one for a frame never sent) is ignored.
bool ReliableLink::AckInRange(uint8_t n) const {
  return static_cast<uint8_t>(n - last_acked_) <=
         static_cast<uint8_t>(next_to_send_ - 1 - last_acked_);
}

void ReliableLink::Insert(OutBuf* buffer) {
  // Ordered by distance from the oldest unacknowledged number, then by piece.
  const uint8_t base = static_cast<uint8_t>(last_acked_ + 1);
  const auto key = [base](const OutBuf* b) {
    return static_cast<unsigned>(static_cast<uint8_t>(b->sequence - base)) << 8 |
           b->sub_buffer_count;
  };
  OutBuf** link = &queue_;
  while (*link != nullptr && key(*link) <= key(buffer)) link = &(*link)->next;
  buffer->next = *link;
  *link = buffer;
}

void ReliableLink::Sent(OutBuf* buffer) {
  const bool retransmitted = (buffer->flags & kOutBufPassThrough) != 0;
  const bool abandoned = !retransmitted && abandoned_ && buffer->send_time == abandoned_tag_;
  if ((buffer->flags & kOutBufUnsequenced) != 0 || abandoned || dropped_) {
    peer_.Up(peer_.context, buffer, true);
    return;
  }
  if (Acknowledged(buffer->sequence)) {
    if (retransmitted && in_flight_ > 0) --in_flight_;
    peer_.Up(peer_.context, buffer, true);
    return;
  }
  if (!retransmitted) ++in_flight_;
  buffer->send_time = now_;
  Insert(buffer);
  ArmRetransmission();
}

void ReliableLink::Sample(uint32_t m) {
  // The peer answered: the link is alive, so the back-off ends. A frame that was sent more than
  // once gives no sample (m = 0): whichever copy was acknowledged, its round trip is unknown,
  // and the backed-off time-out stays until a frame sent once is acknowledged.
  backoff_spent_ = 0;
  stall_.armed = false;
  if (m == 0) return;
  const int32_t sample = static_cast<int32_t>(std::min<uint32_t>(m, kMsPerDay));
  if (smoothed_rtt_x8_ == 0) smoothed_rtt_x8_ = static_cast<int32_t>(8 * timeout_);
  const int32_t err = sample - smoothed_rtt_x8_ / 8;
  smoothed_rtt_x8_ += err;
  deviation_x4_ += (err < 0 ? -err : err) - deviation_x4_ / 4;
  const int32_t r = (smoothed_rtt_x8_ / 4 + deviation_x4_) / 2;
  const int32_t t = r + r / 4 + static_cast<int32_t>(keys_.retransmit_time_delta);
  timeout_ = static_cast<uint32_t>(std::max<int32_t>(t, 1));
}

void ReliableLink::Release(uint8_t n) {
  last_acked_ = n;
  bool sampled = false;
  OutBuf** link = &queue_;
  while (*link != nullptr) {
    OutBuf* b = *link;
    if (!Acknowledged(b->sequence)) {
      link = &b->next;
      continue;
    }
    *link = b->next;
    b->next = nullptr;
    if (in_flight_ > 0) --in_flight_;
    uint32_t m = 0;
    if (!sampled && (b->flags & kOutBufPassThrough) == 0) {
      m = UtilElapsedMs(b->send_time, now_);
      sampled = true;
    }
    Sample(m);
    peer_.Up(peer_.context, b, true);
  }
  if (queue_ == nullptr) retransmit_.armed = false;
}

void ReliableLink::GrowWindow() {
  if (congestion_window_ >= window_) return;
  if (congestion_window_ < slow_start_threshold_) {
    ++congestion_window_;
  } else if (++congestion_counter_ > window_) {
    ++congestion_window_;
    congestion_counter_ = 0;
  }
}

void ReliableLink::ScheduleAck(bool at_once) {
  if (at_once) {
    Arm(&ack_due_, 0);
  } else if (!ack_due_.armed) {
    Arm(&ack_due_, keys_.delayed_ack_time);
  }
}

Status ReliableLink::Receive(const uint8_t* frame, uint16_t length) {
  ReliableFrameHeader h;
  const uint16_t header = ReliableHeaderDecode(frame, length, &h);
  if (header == 0) return 0;  // no frame of ours: dropped
  if (h.kind == ReliableKind::kAck) {
    if (AckInRange(h.sequence)) {
      Release(h.sequence);
      GrowWindow();
    }
    return 0;
  }
  if (h.kind == ReliableKind::kRequest) {
    if (!AckInRange(static_cast<uint8_t>(h.sequence - 1))) return 0;
    Release(static_cast<uint8_t>(h.sequence - 1));
    asked_for_ = h.sequence;
    flags_ |= kPeerAsked;
    Arm(&retransmit_, 0);
    return 0;
  }
  // Data. A resynchronise restarts the peer's numbering once per protocol reset; a later copy
  // (a retransmission of it) is an ordinary frame numbered 0.
  bool answer = false;
  if (h.resync && !resync_taken_ && (length == 2 || peer_.ProtocolVersion(peer_.context) == 0)) {
    resync_taken_ = true;
    next_expected_ = 0;
    peer_.Ready(peer_.context);
    answer = !resync_sent_;
  }
  if (h.carries_ack && AckInRange(h.ack)) {
    Release(h.ack);
    GrowWindow();
  }
  Status status = 0;
  if (h.sequence == next_expected_) {
    ++next_expected_;
    flags_ &= static_cast<uint8_t>(~kGapOpen);
    gap_seen_ = 0;
    request_due_.armed = false;
    ScheduleAck((flags_ & kStandaloneAckLast) != 0);
    if (length > header) {
      status = peer_.Deliver(peer_.context, frame + header, static_cast<uint16_t>(length - header));
    }
  } else if (static_cast<uint8_t>(next_expected_ - h.sequence) > host_window_) {
    if ((flags_ & kGapOpen) == 0) {
      flags_ |= kGapOpen;
      gap_seen_ = now_;
      Arm(&request_due_, 0);
    }
  } else {
    ScheduleAck(false);  // a copy of a frame already taken
  }
  if (answer) {
    const Status sent = SendResync();
    if (status == 0) status = sent;
  }
  return status;
}

Status ReliableLink::SendControl(uint8_t type, uint8_t number) {
  OutBuf* b = nullptr;
  Status status = peer_.Alloc(peer_.context, &b);
  if (status != 0) return status;
  if (b->capacity < kReliableControlSize) {
    peer_.Up(peer_.context, b, false);
    return ERR_INVALID_BUFFER_SIZE;
  }
  b->data[0] = type;
  b->data[1] = number;
  b->length = kReliableControlSize;
  b->flags = static_cast<uint16_t>((b->flags | kOutBufUnsequenced) & ~kOutBufPassThrough);
  return peer_.Down(peer_.context, b);
}

// Everything in the queue goes up as sent and the numbering restarts; the resynchronise is frame
// 0 of the new numbering, kept until acknowledged like any other. Without a buffer it is owed
// and sent at a later poll.
Status ReliableLink::SendResync() {
  GiveUpQueue(true);
  next_to_send_ = 0;
  last_acked_ = 255;
  resync_sent_ = true;
  resync_owed_ = true;
  OutBuf* b = nullptr;
  Status status = peer_.Alloc(peer_.context, &b);
  if (status != 0) return status;
  resync_owed_ = false;
  // The buffer comes positioned for our header: the empty payload starts behind it.
  if (b->capacity < kReliableHeaderMax) {
    peer_.Up(peer_.context, b, false);
    return ERR_INVALID_BUFFER_SIZE;
  }
  b->data += kReliableHeaderMax;
  b->capacity = static_cast<uint16_t>(b->capacity - kReliableHeaderMax);
  b->length = 0;
  return Send(b, true);
}

void ReliableLink::GiveUpQueue(bool sent) {
  while (queue_ != nullptr) {
    OutBuf* b = queue_;
    queue_ = b->next;
    b->next = nullptr;
    peer_.Up(peer_.context, b, sent);
  }
  in_flight_ = 0;
  retransmit_.armed = false;
}

// Interval of the retransmission deadline: the time-out, but never past the moment the back-off
// reaches MaxRetryTime, so a dead link is dropped when that much back-off has been spent.
void ReliableLink::ArmRetransmission() {
  uint32_t interval = timeout_;
  if (backoff_spent_ < keys_.max_retry_time) {
    interval = std::min(interval, keys_.max_retry_time - backoff_spent_);
  }
  Arm(&retransmit_, interval);
}

void ReliableLink::Retransmit() {
  // The queue is taken whole first: a buffer the layers below send at once comes back into it.
  OutBuf* list = queue_;
  queue_ = nullptr;
  while (list != nullptr) {
    OutBuf* b = list;
    list = b->next;
    b->next = nullptr;
    b->flags |= kOutBufPassThrough;
    // A buffer refused below has gone back up; it no longer counts in flight.
    if (peer_.Down(peer_.context, b) != 0 && in_flight_ > 0) --in_flight_;
  }
}

void ReliableLink::Drop() {
  dropped_ = true;
  GiveUpQueue(false);
  request_due_.armed = false;
  ack_due_.armed = false;
  stall_.armed = false;
}

Status ReliableLink::Poll(uint32_t now, bool* poll_lower) {
  now_ = now;
  *poll_lower = false;
  if (dropped_) return ERR_CONNECTION_DROPPED;
  if (resync_owed_) SendResync();
  if (Due(retransmit_)) {
    const bool asked = (flags_ & kPeerAsked) != 0;
    if (!asked) {
      backoff_spent_ += timeout_;
      if (backoff_spent_ >= keys_.max_retry_time) {
        Drop();
        return ERR_CONNECTION_DROPPED;
      }
      timeout_ = std::min(timeout_ * 2, kReliableMaxTimeout);
    }
    slow_start_threshold_ = std::max<uint16_t>(congestion_window_ / 2, 2);
    congestion_window_ = 1;
    if (!asked || queue_ == nullptr || queue_->sequence == asked_for_) Retransmit();
    flags_ &= static_cast<uint8_t>(~kPeerAsked);
    // Nothing left in flight: no deadline, or an idle link would back off until it is dropped.
    if (in_flight_ > 0 || queue_ != nullptr) {
      ArmRetransmission();
    } else {
      retransmit_.armed = false;
    }
  }
  if (Due(request_due_) && SendControl(kReliableRequest, next_expected_) == 0) {
    request_due_.armed = false;
    ack_due_.armed = false;
  }
  if (Due(ack_due_) && SendControl(kReliableAck, static_cast<uint8_t>(next_expected_ - 1)) == 0) {
    ack_due_.armed = false;
    flags_ |= kStandaloneAckLast;
  }
  if (((flags_ & kGapOpen) != 0 || backoff_spent_ > 0) && (!stall_.armed || Due(stall_))) {
    Arm(&stall_, kReliableStallInterval);
    return ENG_EVENT_SEND_STALLED;
  }
  *poll_lower = true;
  return 0;
}

Status ReliableLink::SendWindow() const {
  return in_flight_ < congestion_window_ ? 0 : ERR_NO_OUTPUT_BUFFER;
}

PdReliableStats ReliableLink::Stats() const {
  PdReliableStats s;
  s.max_retry_time = keys_.max_retry_time;
  s.backoff_spent = backoff_spent_;
  s.gap_time = (flags_ & kGapOpen) != 0 ? UtilElapsedMs(gap_seen_, now_) : 0;
  return s;
}

void ReliableLink::ProtocolReset(bool output_open) {
  if (output_open && !dropped_) SendControl(kReliableAck, static_cast<uint8_t>(next_expected_ - 1));
  // Frames of the old numbering would be meaningless in the new one.
  GiveUpQueue(true);
  request_due_.armed = false;
  ack_due_.armed = false;
  stall_.armed = false;
  next_to_send_ = 0;
  next_expected_ = 0;
  last_acked_ = 255;
  asked_for_ = 0;
  timeout_ = kReliableInitialTimeout;
  backoff_spent_ = 0;
  gap_seen_ = 0;
  congestion_window_ = 1;
  congestion_counter_ = 0;
  slow_start_threshold_ = window_;
  flags_ = 0;
  resync_taken_ = false;
  resync_sent_ = false;
  resync_owed_ = false;
  abandoned_ = false;
}

Status ReliableLink::StartResync() {
  if (dropped_) return ERR_CONNECTION_DROPPED;
  return SendResync();
}

void ReliableLink::CloseOutput() {
  GiveUpQueue(false);
}
