/*
 * Brings up the engine's libraries over a machine on a virtual clock and plays the layer above a
 * transport, so a test can drive a module through whole sessions. The constructor hands the first
 * library's table to the later ones; UpperLayer takes its buffers from the same table, so it must
 * be destroyed before its harness. Output buffers leave through Take and become free again in Done
 * or Error.
 */
#include "tdharness.h"

#include <cstdlib>
#include <cstring>

#include "engine/drvinfo.h"
#include "engine/memimage.h"
#include "engine/vntclib.h"
#include "engine/vntmemini.h"

namespace {

// The + 1 covers a remainder and a request for zero bytes: with 16-byte units, 40 bytes give 40 /
// 16 + 1 = 3 units, 48 bytes in all.
std::unique_ptr<std::max_align_t[]> Storage(size_t bytes) {
  return std::unique_ptr<std::max_align_t[]>(
      new std::max_align_t[bytes / sizeof(std::max_align_t) + 1]);
}

}  // namespace

TdHarness::TdHarness(const std::string& drive_c, const std::vector<std::string>& environment,
                     bool multitasker, const machine::NetworkSettings& network) {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.multitasker = multitasker;
  cfg.drives = {{'C', drive_c, false, 0}};
  cfg.network = network;
  machine_ = std::make_unique<machine::Machine>(cfg);
  machine_->StartProgram("C:\\FARSCOPE.EXE", "", environment);
  clib_storage_ = Storage(ClibStateSize());
  ClibInit(clib_storage_.get(), nullptr);
  clib = ClibTable();
  memini_storage_ = Storage(MemIniStateSize());
  MemIniInit(memini_storage_.get(), clib);
  memini = MemIniTable();
  module_storage_ = Storage(ModuleStateSize());
  ModuleInit(module_storage_.get(), clib, nullptr, nullptr);
  module = ModuleTable();
}

TdHarness::~TdHarness() {
  // Reverse of the start order, since the later libraries were given the first one's table. The
  // storage members are released after this body, so each shutdown still finds its state.
  ModuleShutdown();
  MemIniShutdown();
  ClibShutdown();
  machine_.reset();
}

void TdHarness::SetImage(const std::vector<IniSection>& sections) {
  // Sized up front: entries of built keep data() pointers into these inner vectors, which must not
  // change once taken.
  std::vector<std::vector<const char*>> lines(sections.size());
  std::vector<MemIniSection> built;
  for (size_t i = 0; i < sections.size(); ++i) {
    for (const std::string& line : sections[i].lines) lines[i].push_back(line.c_str());
    built.push_back(
        {sections[i].name.c_str(), lines[i].data(), static_cast<uint32_t>(lines[i].size())});
  }
  std::vector<char> image(kMemIniImageMax);
  uint32_t size = 0;
  // A failed build sets nothing, so an image set earlier stays in force.
  if (MemIniImageBuild(built.data(), static_cast<uint32_t>(built.size()), image.data(),
                       static_cast<uint32_t>(image.size()), &size) == STATUS_SUCCESS) {
    memini->MemIniSetImage(image.data());
  }
}

PdOpenParams TdHarness::OpenParams(const char* ddl_directory) {
  PdOpenParams p;
  std::memset(&p, 0, sizeof(p));
  p.module = module;
  p.clib = clib;
  p.log = nullptr;
  p.memini = memini;
  p.ddl_directory = ddl_directory;
  return p;
}

uint32_t TdHarness::HeapFree() const {
  uint32_t size = 0, total = 0, largest = 0;
  clib->ClibHeapStats(&size, &total, &largest);
  return total;
}

UpperLayer::UpperLayer(const VntClib* clib, uint16_t buffer_length, uint16_t per_buffer_reserve)
    : clib_(clib), length_(buffer_length) {
  // The binding carries this object as its owner, which the static callbacks cast back; it must
  // stay at its address while a transport is bound.
  binding_ = PdUpperBinding{this, &Alloc, &Error, &Done, &Receive, nullptr, nullptr};
  for (int i = 0; i < kBuffers; ++i) {
    std::memset(&buffers_[i], 0, sizeof(buffers_[i]));
    buffers_[i].memory = static_cast<uint8_t*>(clib_->ClibMalloc(buffer_length));
    if (per_buffer_reserve > 0) {
      per_buffer_[i] = static_cast<uint8_t*>(clib_->ClibMalloc(per_buffer_reserve));
      if (per_buffer_[i] != nullptr) std::memset(per_buffer_[i], 0, per_buffer_reserve);
    }
  }
}

UpperLayer::~UpperLayer() {
  for (int i = 0; i < kBuffers; ++i) {
    if (buffers_[i].memory != nullptr) clib_->ClibFree(buffers_[i].memory);
    if (per_buffer_[i] != nullptr) clib_->ClibFree(per_buffer_[i]);
  }
}

