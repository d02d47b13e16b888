// TRSPX: the transport over one SPX connection of the NetWare IPX/SPX driver, reached through
// the IPX call gate (net/ipxgate.h). Settings: [SPX] Address (a server name, which the name
// resolver turns into an IPX address, or the hexadecimal IPX address itself), [Farscope]
// ClientName. The server listens on socket 1090h.
//
// Received packets complete into the device record's completed-receive list through the
// module's event-service routine (interrupt-time code: it only appends); the poll takes the head
// with interrupts off, hands the data up and posts the ECB again. Every output buffer carries
// its ECB in its per-buffer room and its 42 header bytes in front of its data. Failures are
// latched as the codes of the message table (every code is kept).
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "net/ipxgate.h"
#include "net/resolver.h"
#include "net/tdframe.h"

inline constexpr uint16_t kTrSpxTransportType = 2;
inline constexpr char kTrSpxSection[] = "SPX";
inline constexpr uint16_t kTrSpxReceiveEcbs = 10;
// The longest any wait for the driver takes (a connection, a cancel, a terminate).
inline constexpr uint32_t kTrSpxWaitMs = 30000;

// Codes of the message table the transport latches itself.
inline constexpr uint16_t kTrSpxNoServer = 0xA001;      // no address for the server
inline constexpr uint16_t kTrSpxNotAvailable = 0xA2ED;  // the server does not answer
inline constexpr uint16_t kTrSpxTerminated = 0xA3EC;    // the host terminated the connection
inline constexpr uint16_t kTrSpxAbnormalEnd = 0xA3ED;   // the connection ended abnormally
inline constexpr uint16_t kTrSpxOverflow = 0xA3FD;      // packet overflow (a cut packet)
inline constexpr uint16_t kTrSpxNoAck = 0xA400;         // the session did not start in time
inline constexpr uint16_t kTrSpxBadBuffer = 0xA2FD;     // no room for the headers or the ECB

// The device record (the context's device data), in the machine's memory with the module.
struct SpxDevice {
  NrNameRecord name;  // the server name; the resolved IPX address at `name.address`
  uint16_t socket;    // as the driver gave it
  uint16_t connection;
  uint8_t ecbs[kTrSpxReceiveEcbs][kIpxEcbSize];
  uint8_t headers[kTrSpxReceiveEcbs][kSpxPacketHeaderSize];
  uint8_t* buffers[kTrSpxReceiveEcbs];  // OutBufLength bytes each
  uint32_t completed;                   // far pointer (offset low) to the first completed ECB
  // The ECB and header of a connect or terminate.
  uint8_t control_ecb[kIpxEcbSize];
  uint8_t control_header[kSpxPacketHeaderSize];
  uint8_t internetwork[kIpxNetworkNodeSize];  // this machine's network and node
  IpxGate gate;
  machine::FarPtr esr;  // the event-service routine's entry in the module's image
  bool esr_placed;
};

struct TrSpxData {
  TdModule td;
  SpxDevice device;
};

// Driver completion codes as the message table's codes.
uint16_t TrSpxReceiveCode(uint8_t completion);
uint16_t TrSpxSendCode(uint8_t completion);
uint16_t TrSpxConnectCode(uint8_t completion);

const machine::ModuleDescriptor* TrSpxModule();
