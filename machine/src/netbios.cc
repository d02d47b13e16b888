/*
 * Serves a NetBIOS interrupt for programs in the machine, with sessions carried over TCP and
 * datagrams over UDP on the host. The interrupt passes an NCB in the machine's memory to Submit,
 * which ends it at once or puts it on pending_. Progress, run by the poll hook, by a waiting call
 * and by a hang-up, moves socket data and then ends the commands that can end. Finish writes the
 * return codes and queues the post routine; RunPosts calls the queued routines only after those
 * lists have been walked.
 */
#include "machine/netbios.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "machine/machine.h"
#include "machine/netbioswire.h"
#include "machine/pic.h"

namespace machine {
namespace {

// How long a hang-up gives the bytes still queued on its session to go out.
constexpr int kHangUpDrainMs = 2000;
constexpr uint16_t kFirstAddedName = 2;

// Deadlines rest on the monotonic clock, so setting the system time neither cuts a wait short nor
// stretches it.
uint64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  // Blank text has to leave here: substr with npos as its start would throw.
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Takes a single digit: "3" gives 3, while "03" and empty text fail and leave *lana as it was.
bool ParseLana(const std::string& text, uint8_t* lana) {
  if (text.size() != 1 || text[0] < '0' || text[0] >= '0' + kNetBiosLanas) return false;
  *lana = static_cast<uint8_t>(text[0] - '0');
  return true;
}

sockaddr_in SockAddr(NetEndpoint e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(e.port);
  a.sin_addr.s_addr = htonl(e.address);
  return a;
}

// Waits up to `ms` for `events` on `fd`.
bool WaitFd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  // An error or hang-up counts as ready, so the caller's next socket call reports what happened
  // instead of the wait running out.
  return ::poll(&p, 1, ms) > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
}

// Writes all of `data` within `ms` (a socket in non-blocking mode).
bool WriteAll(int fd, const uint8_t* data, size_t length, int ms) {
  // One deadline covers the whole write, however many pieces it takes. On false, part of the data
  // may already be out, so the stream is no longer at a frame boundary; both callers close the
  // socket after a failure.
  const uint64_t until = NowMs() + static_cast<uint64_t>(ms);
  while (length > 0) {
    const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      length -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const uint64_t now = NowMs();
    if (now >= until || !WaitFd(fd, POLLOUT, static_cast<int>(until - now))) return false;
  }
  return true;
}

}  // namespace

// Handles one key and value pair. The settings change only once the whole value has been accepted,
// and *error is written only on failure. A "lanas" line replaces the earlier list, while each name
// line adds an entry.
bool ParseNetBiosSetting(const std::string& key_text, const std::string& value_text,
                         NetBiosSettings* settings, std::string* error) {
  const std::string key = Trim(key_text), value = Trim(value_text);
  if (key == "present") {
    const std::string v = Upper(value);
    if (v != "YES" && v != "NO") {
      *error = "present: yes or no expected";
      return false;
    }
    settings->present = v == "YES";
    return true;
  }
  if (key == "lanas") {
    std::vector<uint8_t> lanas;
    size_t pos = 0;
    while (pos <= value.size()) {
      // The last piece has no comma, so the end of the text stands in for it. "0, 2" gives "0" and
      // then " 2", after which pos is 5, past the size of 4. "0," leaves an empty last piece and
      // is refused, as is an empty value.
      const size_t comma = std::min(value.find(',', pos), value.size());
      uint8_t lana = 0;
      if (!ParseLana(Trim(value.substr(pos, comma - pos)), &lana) ||
          std::find(lanas.begin(), lanas.end(), lana) != lanas.end()) {
        *error = "lanas: LANA numbers from 0 to 7, separated by commas, expected";
        return false;
      }
      lanas.push_back(lana);
      pos = comma + 1;
    }
    settings->lanas = lanas;
    return true;
  }
  // lana<L>.<NAME> = 127.a.b.c:port
  const size_t dot = key.find('.');
  uint8_t lana = 0;
  // In "lana1.SERVER" the dot is at 5, so the one character from 4 up to it is the LANA number and
  // the rest is the name.
  if (key.compare(0, 4, "lana") == 0 && dot != std::string::npos &&
      ParseLana(key.substr(4, dot - 4), &lana)) {
    NetBiosName entry;
    entry.lana = lana;
    uint8_t raw[kNbNameSize];
    NbNameFromText(key.substr(dot + 1).c_str(), ' ', raw);
    entry.name = NbDirectoryName(raw);
    // The length is measured on the key text, because raw has a fixed size and cannot show that
    // more was given. The test of the top address byte keeps every entry on the loopback network.
    if (entry.name.empty() || key.size() - dot - 1 > kNbNameSize - 1 ||
        !ParseNetEndpoint(value, &entry.at) || (entry.at.address >> 24) != 127) {
      *error = key + ": a name of 1 to 15 characters and an address 127.a.b.c:port expected";
      return false;
    }
    settings->names.push_back(entry);
    return true;
  }
  *error = key + ": unknown setting";
  return false;
}

