/*
 * Builds and parses server-browser datagrams in buffers the caller supplies, keeping no state
 * between calls. Each encoder has Begin clear the datagram and write the common header, adds its
 * body fields if it has any, and stores the length last, so a failed encode leaves the length
 * untouched. On receipt BrowserDecodeHeader must come first: it proves that the length word
 * matches the bytes received, and the body decoders rely on that length without testing the
 * pointer or the command again. Decoded names and data point into the datagram, so its buffer must
 * outlive them.
 */
#include "net/browserproto.h"

#include <cstring>

namespace {

// Writing byte by byte gives little-endian order on any host and needs no alignment: 1604 (0x0644)
// is stored as 44 06.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Zeroes `total` bytes and writes the header; false when they do not fit.
bool Begin(uint8_t* out, uint16_t size, uint16_t total, uint8_t version, uint8_t command,
           const BrowserAddress* sender) {
  // The lower bound keeps the fixed header writes below inside the datagram. The buffer may be
  // larger than `total`; bytes past it are left alone.
  if (out == nullptr || total < kBrowserHeaderSize || total > size) return false;
  // Clearing first makes every field an encoder does not set, a null sender's included, go out as
  // zero instead of old buffer contents.
  std::memset(out, 0, total);
  Put16(out, total);
  out[2] = version;
  out[3] = command;
  Put16(out + 4, kBrowserMagic1);
  Put16(out + 6, kBrowserMagic2);
  if (sender != nullptr) BrowserPutAddress(out + 8, *sender);
  return true;
}

}  // namespace

// The texts are literals, so the caller must not free them. Code 0 has no text either, so test for
// null before printing.
const char* BrowserStatusText(uint16_t code) {
  switch (code) {
    case 1:
      return "Invalid Vantar Server Browser command header received.";
    case 2:
      return "Invalid Vantar Server Browser command received.";
    case 16:
      return "Invalid Vantar Server Browser command received on request.";
    case 17:
      return "Invalid Vantar Server Browser command sequence received.";
    case 3:
      return "Vantar Server Browser command contains an invalid parameter.";
    case 4:
      return "Not enough memory.";
    case 5:
      return "I/O Error.";
    case 6:
      return "Read Timeout.";
    case 22:
      return "IPX protocol is not available.";
    case 23:
      return "TCP/IP protocol is not available.";
    case 24:
      return "NETBIOS protocol is not available.";
    case 14:
      return "The Vantar Server you have selected can not be located.";
    case 18:
      return "The Vantar published application you have selected can not be located.";
    case 19:
      return "Unable to contact the Vantar Server Browser.  Either your network is not "
             "functional, or you need to configure an address under Server Browsing, or the "
             "configured address is incorrect.";
    case 27:
      return "Unable to connect to published application.  No WinStations are currently "
             "available.";
    default:
      return nullptr;
  }
}

// Address 0x0A000009 with port 1604 gives the body 06 44 0A 00 00 09, then twelve zero bytes.
BrowserAddress BrowserIpAddress(uint32_t address, uint16_t port) {
  BrowserAddress a;
  // The unused tail must be zero: BrowserAddressEqual compares the whole body, and the whole body
  // is sent.
  std::memset(&a, 0, sizeof(a));
  a.family = BRWADDR_IP;
  a.body[0] = static_cast<uint8_t>(port >> 8);
  a.body[1] = static_cast<uint8_t>(port);
  a.body[2] = static_cast<uint8_t>(address >> 24);
  a.body[3] = static_cast<uint8_t>(address >> 16);
  a.body[4] = static_cast<uint8_t>(address >> 8);
  a.body[5] = static_cast<uint8_t>(address);
  return a;
}

// Reads exactly 10 bytes from `network_node`, which must not be null. The socket follows high byte
// first, and the last six bytes stay zero.
BrowserAddress BrowserIpxAddress(const uint8_t* network_node, uint16_t socket) {
  BrowserAddress a;
  std::memset(&a, 0, sizeof(a));
  a.family = BRWADDR_IPX;
  std::memcpy(a.body, network_node, 10);
  a.body[10] = static_cast<uint8_t>(socket >> 8);
  a.body[11] = static_cast<uint8_t>(socket);
  return a;
}

