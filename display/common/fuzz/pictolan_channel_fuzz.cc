// The display channel's input into the order decoder: the server's channel writes enter WSDRV
// after the handshake (the reducer off), which hands each packet of the display channel to the
// decoder as a virtual driver's channel input, with the recording handler table in place of the
// drawing code (the line orders read by their own readers, their strokes recorded). Oracle: when
// no packet was out of sync, the same stream decoded whole and in 1-byte packets gives the same
// calls.
//
// Input: a byte n (every channel write carries n + 1 bytes of the stream; the last one what is
// left), then the display stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pnrecorder.h"
#include "wdharness.h"

namespace {

struct Live {
  pntest::Session session{true};  // the line orders read by their own readers
  pntest::Bytes stream;
  bool out_of_sync = false;
};

Status Input(void* context, uint16_t, const uint8_t* data, uint16_t length) {
  auto* live = static_cast<Live*>(context);
  live->stream.insert(live->stream.end(), data, data + length);
  const Status status = live->session.decoder.Input(data, length);
  if (status != STATUS_SUCCESS) {
    live->session.recorder.Add("status %u", status);
    live->out_of_sync = true;
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 16384) return 0;
  const size_t packet = data[0] + 1u;
  data += 1;
  size -= 1;

  WdHarness h;
  if (h.Start() != STATUS_SUCCESS) return 0;
  TestVd vd;
  h.AddVd(&vd, kDisplayChannel, false);
  Live live;
  VdChannelRegistration registration{};
  registration.channel = kDisplayChannel;
  registration.driver_context = &live;
  registration.input = Input;
  h.Set(WDINFO_CHANNEL_REGISTER, &registration, sizeof registration);
  if (!h.Handshake()) return 0;

  Bytes writes;
  uint8_t command[300];
  for (size_t at = 0; at < size; at += packet) {
    const size_t n = size - at < packet ? size - at : packet;
    WdWriter w;
    WdWriterInit(&w, command, sizeof command);
    if (!WdPutVcWrite(&w, kDisplayChannel, data + at, static_cast<uint16_t>(n))) std::abort();
    writes.insert(writes.end(), command, command + w.length);
  }
  h.ServerSend(writes);
  h.PollAll(static_cast<int>(size / packet) + 16);

  if (live.stream != pntest::Bytes(data, data + size)) std::abort();
  if (!live.out_of_sync) {
    if (pntest::Decode(live.stream, {}, true) != live.session.recorder.calls) std::abort();
    const std::vector<size_t> ones(live.stream.size() - 1, 1);
    if (pntest::Decode(live.stream, ones, true) != live.session.recorder.calls) std::abort();
  }
  return 0;
}
