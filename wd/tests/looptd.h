// LOOPTD: a small transport module for the WinStation driver's tests. It sits at the bottom of
// the stack like any transport, but its far end is the test: what the driver writes is recorded,
// what the test queues is delivered in chunks the test cuts, and the test decides how many output
// buffers come back (a held buffer stays with the transport until the test releases it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "machine/overlay.h"

struct OutBuf;
struct PdUpperBinding;

// One buffer the driver wrote: its bytes (from data on) and flags.
struct LoopWrite {
  std::vector<uint8_t> bytes;
  uint16_t flags;
  uint16_t offset;         // of the data from the buffer's memory
  uint16_t capacity;       // from the data
  bool per_buffer_zeroed;  // the per-buffer area (when there is one) came zeroed
};

// The test's side of the transport. The module's instance holds a pointer to it.
struct LoopControl {
  // What the transport answers.
  uint16_t out_buf_length = 512;
  uint16_t out_buf_count_host = 4;
  uint16_t out_buf_count_client = 8;
  uint16_t send_window = 0;         // the answer to PDINFO_SEND_WINDOW
  bool hold = false;                // keep written buffers until Release
  size_t chunks_per_poll = 1;       // chunks delivered by one poll (0: all queued)
  uint16_t per_buffer_reserve = 0;  // bytes of the per-buffer area the transport checks

  // What happened.
  bool bound = false;
  bool connected = false;
  int polls_since_connect = 0;
  std::deque<std::vector<uint8_t>> incoming;
  // Chunks once delivered, freed by the next Queue: a benchmark timing the delivery then times
  // the receive path, not the host's allocator.
  std::vector<std::vector<uint8_t>> delivered;
  std::vector<LoopWrite> writes;
  std::vector<uint8_t> sent;  // every byte written, in order
  std::vector<OutBuf*> held;
  std::vector<uint16_t> sets;                  // set classes received, in order
  std::vector<std::vector<uint8_t>> set_data;  // the data of each (when it had a buffer)
  void* instance = nullptr;                    // the transport's instance (LoopTdAttach)

  // Queues `bytes` for delivery, cut into chunks of `chunk` bytes (0: one chunk).
  void Queue(const std::vector<uint8_t>& bytes, size_t chunk = 0);
  // Gives up to `count` held buffers back as sent (all when count is 0).
  void Release(size_t count = 0);
  bool SawSet(uint16_t info_class) const;
  // Delivers everything queued at once, outside a poll (for tests of the receive path alone).
  void DeliverAll();
};

const machine::ModuleDescriptor* LoopTdModule();
// The control of a loaded LOOPTD (its link's instance).
void LoopTdAttach(void* instance, LoopControl* control);
