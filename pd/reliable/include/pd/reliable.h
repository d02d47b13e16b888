// Reliable delivery over a lossy byte link: the frame header of ACKLINK and the protocol that
// numbers the frames, keeps each sent frame until the peer acknowledges it, retransmits on a
// timer with back-off, acknowledges what arrives, asks for what is missing and limits the frames
// in flight with a congestion window.
//
// The protocol (ReliableLink) works on OutBufs and reaches its neighbours through a small table
// of callbacks (ReliablePeer), so the client's driver module and the test server run the same
// code; it needs no machine. Times are milliseconds since midnight, as the poll gives them: every
// deadline is a start and an interval, tested modulo one day.
#pragma once

#include <cstdint>

#include "engine/status.h"
#include "pd/stack.h"

// ---------------------------------------------------------------------------------------------
// ReliableFrameHeader, at the start of every frame sent in protocol mode:
//   data                 04h (+ 10h: an acknowledgement follows the number, + 20h: resynchronise),
//                        sequence number, [acknowledged number], payload
//   acknowledgement      02h, last sequence number received in order
//   retransmit request   01h, next sequence number expected
inline constexpr uint8_t kReliableRequest = 0x01;
inline constexpr uint8_t kReliableAck = 0x02;
inline constexpr uint8_t kReliableData = 0x04;
inline constexpr uint8_t kReliableCarriesAck = 0x10;
inline constexpr uint8_t kReliableResync = 0x20;
inline constexpr uint16_t kReliableHeaderMax = 3;
inline constexpr uint16_t kReliableControlSize = 2;  // an acknowledgement or request frame

enum class ReliableKind : uint8_t { kData, kAck, kRequest };

struct ReliableFrameHeader {
  ReliableKind kind = ReliableKind::kData;
  bool resync = false;       // data only
  bool carries_ack = false;  // data only
  uint8_t sequence = 0;      // data: its number; acknowledgement: the last in order; request: the
                             // next expected
  uint8_t ack = 0;           // data with carries_ack
};

// Writes the header; returns its size (2 or 3).
uint16_t ReliableHeaderEncode(const ReliableFrameHeader& header, uint8_t out[kReliableHeaderMax]);
// Reads the header at the start of a received frame of `length` bytes and returns its size (the
// payload follows it), or 0 for bytes that are no frame: too short, an unknown type byte, or an
// acknowledgement or request that is not exactly two bytes.
uint16_t ReliableHeaderDecode(const uint8_t* frame, uint16_t length, ReliableFrameHeader* header);

// ---------------------------------------------------------------------------------------------
// Keys of [Reliable], in milliseconds.
struct ReliableKeys {
  uint32_t max_retry_time = 60000;       // MaxRetryTime: back-off after which the link is dropped
  uint32_t retransmit_time_delta = 100;  // RetransmitTimeDelta: added to every time-out
  uint32_t delayed_ack_time = 200;       // DelayedAckTime: delay of a standalone acknowledgement
};

inline constexpr uint32_t kReliableInitialTimeout = 500;
inline constexpr uint32_t kReliableMaxTimeout = 30000;
inline constexpr uint32_t kReliableStallInterval = 5000;
// The sequence arithmetic holds for windows below half the number space.
inline constexpr uint16_t kReliableWindowMax = 127;

// What the protocol needs from its neighbours.
struct ReliablePeer {
  void* context;
  // An empty buffer of the protocol's own, its data pointer where the protocol's header goes.
  Status (*Alloc)(void* context, OutBuf** out);
  // Sends a buffer down (it comes back through ReliableLink::Sent, or through the not-sent path
  // of the layers below); the status of the layer below.
  Status (*Down)(void* context, OutBuf* buffer);
  // Hands a buffer back to the layer above: sent or not.
  void (*Up)(void* context, OutBuf* buffer, bool sent);
  // Passes a received payload up; its status is returned from Receive.
  Status (*Deliver)(void* context, const uint8_t* data, uint16_t length);
  // The server's protocol version as the layer above knows it (0 until it has been sent).
  uint8_t (*ProtocolVersion)(void* context);
  // The protocol is ready (a resynchronise was taken): the held-back connected event may go up.
  void (*Ready)(void* context);
};

// A deadline: set at `start` for `interval` milliseconds.
struct ReliableDeadline {
  bool armed = false;
  uint32_t start = 0;
  uint32_t interval = 0;
};

class ReliableLink {
 public:
  // `window` is the send window limit (the lower layer's OutBufCountClient), `host_window` the
  // receive-side one (its OutBufCountHost); both are held to 1 .. kReliableWindowMax.
  void Open(const ReliableKeys& keys, const ReliablePeer& peer, uint16_t window,
            uint16_t host_window);

