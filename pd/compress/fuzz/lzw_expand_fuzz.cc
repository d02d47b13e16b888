// The LZW expander on hostile buffers, one dictionary across all of them as on a connection, with
// two oracles: a buffer is either refused or expands into at most the room given, and the same
// bytes taken as plain data, compressed and expanded buffer by buffer, come back unchanged.
//
// Input: the room for each expansion (1 to 2048 bytes, as a connection's OutBufLength), then
// buffers, each a 16-bit little-endian length (cut to what is left) and its bytes. The first byte
// of a buffer is a packet header as the driver reads it: bit 1 empties the dictionary first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pd/lzw.h"

namespace {

struct Coders {
  std::vector<LzwHashEntry> hash = std::vector<LzwHashEntry>(kLzwHashEntries);
  std::vector<LzwExpandEntry> table = std::vector<LzwExpandEntry>(kLzwExpandEntries);
  std::vector<uint8_t> stack = std::vector<uint8_t>(kLzwStackSize);
  LzwCompressor compressor{};
  LzwExpander expander{};
  Coders() {
    LzwCompressorInit(&compressor, hash.data());
    LzwExpanderInit(&expander, table.data(), stack.data());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t room = static_cast<uint16_t>(1 + ((data[0] | data[1] << 8) & 0x7FF));
  data += 2;
  size -= 2;
  Coders hostile;
  Coders plain;
  std::vector<uint8_t> out(room + 16);
  std::vector<uint8_t> stream(65535);
  std::vector<uint8_t> back(65536);
  while (size >= 2) {
    size_t n = data[0] | data[1] << 8;
    data += 2;
    size -= 2;
    if (n > size) n = size;
    const uint16_t length = static_cast<uint16_t>(n);

    if (length > 0 && (data[0] & 2)) LzwExpanderReset(&hostile.expander);
    uint16_t written = 0;
    const Status status =
        LzwExpand(&hostile.expander, data + (length > 0),
                  static_cast<uint16_t>(length - (length > 0)), out.data(), room, &written);
    if ((status != STATUS_SUCCESS && written != 0) || written > room ||
        hostile.expander.next_code >= kLzwCodeLimit) {
      std::abort();
    }

    // Plain data of up to 50000 bytes always fits 65535 bytes of 9-bit byte values.
    const uint16_t plain_length = length < 50000 ? length : 50000;
    uint16_t packed = 0;
    uint16_t unpacked = 0;
    if (LzwCompress(&plain.compressor, data, plain_length, stream.data(), 65535, &packed) !=
            STATUS_SUCCESS ||
        LzwExpand(&plain.expander, stream.data(), packed, back.data(), 65535, &unpacked) !=
            STATUS_SUCCESS ||
        unpacked != plain_length || !std::equal(data, data + plain_length, back.data())) {
      std::abort();
    }
    data += n;
    size -= n;
  }
  return 0;
}
