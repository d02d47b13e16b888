// The engine's start-up, driver loading and stacking, the channel table, the unload order and
// the engine's information classes, with the test drivers loaded from real module files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "enginefixture.h"

namespace {

using Log = std::vector<std::string>;

// A successful start is judged by what lands in host_: every library link the drivers are handed
// later, plus the module and unload entries. The null checks alone would pass on a wrong link, so
// the module link is also used for a real call, which reads back the module list.
TEST_F(EngineTest, StartUpFillsTheHostLinkAndListsTheClientModule) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_NE(eng_, nullptr);
  EXPECT_NE(host_.clib, nullptr);
  EXPECT_NE(host_.video, nullptr);
  EXPECT_NE(host_.kbd, nullptr);
  EXPECT_NE(host_.mouse, nullptr);
  EXPECT_NE(host_.xms, nullptr);
  EXPECT_NE(host_.memini, nullptr);
  EXPECT_NE(host_.module, nullptr);
  EXPECT_NE(host_.unload, nullptr);
  // The procedure count and instance of the host form are the host's; the engine leaves them.
  EXPECT_EQ(host_.proc_count, 0);
  EXPECT_EQ(host_.instance, nullptr);
  EXPECT_GT(host_.resident_paras, 0);

  // The client module heads the loaded-module list under the engine's own file facts.
  std::vector<uint8_t> list(kModuleListEntrySize);
  // The buffer holds exactly one entry, so needed coming back as kModuleListEntrySize means that
  // the client module is the only one listed after the start.
  uint16_t needed = 0;
  ASSERT_EQ(host_.module->ModuleList(list.data(), kModuleListEntrySize, &needed), STATUS_SUCCESS);
  EXPECT_EQ(needed, kModuleListEntrySize);
  // Entry fields are read byte by byte, low byte first, because the two-byte values lie at fixed
  // offsets in a raw byte buffer and are not read through a struct.
  EXPECT_EQ(list[4] | (list[5] << 8), 5);  // procedure count
  EXPECT_STREQ(reinterpret_cast<const char*>(&list[18]), "SESSCORE.DDL");
  // The engine's file is found under its plain name only when the current directory holds it.
  EXPECT_EQ(list[35] | (list[36] << 8), 0);

  // Without a host log the engine's own null log takes the lines: a refused name logs one.
  OpenSession();
  EXPECT_EQ(LoadPd("..\\TESTTD.DDL"), ERR_DDL_NOT_FOUND);
}

// A start that fails with no memory still leaves the unload entry in host_, although clib was
// never filled. A host therefore has to call unload after a failed start as well, and that call
// must work on a half-built engine.
TEST_F(EngineTest, StartUpWithoutDosMemoryForTheHeapFailsAndCanBeUnloaded) {
  EngineOptions options;
  options.exhaust_dos_memory = true;
  EXPECT_EQ(Start(options), ERR_NO_MEMORY);
  ASSERT_NE(host_.unload, nullptr);
  EXPECT_EQ(host_.clib, nullptr);
  EXPECT_EQ(host_.unload(&host_), STATUS_SUCCESS);
  // The unload has already run, so its entry is cleared and host_ no longer offers it for a second
  // call.
  host_.unload = nullptr;
}