// Either output pointer may be null when only the other value is wanted. With another family
// neither is written.
bool BrowserIpOf(const BrowserAddress& a, uint32_t* address, uint16_t* port) {
  if (a.family != BRWADDR_IP) return false;
  if (port != nullptr) *port = static_cast<uint16_t>((a.body[0] << 8) | a.body[1]);
  // Each high byte is widened before its shift, so a first octet of 128 or more does not reach the
  // sign bit of an int.
  if (address != nullptr) {
    *address = (static_cast<uint32_t>(a.body[2]) << 24) | (static_cast<uint32_t>(a.body[3]) << 16) |
               (static_cast<uint32_t>(a.body[4]) << 8) | a.body[5];
  }
  return true;
}

bool BrowserAddressIsZero(const BrowserAddress& a) {
  if (a.family != 0) return false;
  for (uint8_t b : a.body) {
    if (b != 0) return false;
  }
  return true;
}

// All 18 body bytes count whatever the family, so the same host with another port, or with
// different unused bytes, is not equal.
bool BrowserAddressEqual(const BrowserAddress& a, const BrowserAddress& b) {
  return a.family == b.family && std::memcmp(a.body, b.body, sizeof(a.body)) == 0;
}

// Writes 20 bytes. Only the family is converted; the body is already in wire order and is copied
// as it stands.
void BrowserPutAddress(uint8_t* out, const BrowserAddress& a) {
  Put16(out, a.family);
  std::memcpy(out + 2, a.body, sizeof(a.body));
}

// Needs 20 readable bytes and accepts any family, so callers must check the family themselves.
BrowserAddress BrowserGetAddress(const uint8_t* in) {
  BrowserAddress a;
  a.family = Get16(in);
  std::memcpy(a.body, in + 2, sizeof(a.body));
  return a;
}

// The 26 bytes after the header carry nothing and stay zero from Begin.
bool BrowserEncodeWake(const BrowserAddress* sender, uint8_t* out, uint16_t size,
                       uint16_t* length) {
  if (!Begin(out, size, kBrowserWakeSize, 1, BRWCMD_WAKE, sender)) return false;
  *length = kBrowserWakeSize;
  return true;
}

bool BrowserEncodeLocateMaster(const BrowserLocateMaster& m, uint8_t* out, uint16_t size,
                               uint16_t* length) {
  if (!Begin(out, size, kBrowserLocateMasterSize, 1, BRWCMD_LOCATE_MASTER, nullptr)) return false;
  Put16(out + 28, m.flags);
  *length = kBrowserLocateMasterSize;
  return true;
}

bool BrowserEncodeLocateMasterReply(const BrowserAddress* sender, const BrowserLocateMasterReply& m,
                                    uint8_t* out, uint16_t size, uint16_t* length) {
  if (!Begin(out, size, kBrowserLocateReplyMinSize, 1, BRWCMD_LOCATE_MASTER_REPLY, sender)) {
    return false;
  }
  BrowserPutAddress(out + 28, m.master);
  *length = kBrowserLocateReplyMinSize;
  return true;
}

// Bytes 32 to 35 are not set here and go out as zero.
bool BrowserEncodeEnumerate(const BrowserEnumerate& m, uint8_t* out, uint16_t size,
                            uint16_t* length) {
  if (!Begin(out, size, kBrowserEnumerateSize, 1, BRWCMD_ENUMERATE, nullptr)) return false;
  Put16(out + 28, m.kind);
  Put16(out + 30, m.request_type);
  *length = kBrowserEnumerateSize;
  return true;
}

// The offset is worked out here; m.data_offset is not read, so the caller need not set it.
bool BrowserEncodeEnumerateReply(const BrowserAddress* sender, uint8_t version,
                                 const BrowserEnumerateReply& m, uint8_t* out, uint16_t size,
                                 uint16_t* length) {
  // The sum is 32 bits wide so that it cannot wrap: 65500 data bytes give 65536, which is refused,
  // where 16 bits would hold 0.
  const uint32_t total = kBrowserEnumerateReplyMinSize + static_cast<uint32_t>(m.data_length);
  if (total > 0xFFFF || (m.data_length > 0 && m.data == nullptr)) return false;
  if (!Begin(out, size, static_cast<uint16_t>(total), version, BRWCMD_ENUMERATE_REPLY, sender)) {
    return false;
  }
  Put16(out + 28, m.part);
  Put16(out + 30, m.flags);
  // No data length is sent, because the decoder takes the data to run to the end of the datagram.
  Put16(out + 34, m.data_length > 0 ? kBrowserEnumerateReplyMinSize : 0);
  if (m.data_length > 0) std::memcpy(out + kBrowserEnumerateReplyMinSize, m.data, m.data_length);
  *length = static_cast<uint16_t>(total);
  return true;
}

