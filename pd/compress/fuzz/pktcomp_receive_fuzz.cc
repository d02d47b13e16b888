// The compression driver's receive side on hostile buffers (header byte, then raw bytes or an LZW
// stream), one end's dictionaries across all of them as on a connection, with two oracles: a
// buffer is either refused or expands into at most the room given, and the same bytes taken as
// plain data, compressed and expanded buffer by buffer, come back unchanged.
//
// Input: the room for each expansion (1 to 2048 bytes, as a connection's OutBufLength), then
// buffers, each a 16-bit little-endian length (cut to what is left) and its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pd/pktcompwire.h"

namespace {

struct Coders {
  std::unique_ptr<PktCompCompressorBlock> compressor{new PktCompCompressorBlock};
  std::unique_ptr<PktCompExpanderBlock> expander{new PktCompExpanderBlock};
  PktCompEnd end{};
  Coders() { PktCompEndInit(&end, compressor.get(), expander.get(), 0); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t room = static_cast<uint16_t>(1 + ((data[0] | data[1] << 8) & 0x7FF));
  data += 2;
  size -= 2;
  Coders hostile;
  Coders plain;
  std::vector<uint8_t> out(room);
  std::vector<uint8_t> stream(65535);
  std::vector<uint8_t> back(65535);
  while (size >= 2) {
    size_t n = data[0] | data[1] << 8;
    data += 2;
    size -= 2;
    if (n > size) n = size;
    const uint16_t length = static_cast<uint16_t>(n);

    if (length > 0) {
      PktCompReceived received{};
      const Status status = PktCompRead(&hostile.end, data, length, out.data(), room, &received);
      if ((status != STATUS_SUCCESS && received.length != 0) ||
          (received.bytes == out.data() && received.length > room) ||
          hostile.expander->state.next_code >= kLzwCodeLimit) {
        std::abort();
      }
      if (received.answer) PktCompMarker(&hostile.end);
    }

    // Plain data of up to 50000 bytes always fits 65535 bytes of 9-bit byte values.
    const uint16_t plain_length = length < 50000 ? length : 50000;
    uint16_t packed = 0;
    uint16_t unpacked = 0;
    if (LzwCompress(&plain.compressor->state, data, plain_length, stream.data(), 65535, &packed) !=
            STATUS_SUCCESS ||
        LzwExpand(&plain.expander->state, stream.data(), packed, back.data(), 65535, &unpacked) !=
            STATUS_SUCCESS ||
        unpacked != plain_length || !std::equal(data, data + plain_length, back.data())) {
      std::abort();
    }
    data += n;
    size -= n;
  }
  return 0;
}