// One full life of a session: the transport, two protocol drivers, the WinStation driver and two
// virtual drivers are loaded, connected and unloaded. The test drivers write each step into
// World().log, so the exact order of calls can be compared, and the log is cleared between phases
// so that each comparison sees one phase only.
TEST_F(EngineTest, StackChannelTableAndUnloadOrderShowInTheCallLog) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession();
  // The count before any driver is the baseline: it must grow by one per driver and return to this
  // value after the unload.
  const uint16_t listed = ListedModules();
  ASSERT_EQ(Apply(BuildImage({{"Farscope", {"KeyboardTimer=50"}}})), STATUS_SUCCESS);
  ASSERT_EQ(LoadPd("TESTTD.DDL"), STATUS_SUCCESS);
  ASSERT_EQ(LoadPd("TESTPD1.DDL"), STATUS_SUCCESS);
  ASSERT_EQ(LoadPd("TESTPD2.DDL"), STATUS_SUCCESS);
  ASSERT_EQ(LoadWd(), STATUS_SUCCESS);
  uint16_t result = 0;
  ASSERT_EQ(LoadVd("TESTVD2.DDL", &result), STATUS_SUCCESS);
  // TESTVD2 serves channels 3 and 5, so 5 comes back; TESTVD1 serves channel 9 alone and gives 9.
  EXPECT_EQ(result, 5);  // the highest channel taken
  ASSERT_EQ(LoadVd("TESTVD1.DDL", &result), STATUS_SUCCESS);
  EXPECT_EQ(result, 9);
  // Six modules are new: TESTTD, TESTPD1, TESTPD2, TESTWD, TESTVD2 and TESTVD1.
  EXPECT_EQ(ListedModules(), listed + 6);

  // Each protocol driver stacked on the one below, in the one stack link.
  EXPECT_EQ(World().log,
            (Log{"TESTTD load", "TESTTD open", "TESTPD1 load on TESTTD", "TESTPD1 open",
                 "TESTPD2 load on TESTPD1", "TESTPD2 open", "TESTWD load", "TESTWD open",
                 "TESTVD2 load", "TESTVD2 open", "TESTVD1 load", "TESTVD1 open"}));
  // The transport is opened with the same parameter block as the protocol drivers, hence three
  // opens for one transport and two protocol drivers.
  ASSERT_EQ(World().pd_opens.size(), 3u);
  for (const PdOpenParams& p : World().pd_opens) {
    EXPECT_EQ(p.module, host_.module);
    EXPECT_EQ(p.clib, host_.clib);
    EXPECT_EQ(p.memini, host_.memini);
    EXPECT_NE(p.log, nullptr);
    // The pointer itself is compared: drivers read the configuration image in place, so it has to
    // outlive them.
    EXPECT_EQ(p.fallback, image_.data());
    EXPECT_STREQ(p.ddl_directory, "C:\\FARSCOPE");
  }
  // The WinStation driver gets the stack's sums: 2+1+6 header, 1+0+3 trailer, 4+0+2 per buffer,
  // both flags; the stack's top link and the tables.
  const WdOpenParams& wd = World().wd_open;
  EXPECT_EQ(wd.header_reserve, 9);
  EXPECT_EQ(wd.trailer_reserve, 4);
  EXPECT_EQ(wd.per_buffer_reserve, 6);
  EXPECT_EQ(wd.flags, kStackOneMoreBuffer | kStackDoubles);
  // The driver gets the address of the engine's own link, not a copy, so whatever the engine later
  // writes into stack_link is what the driver sees.
  EXPECT_EQ(wd.stack_link, &state()->stack_link);
  EXPECT_EQ(wd.unused, nullptr);
  EXPECT_EQ(wd.reducer, nullptr);
  EXPECT_EQ(wd.kbd, host_.kbd);
  EXPECT_EQ(wd.video, host_.video);
  EXPECT_NE(wd.timer, nullptr);
  EXPECT_EQ(wd.fallback, image_.data());
  for (uint8_t b : wd.reserved) EXPECT_EQ(b, 0);
  ASSERT_EQ(World().vd_opens.size(), 2u);
  // Virtual drivers likewise get the address of the engine's wd_link, which is why the WinStation
  // driver has to be loaded before them.
  EXPECT_EQ(World().vd_opens[0].wd_link, &state()->wd_link);
  EXPECT_NE(World().vd_opens[0].eng_poll, nullptr);
  EXPECT_NE(World().vd_opens[0].eng_dispatch_event, nullptr);
  EXPECT_EQ(World().vd_opens[0].unused, nullptr);

  // Connecting hands the channel table over once: VD2 on channels 3 and 5, VD1 on 9.
  World().log.clear();
  ASSERT_EQ(eng_->EngConnect(1), STATUS_SUCCESS);
  EXPECT_EQ(World().log, (Log{"TESTWD set 9", "TESTWD set 20", "TESTWD set 3"}));
  // The connect makes three set calls; SetsOf picks out those of the channel table class, and
  // exactly one is expected.
  const std::vector<WdSetCall> table = SetsOf(WDINFO_CHANNEL_TABLE);
  ASSERT_EQ(table.size(), 1u);
  // The size is in bytes and covers the full table of 32 links, not just the channels in use.
  EXPECT_EQ(table[0].size, 32 * sizeof(ModuleLink*));
  auto* const* channels = static_cast<ModuleLink* const*>(table[0].buffer);
  for (int ch = 0; ch < 32; ++ch) {
    if (ch == 3 || ch == 5 || ch == 9) {
      ASSERT_NE(channels[ch], nullptr) << ch;
    } else {
      EXPECT_EQ(channels[ch], nullptr) << ch;
    }
  }
  // A driver on several channels has one link, entered once per channel. The unload walks the
  // table and must recognise the repeat, or TESTVD2 would be closed twice.
  EXPECT_EQ(channels[3], channels[5]);
  EXPECT_NE(channels[3], channels[9]);
  EXPECT_EQ(std::string(static_cast<const char*>(channels[9]->file_name)), "TESTVD1.DDL");
  EXPECT_EQ(eng_->EngConnect(1), ERR_ALREADY_CONNECTED);

  // Unloading: disconnect, the handle taken back, the virtual drivers (the one on two channels
  // once), the WinStation driver, then the stack from the top down to the transport.
  World().log.clear();
  // The session is still connected here, so the unload has to disconnect first: the two set calls
  // reach the WinStation driver before any driver is closed.
  ASSERT_EQ(eng_->EngUnloadDrivers(1), STATUS_SUCCESS);
  EXPECT_EQ(World().log, (Log{"TESTWD set 4", "TESTWD set 21", "TESTVD2 close", "TESTVD2 unload",
                              "TESTVD1 close", "TESTVD1 unload", "TESTWD close", "TESTWD unload",
                              "TESTPD2 close", "TESTPD2 unload", "TESTPD1 close", "TESTPD1 unload",
                              "TESTTD close", "TESTTD unload"}));
  // The cleared state and null links matter as much as the count: a link left behind would point
  // into a module that is no longer loaded.
  EXPECT_EQ(ListedModules(), listed);
  EXPECT_EQ(state()->state, 0);
  EXPECT_EQ(state()->channel_table, nullptr);
  EXPECT_EQ(state()->stack_link.procedures, nullptr);
  // Nothing is loaded now: a second unload does nothing, and the WinStation driver is gone.
  World().log.clear();
  EXPECT_EQ(eng_->EngUnloadDrivers(1), STATUS_SUCCESS);
  EXPECT_TRUE(World().log.empty());
  EXPECT_EQ(eng_->EngConnect(1), ERR_NO_WD_LOADED);
}

