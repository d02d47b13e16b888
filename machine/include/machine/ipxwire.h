// The IPX and SPX packet headers and the service-advertising (SAP) nearest-server packets: the
// one encoder and the one decoder of each, shared by the machine's IPX/SPX driver, the client's
// IPX modules and the test peers (library `ipxwire`, which needs no machine).
//
// Every field is big-endian. An IPX packet is the 30-byte IPX header and its data; an SPX packet
// is an IPX packet of type 5 whose data begin with the 12-byte SPX header. Decoders check every
// length against the bytes received.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kIpxHeaderSize = 30;
inline constexpr uint16_t kSpxHeaderSize = 12;
inline constexpr uint16_t kSpxPacketHeaderSize = kIpxHeaderSize + kSpxHeaderSize;  // 42
// The largest IPX packet (header included) the driver carries.
inline constexpr uint16_t kIpxMaxPacket = 576;

inline constexpr uint8_t kIpxPacketTypeIpx = 4;
inline constexpr uint8_t kIpxPacketTypeSpx = 5;

// Well-known sockets.
inline constexpr uint16_t kIpxSocketSap = 0x0452;
inline constexpr uint16_t kIpxSocketBrowser = 0x85BA;
inline constexpr uint16_t kIpxSocketZra = 0x1090;

// SPX datastream types and connection-control bits.
inline constexpr uint8_t kSpxEndOfConnection = 0xFE;
inline constexpr uint8_t kSpxEndOfConnectionAck = 0xFF;
inline constexpr uint8_t kSpxSystemPacket = 0x80;

// An IPX address: network, node and socket.
struct IpxAddress {
  uint8_t network[4];
  uint8_t node[6];
  uint16_t socket;
};
inline constexpr uint16_t kIpxAddressSize = 12;

struct IpxHeader {
  uint16_t checksum;
  uint16_t length;  // the whole packet, header included
  uint8_t transport_control;
  uint8_t packet_type;
  IpxAddress destination;
  IpxAddress source;
};

struct SpxHeader {
  uint8_t connection_control;
  uint8_t datastream_type;
  uint16_t source_connection;
  uint16_t destination_connection;
  uint16_t sequence;
  uint16_t acknowledge;
  uint16_t allocation;
};

void IpxPutAddress(uint8_t* out, const IpxAddress& a);
IpxAddress IpxGetAddress(const uint8_t* in);
bool IpxSameNode(const IpxAddress& a, const IpxAddress& b);  // network and node

// Writes the 30 header bytes.
void IpxEncodeHeader(const IpxHeader& h, uint8_t* out);
// False when fewer than 30 bytes arrived or the length field is below 30 or beyond `received`.
bool IpxDecodeHeader(const uint8_t* data, size_t received, IpxHeader* h);

void SpxEncodeHeader(const SpxHeader& h, uint8_t* out);
// Reads the SPX header after the IPX header: false when the IPX header does not decode or its
// length is below 42.
bool SpxDecodePacket(const uint8_t* data, size_t received, IpxHeader* ipx, SpxHeader* spx);

// The SPX stream of the machine's loopback form of SPX (machine/ipx.h): whole packets back to
// back, each delimited by its IPX length. Returns the length of the whole packet at the front,
// 0 while it has not all arrived, -1 when its length is below 42 or above 576 (no SPX stream).
int SpxStreamNext(const uint8_t* data, size_t available);
// Writes an SPX packet of `length` data bytes (42 + length bytes at `out`): packet type 5, end
// of message, the datastream type and sequence number; the addresses and connection ids zero
// (the sending driver fills them in).
void SpxEncodeDataPacket(const uint8_t* data, uint16_t length, uint8_t datastream,
                         uint16_t sequence, uint8_t* out);

// SAP nearest-server query and answer (the IPX data).
inline constexpr uint16_t kSapQuerySize = 4;
inline constexpr uint16_t kSapAnswerSize = 66;
inline constexpr uint16_t kSapNearestQuery = 3;
inline constexpr uint16_t kSapNearestAnswer = 4;
inline constexpr uint16_t kSapServerNameSize = 48;

struct SapQuery {
  uint16_t query_type;
  uint16_t server_type;
};
struct SapAnswer {
  uint16_t response_type;
  uint16_t server_type;
  char name[kSapServerNameSize];  // NUL-padded, not always terminated
  IpxAddress address;
  uint16_t hops;
};

void SapEncodeQuery(const SapQuery& q, uint8_t* out);
bool SapDecodeQuery(const uint8_t* data, size_t length, SapQuery* q);
void SapEncodeAnswer(const SapAnswer& a, uint8_t* out);
// False when fewer than 66 bytes are given; the fields are taken as they stand.
bool SapDecodeAnswer(const uint8_t* data, size_t length, SapAnswer* a);
