// The NetWare Core Protocol request the client sends to a file server's bindery, Read Property
// Value (function 23, subfunction 61), and its reply: the one encoder and the one decoder of
// each, shared by the client's NetWare lookup and the machine's file-server model (library
// `ncpwire`, which needs no machine).
//
// The request (all words big-endian):
//   +0  u16  length of the rest of the request (object-name length + property-name length + 6)
//   +2  u8   subfunction 61
//   +3  u16  object type
//   +5  u8   object-name length n, then n bytes of the object name
//   +6+n     u8 segment number, u8 property-name length p, then p bytes of the property name
// The reply: the 128-byte value of that segment, the more-segments byte (FFh when another
// segment follows, else 0) and the property-flags byte.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kNcpFunctionBindery = 23;
inline constexpr uint8_t kNcpReadPropertyValue = 61;
// Bindery names are at most 47 bytes (object) and 15 bytes (property).
inline constexpr uint8_t kNcpMaxObjectName = 47;
inline constexpr uint8_t kNcpMaxPropertyName = 15;
inline constexpr uint16_t kNcpPropertySegmentSize = 128;
inline constexpr uint16_t kNcpPropertyReplySize = kNcpPropertySegmentSize + 2;
// The request's fixed bytes: the length word, the subfunction, the type, the two name lengths
// and the segment number.
inline constexpr uint16_t kNcpPropertyRequestFixed = 8;
inline constexpr uint16_t kNcpMaxPropertyRequest =
    kNcpPropertyRequestFixed + kNcpMaxObjectName + kNcpMaxPropertyName;
// Where the object name starts, and how many bytes come before it.
inline constexpr uint16_t kNcpPropertyRequestHead = 6;

// Completion codes of the file server.
inline constexpr uint8_t kNcpOk = 0x00;
inline constexpr uint8_t kNcpNoSuchSegment = 0xEC;
inline constexpr uint8_t kNcpNoSuchProperty = 0xFB;
inline constexpr uint8_t kNcpNoSuchObject = 0xFC;
inline constexpr uint8_t kNcpBadRequest = 0xFF;

// The property of the browser's object that holds its IPX address.
inline constexpr char kNcpNetAddress[] = "NET_ADDRESS";

struct NcpPropertyRequest {
  uint16_t object_type;
  uint8_t segment;
  uint8_t object_length;
  char object[kNcpMaxObjectName];
  uint8_t property_length;
  char property[kNcpMaxPropertyName];
};

struct NcpPropertyReply {
  uint8_t value[kNcpPropertySegmentSize];
  uint8_t more_segments;
  uint8_t flags;
};

// Writes the request; returns its length, 0 when a name is empty or too long.
size_t NcpEncodePropertyRequest(uint16_t object_type, const char* object, uint8_t segment,
                                const char* property, uint8_t* out);
// False when the bytes are not one whole request of subfunction 61: fewer than the fixed bytes,
// a length word that disagrees with the bytes given or with the two name lengths, or a name of
// length 0 or longer than a bindery name.
bool NcpDecodePropertyRequest(const uint8_t* data, size_t length, NcpPropertyRequest* request);

void NcpEncodePropertyReply(const NcpPropertyReply& reply, uint8_t* out);
// False when fewer than the 130 reply bytes are given.
bool NcpDecodePropertyReply(const uint8_t* data, size_t length, NcpPropertyReply* reply);
