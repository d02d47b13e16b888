// The machine's two DOS TCP/IP stacks taking request blocks a program lays in memory: LAN
// WorkPlace request blocks through its far entry (found with int 2Fh AX=7A40h) and Microsoft
// TCP/IP request records through the entry the TCPDRV$ device hands out by IOCTL.
//
// Input: a flags byte (bit 0: Microsoft TCP/IP, else LAN WorkPlace), a 512-byte data area, then
// requests, each a length byte n and n bytes laid at 4000:0000 (the rest of the record kept from
// before). The data area lies at 4100:0000; pointers in the requests may name it, the record
// itself or anything else.
//
// The target is the network around the PC, and keeps it on loopback: before a connect or a
// send-to it points the destination at 127.x.x.x, and after a request that makes a socket or
// changes its mode it puts each socket back into non-blocking mode, so that no request waits for
// the host.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzzmachine.h"
#include "machine/lanwp.h"
#include "machine/machine.h"
#include "machine/mstcp.h"
#include "machine/regs.h"

namespace {

constexpr uint32_t kRecord = 0x40000;  // 4000:0000
constexpr uint32_t kData = 0x41000;    // 4100:0000
constexpr uint32_t kDataSize = 512;
constexpr uint32_t kRecordRoom = 256;

uint32_t FarAt(machine::Arena& a, uint32_t at) {
  return (uint32_t{a.Read16(at + 2)} << 4) + a.Read16(at);
}

void Loopback(machine::Arena& a, uint32_t address_at) {
  a.Write8(address_at, 127);
}

// A far call to the stack's entry with the request at 4000:0000.
void Enter(machine::Machine& m, machine::FarPtr entry) {
  machine::Regs r;
  r.es = kRecord >> 4;
  r.bx = 0;
  m.CallFarEntry(entry, r);
}

void LanWpCall(machine::Machine& m) {
  machine::Arena& a = m.arena();
  const uint8_t code = a.Read8(kRecord + machine::kLanWpCode);
  if (code == machine::kLanWpConnect) Loopback(a, kRecord + machine::kLanWpAddress);
  if (code == machine::kLanWpSendTo) Loopback(a, kRecord + machine::kLanWpPeerAddress);
  Enter(m, machine::kLanWpEntry);
}

void MsTcpCall(machine::Machine& m) {
  machine::Arena& a = m.arena();
  const uint8_t code = a.Read8(kRecord + machine::kMsTcpCode);
  // connect: the address behind the far pointer after the socket; send: the destination's.
  uint32_t address = 0;
  if (code == machine::kMsTcpConnect) address = FarAt(a, kRecord + machine::kMsTcpArgs + 2);
  if (code == machine::kMsTcpSend) address = FarAt(a, kRecord + machine::kMsTcpArgs + 10);
  if (address != 0 && address + machine::kMsTcpSockAddrSize <= machine::kArenaSize) {
    Loopback(a, address + 4);
  }
  Enter(m, machine::kMsTcpEntry);
}

// The non-blocking ioctl of each stack for `socket`, laid in a cleared record.
void LanWpNonBlocking(machine::Arena& a, uint16_t socket) {
  a.Write8(kRecord + machine::kLanWpCode, machine::kLanWpIoctl);
  a.Write8(kRecord + machine::kLanWpSocketField, static_cast<uint8_t>(socket));
  a.Write8(kRecord + machine::kLanWpStatus, machine::kLanWpStatusOk);
  a.Write16(kRecord + machine::kLanWpIoctlCommand, machine::kLanWpNonBlocking);
  a.Write16(kRecord + machine::kLanWpParam, 1);
}

void MsTcpNonBlocking(machine::Arena& a, uint16_t socket) {
  // Socket, command, far pointer to the value word (at 4000:0040); error and result at 0044.
  const uint16_t segment = kRecord >> 4;
  a.Write16(kRecord + 0x40, 1);
  a.Write8(kRecord + machine::kMsTcpCode, machine::kMsTcpIoctl);
  a.Write16(kRecord + machine::kMsTcpErrorPtr, 0x44);
  a.Write16(kRecord + machine::kMsTcpErrorPtr + 2, segment);
  a.Write16(kRecord + machine::kMsTcpResultPtr, 0x46);
  a.Write16(kRecord + machine::kMsTcpResultPtr + 2, segment);
  a.Write16(kRecord + machine::kMsTcpDataSegment, segment);
  a.Write16(kRecord + machine::kMsTcpArgs, socket);
  a.Write16(kRecord + machine::kMsTcpArgs + 2, machine::kMsTcpNonBlocking);
  a.Write16(kRecord + machine::kMsTcpArgs + 4, 0x40);
  a.Write16(kRecord + machine::kMsTcpArgs + 6, segment);
}

// Puts every socket back into non-blocking mode with requests of the target's own, keeping the
// program's record as it was.
void AllNonBlocking(machine::Machine& m, machine::FarPtr entry,
                    void (*lay)(machine::Arena&, uint16_t socket)) {
  machine::Arena& a = m.arena();
  uint8_t* record = a.At(kRecord, kRecordRoom);
  const std::vector<uint8_t> saved(record, record + kRecordRoom);
  for (uint16_t socket = 0; socket <= machine::kNetMaxSockets; ++socket) {
    std::memset(record, 0, kRecordRoom);
    lay(a, socket);
    Enter(m, entry);
  }
  std::memcpy(record, saved.data(), kRecordRoom);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kDataSize) return 0;
  const bool mstcp = (data[0] & 1) != 0;
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  auto m = std::make_unique<machine::Machine>(cfg);
  m->StartProgram("C:\\FARSCOPE.EXE", "");
  auto stack = std::make_unique<FuzzStack>(*m, machine::NetworkSettings(), mstcp);
  machine::Arena& a = m->arena();
  std::memcpy(a.At(kData, kDataSize), data + 1, kDataSize);
  std::memset(a.At(kRecord, kRecordRoom), 0, kRecordRoom);
  for (size_t at = 1 + kDataSize; at < size;) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    std::memcpy(a.At(kRecord, kRecordRoom), data + at + 1, n);
    at += 1 + n;
    // Only a new socket or an ioctl can leave a socket in blocking mode.
    if (mstcp) {
      const uint8_t code = a.Read8(kRecord + machine::kMsTcpCode);
      MsTcpCall(*m);
      if (code == machine::kMsTcpSocket || code == machine::kMsTcpIoctl) {
        AllNonBlocking(*m, machine::kMsTcpEntry, MsTcpNonBlocking);
      }
    } else {
      const uint8_t code = a.Read8(kRecord + machine::kLanWpCode);
      LanWpCall(*m);
      if (code == machine::kLanWpSocket || code == machine::kLanWpIoctl) {
        AllNonBlocking(*m, machine::kLanWpEntry, LanWpNonBlocking);
      }
    }
    m->ServicePoint();
  }
  stack.reset();
  return 0;
}