// A session with a number is known to the program even after it ended: the messages already
// received and end_code stay until the hang-up. Number 0 marks one that was hung up and waits to
// be erased. Once ended is set, fd is -1 and out is empty.
struct NetBios::Session {
  uint8_t number = 0;
  uint8_t name_number = 0;
  int fd = -1;
  std::unique_ptr<NbFrameReader> reader = std::make_unique<NbFrameReader>();
  std::deque<std::vector<uint8_t>> messages;
  size_t taken = 0;  // bytes of the first message already received
  std::vector<uint8_t> out;
  uint64_t queued = 0, sent = 0;  // session bytes queued and sent so far
  bool ended = false;
  uint8_t end_code = kNbSessionClosed;
};

struct NetBios::Lana {
  uint8_t number = 0;
  int udp = -1;
  struct Name {
    bool used = false;
    bool group = false;
    uint8_t name[kNbNameSize] = {};
  };
  Name names[kNetBiosMaxNames + 1];  // by name number; 0 unused
  std::vector<std::unique_ptr<Session>> sessions;
  // Moves on with each session, so a freed number is not handed out again right away.
  uint8_t next_session = 1;
};

void NetBios::NodeAddress(uint8_t lana, uint8_t* node) {
  const uint8_t address[6] = {0x02, 0x4E, 0x42, 0x00, 0x00, lana};
  std::memcpy(node, address, sizeof(address));
}

