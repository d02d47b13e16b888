/*
 * Carries bytes between a loopback transport and a server session, and drives the driver's polls
 * until neither side has more to say. ServerLinkOpen comes first, then ServerLinkConnect, then any
 * number of runs or waits, and ServerLinkClose last. ServerLinkPump does the moving: `fed` marks
 * how much of the driver's output the session has had, and the session's writes are cut up and
 * queued for the next poll to deliver.
 */
#include "serverlink.h"

#include <algorithm>

#include "engine/timing.h"

namespace {

void Log(void* context, const char* line) {
  static_cast<ServerLink*>(context)->log.emplace_back(line);
}

// For a nonzero `left` the result is from 1 to `left`, so the caller's loop always advances.
// Random cuts use the generator's upper bits, as the low bits of such a generator repeat quickly.
// Seed 1 steps to 1103527590, whose upper half is 16838; modulo 64 that is 6, giving a first cut
// of 7 bytes.
size_t NextCut(ServerLink* link, size_t left) {
  switch (link->cut) {
    case LinkCut::kWhole:
      return left;
    case LinkCut::kSingle:
      return 1;
    case LinkCut::kRandom:
      break;
  }
  link->random = link->random * 1103515245u + 12345u;
  size_t n = 1 + ((link->random >> 16) % 64);
  return std::min(n, left);
}

bool Quiet(const ServerLink* link) {
  return link->harness->loop.incoming.empty() && TsSessionPending(link->session) == 0 &&
         link->fed == link->harness->loop.sent.size();
}

}  // namespace

uint64_t ServerLinkNow() {
  return UtilMsSinceMidnight();
}

bool ServerLinkOpen(ServerLink* link, WdHarness* harness, const TsScenario* scenario, LinkCut cut,
                    uint32_t seed) {
  link->harness = harness;
  link->cut = cut;
  link->random = seed;
  // Output written before the link was opened is skipped and never reaches this session.
  link->fed = harness->loop.sent.size();
  // The session logs through the link's address, so the link must stay in place while the session
  // lives.
  TsSessionOptions options{Log, link, true, false, false};
  link->session = TsSessionCreate(scenario, &options);
  return link->session != nullptr;
}

// Clearing the pointer makes a second close, or closing a link that was never opened, do nothing.
void ServerLinkClose(ServerLink* link) {
  if (link->session != nullptr) TsSessionDestroy(link->session);
  link->session = nullptr;
}

// Repeats while bytes move, since feeding the session can make it write, but for 64 rounds at
// most.
void ServerLinkPump(ServerLink* link) {
  LoopControl& loop = link->harness->loop;
  for (int round = 0; round < 64; ++round) {
    bool moved = false;
    if (link->fed < loop.sent.size()) {
      TsSessionReceive(link->session, loop.sent.data() + link->fed,
                       static_cast<uint32_t>(loop.sent.size() - link->fed), ServerLinkNow());
      link->fed = loop.sent.size();
      moved = true;
    }
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    while (TsSessionPeekWrite(link->session, &data, &length)) {
      link->served.insert(link->served.end(), data, data + length);
      for (size_t at = 0; at < length;) {
        size_t n = NextCut(link, length - at);
        loop.incoming.emplace_back(data + at, data + at + n);
        at += n;
      }
      // Comes after the copies into `served` and the queue, because `data` points at the session's
      // own pending write.
      TsSessionWriteDone(link->session, length);
      TsSessionAdvance(link->session, ServerLinkNow());
      moved = true;
    }
    if (!moved) break;
  }
  TsSessionAdvance(link->session, ServerLinkNow());
}

// The session starts only after the first connection phase has been polled and output is on. Its
// first writes are merely queued here; ServerLinkRun delivers them.
void ServerLinkConnect(ServerLink* link) {
  WdHarness& h = *link->harness;
  h.GiveChannelTable();
  h.loop.chunks_per_poll = 0;  // everything queued at each poll
  h.Set(WDINFO_CONNECT, nullptr, 0);
  link->events.push_back(h.Poll());  // the TTY phase
  h.Set(WDINFO_OUTPUT_ON, nullptr, 0);
  TsSessionStart(link->session, ServerLinkNow());
  ServerLinkPump(link);
}

// Pumps before each poll so the driver has input, and again after it so that Quiet judges with the
// driver's fresh output already fed.
int ServerLinkRun(ServerLink* link, int limit) {
  int polls = 0;
  int quiet = 0;
  int after_end = 0;
  while (polls < limit) {
    ServerLinkPump(link);
    Status s = link->harness->Poll();
    link->events.push_back(s);
    ++polls;
    ServerLinkPump(link);
    bool idle = s == ENG_EVENT_IDLE && Quiet(link);
    quiet = idle ? quiet + 1 : 0;
    // Two idle polls in a row: the driver has nothing of its own left to send either.
    if (quiet >= 2) break;
    // The server has ended and everything it wrote is delivered: a few more polls let the driver
    // finish its own ending (acknowledgement, reset), then nobody is left to talk to.
    if (TsSessionEnded(link->session) && Quiet(link) && ++after_end >= 8) break;
  }
  return polls;
}

int ServerLinkWait(ServerLink* link, uint32_t ms, int limit) {
  // The clock counts microseconds; widening first keeps waits above 4294967 ms from overflowing 32
  // bits.
  link->harness->machine().clock().Advance(static_cast<uint64_t>(ms) * 1000);
  return ServerLinkRun(link, limit);
}

bool ServerLinkSaw(const ServerLink& link, Status event) {
  return std::find(link.events.begin(), link.events.end(), event) != link.events.end();
}
