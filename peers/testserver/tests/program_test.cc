// The farscope-testserver program on loopback, driven by a small scripted TCP client: the start-up
// bytes over a real socket, its exit status, faults that reach the socket (split writes, reset),
// and its command line.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

// Runs the built server as a child process and judges it by the bytes it sends over a loopback
// socket, the text it writes to stderr and its exit status. A test that talks to it goes through
// Spawn, ReadPort, Connect and ExitStatus in that order, because the port is known once the child
// has printed it and the log is complete once the child has ended. The command-line cases leave
// out the socket and look at exit status and log alone.
extern char** environ;

namespace {

// Bounds that only keep a broken server from hanging the test; nothing here measures time.
constexpr int kHangGuardSeconds = 30;

// pid stays -1 when the start fails. There is no destructor, so out stays open and the child
// unreaped until ExitStatus deals with both.
struct Server {
  pid_t pid = -1;
  int out = -1;  // the program's stdout
  std::string err_path;
  uint16_t port = 0;
};

std::string TempDir() {
  static std::string dir;
  if (dir.empty()) {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/testserver-XXXXXX";
    const char* made = mkdtemp(pattern);
    dir = made != nullptr ? made : "/tmp";
  }
  return dir;
}

std::string WriteScenario(const std::string& name, const std::string& text) {
  const std::string path = TempDir() + "/" + name;
  // The temporary stream dies at the end of this statement, which flushes and closes the file
  // before a child opens it.
  std::ofstream(path) << text;
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts the program with `args`; its stderr goes to a file.
Server Spawn(const std::vector<std::string>& args, const std::string& name) {
  Server s;
  s.err_path = TempDir() + "/" + name + ".err";
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return s;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these actions out in the order added: stdout becomes the pipe, the read end
  // closes, then descriptor 2 opens on the log file.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, s.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv;
  std::string program = TESTSERVER_PROGRAM;
  argv.push_back(program.data());
  // argv needs pointers to non-const char. They point into the strings of this copy, so it must
  // not grow or go away before posix_spawn returns.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Failure comes back as a nonzero return value and leaves pid unspecified, hence the reset to
  // -1.
  if (posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    s.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, the child's exit ends the stream. Left open, ReadPort
  // would block on a child that died without printing a port.
  close(pipe_fds[1]);
  s.out = pipe_fds[0];
  return s;
}

// Reads the "port N" line the program writes once it listens.
bool ReadPort(Server* s) {
  std::string line;
  char c = 0;
  while (line.size() < 64 && read(s->out, &c, 1) == 1 && c != '\n') line += c;
  unsigned port = 0;
  // The range is checked before the cast to 16 bits, which would turn 65537 into port 1.
  if (sscanf(line.c_str(), "port %u", &port) != 1 || port == 0 || port > 65535) return false;
  s->port = static_cast<uint16_t>(port);
  return true;
}

// Waits for the program to exit; kills it when it does not within the hang guard.
int ExitStatus(Server* s) {
  // 300 polls, 100 ms apart, add up to the 30 seconds of the guard.
  for (int i = 0; i < kHangGuardSeconds * 10; ++i) {
    int status = 0;
    pid_t r = waitpid(s->pid, &status, WNOHANG);
    if (r == s->pid) {
      close(s->out);
      // A normal exit gives its own code. Death by a signal gives 128 plus the signal number, as
      // shells do, so SIGSEGV (11) gives 139.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(100000);
  }
  // The second waitpid blocks until the killed child is reaped. The -1 returned afterwards cannot
  // equal an exit code.
  kill(s->pid, SIGKILL);
  waitpid(s->pid, nullptr, 0);
  close(s->out);
  return -1;
}

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval guard{kHangGuardSeconds, 0};
  // After 30 silent seconds recv fails instead of blocking, and ReadBytes then returns what it
  // has.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads exactly n bytes (fewer at the end of the stream or on an error).
Bytes ReadBytes(int fd, size_t n, int* reads = nullptr) {
  Bytes out;
  while (out.size() < n) {
    uint8_t buffer[4096];
    // Asks for no more than is still missing, so the start of the next message stays in the socket
    // for the next call.
    ssize_t got =
        recv(fd, buffer, n - out.size() < sizeof buffer ? n - out.size() : sizeof buffer, 0);
    if (got <= 0) break;
    if (reads != nullptr) ++*reads;
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

// MSG_NOSIGNAL makes a write to a closed connection an error here instead of a SIGPIPE that kills
// the test program. A failed ASSERT leaves just this helper; the calling test runs on.
void SendBytes(int fd, const Bytes& b) {
  ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
}

TEST(TestServerProgram, HandshakeAndTerminateOverLoopback) {
  const std::string scenario = std::string(TESTSERVER_SCENARIOS) + "/handshake.scn";
  Server s = Spawn({"--port", "0", "--sessions", "1", scenario}, "handshake");
  ASSERT_GT(s.pid, 0);
  ASSERT_TRUE(ReadPort(&s));
  int fd = Connect(s.port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadBytes(fd, 6), (Bytes{0x7F, 0x7F, 0x5A, 0x52, 0x41, 0x00}));
  SendBytes(fd, ClientDetect());
  EXPECT_EQ(ReadBytes(fd, 4), (Bytes{0x00, 0x01, 0x00, 0x06}));
  SendBytes(fd, ModuleInfo(WdRecord(0, 0, 0)));
  // The class 2 record with the host name "TESTSERVER" at offset 36: 47 bytes.
  Bytes response = ReadBytes(fd, 3 + 47);
  ASSERT_EQ(response.size(), 50u);
  // 0x2F is 47: offset 36, ten characters and the NUL. It stands both in the three-byte command
  // head and in the record's own length field.
  EXPECT_EQ(Bytes(response.begin(), response.begin() + 7),
            (Bytes{0x02, 0x2F, 0x00, 0x2F, 0x00, 0x00, 0x02}));
  EXPECT_EQ(response[3 + 6], 6);    // the server's WinStation-driver version
  EXPECT_EQ(response[3 + 18], 36);  // the host name's offset
  EXPECT_EQ(std::string(response.begin() + 3 + 36, response.end()),
            std::string("TESTSERVER\0", 11));
  SendBytes(fd, Confirm());
  EXPECT_EQ(ReadBytes(fd, 3), (Bytes{0x05, 0x01, 0x01}));
  SendBytes(fd, {0x05, 0x01, 0x02});
  EXPECT_EQ(ReadBytes(fd, 1), Bytes{});  // the server closed the connection
  close(fd);
  EXPECT_EQ(ExitStatus(&s), 0);
  const std::string log = ReadFile(s.err_path);
  EXPECT_NE(log.find("[session 1] module 0: class 2"), std::string::npos) << log;
  EXPECT_NE(log.find("[session 1] passed"), std::string::npos) << log;
}

TEST(TestServerProgram, SplitWritesArriveAndAClientThatLeavesFailsTheSession) {
  const std::string path = WriteScenario("split.scn", "fault split\nhandshake\nterminate\n");
  Server s = Spawn({"--port", "0", "--sessions", "1", path}, "split");
  ASSERT_TRUE(ReadPort(&s));
  int fd = Connect(s.port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadBytes(fd, 6), (Bytes{0x7F, 0x7F, 0x5A, 0x52, 0x41, 0x00}));
  close(fd);  // gone in the middle of the start
  EXPECT_EQ(ExitStatus(&s), 1);
  const std::string log = ReadFile(s.err_path);
  EXPECT_NE(log.find("writes go out one byte at a time"), std::string::npos) << log;
  EXPECT_NE(log.find("connection closed by the client"), std::string::npos) << log;
  EXPECT_NE(log.find("[session 1] FAILED"), std::string::npos) << log;
}

TEST(TestServerProgram, ResetReachesTheClient) {
  const std::string path = WriteScenario("reset.scn", "handshake detect\nreset\n");
  Server s = Spawn({"--port", "0", "--sessions", "1", path}, "reset");
  ASSERT_TRUE(ReadPort(&s));
  int fd = Connect(s.port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadBytes(fd, 6).size(), 6u);
  SendBytes(fd, ClientDetect());
  uint8_t byte = 0;
  // Cleared so that the ECONNRESET checked below can come from this recv alone. An orderly close
  // would return 0 and fail the first check.
  errno = 0;
  EXPECT_LT(recv(fd, &byte, 1, 0), 0);
  EXPECT_EQ(errno, ECONNRESET);
  close(fd);
  EXPECT_EQ(ExitStatus(&s), 0);
}

TEST(TestServerProgram, CommandLineAndScenarioErrors) {
  const std::string bad = WriteScenario("bad.scn", "handshake\ntext 0 0\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{}, 2, "usage:"},
      {{"--port", "70000", "x.scn"}, 2, "bad port"},
      {{"--sessions", "0", "x.scn"}, 2, "bad session count"},
      {{"--frobnicate", "x.scn"}, 2, "usage:"},
      {{"--port", "0", "/nonexistent/none.scn"}, 2, "cannot open"},
      {{"--port", "0", bad}, 2, "bad.scn:2: missing attribute"},
  };
  int index = 0;
  for (const Case& c : cases) {
    // The running index gives each case its own log file. Each child is expected to stop by itself
    // with status 2, so no port is read.
    Server s = Spawn(c.args, "cli" + std::to_string(index++));
    ASSERT_GT(s.pid, 0);
    EXPECT_EQ(ExitStatus(&s), c.status);
    const std::string log = ReadFile(s.err_path);
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
  }
}

}  // namespace
