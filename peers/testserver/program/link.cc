#include "link.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// How long the bytes queued at the end of a session may take to go out to a client that does
// not read them.
constexpr uint64_t kDrainLimitMs = 10000;

// How long a NetBIOS frame may take to go out whole, and the call to come.
constexpr int kFrameWaitMs = 10000;
constexpr size_t kMessageChunk = 4096;

enum IoResult { kIoDone, kIoAgain, kIoGone };

// Writes all of `data` (a stream socket in non-blocking mode), waiting for room within a bound.
bool SendAll(int fd, const uint8_t* data, size_t length) {
  const uint64_t until = LinkNowMs() + kFrameWaitMs;
  while (length > 0) {
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const uint64_t now = LinkNowMs();
    struct pollfd p {
      fd, POLLOUT, 0
    };
    if (now >= until || poll(&p, 1, static_cast<int>(until - now)) <= 0) return false;
  }
  return true;
}

// Each write is one message frame, sent whole.
IoResult NetBiosWrite(const Link& link, const uint8_t* data, uint32_t length, uint32_t* sent) {
  const size_t n = length < kMessageChunk ? length : kMessageChunk;
  uint8_t frame[machine::kNbFrameHeaderSize + kMessageChunk];
  machine::NbEncodeFrameHeader({machine::kNbFrameMessage, static_cast<uint16_t>(n)}, frame);
  std::memcpy(frame + machine::kNbFrameHeaderSize, data, n);
  if (!SendAll(link.fd, frame, machine::kNbFrameHeaderSize + n)) return kIoGone;
  *sent = static_cast<uint32_t>(n);
  return kIoDone;
}

// The messages' bytes, as the frames bring them; a frame of another kind ends the session.
IoResult NetBiosRead(const Link& link, uint8_t* data, uint32_t room, uint32_t* got) {
  LinkNetBios* nb = link.netbios;
  if (nb->inbox.empty()) {
    uint8_t raw[kMessageChunk];
    const ssize_t n = recv(link.fd, raw, sizeof(raw), 0);
    if (n == 0) return kIoGone;
    if (n < 0) {
      return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? kIoAgain : kIoGone;
    }
    size_t at = 0;
    while (at < static_cast<size_t>(n)) {
      bool whole = false, bad = false;
      at += nb->reader.Feed(raw + at, static_cast<size_t>(n) - at, &whole, &bad);
      if (bad || (whole && nb->reader.header().kind != machine::kNbFrameMessage)) return kIoGone;
      if (whole) {
        nb->inbox.insert(nb->inbox.end(), nb->reader.body(),
                         nb->reader.body() + nb->reader.header().length);
      }
    }
    if (nb->inbox.empty()) return kIoAgain;
  }
  const uint32_t n = nb->inbox.size() < room ? static_cast<uint32_t>(nb->inbox.size()) : room;
  std::memcpy(data, nb->inbox.data(), n);
  nb->inbox.erase(nb->inbox.begin(), nb->inbox.begin() + n);
  *got = n;
  return kIoDone;
}

// Sends the SPX packets queued, as far as the socket takes them.
IoResult SpxFlush(const Link& link) {
  std::vector<uint8_t>& out = link.spx->out;
  while (!out.empty()) {
    const ssize_t n = send(link.fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out.erase(out.begin(), out.begin() + n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kIoAgain;
    return kIoGone;
  }
  return kIoDone;
}

IoResult LinkWrite(const Link& link, const uint8_t* data, uint32_t length, uint32_t* sent) {
  if (link.kind == kLinkNetBios) return NetBiosWrite(link, data, length, sent);
  if (link.spx != nullptr) {
    // One packet at a time: the next is made once the one before has gone.
    const IoResult before = SpxFlush(link);
    if (before != kIoDone) return before;
    *sent = static_cast<uint32_t>(SpxLinkQueue(link.spx, data, length));
    return SpxFlush(link) == kIoGone ? kIoGone : kIoDone;
  }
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
  if (link.kind == kLinkNetBios) return NetBiosRead(link, data, room, got);
  if (link.spx != nullptr) {
    std::vector<uint8_t> bytes(room);
    const ssize_t n = recv(link.fd, bytes.data(), room, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kIoAgain;
    if (n <= 0) return kIoGone;
    // The packets' data are never more than the bytes that carried them.
    std::vector<uint8_t> stream;
    const bool open = SpxLinkReceive(link.spx, bytes.data(), static_cast<size_t>(n), &stream);
    if (link.spx->broken) fprintf(stderr, "testserver: the client's bytes are no SPX stream\n");
    std::memcpy(data, stream.data(), stream.size());
    *got = static_cast<uint32_t>(stream.size());
    if (!stream.empty()) return kIoDone;
    return open ? kIoAgain : kIoGone;
  }
  ssize_t n = link.kind == kLinkSocket ? recv(link.fd, data, room, 0) : read(link.fd, data, room);
  if (n > 0) {
    *got = static_cast<uint32_t>(n);
    return kIoDone;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kIoAgain;
  return kIoGone;  // end of stream, a reset, or a pseudo-terminal whose other side closed
}

void LinkClose(const Link& link, bool reset) {
  if (link.spx != nullptr && !reset && !link.spx->ended) {
    // The server's terminate: the end packet after what is still queued, given a moment to go.
    SpxLinkQueueEnd(link.spx);
    const uint64_t until = LinkNowMs() + 1000;
    while (SpxFlush(link) == kIoAgain && LinkNowMs() < until) {
      struct pollfd p {};
      p.fd = link.fd;
      p.events = POLLOUT;
      poll(&p, 1, 100);
    }
  }
  if (reset && link.kind != kLinkStream) {
    // A zero linger time makes close() send a reset instead of an orderly end.
    struct linger l {};
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(link.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(link.fd);
}

// Sends what the session queued, as far as the descriptor takes it. False when the client is
// gone.
bool Drain(const Link& link, TsSession* session) {
  if (link.spx != nullptr && SpxFlush(link) == kIoGone) return false;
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

bool LinkAnswerNetBiosCall(int fd, const char* name) {
  uint8_t call[machine::kNbFrameHeaderSize + machine::kNbCallBodySize];
  size_t have = 0;
  const uint64_t until = LinkNowMs() + kFrameWaitMs;
  while (have < sizeof(call)) {
    const ssize_t n = recv(fd, call + have, sizeof(call) - have, 0);
    if (n > 0) {
      have += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    const uint64_t now = LinkNowMs();
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (now >= until || poll(&p, 1, static_cast<int>(until - now)) <= 0) return false;
  }
  machine::NbFrameHeader header{};
  if (!machine::NbDecodeFrameHeader(call, &header) || header.kind != machine::kNbFrameCall) {
    return false;
  }
  uint8_t own[machine::kNbNameSize];
  machine::NbNameFromText(name, ' ', own);
  const bool same =
      machine::NbDirectoryName(call + machine::kNbFrameHeaderSize) == machine::NbDirectoryName(own);
  uint8_t answer[machine::kNbFrameHeaderSize];
  machine::NbEncodeFrameHeader({same ? machine::kNbFrameAccepted : machine::kNbFrameRefused, 0},
                               answer);
  return SendAll(fd, answer, sizeof(answer)) && same;
}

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
    const bool spx_queued = link.spx != nullptr && !link.spx->out.empty();
    p.events = static_cast<short>((TsSessionEnded(session) ? 0 : POLLIN) |
                                  (TsSessionPending(session) > 0 || spx_queued ? POLLOUT : 0));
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
