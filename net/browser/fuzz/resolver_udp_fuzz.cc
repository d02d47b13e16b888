// The TCP/IP name resolvers over their real UDP carriers: RESLANWP or RESMSTCP, loaded from its
// module file, resolves a name through the machine's DOS stack, and every datagram the resolver
// sends is answered on loopback with the next datagram the input carries (as a hostile browser
// would answer). The stack's HOSTS file lies on drive D.
//
// Input: a flags byte (bit 0: Microsoft TCP/IP, else LAN WorkPlace; bit 1: the browser address is
// configured), the name's length (up to 31) and the name, then datagrams, each a 16-bit
// little-endian length and that many bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/drvinfo.h"
#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "fuzzmachine.h"
#include "machine/lanwp.h"
#include "machine/machine.h"
#include "machine/mstcp.h"
#include "net/browserproto.h"
#include "net/resolver.h"
#include "net/resolvers.h"

namespace {

struct Folder {
  Folder() {
    char pattern[] = "/tmp/resolverfuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    path = pattern;
    std::filesystem::create_directory(path + "/NET");
    std::ofstream(path + "/NET/HOSTS", std::ios::binary) << "10.4.4.4 hostonly Alias1 # here\r\n"
                                                            "127.0.0.1 browserhost\r\n";
  }
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool mstcp = (data[0] & 1) != 0;
  const bool configured = (data[0] & 2) != 0;
  const size_t name_length = std::min<size_t>(data[1] % 32, size - 2);
  const std::string name(reinterpret_cast<const char*>(data + 2), name_length);
  FuzzResponder responder;
  if (responder.port() == 0) return 0;
  for (size_t at = 2 + name_length; at + 2 <= size;) {
    const size_t n = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    responder.replies.emplace_back(data + at + 2, data + at + 2 + n);
    at += 2 + n;
  }

  Folder folder;
  if (folder.path.empty()) return 0;
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.drives = {{'C', FARSCOPE_TEST_MODULE_DIR, true, 0}, {'D', folder.path, true, 0}};
  auto m = std::make_unique<machine::Machine>(cfg);
  m->modules().Register(*ResLanWpModule());
  m->modules().Register(*ResMsTcpModule());
  m->StartProgram("C:\\FARSCOPE.EXE", "", {"TCP_CFG=D:\\NET"});
  machine::NetworkSettings net;
  net.mstcp_directory = "D:\\NET";
  net.broadcast_set = true;
  net.broadcast = {machine::kNetLoopback, responder.port()};
  net.remaps.push_back({kBrowserUdpPort, {machine::kNetLoopback, responder.port()}});
  auto stack = std::make_unique<FuzzStack>(*m, net, mstcp);
  m->AddPollHook(FuzzResponder::Pump, &responder);

  alignas(16) static unsigned char clib_storage[4096];
  ClibInit(clib_storage, nullptr);
  std::vector<std::max_align_t> module_storage(ModuleStateSize() / sizeof(std::max_align_t) + 1);
  ModuleInit(module_storage.data(), ClibTable(), nullptr, nullptr);
  const VntModule* module = ModuleTable();
  ModuleLink link{};
  if (module->ModuleLoad(mstcp ? "C:\\RESMSTCP.DDL" : "C:\\RESLANWP.DDL", &link) ==
      STATUS_SUCCESS) {
    char address[kBrowserAddressTextSize] = {};
    std::strcpy(address, configured ? "127.0.0.1" : "");
    char empty[kBrowserAddressTextSize] = {};
    NrOpenParams p{};
    p.clib = ClibTable();
    p.tcp_browser_address = address;
    p.ipx_browser_address = empty;
    p.netbios_browser_address = empty;
    p.browser_retry = 2;
    p.browser_timeout = 200;
    if (module->ModuleCallProc(&link, kNrProcOpen, &p) == STATUS_SUCCESS) {
      NrNameRecord record{};
      std::strncpy(record.name, name.c_str(), kNrNameSize - 1);
      std::strcpy(record.client_name, "PC1");
      const Status status = module->ModuleCallProc(&link, kNrProcResolveName, &record);
      DriverLastError error{};
      error.code = status;
      module->ModuleCallProc(&link, kNrProcGetErrorText, &error);
    }
    module->ModuleUnload(&link);
  }
  ModuleShutdown();
  ClibShutdown();
  stack.reset();
  return 0;
}
