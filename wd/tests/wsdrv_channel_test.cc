// Virtual channels: numbers by name, the channel-row list, packets on the stream in both
// directions, channel control, and the virtual drivers' polls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pd/stack.h"
#include "wdharness.h"

namespace {

uint16_t Number(WdHarness& h, const char* name) {
  // 0x1234 is a number no case in NumbersByName expects, so an answer the driver did not write
  // would fail there. A name that gets no channel still returns success, with 0xFFFF as its
  // number.
  VdChannelQuery query{name, 0x1234};
  uint16_t length = 0;
  // The size is given as 6 and not as sizeof query, and the same 6 must come back as the length.
  EXPECT_EQ(h.Query(WDINFO_CHANNEL_NUMBER, &query, 6, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 6);
  return query.number;
}

WdModuleInfo Info(WdHarness& h) {
  Bytes record(2048);
  DriverModuleInfoRequest request{record.data(), static_cast<uint16_t>(record.size())};
  EXPECT_EQ(ModuleTable()->ModuleCallProc(&h.wd, kWdProcModuleInfo, &request), STATUS_SUCCESS);
  WdModuleInfo info{};
  // The record starts with its own length as a 16-bit word, which tells the decoder how much of
  // the 2048 bytes is filled.
  EXPECT_TRUE(WdModuleInfoDecode(record.data(), WdGetU16(record.data()), &info));
  return info;
}

TEST(WsdrvChannels, NumbersByName) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  struct Case {
    const char* name;
    uint16_t number;
  };
  // The order matters, because new names take numbers that are still free: THIRD gets 15, and
  // FOURTH gets 18 since 16 and 17 were given out further up. Case is ignored when matching, and
  // the eight-character name is refused with 0xFFFF.
  const Case cases[] = {
      {"vntscrn", 0},  {"VNTPN  ", 9},       {"VntLpt2", 2},  {"OEMOEM2", 16},
      {"VNTCLIP", 17}, {"TOOLONG8", 0xFFFF}, {"VNTCM  ", 12}, {"VNTCAM ", 13},
      {"THIRD", 15},   {"FOURTH", 18},       {"vntcm  ", 12},  // a listed name keeps its number
  };
  for (const Case& c : cases) EXPECT_EQ(Number(h, c.name), c.number) << c.name;
  WdModuleInfo info = Info(h);
  // Eleven cases less the refused name and the repeated "vntcm  " leave nine rows, in the order
  // first asked.
  ASSERT_EQ(info.channel_count, 9);  // each name listed once
  // A row keeps the spelling it was first asked with, here lower case; the later "vntcm  " does
  // not change row 5 either.
  EXPECT_STREQ(info.channels[0].name, "vntscrn");
  EXPECT_EQ(info.channels[1].number, 9);
  EXPECT_STREQ(info.channels[5].name, "VNTCM  ");
  EXPECT_EQ(info.channels[8].number, 18);
}

TEST(WsdrvChannels, TheRowListNeverPassesItsThirtyTwoRows) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  // The same built-in name asked 100 times, then more new names than free numbers.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Number(h, "VNTPN  "), 9);
  int given = 0;
  for (int i = 0; i < 40; ++i) {
    std::string name = "N";
    name += std::to_string(i);
    if (Number(h, name.c_str()) != 0xFFFF) ++given;
  }
  EXPECT_EQ(given, 17);  // 32 channels less the 15 built-in numbers
  // VNTPN has one row despite 100 queries, and the 17 numbered names add one each. The 23 names
  // that got no number add none.
  EXPECT_EQ(Info(h).channel_count, 18);
}

TEST(WsdrvChannels, PacketsOnTheStream) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  VdChannelRegistration r{};
  r.channel = 10;
  // The registration is filled in by the driver: the output pointer and the reserve, begin, append
  // and commit routines used below come back in r.
  ASSERT_EQ(h.Set(WDINFO_CHANNEL_REGISTER, &r, sizeof r), STATUS_SUCCESS);
  struct Case {
    uint16_t length;
    Bytes header;
  };
  // One data byte has a command of its own without a count. Otherwise the count includes the
  // channel byte: 254 bytes give 255, which still fits one byte, while 255 give 256 and need the
  // long form, low byte first. For 1000 bytes the count is 1001, or 0x3E9, sent as E9 03.
  const Case cases[] = {
      {1, {0x2F, 10}},
      {2, {0x30, 3, 10}},
      {254, {0x30, 0xFF, 10}},
      {255, {0x31, 0x00, 0x01, 10}},
      {1000, {0x31, 0xE9, 0x03, 10}},
  };
  for (const Case& c : cases) {
    h.loop.sent.clear();
    Bytes data(c.length, 0x77);
    // The 4 covers the longest header: command, two count bytes and channel.
    ASSERT_EQ(r.reserve(r.output, static_cast<uint16_t>(c.length + 4)), STATUS_SUCCESS);
    ASSERT_EQ(r.begin(r.output, 10, c.length), STATUS_SUCCESS);
    ASSERT_EQ(r.append(r.output, data.data(), c.length), STATUS_SUCCESS);
    ASSERT_EQ(r.commit(r.output), STATUS_SUCCESS);
    Bytes want = c.header;
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(h.loop.sent, want) << c.length;
  }
  // A packet without data, and a channel beyond the table, are refused before anything is
  // written.
  h.loop.sent.clear();
  EXPECT_EQ(r.begin(r.output, 10, 0), ERR_INVALID_PARAMETER);
  EXPECT_EQ(r.begin(r.output, 32, 5), ERR_INVALID_PARAMETER);
  EXPECT_EQ(r.commit(r.output), STATUS_SUCCESS);
  EXPECT_TRUE(h.loop.sent.empty());
  // A credit: reserve 4, the 4 bytes, commit.
  const uint8_t credit[4] = {WDCMD_VC_CREDIT, 10, 0x00, 0x02};
  // No begin here, because begin writes the header of a data packet; append sends these bytes as
  // they are.
  ASSERT_EQ(r.reserve(r.output, 4), STATUS_SUCCESS);
  ASSERT_EQ(r.append(r.output, credit, 4), STATUS_SUCCESS);
  ASSERT_EQ(r.commit(r.output), STATUS_SUCCESS);
  EXPECT_EQ(h.loop.sent, Bytes(credit, credit + 4));
  // A registration for a channel beyond the table is refused.
  VdChannelRegistration bad{};
  bad.channel = 32;
  EXPECT_EQ(h.Set(WDINFO_CHANNEL_REGISTER, &bad, sizeof bad), ERR_INVALID_PARAMETER);
}

