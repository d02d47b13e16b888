#include "link.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

// How long the bytes queued at the end of a session may take to go out to a client that does
// not read them.
constexpr uint64_t kDrainLimitMs = 10000;

enum IoResult { kIoDone, kIoAgain, kIoGone };

IoResult LinkWrite(const Link& link, const uint8_t* data, uint32_t length, uint32_t* sent) {
  ssize_t n = link.kind == kLinkSocket ? send(link.fd, data, length, MSG_NOSIGNAL)
                                       : write(link.fd, data, length);
  if (n > 0) {
    *sent = static_cast<uint32_t>(n);
    return kIoDone;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kIoAgain;
  return kIoGone;
}

IoResult LinkRead(const Link& link, uint8_t* data, uint32_t room, uint32_t* got) {
  ssize_t n = link.kind == kLinkSocket ? recv(link.fd, data, room, 0) : read(link.fd, data, room);
  if (n > 0) {
    *got = static_cast<uint32_t>(n);
    return kIoDone;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kIoAgain;
  return kIoGone;  // end of stream, a reset, or a pseudo-terminal whose other side closed
}

void LinkClose(const Link& link, bool reset) {
  if (reset && link.kind == kLinkSocket) {
    // A zero linger time makes close() send a reset instead of an orderly end.
    struct linger l {};
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(link.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(link.fd);
}

// Sends what the session queued, as far as the descriptor takes it. False when the client is gone.
bool Drain(const Link& link, TsSession* session) {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  while (TsSessionPeekWrite(session, &data, &length)) {
    uint32_t sent = 0;
    IoResult r = LinkWrite(link, data, length, &sent);
    if (r == kIoAgain) return true;
    if (r == kIoGone) return false;
    TsSessionWriteDone(session, sent);
  }
  return true;
}

}  // namespace

uint64_t LinkNowMs() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

bool LinkRunSession(Link link, const TsScenario* scenario, const TsSessionOptions* options) {
  TsSession* session = TsSessionCreate(scenario, options);
  if (session == nullptr) {
    fprintf(stderr, "testserver: no memory for a session\n");
    LinkClose(link, false);
    return false;
  }
  static uint8_t buffer[65536];
  bool gone = false;
  uint64_t drain_until = 0;
  TsSessionStart(session, LinkNowMs());
  for (;;) {
    if (!gone && !Drain(link, session)) {
      gone = true;
      TsSessionPeerClosed(session, LinkNowMs());
    }
    // Room freed in the queue lets a blocked step go on; while the client takes everything at
    // once, the steps go on here, as no poll would wake for them.
    while (!gone && !TsSessionEnded(session)) {
      const uint32_t before = TsSessionPending(session);
      TsSessionAdvance(session, LinkNowMs());
      const bool queued = TsSessionPending(session) != before;
      if (!Drain(link, session)) {
        gone = true;
        TsSessionPeerClosed(session, LinkNowMs());
      }
      if (!queued || TsSessionPending(session) != 0) break;
    }
    const uint64_t now = LinkNowMs();
    if (TsSessionEnded(session)) {
      if (gone || TsSessionPending(session) == 0) break;
      if (drain_until == 0) drain_until = now + kDrainLimitMs;
      if (now >= drain_until) {
        fprintf(stderr, "testserver: the client did not take the last %u bytes\n",
                TsSessionPending(session));
        break;
      }
    }
    struct pollfd p {};
    p.fd = link.fd;
    p.events = static_cast<short>((TsSessionEnded(session) ? 0 : POLLIN) |
                                  (TsSessionPending(session) > 0 ? POLLOUT : 0));
    uint64_t wake = TsSessionEnded(session) ? drain_until : TsSessionDeadline(session);
    int timeout = -1;
    if (wake != UINT64_MAX)
      timeout = wake <= now ? 0 : static_cast<int>(wake - now < 60000 ? wake - now : 60000);
    int ready = poll(&p, 1, timeout);
    if (ready < 0 && errno != EINTR) {
      perror("testserver: poll");
      break;
    }
    if (ready <= 0) {
      TsSessionAdvance(session, LinkNowMs());
      continue;
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !TsSessionEnded(session)) {
      uint32_t got = 0;
      IoResult r = LinkRead(link, buffer, sizeof buffer, &got);
      if (r == kIoDone) {
        TsSessionReceive(session, buffer, got, LinkNowMs());
      } else if (r == kIoGone) {
        gone = true;
        TsSessionPeerClosed(session, LinkNowMs());
      }
    } else if ((p.revents & (POLLHUP | POLLERR)) != 0) {
      gone = true;  // while draining after the end
    }
  }
  const bool ok = TsSessionSucceeded(session);
  LinkClose(link, TsSessionEnd(session) == kTsEndReset);
  TsSessionDestroy(session);
  return ok;
}
