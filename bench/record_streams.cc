// Records the test server's scenario streams that the benchmarks replay: WSDRV over the loopback
// transport plays a scenario against the test server's session in this process, and what each
// side wrote is kept as a fixture file.
//
//   record_streams SCENARIO SERVER_OUT CLIENT_OUT
//
// SERVER_OUT receives every byte the server sent (its detect string, the handshake, the screen
// commands), CLIENT_OUT every byte the client sent (what a plain socket replays to the server).
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "serverlink.h"
#include "testserver/scenario.h"

namespace {

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: record_streams SCENARIO SERVER_OUT CLIENT_OUT\n");
    return 2;
  }
  auto scenario = std::make_unique<TsScenario>();
  TsParseError error{};
  if (!TsScenarioLoad(argv[1], scenario.get(), &error)) {
    std::fprintf(stderr, "%s:%u: %s\n", argv[1], error.line, error.message);
    return 1;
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
