// The IPX, SPX and SAP packet decoders and the SPX stream's packet boundaries, with their oracle:
// what a decoder takes encodes back to the same bytes, a length it accepts lies within what
// arrived, and the stream read whole or cut anywhere finds the same packets.
//
// Input: the bytes, read as one packet by each decoder and as an SPX stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/ipxwire.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The whole packets of a stream, in order, and whether it broke.
std::vector<int> Packets(const uint8_t* data, size_t size, bool* broken) {
  std::vector<int> lengths;
  *broken = false;
  size_t at = 0;
  for (;;) {
    const int n = SpxStreamNext(data + at, size - at);
    if (n < 0) {
      *broken = true;
      break;
    }
    if (n == 0) break;
    Check(n >= kSpxPacketHeaderSize && n <= kIpxMaxPacket && static_cast<size_t>(n) <= size - at);
    lengths.push_back(n);
    at += static_cast<size_t>(n);
  }
  return lengths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t out[kSapAnswerSize];
  IpxHeader ipx{};
  if (IpxDecodeHeader(data, size, &ipx)) {
    Check(ipx.length >= kIpxHeaderSize && ipx.length <= size);
    IpxEncodeHeader(ipx, out);
    Check(std::memcmp(out, data, kIpxHeaderSize) == 0);
  }
  SpxHeader spx{};
  if (SpxDecodePacket(data, size, &ipx, &spx)) {
    Check(ipx.length >= kSpxPacketHeaderSize);
    SpxEncodeHeader(spx, out);
    Check(std::memcmp(out, data + kIpxHeaderSize, kSpxHeaderSize) == 0);
  }
  SapQuery q{};
  Check(SapDecodeQuery(data, size, &q) == (size >= kSapQuerySize));
  SapAnswer a{};
  if (SapDecodeAnswer(data, size, &a)) {
    SapEncodeAnswer(a, out);
    Check(std::memcmp(out, data, kSapAnswerSize) == 0);
  } else {
    Check(size < kSapAnswerSize);
  }
  // The stream: every prefix finds a prefix of the same packets.
  bool broken = false;
  const std::vector<int> whole = Packets(data, size, &broken);
  if (size > 0) {
    const size_t cut = data[0] % size;
    bool cut_broken = false;
    const std::vector<int> part = Packets(data, cut, &cut_broken);
    Check(part.size() <= whole.size());
    for (size_t i = 0; i < part.size(); ++i) Check(part[i] == whole[i]);
    if (cut_broken) Check(broken);
  }
  return 0;
}
