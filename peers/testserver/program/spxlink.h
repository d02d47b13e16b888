// The SPX side of the farscope-testserver program: a client of the machine's IPX/SPX driver
// reaches the server's socket 1090h as a TCP connection that carries whole SPX packets (the
// machine's loopback form of SPX, machine/ipxwire.h). This layer turns the packets into the
// session's byte stream and back: received data packets are handed on in order, the client's
// end of connection is the client's close, and the session's bytes go out in packets of at most
// kSpxLinkMaxData bytes. At the end the server terminates the connection with a packet of
// datastream type FEh before it closes, unless it resets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The data bytes of one packet the server sends: what a client's receive buffer of the usual
// OutBufLength holds.
inline constexpr uint16_t kSpxLinkMaxData = 512;

struct SpxLink {
  std::vector<uint8_t> in;   // received bytes not yet a whole packet
  std::vector<uint8_t> out;  // packets not yet taken by the socket
  uint16_t sequence = 0;
  bool ended = false;   // the client terminated, or sent what is no SPX packet
  bool broken = false;  // what came was no SPX stream
};

// Takes received bytes; appends the data of every whole packet to `data`. False once the client
// has ended the connection (its terminate, or a stream that is no SPX).
bool SpxLinkReceive(SpxLink* link, const uint8_t* bytes, size_t length, std::vector<uint8_t>* data);
// Queues up to kSpxLinkMaxData bytes of the session's output as one packet; the bytes taken.
size_t SpxLinkQueue(SpxLink* link, const uint8_t* data, size_t length);
// Queues the server's end of connection.
void SpxLinkQueueEnd(SpxLink* link);