// A protocol driver needs a transport or another protocol driver beneath it. Loaded first, it is
// refused, and neither the module list nor the stack link keeps a trace of it.
TEST_F(EngineTest, ProtocolDriverWithNothingBelowIsRefused) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession();
  const uint16_t listed = ListedModules();
  EXPECT_EQ(LoadPd("TESTPD1.DDL"), ERR_INVALID_DDL_LOAD);
  EXPECT_EQ(ListedModules(), listed);
  EXPECT_EQ(state()->stack_link.procedures, nullptr);
  // The state bit is set also after a failure, so that the unload runs; it finds nothing.
  EXPECT_NE(state()->state & kEngStackLoaded, 0);
  EXPECT_EQ(eng_->EngUnloadDrivers(1), STATUS_SUCCESS);
  EXPECT_EQ(state()->state, 0);
}

// Unlike a virtual driver, a protocol driver whose open fails is not dropped at once. It stays on
// the stack, and the later unload closes and unloads it first, then the transport below it.
TEST_F(EngineTest, ProtocolDriverWhoseOpenFailsIsUnloadedWithTheStack) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession();
  World().protocol2_open_status = ERR_PD_ERROR;
  ASSERT_EQ(LoadPd("TESTTD.DDL"), STATUS_SUCCESS);
  EngDriverLoadRecord record{0, "TESTPD2.DDL", image_.data()};
  EXPECT_EQ(eng_->EngLoadPd(1, &record), ERR_PD_ERROR);
  EXPECT_EQ(record.result, 1);
  World().log.clear();
  EXPECT_EQ(eng_->EngUnloadDrivers(1), STATUS_SUCCESS);
  EXPECT_EQ(World().log, (Log{"TESTPD2 close", "TESTPD2 unload", "TESTTD close", "TESTTD unload"}));
}

