/*
 * Turns a scenario script into the byte packets it writes on the display channel, can cut those
 * bytes at other places, and feeds them to a decoder. Bytes keep their order throughout, so a
 * recut stream differs from the loaded one only in its packet boundaries.
 */
#include "render.h"

#include <algorithm>
#include <memory>

#include "engine/drvinfo.h"
#include "testserver/scenario.h"

namespace vesa256 {

bool DisplayPackets(const std::string& name, std::vector<Packet>* packets, std::string* error) {
  packets->clear();
  auto scenario = std::make_unique<TsScenario>();
  const std::string path = std::string(TESTSERVER_SCENARIOS) + "/display/" + name + ".scn";
  TsParseError parse;
  if (!TsScenarioLoad(path.c_str(), scenario.get(), &parse)) {
    *error = parse.message;
    return false;
  }
  for (uint32_t i = 0; i < scenario->step_count; ++i) {
    const TsStep& step = scenario->steps[i];
    if (step.kind != kTsStepVcWrite || step.a != kDisplayChannel) continue;
    // The bytes are copied out, since the scenario that holds them is freed on return.
    packets->emplace_back(scenario->data + step.data,
                          scenario->data + step.data + step.data_length);
  }
  // A scenario that loads but has no display writes also fails, so a test cannot pass on an empty
  // stream.
  if (packets->empty()) *error = path + " sends nothing on the display channel";
  return !packets->empty();
}

// Ten bytes with first 3 and piece 4 become packets of 3, 4 and 3. A piece of 0 would never end
// the loop while bytes remain.
std::vector<Packet> Recut(const std::vector<Packet>& packets, size_t first, size_t piece) {
  Packet whole;
  for (const Packet& p : packets) whole.insert(whole.end(), p.begin(), p.end());
  std::vector<Packet> out;
  size_t at = 0;
  if (first != 0) {
    out.emplace_back(whole.begin(), whole.begin() + std::min(first, whole.size()));
    at = out.back().size();
  }
  while (at < whole.size()) {
    const size_t n = std::min(piece, whole.size() - at);
    out.emplace_back(whole.begin() + at, whole.begin() + at + n);
    at += n;
  }
  return out;
}

uint32_t Play(DrawFixture& f, const std::vector<Packet>& packets) {
  uint32_t out_of_sync = 0;
  for (const Packet& p : packets) {
    // A channel packet is at most 65,535 bytes: a longer one goes in several.
    for (size_t at = 0; at < p.size(); at += 0xFFFF) {
      const auto n = static_cast<uint16_t>(std::min<size_t>(0xFFFF, p.size() - at));
      // A failure is counted per call and feeding goes on; an empty packet makes no call.
      if (f.decoder().Input(p.data() + at, n) != STATUS_SUCCESS) ++out_of_sync;
    }
  }
  return out_of_sync;
}

}  // namespace vesa256
