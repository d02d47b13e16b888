// Small drivers of the tests' own: a transport, two protocol drivers, a WinStation driver,
// virtual drivers, a reducer and a script driver. They are linked into the test program,
// registered with the machine and written into real module files by the tests; each records
// what the engine does with it in the test world's call log.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/drvinfo.h"
#include "engine/sesscore.h"
#include "engine/vntmouse.h"
#include "machine/overlay.h"

// Module ids (the file of each is <id>.DDL).
inline constexpr const char* kTestTransport = "TESTTD";
inline constexpr const char* kTestProtocol1 = "TESTPD1";
inline constexpr const char* kTestProtocol2 = "TESTPD2";
inline constexpr const char* kTestWinStation = "TESTWD";
inline constexpr const char* kTestVdOne = "TESTVD1";    // channel 9
inline constexpr const char* kTestVdTwo = "TESTVD2";    // channels 3 and 5
inline constexpr const char* kTestVdThird = "TESTVD3";  // configurable
inline constexpr const char* kTestReducer = "TESTRED";
inline constexpr const char* kTestScript = "TESTSCR";

// Polls after which the test WinStation driver ends any session with ERR_CONNECTION_DROPPED.
inline constexpr int kTestPollLimit = 200000;

// What each stack driver reports at open.
struct TestReserves {
  uint16_t header, trailer, per_buffer, flags;
};
inline constexpr TestReserves kTransportReserves = {2, 1, 4, 0};
inline constexpr TestReserves kProtocol1Reserves = {1, 0, 0, kStackOneMoreBuffer};
inline constexpr TestReserves kProtocol2Reserves = {6, 3, 2, kStackOneMoreBuffer | kStackDoubles};

// A set-information call the WinStation driver received.
struct WdSetCall {
  uint16_t info_class;
  std::vector<uint8_t> bytes;  // keys (17, 18), 5 bytes per mouse event (19), the data else
  uint32_t ms;                 // UtilMsSinceMidnight when it arrived
  const void* buffer;          // the request's buffer pointer
  uint16_t size;               // the request's size
};

// A query or set call a virtual driver received.
struct VdCall {
  std::string id;
  uint16_t proc;
  uint16_t info_class;
  std::vector<uint8_t> bytes;
  const void* buffer;
  uint16_t size;
};

struct VdBehaviour {
  uint32_t mask;
  Status open_status;
  uint16_t proc_count = 8;        // the length its load gives its table
  bool empty_query_slot = false;  // its query-information slot is empty
};

// The fake operations table the test reducer hands out.
const ReducerApi* TestReducerApi();

// Everything the test drivers do and record; reset by each test.
struct TestWorld {
  std::vector<std::string> log;  // "<ID> <procedure>" lines in call order

  // Stack.
  std::vector<PdOpenParams> pd_opens;  // as the drivers saw them (after writing their reserves)
  Status protocol2_open_status = STATUS_SUCCESS;

  // WinStation driver.
  WdOpenParams wd_open{};
  uint16_t wd_channel_count = 32;
  Status wd_open_status = STATUS_SUCCESS;
  // Called at every poll with the poll's number (from 1); its result is the poll's result.
  std::function<Status(int poll)> wd_poll;
  int wd_polls = 0;
  uint64_t poll_advance_us = 5000;      // machine time each poll takes
  std::vector<uint64_t> poll_times_us;  // machine time after each poll
  std::vector<uint32_t> poll_now_ms;    // the clock reading the engine passed to each poll
  std::vector<WdSetCall> wd_sets;
  Status wd_set_status = STATUS_SUCCESS;
  uint8_t server_version = 0;
  Status server_version_status = STATUS_SUCCESS;
  int server_version_queries = 0;
  DriverLastError wd_last_error{};
  std::map<std::string, std::string> named_data;  // by name (up to 8 characters)

  // Virtual drivers, by id.
  std::map<std::string, VdBehaviour> vd = {
      {kTestVdOne, {1u << 9, STATUS_SUCCESS}},
      {kTestVdTwo, {(1u << 3) | (1u << 5), STATUS_SUCCESS}},
      {kTestVdThird, {1u << 7, STATUS_SUCCESS}},
  };
  std::vector<VdOpenParams> vd_opens;
  std::vector<VdCall> vd_calls;

  // Reducer.
  Status reducer_open_status = STATUS_SUCCESS;

  // Script driver: its poll results in turn (then 0), and what it was opened with.
  std::vector<Status> script_polls;
  int script_poll_count = 0;
  std::string script_file_opened;
  const ModuleLink* script_wd_link = nullptr;
  Status script_open_status = STATUS_SUCCESS;

  // The host's status callback: every event it heard, with the WinStation driver's poll count.
  struct HostEvent {
    uint16_t code;
    int wd_poll;
  };
  std::vector<HostEvent> host_events;
  std::function<uint16_t(uint16_t code)> on_host_event;

  // The lines the engine wrote to the host's event log, in order.
  std::vector<std::string> event_log;
};
TestWorld& World();
void ResetWorld();

// The host's status callback for EngSessionOpenRecord: records into World().host_events.
uint16_t TestHostStatus(uint16_t handle, uint16_t code, uint16_t arg1, uint16_t arg2);

// The host's event log for ModuleLinkHost: records every line into World().event_log.
const VntLog* TestEventLog();

// The descriptors of the test drivers; RegisterTestDrivers registers them all.
std::vector<const machine::ModuleDescriptor*> TestDriverModules();
bool RegisterTestDrivers(machine::Machine& pc);

// The codes a WdSetCall recorded for a keyboard or mouse class.
std::string Hex(const std::vector<uint8_t>& bytes);
