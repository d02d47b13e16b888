// The test server joined to the far end of the loopback transport: the WinStation driver under
// test (WdHarness) talks to a TsSession in the same process. What the driver writes is fed to the
// session; what the session writes is cut into chunks the test chooses and delivered up the
// driver's stack. Both sides read the time from the machine's virtual clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testserver/scenario.h"
#include "testserver/session.h"
#include "wdharness.h"

// How the server's writes are cut into received chunks.
enum class LinkCut : uint8_t {
  kWhole,   // one chunk per server write
  kSingle,  // every byte its own chunk
  kRandom,  // random cuts of 1 to 64 bytes from a fixed seed
};

struct ServerLink {
  WdHarness* harness = nullptr;
  TsSession* session = nullptr;
  LinkCut cut = LinkCut::kWhole;
  uint32_t random = 1;           // the cut generator's state
  size_t fed = 0;                // bytes of the driver's output given to the session
  std::vector<uint8_t> served;   // every byte the session wrote, in order
  std::vector<Status> events;    // every poll result of the driver
  std::vector<std::string> log;  // the session's log lines
};

// Milliseconds of the machine's virtual clock.
uint64_t ServerLinkNow();

// Creates the session for `scenario` (which must outlive the link). False when it cannot.
bool ServerLinkOpen(ServerLink* link, WdHarness* harness, const TsScenario* scenario, LinkCut cut,
                    uint32_t seed = 1);
void ServerLinkClose(ServerLink* link);

// Moves bytes both ways: the driver's new output to the session, the session's writes (cut) into
// the transport's queue.
void ServerLinkPump(ServerLink* link);

// Connects the driver (TTY phase, output on) and starts the session's scenario.
void ServerLinkConnect(ServerLink* link);

// Polls the driver and pumps until both sides are quiet (the driver idle, nothing queued either
// way) or the session ended and everything it wrote was delivered; at most `limit` polls.
// Returns the number of polls.
int ServerLinkRun(ServerLink* link, int limit = 4000);

// Lets `ms` milliseconds of machine time pass, then runs.
int ServerLinkWait(ServerLink* link, uint32_t ms, int limit = 4000);

// Whether the driver reported `event` at some poll.
bool ServerLinkSaw(const ServerLink& link, Status event);
