/*
 * Positions output buffers for a stack of protocol drivers and packs the stack's records into
 * bytes. OutBufTake leaves room in front of the payload for the header reserve and behind it for
 * the trailer reserve; PdAllocOutBuf then gets a buffer through the binding above and moves its
 * data pointer back by the caller's own header. Bindings and hooks travel as pointers inside a
 * DriverInfoRequest. The encoders and decoders keep integers low byte first at fixed offsets, and
 * StackWriteRoom compares a write's buffer need with the free count.
 */
#include "pd/stack.h"

#include <cstring>

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Get32(const uint8_t* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint16_t kInheritedFlags = kOutBufUnsequenced | kOutBufPassThrough | kOutBufCompressible;

}  // namespace

Status OutBufTake(OutBuf* buffer, uint16_t out_buf_length, uint16_t header_reserve,
                  uint16_t trailer_reserve) {
  if (buffer == nullptr) return ERR_NULL_POINTER;
  // The sum is taken in 32 bits so two large reserves cannot wrap. Equality is refused too, so at
  // least one payload byte remains: 11 + 3 in a buffer of 14 fails. Nothing has been written yet,
  // so a refused buffer keeps its state.
  if (uint32_t{header_reserve} + trailer_reserve >= out_buf_length) return ERR_INVALID_BUFFER_SIZE;
  buffer->next = nullptr;
  buffer->data = buffer->memory + header_reserve;
  buffer->capacity = static_cast<uint16_t>(out_buf_length - header_reserve - trailer_reserve);
  buffer->length = 0;
  buffer->saved_data = nullptr;
  buffer->saved_length = 0;
  // Flag bits other than these three survive, as do memory and send_time.
  buffer->flags = static_cast<uint16_t>(
      (buffer->flags & ~(kOutBufUnsequenced | kOutBufPassThrough)) | kOutBufCompressible);
  buffer->sequence = 0;
  buffer->sub_buffer_count = 0;
  return STATUS_SUCCESS;
}

// The count is copied before it is raised: a source at 3 gives the derived buffer 3 and moves on
// to 4, so the next one derived gets 4.
void OutBufDerive(OutBuf* derived, OutBuf* source) {
  derived->send_time = source->send_time;
  derived->sequence = source->sequence;
  derived->sub_buffer_count = source->sub_buffer_count;
  derived->flags = static_cast<uint16_t>((derived->flags & ~kInheritedFlags) |
                                         (source->flags & kInheritedFlags));
  ++source->sub_buffer_count;
}

// When the upper binding's allocator calls this function in turn, the request climbs driver by
// driver, and each level adjusts the buffer on the way back down. On failure *out stays null.
Status PdAllocOutBuf(const PdUpperBinding* upper, uint16_t own_header, uint16_t own_trailer,
                     OutBuf** out) {
  if (out == nullptr) return ERR_NULL_POINTER;
  *out = nullptr;
  if (upper == nullptr || upper->PdOutBufAlloc == nullptr) return ERR_NULL_POINTER;
  OutBuf* buffer = nullptr;
  const Status status = upper->PdOutBufAlloc(upper->owner, &buffer);
  if (status != STATUS_SUCCESS) return status;
  if (buffer == nullptr) return ERR_NULL_POINTER;
  // Summed in 32 bits so that a result above 0xFFFF is caught below instead of being cut to 16
  // bits.
  const uint32_t capacity = uint32_t{buffer->capacity} + own_header + own_trailer;
  if (buffer->data - buffer->memory < own_header || capacity > 0xFFFF) {
    // The caller receives no pointer on this path, so the buffer goes back to the owner it came
    // from.
    if (upper->PdOutBufError != nullptr) upper->PdOutBufError(upper->owner, buffer);
    return ERR_INVALID_BUFFER_SIZE;
  }
  // With data at offset 8 and capacity 589, a header of 1 and no trailer give offset 7 and
  // capacity 590.
  buffer->data -= own_header;
  buffer->capacity = static_cast<uint16_t>(capacity);
  *out = buffer;
  return STATUS_SUCCESS;
}

DriverInfoRequest PdBindRequest(PdUpperBinding* binding) {
  DriverInfoRequest request{};
  request.info_class = PDINFO_BIND;
  request.buffer = binding;
  request.size = kPdUpperBindingSize;
  return request;
}

Status PdBindingOf(const DriverInfoRequest* request, PdUpperBinding** binding) {
  if (request == nullptr || binding == nullptr) return ERR_NULL_POINTER;
  // The size is checked before the pointer, so a wrong size is reported even when the buffer is
  // null.
  if (request->size != kPdUpperBindingSize) return ERR_INVALID_BUFFER_SIZE;
  if (request->buffer == nullptr) return ERR_NULL_POINTER;
  *binding = static_cast<PdUpperBinding*>(request->buffer);
  return STATUS_SUCCESS;
}