  // A data buffer from above, its payload from `data` on: the header goes in front of it and
  // it goes down. The layers below give it back. After the link dropped: given back not sent,
  // ERR_CONNECTION_DROPPED.
  Status Write(OutBuf* buffer);
  // A buffer the layers below have sent (the sent callback of the binding passed down): kept for
  // retransmission until acknowledged, or handed up as sent.
  void Sent(OutBuf* buffer);
  // A received frame.
  Status Receive(const uint8_t* frame, uint16_t length);
  // The timers at `now`: ENG_EVENT_SEND_STALLED, ERR_CONNECTION_DROPPED, or 0 with
  // `*poll_lower` set when the driver below is to be polled.
  Status Poll(uint32_t now, bool* poll_lower);

  // PDINFO_SEND_WINDOW: 0 while fewer frames are in flight than the congestion window allows.
  Status SendWindow() const;
  // PDINFO_RELIABLE_STATS at the last poll's time.
  PdReliableStats Stats() const;
  // PDINFO_PROTOCOL_RESET: an acknowledgement when `output_open`, numbering restarts.
  void ProtocolReset(bool output_open);
  // The output side closes: every queued frame goes up not sent.
  void CloseOutput();
  // Restarts our numbering with a resynchronise of our own, which the peer answers once (the
  // test server's side starts one; the client only answers).
  Status StartResync();

  // For tests and the driver.
  bool dropped() const { return dropped_; }
  uint32_t timeout() const { return timeout_; }
  uint16_t congestion_window() const { return congestion_window_; }
  uint16_t slow_start_threshold() const { return slow_start_threshold_; }
  uint16_t in_flight() const { return in_flight_; }
  uint32_t backoff_spent() const { return backoff_spent_; }
  bool gap_open() const { return (flags_ & kGapOpen) != 0; }
  uint8_t next_to_send() const { return next_to_send_; }
  uint8_t next_expected() const { return next_expected_; }
  uint8_t last_acked() const { return last_acked_; }
  bool ack_pending() const { return ack_due_.armed; }
  const OutBuf* queue() const { return queue_; }

 private:
  static constexpr uint8_t kPeerAsked = 0x01;
  static constexpr uint8_t kStandaloneAckLast = 0x02;
  static constexpr uint8_t kGapOpen = 0x04;

  bool Due(const ReliableDeadline& d) const;
  void Arm(ReliableDeadline* d, uint32_t interval);
  bool Acknowledged(uint8_t sequence) const;
  bool AckInRange(uint8_t n) const;
  void Insert(OutBuf* buffer);
  void Release(uint8_t n);
  void Sample(uint32_t m);
  void GrowWindow();
  void ScheduleAck(bool at_once);
  Status Send(OutBuf* buffer, bool resync);
  void Abandon(const ReliableFrameHeader& header, uint32_t tag);
  Status SendControl(uint8_t type, uint8_t number);
  Status SendResync();
  void GiveUpQueue(bool sent);
  void Retransmit();
  void ArmRetransmission();
  void Drop();

  // Keys.
  ReliableKeys keys_;
  // Sequence numbers.
  uint8_t next_to_send_ = 0;
  uint8_t next_expected_ = 0;
  uint8_t last_acked_ = 255;
  uint8_t asked_for_ = 0;
  // Round trip.
  int32_t smoothed_rtt_x8_ = 0;
  int32_t deviation_x4_ = 0;
  uint32_t timeout_ = kReliableInitialTimeout;
  uint32_t backoff_spent_ = 0;
  uint32_t gap_seen_ = 0;
  ReliableDeadline stall_;
  // Congestion.
  uint16_t congestion_window_ = 1;
  uint16_t congestion_counter_ = 0;
  uint16_t slow_start_threshold_ = 1;
  uint16_t in_flight_ = 0;
  OutBuf* queue_ = nullptr;  // sorted by sequence number from the oldest unacknowledged on
  // Timers.
  ReliableDeadline retransmit_;
  ReliableDeadline request_due_;
  ReliableDeadline ack_due_;
  uint8_t flags_ = 0;

  ReliablePeer peer_{};
  uint16_t window_ = 1;
  uint16_t host_window_ = 1;
  uint32_t now_ = 0;
  bool dropped_ = false;
  // A resynchronise is taken, and one of our own sent, once per protocol reset.
  bool resync_taken_ = false;
  bool resync_sent_ = false;
  bool resync_owed_ = false;  // sent at the next poll: no buffer was free
  // A write the layers below refused: the tag its buffers carry (in the send-time field until
  // they are sent), so that pieces of it coming back later are not kept.
  uint32_t write_tag_ = 0;
  uint32_t abandoned_tag_ = 0;
  bool abandoned_ = false;
};