OutBuf* UpperLayer::Take(uint16_t length, uint8_t fill) {
  for (int i = 0; i < kBuffers; ++i) {
    // A slot whose allocation failed is passed over like a taken one; a length above length_ gives
    // nullptr even with every slot free.
    if (taken_[i] || buffers_[i].memory == nullptr || length > length_) continue;
    taken_[i] = true;
    OutBuf* b = &buffers_[i];
    uint8_t* memory = b->memory;
    // Clears what the last user left, carrying the memory pointer across. The per-buffer room
    // keeps its old contents.
    std::memset(b, 0, sizeof(*b));
    b->memory = memory;
    b->per_buffer = per_buffer_[i];
    b->data = memory;
    b->capacity = length_;
    b->length = length;
    std::memset(memory, fill, length);
    return b;
  }
  return nullptr;
}

OutBuf* UpperLayer::Take(const std::string& bytes) {
  OutBuf* b = Take(static_cast<uint16_t>(bytes.size()), 0);
  if (b != nullptr) std::memcpy(b->data, bytes.data(), bytes.size());
  return b;
}

bool UpperLayer::Owns(const OutBuf* buffer) const {
  return buffer >= &buffers_[0] && buffer < &buffers_[kBuffers];
}

int UpperLayer::out() const {
  int n = 0;
  for (bool t : taken_) n += t ? 1 : 0;
  return n;
}

Status UpperLayer::Error(void* owner, OutBuf* buffer) {
  auto* self = static_cast<UpperLayer*>(owner);
  self->errors.push_back(buffer);
  // The distance from the array start is the slot: &buffers_[3] gives 3. A foreign buffer is
  // recorded but frees nothing.
  if (self->Owns(buffer)) self->taken_[buffer - self->buffers_] = false;
  return STATUS_SUCCESS;
}

Status UpperLayer::Done(void* owner, OutBuf* buffer) {
  auto* self = static_cast<UpperLayer*>(owner);
  self->done.push_back(buffer);
  // Copied now because a later Take may reuse the slot and overwrite data and length.
  self->done_as.push_back({buffer->data, buffer->length});
  if (self->Owns(buffer)) self->taken_[buffer - self->buffers_] = false;
  return STATUS_SUCCESS;
}

Status UpperLayer::Receive(void* owner, const uint8_t* data, uint16_t length) {
  auto* self = static_cast<UpperLayer*>(owner);
  self->received.append(reinterpret_cast<const char*>(data), length);
  return self->receive_result;
}

Status UpperLayer::Alloc(void*, OutBuf** out) {
  *out = nullptr;
  return ERR_NO_OUTPUT_BUFFER;
}

void TdFuzzTransportSession(TdHarness& h, const char* module_path,
                            const std::vector<IniSection>& image, uint16_t out_buf_length) {
  ModuleLink link{};
  if (h.module->ModuleLoad(module_path, &link) != STATUS_SUCCESS) return;
  auto proc = [&](uint16_t index, void* argument) {
    return h.module->ModuleCallProc(&link, index, argument);
  };
  h.SetImage(image);
  PdOpenParams p = h.OpenParams();
  // Declared outside the block so the binding outlives the close call; its buffers go back to the
  // heap on return.
  std::unique_ptr<UpperLayer> upper;
  if (proc(kPdProcOpen, &p) == STATUS_SUCCESS) {
    upper = std::make_unique<UpperLayer>(h.clib, out_buf_length);
    DriverInfoRequest bind = PdBindRequest(upper->binding());
    proc(kPdProcSetInformation, &bind);
    DriverInfoRequest connect = {PDINFO_CONNECT, nullptr, 0, 0};
    if (proc(kPdProcSetInformation, &connect) == STATUS_SUCCESS) {
      size_t received = 0;
      for (int round = 0; round < 32; ++round) {
        uint32_t now = 0;
        proc(kPdProcPoll, &now);
        // Bytes handed up during the connect count towards the first round, and those during the
        // write towards the next. With out_buf_length 1500, growth of 1500 passes and 1501 aborts.
        if (upper->received.size() - received > out_buf_length) std::abort();
        received = upper->received.size();
        if (round == 8) {
          PdWriteRequest w = {upper->Take(std::string(300, 'w'))};
          proc(kPdProcWrite, &w);
        }
      }
      uint8_t info[60];
      DriverModuleInfoRequest request = {info, sizeof(info)};
      proc(kPdProcModuleInfo, &request);
      DriverInfoRequest disconnect = {PDINFO_DISCONNECT, nullptr, 0, 0};
      proc(kPdProcSetInformation, &disconnect);
    }
    proc(kPdProcClose, nullptr);
  }
  h.module->ModuleUnload(&link);
}
