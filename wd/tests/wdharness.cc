/*
 * Runs the driver end to end inside a simulated machine whose drive C is a temporary folder. Start
 * sets up the engine libraries, then loads and opens the transport and WSDRV; after that control
 * reaches the driver through ModuleCallProc on the wd link. With the loopback transport, server
 * bytes wait in the loop's incoming queue and the client's bytes pile up in its sent record, which
 * ClientCommands parses piece by piece. The start helpers nest: Handshake calls Detect, which
 * calls Connect, which hands over the channel table, so test drivers are added before them. The
 * destructor takes things down in the reverse of Start's order.
 */
#include "wdharness.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/memimage.h"
#include "engine/sesscore.h"
#include "engine/timing.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmemini.h"
#include "engine/vntmouse.h"
#include "engine/vnttimer.h"
#include "engine/vntvideo.h"
#include "engine/vntxms.h"
#include "machine/mouse.h"
#include "machine/screendump.h"
#include "pd/shrinkc.h"
#include "pd/stack.h"

namespace {

// The record of the harness that is running (one at a time: the machine is current).
Bytes g_client_record;

// The engine's client module as the tests put it in the loaded-module list.
Status ClientInfo(void*, void* argument) {
  auto* request = static_cast<DriverModuleInfoRequest*>(argument);
  const Bytes& record = g_client_record;
  // A null or short buffer is answered with the size needed, so a caller can ask for the length
  // first and for the bytes second. With the default record that size is 96.
  if (request->buffer == nullptr || request->size < record.size()) {
    request->size = static_cast<uint16_t>(record.size());
    return ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(request->buffer, record.data(), record.size());
  request->size = static_cast<uint16_t>(record.size());
  return STATUS_SUCCESS;
}
// The index is the procedure number, so ClientInfo must stay entry 4, and the proc_count of 5 set
// in Start must match this array.
const ModuleProc kClientProcs[5] = {nullptr, nullptr, nullptr, nullptr, ClientInfo};

// The test virtual drivers' procedures.
TestVd* Vd(void* instance) {
  // AddVd stores the TestVd itself both as the link's instance and as the registration's
  // driver_context, so one cast serves the procedures and the input routine.
  return static_cast<TestVd*>(instance);
}
Status VdPoll(void* instance, void*) {
  // The call is counted whatever poll_result says, so a test can choose the answer and still count
  // polls.
  ++Vd(instance)->polls;
  return Vd(instance)->poll_result;
}
Status VdQuery(void*, void*) {
  return ERR_INVALID_REQUEST;
}
Status VdSet(void* instance, void* argument) {
  auto* request = static_cast<DriverInfoRequest*>(argument);
  TestVd::Set set{request->info_class, {}};
  // The bytes are copied out because the test looks at them after the caller's buffer may be gone.
  // A null buffer is recorded as a set with empty data, whatever its size says.
  if (request->buffer != nullptr) {
    auto* p = static_cast<const uint8_t*>(request->buffer);
    set.data.assign(p, p + request->size);
  }
  Vd(instance)->sets.push_back(set);
  return STATUS_SUCCESS;
}
// Entries 5, 6 and 7 are poll, query and set; AddVd gives the matching count of 8.
const ModuleProc kVdProcs[8] = {nullptr, nullptr, nullptr, nullptr,
                                nullptr, VdPoll,  VdQuery, VdSet};
Status VdInput(void* context, uint16_t channel, const uint8_t* data, uint16_t length) {
  Vd(context)->input.emplace_back(channel, Bytes(data, data + length));
  return STATUS_SUCCESS;
}

bool RecordCommand(void* context, uint8_t command, const uint8_t* payload, uint16_t length) {
  auto* out = static_cast<std::vector<ClientCommand>*>(context);
  out->push_back({command, Bytes(payload, payload + length)});
  // True tells the parser to go on, so one feed collects all complete commands; StopAtInitResponse
  // returns false to end its feed early.
  return true;
}

// Gives a library raw, uninitialised state memory aligned for any ordinary type, owned by
// `storage`. The division rounds down and the 1 makes up for it: with a 32-byte unit, 100 bytes
// become 4 units, or 128 bytes. Growing the vector moves the owning pointers but not the blocks,
// so earlier results stay valid.
template <typename T>
T* Make(std::vector<std::unique_ptr<std::max_align_t[]>>* storage, size_t size) {
  storage->emplace_back(new std::max_align_t[size / sizeof(std::max_align_t) + 1]);
  return reinterpret_cast<T*>(storage->back().get());
}

}  // namespace

int TestVd::CountSets(uint16_t info_class) const {
  int n = 0;
  for (const Set& s : sets) n += s.info_class == info_class;
  return n;
}

Bytes TestClientRecord() {
  Bytes record(96, 0);
  // The first byte repeats the record's own size, so it must change together with the vector's
  // size.
  record[0] = 96;
  record[3] = MODCLASS_CLIENT;
  record[4] = 1;
  record[5] = 4;
  // Bytes 88 to 95 become 'a' to 'h', a tail that a test can recognise in the client's output.
  for (size_t i = 88; i < record.size(); ++i) record[i] = static_cast<uint8_t>('a' + i - 88);
  return record;
}

namespace {

bool StopAtInitResponse(void* context, uint8_t command, const uint8_t*, uint16_t) {
  // Other commands make the left side true and the feed goes on. For the init response the comma
  // expression sets the caller's flag and yields false, which stops the feed there.
  return command != WDCMD_INIT_RESPONSE || (*static_cast<bool*>(context) = true, false);
}

}  // namespace

Bytes ScreenCommandsOfRecording(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration. A file that can't
  // be opened yields no bytes, and so an empty result.
  Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes buffer(65535);
  WdReceiveArea area{buffer.data(), 65535, 65535, 0};
  WdStreamParser parser{};
  bool found = false;
  // The returned offset is where the feed ended, which is also the case when the input simply ran
  // out. That is why `found` decides whether the rest is screen commands.
  uint32_t at = WdParserFeed(&parser, kWdFromServer, &area, all.data(),
                             static_cast<uint32_t>(all.size()), StopAtInitResponse, &found);
  return found ? Bytes(all.begin() + at, all.end()) : Bytes();
}

WdHarness::WdHarness() = default;

WdHarness::~WdHarness() {
  // Closing comes first because it still calls through the module table, which needs the libraries
  // and the machine. The shutdowns then run in the exact reverse of the inits in Start, and
  // storage_ is freed after this body, so the state blocks outlive them.
  Close();
  if (libraries_) {
    ModuleShutdown();
    MemIniShutdown();
    XmsShutdown();
    MouseShutdown();
    TimerShutdown();
    KbdShutdown();
    VideoShutdown();
    ClibShutdown();
  }
  machine_.reset();
  // With an error code a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

Status WdHarness::Start(const WdHarnessOptions& options) {
  char pattern[] = "/tmp/wsdrvtest-XXXXXX";
  // mkdtemp writes the unique name over the X's, so the pattern must be a writable array. A folder
  // per harness keeps test processes running side by side apart.
  char* made = mkdtemp(pattern);
  if (made == nullptr) return ERR_OPEN_FAILED;
  folder_ = made;
  const bool loop_transport = options.transport.module == nullptr;
  const std::string stack_file = loop_transport ? "LOOPTD.DDL" : options.transport.file;
  std::vector<std::string> files = {"WSDRV.DDL", stack_file};
  for (const auto& extra : options.extra_modules) files.push_back(extra.second);
  for (const std::string& name : files) {
    // This overload throws when a module file can't be copied, so that failure shows as an
    // exception and not as a status.
    std::filesystem::copy_file(std::string(FARSCOPE_TEST_MODULE_DIR) + "/" + name,
                               folder_ + "/" + name);
  }
  machine::MachineConfig cfg;
  cfg.clock_mode = options.clock;
  cfg.network = options.network;
  cfg.start_time_given = true;
  cfg.start_date = machine::DosDate{1996, 12, 21};
  cfg.start_ms_of_day = options.start_ms_of_day;
  // The folder becomes drive C, which is why the loads below find the copied files under "C:\\".
  cfg.drives = {{'C', folder_, false, 0x1A2B3C4D}};
  cfg.mouse_present = options.mouse;
  machine_ = std::make_unique<machine::Machine>(cfg);
  machine_->video().SetProfile(options.video);
  machine_->StartProgram("C:\\FARSCOPE.EXE", "");

  if (ClibInit(Make<void>(&storage_, ClibStateSize()), nullptr) != STATUS_SUCCESS) {
    return ERR_NO_MEMORY;
  }
  // The order of the inits follows the tables they take: the C library's goes to all the others,
  // the timer's to the mouse and the XMS one to the module loader.
  const VntClib* clib = ClibTable();
  VideoInit(Make<void>(&storage_, VideoStateSize()), clib, nullptr);
  KbdInit(Make<void>(&storage_, KbdStateSize()), clib, nullptr);
  TimerInit(Make<void>(&storage_, TimerStateSize()), clib);
  MouseInit(Make<void>(&storage_, MouseStateSize()), clib, TimerTable(), nullptr);
  XmsInit(Make<void>(&storage_, XmsStateSize()), clib, nullptr);
  MemIniInit(Make<void>(&storage_, MemIniStateSize()), clib);
  ModuleInit(Make<void>(&storage_, ModuleStateSize()), clib, XmsTable(), nullptr);
  // Set once all eight inits have run, because the destructor shuts down all eight or none.
  libraries_ = true;
  for (const std::string& line : options.settings) {
    // Each line ends in a NUL and two more close the block: "ConnectTTYDelay=0" alone gives 17 + 1
    // + 2 = 20 bytes. The block is complete before its address is handed out, since a later
    // push_back could move it.
    fallback_.insert(fallback_.end(), line.begin(), line.end());
    fallback_.push_back('\0');
  }
  fallback_.push_back('\0');
  fallback_.push_back('\0');
  MemIniTable()->MemIniSetFile(fallback_.data());
  if (!loop_transport) {
    // A connection image: the transport's section, and the driver's settings in each section
    // WSDRV reads (the fallback block is not asked once there is an image).
    std::vector<const char*> transport_lines, settings;
    for (const std::string& line : options.transport.lines) transport_lines.push_back(line.c_str());
    for (const std::string& line : options.settings) settings.push_back(line.c_str());
    const uint32_t n = static_cast<uint32_t>(settings.size());
    const MemIniSection sections[] = {
        {options.transport.section.c_str(), transport_lines.data(),
         static_cast<uint32_t>(transport_lines.size())},
        {"WinStationDriver", settings.data(), n},
        {"ZRA 3.0", settings.data(), n},
        {"Farscope", settings.data(), n},
    };
    image_.assign(kMemIniImageMax, 0);
    uint32_t size = 0;
    // The 4 is the number of entries in `sections` and must change with them.
    Status built =
        MemIniImageBuild(sections, 4, image_.data(), static_cast<uint32_t>(image_.size()), &size);
    if (built != STATUS_SUCCESS) return built;
    MemIniTable()->MemIniSetImage(image_.data());
  }

  g_client_record = options.client_record.empty() ? TestClientRecord() : options.client_record;
  machine_->modules().Register(*WsdrvModule());
  machine_->modules().Register(loop_transport ? *LoopTdModule() : *options.transport.module);
  for (const auto& extra : options.extra_modules) machine_->modules().Register(*extra.first);
  ModuleLink client{};
  client.proc_count = 5;
  client.procedures = kClientProcs;
  std::strcpy(client.file_name, "SESSCORE.DDL");
  client.file_date = 0x2195;
  client.file_time = 0x5000;
  client.file_size = 4242;
  ModuleListAdd(client);

  const VntModule* module = ModuleTable();
  Status status = module->ModuleLoad(("C:\\" + stack_file).c_str(), &stack);
  if (status != STATUS_SUCCESS) return status;
  // Both branches leave the reserves and flags in this struct, from which WSDRV's open parameters
  // are filled. The loopback is not opened by a call, so its values are set by hand and
  // transport_open_ stays false.
  PdOpenParams transport{};
  if (loop_transport) {
    // Ties the loaded instance to the harness's own `loop`, so what a test queues or reads there
    // is what the transport uses.
    LoopTdAttach(stack.instance, &loop);
    loop.out_buf_length = options.out_buf_length;
    loop.out_buf_count_client = options.out_buf_count_client;
    loop.per_buffer_reserve = options.per_buffer_reserve;
    transport.header_reserve = options.header_reserve;
    transport.trailer_reserve = options.trailer_reserve;
    transport.per_buffer_reserve = options.per_buffer_reserve;
    transport.flags = options.stack_flags;
  } else {
    transport.module = module;
    transport.clib = clib;
    transport.memini = MemIniTable();
    transport.ddl_directory = "C:";
    status = module->ModuleCallProc(&stack, kPdProcOpen, &transport);
    if (status != STATUS_SUCCESS) return status;
    transport_open_ = true;
  }
  status = module->ModuleLoad("C:\\WSDRV.DDL", &wd);
  if (status != STATUS_SUCCESS) return status;

  if (options.reducer) reducer_ = ShrinkcTable();
  WdOpenParams params{};
  params.module = module;
  params.clib = clib;
  params.video = options.video_table != nullptr ? options.video_table : VideoTable();
  params.kbd = KbdTable();
  params.mouse = MouseTable();
  params.timer = TimerTable();
  params.xms = XmsTable();
  params.log = nullptr;
  params.memini = MemIniTable();
  params.reducer = reducer_;
  params.fallback = fallback_.data();
  params.stack_link = &stack;
  params.header_reserve = transport.header_reserve;
  params.trailer_reserve = transport.trailer_reserve;
  params.per_buffer_reserve = transport.per_buffer_reserve;
  params.flags = transport.flags;
  status = module->ModuleCallProc(&wd, kWdProcOpen, &params);
  // Copied before the status is checked, so a test can also read it after a refused open.
  open_channel_count = params.channel_count;
  if (status != STATUS_SUCCESS) return status;
  opened_ = true;
  parse_buffer_.assign(65536, 0);
  // ClientCommands parses into this area, so it works only after a successful Start.
  area_ = WdReceiveArea{parse_buffer_.data(), 65535, 65535, 0};
  WdParserReset(&parser_);
  return STATUS_SUCCESS;
}

void WdHarness::Close() {
  // WSDRV goes first because it was opened with a link to the transport. The flags are cleared so
  // that the destructor's call after an explicit Close does nothing.
  if (opened_) ModuleTable()->ModuleCallProc(&wd, kWdProcClose, nullptr);
  opened_ = false;
  if (transport_open_) ModuleTable()->ModuleCallProc(&stack, kPdProcClose, nullptr);
  transport_open_ = false;
}

Status WdHarness::Poll() {
  now_ms = UtilMsSinceMidnight();
  return ModuleTable()->ModuleCallProc(&wd, kWdProcPoll, &now_ms);
}

Status WdHarness::Set(uint16_t info_class, void* buffer, uint16_t size) {
  DriverInfoRequest request{info_class, buffer, size, 0};
  return ModuleTable()->ModuleCallProc(&wd, kWdProcSetInformation, &request);
}

Status WdHarness::Query(uint16_t info_class, void* buffer, uint16_t size, uint16_t* length) {
  DriverInfoRequest request{info_class, buffer, size, 0};
  Status status = ModuleTable()->ModuleCallProc(&wd, kWdProcQueryInformation, &request);
  // Copied back on failure too; it is 0 unless the driver set it.
  if (length != nullptr) *length = request.length;
  return status;
}

void WdHarness::AddVd(TestVd* vd, uint16_t channel, bool register_input) {
  vd->link.proc_count = 8;
  vd->link.procedures = kVdProcs;
  vd->link.instance = vd;
  // The slot points into *vd, so vd must stay in place while the driver uses it. The registration
  // below goes out at once and needs an open driver, while the slot goes out with
  // GiveChannelTable.
  channels[channel] = &vd->link;
  if (register_input) {
    vd->registration = VdChannelRegistration{};
    vd->registration.channel = channel;
    vd->registration.driver_context = vd;
    vd->registration.input = VdInput;
    Set(WDINFO_CHANNEL_REGISTER, &vd->registration, sizeof vd->registration);
  }
}

void WdHarness::GiveChannelTable() {
  Set(WDINFO_CHANNEL_TABLE, channels, sizeof channels);
  table_given_ = true;
}

std::vector<ClientCommand> WdHarness::ClientCommands() {
  std::vector<ClientCommand> out;
  if (parsed_ > loop.sent.size()) {  // the test cleared the record: start afresh
    parsed_ = 0;
    WdParserReset(&parser_);
  }
  if (parsed_ < loop.sent.size()) {
    // Only the bytes after parsed_ are fed: with 40 sent and 25 parsed, the last 15. The parser
    // and its area persist between calls, so a command cut off at the end of one call is completed
    // in the next.
    WdParserFeed(&parser_, kWdFromClient, &area_, loop.sent.data() + parsed_,
                 static_cast<uint32_t>(loop.sent.size() - parsed_), RecordCommand, &out);
    parsed_ = loop.sent.size();
  }
  return out;
}

std::vector<Status> WdHarness::PollAll(int limit) {
  std::vector<Status> out;
  for (int i = 0; i < limit; ++i) {
    Status s = Poll();
    out.push_back(s);
    // Idle alone is not enough, since queued chunks may still be waiting. The final idle is part
    // of the result.
    if (s == ENG_EVENT_IDLE && loop.incoming.empty()) break;
  }
  return out;
}

void WdHarness::Connect() {
  if (!table_given_) GiveChannelTable();
  results.clear();
  handshake_commands.clear();
  Set(WDINFO_CONNECT, nullptr, 0);
  results.push_back(Poll());  // 15: the TTY phase
}

void WdHarness::Detect() {
  Connect();
  Set(WDINFO_OUTPUT_ON, nullptr, 0);
  ServerSend(Bytes(kWdDetectString, kWdDetectString + kWdDetectStringSize));
  results.push_back(Poll());  // detected; the client's detect string goes out
}

bool WdHarness::Handshake(uint8_t protocol_version, uint8_t server_wd_version, uint8_t c2s_power,
                          uint8_t s2c_power) {
  Detect();
  Bytes request = {WDCMD_INIT_REQUEST, 0x01, 0x00, protocol_version};
  ServerSend(request);
  // These fill results[2] to results[9], after one entry each from Connect and Detect, so the
  // polls after the init response start at results[10].
  for (int i = 0; i < 8; ++i) results.push_back(Poll());  // one module record per poll
  WdServerWdRecord record{};
  record.remaining = 0;
  record.wd_version = server_wd_version;
  record.flags = server_flags;
  record.client_to_server_power = c2s_power;
  record.server_to_client_power = s2c_power;
  record.has_host_name = true;
  std::strcpy(record.host_name, "APPSRV1");
  uint8_t buffer[256];
  WdWriter w;
  WdWriterInit(&w, buffer, sizeof buffer);
  uint8_t rec[128];
  WdWriter r;
  WdWriterInit(&r, rec, sizeof rec);
  // The record is encoded on its own first because the response needs its finished length.
  WdServerWdRecordEncode(&r, record);
  WdPutInitResponse(&w, rec, static_cast<uint16_t>(r.length));
  ServerSend(Bytes(buffer, buffer + w.length));
  for (int i = 0; i < 4; ++i) {
    Status s = Poll();
    results.push_back(s);
    // Stopping here keeps the connected event last in `results`, which the check below relies on.
    if (s == ENG_EVENT_CONNECTED) break;
  }
  // Collected before the extra poll, so that its commands land in settle_commands instead.
  handshake_commands = ClientCommands();
  bool connected = results.back() == ENG_EVENT_CONNECTED;
  // The first poll in protocol mode sends what input-on flagged (the output resume).
  Poll();
  settle_commands = ClientCommands();
  return connected;
}

std::string WdHarness::Screen() {
  return machine::DumpTextScreen(*machine_);
}
