// What fuzz targets share: a machine on a virtual clock whose drive C is a fresh scratch folder
// (removed again at the end), the DOS program started, and the engine's C library over it; and
// the DOS TCP/IP stack a target's machine is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "machine/lanwp.h"
#include "machine/machine.h"
#include "machine/mstcp.h"

struct VntClib;

// A hostile far end on a loopback UDP port: it answers each datagram it gets with the next
// scripted one (run from a poll hook of the machine, Pump).
class FuzzResponder {
 public:
  FuzzResponder();
  ~FuzzResponder();
  FuzzResponder(const FuzzResponder&) = delete;
  FuzzResponder& operator=(const FuzzResponder&) = delete;
  uint16_t port() const { return port_; }
  std::deque<std::vector<uint8_t>> replies;
  static void Pump(void* self);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class FuzzMachine {
 public:
  // `configure` may change the machine's settings (drive C is already in them).
  explicit FuzzMachine(void (*configure)(machine::MachineConfig*) = nullptr);
  ~FuzzMachine();
  FuzzMachine(const FuzzMachine&) = delete;
  FuzzMachine& operator=(const FuzzMachine&) = delete;

  machine::Machine& m() { return *machine_; }
  // The host folder behind drive C ("" when it could not be made: the target then does nothing).
  const std::string& folder() const { return folder_; }
  // Writes `size` bytes as the file `name` in drive C's folder.
  void WriteFile(const std::string& name, const uint8_t* data, size_t size) const;

  const VntClib* clib = nullptr;

 private:
  std::string folder_;
  std::unique_ptr<machine::Machine> machine_;
  std::vector<std::max_align_t> clib_storage_;
};

// The machine's LAN WorkPlace or Microsoft TCP/IP stack, as `mstcp` chooses (the settings' own
// switches are set to match). Destroy it before its machine.
struct FuzzStack {
  FuzzStack(machine::Machine& m, machine::NetworkSettings settings, bool mstcp);
  std::unique_ptr<machine::LanWorkPlace> lanwp;
  std::unique_ptr<machine::MsTcp> ms;
};
