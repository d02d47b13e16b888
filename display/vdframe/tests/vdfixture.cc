/*
 * Runs a display virtual driver inside an emulated machine whose drives are a scratch folder, and
 * stands in for the WinStation driver it binds to. Open builds things in the order they depend on
 * each other: folder and files, machine, libraries, driver, then the driver's own open procedure.
 * The calls after that go through the procedure table in the loaded link, while Input goes
 * straight to the routine the driver registered. The fake WinStation procedures reach the fixture
 * through one global pointer, so one fixture can exist at a time. The destructor takes everything
 * down in reverse.
 */
#include "vdfixture.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/vntclib.h"
#include "engine/vntmemini.h"
#include "engine/vntmouse.h"
#include "engine/vnttimer.h"
#include "engine/vntxms.h"
namespace {

// Gives a library its state block, aligned for whatever type it keeps there. The division rounds
// down and one unit is added, so the block is never too small: with 32-byte units, 100 bytes
// become 4 units, or 128 bytes. The blocks stay where they are when the vector grows, because it
// moves just the owning pointers.
template <typename T>
T* Make(std::vector<std::unique_ptr<std::max_align_t[]>>* storage, size_t size) {
  storage->emplace_back(new std::max_align_t[size / sizeof(std::max_align_t) + 1]);
  return reinterpret_cast<T*>(storage->back().get());
}

VdDriverFixture* g_fixture = nullptr;

Status WdOutputReserve(WdOutputContext*, uint16_t) {
  return 0;
}
Status WdOutputAppend(WdOutputContext*, const void*, uint16_t) {
  return 0;
}
Status WdOutputCommit(WdOutputContext*) {
  return 0;
}
Status WdOutputBegin(WdOutputContext*, uint16_t, uint16_t) {
  return 0;
}

Status WdQuery(void*, void* argument) {
  auto* request = static_cast<DriverInfoRequest*>(argument);
  // Noted before the class is checked, so a refused query shows up in wd_classes too.
  g_fixture->wd_classes.push_back(request->info_class);
  if (request->info_class != WDINFO_CHANNEL_NUMBER) return ERR_INVALID_PARAMETER;
  auto* query = static_cast<VdChannelQuery*>(request->buffer);
  // An unknown name is still a successful query: the refusal is in the number, kWdNoChannel, and
  // the driver has to check for it.
  query->number =
      std::memcmp(query->name, "VNTPN  ", 7) == 0 ? g_fixture->channel_number : kWdNoChannel;
  return STATUS_SUCCESS;
}

Status WdSet(void*, void* argument) {
  auto* request = static_cast<DriverInfoRequest*>(argument);
  g_fixture->wd_classes.push_back(request->info_class);
  if (request->info_class != WDINFO_CHANNEL_REGISTER) return ERR_INVALID_PARAMETER;
  auto* registration = static_cast<VdChannelRegistration*>(request->buffer);
  // The copy is taken before the output fields are filled in, so it holds what the driver sent.
  // The driver reads the routines from its own record after the call.
  g_fixture->registration = *registration;
  registration->output = reinterpret_cast<WdOutputContext*>(g_fixture);
  registration->reserve = WdOutputReserve;
  registration->append = WdOutputAppend;
  registration->commit = WdOutputCommit;
  registration->begin = WdOutputBegin;
  return STATUS_SUCCESS;
}

// Query and set are procedures 6 and 7, the last two of the eight; the other slots are null.
const ModuleProc kWdProcs[8] = {nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, WdQuery, WdSet};

}  // namespace

VdDriverFixture::VdDriverFixture(const machine::ModuleDescriptor* module, const char* file)
    : module_(module), file_(file) {
  g_fixture = this;
}

VdDriverFixture::~VdDriverFixture() {
  // The driver closes first, while the libraries and the machine it may use still exist. The
  // libraries then go in the reverse of the order in which Open started them.
  if (opened_) Close();
  if (libraries_) {
    ModuleShutdown();
    MemIniShutdown();
    XmsShutdown();
    MouseShutdown();
    TimerShutdown();
    ClibShutdown();
  }
  machine_.reset();
  // With an error code, remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  g_fixture = nullptr;
}

