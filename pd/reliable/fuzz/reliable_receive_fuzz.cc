// The reliable-delivery protocol against a hostile peer: frames of any bytes, interleaved with
// writes from above, transmissions that complete late or fail, polls at any time (across
// midnight) and protocol resets. Oracles: every buffer is always in exactly one place (free
// above, kept in the queue, or on its way below), nothing is delivered that did not arrive,
// the queue stays sorted and no longer than the buffers given, and a poll reports only what the
// protocol reports.
//
// Input: the send and receive window limits, then operations, each a byte: 0 poll (two bytes of
// milliseconds to move the clock), 1 write (a byte: payload length up to 64), 2 a frame (a byte:
// its length, then its bytes), 3 the line completes what it holds, 4 protocol reset, 5 the next
// write down fails after sending a piece of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "engine/timing.h"
#include "pd/reliable.h"

namespace {

constexpr size_t kBuffers = 24;
constexpr uint16_t kSize = 96;

struct Harness {
  ReliableLink link;
  OutBuf bufs[kBuffers] = {};
  uint8_t memory[kBuffers][kSize] = {};
  std::vector<OutBuf*> free;
  std::deque<OutBuf*> below;  // sent down, not yet handed back
  bool fail_next = false;
  size_t arrived = 0, delivered = 0;

  Harness(uint16_t window, uint16_t host) {
    for (size_t i = 0; i < kBuffers; ++i) free.push_back(&bufs[i]);
    ReliablePeer p;
    p.context = this;
    p.Alloc = [](void* c, OutBuf** out) -> Status {
      *out = static_cast<Harness*>(c)->Take(0);
      return *out != nullptr ? 0 : ERR_NO_OUTPUT_BUFFER;
    };
    p.Down = [](void* c, OutBuf* b) -> Status {
      auto* h = static_cast<Harness*>(c);
      if (h->fail_next) {
        h->fail_next = false;
        OutBuf* piece = h->Take(0);
        if (piece != nullptr) {
          OutBufDerive(piece, b);
          h->below.push_back(piece);
        }
        h->Back(b);
        return ERR_NO_OUTPUT_BUFFER;
      }
      h->below.push_back(b);
      return 0;
    };
    p.Up = [](void* c, OutBuf* b, bool) { static_cast<Harness*>(c)->Back(b); };
    p.Deliver = [](void* c, const uint8_t*, uint16_t n) -> Status {
      static_cast<Harness*>(c)->delivered += n;
      return 0;
    };
    p.ProtocolVersion = [](void*) -> uint8_t { return 0; };
    p.Ready = [](void*) {};
    link.Open(ReliableKeys{}, p, window, host);
  }
  OutBuf* Take(uint16_t header) {
    if (free.empty()) return nullptr;
    OutBuf* b = free.back();
    free.pop_back();
    std::memset(b, 0, sizeof *b);
    b->memory = memory[b - bufs];
    b->data = b->memory + header;
    b->capacity = static_cast<uint16_t>(kSize - header);
    return b;
  }
  void Back(OutBuf* b) {
    for (OutBuf* f : free) {
      if (f == b) std::abort();  // handed back twice
    }
    free.push_back(b);
  }
  void Check() {
    size_t queued = 0;
    int last = -1;
    const uint8_t base = static_cast<uint8_t>(link.last_acked() + 1);
    for (const OutBuf* b = link.queue(); b != nullptr; b = b->next) {
      if (++queued > kBuffers) std::abort();
      const int key = static_cast<uint8_t>(b->sequence - base) << 8 | b->sub_buffer_count;
      if (key < last) std::abort();
      last = key;
    }
    if (free.size() + queued + below.size() != kBuffers) std::abort();
    if (delivered > arrived) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Harness h(static_cast<uint16_t>(1 + data[0] % 16), static_cast<uint16_t>(1 + data[1] % 16));
  data += 2;
  size -= 2;
  uint32_t now = kMsPerDay - 1000;
  while (size > 0) {
    const uint8_t op = data[0] % 6;
    ++data;
    --size;
    switch (op) {
      case 0: {
        if (size < 2) return 0;
        now = (now + static_cast<uint32_t>(data[0] | data[1] << 8)) % kMsPerDay;
        data += 2;
        size -= 2;
        bool lower = false;
        const Status s = h.link.Poll(now, &lower);
        if (s != 0 && s != ENG_EVENT_SEND_STALLED && s != ERR_CONNECTION_DROPPED) std::abort();
        break;
      }
      case 1: {
        if (size < 1) return 0;
        const uint16_t n = data[0] % 65;
        ++data;
        --size;
        OutBuf* b = h.Take(kReliableHeaderMax);
        if (b == nullptr) break;
        std::memset(b->data, 0x5A, n);
        b->length = n;
        h.link.Write(b);
        break;
      }
      case 2: {
        if (size < 1) return 0;
        size_t n = data[0];
        ++data;
        --size;
        if (n > size) n = size;
        // The frame in a buffer of its own size, so that a read past it is seen.
        std::vector<uint8_t> frame(data, data + n);
        h.arrived += n;
        h.link.Receive(frame.data(), static_cast<uint16_t>(n));
        data += n;
        size -= n;
        break;
      }
      case 3: {
        std::deque<OutBuf*> sent;
        sent.swap(h.below);
        for (OutBuf* b : sent) h.link.Sent(b);
        break;
      }
      case 4:
        h.link.ProtocolReset(true);
        break;
      case 5:
        h.fail_next = true;
        break;
    }
    h.Check();
  }
  return 0;
}
