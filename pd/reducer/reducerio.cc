// The two ends' use of the reducer: sizing checks, the send path and the gatherer of the receive
// path. Everything here calls the reducer through the table it is given.
#include <cstring>

#include "pd/reducer.h"

// A power above 255 is refused before it is narrowed to 8 bits, since 266 would otherwise be sized
// as 10. A size of 0 is the table's answer for a power it does not take.
bool ReducerExpanderFits(const ReducerApi* api, uint32_t power, uint32_t allocated) {
  if (api == nullptr || power > 255) return false;
  const uint32_t size = api->ReducerExpanderSize(static_cast<uint8_t>(power));
  return size != 0 && size <= allocated;
}

// The limit of 31 keeps the shift below defined for 32 bits. A payload has to fit the history ring
// whole, so 11 history bits allow at most 2048 bytes, or kReducerMaxStored if that is smaller.
bool ReducerCompressorFits(const ReducerApi* api, uint32_t power, uint32_t history_bits,
                           uint32_t allocated, uint32_t payload_capacity) {
  if (api == nullptr || history_bits > 31) return false;
  const uint32_t size = api->ReducerCompressorSize(power, static_cast<uint8_t>(history_bits));
  return size != 0 && size <= allocated && payload_capacity <= (1u << history_bits) &&
         payload_capacity <= kReducerMaxStored;
}

// Turns the payload into a block in place, so the caller must leave two free bytes ahead of data.
// When a check fails, buffer and history are untouched and consumed is 0.
Status ReducerCompressBuffer(const ReducerApi* api, ReducerState* compressor, OutBuf* buffer,
                             uint32_t* consumed) {
  if (consumed != nullptr) *consumed = 0;
  if (api == nullptr || compressor == nullptr || buffer == nullptr) return ERR_NULL_POINTER;
  if (compressor->ring_size == 0 || compressor->memory == nullptr) return ERR_INVALID_PARAMETER;
  const uint32_t n = buffer->length;
  // The capacity grows by 2 further down and is kept in 16 bits: 65533 still passes as 65535,
  // 65534 is refused.
  if (buffer->data == nullptr || buffer->memory == nullptr || n > buffer->capacity ||
      n > compressor->ring_size || n > kReducerMaxStored || buffer->data - buffer->memory < 2 ||
      uint32_t{buffer->capacity} + 2 > 0xFFFF) {
    return ERR_INVALID_BUFFER_SIZE;
  }
  // The payload goes into the history ring first: the block is written over it in the buffer.
  const uint32_t index = compressor->write_position & compressor->ring_mask;
  // The copy wraps at the ring's end: with a ring of 2048, index 2000 and n 100, 48 bytes go to
  // the end and 52 to the start.
  const uint32_t first = n < compressor->ring_size - index ? n : compressor->ring_size - index;
  std::memcpy(compressor->memory + index, buffer->data, first);
  std::memcpy(compressor->memory, buffer->data + first, n - first);
  compressor->write_position += n;
  // Opening the two bytes in front gives a stored block room for its header even when the payload
  // fills the buffer.
  buffer->data -= 2;
  buffer->capacity = static_cast<uint16_t>(buffer->capacity + 2);
  const uint32_t used = api->ReducerCompress(compressor, buffer, compressor->read_position,
                                             compressor->write_position, compressor->counter);
  compressor->read_position += used;
  compressor->counter += used;
  if (consumed != nullptr) *consumed = used;
  return used == n ? STATUS_SUCCESS : ERR_INVALID_BUFFER_SIZE;
}

uint32_t ReducerGatherSize(uint32_t power) {
  if (power > 31) return 0;
  const uint64_t ring = uint64_t{1} << power;
  // Allows 9 bits for each byte of the ring, the cost of a literal: power 10 gives 1152 bytes plus
  // the header. The sum is done in 64 bits because 9 * 2^31 overflows 32.
  return static_cast<uint32_t>(kReducerBlockHeaderSize + (9 * ring + 7) / 8);
}