Status VdDriverFixture::Open(const VdDriverOptions& options) {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/vdtest-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return ERR_OPEN_FAILED;
  folder_ = made;
  std::filesystem::copy_file(std::string(FARSCOPE_TEST_MODULE_DIR) + "/" + file_,
                             folder_ + "/" + file_);
  for (const auto& [name, bytes] : options.files) {
    std::ofstream out(folder_ + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  channel_number = options.channel_number;

  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.drives = {{'C', folder_, false, 0x1A2B3C4D}, {'B', folder_, false, 0x11111111}};
  cfg.current_drive = options.current_drive;
  cfg.mouse_present = options.mouse;
  cfg.xms_present = options.xms;
  machine_ = std::make_unique<machine::Machine>(cfg);
  machine_->video().SetProfile(options.video);
  machine_->StartProgram("C:\\FARSCOPE.EXE", "");

  if (ClibInit(Make<void>(&storage_, ClibStateSize()), nullptr) != STATUS_SUCCESS) {
    return ERR_NO_MEMORY;
  }
  const VntClib* clib = ClibTable();
  TimerInit(Make<void>(&storage_, TimerStateSize()), clib);
  MouseInit(Make<void>(&storage_, MouseStateSize()), clib, TimerTable(), nullptr);
  XmsInit(Make<void>(&storage_, XmsStateSize()), clib, nullptr);
  MemIniInit(Make<void>(&storage_, MemIniStateSize()), clib);
  ModuleInit(Make<void>(&storage_, ModuleStateSize()), clib, XmsTable(), nullptr);
  libraries_ = true;
  // The settings become one block of zero-terminated lines with two more zeros at the end: "a=1"
  // and "b=2" give a=1, 0, b=2, 0, 0, 0. The block is a member and is complete before its address
  // is handed over, so later growth cannot move it.
  for (const std::string& line : options.settings) {
    fallback_ += line;
    fallback_.push_back('\0');
  }
  fallback_.push_back('\0');
  fallback_.push_back('\0');
  MemIniTable()->MemIniSetFile(fallback_.data());

  machine_->modules().Register(*module_);
  Status status = ModuleTable()->ModuleLoad(("C:\\" + file_).c_str(), &link);
  if (status != STATUS_SUCCESS) return status;

  wd_link_.proc_count = 8;
  wd_link_.procedures = kWdProcs;
  wd_link_.instance = this;
  // Starting from a fresh record keeps values of an earlier open out of the fields not set below.
  params = VdOpenParams{};
  params.module = ModuleTable();
  params.clib = clib;
  params.mouse = MouseTable();
  params.timer = TimerTable();
  params.xms = XmsTable();
  params.memini = MemIniTable();
  params.wd_link = &wd_link_;
  status = Call(kProcOpen, &params);
  // Set even when the open failed, so the destructor still runs the driver's close and a half-done
  // open can give back what it took. The earlier returns leave it false.
  opened_ = true;
  return status;
}

Status VdDriverFixture::Close() {
  // Cleared before the call, so the destructor does not close the driver a second time.
  opened_ = false;
  return Call(kProcClose, nullptr);
}

Status VdDriverFixture::Call(uint16_t procedure, void* argument) {
  const ModuleProc proc = ModuleProcAt(&link, procedure);
  if (proc == nullptr) return ERR_BAD_PROC_INDEX;
  return proc(link.instance, argument);
}

Status VdDriverFixture::Info(Bytes* record, uint16_t size, uint16_t* needed) {
  // The 0xEE filling lets a test tell bytes the driver wrote from bytes it left alone. The
  // request's size goes in as the room available and is read back afterwards as the size needed.
  record->assign(size, 0xEE);
  DriverModuleInfoRequest request{record->data(), size};
  const Status status = Call(kProcModuleInfo, &request);
  *needed = request.size;
  return status;
}

Status VdDriverFixture::Set(uint16_t info_class, const Bytes& data) {
  // The driver gets a copy because the request carries a writable pointer and the caller's data is
  // const. Empty data is passed as a null buffer with size 0.
  Bytes copy = data;
  DriverInfoRequest request{info_class, copy.empty() ? nullptr : copy.data(),
                            static_cast<uint16_t>(copy.size()), 0};
  return Call(kProcSetInformation, &request);
}

Status VdDriverFixture::Query(uint16_t info_class, Bytes* buffer, uint16_t* length) {
  DriverInfoRequest request{info_class, buffer->data(), static_cast<uint16_t>(buffer->size()), 0};
  const Status status = Call(kProcQueryInformation, &request);
  *length = request.length;
  return status;
}

Status VdDriverFixture::Poll() {
  return Call(kProcPoll, nullptr);
}

// Needs a driver that has registered its channel; until then the input routine is null.
Status VdDriverFixture::Input(const Bytes& packet) {
  return registration.input(registration.driver_context, registration.channel, packet.data(),
                            static_cast<uint16_t>(packet.size()));
}

std::vector<uint8_t> VdDriverFixture::Framebuffer() {
  machine::GraphicsScreen s;
  if (!machine_->video().ReadGraphics(&s)) return {};
  // Whole lines are copied, including bytes beyond the visible width, so a pixel is found with
  // bytes_per_line, not with ScreenWidth.
  return {s.pixels, s.pixels + size_t{s.bytes_per_line} * s.height};
}

uint16_t VdDriverFixture::ScreenWidth() {
  machine::GraphicsScreen s;
  return machine_->video().ReadGraphics(&s) ? static_cast<uint16_t>(s.width) : 0;
}

// The area holds a little-endian count at offset 18 and 4-byte pairs from offset 20. For an area
// at 100 the count is in bytes 118 and 119, and pair 2 starts at 128. The record must be long
// enough for the count it states, since nothing is checked here.
std::vector<PnResolution> Pairs(const std::vector<uint8_t>& record, size_t area) {
  std::vector<PnResolution> pairs;
  const size_t count = record[area + 18] | (record[area + 19] << 8);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = record.data() + area + 20 + 4 * i;
    pairs.push_back(
        {static_cast<uint16_t>(p[0] | (p[1] << 8)), static_cast<uint16_t>(p[2] | (p[3] << 8))});
  }
  return pairs;
}