// Virtual drivers that decline, fail, or serve no channel the table has.
TEST_F(EngineTest, VirtualDriverOpenOutcomes) {
  struct Case {
    // One bit per channel: 1u << 7 asks for channel 7.
    uint32_t mask;
    Status open_status;
    // The size of the channel table. With 8 the channels run from 0 to 7, so a driver asking for
    // channel 9 finds no place.
    uint16_t wd_channels;
    Status expected;
    bool closed;  // the driver was opened and is closed again
    const char* why;
  };
  const Case cases[] = {
      {1u << 7, ERR_VD_NOT_LOADED, 32, STATUS_SUCCESS, false, "declines by configuration"},
      {1u << 7, ERR_VD_DISABLED, 32, STATUS_SUCCESS, false, "disabled"},
      {1u << 7, ERR_BAD_DRIVER_CONFIG, 32, STATUS_SUCCESS, false, "bad configuration"},
      {1u << 7, ERR_NO_MEMORY, 32, ERR_NO_MEMORY, false, "no memory"},
      // A failed open leaves the driver out and the connection goes on; the log says why.
      {1u << 7, ERR_VD_ERROR, 32, STATUS_SUCCESS, false, "a failure of the driver's own"},
      {1u << 7, ERR_PD_ERROR, 32, STATUS_SUCCESS, false, "any other failure"},
      {0, STATUS_SUCCESS, 32, ERR_VD_NOT_FOUND, true, "no channel at all"},
      {1u << 9, STATUS_SUCCESS, 8, ERR_VD_NOT_FOUND, true, "a channel beyond the table"},
      {1u << 9, STATUS_SUCCESS, 32, ERR_VD_NOT_FOUND, true, "a channel another driver holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Every case runs a whole engine life inside one test, so the recorded world is reset before
    // each start; otherwise logs and settings of the previous case would leak into the next.
    ResetWorld();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    OpenSession();
    // The test drivers' behaviour is set before they are loaded, since loading is what runs their
    // open.
    World().wd_channel_count = c.wd_channels;
    World().vd[kTestVdThird] = {c.mask, c.open_status};
    ASSERT_EQ(LoadWd(), STATUS_SUCCESS);
    // TESTVD1 takes channel 9 first, so TESTVD3 asking for 9 collides with it.
    if (std::string(c.why) == "a channel another driver holds") {
      ASSERT_EQ(LoadVd("TESTVD1.DDL"), STATUS_SUCCESS);
    }
    const uint16_t listed = ListedModules();
    World().log.clear();
    // Starting from 0xFFFF proves that the engine writes the zero itself, also when the load
    // fails.
    uint16_t result = 0xFFFF;
    EXPECT_EQ(LoadVd("TESTVD3.DDL", &result), c.expected);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ListedModules(), listed);
    // A driver whose open failed is unloaded without a close. Only one that opened and then got no
    // channel is closed first.
    Log expected = {"TESTVD3 load", "TESTVD3 open"};
    if (c.closed) expected.push_back("TESTVD3 close");
    expected.push_back("TESTVD3 unload");
    EXPECT_EQ(World().log, expected);
    if (c.open_status != STATUS_SUCCESS) {
      // Each failed open is logged with its status in decimal, including the declines for which
      // the load itself reports success.
      const std::string line = "SESSCORE: virtual driver TESTVD3.DDL failed to open (" +
                               std::to_string(c.open_status) + ")";
      EXPECT_EQ(World().event_log, std::vector<std::string>{line});
    }
    // The rejected driver must not remain in the table, as its module is already unloaded. Entries
    // are either null or belong to TESTVD1.
    for (uint16_t ch = 0; ch < state()->channel_count; ++ch) {
      if (state()->channel_table[ch] != nullptr) {
        EXPECT_STREQ(state()->channel_table[ch]->file_name, "TESTVD1.DDL");
      }
    }
    // Ends this case's engine before the next start. GoogleTest calls TearDown once more after the
    // test body, so it has to cope with having run already.
    TearDown();
  }
}

// The empty log shows that the refusal comes before the driver's load entry is called.
TEST_F(EngineTest, VirtualDriverNeedsTheWinStationDriver) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession();
  EXPECT_EQ(LoadVd("TESTVD1.DDL"), ERR_NO_WD_LOADED);
  EXPECT_TRUE(World().log.empty());
}

