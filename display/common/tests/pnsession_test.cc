// The display scenarios through a whole session in one process: the test server plays each
// scenario, its writes reach WSDRV over the loopback transport (whole, a byte at a time, in
// random cuts, and through the reducer), and WSDRV hands the display channel's packets to the
// order decoder as a virtual driver's channel input. The decoder makes the calls of the
// scenario's listing every time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "pnrecorder.h"
#include "serverlink.h"

namespace {

Status Input(void* context, uint16_t, const uint8_t* data, uint16_t length) {
  auto* session = static_cast<pntest::Session*>(context);
  session->Packet(data, length);
  return STATUS_SUCCESS;
}

pntest::Calls Listing(const std::string& name) {
  std::ifstream in(std::string(std::getenv("FARSCOPE_TESTDATA")) + "/" + name + ".calls");
  pntest::Calls calls;
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

TEST(PnSession, EveryDisplayScenarioReachesTheDecoderThroughWsdrv) {
  struct Cut {
    LinkCut cut;
    bool reducer;
  };
  const Cut cuts[] = {{LinkCut::kWhole, false},
                      {LinkCut::kSingle, false},
                      {LinkCut::kRandom, false},
                      {LinkCut::kRandom, true}};
  auto scenario = std::make_unique<TsScenario>();
  for (const char* name : {"sizes", "rectlists", "brushes", "scrblt", "fills", "modes", "split"}) {
    const std::string path = std::string(TESTSERVER_SCENARIOS) + "/display/" + name + ".scn";
    TsParseError error;
    ASSERT_TRUE(TsScenarioLoad(path.c_str(), scenario.get(), &error)) << error.message;
    const pntest::Calls expected = Listing(name);
    ASSERT_FALSE(expected.empty()) << name;
    for (const Cut& c : cuts) {
      SCOPED_TRACE(std::string(name) + (c.reducer ? ", reducer" : "") + ", cut " +
                   std::to_string(static_cast<int>(c.cut)));
      WdHarness h;
      WdHarnessOptions options;
      options.reducer = c.reducer;
      ASSERT_EQ(h.Start(options), STATUS_SUCCESS);
      TestVd vd;
      h.AddVd(&vd, kDisplayChannel, false);
      pntest::Session decoder;
      VdChannelRegistration registration{};
      registration.channel = kDisplayChannel;
      registration.driver_context = &decoder;
      registration.input = Input;
      ASSERT_EQ(h.Set(WDINFO_CHANNEL_REGISTER, &registration, sizeof registration), STATUS_SUCCESS);
      ServerLink link;
      ASSERT_TRUE(ServerLinkOpen(&link, &h, scenario.get(), c.cut, 7));
      ServerLinkConnect(&link);
      ServerLinkRun(&link, 100000);
      EXPECT_TRUE(TsSessionEnded(link.session));
      EXPECT_TRUE(TsSessionSucceeded(link.session));
      EXPECT_EQ(TsSessionReport(link.session)->compress_server, c.reducer);
      EXPECT_EQ(decoder.recorder.calls, expected);
      ServerLinkClose(&link);
    }
  }
}

}  // namespace
