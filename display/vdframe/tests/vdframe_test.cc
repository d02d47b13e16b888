// The virtual-driver framework against a fake WinStation driver and a recording driver.
#include "display/vdframe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The fake WinStation driver: its own instance, the answer it gives to the channel-number
// query, and what it saw.
struct FakeWd {
  // The defaults describe a successful binding to channel 9; a test changes them before the open
  // to get another answer.
  Status number_status = STATUS_SUCCESS;
  uint16_t number = 9;
  std::vector<uint16_t> classes;
  std::vector<void*> instances;
  std::string queried_name;
  VdChannelRegistration registration{};
};

// A made-up address that is compared and never followed; the routines below ignore their context.
WdOutputContext* const kOutput = reinterpret_cast<WdOutputContext*>(0x5678);
// The four output routines do nothing. They are separate functions so that a test can see by
// address whether each one landed in its own field.
Status Reserve(WdOutputContext*, uint16_t) {
  return 0;
}
Status Append(WdOutputContext*, const void*, uint16_t) {
  return 0;
}
Status Commit(WdOutputContext*) {
  return 0;
}
Status Begin(WdOutputContext*, uint16_t, uint16_t) {
  return 0;
}

// Takes its state from the instance it is called with, so the tests also depend on the framework
// passing the WinStation driver's instance and not the virtual driver's.
Status WdQuery(void* instance, void* argument) {
  auto* wd = static_cast<FakeWd*>(instance);
  auto* request = static_cast<DriverInfoRequest*>(argument);
  wd->classes.push_back(request->info_class);
  wd->instances.push_back(instance);
  if (request->info_class == WDINFO_CHANNEL_NUMBER) {
    auto* query = static_cast<VdChannelQuery*>(request->buffer);
    wd->queried_name.assign(query->name, 7);
    // The number is written even when the status is an error, which lets a test check that the
    // error wins over a usable number.
    query->number = wd->number;
    return wd->number_status;
  }
  // An arbitrary status that a test can recognise when VdCallWd hands it back.
  return 77;
}

Status WdSet(void* instance, void* argument) {
  auto* wd = static_cast<FakeWd*>(instance);
  auto* request = static_cast<DriverInfoRequest*>(argument);
  wd->classes.push_back(request->info_class);
  wd->instances.push_back(instance);
  if (request->info_class == WDINFO_CHANNEL_REGISTER) {
    auto* registration = static_cast<VdChannelRegistration*>(request->buffer);
    // Copied before the answer overwrites the output fields, so the tests see what the framework
    // sent.
    wd->registration = *registration;
    registration->output = kOutput;
    registration->reserve = Reserve;
    registration->append = Append;
    registration->commit = Commit;
    registration->begin = Begin;
  }
  return STATUS_SUCCESS;
}

const ModuleProc kWdProcs[8] = {nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, WdQuery, WdSet};

Status Input(void*, uint16_t, const uint8_t*, uint16_t) {
  return 0;
}

// The recording driver: its hooks bind it to "VNTPN  " and report what they were given.
struct Driver {
  // Must stay the first member: the hooks get a VdModule pointer and cast it to Driver.
  VdModule vd;
  uint16_t channel = 0xEEEE;
  Status bind_status = 0;
  Status open_result = 0;
  VdChannelOutput output{};
  std::vector<uint16_t> queried;
};

// A failed binding returns before the registration, so the WinStation driver then sees one call
// instead of two. With both steps done, open_result decides the status, which lets a test fail an
// open whose channel is already bound.
Status OpenHook(VdModule* module, VdOpenParams* params) {
  auto* driver = reinterpret_cast<Driver*>(module);
  driver->bind_status = VdBindChannel(module, params, "VNTPN  ", &driver->channel);
  if (driver->bind_status != STATUS_SUCCESS) return driver->bind_status;
  const Status status = VdRegisterChannel(module, driver->channel, Input, &driver->output);
  return status != STATUS_SUCCESS ? status : driver->open_result;
}

Status QueryHook(VdModule* module, DriverInfoRequest* request) {
  reinterpret_cast<Driver*>(module)->queried.push_back(request->info_class);
  return 55;
}

// Open and query are the two hooks given; the null ones for close, information, poll and set are
// what NullHooksDoThePlainThing relies on.
const VdDriverHooks kHooks = {OpenHook, nullptr, nullptr, nullptr, QueryHook, nullptr};

