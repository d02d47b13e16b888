// Records the test server's scenario streams that the benchmarks replay: WSDRV over the loopback
// transport plays a scenario against the test server's session in this process, and what each
// side wrote is kept as a fixture file.
//
//   record_streams SCENARIO SERVER_OUT CLIENT_OUT
//
// SERVER_OUT receives every byte the server sent (its detect string, the handshake, the screen
// commands), CLIENT_OUT every byte the client sent (what a plain socket replays to the server).
//
//   record_streams --display SCENARIO OUT
//
// OUT receives the scenario's display-channel packets as the test server's order encoder wrote
// them for its session to send, each as a 16-bit little-endian length and its bytes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "engine/drvinfo.h"
#include "serverlink.h"
#include "testserver/scenario.h"

namespace {

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> DisplayPackets(const TsScenario& scenario) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < scenario.step_count; ++i) {
    const TsStep& step = scenario.steps[i];
    if (step.kind != kTsStepVcWrite || step.a != kDisplayChannel || step.data_length > 0xFFFF) {
      continue;
    }
    out.push_back(static_cast<uint8_t>(step.data_length));
    out.push_back(static_cast<uint8_t>(step.data_length >> 8));
    out.insert(out.end(), scenario.data + step.data, scenario.data + step.data + step.data_length);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool display = argc == 4 && std::strcmp(argv[1], "--display") == 0;
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: record_streams SCENARIO SERVER_OUT CLIENT_OUT\n"
                 "       record_streams --display SCENARIO OUT\n");
    return 2;
  }
  const char* path = display ? argv[2] : argv[1];
  auto scenario = std::make_unique<TsScenario>();
  TsParseError error{};
  if (!TsScenarioLoad(path, scenario.get(), &error)) {
    std::fprintf(stderr, "%s:%u: %s\n", path, error.line, error.message);
    return 1;
  }
  if (display) {
    const std::vector<uint8_t> packets = DisplayPackets(*scenario);
    if (packets.empty() || !WriteFile(argv[3], packets)) {
      std::fprintf(stderr, "record_streams: no display packets written\n");
      return 1;
    }
    std::printf("display %zu bytes\n", packets.size());
    return 0;
  }
  WdHarness h;
  if (h.Start() != STATUS_SUCCESS) {
    std::fprintf(stderr, "record_streams: the driver does not start\n");
    return 1;
  }
  ServerLink link;
  if (!ServerLinkOpen(&link, &h, scenario.get(), LinkCut::kWhole)) return 1;
  ServerLinkConnect(&link);
  ServerLinkRun(&link, 1000000);
  const bool ended = TsSessionEnded(link.session);
  ServerLinkClose(&link);
  if (!ended) {
    std::fprintf(stderr, "record_streams: the scenario did not run to its end\n");
    return 1;
  }
  if (!WriteFile(argv[2], link.served) || !WriteFile(argv[3], h.loop.sent)) {
    std::fprintf(stderr, "record_streams: the streams cannot be written\n");
    return 1;
  }
  std::printf("server %zu bytes, client %zu bytes\n", link.served.size(), h.loop.sent.size());
  return 0;
}