TEST(WsdrvChannels, IncomingDataAndControl) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  TestVd seven, nine;
  h.AddVd(&seven, 7);
  h.AddVd(&nine, 9, false);  // a driver without an input routine
  ASSERT_TRUE(h.Handshake());
  // Drops what the handshake itself set, so only the control packet below is looked at.
  nine.sets.clear();
  // Packets for channel 7 are mixed with ones that have no taker: data for 9, which has no input
  // routine, and data and control for the empty channel 12. The parser must use up each of these,
  // and the credit, at its exact length, or the last packet for 7 would not arrive as 0x99.
  h.ServerSend({WDCMD_VC_WRITE_SHORT,
                7,
                0xAB,
                WDCMD_VC_WRITE,
                3,
                7,
                1,
                2,
                WDCMD_VC_WRITE_SHORT,
                9,
                0xCD,
                WDCMD_VC_WRITE_SHORT,
                12,
                0x01,
                WDCMD_VC_CONTROL,
                9,
                0x05,
                WDCMD_VC_CONTROL,
                12,
                0x05,
                WDCMD_VC_CREDIT,
                7,
                0x10,
                0x00,
                WDCMD_VC_WRITE_LONG,
                2,
                0,
                7,
                0x99});
  h.PollAll(4);
  ASSERT_EQ(seven.input.size(), 3u);
  EXPECT_EQ(seven.input[0], (std::pair<uint16_t, Bytes>{7, {0xAB}}));
  EXPECT_EQ(seven.input[1], (std::pair<uint16_t, Bytes>{7, {1, 2}}));
  EXPECT_EQ(seven.input[2], (std::pair<uint16_t, Bytes>{7, {0x99}}));
  ASSERT_EQ(nine.CountSets(VDINFO_CHANNEL_CONTROL), 1);
  for (const TestVd::Set& s : nine.sets) {
    if (s.info_class == VDINFO_CHANNEL_CONTROL) {
      // The driver is told the channel first and then the control byte.
      EXPECT_EQ(s.data, (Bytes{9, 5}));
    }
  }
}

TEST(WsdrvChannels, ADriverOnTwoChannelsIsPolledAndDisconnectedOnce) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  TestVd both, single;
  h.AddVd(&both, 3);
  // The slot is set directly, without a second registration, so two channels share one link. It
  // must happen before Handshake, which gives the table to the driver.
  h.channels[4] = &both.link;
  h.AddVd(&single, 20);
  ASSERT_TRUE(h.Handshake(6, 3));
  // The handshake polls the drivers too, so only the difference across one poll is compared.
  int polls = both.polls;
  int single_polls = single.polls;
  h.Poll();
  EXPECT_EQ(both.polls - polls, 1);
  EXPECT_EQ(single.polls - single_polls, 1);
  h.ServerSend({WDCMD_TERMINATE, 1, 1});  // a version-3 server: disconnect at once
  h.PollAll(3);
  EXPECT_EQ(both.CountSets(VDINFO_DISCONNECT), 1);
  EXPECT_EQ(single.CountSets(VDINFO_DISCONNECT), 1);
}

TEST(WsdrvChannels, CacheLimitsGoToTheDisplayDriverAtTheInitRequest) {
  WdHarness h;
  WdHarnessOptions o;
  // Assigning the settings replaces the default list, so the zero TTY delay has to be repeated.
  o.settings = {"ConnectTTYDelay=0", "LowMemReserve=1000", "XmsReserve=1024"};
  ASSERT_EQ(h.Start(o), STATUS_SUCCESS);
  TestVd display;
  h.AddVd(&display, 9);
  ASSERT_TRUE(h.Handshake());
  ASSERT_EQ(display.CountSets(VDINFO_CACHE_LIMITS), 1);
  for (const TestVd::Set& s : display.sets) {
    if (s.info_class != VDINFO_CACHE_LIMITS) continue;
    // Checked with ASSERT because the reads below would otherwise run past a shorter buffer.
    ASSERT_EQ(s.data.size(), 277u);
    uint32_t xms = WdGetU32(&s.data[0]);
    uint32_t heap = WdGetU32(&s.data[4]);
    // XmsReserve counts in bytes: 15360 KB are 15,728,640 bytes, and less 1024 that leaves
    // 15,727,616.
    EXPECT_EQ(xms, 15360u * 1024 - 1024);
    EXPECT_GT(heap, 0u);
  }
  // The display driver's presence is in the module information.
  EXPECT_EQ(Info(h).flags & kWdInfoDisplayDriver, kWdInfoDisplayDriver);
}

}  // namespace
