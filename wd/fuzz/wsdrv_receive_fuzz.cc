// The whole receive path of the WinStation driver: the server's bytes enter WSDRV through the
// loopback transport's poll, as in a session, in the phase and with the chunking the input
// chooses. Two test virtual drivers take channel input.
//
// Input: a mode byte, the server's two reducer powers, then chunks, each a length byte n and
// n + 1 bytes.
//   mode bit 0     the reducer is loaded beside the driver
//   mode bits 1-2  0: the TTY phase; 1: after the detect string (the handshake is the server's
//                  to send); 2, 3: after the whole handshake (the session)
//   mode bit 3     in the session with the reducer: each chunk is a plain command stream that the
//                  server's compressor turns into one block first (the expander then feeds the
//                  parser with what the input chose), else the chunks go out as they are
//   mode bit 4     the transport holds every written buffer (the driver runs out of buffers)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pd/reducer.h"
#include "wdharness.h"

namespace {

constexpr uint16_t kChannels[] = {1, 5};

// The server's compressor for the mode that sends plain streams as blocks.
class ServerCompressor {
 public:
  explicit ServerCompressor(uint8_t power) : api_(ReducerTable()) {
    const uint32_t history = power < kReducerHistoryBits ? power : kReducerHistoryBits;
    memory_.resize(api_->ReducerCompressorSize(kReducerMinPower, static_cast<uint8_t>(history)));
    api_->ReducerInitCompressor(&state_, kReducerMinPower, history, memory_.data(), 0);
    payload_ = 1u << history;
  }
  // The block for `bytes` (cut to what one block carries).
  Bytes Block(const uint8_t* bytes, size_t size) {
    size = size < payload_ ? size : payload_;
    Bytes buffer(kReducerBlockHeaderSize + payload_ + kReducerTokenSlack);
    OutBuf out{};
    out.memory = buffer.data();
    out.data = buffer.data() + kReducerBlockHeaderSize;
    out.capacity = static_cast<uint16_t>(payload_ + kReducerTokenSlack);
    out.length = static_cast<uint16_t>(size);
    std::copy(bytes, bytes + size, out.data);
    uint32_t consumed = 0;
    if (ReducerCompressBuffer(api_, &state_, &out, &consumed) != STATUS_SUCCESS) return {};
    return Bytes(out.data, out.data + out.length);
  }

 private:
  const ReducerApi* api_;
  ReducerState state_{};
  std::vector<uint8_t> memory_;
  uint32_t payload_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const bool reducer = (mode & 1) != 0;
  const int phase = (mode >> 1) & 3;
  const bool compress = reducer && phase >= 2 && (mode & 8) != 0;
  const uint8_t c2s_power = data[1];
  // A plain stream is compressed at a power the expander takes; otherwise the server may offer
  // anything.
  const uint8_t s2c_power =
      compress ? static_cast<uint8_t>(kReducerMinPower + data[2] % 6) : data[2];
  data += 3;
  size -= 3;

  WdHarness h;
  WdHarnessOptions options;
  options.reducer = reducer;
  if (h.Start(options) != STATUS_SUCCESS) return 0;
  TestVd vds[2];
  for (int i = 0; i < 2; ++i) h.AddVd(&vds[i], kChannels[i]);
  if (phase == 0) {
    h.Connect();
  } else if (phase == 1) {
    h.Detect();
  } else {
    h.Handshake(6, 6, c2s_power, s2c_power);
  }
  h.loop.hold = (mode & 16) != 0;

  ServerCompressor compressor(s2c_power);
  size_t chunks = 0;
  while (size > 0) {
    const size_t n = data[0] + 1u;
    const size_t take = n < size - 1 ? n : size - 1;
    if (take == 0) break;
    const uint8_t* chunk = data + 1;
    h.ServerSend(compress ? compressor.Block(chunk, take) : Bytes(chunk, chunk + take));
    data += take + 1;
    size -= take + 1;
    ++chunks;
  }
  h.PollAll(static_cast<int>(chunks) + 16);
  return 0;
}