TEST_F(EngineTest, ReducerIsLoadedWhenTheTransportCompresses) {
  struct Case {
    // Lines of the Transport section and, below, of the ZRA 3.0 section, from which the image for
    // each case is built.
    std::vector<std::string> transport;
    std::vector<std::string> zra;
    Status reducer_open;
    bool loaded;
    const char* why;
  };
  const Case cases[] = {
      {{"Compress=On"}, {"Reducer=TESTRED.DDL"}, STATUS_SUCCESS, true, "on"},
      {{"Compress=ON"}, {"Reducer=TESTRED.DDL"}, STATUS_SUCCESS, true, "any case"},
      {{"Compress=Off"}, {"Reducer=TESTRED.DDL"}, STATUS_SUCCESS, false, "off"},
      {{}, {"Reducer=TESTRED.DDL"}, STATUS_SUCCESS, false, "off by default"},
      {{"Compress=On"}, {"Reducer=MISSING.DDL"}, STATUS_SUCCESS, false, "a missing file"},
      {{"Compress=On"}, {}, STATUS_SUCCESS, false, "the default SHRINKC.DLL is not there"},
      {{"Compress=On"}, {"Reducer=TESTRED.DDL"}, ERR_NO_MEMORY, false, "its open fails"},
      {{"Compress=On"}, {"Reducer=..\\TESTRED.DDL"}, STATUS_SUCCESS, false, "a path is refused"},
      {{"Compress=On"}, {"Reducer=C:TESTRED.DDL"}, STATUS_SUCCESS, false, "a drive is refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ResetWorld();
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    OpenSession();
    World().reducer_open_status = c.reducer_open;
    // The configuration must be applied before LoadWd, because that call decides whether a reducer
    // is loaded and which file it comes from.
    ASSERT_EQ(Apply(BuildImage({{"Transport", c.transport}, {"ZRA 3.0", c.zra}})), STATUS_SUCCESS);
    const uint16_t listed = ListedModules();
    // Any failure of the reducer step leaves the reducer out; the WinStation driver loads.
    EXPECT_EQ(LoadWd(), STATUS_SUCCESS);
    EXPECT_EQ(World().wd_open.reducer, c.loaded ? TestReducerApi() : nullptr);
    // Two new modules with a reducer, one without. When the reducer's open fails, its module has
    // to be off the list again, so that case counts one.
    EXPECT_EQ(ListedModules(), listed + (c.loaded ? 2 : 1));
    World().log.clear();
    EXPECT_EQ(eng_->EngUnloadDrivers(1), STATUS_SUCCESS);
    Log expected;
    // The reducer is released ahead of the WinStation driver that was given its interface.
    if (c.loaded) expected = {"TESTRED close", "TESTRED unload"};
    expected.insert(expected.end(), {"TESTWD close", "TESTWD unload"});
    EXPECT_EQ(World().log, expected);
    TearDown();
  }
}

TEST_F(EngineTest, DriverFileNamesAreBareNamesInTheModuleDirectory) {
  struct Case {
    const char* directory;
    const char* file;
    Status expected;
  };
  const Case cases[] = {
      {"C:\\FARSCOPE", "TESTTD.DDL", STATUS_SUCCESS},
      {"C:\\FARSCOPE\\", "TESTTD.DDL", STATUS_SUCCESS},  // one separator when joined
      {"C:\\FARSCOPE\\", "testtd.ddl", STATUS_SUCCESS},
      {"C:\\FARSCOPE", "C:\\FARSCOPE\\TESTTD.DDL", ERR_DDL_NOT_FOUND},
      {"C:\\FARSCOPE", "..\\FARSCOPE\\TESTTD.DDL", ERR_DDL_NOT_FOUND},
      {"C:\\FARSCOPE", "SUB/TESTTD.DDL", ERR_DDL_NOT_FOUND},
      {"C:\\FARSCOPE", "C:TESTTD.DDL", ERR_DDL_NOT_FOUND},
      {"C:\\FARSCOPE", "..", ERR_DDL_NOT_FOUND},
      {"C:\\FARSCOPE", "", ERR_DDL_NOT_FOUND},
      {"C:\\FARSCOPE", "MISSING.DDL", ERR_DDL_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + " + " + c.file);
    ResetWorld();
    EngineOptions options;
    options.ddl_directory = c.directory;
    ASSERT_EQ(Start(options), STATUS_SUCCESS);
    OpenSession();
    EXPECT_STREQ(state()->ddl_directory, "C:\\FARSCOPE");
    EXPECT_STREQ(state()->client_directory, "c:\\farscope");
    EXPECT_EQ(LoadPd(c.file), c.expected);
    // A refused name must not reach any driver code: the log stays empty exactly when an error is
    // expected.
    EXPECT_EQ(World().log.empty(), c.expected != STATUS_SUCCESS);
    TearDown();
  }
}

// The name has 27 characters; the copy keeps the first 20 and turns each # into ~. It is held in a
// writable array, so a change made in the caller's text would show in the comparison.
TEST_F(EngineTest, OpenSessionCopiesTheClientNameWithoutTouchingTheCallersText) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  char name[] = "A#B#C-456789012345678901234";
  OpenSession(name);
  EXPECT_STREQ(name, "A#B#C-456789012345678901234");
  EXPECT_STREQ(state()->client_name, "A~B~C-45678901234567");  // 20 characters
}

