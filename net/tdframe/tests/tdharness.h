// What the transport tests share: a machine with the engine's libraries (VNTCLIB, VNTMEMINI,
// VNTMODULE) over it, the connection image, the open record, and a layer above that binds to a
// transport and keeps what comes back up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sesscore.h"
#include "engine/vntmodule.h"
#include "machine/machine.h"
#include "pd/stack.h"

struct VntClib;
struct VntMemIni;

struct IniSection {
  std::string name;
  std::vector<std::string> lines;  // "key=value"
};

class TdHarness {
 public:
  // Drive C is `drive_c` (a host folder); the program's environment holds `environment`.
  // `multitasker` is the machine's multitasker setting; `network` its network, empty unless a
  // test needs a stack that the machine builds with itself (a test builds the others).
  explicit TdHarness(const std::string& drive_c, const std::vector<std::string>& environment = {},
                     bool multitasker = false, const machine::NetworkSettings& network = {});
  ~TdHarness();
  TdHarness(const TdHarness&) = delete;
  TdHarness& operator=(const TdHarness&) = delete;

  machine::Machine& m() { return *machine_; }
  // The connection image the drivers read (replaces the one before).
  void SetImage(const std::vector<IniSection>& sections);
  // An open record with the engine's tables and the module directory `ddl_directory`.
  PdOpenParams OpenParams(const char* ddl_directory = "C:\\");
  uint32_t HeapFree() const;

  const VntClib* clib = nullptr;
  const VntMemIni* memini = nullptr;
  const VntModule* module = nullptr;

 private:
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> clib_storage_, memini_storage_, module_storage_;
};

// What the fuzz targets of the network transports do with a transport whose stack answers from
// the input: loads `module_path`, opens it with `image` and binds a layer above (buffers of
// `out_buf_length` bytes); when the connect succeeds, 32 polls (a 300-byte write after the
// ninth), the module information and the disconnect; then the close and the unload. Aborts when
// one poll hands up more than one receive buffer's room.
void TdFuzzTransportSession(TdHarness& h, const char* module_path,
                            const std::vector<IniSection>& image, uint16_t out_buf_length);

// The layer above a transport: its binding, a few output buffers in the heap, and what comes
// back through the binding.
class UpperLayer {
 public:
  // `per_buffer_reserve` bytes of device room come with each buffer (none when 0).
  UpperLayer(const VntClib* clib, uint16_t buffer_length, uint16_t per_buffer_reserve = 0);
  ~UpperLayer();
  UpperLayer(const UpperLayer&) = delete;
  UpperLayer& operator=(const UpperLayer&) = delete;

  PdUpperBinding* binding() { return &binding_; }
  // A free buffer holding `bytes` (nullptr when all are out).
  OutBuf* Take(const std::string& bytes);
  OutBuf* Take(uint16_t length, uint8_t fill);

  std::vector<OutBuf*> errors;                         // handed back not sent
  std::vector<OutBuf*> done;                           // handed back sent
  std::vector<std::pair<uint8_t*, uint16_t>> done_as;  // data pointer and length at hand-back
  std::string received;
  Status receive_result = STATUS_SUCCESS;
  bool Owns(const OutBuf* buffer) const;
  int out() const;  // buffers not handed back yet

 private:
  static constexpr int kBuffers = 8;
  static Status Error(void* owner, OutBuf* buffer);
  static Status Done(void* owner, OutBuf* buffer);
  static Status Receive(void* owner, const uint8_t* data, uint16_t length);
  static Status Alloc(void* owner, OutBuf** out);

  const VntClib* clib_;
  uint16_t length_;
  PdUpperBinding binding_;
  OutBuf buffers_[kBuffers];
  uint8_t* per_buffer_[kBuffers] = {};
  bool taken_[kBuffers] = {};
};
