// The server-browser datagrams: the one encoder and the one decoder of every datagram, shared by
// the client's browser core and the browser test peer.
//
// Every datagram begins with a 28-byte header, little-endian: u16 total length (header included),
// byte version, byte command, the magic words FD02h and E3A8h, and the 20-byte address of the
// sender (zero from the client; a server may fill it). A browser address is a u16 family followed
// by 18 bytes whose layout the family gives; ports and IPv4 addresses inside it are in network
// byte order. Decoders check every length, offset and count against the received size.
#pragma once

#include <cstdint>

inline constexpr uint16_t kBrowserHeaderSize = 28;
inline constexpr uint16_t kBrowserMagic1 = 0xFD02;
inline constexpr uint16_t kBrowserMagic2 = 0xE3A8;
inline constexpr uint16_t kBrowserAddressSize = 20;
inline constexpr uint16_t kBrowserUdpPort = 1604;
// The largest datagram either side builds or reads.
inline constexpr uint16_t kBrowserMaxDatagram = 1024;

inline constexpr uint8_t BRWCMD_WAKE = 0x01;
inline constexpr uint8_t BRWCMD_LOCATE_MASTER = 0x30;
inline constexpr uint8_t BRWCMD_LOCATE_MASTER_REPLY = 0x31;
inline constexpr uint8_t BRWCMD_ENUMERATE = 0x32;
inline constexpr uint8_t BRWCMD_ENUMERATE_REPLY = 0x33;
inline constexpr uint8_t BRWCMD_NAME_QUERY = 0x34;
inline constexpr uint8_t BRWCMD_NAME_QUERY_REPLY = 0x35;
inline constexpr uint8_t BRWCMD_MASTER_CHECK = 0x36;
inline constexpr uint8_t BRWCMD_MASTER_CHECK_REPLY = 0x37;
inline constexpr uint8_t BRWCMD_ERROR = 0x3A;

inline constexpr uint16_t BRWADDR_IP = 2;
inline constexpr uint16_t BRWADDR_IPX = 6;
inline constexpr uint16_t BRWADDR_NETBIOS = 17;

inline constexpr uint16_t BRWENUM_SERVERS = 1;
inline constexpr uint16_t BRWENUM_APPLICATIONS = 33;
inline constexpr uint16_t kBrowserEnumRequestType = 2;

inline constexpr uint16_t BRWQUERY_ADDRESS = 2;
inline constexpr uint16_t BRWQUERY_ALTERNATE_ADDRESS = 11;

// Locate-master request flags.
inline constexpr uint16_t kBrowserLocateBroadcast = 0x0001;
inline constexpr uint16_t kBrowserLocateAlternate = 0x0002;
// Enumerate-reply flags.
inline constexpr uint16_t kBrowserEnumLastPart = 0x0001;

// Datagram sizes.
inline constexpr uint16_t kBrowserWakeSize = 54;
inline constexpr uint16_t kBrowserLocateMasterSize = 30;
inline constexpr uint16_t kBrowserLocateReplyMinSize = 48;
inline constexpr uint16_t kBrowserEnumerateSize = 36;
inline constexpr uint16_t kBrowserEnumerateReplyMinSize = 36;
inline constexpr uint16_t kBrowserNameQueryNameOffset = 38;
inline constexpr uint16_t kBrowserNameQueryReplyMinSize = 34;
inline constexpr uint16_t kBrowserMasterCheckSize = 32;
inline constexpr uint16_t kBrowserErrorMinSize = 30;
// The name-query reply's data: 4 bytes the client skips, then the server's address.
inline constexpr uint16_t kBrowserReplySkip = 4;
inline constexpr uint16_t kBrowserReplyDataUsed = kBrowserReplySkip + kBrowserAddressSize;
// The longest name a query carries (a 65-byte field with its terminator).
inline constexpr uint16_t kBrowserMaxName = 64;

// Browser status codes (results of resolvers and enumerators; carried by BRWCMD_ERROR).
inline constexpr uint16_t BRWSTATUS_BAD_HEADER = 1;
inline constexpr uint16_t BRWSTATUS_BAD_COMMAND = 2;
inline constexpr uint16_t BRWSTATUS_BAD_PARAMETER = 3;
inline constexpr uint16_t BRWSTATUS_NO_MEMORY = 4;
inline constexpr uint16_t BRWSTATUS_IO_ERROR = 5;
inline constexpr uint16_t BRWSTATUS_TIMEOUT = 6;
inline constexpr uint16_t BRWSTATUS_SERVER_NOT_FOUND = 14;
inline constexpr uint16_t BRWSTATUS_BAD_REQUEST_COMMAND = 16;
inline constexpr uint16_t BRWSTATUS_BAD_SEQUENCE = 17;
inline constexpr uint16_t BRWSTATUS_APP_NOT_FOUND = 18;
inline constexpr uint16_t BRWSTATUS_UNREACHABLE = 19;
inline constexpr uint16_t BRWSTATUS_NO_IPX = 22;
inline constexpr uint16_t BRWSTATUS_NO_TCPIP = 23;
inline constexpr uint16_t BRWSTATUS_NO_NETBIOS = 24;
inline constexpr uint16_t BRWSTATUS_NO_WINSTATIONS = 27;

// The text of a browser status code, or null when the code has none.
const char* BrowserStatusText(uint16_t code);