// Leaves the driver loaded but not open, with a link to the fake WinStation driver ready in the
// open record. GoogleTest builds a new fixture for each test, so nothing carries over between
// them.
class VdFrameTest : public ::testing::Test {
 protected:
  VdFrameTest() {
    wd_link.proc_count = 8;
    wd_link.procedures = kWdProcs;
    wd_link.instance = &wd;
    driver.vd.hooks = &kHooks;
    EXPECT_EQ(VdLoad(&driver.vd, &link), STATUS_SUCCESS);
    params.wd_link = &wd_link;
  }
  // Does not check for a null procedure, so it must not be used once the unload has emptied the
  // link.
  Status Call(uint16_t procedure, void* argument) {
    return ModuleProcAt(&link, procedure)(link.instance, argument);
  }

  FakeWd wd;
  ModuleLink wd_link{};
  Driver driver;
  ModuleLink link{};
  VdOpenParams params{};
};

TEST_F(VdFrameTest, LoadHandsOutTheTableAndTheInstanceAndUnloadTakesThemBack) {
  EXPECT_EQ(link.proc_count, 8);
  EXPECT_EQ(link.procedures, kVdProcTable);
  EXPECT_EQ(link.instance, &driver.vd.instance);
  EXPECT_EQ(Call(kProcUnload, &link), STATUS_SUCCESS);
  EXPECT_EQ(link.proc_count, 0);
  EXPECT_EQ(link.procedures, nullptr);
  EXPECT_EQ(link.instance, nullptr);
}

TEST_F(VdFrameTest, OpenKeepsTheTablesClearsTheRecordAndBindsTheChannel) {
  // Made-up addresses, since the tables are just stored and compared here. They differ from one
  // another so that a mix-up of two tables would show.
  params.clib = reinterpret_cast<const VntClib*>(0x11);
  params.mouse = reinterpret_cast<const VntMouse*>(0x12);
  params.kbd = reinterpret_cast<const VntKbd*>(0x13);
  params.memini = reinterpret_cast<const VntMemIni*>(0x14);
  // Leftovers that the open has to clear.
  driver.vd.instance.last_error = 1234;
  driver.vd.instance.reserved[1] = 99;

  ASSERT_EQ(Call(kProcOpen, &params), STATUS_SUCCESS);
  EXPECT_EQ(driver.vd.clib, params.clib);
  EXPECT_EQ(driver.vd.mouse, params.mouse);
  EXPECT_EQ(driver.vd.kbd, params.kbd);
  EXPECT_EQ(driver.vd.memini, params.memini);
  EXPECT_EQ(driver.vd.instance.last_error, 0);
  EXPECT_EQ(driver.vd.instance.reserved[1], 0);
  EXPECT_EQ(driver.vd.instance.wd_link, &wd_link);
  EXPECT_EQ(wd.queried_name, "VNTPN  ");
  EXPECT_EQ(wd.classes, (std::vector<uint16_t>{WDINFO_CHANNEL_NUMBER, WDINFO_CHANNEL_REGISTER}));
  // Both calls reached the WinStation driver with its own instance.
  EXPECT_EQ(wd.instances, (std::vector<void*>{&wd, &wd}));
  // 9 is the fake's default answer to the number query, so this shows the number going from the
  // query into the registration.
  EXPECT_EQ(wd.registration.channel, 9);
  EXPECT_EQ(wd.registration.driver_context, &driver.vd.instance);
  EXPECT_EQ(wd.registration.input, Input);
  EXPECT_EQ(driver.output.context, kOutput);
  EXPECT_EQ(driver.output.reserve, Reserve);
  EXPECT_EQ(driver.output.append, Append);
  EXPECT_EQ(driver.output.commit, Commit);
  EXPECT_EQ(driver.output.begin, Begin);
}

