// A compressed direction as the two ends run it: the sender turns each output buffer into a block
// with ReducerCompressBuffer, the receiver gathers and expands whatever chunks arrive.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pd/reducer.h"

namespace reducertest {

using Bytes = std::vector<uint8_t>;

// A fixed pseudo-random sequence.
struct Random {
  uint32_t state;
  explicit Random(uint32_t seed) : state(seed) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

inline Bytes RandomBytes(Random* random, size_t size) {
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random->Next() >> 11);
  return out;
}

// A byte stream like a recorded text-mode session: commands that place strings of words at
// screen positions, repaint lines, move the cursor and carry a few channel packets.
inline Bytes SessionStream(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "File",   "Edit",     "View",    "Window", "Help",    "Server", "connected", "Users",
      "Status", "Printer",  "queue",   "ready",  "Drive",   "C:",     "Directory", "of",
      "bytes",  "free",     "Total",   "files",  "listed",  "Press",  "any",       "key",
      "to",     "continue", "Options", "Setup",  "Network", "Logon",  "Password",  "OK"};
  Random random(seed);
  Bytes out;
  while (out.size() < size) {
    const uint32_t kind = random.Below(10);
    if (kind < 6) {
      std::string text;
      const uint32_t words = 1 + random.Below(8);
      for (uint32_t i = 0; i < words; ++i) {
        if (i) text += ' ';
        text += kWords[random.Below(sizeof kWords / sizeof kWords[0])];
      }
      out.push_back(0x17);  // string with attribute at a position
      out.push_back(static_cast<uint8_t>(text.size() + 3));
      out.push_back(static_cast<uint8_t>(random.Below(25)));
      out.push_back(static_cast<uint8_t>(random.Below(80)));
      out.push_back(random.Below(4) == 0 ? 0x1F : 0x07);
      out.insert(out.end(), text.begin(), text.end());
    } else if (kind < 8) {
      const uint8_t cell[] = {0x19,
                              static_cast<uint8_t>(random.Below(80)),
                              static_cast<uint8_t>(random.Below(25)),
                              0,
                              0xC4,
                              0x07};
      out.insert(out.end(), cell, cell + sizeof cell);
    } else if (kind < 9) {
      const uint8_t cursor[] = {0x1E, static_cast<uint8_t>(random.Below(25)),
                                static_cast<uint8_t>(random.Below(80))};
      out.insert(out.end(), cursor, cursor + sizeof cursor);
    } else {
      // A channel packet of display orders: a few order shapes with varying coordinates.
      static const uint8_t kOrders[4][6] = {{0x01, 0x10, 0x00, 0x20, 0x00, 0xFF},
                                            {0x02, 0x08, 0x08, 0x00, 0x00, 0x0F},
                                            {0x05, 0x00, 0x00, 0x80, 0x02, 0xE0},
                                            {0x07, 0x40, 0x01, 0x00, 0x00, 0x00}};
      const uint32_t orders = 1 + random.Below(6);
      out.push_back(0x30);
      out.push_back(static_cast<uint8_t>(orders * 8 + 1));
      out.push_back(9);
      for (uint32_t i = 0; i < orders; ++i) {
        const uint8_t* order = kOrders[random.Below(4)];
        out.insert(out.end(), order, order + 6);
        out.push_back(static_cast<uint8_t>(random.Below(640)));
        out.push_back(static_cast<uint8_t>(random.Below(480)));
      }
    }
  }
  out.resize(size);
  return out;
}

class Link {
 public:
  // A compressor of `power` and `history_bits` sending in buffers of `out_buf_length` bytes (the
  // 2-byte block header is the only reserve), and an expander of `expander_power`.
  Link(uint32_t power, uint32_t history_bits, uint32_t expander_power, uint16_t out_buf_length)
      : out_buf_length_(out_buf_length),
        compressor_memory_(
            ReducerTable()->ReducerCompressorSize(power, static_cast<uint8_t>(history_bits))),
        expander_memory_(ReducerTable()->ReducerExpanderSize(static_cast<uint8_t>(expander_power))),
        gather_memory_(ReducerGatherSize(expander_power)),
        buffer_memory_(out_buf_length) {
    api_ = ReducerTable();
    api_->ReducerInitCompressor(&compressor_, power, history_bits, compressor_memory_.data(), 0);
    api_->ReducerInitExpander(&expander_, expander_power, expander_memory_.data(), 0);
    ReducerGatherInit(&gather_, gather_memory_.data(),
                      static_cast<uint32_t>(gather_memory_.size()));
  }

  uint16_t payload_capacity() const { return static_cast<uint16_t>(out_buf_length_ - 2); }

  // One output buffer carrying `payload`: its block, or an empty vector with `status` set.
  Bytes Send(const uint8_t* payload, size_t size) {
    OutBuf buffer{};
    buffer.memory = buffer_memory_.data();
    status_ = OutBufTake(&buffer, out_buf_length_, 2, 0);
    if (status_ != STATUS_SUCCESS) return {};
    if (size > buffer.capacity) {
      status_ = ERR_INVALID_BUFFER_SIZE;
      return {};
    }
    if (size != 0) std::memcpy(buffer.data, payload, size);
    buffer.length = static_cast<uint16_t>(size);
    uint32_t consumed = 0;
    status_ = ReducerCompressBuffer(api_, &compressor_, &buffer, &consumed);
    if (status_ != STATUS_SUCCESS || consumed != size) return {};
    return Bytes(buffer.data, buffer.data + buffer.length);
  }
  Bytes Send(const Bytes& payload) { return Send(payload.data(), payload.size()); }

  // The block stream for `data` cut into payloads of the sizes `cut` gives.
  template <typename Cut>
  Bytes SendAll(const Bytes& data, Cut cut) {
    Bytes stream;
    size_t at = 0;
    while (at < data.size()) {
      size_t n = cut();
      if (n > payload_capacity()) n = payload_capacity();
      if (n > data.size() - at) n = data.size() - at;
      const Bytes block = Send(data.data() + at, n);
      if (status_ != STATUS_SUCCESS) return {};
      stream.insert(stream.end(), block.begin(), block.end());
      at += n;
    }
    return stream;
  }

  Status Receive(const uint8_t* data, size_t size) {
    return ReducerGatherFeed(&gather_, api_, &expander_, data, static_cast<uint32_t>(size), Sink,
                             this);
  }
  Status Receive(const Bytes& data) { return Receive(data.data(), data.size()); }

  const Bytes& received() const { return received_; }
  Status status() const { return status_; }
  ReducerState& compressor() { return compressor_; }
  ReducerState& expander() { return expander_; }
  ReducerGather& gather() { return gather_; }
  const ReducerApi* api() const { return api_; }

 private:
  static Status Sink(void* context, const uint8_t* data, uint32_t length) {
    auto* self = static_cast<Link*>(context);
    self->received_.insert(self->received_.end(), data, data + length);
    return STATUS_SUCCESS;
  }

  const ReducerApi* api_ = nullptr;
  uint16_t out_buf_length_;
  Bytes compressor_memory_, expander_memory_, gather_memory_, buffer_memory_;
  ReducerState compressor_{}, expander_{};
  ReducerGather gather_{};
  Bytes received_;
  Status status_ = STATUS_SUCCESS;
};

}  // namespace reducertest
