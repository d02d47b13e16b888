// One connection of the farscope-testserver program to a client: the byte engine
// (testserver/session.h) driven over a file descriptor. The descriptor is a connected TCP socket
// today; a serial far end (the master side of a pseudo-terminal) is driven the same way, only
// reading, writing and closing differ, and those go through the Link.
#pragma once

#include <cstdint>

#include "testserver/scenario.h"
#include "testserver/session.h"

enum LinkKind : uint8_t {
  kLinkSocket = 0,  // a connected stream socket
  kLinkStream = 1,  // any other descriptor (a pseudo-terminal's master side)
};

struct Link {
  int fd;  // non-blocking
  LinkKind kind;
};

// Milliseconds of the monotonic clock.
uint64_t LinkNowMs();

// Runs one session of `scenario` over `link` until it ends and what it queued went out (or the
// client is gone), then closes the descriptor (a reset for kTsEndReset on a socket). Returns
// whether the session went as the scenario says.
bool LinkRunSession(Link link, const TsScenario* scenario, const TsSessionOptions* options);