DriverInfoRequest PdHookRequest(uint16_t info_class, PdDataHook hook) {
  DriverInfoRequest request{};
  request.info_class = info_class;
  // The routine's address itself is stored in the pointer field, not a pointer to a variable
  // holding it; size stays 0. PdHookOf reverses the cast.
  request.buffer = reinterpret_cast<void*>(hook);
  return request;
}

PdDataHook PdHookOf(const DriverInfoRequest& request) {
  return reinterpret_cast<PdDataHook>(request.buffer);
}

void DriverLastErrorEncode(const DriverLastError& record, uint8_t out[kDriverLastErrorSize]) {
  std::memcpy(out, record.driver_name, kDriverNameSize);
  Put16(out + kDriverNameSize, record.code);
  std::memcpy(out + kDriverNameSize + 2, record.text, kDriverErrorTextSize);
}

void DriverLastErrorDecode(const uint8_t in[kDriverLastErrorSize], DriverLastError* record) {
  std::memcpy(record->driver_name, in, kDriverNameSize);
  record->code = Get16(in + kDriverNameSize);
  std::memcpy(record->text, in + kDriverNameSize + 2, kDriverErrorTextSize);
}

void PdBufferParamsEncode(const PdBufferParams& params, uint8_t out[kPdBufferParamsSize]) {
  Put16(out, params.out_buf_length);
  Put16(out + 2, params.out_buf_count_host);
  Put16(out + 4, params.out_buf_count_client);
}

void PdBufferParamsDecode(const uint8_t in[kPdBufferParamsSize], PdBufferParams* params) {
  params->out_buf_length = Get16(in);
  params->out_buf_count_host = Get16(in + 2);
  params->out_buf_count_client = Get16(in + 4);
}

// The first four bytes of out are left as the caller had them, and the decoder does not read them.
void PdStatisticsEncode(const PdStatistics& statistics, uint8_t out[kPdStatisticsSize]) {
  Put32(out + 4, statistics.bytes_received);
  Put32(out + 8, statistics.bytes_sent);
  Put32(out + 12, statistics.reads);
  Put32(out + 16, statistics.writes);
  Put32(out + 20, statistics.read_errors);
  Put32(out + 24, statistics.write_errors);
}

void PdStatisticsDecode(const uint8_t in[kPdStatisticsSize], PdStatistics* statistics) {
  statistics->bytes_received = Get32(in + 4);
  statistics->bytes_sent = Get32(in + 8);
  statistics->reads = Get32(in + 12);
  statistics->writes = Get32(in + 16);
  statistics->read_errors = Get32(in + 20);
  statistics->write_errors = Get32(in + 24);
}

void PdReliableStatsEncode(const PdReliableStats& stats, uint8_t out[kPdReliableStatsSize]) {
  Put32(out, stats.max_retry_time);
  Put32(out + 4, stats.backoff_spent);
  Put32(out + 8, stats.gap_time);
}

void PdReliableStatsDecode(const uint8_t in[kPdReliableStatsSize], PdReliableStats* stats) {
  stats->max_retry_time = Get32(in);
  stats->backoff_spent = Get32(in + 4);
  stats->gap_time = Get32(in + 8);
}

uint32_t StackBuffersNeeded(uint32_t bytes, uint16_t capacity, uint16_t stack_flags) {
  // Avoids a division by zero; the result exceeds every 16-bit free count, so StackWriteRoom
  // refuses the write.
  if (capacity == 0) return 0xFFFFFFFFu;
  uint64_t n = bytes;
  if (stack_flags & kStackDoubles) n *= 2;
  // Rounds up: 51 bytes doubled are 102, and (102 + 99) / 100 gives 2 buffers. The 64-bit type
  // keeps the doubling and the addition from wrapping.
  uint64_t buffers = (n + capacity - 1) / capacity;
  if (stack_flags & kStackOneMoreBuffer) ++buffers;
  return buffers > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(buffers);
}

Status StackWriteRoom(Status send_window, uint32_t bytes, uint16_t capacity, uint16_t stack_flags,
                      uint16_t free_buffers) {
  // The window's status takes precedence and is passed back unchanged, before buffers are counted.
  if (send_window != STATUS_SUCCESS) return send_window;
  if (StackBuffersNeeded(bytes, capacity, stack_flags) > free_buffers) return ERR_NO_OUTPUT_BUFFER;
  return STATUS_SUCCESS;
}