// For "server1" with 4 payload bytes, the name starts at 38, its NUL is at 45, the payload starts
// at 46 and the total is 50.
bool BrowserEncodeNameQuery(const BrowserNameQuery& m, uint8_t* out, uint16_t size,
                            uint16_t* length) {
  if (m.name == nullptr || m.name_length > kBrowserMaxName) return false;
  // The decoder ends the name at the first NUL, so an embedded one would silently shorten it. An
  // empty name is accepted.
  if (std::memchr(m.name, 0, m.name_length) != nullptr) return false;
  if (m.payload_length > 0 && m.payload == nullptr) return false;
  const uint32_t payload_at = kBrowserNameQueryNameOffset + m.name_length + 1u;
  const uint32_t total = payload_at + m.payload_length;
  if (total > 0xFFFF) return false;
  if (!Begin(out, size, static_cast<uint16_t>(total), 2, BRWCMD_NAME_QUERY, nullptr)) return false;
  Put16(out + 28, kBrowserNameQueryNameOffset);
  Put16(out + 30, m.query_type);
  Put16(out + 32, m.payload_length > 0 ? static_cast<uint16_t>(payload_at) : 0);
  // The terminator needs no write of its own: the byte after the name is already zero from Begin.
  std::memcpy(out + kBrowserNameQueryNameOffset, m.name, m.name_length);
  if (m.payload_length > 0) std::memcpy(out + payload_at, m.payload, m.payload_length);
  *length = static_cast<uint16_t>(total);
  return true;
}

bool BrowserEncodeNameQueryReply(const BrowserAddress* sender, const uint8_t* data,
                                 uint16_t data_length, uint8_t* out, uint16_t size,
                                 uint16_t* length) {
  const uint32_t total = kBrowserNameQueryReplyMinSize + static_cast<uint32_t>(data_length);
  if (total > 0xFFFF || (data_length > 0 && data == nullptr)) return false;
  if (!Begin(out, size, static_cast<uint16_t>(total), 2, BRWCMD_NAME_QUERY_REPLY, sender)) {
    return false;
  }
  // Unlike the enumerate reply, this one states its data length explicitly.
  Put16(out + 30, data_length);
  Put16(out + 32, data_length > 0 ? kBrowserNameQueryReplyMinSize : 0);
  if (data_length > 0) std::memcpy(out + kBrowserNameQueryReplyMinSize, data, data_length);
  *length = static_cast<uint16_t>(total);
  return true;
}

bool BrowserEncodeMasterCheck(uint8_t* out, uint16_t size, uint16_t* length) {
  if (!Begin(out, size, kBrowserMasterCheckSize, 1, BRWCMD_MASTER_CHECK, nullptr)) return false;
  *length = kBrowserMasterCheckSize;
  return true;
}

// The reply is the bare header; the command byte alone carries the answer.
bool BrowserEncodeMasterCheckReply(const BrowserAddress* sender, uint8_t* out, uint16_t size,
                                   uint16_t* length) {
  if (!Begin(out, size, kBrowserHeaderSize, 1, BRWCMD_MASTER_CHECK_REPLY, sender)) return false;
  *length = kBrowserHeaderSize;
  return true;
}

bool BrowserEncodeError(const BrowserAddress* sender, const BrowserError& m, uint8_t* out,
                        uint16_t size, uint16_t* length) {
  if (!Begin(out, size, kBrowserErrorMinSize, 1, BRWCMD_ERROR, sender)) return false;
  Put16(out + 28, m.status);
  *length = kBrowserErrorMinSize;
  return true;
}

// `header` is filled only on success. Version and command are passed on unchecked, and the caller
// picks the body decoder by the command.
bool BrowserDecodeHeader(const uint8_t* data, uint16_t received, BrowserPacketHeader* header) {
  if (data == nullptr || received < kBrowserHeaderSize) return false;
  const uint16_t length = Get16(data);
  // Equality rejects trailing bytes as well as truncation: a 50-byte datagram cut to 40 on receipt
  // still says 50 and fails.
  if (length < kBrowserHeaderSize || length != received) return false;
  if (Get16(data + 4) != kBrowserMagic1 || Get16(data + 6) != kBrowserMagic2) return false;
  header->length = length;
  header->version = data[2];
  header->command = data[3];
  header->magic1 = kBrowserMagic1;
  header->magic2 = kBrowserMagic2;
  header->sender = BrowserGetAddress(data + 8);
  return true;
}