NetBios::NetBios(Machine& machine, const NetBiosSettings& settings)
    : machine_(machine), settings_(settings), work_(machine) {
  for (uint8_t number : settings_.lanas) {
    auto lana = std::make_unique<Lana>();
    lana->number = number;
    // Name number 1 is the permanent name: ten zero bytes and then the node address. AddName
    // refuses a name that starts with zero and DeleteName begins at number 2, so this entry cannot
    // be doubled or removed.
    Lana::Name& permanent = lana->names[1];
    permanent.used = true;
    NodeAddress(number, permanent.name + 10);
    lana->udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (lana->udp >= 0) {
      // Port 0 lets the system pick a free port. If the socket or the bind fails, udp stays -1 and
      // the LANA still carries sessions, but no datagrams.
      const sockaddr_in local = SockAddr({kNetLoopback, 0});
      if (::bind(lana->udp, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        ::close(lana->udp);
        lana->udp = -1;
      }
    }
    lanas_.push_back(std::move(lana));
  }
  // Submit raises work_ when a command stays pending, and Progress lowers it when none is left.
  machine_.AddPollHook(&NetBios::PollHook, this, &work_);
  machine_.pic().SetVector(kNetBiosVector, {&NetBios::Interrupt, this, kNetBiosEntry});
}

// The vector is cleared only while it is still this object's, so a handler set later is kept. The
// poll hook carries this pointer and has to go before the object does.
NetBios::~NetBios() {
  const InterruptVector mine{&NetBios::Interrupt, this, kNetBiosEntry};
  if (machine_.pic().GetVector(kNetBiosVector) == mine) {
    machine_.pic().SetVector(kNetBiosVector, {});
  }
  machine_.RemovePollHook(&NetBios::PollHook, this);
  for (auto& lana : lanas_) {
    if (lana->udp >= 0) ::close(lana->udp);
    for (auto& s : lana->sessions) {
      if (s->fd >= 0) ::close(s->fd);
    }
  }
}

int NetBios::open_sessions() const {
  int n = 0;
  for (const auto& lana : lanas_) {
    for (const auto& s : lana->sessions) n += s->ended ? 0 : 1;
  }
  return n;
}

void NetBios::Interrupt(void* context, Regs& regs) {
  auto* self = static_cast<NetBios*>(context);
  const uint32_t ncb = Linear(FarPtr{regs.es, regs.bx});
  // The whole NCB must lie in the arena before a field of it is read or written. An NCB that does
  // not fit gets its code in AL only.
  if (self->machine_.arena().At(ncb, kNcbSize) == nullptr) {
    regs.set_al(kNbBadCommand);
    return;
  }
  const uint8_t command = self->machine_.arena().Read8(ncb + kNcbCommand);
  ++self->calls_[command];

  uint8_t code = self->Submit(ncb);
  // Without the no-wait bit the call stays here until the command ends, and the code is read again
  // because Finish has replaced the pending one. With the bit set, the program gets the pending
  // code now and the result later in the NCB.
  if ((command & kNcbNoWait) == 0 && code == kNbPending) {
    self->WaitFor(ncb);
    code = self->machine_.arena().Read8(ncb + kNcbReturn);
  }
  regs.set_al(code);
  self->RunPosts();
}

NetBios::Lana* NetBios::LanaOf(uint32_t ncb) {
  const uint8_t number = machine_.arena().Read8(ncb + kNcbLana);
  for (auto& lana : lanas_) {
    if (lana->number == number) return lana.get();
  }
  return nullptr;
}

NetBios::Session* NetBios::SessionOf(Lana& lana, uint8_t number) {
  for (auto& s : lana.sessions) {
    // Hung-up sessions carry number 0 until Progress erases them, so an NCB holding 0 must not
    // find one.
    if (s->number == number && number != 0) return s.get();
  }
  return nullptr;
}

uint8_t* NetBios::Buffer(uint32_t ncb, uint16_t length) {
  Arena& a = machine_.arena();
  // The far pointer lies in memory with its offset first and its segment two bytes later. Callers
  // have to test for null, which stands for a buffer that does not fit.
  const FarPtr buffer{a.Read16(ncb + kNcbBuffer + 2), a.Read16(ncb + kNcbBuffer)};
  return a.At(buffer, length);
}

// Starts the command of the NCB: its return code, or kNbPending while it runs.
uint8_t NetBios::Submit(uint32_t ncb) {
  Arena& a = machine_.arena();
  const uint8_t command = a.Read8(ncb + kNcbCommand) & static_cast<uint8_t>(~kNcbNoWait);
  Lana* lana = LanaOf(ncb);
  uint8_t code = kNbBadCommand;
  if (lana == nullptr) {
    code = kNbBadAdapter;
  } else {
    switch (command) {
      case kNcbCall:
        code = Call(*lana, ncb);
        break;
      case kNcbHangUp:
        code = HangUp(*lana, ncb);
        break;
      case kNcbAdapterStatus:
        code = AdapterStatus(*lana, ncb);
        break;
      case kNcbSendDatagram:
        code = SendDatagram(*lana, ncb);
        break;
      case kNcbAddName:
      case kNcbAddGroupName:
        code = AddName(*lana, ncb, command == kNcbAddGroupName);
        break;
      case kNcbDeleteName:
        code = DeleteName(*lana, ncb);
        break;
      case kNcbCancel:
        code = Cancel(ncb);
        break;
      case kNcbSend: {
        Session* s = SessionOf(*lana, a.Read8(ncb + kNcbSession));
        const uint16_t length = a.Read16(ncb + kNcbLength);
        const uint8_t* data = Buffer(ncb, length);
        if (s == nullptr) {
          code = kNbBadSession;
        } else if (s->ended) {
          code = s->end_code;
        } else if (data == nullptr && length > 0) {
          code = kNbBadLength;
        } else {
          uint8_t head[kNbFrameHeaderSize];
          // Nothing is sent here: header and data join the session's queue and Progress sends
          // them. The command ends when sent reaches the queued total of this moment. With 100
          // bytes queued so far and a frame of 60, it waits for 160, whatever is queued behind it.
          NbEncodeFrameHeader({kNbFrameMessage, length}, head);
          s->out.insert(s->out.end(), head, head + sizeof(head));
          if (length > 0) s->out.insert(s->out.end(), data, data + length);
          s->queued += sizeof(head) + length;
          pending_.push_back({ncb, command, lana->number, s->queued});
          code = kNbPending;
        }
        break;
      }
      case kNcbReceive:
        // An ended session is accepted here, because messages that came in before the end can
        // still be received. Advance reports the end code once they are used up.
        if (SessionOf(*lana, a.Read8(ncb + kNcbSession)) == nullptr) {
          code = kNbBadSession;
        } else {
          pending_.push_back({ncb, command, lana->number, 0});
          code = kNbPending;
        }
        break;
      case kNcbReceiveDatagram: {
        const uint8_t number = a.Read8(ncb + kNcbNameNumber);
        // FFh asks for datagrams to whichever name of this LANA; other values must be the number
        // of a name in use.
        if (number != 0xFF &&
            (number == 0 || number > kNetBiosMaxNames || !lana->names[number].used)) {
          code = kNbBadNameNumber;
        } else {
          pending_.push_back({ncb, command, lana->number, 0});
          code = kNbPending;
        }
        break;
      }
      default:
        break;
    }
  }
  a.Write8(ncb + kNcbReturn, code);
  a.Write8(ncb + kNcbComplete, code);
  // A command that was taken runs on from the next service point: its immediate return code is
  // FFh, whatever it comes to.
  if (code == kNbPending) {
    work_.Raise();
  } else {
    // Commands that end at once pass through Finish too, so their post routine is queued even when
    // they fail.
    Finish(ncb, code);
  }
  return code;
}

// Keeps the whole adapter going while one command is awaited, so other pending commands may end
// first. Their post routines stay queued until Interrupt runs them. On a timeout the command
// leaves pending_ before Finish, so it cannot be ended a second time.
void NetBios::WaitFor(uint32_t ncb) {
  const uint64_t until = NowMs() + kNetBiosWaitMs;
  auto running = [&] {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const Pending& p) { return p.ncb == ncb; });
  };
  while (running()) {
    if (NowMs() >= until) {
      pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                    [&](const Pending& p) { return p.ncb == ncb; }),
                     pending_.end());
      Finish(ncb, kNbTimedOut);
      return;
    }
    // The poll only paces the loop: its result is not used, and it sleeps for 10 ms at most, so
    // the deadline is looked at regularly.
    std::vector<pollfd> fds;
    for (auto& lana : lanas_) {
      if (lana->udp >= 0) fds.push_back({lana->udp, POLLIN, 0});
      for (auto& s : lana->sessions) {
        if (s->fd >= 0) {
          // Room to write is asked for only when bytes are queued. An idle socket is nearly always
          // writable, and the poll would return at once each time and turn this into a busy loop.
          fds.push_back({s->fd, static_cast<short>(POLLIN | (s->out.empty() ? 0 : POLLOUT)), 0});
        }
      }
    }
    ::poll(fds.data(), fds.size(), 10);
    Progress();
  }
}

