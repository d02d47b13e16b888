/*
 * Converts between a session's byte stream and SPX packets, with all state held in the caller's
 * SpxLink. Received bytes gather in `in` until a packet is whole, and outgoing packets gather in
 * `out`. Data packets and the end packet draw their numbers from one counter.
 */
#include "spxlink.h"

#include <algorithm>

#include "machine/ipxwire.h"

namespace {

void QueuePacket(SpxLink* link, const uint8_t* data, uint16_t length, uint8_t datastream) {
  const size_t at = link->out.size();
  link->out.resize(at + kSpxPacketHeaderSize + length);
  SpxEncodeDataPacket(data, length, datastream, link->sequence++, link->out.data() + at);
}

}  // namespace

bool SpxLinkReceive(SpxLink* link, const uint8_t* bytes, size_t length,
                    std::vector<uint8_t>* data) {
  if (link->ended) return false;
  link->in.insert(link->in.end(), bytes, bytes + length);
  size_t used = 0;
  for (;;) {
    const int whole = SpxStreamNext(link->in.data() + used, link->in.size() - used);
    if (whole < 0) {
      link->ended = link->broken = true;
      break;
    }
    if (whole == 0) break;
    IpxHeader ipx{};
    SpxHeader spx{};
    SpxDecodePacket(link->in.data() + used, static_cast<size_t>(whole), &ipx, &spx);
    // Data from packets ahead of this one is already in `data`, so it counts even though the call
    // returns false.
    if (spx.datastream_type == kSpxEndOfConnection) {
      link->ended = true;
      break;
    }
    data->insert(data->end(), link->in.begin() + static_cast<long>(used + kSpxPacketHeaderSize),
                 link->in.begin() + static_cast<long>(used) + whole);
    used += static_cast<size_t>(whole);
  }
  link->in.erase(link->in.begin(), link->in.begin() + static_cast<long>(used));
  return !link->ended;
}

size_t SpxLinkQueue(SpxLink* link, const uint8_t* data, size_t length) {
  // The caller repeats the call with the rest: 1200 bytes become packets of 512, 512 and 176.
  const uint16_t n = static_cast<uint16_t>(std::min<size_t>(length, kSpxLinkMaxData));
  QueuePacket(link, data, n, 0);
  return n;
}

void SpxLinkQueueEnd(SpxLink* link) {
  QueuePacket(link, nullptr, 0, kSpxEndOfConnection);
}