TEST_F(VdFrameTest, TheChannelNumberGivesTheMaskBitAndABadAnswerBindsNothing) {
  struct Case {
    uint16_t number;
    Status query_status;
    Status open_status;
    uint32_t mask;
    bool registered;
  };
  // A channel's mask bit is 1 shifted left by its number: 9 gives 0x200 and 31 gives the top bit.
  // 32 is the first number a 32-bit mask cannot hold. In the last case the number is usable but
  // the query fails, so the open returns the query's error rather than ERR_VD_ERROR.
  const Case cases[] = {
      {9, 0, 0, 0x200, true},          {0, 0, 0, 0x1, true},
      {31, 0, 0, 0x80000000u, true},   {kWdNoChannel, 0, ERR_VD_ERROR, 0, false},
      {32, 0, ERR_VD_ERROR, 0, false}, {9, ERR_NO_MEMORY, ERR_NO_MEMORY, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Assigned in place, so the instance pointer in wd_link stays valid.
    wd = FakeWd{};
    wd.number = c.number;
    wd.number_status = c.query_status;
    // Binding adds a bit and keeps those already there, so the bit of the case before has to be
    // removed.
    params.channel_mask = 0;
    EXPECT_EQ(Call(kProcOpen, &params), c.open_status);
    EXPECT_EQ(params.channel_mask, c.mask);
    EXPECT_EQ(driver.vd.instance.channel_mask, c.mask);
    EXPECT_EQ(wd.classes.size(), c.registered ? 2u : 1u);
  }
}

// Bit 2 was there before and channel 9 adds 0x200, which makes 0x204. The hook fails after the
// binding, yet the instance record still gets the mask.
TEST_F(VdFrameTest, TheRecordTakesTheMaskTheHookLeftAlsoWhenTheHookFails) {
  driver.open_result = ERR_VD_NOT_LOADED;
  params.channel_mask = 0x4;  // a bit the engine's record already held
  EXPECT_EQ(Call(kProcOpen, &params), ERR_VD_NOT_LOADED);
  EXPECT_EQ(driver.vd.instance.channel_mask, 0x204u);
}

TEST_F(VdFrameTest, LastErrorNeedsRoomForTheWordAndATextOtherClassesGoToTheHook) {
  driver.vd.instance.last_error = 0x0403;
  std::vector<uint8_t> buffer(300, 0xAA);
  // 257 is one byte short of the word and the 256-byte text; the refusal must leave both the
  // length and the buffer as they were.
  DriverInfoRequest request{VDINFO_LAST_ERROR, buffer.data(), 257, 0x1111};
  EXPECT_EQ(Call(kProcQueryInformation, &request), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(request.length, 0x1111);
  EXPECT_EQ(buffer[0], 0xAA);

  request.size = 258;
  EXPECT_EQ(Call(kProcQueryInformation, &request), STATUS_SUCCESS);
  EXPECT_EQ(request.length, 258);
  // The word 0x0403 is stored low byte first. One zero after it makes the text empty, and the 0xAA
  // behind that shows that the rest of the text room is not written although the length says 258.
  EXPECT_EQ(buffer[0], 0x03);
  EXPECT_EQ(buffer[1], 0x04);
  EXPECT_EQ(buffer[2], 0x00);
  EXPECT_EQ(buffer[3], 0xAA);
  EXPECT_TRUE(driver.queried.empty());

  request.info_class = VDINFO_CACHE_SIZES;
  EXPECT_EQ(Call(kProcQueryInformation, &request), 55);
  EXPECT_EQ(driver.queried, (std::vector<uint16_t>{VDINFO_CACHE_SIZES}));
}

// The driver has not been opened here, and the null buffers are harmless because no hook is there
// to read them.
TEST_F(VdFrameTest, NullHooksDoThePlainThing) {
  DriverInfoRequest request{VDINFO_ACTIVATE, nullptr, 0, 0};
  DriverModuleInfoRequest info{nullptr, 0};
  EXPECT_EQ(Call(kProcPoll, nullptr), ENG_EVENT_IDLE);
  EXPECT_EQ(Call(kProcClose, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Call(kProcSetInformation, &request), STATUS_SUCCESS);
  EXPECT_EQ(Call(kProcModuleInfo, &info), STATUS_SUCCESS);
}

TEST_F(VdFrameTest, CallWdPassesTheWinStationDriversInstanceAndRefusesAMissingProcedure) {
  // Set by hand because this test makes no open, which is what normally stores the link.
  driver.vd.instance.wd_link = &wd_link;
  DriverInfoRequest request{WDINFO_HOST_NAME, nullptr, 0, 0};
  EXPECT_EQ(VdCallWd(&driver.vd.instance, kProcQueryInformation, &request), 77);
  EXPECT_EQ(wd.instances, (std::vector<void*>{&wd}));
  // Three ways for a procedure to be missing: a null slot within the table, an index equal to the
  // count of 8, and no link at all.
  EXPECT_EQ(VdCallWd(&driver.vd.instance, kProcPoll, &request), ERR_BAD_PROC_INDEX);
  EXPECT_EQ(VdCallWd(&driver.vd.instance, 8, &request), ERR_BAD_PROC_INDEX);
  driver.vd.instance.wd_link = nullptr;
  EXPECT_EQ(VdCallWd(&driver.vd.instance, kProcQueryInformation, &request), ERR_BAD_PROC_INDEX);
}

}  // namespace