void NetBios::PollHook(void* context) {
  auto* self = static_cast<NetBios*>(context);
  self->Progress();
  self->RunPosts();
}

// Moves every running command on: queued session bytes out, received frames and datagrams in.
void NetBios::Progress() {
  // The sockets come first, so data that arrives in this pass can end a receive in the same pass.
  // No post routine is called from here: it could give a new command and change the lists under
  // these loops.
  for (auto& lana : lanas_) {
    ReadDatagrams(*lana);
    for (auto& s : lana->sessions) {
      if (s->ended) continue;
      // A send may take only part of the queue; the rest stays in front for the next turn. A full
      // socket leaves the loop and is tried again in a later pass.
      while (!s->out.empty()) {
        const ssize_t n = ::send(s->fd, s->out.data(), s->out.size(), MSG_NOSIGNAL);
        if (n <= 0) {
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            EndSession(*s, kNbSessionAbnormal);
          }
          break;
        }
        s->out.erase(s->out.begin(), s->out.begin() + n);
        s->sent += static_cast<uint64_t>(n);
      }
      if (!s->ended) ReadSession(*s);
    }
  }
  // Each command that can end, in the order they were given.
  for (size_t i = 0; i < pending_.size();) {
    // Erasing moves the next command to position i, so i advances only past a command that stays.
    Pending p = pending_[i];
    if (Advance(p)) {
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  // Sessions hung up are forgotten once no command waits on them; a session the far end ended
  // stays, so that the next command on it is told how it ended.
  for (auto& lana : lanas_) {
    auto& list = lana->sessions;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::unique_ptr<Session>& s) { return s->number == 0; }),
               list.end());
  }
  if (pending_.empty()) work_.Lower();
}

