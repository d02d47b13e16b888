/*
 * Converts IPX, SPX and SAP headers between host structs and wire bytes, field by field at fixed
 * offsets with 16-bit values in big-endian order, so struct padding and host byte order stay off
 * the wire. The encoders check no sizes and rely on the caller for a large enough buffer, while
 * the packet and SAP decoders test the received size before reading. SPX decoding runs the IPX
 * decoder first, and IPX headers and SAP answers share the 12-byte address helpers.
 */
#include "machine/ipxwire.h"

#include <cstring>

#include "bigendian.h"

using bigendian::Get16;
using bigendian::Put16;

void IpxPutAddress(uint8_t* out, const IpxAddress& a) {
  std::memcpy(out, a.network, 4);
  std::memcpy(out + 4, a.node, 6);
  Put16(out + 10, a.socket);
}

IpxAddress IpxGetAddress(const uint8_t* in) {
  IpxAddress a{};
  std::memcpy(a.network, in, 4);
  std::memcpy(a.node, in + 4, 6);
  a.socket = Get16(in + 10);
  return a;
}

// The socket is left out, so two sockets on one node compare equal.
bool IpxSameNode(const IpxAddress& a, const IpxAddress& b) {
  return std::memcmp(a.network, b.network, 4) == 0 && std::memcmp(a.node, b.node, 6) == 0;
}

void IpxEncodeHeader(const IpxHeader& h, uint8_t* out) {
  Put16(out, h.checksum);
  Put16(out + 2, h.length);
  out[4] = h.transport_control;
  out[5] = h.packet_type;
  IpxPutAddress(out + 6, h.destination);
  IpxPutAddress(out + 18, h.source);
}

bool IpxDecodeHeader(const uint8_t* data, size_t received, IpxHeader* h) {
  if (data == nullptr || received < kIpxHeaderSize) return false;
  h->checksum = Get16(data);
  h->length = Get16(data + 2);
  h->transport_control = data[4];
  h->packet_type = data[5];
  h->destination = IpxGetAddress(data + 6);
  h->source = IpxGetAddress(data + 18);
  // The length field may be smaller than the bytes received, as with a padded frame: length 40 in
  // 60 bytes passes, 61 fails. The struct is already filled when this returns false.
  return h->length >= kIpxHeaderSize && h->length <= received;
}

void SpxEncodeHeader(const SpxHeader& h, uint8_t* out) {
  out[0] = h.connection_control;
  out[1] = h.datastream_type;
  Put16(out + 2, h.source_connection);
  Put16(out + 4, h.destination_connection);
  Put16(out + 6, h.sequence);
  Put16(out + 8, h.acknowledge);
  Put16(out + 10, h.allocation);
}

bool SpxDecodePacket(const uint8_t* data, size_t received, IpxHeader* ipx, SpxHeader* spx) {
  // With length at most received, this also proves that the SPX fields read below lie inside the
  // data.
  if (!IpxDecodeHeader(data, received, ipx) || ipx->length < kSpxPacketHeaderSize) return false;
  const uint8_t* s = data + kIpxHeaderSize;
  spx->connection_control = s[0];
  spx->datastream_type = s[1];
  spx->source_connection = Get16(s + 2);
  spx->destination_connection = Get16(s + 4);
  spx->sequence = Get16(s + 6);
  spx->acknowledge = Get16(s + 8);
  spx->allocation = Get16(s + 10);
  return true;
}

// Returns the size of the first packet in the stream, 0 while more bytes are needed, or -1 for an
// impossible length.
int SpxStreamNext(const uint8_t* data, size_t available) {
  if (available < kIpxHeaderSize) return 0;
  const uint16_t length = Get16(data + 2);
  // Tested before the wait for more bytes, so a bad length is reported at once.
  if (length < kSpxPacketHeaderSize || length > kIpxMaxPacket) return -1;
  return available >= length ? length : 0;
}

void SpxEncodeDataPacket(const uint8_t* data, uint16_t length, uint8_t datastream,
                         uint16_t sequence, uint8_t* out) {
  IpxHeader h{};
  // In IPX, FFFFh means that no checksum is used.
  h.checksum = 0xFFFF;
  h.length = static_cast<uint16_t>(kSpxPacketHeaderSize + length);
  h.packet_type = kIpxPacketTypeSpx;
  IpxEncodeHeader(h, out);
  SpxHeader s{};
  s.connection_control = 0x10;  // end of message
  s.datastream_type = datastream;
  s.sequence = sequence;
  SpxEncodeHeader(s, out + kIpxHeaderSize);
  // The test lets an empty packet pass a null data pointer.
  if (length > 0) std::memcpy(out + kSpxPacketHeaderSize, data, length);
}

void SapEncodeQuery(const SapQuery& q, uint8_t* out) {
  Put16(out, q.query_type);
  Put16(out + 2, q.server_type);
}

bool SapDecodeQuery(const uint8_t* data, size_t length, SapQuery* q) {
  if (data == nullptr || length < kSapQuerySize) return false;
  q->query_type = Get16(data);
  q->server_type = Get16(data + 2);
  return true;
}

void SapEncodeAnswer(const SapAnswer& a, uint8_t* out) {
  Put16(out, a.response_type);
  Put16(out + 2, a.server_type);
  std::memcpy(out + 4, a.name, kSapServerNameSize);
  IpxPutAddress(out + 52, a.address);
  Put16(out + 64, a.hops);
}

bool SapDecodeAnswer(const uint8_t* data, size_t length, SapAnswer* a) {
  if (data == nullptr || length < kSapAnswerSize) return false;
  a->response_type = Get16(data);
  a->server_type = Get16(data + 2);
  // All bytes of the name field are copied and no terminator is added.
  std::memcpy(a->name, data + 4, kSapServerNameSize);
  a->address = IpxGetAddress(data + 52);
  a->hops = Get16(data + 64);
  return true;
}