struct BrowserAddress {
  uint16_t family;
  uint8_t body[18];  // the family's layout, as on the wire
};

struct BrowserPacketHeader {
  uint16_t length;
  uint8_t version;
  uint8_t command;
  uint16_t magic1;
  uint16_t magic2;
  BrowserAddress sender;
};

// The UDP family: port and address in host byte order here, network order on the wire.
BrowserAddress BrowserIpAddress(uint32_t address, uint16_t port);
// The IPX family: the network and node (10 bytes), the socket (host byte order here).
BrowserAddress BrowserIpxAddress(const uint8_t* network_node, uint16_t socket);
// False when `a` is not of the UDP family.
bool BrowserIpOf(const BrowserAddress& a, uint32_t* address, uint16_t* port);
bool BrowserAddressIsZero(const BrowserAddress& a);
bool BrowserAddressEqual(const BrowserAddress& a, const BrowserAddress& b);
void BrowserPutAddress(uint8_t* out, const BrowserAddress& a);
BrowserAddress BrowserGetAddress(const uint8_t* in);

// The request and reply bodies (the fields after the header).
struct BrowserLocateMaster {
  uint16_t flags;  // kBrowserLocate*
};
struct BrowserLocateMasterReply {
  BrowserAddress master;
};
struct BrowserEnumerate {
  uint16_t kind;          // BRWENUM_*
  uint16_t request_type;  // 2
};
struct BrowserEnumerateReply {
  uint16_t part;
  uint16_t flags;        // kBrowserEnumLastPart
  uint16_t data_offset;  // 0: no data
  const uint8_t* data;   // decoded: points into the datagram
  uint16_t data_length;  // runs to the end of the datagram
};
struct BrowserNameQuery {
  const char* name;  // decoded: points into the datagram (NUL-terminated there)
  uint16_t name_length;
  uint16_t query_type;  // BRWQUERY_*
  const uint8_t* payload;
  uint16_t payload_length;
};
struct BrowserNameQueryReply {
  uint16_t data_length;
  uint16_t data_offset;
  const uint8_t* data;  // decoded: the part of the data inside the datagram
  uint16_t data_in_datagram;
};
struct BrowserError {
  uint16_t status;
};

// Encoders: write the whole datagram into `out` (`size` bytes) and its length to `length`;
// false when it does not fit or a field cannot be carried. `sender` may be null (zero field).
bool BrowserEncodeWake(const BrowserAddress* sender, uint8_t* out, uint16_t size, uint16_t* length);
bool BrowserEncodeLocateMaster(const BrowserLocateMaster& m, uint8_t* out, uint16_t size,
                               uint16_t* length);
bool BrowserEncodeLocateMasterReply(const BrowserAddress* sender, const BrowserLocateMasterReply& m,
                                    uint8_t* out, uint16_t size, uint16_t* length);
bool BrowserEncodeEnumerate(const BrowserEnumerate& m, uint8_t* out, uint16_t size,
                            uint16_t* length);
// `version` 1 or 2; the data follow at offset 36 (data_offset is written as 36, or 0 with none).
bool BrowserEncodeEnumerateReply(const BrowserAddress* sender, uint8_t version,
                                 const BrowserEnumerateReply& m, uint8_t* out, uint16_t size,
                                 uint16_t* length);
bool BrowserEncodeNameQuery(const BrowserNameQuery& m, uint8_t* out, uint16_t size,
                            uint16_t* length);
// The data (4 skipped bytes, then the address) follow at offset 34.
bool BrowserEncodeNameQueryReply(const BrowserAddress* sender, const uint8_t* data,
                                 uint16_t data_length, uint8_t* out, uint16_t size,
                                 uint16_t* length);
bool BrowserEncodeMasterCheck(uint8_t* out, uint16_t size, uint16_t* length);
bool BrowserEncodeMasterCheckReply(const BrowserAddress* sender, uint8_t* out, uint16_t size,
                                   uint16_t* length);
bool BrowserEncodeError(const BrowserAddress* sender, const BrowserError& m, uint8_t* out,
                        uint16_t size, uint16_t* length);

// The header of a received datagram: true only when `received` holds at least the header, the
// length word equals `received` and both magic words match.
bool BrowserDecodeHeader(const uint8_t* data, uint16_t received, BrowserPacketHeader* header);
// Body decoders for a datagram whose header decoded; false when the datagram is too short for
// the command or an offset or length points outside it.
bool BrowserDecodeLocateMaster(const uint8_t* data, uint16_t length, BrowserLocateMaster* m);
bool BrowserDecodeLocateMasterReply(const uint8_t* data, uint16_t length,
                                    BrowserLocateMasterReply* m);
bool BrowserDecodeEnumerate(const uint8_t* data, uint16_t length, BrowserEnumerate* m);
bool BrowserDecodeEnumerateReply(const uint8_t* data, uint16_t length, BrowserEnumerateReply* m);
bool BrowserDecodeNameQuery(const uint8_t* data, uint16_t length, BrowserNameQuery* m);
bool BrowserDecodeNameQueryReply(const uint8_t* data, uint16_t length, BrowserNameQueryReply* m);
bool BrowserDecodeMasterCheck(const uint8_t* data, uint16_t length);
bool BrowserDecodeError(const uint8_t* data, uint16_t length, BrowserError* m);