void ReducerGatherInit(ReducerGather* gather, uint8_t* buffer, uint32_t capacity) {
  gather->buffer = buffer;
  gather->capacity = buffer != nullptr ? capacity : 0;
  gather->count = 0;
  ReducerBlockScanReset(&gather->scan);
}

namespace {

// Hands one whole block's output to the sink in order, as two spans when it crosses the ring's
// end. A sink error stops before the next span.
Status ExpandBlock(const ReducerApi* api, ReducerState* expander, const uint8_t* block,
                   uint32_t length, ReducerSpanSink sink, void* context) {
  if (api->ReducerExpand(block, length, expander) != expander->write_position) {
    return ERR_INVALID_PARAMETER;
  }
  const uint8_t* spans[2];
  uint32_t lengths[2];
  const uint16_t count = api->ReducerReadExpanded(expander, spans, lengths);
  if (count > 2) return ERR_INVALID_BUFFER_SIZE;  // expanded bytes were lost
  for (uint16_t i = 0; i < count; ++i) {
    const Status status = sink(context, spans[i], lengths[i]);
    if (status != STATUS_SUCCESS) return status;
  }
  return STATUS_SUCCESS;
}

// Drops the partial block, so the next feed starts at a block header. The expander's history is
// not rewound.
Status Fail(ReducerGather* gather, Status status) {
  gather->count = 0;
  ReducerBlockScanReset(&gather->scan);
  return status;
}

}  // namespace

// Chunks need not match blocks: one chunk may hold several, and one block may span many chunks. An
// error abandons the rest of the chunk.
Status ReducerGatherFeed(ReducerGather* gather, const ReducerApi* api, ReducerState* expander,
                         const uint8_t* data, uint32_t length, ReducerSpanSink sink,
                         void* context) {
  if (gather == nullptr || api == nullptr || expander == nullptr || sink == nullptr ||
      (data == nullptr && length != 0)) {
    return ERR_NULL_POINTER;
  }
  while (length > 0) {
    const uint8_t* block = nullptr;
    uint32_t block_length = 0;
    ReducerScanResult result;
    if (gather->count == 0) {
      // A new block: expanded straight from the chunk when it lies there whole.
      ReducerBlockScanReset(&gather->scan);
      // The scan needs the expander's count_bias because the width of the distance codes depends
      // on the power.
      result = ReducerBlockScanStep(&gather->scan, data, length, expander->count_bias,
                                    gather->capacity, &block_length);
      if (result == kReducerScanTooLong) return Fail(gather, ERR_INVALID_BUFFER_SIZE);
      if (result == kReducerScanMore) {
        if (length > gather->capacity) return Fail(gather, ERR_INVALID_BUFFER_SIZE);
        std::memcpy(gather->buffer, data, length);
        gather->count = length;
        return STATUS_SUCCESS;
      }
      block = data;
    } else {
      const uint32_t had = gather->count;
      const uint32_t room = gather->capacity - had;
      const uint32_t take = length < room ? length : room;
      std::memcpy(gather->buffer + had, data, take);
      gather->count += take;
      // The scan is not reset here: it resumes over the same leading bytes, now in the gather
      // buffer.
      result = ReducerBlockScanStep(&gather->scan, gather->buffer, gather->count,
                                    expander->count_bias, gather->capacity, &block_length);
      if (result == kReducerScanTooLong) return Fail(gather, ERR_INVALID_BUFFER_SIZE);
      if (result == kReducerScanMore) return STATUS_SUCCESS;  // all of it was taken
      // Only the block's own bytes of this chunk are used; the rest starts the next block.
      const uint32_t used = block_length - had;
      gather->count = 0;
      block = gather->buffer;
      data += used;
      length -= used;
      const Status status = ExpandBlock(api, expander, block, block_length, sink, context);
      if (status != STATUS_SUCCESS) return Fail(gather, status);
      continue;
    }
    data += block_length;
    length -= block_length;
    const Status status = ExpandBlock(api, expander, block, block_length, sink, context);
    if (status != STATUS_SUCCESS) return Fail(gather, status);
  }
  return STATUS_SUCCESS;
}
