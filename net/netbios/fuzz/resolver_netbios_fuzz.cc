// The NetBIOS name resolver over the machine's NetBIOS: RESNBIOS, loaded from its module file,
// resolves a name, and every datagram the machine sends to the browser is answered on loopback
// with the next UDP datagram the input carries, as a hostile browser would answer: the machine's
// NetBIOS datagram decoder, the carrier's receives and the browser core read them all.
//
// Input: a flags byte (bit 0: the browser's name BRWSRV is configured; bits 4 to 7: the LANA to
// start at), the name's length (up to 31) and the name, then UDP datagrams, each a 16-bit
// little-endian length and that many bytes (the NetBIOS datagram header and the browser's
// datagram within it).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/drvinfo.h"
#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "fuzzmachine.h"
#include "machine/machine.h"
#include "machine/netbios.h"
#include "net/nbbrowser.h"
#include "net/resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool configured = (data[0] & 1) != 0;
  const uint16_t lana = static_cast<uint16_t>(data[0] >> 4);
  const size_t name_length = std::min<size_t>(data[1] % 32, size - 2);
  const std::string name(reinterpret_cast<const char*>(data + 2), name_length);
  FuzzResponder responder;
  if (responder.port() == 0) return 0;
  for (size_t at = 2 + name_length; at + 2 <= size;) {
    const size_t n = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    responder.replies.emplace_back(data + at + 2, data + at + 2 + n);
    at += 2 + n;
  }

  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.drives = {{'C', FARSCOPE_TEST_MODULE_DIR, true, 0}};
  cfg.netbios.present = true;
  cfg.netbios.lanas = {0, 3};
  const machine::NetEndpoint at{machine::kNetLoopback, responder.port()};
  cfg.netbios.names = {{3, "ZRABROWSER", at}, {3, "BRWSRV", at}};
  auto m = std::make_unique<machine::Machine>(cfg);
  m->modules().Register(*ResNbiosModule());
  m->StartProgram("C:\\FARSCOPE.EXE", "");
  m->AddPollHook(FuzzResponder::Pump, &responder);

  alignas(16) static unsigned char clib_storage[4096];
  ClibInit(clib_storage, nullptr);
  std::vector<std::max_align_t> module_storage(ModuleStateSize() / sizeof(std::max_align_t) + 1);
  ModuleInit(module_storage.data(), ClibTable(), nullptr, nullptr);
  const VntModule* module = ModuleTable();
  ModuleLink link{};
  if (module->ModuleLoad("C:\\RESNBIOS.DDL", &link) == STATUS_SUCCESS) {
    char address[kBrowserAddressTextSize] = {};
    std::strcpy(address, configured ? "BRWSRV" : "");
    char empty[kBrowserAddressTextSize] = {};
    NrOpenParams p{};
    p.clib = ClibTable();
    p.tcp_browser_address = empty;
    p.ipx_browser_address = empty;
    p.netbios_browser_address = address;
    p.browser_retry = 2;
    p.browser_timeout = 200;
    if (module->ModuleCallProc(&link, kNrProcOpen, &p) == STATUS_SUCCESS) {
      NrNameRecord record{};
      std::strncpy(record.name, name.c_str(), kNrNameSize - 1);
      std::strcpy(record.client_name, "PC1");
      record.lana = lana;
      const Status status = module->ModuleCallProc(&link, kNrProcResolveName, &record);
      DriverLastError error{};
      error.code = status;
      module->ModuleCallProc(&link, kNrProcGetErrorText, &error);
    }
    module->ModuleUnload(&link);
  }
  ModuleShutdown();
  ClibShutdown();
  m->RemovePollHook(FuzzResponder::Pump, &responder);
  return 0;
}
