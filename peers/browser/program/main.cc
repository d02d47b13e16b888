// farscope-browserpeer: the browser test peer on a loopback UDP port.
//   farscope-browserpeer [--port N] [--ipx-port N] [--netbios NAME] [--config FILE] [--fault F]
//                        [--name NAME=a.b.c.d[:port]|NAME=nb:NETBIOSNAME]...
// With --netbios the datagrams are the machine's NetBIOS datagrams and the peer is the browser
// with that NetBIOS name. Prints "listening on 127.0.0.1:<port>" once bound, then answers until
// it is ended.
// With --ipx-port it answers IPX packets on that UDP port too (the machine's loopback IPX, where
// ipx_broadcast and ipx_remap_85BA lead) and prints "ipx listening on 127.0.0.1:<port>".
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "browserpeer/peer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void Stop(int) {
  g_stop = 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: farscope-browserpeer [--port N] [--ipx-port N] [--netbios NAME] [--config "
               "FILE] [--fault "
               "none|silence|length|magic|order|flood|sender] "
               "[--name NAME=a.b.c.d[:port]|NAME=nb:NETBIOSNAME]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  BrowserPeerConfig config;
  unsigned long port = kBrowserUdpPort;
  std::string netbios;
  long ipx_port = -1;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--port" || arg == "--ipx-port") {
      if (value.empty() || value.size() > 5 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return Usage();
      }
      const unsigned long v = std::stoul(value);
      if (v > 65535) return Usage();
      if (arg == "--port") {
        port = v;
      } else {
        ipx_port = static_cast<long>(v);
      }
    } else if (arg == "--netbios") {
      netbios = value;
    } else if (arg == "--config") {
      std::ifstream in(value);
      if (!in) {
        std::fprintf(stderr, "farscope-browserpeer: cannot read %s\n", value.c_str());
        return 2;
      }
      std::stringstream text;
      text << in.rdbuf();
      if (!BrowserPeerParseConfig(text.str(), &config, &error)) {
        std::fprintf(stderr, "farscope-browserpeer: %s: %s\n", value.c_str(), error.c_str());
        return 2;
      }
    } else if (arg == "--fault") {
      if (!BrowserPeerParseFault(value, &config.fault)) return Usage();
    } else if (arg == "--name") {
      const size_t eq = value.find('=');
      if (eq == std::string::npos) return Usage();
      if (!BrowserPeerParseConfig("name " + value.substr(0, eq) + " " + value.substr(eq + 1),
                                  &config, &error)) {
        return Usage();
      }
    } else {
      return Usage();
    }
  }
  BrowserPeerSocket peer(config);
  const bool bound = netbios.empty() ? peer.Bind(static_cast<uint16_t>(port))
                                     : peer.BindNetBios(static_cast<uint16_t>(port), netbios);
  if (!bound) {
    std::fprintf(stderr, "farscope-browserpeer: cannot bind 127.0.0.1:%lu\n", port);
    return 1;
  }
  BrowserPeerSocket ipx(config);
  if (ipx_port >= 0 && !ipx.Bind(static_cast<uint16_t>(ipx_port), true)) {
    std::fprintf(stderr, "farscope-browserpeer: cannot bind 127.0.0.1:%ld\n", ipx_port);
    return 1;
  }
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);
  std::printf("listening on 127.0.0.1:%u\n", peer.port());
  if (ipx_port >= 0) std::printf("ipx listening on 127.0.0.1:%u\n", ipx.port());
  std::fflush(stdout);
  while (!g_stop) {
    peer.WaitAndPump(ipx_port >= 0 ? 50 : 200);
    if (ipx_port >= 0) ipx.WaitAndPump(50);
  }
  return 0;
}
