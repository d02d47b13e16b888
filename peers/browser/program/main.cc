// farscope-browserpeer: the browser test peer on a loopback UDP port.
//   farscope-browserpeer [--port N] [--netbios NAME] [--config FILE] [--fault F]
//                        [--name NAME=a.b.c.d[:port]|NAME=nb:NETBIOSNAME]...
// With --netbios the datagrams are the machine's NetBIOS datagrams and the peer is the browser
// with that NetBIOS name. Prints "listening on 127.0.0.1:<port>" once bound, then answers until
// it is ended.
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
               "usage: farscope-browserpeer [--port N] [--netbios NAME] [--config FILE] [--fault "
               "none|silence|length|magic|order|flood|sender] "
               "[--name NAME=a.b.c.d[:port]|NAME=nb:NETBIOSNAME]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  BrowserPeerConfig config;
  unsigned long port = kBrowserUdpPort;
  std::string netbios;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--port") {
      if (value.empty() || value.size() > 5 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return Usage();
      }
      port = std::stoul(value);
      if (port > 65535) return Usage();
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
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);
  std::printf("listening on 127.0.0.1:%u\n", peer.port());
  std::fflush(stdout);
  while (!g_stop) peer.WaitAndPump(200);
  return 0;
}
