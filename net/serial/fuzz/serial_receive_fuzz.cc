// The serial receive path: bytes from the far end of COM1 (a socket pair whose other side the
// target holds) and bytes with line errors reach the UART model, its interrupt, the UART layer's
// rings and TRCOM, loaded from its module file, up to the layer above; the far end's modem lines
// change and at last it closes the line.
//
// Input: a settings byte (bit 0 software flow control, bit 1 no hardware flow control, bit 2
// seven data bits with even parity, bit 3 a 16450 in place of the 16550A), then operations:
//   00nnnnnn  the far end sends the next n + 1 bytes
//   01cdrR..  the far end's lines: bit 5 CTS, bit 4 DSR, bit 3 DCD, bit 2 RI
//   10nnnnnn  n + 1 bytes arrive on the line with the error bits of the next byte (LSR bits)
//   11nnnnnn  TRCOM is polled n + 1 times
// With eight data bits and no flow control of any kind, what reaches the layer above is always
// the start of what the far end sent, in order.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/drvinfo.h"
#include "machine/uart.h"
#include "net/trcom.h"
#include "tdharness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  std::vector<std::string> keys;
  if (settings & 1) keys.push_back("SoftwareFlowControl=On");
  if (settings & 2) keys.push_back("HardwareFlowControl=Off");
  if (settings & 4) {
    keys.push_back("DataBits=7");
    keys.push_back("Parity=even");
  }
  bool comparable = (settings & 7) == 2;

  TdHarness h(FARSCOPE_TEST_MODULE_DIR);
  h.m().modules().Register(*TrcomModule());
  machine::Uart com1(h.m(), 0x3F8, 4,
                     (settings & 8) ? machine::UartChip::k16450 : machine::UartChip::k16550A);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return 0;
  com1.SetFarEndFd(pair[0]);
  int peer = pair[1];
  machine::ModemLines lines;
  lines.cts = lines.dsr = lines.dcd = true;
  com1.SetModemLines(lines);

  ModuleLink link{};
  std::string sent;
  std::unique_ptr<UpperLayer> upper;
  if (h.module->ModuleLoad("C:\\TRCOM.DDL", &link) == STATUS_SUCCESS) {
    h.SetImage({{"Transport", {}},
                {"Server", {"TransportDriver=Standard COM Port"}},
                {"Farscope", {}},
                {"Serial Port", keys}});
    PdOpenParams p = h.OpenParams();
    auto proc = [&](uint16_t index, void* argument) {
      return h.module->ModuleCallProc(&link, index, argument);
    };
    auto poll = [&] {
      uint32_t now = 0;
      return proc(kPdProcPoll, &now);
    };
    if (proc(kPdProcOpen, &p) == STATUS_SUCCESS) {
      upper = std::make_unique<UpperLayer>(h.clib, 512);
      DriverInfoRequest bind = PdBindRequest(upper->binding());
      proc(kPdProcSetInformation, &bind);
      DriverInfoRequest connect = {PDINFO_CONNECT, nullptr, 0, 0};
      proc(kPdProcSetInformation, &connect);
      for (size_t at = 1; at < size;) {
        const uint8_t op = data[at++];
        const size_t n = (op & 0x3F) + 1u;
        switch (op >> 6) {
          case 0: {
            const size_t take = std::min(n, size - at);
            const ssize_t written = write(peer, data + at, take);
            if (written > 0) sent.append(reinterpret_cast<const char*>(data + at), written);
            at += take;
            break;
          }
          case 1:
            lines.cts = (op & 0x20) != 0;
            lines.dsr = (op & 0x10) != 0;
            lines.dcd = (op & 0x08) != 0;
            lines.ri = (op & 0x04) != 0;
            com1.SetModemLines(lines);
            break;
          case 2: {
            const uint8_t errors = at < size ? data[at++] : 0;
            const size_t take = std::min(n, size - at);
            com1.Receive(data + at, take, errors & machine::kLsrErrors);
            at += take;
            // Bytes with errors make the comparison meaningless from here on.
            comparable = false;
            break;
          }
          default:
            for (size_t i = 0; i < n; ++i) poll();
            break;
        }
      }
      // The far end closes the line: the session ends within a few polls.
      close(peer);
      peer = -1;
      for (int i = 0; i < 32; ++i) poll();
      const std::string& received = upper->received;
      if (comparable &&
          (received.size() > sent.size() || sent.compare(0, received.size(), received) != 0)) {
        std::abort();
      }
      DriverInfoRequest disconnect = {PDINFO_DISCONNECT, nullptr, 0, 0};
      proc(kPdProcSetInformation, &disconnect);
      proc(kPdProcClose, nullptr);
    }
    upper.reset();
    h.module->ModuleUnload(&link);
  }
  if (peer >= 0) close(peer);
  return 0;
}
