/*
 * Plays the drivers, the host callback and the event log that the engine meets in the tests.
 * Loading a module runs its LoadRoutine, which builds a small instance in the image and lets the
 * driver's load procedure put a procedure table on the engine's link; later calls arrive through
 * that table. The procedures do no real work: they take their answers from one shared TestWorld
 * and record there what they were asked. A test therefore sets the answers before it drives the
 * engine, reads the records afterwards, and calls ResetWorld to start afresh.
 */
#include "testdrivers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "engine/timing.h"
#include "engine/vntlog.h"
#include "machine/machine.h"

namespace {

constexpr uint32_t kMagic = 0x44545354;

enum class Kind { kTransport, kProtocol, kWinStation, kVirtual, kReducer, kScript };

struct TestModule {
  const char* id;
  Kind kind;
};

// A driver's position here is its identity: LoadRoutine<I> stores it in the instance, and the id
// and kind are looked up by it. A new row also needs its number in AllDescriptors, which the
// static_assert on kModuleCount is a reminder of.
const TestModule kModules[] = {
    {kTestTransport, Kind::kTransport}, {kTestProtocol1, Kind::kProtocol},
    {kTestProtocol2, Kind::kProtocol},  {kTestWinStation, Kind::kWinStation},
    {kTestVdOne, Kind::kVirtual},       {kTestVdTwo, Kind::kVirtual},
    {kTestVdThird, Kind::kVirtual},     {kTestReducer, Kind::kReducer},
    {kTestScript, Kind::kScript},
};
constexpr int kModuleCount = sizeof kModules / sizeof kModules[0];

// Each driver's instance, in its image's data area.
struct TestInstance {
  uint32_t magic;
  int index;
  ModuleLink below;  // protocol drivers: the link as it was before the driver took it over
};

TestWorld g_world;

TestInstance* Self(void* instance) {
  return static_cast<TestInstance*>(instance);
}
const char* Id(void* instance) {
  return kModules[Self(instance)->index].id;
}
void Log(void* instance, const std::string& what) {
  g_world.log.push_back(std::string(Id(instance)) + " " + what);
}

const char* IdOfInstance(const void* instance) {
  if (instance == nullptr) return "nothing";
  return kModules[static_cast<const TestInstance*>(instance)->index].id;
}

// The stack drivers (9 procedures).
Status StackLoad(void* instance, void* argument);
Status StackUnload(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  Log(instance, "unload");
  // Protocol drivers share one link with the drivers below them, so unloading puts back the link
  // saved at load. This works only from the top down: with protocol 2 loaded over protocol 1,
  // protocol 2 must go first. A transport has nothing below it and leaves the link empty.
  if (kModules[Self(instance)->index].kind == Kind::kProtocol) {
    *link = Self(instance)->below;
  } else {
    link->proc_count = 0;
    link->procedures = nullptr;
    link->instance = nullptr;
  }
  Self(instance)->magic = 0;
  return STATUS_SUCCESS;
}
Status StackOpen(void* instance, void* argument) {
  auto* params = static_cast<PdOpenParams*>(argument);
  const std::string id = Id(instance);
  TestReserves r = kTransportReserves;
  if (id == kTestProtocol1) r = kProtocol1Reserves;
  if (id == kTestProtocol2) r = kProtocol2Reserves;
  params->header_reserve = r.header;
  params->trailer_reserve = r.trailer;
  params->per_buffer_reserve = r.per_buffer;
  params->flags = r.flags;
  g_world.pd_opens.push_back(*params);
  Log(instance, "open");
  // Only the second protocol driver can be told to fail its open. The call is recorded and logged
  // even then.
  return id == kTestProtocol2 ? g_world.protocol2_open_status : STATUS_SUCCESS;
}
Status StackClose(void* instance, void*) {
  Log(instance, "close");
  return STATUS_SUCCESS;
}
Status Zero(void*, void*) {
  return STATUS_SUCCESS;
}
Status Idle(void*, void*) {
  return ENG_EVENT_IDLE;
}
// The position in the table is the procedure number: 0 load, 1 unload, 2 open, 3 close, 5 poll.
// StackLoad is declared ahead because it stores this table on the link while the table also names
// it.
const ModuleProc kStackProcs[9] = {StackLoad, StackUnload, StackOpen, StackClose, Zero,
                                   Idle,      Zero,        Zero,      Zero};
Status StackLoad(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  const bool protocol = kModules[Self(instance)->index].kind == Kind::kProtocol;
  // A protocol driver needs a driver below it; a transport needs an empty link.
  if (protocol == (link->instance == nullptr)) return ERR_INVALID_DDL_LOAD;
  if (protocol) {
    // The whole link is copied before it is overwritten below; StackUnload needs the lower
    // driver's table and instance from it.
    Self(instance)->below = *link;
    Log(instance, std::string("load on ") + IdOfInstance(link->instance));
  } else {
    Log(instance, "load");
  }
  link->proc_count = 9;
  link->procedures = kStackProcs;
  link->instance = instance;
  return STATUS_SUCCESS;
}

// The WinStation driver (8 procedures).
Status WdLoad(void* instance, void* argument);
// Also serves the virtual, reducer and script drivers, which each have a link of their own and so
// have nothing to restore.
Status WdUnload(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  Log(instance, "unload");
  link->proc_count = 0;
  link->procedures = nullptr;
  link->instance = nullptr;
  return STATUS_SUCCESS;
}
Status WdOpen(void* instance, void* argument) {
  auto* params = static_cast<WdOpenParams*>(argument);
  params->channel_count = g_world.wd_channel_count;
  g_world.wd_open = *params;
  Log(instance, "open");
  return g_world.wd_open_status;
}
// Records the engine's time reading first, then moves the clock on and records the clock, so the
// gap between two recorded times is one poll's cost plus whatever passed between the polls. The
// count goes up before the test's closure runs: the first poll is number 1, and events heard
// because of poll n are stored with n.
Status WdPoll(void*, void* argument) {
  machine::Machine& m = machine::Machine::Current();
  g_world.poll_now_ms.push_back(argument != nullptr ? *static_cast<uint32_t*>(argument) : 0);
  m.clock().Advance(g_world.poll_advance_us);
  g_world.poll_times_us.push_back(m.clock().NowMicros());
  const int n = ++g_world.wd_polls;
  // A session a test forgets to end ends here instead of running on.
  if (n > kTestPollLimit) return ERR_CONNECTION_DROPPED;
  return g_world.wd_poll ? g_world.wd_poll(n) : ENG_EVENT_IDLE;
}
Status WdQuery(void*, void* argument) {
  auto* request = static_cast<DriverInfoRequest*>(argument);
  switch (request->info_class) {
    case WDINFO_LAST_ERROR:
      if (request->size < sizeof(DriverLastError)) return ERR_BUFFER_TOO_SMALL;
      std::memcpy(request->buffer, &g_world.wd_last_error, sizeof(DriverLastError));
      request->length = sizeof(DriverLastError);
      return STATUS_SUCCESS;
    case WDINFO_SERVER_VERSION:
      ++g_world.server_version_queries;
      if (g_world.server_version_status != STATUS_SUCCESS) return g_world.server_version_status;
      *static_cast<uint8_t*>(request->buffer) = g_world.server_version;
      request->length = 1;
      return STATUS_SUCCESS;
    case WDINFO_NAMED_DATA: {
      if (request->size < 8) {
        request->length = 8;
        return ERR_BUFFER_TOO_SMALL;
      }
      const auto* buffer = static_cast<const char*>(request->buffer);
      // The buffer starts with the name in a field of eight bytes. A name that fills the field has
      // no terminating zero, so the search for its end stops at 8.
      const auto found = g_world.named_data.find(std::string(buffer, strnlen(buffer, 8)));
      if (found == g_world.named_data.end()) {
        request->length = 8;
        return ERR_DDL_NOT_FOUND;
      }
      // The length covers the name field and the data, 28 for 20 bytes of data. It is set before
      // the size check, so a caller with too small a buffer learns what it needs.
      request->length = static_cast<uint16_t>(found->second.size() + 8);
      if (request->length > request->size) return ERR_BUFFER_TOO_SMALL;
      std::memcpy(static_cast<char*>(request->buffer) + 8, found->second.data(),
                  found->second.size());
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_SUCCESS;
  }
}
// Copies the input out of the caller's buffers during the call, since tests look at it only after
// the session has run. The time and the raw pointer are kept too, and the call is recorded even
// when wd_set_status makes it fail.
Status WdSet(void* instance, void* argument) {
  auto* request = static_cast<DriverInfoRequest*>(argument);
  WdSetCall call{request->info_class, {}, UtilMsSinceMidnight(), request->buffer, request->size};
  switch (request->info_class) {
    case WDINFO_KEYBOARD_CHARS:
    case WDINFO_KEYBOARD_SCANCODES: {
      const auto* input = static_cast<const WdKeyboardInput*>(request->buffer);
      call.bytes.assign(input->data, input->data + input->count);
      break;
    }
    case WDINFO_MOUSE_EVENTS: {
      const auto* input = static_cast<const WdMouseInput*>(request->buffer);
      for (uint16_t i = 0; i < input->count; ++i) {
        const MouseEvent& e = input->events[i];
        // Low byte first: x = 264 (0x0108) and y = 16 become 08 01 10 00, followed by the flags.
        const uint8_t bytes[5] = {static_cast<uint8_t>(e.x), static_cast<uint8_t>(e.x >> 8),
                                  static_cast<uint8_t>(e.y), static_cast<uint8_t>(e.y >> 8),
                                  e.flags};
        call.bytes.insert(call.bytes.end(), bytes, bytes + 5);
      }
      break;
    }
    case WDINFO_CHANNEL_TABLE:
    case WDINFO_CONNECT:
    case WDINFO_DISCONNECT:
    case WDINFO_RECEIVE_HOOK_SET:
      break;  // the pointer is the datum
    default:
      if (request->buffer != nullptr && request->size != 0) {
        const auto* data = static_cast<const uint8_t*>(request->buffer);
        call.bytes.assign(data, data + request->size);
      }
      break;
  }
  g_world.wd_sets.push_back(call);
  // Only these classes go into the log, where their order against loads, opens and closes can be
  // checked. Input is found in wd_sets alone.
  switch (request->info_class) {
    case WDINFO_CONNECT:
    case WDINFO_DISCONNECT:
    case WDINFO_OUTPUT_OFF:
    case WDINFO_OUTPUT_ON:
    case WDINFO_CHANNEL_TABLE:
    case kWdSetSessionHandle:
    case kWdClearSessionHandle:
      Log(instance, "set " + std::to_string(request->info_class));
      break;
    default:
      break;
  }
  return g_world.wd_set_status;
}
const ModuleProc kWdProcs[8] = {WdLoad, WdUnload, WdOpen, StackClose, Zero, WdPoll, WdQuery, WdSet};
Status WdLoad(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  Log(instance, "load");
  link->proc_count = 8;
  link->procedures = kWdProcs;
  link->instance = instance;
  return STATUS_SUCCESS;
}

// The virtual drivers (8 procedures).
Status VdOpen(void* instance, void* argument) {
  auto* params = static_cast<VdOpenParams*>(argument);
  // Looking up an id that the test has not set up creates an entry with the default behaviour.
  const VdBehaviour& b = g_world.vd[Id(instance)];
  params->channel_mask = b.mask;
  g_world.vd_opens.push_back(*params);
  Log(instance, "open");
  return b.open_status;
}
Status VdInformation(void* instance, void* argument, uint16_t proc) {
  auto* request = static_cast<DriverInfoRequest*>(argument);
  VdCall call{Id(instance), proc, request->info_class, {}, request->buffer, request->size};
  if (request->buffer != nullptr) {
    const auto* data = static_cast<const uint8_t*>(request->buffer);
    // Copied before any answer is written, so the record shows what the engine passed in, not the
    // 17 bytes C0 to D0 filled in below.
    call.bytes.assign(data, data + request->size);
  }
  g_world.vd_calls.push_back(call);
  if (proc == kProcQueryInformation && request->info_class == VDINFO_CACHE_SIZES) {
    if (request->size < 17) return ERR_BUFFER_TOO_SMALL;
    for (uint8_t i = 0; i < 17; ++i) static_cast<uint8_t*>(request->buffer)[i] = 0xC0 + i;
    request->length = 17;
  }
  return STATUS_SUCCESS;
}
Status VdQuery(void* instance, void* argument) {
  return VdInformation(instance, argument, kProcQueryInformation);
}
Status VdSet(void* instance, void* argument) {
  return VdInformation(instance, argument, kProcSetInformation);
}
const ModuleProc kVdProcs[8] = {WdLoad, WdUnload, VdOpen, StackClose, Zero, Idle, VdQuery, VdSet};
// The same table with procedure 6 missing, chosen by empty_query_slot.
const ModuleProc kVdProcsNoQuery[8] = {WdLoad, WdUnload, VdOpen,  StackClose,
                                       Zero,   Idle,     nullptr, VdSet};
Status VdLoad(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  Log(instance, "load");
  const VdBehaviour& b = g_world.vd[Id(instance)];
  // The count is the test's choice, while both tables hold eight entries whatever it says.
  link->proc_count = b.proc_count;
  link->procedures = b.empty_query_slot ? kVdProcsNoQuery : kVdProcs;
  link->instance = instance;
  return STATUS_SUCCESS;
}

// The reducer (5 procedures).
const uint8_t kReducerApiBytes[8] = {'R', 'E', 'D', 'U', 'C', 'E', 'R', 0};
Status ReducerOpen(void* instance, void* argument) {
  Log(instance, "open");
  if (g_world.reducer_open_status != STATUS_SUCCESS) return g_world.reducer_open_status;
  *static_cast<const ReducerApi**>(argument) = TestReducerApi();
  return STATUS_SUCCESS;
}
const ModuleProc kReducerProcs[5] = {WdLoad, WdUnload, ReducerOpen, StackClose, Zero};
Status ReducerLoad(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  Log(instance, "load");
  link->proc_count = 5;
  link->procedures = kReducerProcs;
  link->instance = instance;
  return STATUS_SUCCESS;
}

// The script driver (7 procedures).
Status ScriptOpen(void* instance, void* argument) {
  auto* params = static_cast<ScriptOpenParams*>(argument);
  g_world.script_file_opened = params->script_file != nullptr ? params->script_file : "";
  g_world.script_wd_link = params->wd_link;
  Log(instance, "open");
  return g_world.script_open_status;
}
Status ScriptPoll(void*, void*) {
  // Counts from 0 so that it can index the list: with {0, 0, 7} the third poll has n = 2 and
  // returns 7, leaving the count at 3. Past the end of the list the script just goes on.
  const int n = g_world.script_poll_count++;
  return n < static_cast<int>(g_world.script_polls.size()) ? g_world.script_polls[n]
                                                           : STATUS_SUCCESS;
}
Status ScriptQuery(void* instance, void* argument) {
  auto* error = static_cast<DriverLastError*>(argument);
  std::memcpy(error->driver_name, "SCRIPT", 7);
  // The caller fills in the code before asking; the text is made from it, so code 7 gives "script
  // failed with 7".
  std::snprintf(error->text, sizeof error->text, "script failed with %u",
                static_cast<unsigned>(error->code));
  Log(instance, "last error");
  return STATUS_SUCCESS;
}
const ModuleProc kScriptProcs[7] = {WdLoad, WdUnload,   ScriptOpen, StackClose,
                                    Zero,   ScriptPoll, ScriptQuery};
Status ScriptLoad(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  Log(instance, "load");
  link->proc_count = 7;
  link->procedures = kScriptProcs;
  link->instance = instance;
  return STATUS_SUCCESS;
}

ModuleProc LoadProcedureOf(Kind kind) {
  switch (kind) {
    case Kind::kTransport:
    case Kind::kProtocol:
      return StackLoad;
    case Kind::kWinStation:
      return WdLoad;
    case Kind::kVirtual:
      return VdLoad;
    case Kind::kReducer:
      return ReducerLoad;
    case Kind::kScript:
      return ScriptLoad;
  }
  return StackLoad;
}

// The load routine of module I: the instance is built in the image's data area, the module's
// procedure 0 runs, and on success the resident size is stored.
template <int I>
uint16_t LoadRoutine(void* link, uint16_t segment) {
  // The loader passes only a link and a segment, so the module's index has to come from the
  // template argument. The instance lives in the image itself and is gone when that memory is
  // freed.
  auto* instance = new (ModuleImageData(segment)) TestInstance{kMagic, I, {}};
  const Status status = LoadProcedureOf(kModules[I].kind)(instance, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(TestInstance));
  return STATUS_SUCCESS;
}

template <int... I>
struct Descriptors {
  static const machine::ModuleDescriptor* Get(int index) {
    // Expands to one descriptor per index, in the order of kModules. The array is built once and
    // is never freed, so the pointers handed out stay valid and are the same on each call.
    static const machine::ModuleDescriptor all[] = {
        {kModules[I].id, LoadRoutine<I>, sizeof(TestInstance)}...};
    return &all[index];
  }
};
using AllDescriptors = Descriptors<0, 1, 2, 3, 4, 5, 6, 7, 8>;
static_assert(kModuleCount == 9);

}  // namespace

const ReducerApi* TestReducerApi() {
  return reinterpret_cast<const ReducerApi*>(kReducerApiBytes);
}

TestWorld& World() {
  return g_world;
}

// Rebuilds the world in place, so its address does not change. Closures set by a test go with the
// old one, which matters because they refer to that test's local variables.
void ResetWorld() {
  g_world.~TestWorld();
  new (&g_world) TestWorld();
}

uint16_t TestHostStatus(uint16_t, uint16_t code, uint16_t, uint16_t) {
  // Recorded before the callback runs, so an event raised by a nested poll inside the callback is
  // listed after the one that led to it.
  g_world.host_events.push_back({code, g_world.wd_polls});
  return g_world.on_host_event ? g_world.on_host_event(code) : 0;
}

namespace {

Status EventLogOpen(const LogOpenParams*) {
  return STATUS_SUCCESS;
}
Status EventLogClose() {
  return STATUS_SUCCESS;
}
int EventLogPrintf(uint32_t, uint32_t, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_world.event_log.push_back(line);
  return 0;
}
uint32_t EventLogHexDump(uint32_t, uint32_t, const void*, uint32_t) {
  return 0;
}
void EventLogAssert(const char*, const char*, uint16_t, uint16_t) {}

const VntLog kEventLog = {EventLogOpen, EventLogClose, EventLogPrintf, EventLogHexDump,
                          EventLogAssert};

}  // namespace

const VntLog* TestEventLog() {
  return &kEventLog;
}

std::vector<const machine::ModuleDescriptor*> TestDriverModules() {
  std::vector<const machine::ModuleDescriptor*> out;
  for (int i = 0; i < kModuleCount; ++i) out.push_back(AllDescriptors::Get(i));
  return out;
}

bool RegisterTestDrivers(machine::Machine& pc) {
  bool ok = true;
  for (const machine::ModuleDescriptor* d : TestDriverModules()) {
    // Register stands before ok so that it is still called for the remaining drivers after one has
    // failed.
    ok = pc.modules().Register(*d) && ok;
  }
  return ok;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char item[4];
  for (uint8_t b : bytes) {
    // The first byte has no space before it: 1D and 38 give "1D 38". Four characters hold a space,
    // two digits and the terminating zero.
    std::snprintf(item, sizeof item, out.empty() ? "%02X" : " %02X", b);
    out += item;
  }
  return out;
}
