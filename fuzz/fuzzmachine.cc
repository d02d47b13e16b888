/*
 * Sets up and tears down what fuzzing code runs on: a machine with a virtual clock, a temporary
 * folder as drive C and a started C library. A network stack of one of two kinds can be built on a
 * machine, and a loopback UDP socket answers requests from a queue of prepared replies.
 */
#include "fuzzmachine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/vntclib.h"

FuzzMachine::FuzzMachine(void (*configure)(machine::MachineConfig*)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "farscopefuzz-XXXXXX").string();
  // mkdtemp fills in the X characters in place, so pattern then holds the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) return;
  folder_ = pattern;
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.start_time_given = true;
  cfg.drives = {{'C', folder_, false, 0x1A2B3C4D}};
  // Applied after the defaults so it can override them, and before the machine is built from them.
  if (configure != nullptr) configure(&cfg);
  machine_ = std::make_unique<machine::Machine>(cfg);
  machine_->StartProgram("C:\\FARSCOPE.EXE", "");
  clib_storage_.resize(ClibStateSize() / sizeof(std::max_align_t) + 1);
  if (ClibInit(clib_storage_.data(), nullptr) == STATUS_SUCCESS) clib = ClibTable();
}

// The C library stops while its machine exists, and the folder goes last because it backs drive C.
FuzzMachine::~FuzzMachine() {
  if (clib != nullptr) ClibShutdown();
  machine_.reset();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void FuzzMachine::WriteFile(const std::string& name, const uint8_t* data, size_t size) const {
  std::ofstream out(folder_ + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Exactly one stack is built. The settings are a copy, so forcing the two flags leaves the
// caller's alone.
FuzzStack::FuzzStack(machine::Machine& m, machine::NetworkSettings settings, bool mstcp) {
  settings.lanwp = !mstcp;
  settings.mstcp = mstcp;
  if (mstcp) {
    ms = std::make_unique<machine::MsTcp>(m, settings);
  } else {
    lanwp = std::make_unique<machine::LanWorkPlace>(m, settings);
  }
}

FuzzResponder::FuzzResponder() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  // The port is still zero here, which lets the system choose a free one; getsockname then reports
  // it.
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port_ = ntohs(a.sin_port);
  }
}

FuzzResponder::~FuzzResponder() {
  if (fd_ >= 0) close(fd_);
}

// Runs until the non-blocking socket has no datagram waiting. Each datagram uses up one queued
// reply whatever it contains; with the queue empty it is dropped unanswered.
void FuzzResponder::Pump(void* context) {
  auto* self = static_cast<FuzzResponder*>(context);
  uint8_t request[2048];
  sockaddr_in from{};
  socklen_t n = sizeof from;
  while (recvfrom(self->fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &n) >=
         0) {
    if (self->replies.empty()) continue;
    const std::vector<uint8_t>& reply = self->replies.front();
    sendto(self->fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
    self->replies.pop_front();
    n = sizeof from;
  }
}
