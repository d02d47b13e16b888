// farscope-testserver: the project's test server as a program. It listens on a TCP port of the
// loopback address and runs one session of a scenario file for every client that connects, one
// session at a time; every line of the sessions' logs goes to stderr.
//
//   farscope-testserver [--port N] [--sessions N] [--log-commands] SCENARIO
//
// --port N      TCP port on 127.0.0.1 (default 1494); 0 picks a free port.
// --sessions N  exit after N sessions (default: run until killed).
// --log-commands  log every command the client sends.
// The port in use is written to stdout as "port N" once the server listens. The exit status is 0
// when every session went as the scenario says, 1 when one did not, 2 for a bad command line, an
// unreadable scenario or a port that cannot be used.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link.h"
#include "testserver/scenario.h"
#include "testserver/session.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: farscope-testserver [--port N] [--sessions N] [--log-commands] SCENARIO\n"
          "  --port N        TCP port on 127.0.0.1 (default 1494; 0 picks a free one)\n"
          "  --sessions N    exit after N sessions\n"
          "  --log-commands  log every command the client sends\n");
}

bool ParseCount(const char* text, uint32_t max, uint32_t* value) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t v = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*c - '0');
    if (v > max) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

struct LogContext {
  uint32_t session;
};

void LogLine(void* context, const char* line) {
  const LogContext* c = static_cast<const LogContext*>(context);
  fprintf(stderr, "[session %u] %s\n", c->session, line);
}

int Listen(uint16_t port, uint16_t* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("farscope-testserver: socket");
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, never another interface
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) {
    fprintf(stderr, "farscope-testserver: cannot listen on 127.0.0.1:%u: %s\n", port,
            strerror(errno));
    close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *bound = ntohs(address.sin_port);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t port = 1494;
  uint32_t sessions = 0;
  bool log_commands = false;
  const char* scenario_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--port") == 0 && i + 1 < argc) {
      if (!ParseCount(argv[++i], 65535, &port)) {
        fprintf(stderr, "farscope-testserver: bad port '%s'\n", argv[i]);
        return 2;
      }
    } else if (strcmp(a, "--sessions") == 0 && i + 1 < argc) {
      if (!ParseCount(argv[++i], 1000000, &sessions) || sessions == 0) {
        fprintf(stderr, "farscope-testserver: bad session count '%s'\n", argv[i]);
        return 2;
      }
    } else if (strcmp(a, "--log-commands") == 0) {
      log_commands = true;
    } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      Usage();
      return 0;
    } else if (a[0] == '-' || scenario_path != nullptr) {
      Usage();
      return 2;
    } else {
      scenario_path = a;
    }
  }
  if (scenario_path == nullptr) {
    Usage();
    return 2;
  }
  TsScenario* scenario = new TsScenario();
  TsParseError error{};
  if (!TsScenarioLoad(scenario_path, scenario, &error)) {
    if (error.line != 0) {
      fprintf(stderr, "%s:%u: %s\n", scenario_path, error.line, error.message);
    } else {
      fprintf(stderr, "farscope-testserver: %s\n", error.message);
    }
    delete scenario;
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  uint16_t bound = 0;
  int listener = Listen(static_cast<uint16_t>(port), &bound);
  if (listener < 0) {
    delete scenario;
    return 2;
  }
  printf("port %u\n", bound);
  fflush(stdout);
  fprintf(stderr, "farscope-testserver: listening on 127.0.0.1:%u, scenario %s\n", bound,
          scenario_path);
  bool all_ok = true;
  for (uint32_t n = 1; sessions == 0 || n <= sessions; ++n) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        --n;
        continue;
      }
      perror("farscope-testserver: accept");
      all_ok = false;
      break;
    }
    int one = 1;
    // Every write goes out as it is queued, so the split fault reaches the client byte by byte.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fprintf(stderr, "[session %u] client connected\n", n);
    LogContext context{n};
    TsSessionOptions options{};
    options.log = LogLine;
    options.log_context = &context;
    options.log_commands = log_commands;
    const bool ok = LinkRunSession(Link{fd, kLinkSocket}, scenario, &options);
    fprintf(stderr, "[session %u] %s\n", n, ok ? "passed" : "FAILED");
    all_ok = all_ok && ok;
  }
  close(listener);
  delete scenario;
  return all_ok ? 0 : 1;
}