bool BrowserDecodeLocateMaster(const uint8_t* data, uint16_t length, BrowserLocateMaster* m) {
  if (length < kBrowserLocateMasterSize) return false;
  m->flags = Get16(data + 28);
  return true;
}

// The address is not judged here; a zero one or one of any family decodes successfully.
bool BrowserDecodeLocateMasterReply(const uint8_t* data, uint16_t length,
                                    BrowserLocateMasterReply* m) {
  if (length < kBrowserLocateReplyMinSize) return false;
  m->master = BrowserGetAddress(data + 28);
  return true;
}

bool BrowserDecodeEnumerate(const uint8_t* data, uint16_t length, BrowserEnumerate* m) {
  if (length < kBrowserEnumerateSize) return false;
  m->kind = Get16(data + 28);
  m->request_type = Get16(data + 30);
  return true;
}

// A false return can leave part, flags and offset already written, so use `m` only after true.
bool BrowserDecodeEnumerateReply(const uint8_t* data, uint16_t length, BrowserEnumerateReply* m) {
  if (length < kBrowserEnumerateReplyMinSize) return false;
  m->part = Get16(data + 28);
  m->flags = Get16(data + 30);
  m->data_offset = Get16(data + 34);
  m->data = nullptr;
  m->data_length = 0;
  if (m->data_offset != 0) {
    // The data may not overlap the header or lie beyond the datagram.
    if (m->data_offset < kBrowserEnumerateReplyMinSize || m->data_offset > length) return false;
    // An offset equal to `length` is allowed and gives a non-null pointer with no bytes, so go by
    // data_length. Length 50 with offset 36 gives 14 bytes.
    m->data = data + m->data_offset;
    m->data_length = static_cast<uint16_t>(length - m->data_offset);
  }
  return true;
}

bool BrowserDecodeNameQuery(const uint8_t* data, uint16_t length, BrowserNameQuery* m) {
  // This minimum leaves room for an empty name's NUL and also covers the fixed fields read below,
  // which end at byte 33.
  if (length < kBrowserNameQueryNameOffset + 1) return false;
  const uint16_t name_at = Get16(data + 28);
  if (name_at < kBrowserNameQueryNameOffset || name_at >= length) return false;
  // The search stops at the end of the datagram, so an unterminated name is refused instead of
  // being read past the buffer.
  const void* end = std::memchr(data + name_at, 0, length - name_at);
  if (end == nullptr) return false;
  m->name = reinterpret_cast<const char*>(data + name_at);
  m->name_length = static_cast<uint16_t>(static_cast<const uint8_t*>(end) - (data + name_at));
  m->query_type = Get16(data + 30);
  const uint16_t payload_at = Get16(data + 32);
  m->payload = nullptr;
  m->payload_length = 0;
  if (payload_at != 0) {
    if (payload_at < kBrowserNameQueryNameOffset || payload_at > length) return false;
    m->payload = data + payload_at;
    m->payload_length = static_cast<uint16_t>(length - payload_at);
  }
  return true;
}

// An unusable offset is no failure here: the result is true with null data and data_in_datagram 0,
// which callers must check before reading.
bool BrowserDecodeNameQueryReply(const uint8_t* data, uint16_t length, BrowserNameQueryReply* m) {
  if (length < kBrowserNameQueryReplyMinSize) return false;
  m->data_length = Get16(data + 30);
  m->data_offset = Get16(data + 32);
  m->data = nullptr;
  m->data_in_datagram = 0;
  // Only the part of the data that lies inside the datagram is handed on.
  if (m->data_offset >= kBrowserHeaderSize && m->data_offset < length) {
    const uint16_t room = static_cast<uint16_t>(length - m->data_offset);
    m->data = data + m->data_offset;
    // data_length keeps the sender's figure. With length 58, offset 34 and a stated 100 bytes,
    // data_in_datagram is 24.
    m->data_in_datagram = m->data_length < room ? m->data_length : room;
  }
  return true;
}

bool BrowserDecodeMasterCheck(const uint8_t*, uint16_t length) {
  return length >= kBrowserMasterCheckSize;
}

// Any status value is accepted, including ones for which BrowserStatusText returns null.
bool BrowserDecodeError(const uint8_t* data, uint16_t length, BrowserError* m) {
  if (length < kBrowserErrorMinSize) return false;
  m->status = Get16(data + 28);
  return true;
}