TEST_F(EngineTest, QueryAndSetClassesAnswerAsTheyShould) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession();
  // Without the WinStation driver.
  uint8_t buffer[300] = {};
  struct Call {
    bool query;
    uint16_t info_class;
    uint16_t size;
    Status expected;
  };
  // The session handle and the unknown classes 99 and 8 are answered without any driver. The
  // handle takes two bytes, so a size of 1 is too small.
  const Call before[] = {
      {true, kEngQueryDriverError, sizeof(EngDriverError), ERR_NO_WD_LOADED},
      {true, kEngQueryServerName, 64, ERR_NO_WD_LOADED},
      {true, kEngQueryCacheSizes, 64, ERR_VD_NOT_LOADED},
      {true, kEngQuerySessionHandle, 1, ERR_BUFFER_TOO_SMALL},
      {true, kEngQuerySessionHandle, 2, STATUS_SUCCESS},
      {true, 99, 64, ERR_INVALID_REQUEST},
      {false, kEngSetReceiveHook, 4, ERR_NO_WD_LOADED},
      {false, kEngSetInputOn, 0, ERR_NO_WD_LOADED},
      {false, kEngSetClientType, 2, ERR_NO_WD_LOADED},
      {false, 8, 0, ERR_INVALID_REQUEST},
  };
  for (const Call& c : before) {
    SCOPED_TRACE(c.info_class);
    const Status status = c.query ? eng_->EngQueryInformation(1, c.info_class, buffer, c.size)
                                  : eng_->EngSetInformation(1, c.info_class, buffer, c.size);
    EXPECT_EQ(status, c.expected);
  }
  // All calls share one buffer and only the handle query succeeds, so the handle must still be
  // there after the later refusals.
  EXPECT_EQ(buffer[0] | (buffer[1] << 8), kEngSessionHandle);

  // With it, the set classes reach it under its own class numbers.
  ASSERT_EQ(LoadWd(), STATUS_SUCCESS);
  // 257 is 0x0101, so both bytes are nonzero and a value cut to one byte would not read 01 01.
  uint16_t value = 257;
  const EngReceiveHook hook = [](const uint8_t*, uint16_t) {};
  // The hook travels as the buffer pointer itself, with nothing copied from behind it. The size of
  // 4 is passed on unchanged, whatever a pointer takes on the test machine.
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetReceiveHook, reinterpret_cast<void*>(hook), 4),
            STATUS_SUCCESS);
  EXPECT_EQ(eng_->EngSetInformation(1, kEngClearReceiveHook, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetKeepScreen, &value, 2), STATUS_SUCCESS);
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetClientType, &value, 2), STATUS_SUCCESS);
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetClientFlagOn, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetClientFlagOff, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetInputOn, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetInputOn, nullptr, 0), STATUS_SUCCESS);  // no repeat
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetInputOff, nullptr, 0), STATUS_SUCCESS);
  const auto& sets = World().wd_sets;
  // Nine calls give eight sets: the second input-on finds the input already on and is not passed
  // down.
  ASSERT_EQ(sets.size(), 8u);
  EXPECT_EQ(sets[0].info_class, WDINFO_RECEIVE_HOOK_SET);
  EXPECT_EQ(sets[0].buffer, reinterpret_cast<void*>(hook));
  EXPECT_EQ(sets[0].size, 4);
  EXPECT_EQ(sets[1].info_class, WDINFO_RECEIVE_HOOK_CLEAR);
  EXPECT_EQ(sets[2].info_class, WDINFO_KEEP_SCREEN);
  EXPECT_EQ(Hex(sets[2].bytes), "01 01");
  EXPECT_EQ(sets[3].info_class, WDINFO_CLIENT_TYPE);
  EXPECT_EQ(sets[4].info_class, WDINFO_CLIENT_FLAG_ON);
  EXPECT_EQ(sets[5].info_class, WDINFO_CLIENT_FLAG_OFF);
  // The engine's input switch reaches the WinStation driver as its output switch.
  EXPECT_EQ(sets[6].info_class, WDINFO_OUTPUT_ON);
  EXPECT_EQ(sets[7].info_class, WDINFO_OUTPUT_OFF);

  // Hotkeys go to the keyboard library; a list shorter than its count is refused.
  uint16_t hotkeys[7] = {2, ENG_EVENT_HOTKEY1, 0x04, 0x3B, ENG_EVENT_HOTKEY2, 0x08, 0x3C};
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetHotkeys, hotkeys, sizeof hotkeys), STATUS_SUCCESS);
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetHotkeys, hotkeys, sizeof hotkeys - 1),
            ERR_INVALID_BUFFER_SIZE);
  // The size is right for one entry, 1 + 3 = 4 words, so the refusal comes from the entry's
  // contents and not its length.
  uint16_t bad[4] = {1, 777, 0, 0x3B};
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetHotkeys, bad, sizeof bad), ERR_INVALID_MODE);
}