// True when the command ended (its codes are written).
bool NetBios::Advance(Pending& p) {
  Arena& a = machine_.arena();
  Lana* lana = nullptr;
  for (auto& l : lanas_) {
    if (l->number == p.lana) lana = l.get();
  }
  if (lana == nullptr) return false;
  if (p.command == kNcbReceiveDatagram) return false;  // ended by ReadDatagrams
  // The session is looked up by its number in the NCB each time, since a pending entry holds no
  // pointer to it. Finding none means that it was hung up meanwhile.
  Session* s = SessionOf(*lana, a.Read8(p.ncb + kNcbSession));
  if (s == nullptr) {
    Finish(p.ncb, kNbSessionClosed);
    return true;
  }
  if (p.command == kNcbSend) {
    // This comes before the test for an ended session: a send whose bytes all went to the socket
    // has succeeded, even if the session ended in the same pass.
    if (s->sent >= p.until) {
      Finish(p.ncb, kNbOk);
      return true;
    }
    if (s->ended) {
      Finish(p.ncb, s->end_code);
      return true;
    }
    return false;
  }
  // A receive.
  if (s->messages.empty()) {
    // Stored messages are handed out before the end of the session is reported.
    if (!s->ended) return false;
    Finish(p.ncb, s->end_code);
    return true;
  }
  std::vector<uint8_t>& message = s->messages.front();
  const uint16_t room = a.Read16(p.ncb + kNcbLength);
  // A message larger than the buffer is given out over several receives. With 300 bytes and room
  // for 200, the first copies 200 and ends as incomplete; the next finds 100 left, ends as OK and
  // removes the message. An empty message is whole at once.
  const size_t left = message.size() - s->taken;
  const uint16_t n = static_cast<uint16_t>(left < room ? left : room);
  uint8_t* buffer = Buffer(p.ncb, n);
  if (buffer == nullptr) {
    Finish(p.ncb, kNbBadLength);
    return true;
  }
  if (n > 0) std::memcpy(buffer, message.data() + s->taken, n);
  a.Write16(p.ncb + kNcbLength, n);
  s->taken += n;
  const bool whole = s->taken == message.size();
  if (whole) {
    s->messages.pop_front();
    s->taken = 0;
  }
  Finish(p.ncb, whole ? kNbOk : kNbIncomplete);
  return true;
}

// The caller must also see to it that the NCB is not left on pending_. A zero post address means
// that the program asked for no routine.
void NetBios::Finish(uint32_t ncb, uint8_t code) {
  Arena& a = machine_.arena();
  a.Write8(ncb + kNcbReturn, code);
  a.Write8(ncb + kNcbComplete, code);
  const FarPtr post{a.Read16(ncb + kNcbPost + 2), a.Read16(ncb + kNcbPost)};
  if (post != FarPtr{}) posts_.push_back(ncb);
}

// The post routines of the commands that ended, once the machine's own lists are settled (a post
// routine may give the next command at once).
void NetBios::RunPosts() {
  // A post routine may raise the interrupt and come back here. The inner call then returns at once
  // and the outer loop picks up what was queued, so the routines run one after another, in the
  // order the commands ended, without nesting.
  if (posting_) return;
  posting_ = true;
  while (!posts_.empty()) {
    const uint32_t ncb = posts_.front();
    posts_.erase(posts_.begin());
    Arena& a = machine_.arena();
    const FarPtr post{a.Read16(ncb + kNcbPost + 2), a.Read16(ncb + kNcbPost)};
    Regs regs;
    // The routine finds its NCB in ES:BX and the return code in AL. Each call gets fresh
    // registers, so those of an interrupt in progress are not touched.
    regs.es = FarFromLinear(ncb).seg;
    regs.bx = FarFromLinear(ncb).off;
    regs.set_al(a.Read8(ncb + kNcbReturn));
    machine_.CallFarEntry(post, regs);
  }
  posting_ = false;
}

// Reads until the socket has nothing more. One read may hold several frames or a piece of one: at
// moves on by what the reader took, and the reader keeps an unfinished frame for the next call.
void NetBios::ReadSession(Session& s) {
  uint8_t data[4096];
  for (;;) {
    const ssize_t n = ::recv(s.fd, data, sizeof(data), 0);
    if (n == 0) {
      EndSession(s, kNbSessionClosed);
      return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        EndSession(s, kNbSessionAbnormal);
      }
      return;
    }
    size_t at = 0;
    while (at < static_cast<size_t>(n)) {
      bool whole = false, bad = false;
      at += s.reader->Feed(data + at, static_cast<size_t>(n) - at, &whole, &bad);
      // Once a session is open only message frames may come; another kind ends it like a broken
      // frame.
      if (bad || (whole && s.reader->header().kind != kNbFrameMessage)) {
        EndSession(s, kNbSessionAbnormal);
        return;
      }
      if (whole) {
        const uint8_t* body = s.reader->body();
        s.messages.emplace_back(body, body + s.reader->header().length);
      }
    }
  }
}

// The first reason stays, as later calls change nothing. Dropping the unsent bytes means that sent
// can no longer catch up, so sends still waiting for them end with end_code. Number and received
// messages are kept.
void NetBios::EndSession(Session& s, uint8_t code) {
  if (s.ended) return;
  s.ended = true;
  s.end_code = code;
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.out.clear();
}

