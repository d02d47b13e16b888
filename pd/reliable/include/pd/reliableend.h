// The far end of the reliable-delivery protocol for a program without a driver stack (the test
// server): the same protocol (ReliableLink) over a pool of its own buffers, with payloads and
// frames as plain bytes. A frame handed out counts as sent at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "pd/reliable.h"

class ReliableEnd {
 public:
  struct Callbacks {
    void* context;
    // A frame to put on the line.
    void (*Frame)(void* context, const uint8_t* frame, uint16_t length);
    // A payload that arrived in order.
    void (*Data)(void* context, const uint8_t* data, uint16_t length);
  };
  // `buffer_length` bytes per frame (at least kReliableHeaderMax + 1), `buffers` of them.
  ReliableEnd(const ReliableKeys& keys, uint16_t window, uint16_t host_window,
              uint16_t buffer_length, uint16_t buffers, const Callbacks& callbacks);
  ReliableEnd(const ReliableEnd&) = delete;
  ReliableEnd& operator=(const ReliableEnd&) = delete;

  // Payload to send: cut into frames, sent as the window allows. No frame carries bytes of two
  // calls, so a payload that fits one frame arrives as one.
  void Send(const uint8_t* data, size_t length);
  // Restarts our numbering with a resynchronise of our own (the peer answers it once).
  Status StartResync();
  Status Receive(const uint8_t* frame, uint16_t length);
  // Sends what the window allows and runs the timers at `now` (milliseconds since midnight):
  // 0, ENG_EVENT_SEND_STALLED or ERR_CONNECTION_DROPPED.
  Status Poll(uint32_t now);

  // Nothing waiting to be sent and nothing unacknowledged.
  bool idle() const { return backlog_.empty() && link_.in_flight() == 0; }
  size_t backlog() const { return backlog_.size(); }
  // Frames put on the line, and how many of them were retransmissions.
  uint32_t frames_sent() const { return frames_sent_; }
  uint32_t frames_resent() const { return frames_resent_; }
  const ReliableLink& link() const { return link_; }

 private:
  static Status Alloc(void* context, OutBuf** out);
  static Status Down(void* context, OutBuf* buffer);
  static void Up(void* context, OutBuf* buffer, bool sent);
  static Status Deliver(void* context, const uint8_t* data, uint16_t length);
  static uint8_t Version(void* context);
  static void Ready(void* context);
  OutBuf* Take(uint16_t header);
  void Flush();

  Callbacks callbacks_;
  uint16_t buffer_length_;
  std::vector<std::unique_ptr<uint8_t[]>> memory_;
  std::vector<OutBuf> buffers_;
  std::vector<OutBuf*> free_;
  std::deque<uint8_t> backlog_;
  std::deque<size_t> pieces_;  // the backlog's bytes of each Send call, in order
  uint32_t frames_sent_ = 0;
  uint32_t frames_resent_ = 0;
  ReliableLink link_;
};