TEST_F(EngineTest, VirtualDriverRequestsAreRoutedByChannelWithTheirBounds) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession();
  EXPECT_EQ(eng_->EngQueryInformation(1, kEngQueryCacheSizes, nullptr, 0), ERR_VD_NOT_LOADED);
  LoadAll();

  struct Request {
    // The head is four 16-bit words, 8 bytes, and the data follows directly. A request is valid
    // when its size covers 8 plus data_length: 8 + 3 = 11 passes, 8 + 4 = 12 does not fit in 11,
    // and 7 is shorter than the head alone. Spare bytes are allowed, as in the channel 9 case.
    EngVdRequest head;
    uint8_t data[4];
  };
  struct Case {
    bool set;
    uint16_t channel;
    uint16_t data_length;
    uint16_t size;
    Status expected;
    const char* id;  // the driver that answers, or null
  };
  const Case cases[] = {
      {true, 5, 3, 11, STATUS_SUCCESS, kTestVdTwo},
      {true, 3, 4, 12, STATUS_SUCCESS, kTestVdTwo},
      {false, 9, 2, 12, STATUS_SUCCESS, kTestVdOne},
      {true, 0, 3, 11, ERR_VD_NOT_FOUND, nullptr},         // no driver there
      {true, 32, 3, 11, ERR_VD_NOT_FOUND, nullptr},        // beyond the table
      {false, 999, 3, 11, ERR_VD_NOT_FOUND, nullptr},      // far beyond it
      {true, 5, 4, 11, ERR_INVALID_BUFFER_SIZE, nullptr},  // data beyond the request
      {true, 5, 0, 7, ERR_INVALID_BUFFER_SIZE, nullptr},   // shorter than the head
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    World().vd_calls.clear();
    Request r{{c.channel, 77, 0, c.data_length}, {0xA1, 0xA2, 0xA3, 0xA4}};
    const Status status = c.set ? eng_->EngSetInformation(1, kEngSetVdRequest, &r, c.size)
                                : eng_->EngQueryInformation(1, kEngQueryVdRequest, &r, c.size);
    EXPECT_EQ(status, c.expected);
    if (c.id == nullptr) {
      // A request that fails its checks must be stopped in the engine, before any driver sees it.
      EXPECT_TRUE(World().vd_calls.empty());
      continue;
    }
    // The driver gets the information request: its class, the request's data and length.
    ASSERT_EQ(World().vd_calls.size(), 1u);
    const VdCall& call = World().vd_calls[0];
    EXPECT_EQ(call.id, c.id);
    EXPECT_EQ(call.proc, c.set ? kProcSetInformation : kProcQueryInformation);
    EXPECT_EQ(call.info_class, 77);
    // The driver works directly on the caller's data behind the head, so a query's answer lands
    // there without a copy. It is told data_length, not the size of the whole request.
    EXPECT_EQ(call.buffer, r.data);
    EXPECT_EQ(call.size, c.data_length);
  }

  // The display driver's cache sizes come from the driver on channel 9.
  World().vd_calls.clear();
  uint8_t sizes[17] = {};
  ASSERT_EQ(eng_->EngQueryInformation(1, kEngQueryCacheSizes, sizes, sizeof sizes), STATUS_SUCCESS);
  ASSERT_EQ(World().vd_calls.size(), 1u);
  EXPECT_EQ(World().vd_calls[0].id, kTestVdOne);
  EXPECT_EQ(World().vd_calls[0].info_class, VDINFO_CACHE_SIZES);
  // The first and last of the 17 bytes are checked, so the driver must have been given the
  // caller's full size.
  EXPECT_EQ(sizes[0], 0xC0);
  EXPECT_EQ(sizes[16], 0xD0);
}

