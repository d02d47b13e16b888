// A recording handler table for the order decoder: every drawing call and every body of the
// drawing code's orders becomes one line of text, so that tests and the fuzz target can compare
// what two decodings did.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/linesorder.h"
#include "display/pndecoder.h"

namespace pntest {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

struct Recorder {
  Calls calls;
  int refuse_slot = -1;  // a slot whose brush cannot be built
  // The line orders' memories and drawing, for their own readers (UseLineReaders).
  pnlines::LinesMemory lines_memory;
  std::unique_ptr<pnlines::LinesWork> lines_work = std::make_unique<pnlines::LinesWork>();
  pnlines::LinesTarget lines_target;
  __attribute__((format(printf, 2, 3))) void Add(const char* format, ...);
};

// The table: `context` is a Recorder. The drawing code's bodies read two bytes (a tag and a
// count n), then n bytes through Span in pieces of at most 3.
extern const PnHandlers kRecordingHandlers;

std::string Hex(const uint8_t* data, uint32_t n);

// Puts the line orders' own readers (display/linesorder.h) into `handlers` in place of test
// bodies: every stroke, pen, box and pointer exclusion of theirs becomes a line of `recorder`.
void UseLineReaders(PnHandlers* handlers, Recorder* recorder);

// The decoder fed `stream` in packets of the given sizes (the rest in one); its calls, with a
// line for every status that is not 0. A split session feeds them through a decoder for each
// range of codes instead, the high one for 16 colours only.
struct Session {
  Recorder recorder;
  PnHandlers handlers = kRecordingHandlers;
  PnDecoder decoder{&handlers};
  bool split = false;
  PnDecoder low{&handlers, PnCodes::kLow};
  PnDecoder high{&handlers, PnCodes::kHigh, true};
  explicit Session(bool line_readers = false, bool split_ranges = false) : split(split_ranges) {
    handlers.context = &recorder;
    if (line_readers) UseLineReaders(&handlers, &recorder);
    decoder.Open();
    low.Open();
    high.Open();
  }
  void Feed(const Bytes& stream, const std::vector<size_t>& cuts = {});
  void Packet(const uint8_t* data, size_t n);
};

Calls Decode(const Bytes& stream, const std::vector<size_t>& cuts = {}, bool line_readers = false);

}  // namespace pntest