// Runs to its end inside the interrupt, even with the no-wait bit. Connecting, sending the call
// and awaiting the answer each have their own limit of kNetBiosWaitMs. The session joins the list
// only after the far end accepted.
uint8_t NetBios::Call(Lana& lana, uint32_t ncb) {
  Arena& a = machine_.arena();
  uint8_t called[kNbNameSize], calling[kNbNameSize];
  for (size_t i = 0; i < kNbNameSize; ++i) {
    called[i] = a.Read8(ncb + kNcbCallName + static_cast<uint32_t>(i));
    calling[i] = a.Read8(ncb + kNcbName + static_cast<uint32_t>(i));
  }
  uint8_t name_number = 0;
  for (uint8_t n = 1; n <= kNetBiosMaxNames; ++n) {
    // A session can be called only from a unique name, so group names are passed over.
    if (lana.names[n].used && !lana.names[n].group &&
        std::memcmp(lana.names[n].name, calling, kNbNameSize) == 0) {
      name_number = n;
    }
  }
  if (name_number == 0) return kNbNameNotFound;
  // Ended sessions stay listed until they are hung up, but do not count against the limit.
  const auto open = std::count_if(lana.sessions.begin(), lana.sessions.end(),
                                  [](const std::unique_ptr<Session>& s) { return !s->ended; });
  if (open >= kNetBiosMaxSessions) return kNbSessionTableFull;
  const std::string wanted = NbDirectoryName(called);
  const NetBiosName* entry = nullptr;
  for (const NetBiosName& n : settings_.names) {
    if (n.lana == lana.number && n.name == wanted) entry = &n;
  }
  if (entry == nullptr || wanted.empty()) return kNbNoAnswer;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNbNoResource;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  const sockaddr_in to = SockAddr(entry->at);
  uint8_t answer = kNbNoAnswer;
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
  // On a non-blocking socket, becoming writable only says that the connection attempt is over;
  // SO_ERROR tells whether it succeeded.
  if (!connected && errno == EINPROGRESS && WaitFd(fd, POLLOUT, kNetBiosWaitMs)) {
    int error = 0;
    socklen_t length = sizeof(error);
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  uint8_t call[kNbFrameHeaderSize + kNbCallBodySize];
  NbEncodeCall(called, calling, call);
  if (connected && WriteAll(fd, call, sizeof(call), kNetBiosWaitMs)) {
    // The far end's answer: exactly one frame header.
    uint8_t head[kNbFrameHeaderSize];
    size_t have = 0;
    const uint64_t until = NowMs() + kNetBiosWaitMs;
    // No more than the header is read. Bytes behind it already belong to the session and must stay
    // in the socket for ReadSession, or its first message would be lost.
    while (have < sizeof(head)) {
      const ssize_t n = ::recv(fd, head + have, sizeof(head) - have, 0);
      if (n > 0) {
        have += static_cast<size_t>(n);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
      const uint64_t now = NowMs();
      if (now >= until || !WaitFd(fd, POLLIN, static_cast<int>(until - now))) break;
    }
    NbFrameHeader header{};
    if (have == sizeof(head) && NbDecodeFrameHeader(head, &header)) {
      if (header.kind == kNbFrameAccepted) answer = kNbOk;
      if (header.kind == kNbFrameRefused) answer = kNbRefused;
    }
  }
  if (answer != kNbOk) {
    ::close(fd);
    return answer;
  }
  auto s = std::make_unique<Session>();
  // Numbers in use are skipped, and so are 0, which marks a hung-up session, and FFh. After 254
  // the counter stands at 255; the next call steps over it, wraps to 0, steps over that and tries
  // 1.
  while (SessionOf(lana, lana.next_session) != nullptr || lana.next_session == 0 ||
         lana.next_session == 0xFF) {
    ++lana.next_session;
  }
  s->number = lana.next_session++;
  s->name_number = name_number;
  s->fd = fd;
  a.Write8(ncb + kNcbSession, s->number);
  lana.sessions.push_back(std::move(s));
  return kNbOk;
}

uint8_t NetBios::HangUp(Lana& lana, uint32_t ncb) {
  Session* s = SessionOf(lana, machine_.arena().Read8(ncb + kNcbSession));
  if (s == nullptr) return kNbBadSession;
  if (!s->ended) {
    // Bytes already queued get a last chance to go out before the socket is closed.
    if (!s->out.empty() && WriteAll(s->fd, s->out.data(), s->out.size(), kHangUpDrainMs)) {
      s->sent += s->out.size();
    }
    s->out.clear();
    EndSession(*s, kNbSessionClosed);
  }
  s->messages.clear();
  s->number = 0;  // the number is free; the commands still on it end as closed
  // Ends the commands still waiting on this session and then erases it, so s must not be used
  // after this call.
  Progress();
  return kNbOk;
}

uint8_t NetBios::AdapterStatus(Lana& lana, uint32_t ncb) {
  Arena& a = machine_.arena();
  // Only the local adapter is reported; a status request for a named one goes unanswered.
  if (a.Read8(ncb + kNcbCallName) != '*') return kNbNoAnswer;
  uint8_t status[kNbStatusHeadSize + kNetBiosMaxNames * kNbStatusNameSize] = {};
  NodeAddress(lana.number, status);
  uint16_t count = 0;
  for (uint8_t n = kFirstAddedName; n <= kNetBiosMaxNames; ++n) {
    if (!lana.names[n].used) continue;
    uint8_t* row = status + kNbStatusHeadSize + count * kNbStatusNameSize;
    std::memcpy(row, lana.names[n].name, kNbNameSize);
    row[16] = n;
    row[17] = static_cast<uint8_t>(0x04 | (lana.names[n].group ? 0x80 : 0));  // registered
    ++count;
  }
  status[kNbStatusNameCount] = static_cast<uint8_t>(count);
  const uint16_t total = static_cast<uint16_t>(kNbStatusHeadSize + count * kNbStatusNameSize);
  const uint16_t room = a.Read16(ncb + kNcbLength);
  // A short buffer gets the front part: room for 60 bytes of a 96-byte status copies 60 and ends
  // as incomplete. The name count inside still covers the full table.
  const uint16_t n = room < total ? room : total;
  uint8_t* buffer = Buffer(ncb, n);
  if (buffer == nullptr) return kNbBadLength;
  std::memcpy(buffer, status, n);
  a.Write16(ncb + kNcbLength, n);
  return n < total ? kNbIncomplete : kNbOk;
}

// Goes out at once, without a pending entry. The sender is given by its name number, and the
// receiver is looked up among the configured names of this LANA.
uint8_t NetBios::SendDatagram(Lana& lana, uint32_t ncb) {
  Arena& a = machine_.arena();
  const uint8_t number = a.Read8(ncb + kNcbNameNumber);
  if (number == 0 || number > kNetBiosMaxNames || !lana.names[number].used) {
    return kNbBadNameNumber;
  }
  const uint16_t length = a.Read16(ncb + kNcbLength);
  if (length > kNbMaxDatagramData) return kNbBadLength;
  const uint8_t* data = Buffer(ncb, length);
  if (data == nullptr) return kNbBadLength;
  NbDatagram d{};
  for (size_t i = 0; i < kNbNameSize; ++i) {
    d.to[i] = a.Read8(ncb + kNcbCallName + static_cast<uint32_t>(i));
  }
  std::memcpy(d.from, lana.names[number].name, kNbNameSize);
  d.data = data;
  d.length = length;
  const std::string wanted = NbDirectoryName(d.to);
  for (const NetBiosName& n : settings_.names) {
    if (n.lana != lana.number || n.name != wanted || lana.udp < 0) continue;
    uint8_t wire[kNbMaxDatagramSize];
    const size_t size = NbEncodeDatagram(d, wire, sizeof(wire));
    const sockaddr_in to = SockAddr(n.at);
    ::sendto(lana.udp, wire, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    break;
  }
  // A datagram to a name nobody has is lost, as on the network.
  return kNbOk;
}

void NetBios::ReadDatagrams(Lana& lana) {
  if (lana.udp < 0) return;
  Arena& a = machine_.arena();
  // The spare byte lets an oversized datagram show by its length instead of being cut to exactly
  // the maximum.
  uint8_t wire[kNbMaxDatagramSize + 1];
  for (;;) {
    const ssize_t got = ::recv(lana.udp, wire, sizeof(wire), 0);
    if (got < 0) return;
    NbDatagram d{};
    if (!NbDecodeDatagram(wire, static_cast<size_t>(got), &d)) continue;
    uint8_t number = 0;
    for (uint8_t n = 1; n <= kNetBiosMaxNames; ++n) {
      if (lana.names[n].used && std::memcmp(lana.names[n].name, d.to, kNbNameSize) == 0) {
        number = n;
      }
    }
    if (number == 0) continue;
    // The first receive that fits, in the order given, takes the datagram, and no other gets a
    // copy. With none waiting, the datagram is dropped.
    for (size_t i = 0; i < pending_.size(); ++i) {
      const Pending& p = pending_[i];
      if (p.command != kNcbReceiveDatagram || p.lana != lana.number) continue;
      const uint8_t wanted = a.Read8(p.ncb + kNcbNameNumber);
      if (wanted != 0xFF && wanted != number) continue;
      const uint16_t room = a.Read16(p.ncb + kNcbLength);
      const uint16_t n = d.length < room ? d.length : room;
      uint8_t* buffer = Buffer(p.ncb, n);
      // p refers into pending_, so the address is copied before the erase makes p invalid.
      const uint32_t ncb = p.ncb;
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
      if (buffer == nullptr) {
        Finish(ncb, kNbBadLength);
        break;
      }
      if (n > 0) std::memcpy(buffer, d.data, n);
      a.Write16(ncb + kNcbLength, n);
      for (size_t k = 0; k < kNbNameSize; ++k) {
        a.Write8(ncb + kNcbCallName + static_cast<uint32_t>(k), d.from[k]);
      }
      // A receive for whichever name learns here which one was addressed.
      if (wanted == 0xFF) a.Write8(ncb + kNcbNameNumber, number);
      Finish(ncb, n < d.length ? kNbIncomplete : kNbOk);
      break;
    }
  }
}

uint8_t NetBios::AddName(Lana& lana, uint32_t ncb, bool group) {
  Arena& a = machine_.arena();
  uint8_t name[kNbNameSize];
  for (size_t i = 0; i < kNbNameSize; ++i) {
    name[i] = a.Read8(ncb + kNcbName + static_cast<uint32_t>(i));
  }
  if (name[0] == 0 || name[0] == '*') return kNbNameNotFound;  // not a name one can add
  uint8_t free_number = 0;
  for (uint8_t n = 1; n <= kNetBiosMaxNames; ++n) {
    if (lana.names[n].used && std::memcmp(lana.names[n].name, name, kNbNameSize) == 0) {
      // A group name may be added by every member; a unique name only once.
      if (group && lana.names[n].group) {
        a.Write8(ncb + kNcbNameNumber, n);
        return kNbOk;
      }
      return kNbDuplicateName;
    }
    // The search goes on after the first free slot, because the same name may still stand at a
    // higher number.
    if (!lana.names[n].used && free_number == 0) free_number = n;
  }
  if (free_number == 0) return kNbNameTableFull;
  Lana::Name& entry = lana.names[free_number];
  entry.used = true;
  entry.group = group;
  std::memcpy(entry.name, name, kNbNameSize);
  a.Write8(ncb + kNcbNameNumber, free_number);
  return kNbOk;
}

uint8_t NetBios::DeleteName(Lana& lana, uint32_t ncb) {
  Arena& a = machine_.arena();
  uint8_t name[kNbNameSize];
  for (size_t i = 0; i < kNbNameSize; ++i) {
    name[i] = a.Read8(ncb + kNcbName + static_cast<uint32_t>(i));
  }
  for (uint8_t n = kFirstAddedName; n <= kNetBiosMaxNames; ++n) {
    Lana::Name& entry = lana.names[n];
    if (!entry.used || std::memcmp(entry.name, name, kNbNameSize) != 0) continue;
    // The name goes even if sessions still use it. They stay open, and the return code only tells
    // the program about them. Receives waiting with FFh are not tied to this name and go on.
    entry = Lana::Name{};
    // The commands still waiting on the name end as the name goes.
    for (size_t i = 0; i < pending_.size();) {
      const Pending& p = pending_[i];
      if (p.command == kNcbReceiveDatagram && p.lana == lana.number &&
          a.Read8(p.ncb + kNcbNameNumber) == n) {
        const uint32_t waiting = p.ncb;
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        Finish(waiting, kNbNameNotFound);
      } else {
        ++i;
      }
    }
    const bool active = std::any_of(
        lana.sessions.begin(), lana.sessions.end(),
        [&](const std::unique_ptr<Session>& s) { return !s->ended && s->name_number == n; });
    return active ? kNbNameHasSessions : kNbOk;
  }
  return kNbNameNotFound;
}

uint8_t NetBios::Cancel(uint32_t ncb) {
  Arena& a = machine_.arena();
  const FarPtr target{a.Read16(ncb + kNcbBuffer + 2), a.Read16(ncb + kNcbBuffer)};
  // The buffer field holds the address of the NCB to cancel. Comparing linear addresses lets
  // different pairs for one place match, such as 1234:0010 and 1235:0000. The cancelled command
  // gets its own code and post routine, apart from those of the cancel.
  const uint32_t linear = Linear(target);
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].ncb != linear) continue;
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    Finish(linear, kNbCancelled);
    return kNbOk;
  }
  // The target is not pending here. Its complete byte, read only if the NCB lies in the arena,
  // separates a command that has already ended from one that cannot be cancelled.
  if (a.At(linear, kNcbSize) == nullptr) return kNbNotCancellable;
  return a.Read8(linear + kNcbComplete) == kNbPending ? kNbNotCancellable : kNbCancelTooLate;
}

}  // namespace machine
