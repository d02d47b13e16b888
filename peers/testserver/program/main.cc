// farscope-testserver: the project's test server as a program. It listens on a TCP port of the
// loopback address and runs one session of a scenario file for every client that connects, one
// session at a time; every line of the sessions' logs goes to stderr.
//
//   farscope-testserver [--port N] [--sessions N] [--log-commands] [--log FILE] [--framing]
//                       [--reliable] [--netbios NAME] [--spx]
//                       SCENARIO
//   farscope-testserver --stdio [--log-commands] [--log FILE] [--framing] [--reliable] SCENARIO
//
// --port N      TCP port on 127.0.0.1 (default 1494); 0 picks a free port.
// --sessions N  exit after N sessions (default: run until killed).
// --log-commands  log every command the client sends.
// --log FILE    the log lines go to FILE (created afresh, readable by its owner only) instead of
//               stderr.
// --framing     the line carries frames (the client's framing driver is on).
// --reliable    with --framing: the frames are numbered (the client's reliable-delivery driver
//               is on).
// --netbios NAME  every connection is a NetBIOS session (the machine's frames over TCP) that
//               opens with a call to NAME (a call to another name is refused).
// --spx         each connection carries SPX packets (the machine's loopback SPX, where its
//               ipx_remap_1090 leads): the server of an SPX connection.
// --stdio       serve one session on the serial line that standard input and output are (the
//               machine's COM port far end "exec:"), then exit; nothing else is written to
//               standard output, which is the line.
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
#include <sys/stat.h>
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
          "usage: farscope-testserver [--port N] [--sessions N] [--log-commands] [--log FILE] "
          "[--framing] [--reliable] [--netbios NAME] [--spx] SCENARIO\n"
          "       farscope-testserver --stdio [--log-commands] [--log FILE] [--framing] "
          "[--reliable] SCENARIO\n"
          "  --port N        TCP port on 127.0.0.1 (default 1494; 0 picks a free one)\n"
          "  --sessions N    exit after N sessions\n"
          "  --log-commands  log every command the client sends\n"
          "  --log FILE      write the log to FILE instead of stderr\n"
          "  --framing       the line carries frames (the client's framing driver is on)\n"
          "  --reliable      with --framing: numbered frames (the client's ACKLINK is on)\n"
          "  --netbios NAME  NetBIOS sessions that call NAME\n"
          "  --spx           the connections carry SPX packets (an SPX server)\n"
          "  --stdio         serve one session on standard input and output (a serial line)\n");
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

// Sends the log lines (stderr) to a file of the owner's alone.
bool RedirectLog(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    fprintf(stderr, "farscope-testserver: cannot write %s: %s\n", path, strerror(errno));
    return false;
  }
  fflush(stderr);
  const bool ok = dup2(fd, 2) == 2;
  close(fd);
  return ok;
}

// One session on the line that standard input and output are. They are one descriptor when the
// line is a socket pair or a terminal (the machine's "exec:" far end gives both ends of one
// socket); reading and writing both go through standard input.
bool ServeStdio(const TsScenario* scenario, bool log_commands, bool framing, bool reliable) {
  struct stat in {
  }, out{};
  if (fstat(0, &in) != 0 || fstat(1, &out) != 0 || in.st_dev != out.st_dev ||
      in.st_ino != out.st_ino) {
    fprintf(stderr, "farscope-testserver: --stdio needs one line as standard input and output\n");
    return false;
  }
  const int flags = fcntl(0, F_GETFL);
  if (flags < 0 || fcntl(0, F_SETFL, flags | O_NONBLOCK) != 0) {
    perror("farscope-testserver: stdin");
    return false;
  }
  fprintf(stderr, "farscope-testserver: serving one session on standard input and output\n");
  fprintf(stderr, "[session 1] client connected\n");
  LogContext context{1};
  TsSessionOptions options{};
  options.log = LogLine;
  options.log_context = &context;
  options.log_commands = log_commands;
  options.framing = framing;
  options.reliable = reliable;
  const bool ok =
      LinkRunSession(Link{0, S_ISSOCK(in.st_mode) ? kLinkSocket : kLinkStream}, scenario, &options);
  fprintf(stderr, "[session 1] %s\n", ok ? "passed" : "FAILED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t port = 1494;
  uint32_t sessions = 0;
  bool log_commands = false;
  bool framing = false;
  bool reliable = false;
  bool stdio = false;
  bool spx = false;
  const char* log_path = nullptr;
  const char* netbios = nullptr;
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
    } else if (strcmp(a, "--framing") == 0) {
      framing = true;
    } else if (strcmp(a, "--reliable") == 0) {
      reliable = true;
    } else if (strcmp(a, "--log") == 0 && i + 1 < argc) {
      log_path = argv[++i];
    } else if (strcmp(a, "--netbios") == 0 && i + 1 < argc) {
      netbios = argv[++i];
      if (*netbios == '\0' || strlen(netbios) > 15) {
        fprintf(stderr, "farscope-testserver: bad NetBIOS name '%s'\n", netbios);
        return 2;
      }
    } else if (strcmp(a, "--spx") == 0) {
      spx = true;
    } else if (strcmp(a, "--stdio") == 0) {
      stdio = true;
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
  if (log_path != nullptr && !RedirectLog(log_path)) return 2;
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
  if (stdio) {
    const bool ok = ServeStdio(scenario, log_commands, framing, reliable);
    delete scenario;
    return ok ? 0 : 1;
  }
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
    Link link{fd, kLinkSocket};
    LinkNetBios session_frames;
    if (netbios != nullptr) {
      if (!LinkAnswerNetBiosCall(fd, netbios)) {
        fprintf(stderr, "farscope-testserver: a call for another name, or none, refused\n");
        close(fd);
        --n;
        continue;
      }
      link = Link{fd, kLinkNetBios, &session_frames};
    }
    fprintf(stderr, "[session %u] client connected\n", n);
    LogContext context{n};
    TsSessionOptions options{};
    options.log = LogLine;
    options.log_context = &context;
    options.log_commands = log_commands;
    options.framing = framing;
    options.reliable = reliable;
    SpxLink spx_link;
    if (spx) link.spx = &spx_link;
    const bool ok = LinkRunSession(link, scenario, &options);
    fprintf(stderr, "[session %u] %s\n", n, ok ? "passed" : "FAILED");
    all_ok = all_ok && ok;
  }
  close(listener);
  delete scenario;
  return all_ok ? 0 : 1;
}
