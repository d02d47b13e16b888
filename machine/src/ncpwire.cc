/*
 * Packs and unpacks a property read request, which carries two counted names around a segment
 * number, and its fixed-size reply. The 16-bit fields are big-endian, and the caller owns the
 * buffers and sizes them.
 */
#include "machine/ncpwire.h"

#include <cstring>

#include "bigendian.h"

using bigendian::Get16;
using bigendian::Put16;

size_t NcpEncodePropertyRequest(uint16_t object_type, const char* object, uint8_t segment,
                                const char* property, uint8_t* out) {
  const size_t n = std::strlen(object);
  const size_t p = std::strlen(property);
  if (n == 0 || n > kNcpMaxObjectName || p == 0 || p > kNcpMaxPropertyName) return 0;
  // The count leaves out its own two bytes: names of 5 and 4 characters give 5 + 4 + 6 = 15.
  Put16(out, static_cast<uint16_t>(n + p + 6));
  out[2] = kNcpReadPropertyValue;
  Put16(out + 3, object_type);
  out[5] = static_cast<uint8_t>(n);
  std::memcpy(out + kNcpPropertyRequestHead, object, n);
  out[6 + n] = segment;
  out[7 + n] = static_cast<uint8_t>(p);
  std::memcpy(out + 8 + n, property, p);
  return kNcpPropertyRequestFixed + n + p;
}

bool NcpDecodePropertyRequest(const uint8_t* data, size_t length, NcpPropertyRequest* request) {
  if (length < kNcpPropertyRequestFixed || data[2] != kNcpReadPropertyValue) return false;
  const size_t n = data[5];
  // The second name's length byte sits behind the first name, so the data must be shown to reach
  // it before it is read.
  if (n == 0 || n > kNcpMaxObjectName || length < kNcpPropertyRequestFixed + n) return false;
  const size_t p = data[7 + n];
  // The length must match exactly, so trailing bytes are refused too; *request is written only
  // after this.
  if (p == 0 || p > kNcpMaxPropertyName || length != kNcpPropertyRequestFixed + n + p ||
      Get16(data) != n + p + 6) {
    return false;
  }
  *request = NcpPropertyRequest{};
  request->object_type = Get16(data + 3);
  request->object_length = static_cast<uint8_t>(n);
  std::memcpy(request->object, data + kNcpPropertyRequestHead, n);
  request->segment = data[6 + n];
  request->property_length = static_cast<uint8_t>(p);
  std::memcpy(request->property, data + 8 + n, p);
  return true;
}

void NcpEncodePropertyReply(const NcpPropertyReply& reply, uint8_t* out) {
  std::memcpy(out, reply.value, kNcpPropertySegmentSize);
  out[kNcpPropertySegmentSize] = reply.more_segments;
  out[kNcpPropertySegmentSize + 1] = reply.flags;
}

// Unlike a request, a longer reply is accepted and its extra bytes are ignored.
bool NcpDecodePropertyReply(const uint8_t* data, size_t length, NcpPropertyReply* reply) {
  if (length < kNcpPropertyReplySize) return false;
  std::memcpy(reply->value, data, kNcpPropertySegmentSize);
  reply->more_segments = data[kNcpPropertySegmentSize];
  reply->flags = data[kNcpPropertySegmentSize + 1];
  return true;
}
