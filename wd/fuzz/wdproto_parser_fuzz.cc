// The command-stream parser alone, with its oracle: the same stream fed whole, a byte at a time
// and in cuts the input chooses gives the same commands.
//
// Input: a flags byte (bit 0: the client's stream, as the server reads it), the receive buffer's
// capacity (1 to 1024: a byte times 4, plus 1), the payload limit (16-bit little-endian, cut to
// the capacity), a seed byte for the cuts, then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wd/wdproto.h"

namespace {

struct Command {
  uint8_t code;
  std::vector<uint8_t> payload;
  bool operator==(const Command&) const = default;
};

struct Run {
  std::vector<Command> commands;
  uint16_t limit;
};

bool Record(void* context, uint8_t command, const uint8_t* payload, uint16_t length) {
  auto* run = static_cast<Run*>(context);
  // The parser never hands out a command code outside its table, nor a payload without bytes.
  if (command >= kWdCommandCount || (length != 0 && payload == nullptr)) std::abort();
  run->commands.push_back({command, std::vector<uint8_t>(payload, payload + length)});
  return true;
}

// The commands of `data` fed in pieces of the sizes `next` gives.
template <typename Next>
std::vector<Command> Parse(WdDirection direction, uint16_t capacity, uint16_t limit,
                           const uint8_t* data, size_t size, Next next) {
  std::vector<uint8_t> buffer(capacity);
  WdReceiveArea area{buffer.data(), static_cast<uint16_t>(buffer.size()),
                     static_cast<uint16_t>(limit < buffer.size() ? limit : buffer.size()), 0};
  WdStreamParser parser;
  WdParserReset(&parser);
  Run run{{}, area.limit};
  for (size_t at = 0; at < size;) {
    size_t n = next();
    if (n > size - at) n = size - at;
    if (WdParserFeed(&parser, direction, &area, data + at, static_cast<uint32_t>(n), Record,
                     &run) != n) {
      std::abort();  // the sink never stops it, so every byte is consumed
    }
    at += n;
  }
  return run.commands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const WdDirection direction = (data[0] & 1) != 0 ? kWdFromClient : kWdFromServer;
  const uint16_t capacity = static_cast<uint16_t>(1 + data[1] * 4);
  const uint16_t limit = static_cast<uint16_t>(data[2] | (data[3] << 8));
  uint32_t seed = data[4] * 2654435761u + 1;
  data += 5;
  size -= 5;
  const std::vector<Command> whole =
      Parse(direction, capacity, limit, data, size, [&] { return size; });
  const std::vector<Command> bytes =
      Parse(direction, capacity, limit, data, size, [] { return size_t{1}; });
  const std::vector<Command> cut = Parse(direction, capacity, limit, data, size, [&] {
    seed = seed * 1103515245u + 12345u;
    return size_t{1} + (seed >> 16) % 97;
  });
  if (whole != bytes || whole != cut) std::abort();
  return 0;
}
