// One connection of the farscope-testserver program to a client: the byte engine
// (testserver/session.h) driven over a file descriptor. The descriptor is a connected TCP socket
// today; a serial far end (the master side of a pseudo-terminal) is driven the same way, only
// reading, writing and closing differ, and those go through the Link.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/netbioswire.h"
#include "spxlink.h"
#include "testserver/scenario.h"
#include "testserver/session.h"

enum LinkKind : uint8_t {
  kLinkSocket = 0,   // a connected stream socket
  kLinkStream = 1,   // any other descriptor (a pseudo-terminal's master side)
  kLinkNetBios = 2,  // a stream socket carrying a NetBIOS session's frames
};

// What a NetBIOS session's link keeps: the frames coming in, and the bytes of the messages read
// but not yet handed to the session.
struct LinkNetBios {
  machine::NbFrameReader reader;
  std::vector<uint8_t> inbox;
};

struct Link {
  int fd;  // non-blocking
  LinkKind kind;
  LinkNetBios* netbios = nullptr;  // for kLinkNetBios
  SpxLink* spx = nullptr;          // the socket carries SPX packets (spxlink.h)
};

// Answers the call that opens a NetBIOS session on `fd` (a connected stream socket): accepted
// when the called name is `name` (its first 15 characters, trailing blanks and dots dropped, in
// any case), else refused. False when the call is refused or none comes within a few seconds.
bool LinkAnswerNetBiosCall(int fd, const char* name);

// Milliseconds of the monotonic clock.
uint64_t LinkNowMs();

// Runs one session of `scenario` over `link` until it ends and what it queued went out (or the
// client is gone), then closes the descriptor (a reset for kTsEndReset on a socket). Returns
// whether the session went as the scenario says.
bool LinkRunSession(Link link, const TsScenario* scenario, const TsSessionOptions* options);