// A driver whose table stops before the set procedure, and whose query slot is empty: neither is
// called.
TEST_F(EngineTest, VirtualDriverRequestsNeedTheDriversProcedure) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession();
  ASSERT_EQ(LoadWd(), STATUS_SUCCESS);
  // Channel 7, a good open, a table of 7 procedures and an empty query slot. The two gaps give
  // different errors: an index beyond the table and a null entry.
  World().vd[kTestVdThird] = {1u << 7, STATUS_SUCCESS, 7, true};
  ASSERT_EQ(LoadVd("TESTVD3.DDL"), STATUS_SUCCESS);
  World().vd_calls.clear();
  struct {
    EngVdRequest head;
    uint8_t data[2];
  } r{{7, 77, 0, 2}, {1, 2}};
  // sizeof r is 8 + 2 = 10 and matches the data length, so the bounds check passes and the missing
  // procedure is what refuses the call.
  EXPECT_EQ(eng_->EngSetInformation(1, kEngSetVdRequest, &r, sizeof r), ERR_BAD_PROC_INDEX);
  EXPECT_EQ(eng_->EngQueryInformation(1, kEngQueryVdRequest, &r, sizeof r), ERR_VD_NOT_FOUND);
  EXPECT_TRUE(World().vd_calls.empty());
}

TEST_F(EngineTest, DriverErrorCopiesTheTenByteNameWithItsBound) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession();
  ASSERT_EQ(LoadWd(), STATUS_SUCCESS);
  DriverLastError& e = World().wd_last_error;
  std::memcpy(e.driver_name, "ABCDEFGHIJ", 10);  // the whole field, no NUL
  e.code = 4711;
  std::memset(e.text, 'x', sizeof e.text);  // no NUL either
  EngDriverError out;
  // The output is filled with a nonzero byte, so any terminator found in it was written by the
  // engine.
  std::memset(&out, 0x5A, sizeof out);
  EXPECT_EQ(eng_->EngQueryInformation(1, kEngQueryDriverError, &out, sizeof out - 1),
            ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(eng_->EngQueryInformation(1, kEngQueryDriverError, &out, sizeof out), STATUS_SUCCESS);
  // The engine has to add the NUL itself, which takes an eleventh byte after the ten of the name.
  EXPECT_STREQ(out.driver_name, "ABCDEFGHIJ");
  EXPECT_EQ(out.code, 4711);
  // The unterminated text is cut to 255 characters plus the NUL.
  EXPECT_EQ(std::strlen(out.text), 255u);
}

TEST_F(EngineTest, NamedDataFromTheServer) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession();
  ASSERT_EQ(LoadWd(), STATUS_SUCCESS);
  World().named_data = {{"VNTSRVR", "APPSRV01"}, {"VNTDOMN", "CORP"}};
  struct Case {
    uint16_t info_class;
    uint16_t size;
    Status expected;
    std::string text;
  };
  const Case cases[] = {
      {kEngQueryServerName, 64, STATUS_SUCCESS, "APPSRV01"},
      {kEngQueryServerDomain, 64, STATUS_SUCCESS, "CORP"},
      {kEngQueryServerUser, 64, ERR_DDL_NOT_FOUND, ""},  // the server sent no user name
      {kEngQueryServerName, 4, ERR_BUFFER_TOO_SMALL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info_class);
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(eng_->EngQueryInformation(1, c.info_class, buffer, c.size), c.expected);
    // On an error the text must read as empty although the buffer was filled with #, so the engine
    // writes a NUL at its start and leaves no partial name.
    EXPECT_EQ(std::string(buffer, strnlen(buffer, c.size)), c.text);
    EXPECT_EQ(buffer[c.size], '#');  // nothing beyond the caller's size
  }
}

}  // namespace
