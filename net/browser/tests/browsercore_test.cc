// The browser core's receive rules, master search and name query against a scripted carrier, on
// the machine's virtual clock.
#include "net/browsercore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/timing.h"
#include "engine/vntclib.h"
#include "machine/machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The address first_address hands out when a test sets `configured`, and the source of most
// scripted replies.
const BrowserAddress kConfigured = BrowserIpAddress(0x0A000009, 1604);  // 10.0.0.9
// A machine that was never asked; its replies serve as forgeries.
const BrowserAddress kStranger = BrowserIpAddress(0x0A000042, 1604);    // 10.0.0.66
const BrowserAddress kServer = BrowserIpAddress(0x0A010203, 1494);

// The outcome of one receive. Empty data gives a count of 0, which the core sees as a poll that
// found nothing.
struct Arrival {
  Bytes data;
  BrowserAddress from;
};

// A carrier whose arrivals the test scripts; it answers requests through `respond`.
struct FakeCarrier {
  BrowserCarrier carrier = {};
  std::deque<Arrival> queue;
  // False makes first_address fail, which leaves the core with broadcasting.
  bool configured = false;
  bool flood = false;  // every receive finds an unwanted datagram
  // receives counts each call, with or without a datagram. Wake broadcasts are counted in wakes
  // and kept out of broadcasts.
  int receives = 0, broadcasts = 0, wakes = 0;
  // Unicast requests only; broadcasts are counted above and do not appear here.
  std::vector<std::pair<BrowserAddress, uint8_t>> sent;  // destination, command
  // Runs inside the send itself, so the replies it queues are ready for the next receive. It is a
  // plain function pointer: a lambda stored here cannot capture, which is why tests give it static
  // data.
  void (*respond)(FakeCarrier*, const BrowserAddress& to, const uint8_t* d, uint16_t n) = nullptr;

  FakeCarrier() {
    carrier.context = this;
    carrier.receive = [](void* c, uint8_t* b, uint16_t size, uint16_t* count, BrowserAddress* from,
                         bool* known) -> uint16_t {
      auto* f = static_cast<FakeCarrier*>(c);
      ++f->receives;
      *count = 0;
      // A wake is a well-formed datagram, but not the reply a waiting test wants, so the core has
      // to drop it each time.
      if (f->flood) {
        uint16_t n = 0;
        BrowserEncodeWake(nullptr, b, size, &n);
        *count = n;
        *from = kConfigured;
        *known = true;
        return 0;
      }
      // An empty queue is not an error: status 0 with count 0 says that nothing has arrived yet.
      if (f->queue.empty()) return 0;
      Arrival a = f->queue.front();
      f->queue.pop_front();
      // Scripted datagrams have to fit the caller's buffer. An empty one is skipped because an
      // empty vector's data pointer may be null.
      if (!a.data.empty()) std::memcpy(b, a.data.data(), a.data.size());
      *count = static_cast<uint16_t>(a.data.size());
      *from = a.from;
      *known = true;
      return 0;
    };
    carrier.send_to = [](void* c, const BrowserAddress& to, const uint8_t* d,
                         uint16_t n) -> uint16_t {
      auto* f = static_cast<FakeCarrier*>(c);
      // The command is the fourth byte of each datagram, here and in the responders.
      f->sent.push_back({to, d[3]});
      if (f->respond != nullptr) f->respond(f, to, d, n);
      return 0;
    };
    carrier.broadcast = [](void* c, const uint8_t* d, uint16_t n) -> uint16_t {
      auto* f = static_cast<FakeCarrier*>(c);
      if (d[3] == BRWCMD_WAKE) {
        ++f->wakes;
      } else {
        ++f->broadcasts;
      }
      BrowserAddress all = BrowserIpAddress(0xFFFFFFFF, 1604);
      if (f->respond != nullptr) f->respond(f, all, d, n);
      return 0;
    };
    carrier.first_address = [](void* c, BrowserAddress* a) -> uint16_t {
      if (!static_cast<FakeCarrier*>(c)->configured) return BRWSTATUS_UNREACHABLE;
      *a = kConfigured;
      return 0;
    };
    // There is no second configured address, so a search has at most kConfigured to ask.
    carrier.next_alternate = [](void*, BrowserAddress*) -> uint16_t {
      return BRWSTATUS_UNREACHABLE;
    };
    carrier.same_address = [](void*, const BrowserAddress& a, const BrowserAddress& b) {
      return BrowserAddressEqual(a, b);
    };
    // No text converts to an address; QueryStatuses relies on this for its literal "x:y".
    carrier.text_to_address = [](void*, const char*, bool, BrowserAddress*) { return false; };
  }
  void Add(const Bytes& d, const BrowserAddress& from) { queue.push_back({d, from}); }
  // Counts unicast sends of one command; a request that was broadcast does not show up here.
  int Sent(uint8_t command) const {
    int n = 0;
    for (const auto& s : sent) n += s.second == command ? 1 : 0;
    return n;
  }
};

// Without a sender the reply does not say whom it comes from, and a master other than the replying
// machine must be checked. With the master as sender that check falls away.
Bytes LocateReply(const BrowserAddress& master, const BrowserAddress* sender = nullptr) {
  uint8_t out[64];
  uint16_t n = 0;
  BrowserEncodeLocateMasterReply(sender, {master}, out, sizeof(out), &n);
  return Bytes(out, out + n);
}
// Also used as a valid datagram of the wrong kind in tests that wait for a locate reply.
Bytes CheckReply() {
  uint8_t out[64];
  uint16_t n = 0;
  BrowserEncodeMasterCheckReply(nullptr, out, sizeof(out), &n);
  return Bytes(out, out + n);
}
Bytes NameReply(const BrowserAddress& server) {
  uint8_t data[24] = {};
  // The server's address sits behind the first four bytes of the reply's data; the rest stays
  // zero.
  BrowserPutAddress(data + 4, server);
  uint8_t out[64];
  uint16_t n = 0;
  BrowserEncodeNameQueryReply(nullptr, data, sizeof(data), out, sizeof(out), &n);
  return Bytes(out, out + n);
}
Bytes ErrorReply(uint16_t status) {
  uint8_t out[64];
  uint16_t n = 0;
  BrowserEncodeError(nullptr, {status}, out, sizeof(out), &n);
  return Bytes(out, out + n);
}

// A browser at kConfigured that is its own master and knows every name as kServer.
void HonestBrowser(FakeCarrier* f, const BrowserAddress& to, const uint8_t* d, uint16_t) {
  // A broadcast is answered from kConfigured, a unicast request from the address it went to, since
  // the core drops unicast replies from elsewhere.
  const BrowserAddress& from = to.body[2] == 0xFF ? kConfigured : to;
  if (d[3] == BRWCMD_LOCATE_MASTER) f->Add(LocateReply(kConfigured), from);
  if (d[3] == BRWCMD_NAME_QUERY) f->Add(NameReply(kServer), from);
  if (d[3] == BRWCMD_MASTER_CHECK) f->Add(CheckReply(), from);
}

// Gives each test a fresh machine, carrier and core. The retry count of 3 and the timeout of 1000
// set here are where the pass and poll counts in the tests come from.
class BrowserCoreTest : public ::testing::Test {
 protected:
  BrowserCoreTest() {
    machine::MachineConfig cfg;
    // With a virtual clock, waits and timeouts advance simulated time, so tests that run into them
    // need not really wait.
    cfg.clock_mode = machine::ClockMode::kVirtual;
    m_ = std::make_unique<machine::Machine>(cfg);
    m_->StartProgram("C:\\FARSCOPE.EXE", "");
    // The library is set up after the machine exists, and its table is fetched only once it has
    // been initialised.
    ClibInit(storage_, nullptr);
    core_.clib = ClibTable();
    core_.carrier = &fake_.carrier;
    core_.retry = 3;
    core_.timeout = 1000;
  }
  ~BrowserCoreTest() override {
    // Shut down while the machine is still there, the reverse of the set-up order.
    ClibShutdown();
    m_.reset();
  }
  uint32_t Elapsed(uint32_t since) { return UtilElapsedMs(since, UtilMsSinceMidnight()); }

  // One block shared by all tests; each constructor initialises it again.
  alignas(16) static inline unsigned char storage_[4096];
  std::unique_ptr<machine::Machine> m_;
  FakeCarrier fake_;
  BrowserCore core_ = {};
};

// The poll count is the timeout divided by 10, rounded down: 1000 gives 100 receives. A timeout of
// 5 gives 0, so the wait ends without a single look at the carrier.
TEST_F(BrowserCoreTest, WaitBudgetIsTimeoutOverTenPolls) {
  uint8_t buffer[64];
  uint16_t n = 0;
  EXPECT_EQ(FrameBrowserReceive(&core_, BRWCMD_LOCATE_MASTER_REPLY, nullptr, buffer, sizeof(buffer),
                                &n, nullptr),
            BRWSTATUS_TIMEOUT);
  EXPECT_EQ(fake_.receives, 100);
  fake_.receives = 0;
  core_.timeout = 5;
  EXPECT_EQ(FrameBrowserReceive(&core_, BRWCMD_LOCATE_MASTER_REPLY, nullptr, buffer, sizeof(buffer),
                                &n, nullptr),
            BRWSTATUS_TIMEOUT);
  EXPECT_EQ(fake_.receives, 0);
}

TEST_F(BrowserCoreTest, DamagedDatagramsAreIgnoredAndTheWaitGoesOn) {
  // A valid reply is 48 bytes long. The cases below change its low length byte at offset 0, its
  // magic bytes at 4 and 6, or its real size.
  const Bytes good = LocateReply(kConfigured);
  struct Case {
    const char* what;
    Bytes data;
  } cases[] = {
      {"length word 27",
       [&] {
         Bytes b(good.begin(), good.begin() + 27);
         // Length word and real size agree here, so it is the shortness itself that has to be
         // noticed, not a mismatch.
         b[0] = 27;
         return b;
       }()},
      {"length word one above",
       [&] {
         Bytes b = good;
         // The word claims 49 bytes where 48 arrived; the next case claims 47.
         b[0] = 49;
         return b;
       }()},
      {"length word one below",
       [&] {
         Bytes b = good;
         b[0] = 47;
         return b;
       }()},
      {"first magic",
       [&] {
         Bytes b = good;
         b[4] = 0;
         return b;
       }()},
      {"second magic",
       [&] {
         Bytes b = good;
         b[6] = 0;
         return b;
       }()},
      {"reply shorter than 48",
       [&] {
         Bytes b(good.begin(), good.begin() + 40);
         // Again consistent with its length word, but too short to hold a locate reply.
         b[0] = 40;
         return b;
       }()},
      {"another command", CheckReply()},
      {"error with status 0", ErrorReply(0)},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty queue, with the damaged datagram ahead of the good one, so a
    // single call has to skip the first and return the second.
    fake_.queue.clear();
    fake_.Add(c.data, kConfigured);
    fake_.Add(good, kConfigured);
    uint8_t buffer[64];
    uint16_t n = 0;
    EXPECT_EQ(FrameBrowserReceive(&core_, BRWCMD_LOCATE_MASTER_REPLY, nullptr, buffer,
                                  sizeof(buffer), &n, nullptr),
              0)
        << c.what;
    // 48 is the good reply's size, which shows that the buffer holds that one and not the damaged
    // datagram.
    EXPECT_EQ(n, 48) << c.what;
    // Alone, the damaged datagram is no answer.
    fake_.Add(c.data, kConfigured);
    // The same datagram with nothing behind it has to end in a timeout. For the error with status
    // 0 this matters most: returning its status would look like success.
    EXPECT_EQ(FrameBrowserReceive(&core_, BRWCMD_LOCATE_MASTER_REPLY, nullptr, buffer,
                                  sizeof(buffer), &n, nullptr),
              BRWSTATUS_TIMEOUT)
        << c.what;
  }
}

// Measures a silent wait first, then holds two kinds of unwanted traffic to the same time limit.
TEST_F(BrowserCoreTest, FloodCannotStretchAWaitPastItsBudget) {
  uint8_t buffer[64];
  uint16_t n = 0;
  uint32_t start = UtilMsSinceMidnight();
  EXPECT_EQ(FrameBrowserReceive(&core_, BRWCMD_LOCATE_MASTER_REPLY, nullptr, buffer, sizeof(buffer),
                                &n, nullptr),
            BRWSTATUS_TIMEOUT);
  // The clock is read in ticks of about 55 ms: one tick of slack for where the wait began.
  const uint32_t silent = Elapsed(start) + 60;

  // A datagram on every receive: the wait still ends, within the silent wait's time.
  fake_.flood = true;
  fake_.receives = 0;
  start = UtilMsSinceMidnight();
  EXPECT_EQ(FrameBrowserReceive(&core_, BRWCMD_LOCATE_MASTER_REPLY, nullptr, buffer, sizeof(buffer),
                                &n, nullptr),
            BRWSTATUS_TIMEOUT);
  EXPECT_LE(Elapsed(start), silent);
  // With no empty poll to use up the budget, the limit on dropped datagrams is what ends this
  // wait.
  EXPECT_LE(fake_.receives, kBrowserMaxDropsPerWait);

  // Unwanted datagrams between empty polls do not refill the budget.
  fake_.flood = false;
  // 600 arrivals, far more than one wait may consume, so the queue cannot run dry and end the test
  // early.
  for (int i = 0; i < 300; ++i) {
    fake_.Add(CheckReply(), kConfigured);
    fake_.Add(Bytes(), kConfigured);  // an empty poll
  }
  fake_.receives = 0;
  start = UtilMsSinceMidnight();
  EXPECT_EQ(FrameBrowserReceive(&core_, BRWCMD_LOCATE_MASTER_REPLY, nullptr, buffer, sizeof(buffer),
                                &n, nullptr),
            BRWSTATUS_TIMEOUT);
  EXPECT_LE(Elapsed(start), silent);
  // The budget is 100 empty polls, and each has one unwanted datagram in front of it: 100 times 2
  // is 200 receives. A budget refilled by each datagram would go well past that.
  EXPECT_LE(fake_.receives, 200);
}

// Follows the search with nobody answering, first by broadcast and then by unicast, and counts
// what the carrier was asked to do.
TEST_F(BrowserCoreTest, SilenceGivesUnreachableAfterRetryPasses) {
  BrowserAddress master;
  // No configured address: every pass broadcasts with bit 0 set.
  EXPECT_EQ(FrameBrowserLocateMaster(&core_, 0, &master), BRWSTATUS_UNREACHABLE);
  // One broadcast for each of the three retry passes.
  EXPECT_EQ(fake_.broadcasts, 3);
  // 303 in all. The extra receive in each pass empties the queue before the request goes out, so
  // that old replies are not taken for new ones.
  EXPECT_EQ(fake_.receives, 3 * (1 + 100));  // a drain and a whole wait per pass

  // A configured address that never answers: sent to once, never broadcast.
  fake_.broadcasts = 0;
  fake_.receives = 0;
  fake_.configured = true;
  // Rules out the fallback to broadcasting, so the passes after the first can only go on waiting.
  core_.carrier->no_broadcast = true;
  EXPECT_EQ(FrameBrowserLocateMaster(&core_, 0, &master), BRWSTATUS_UNREACHABLE);
  EXPECT_EQ(fake_.broadcasts, 0);
  EXPECT_EQ(fake_.Sent(BRWCMD_LOCATE_MASTER), 1);
  // 301 in all: the request goes out once, and the three passes wait for the same answer.
  EXPECT_EQ(fake_.receives, 1 + 3 * 100);  // one drain before the one send

  // The name query on top: 19 without the query being sent.
  char name[] = "srv";
  BrowserAddress answer;
  EXPECT_EQ(FrameNrQueryName(&core_, name, "PC", false, &answer), BRWSTATUS_UNREACHABLE);
  EXPECT_STREQ(name, "SRV");
  // Without a master there is nobody to ask, so the search's status is returned as it is.
  EXPECT_EQ(fake_.Sent(BRWCMD_NAME_QUERY), 0);
}

TEST_F(BrowserCoreTest, UnicastRepliesAreTakenOnlyFromTheAddressAsked) {
  fake_.configured = true;
  // With broadcasting off, each request goes to one known address, which is what gives the core a
  // sender to compare with.
  core_.carrier->no_broadcast = true;
  // A stranger answers the locate request that went to 10.0.0.9, naming itself the master.
  fake_.respond = [](FakeCarrier* f, const BrowserAddress&, const uint8_t* d, uint16_t) {
    if (d[3] == BRWCMD_LOCATE_MASTER) f->Add(LocateReply(kStranger), kStranger);
  };
  BrowserAddress master;
  EXPECT_EQ(FrameBrowserLocateMaster(&core_, 0, &master), BRWSTATUS_UNREACHABLE);
  // The forged reply was dropped whole: the core did not even go on to check the master it named.
  EXPECT_EQ(fake_.Sent(BRWCMD_MASTER_CHECK), 0);

  // The browser itself answers; a forged error and a forged name reply from the stranger are
  // both ignored, the real reply is taken.
  fake_.respond = [](FakeCarrier* f, const BrowserAddress& to, const uint8_t* d, uint16_t n) {
    if (d[3] == BRWCMD_NAME_QUERY) {
      // The forgeries are queued ahead of the real reply, so accepting either would show: the
      // query would end with status 14 or with kStranger as the answer.
      f->Add(ErrorReply(14), kStranger);
      f->Add(NameReply(kStranger), kStranger);
    }
    HonestBrowser(f, to, d, n);
  };
  char name[] = "srv";
  BrowserAddress answer;
  ASSERT_EQ(FrameNrQueryName(&core_, name, "", false, &answer), 0);
  // kServer appears only in the reply of the address that was asked.
  EXPECT_TRUE(BrowserAddressEqual(answer, kServer));
}

TEST_F(BrowserCoreTest, MasterSearchAndNameQuery) {
  // Another machine names the master: the master is checked, then asked.
  static const BrowserAddress kMaster = BrowserIpAddress(0x0A000077, 1604);
  fake_.respond = [](FakeCarrier* f, const BrowserAddress& to, const uint8_t* d, uint16_t) {
    if (d[3] == BRWCMD_LOCATE_MASTER) {
      // No address is configured here, so the request is a broadcast and must say so in its flag
      // byte.
      EXPECT_EQ(d[28] & kBrowserLocateBroadcast, kBrowserLocateBroadcast);
      // The reply comes from kConfigured, names kMaster and leaves the sender field empty, so the
      // core knows the master only by hearsay and has to check it.
      f->Add(LocateReply(kMaster), kConfigured);
    }
    // Check and query are answered only when they go to kMaster; sent anywhere else, they would
    // time out and fail the test.
    if (d[3] == BRWCMD_MASTER_CHECK && BrowserAddressEqual(to, kMaster)) {
      f->Add(CheckReply(), kMaster);
    }
    if (d[3] == BRWCMD_NAME_QUERY && BrowserAddressEqual(to, kMaster)) {
      f->Add(NameReply(kServer), kMaster);
    }
  };
  char name[] = "srv";
  BrowserAddress answer;
  ASSERT_EQ(FrameNrQueryName(&core_, name, "PC", false, &answer), 0);
  EXPECT_TRUE(BrowserAddressEqual(answer, kServer));
  // One check is enough: the query that follows goes straight to the verified master.
  EXPECT_EQ(fake_.Sent(BRWCMD_MASTER_CHECK), 1);
  // The master is cached: a second query searches no more.
  fake_.broadcasts = 0;
  // Still answered by the same responder, so success alone would prove little; the broadcast count
  // of 0 shows that the cached master was used.
  ASSERT_EQ(FrameNrQueryName(&core_, name, "PC", false, &answer), 0);
  EXPECT_EQ(fake_.broadcasts, 0);
}

TEST_F(BrowserCoreTest, FilledSenderFieldNamesTheSender) {
  // The locate reply says in its sender field that it comes from the master: no check is made.
  fake_.respond = [](FakeCarrier* f, const BrowserAddress&, const uint8_t* d, uint16_t) {
    static const BrowserAddress kMaster = BrowserIpAddress(0x0A000077, 1604);
    // The datagram arrives from kConfigured, yet its sender field holds kMaster, the very master
    // it names. The field counts for more than the source address here.
    if (d[3] == BRWCMD_LOCATE_MASTER) f->Add(LocateReply(kMaster, &kMaster), kConfigured);
  };
  BrowserAddress master;
  ASSERT_EQ(FrameBrowserLocateMaster(&core_, 0, &master), 0);
  // The same reply without the sender field costs one check in MasterSearchAndNameQuery.
  EXPECT_EQ(fake_.Sent(BRWCMD_MASTER_CHECK), 0);
}

// A master that others name but that stays silent is checked again in each pass, while the wake is
// broadcast once for the whole search.
TEST_F(BrowserCoreTest, MasterCheckTimeoutsWakeOncePerSearch) {
  static const BrowserAddress kMaster = BrowserIpAddress(0x0A000077, 1604);
  fake_.respond = [](FakeCarrier* f, const BrowserAddress&, const uint8_t* d, uint16_t) {
    if (d[3] == BRWCMD_LOCATE_MASTER) f->Add(LocateReply(kMaster), kConfigured);
  };
  BrowserAddress master;
  EXPECT_EQ(FrameBrowserLocateMaster(&core_, 0, &master), BRWSTATUS_UNREACHABLE);
  // Three retry passes with one unanswered check each.
  EXPECT_EQ(fake_.Sent(BRWCMD_MASTER_CHECK), 3);
  EXPECT_EQ(fake_.wakes, 1);
}

TEST_F(BrowserCoreTest, QueryStatuses) {
  // The browser's error status ends the query.
  fake_.respond = [](FakeCarrier* f, const BrowserAddress& to, const uint8_t* d, uint16_t n) {
    if (d[3] == BRWCMD_NAME_QUERY) {
      // Sent from the address that was asked, since an error from elsewhere would be ignored.
      f->Add(ErrorReply(14), to);
      return;
    }
    HonestBrowser(f, to, d, n);
  };
  char name[] = "nobody";
  BrowserAddress answer;
  EXPECT_EQ(FrameNrQueryName(&core_, name, "", false, &answer), 14);
  // An error is a definite answer and is not asked for again, unlike the silence tested next.
  EXPECT_EQ(fake_.Sent(BRWCMD_NAME_QUERY), 1);

  // A name-query reply that times out is asked again, up to BrowserRetry times.
  fake_.sent.clear();
  // The master search still succeeds with this responder; only the name query goes unanswered.
  fake_.respond = [](FakeCarrier* f, const BrowserAddress& to, const uint8_t* d, uint16_t n) {
    if (d[3] != BRWCMD_NAME_QUERY) HonestBrowser(f, to, d, n);
  };
  EXPECT_EQ(FrameNrQueryName(&core_, name, "", false, &answer), BRWSTATUS_TIMEOUT);
  // The retry count of 3 also limits the queries.
  EXPECT_EQ(fake_.Sent(BRWCMD_NAME_QUERY), 3);

  // An empty name, and a literal address that does not convert.
  char empty[] = "";
  // Refused as a parameter error, not sent out as a query for an empty name.
  EXPECT_EQ(FrameNrQueryName(&core_, empty, "", false, &answer), BRWSTATUS_BAD_PARAMETER);
  char literal[] = "x:y";
  fake_.sent.clear();
  // The name is treated as a literal address. The fake carrier converts none, so the query ends
  // there without any datagram being sent.
  EXPECT_EQ(FrameNrQueryName(&core_, literal, "", false, &answer), BRWSTATUS_UNREACHABLE);
  EXPECT_TRUE(fake_.sent.empty());
}

TEST_F(BrowserCoreTest, NameQueryCarriesTypeAndClientName) {
  // Static because the captureless responder has to store the datagram where the test can see it.
  static Bytes query;
  fake_.respond = [](FakeCarrier* f, const BrowserAddress& to, const uint8_t* d, uint16_t n) {
    if (d[3] == BRWCMD_NAME_QUERY) query.assign(d, d + n);
    HonestBrowser(f, to, d, n);
  };
  char name[] = "app";
  BrowserAddress answer;
  // The true argument asks for the alternate address, which shows up as the query type below.
  ASSERT_EQ(FrameNrQueryName(&core_, name, "", true, &answer), 0);
  // 38 + "APP" + NUL + the five bytes of an empty client name's payload.
  ASSERT_EQ(query.size(), 47u);
  EXPECT_EQ(query[30], BRWQUERY_ALTERNATE_ADDRESS);
  // Offset of the client name's payload: 38 for the fixed part plus 4 for "APP" and its NUL.
  EXPECT_EQ(query[32], 42);
  // The name has been changed to upper case, and its NUL is part of the datagram.
  EXPECT_EQ(Bytes(query.begin() + 38, query.end()), (Bytes{'A', 'P', 'P', 0, 1, 0, 4, 0, 0}));
}

}  // namespace

// ---- The enumeration.

Bytes EnumReply(uint16_t part, bool last, const std::string& names, uint8_t version = 2) {
  uint8_t out[kBrowserMaxDatagram];
  uint16_t n = 0;
  // Parts are numbered from 0, and the last one carries a flag, so the receiver can tell both a
  // gap and the end of the set.
  BrowserEnumerateReply r = {part, static_cast<uint16_t>(last ? kBrowserEnumLastPart : 0), 0,
                             reinterpret_cast<const uint8_t*>(names.data()),
                             static_cast<uint16_t>(names.size())};
  EXPECT_TRUE(BrowserEncodeEnumerateReply(nullptr, version, r, out, sizeof(out), &n));
  return Bytes(out, out + n);
}

// The reply sets the browser sends, one per request it gets (the last one again when it runs
// out).
std::vector<std::vector<Bytes>> g_reply_sets;
// Counts enumerate requests and picks the reply set; a test that replaces the sets in mid-course
// resets it when the count or the order matters.
size_t g_requests = 0;

void EnumeratingBrowser(FakeCarrier* f, const BrowserAddress& to, const uint8_t* d, uint16_t n) {
  if (d[3] != BRWCMD_ENUMERATE) return HonestBrowser(f, to, d, n);
  // With two sets, requests 0, 1 and 2 get sets 0, 1 and 1. g_reply_sets must hold at least one
  // set, because size() - 1 wraps round at zero.
  const auto& set = g_reply_sets[std::min(g_requests, g_reply_sets.size() - 1)];
  ++g_requests;
  // The whole set is queued at once, so its parts arrive back to back.
  for (const Bytes& reply : set) f->Add(reply, kConfigured);
}

// The core tests' fixture with a configured browser that also answers enumerations. The reply sets
// and the request count are globals, so they are reset here to keep one test's script out of the
// next.
class EnumerateTest : public BrowserCoreTest {
 protected:
  EnumerateTest() {
    fake_.configured = true;
    fake_.respond = EnumeratingBrowser;
    g_reply_sets.clear();
    g_requests = 0;
  }
  // The list as a string (NULs kept), or the status.
  uint16_t Enumerate(uint16_t kind, uint16_t room, std::string* list, uint16_t* size) {
    // One byte more than the room the core is told about; if it is no longer 0xEE afterwards, the
    // core wrote too far.
    std::vector<uint8_t> buffer(room + 1, 0xEE);
    *size = room;
    const uint16_t status =
        FrameNeEnumerate(&core_, kind, kBrowserEnumRequestType, false, buffer.data(), size);
    EXPECT_EQ(buffer[room], 0xEE) << "written beyond the room";
    // On success *size is the list's length, NULs included, so the string is built from that and
    // not up to the first NUL.
    if (status == 0) list->assign(reinterpret_cast<char*>(buffer.data()), *size);
    return status;
  }
};

// The result is the parts' names back to back plus one closing NUL. An empty part in the middle
// still counts in the numbering, and no names at all gives two NULs.
TEST_F(EnumerateTest, PartsAreJoinedInOrder) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::vector<Bytes> replies;
    std::string list;
  } cases[] = {
      {"three parts, the second empty",
       {EnumReply(0, false, "SRV1\0SRV2\0"s), EnumReply(1, false, ""),
        EnumReply(2, true, "SRV3\0"s)},
       "SRV1\0SRV2\0SRV3\0\0"s},
      {"no names at all", {EnumReply(0, true, "")}, "\0\0"s},
      {"one part", {EnumReply(0, true, "ONLY\0"s)}, "ONLY\0\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_reply_sets = {c.replies};
    g_requests = 0;
    std::string list;
    uint16_t size = 0;
    ASSERT_EQ(Enumerate(BRWENUM_SERVERS, 100, &list, &size), 0);
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(size, c.list.size());
    // All parts belong to one request; the core does not ask for each separately.
    EXPECT_EQ(g_requests, 1u);
  }
}

TEST_F(EnumerateTest, APartOutOfOrderDropsTheSetAndAsksAgain) {
  using namespace std::string_literals;
  // The first set jumps from part 0 to part 2. The second is whole, so the list must come from it
  // alone.
  g_reply_sets = {{EnumReply(0, false, "A\0"s), EnumReply(2, true, "C\0"s)},
                  {EnumReply(0, false, "A\0"s), EnumReply(1, true, "B\0"s)}};
  std::string list;
  uint16_t size = 0;
  ASSERT_EQ(Enumerate(BRWENUM_SERVERS, 100, &list, &size), 0);
  // "A" appears once: what the dropped set had already delivered is thrown away before the new one
  // is read.
  EXPECT_EQ(list, "A\0B\0\0"s);
  EXPECT_EQ(fake_.Sent(BRWCMD_ENUMERATE), 2);
  // The restart repeats the enumeration, not the master search.
  EXPECT_EQ(fake_.Sent(BRWCMD_LOCATE_MASTER) + fake_.broadcasts, 1);  // the master is kept
  // A browser that never gets it right is given up on.
  g_reply_sets = {{EnumReply(1, true, "B\0"s)}};
  g_requests = 0;
  EXPECT_EQ(Enumerate(BRWENUM_SERVERS, 100, &list, &size), BRWSTATUS_BAD_SEQUENCE);
  // The first request plus the allowed restarts.
  EXPECT_EQ(g_requests, static_cast<size_t>(kBrowserEnumRestarts + 1));
}

TEST_F(EnumerateTest, TooSmallABufferGetsTheSizeNeeded) {
  using namespace std::string_literals;
  const std::string names = "SERVER-NUMBER-ONE\0SERVER-NUMBER-TWO-XX\0"s;
  // 17 characters and a NUL make 18, 20 and a NUL make 21, together 39; the closing NUL brings the
  // list to 40.
  ASSERT_EQ(names.size(), 39u);  // and the list's closing NUL
  g_reply_sets = {{EnumReply(0, true, names)}};
  std::string list;
  uint16_t size = 0;
  EXPECT_EQ(Enumerate(BRWENUM_SERVERS, 10, &list, &size), ERR_BUFFER_TOO_SMALL);
  // The full size comes back although only 10 bytes were offered, so a caller can allocate that
  // much and ask again.
  EXPECT_EQ(size, 40);
  // A buffer of exactly the reported size is enough.
  ASSERT_EQ(Enumerate(BRWENUM_SERVERS, 40, &list, &size), 0);
  EXPECT_EQ(size, 40);
}

TEST_F(EnumerateTest, AnOldBrowserHasNoPublishedApplications) {
  using namespace std::string_literals;
  std::string list;
  uint16_t size = 0;
  // The last argument marks the reply as version 1. Its names are not taken for applications.
  g_reply_sets = {{EnumReply(0, true, "NOT-AN-APP\0"s, 1)}};
  ASSERT_EQ(Enumerate(BRWENUM_APPLICATIONS, 100, &list, &size), 0);
  // An empty list with success, not an error and not the server's name.
  EXPECT_EQ(list, "\0\0"s);
  // Servers from the same browser, and applications from a new one, are its answer.
  ASSERT_EQ(Enumerate(BRWENUM_SERVERS, 100, &list, &size), 0);
  EXPECT_EQ(list, "NOT-AN-APP\0\0"s);
  // Same question, but from a version 2 browser, whose names are taken as applications.
  g_reply_sets = {{EnumReply(0, true, "Notepad\0"s, 2)}};
  g_requests = 0;
  ASSERT_EQ(Enumerate(BRWENUM_APPLICATIONS, 100, &list, &size), 0);
  EXPECT_EQ(list, "Notepad\0\0"s);
}

TEST_F(EnumerateTest, SilenceAndErrorsEndTheEnumeration) {
  std::string list;
  uint16_t size = 0;
  // The request is received but no reply is queued, so the wait runs out.
  g_reply_sets = {{}};
  EXPECT_EQ(Enumerate(BRWENUM_SERVERS, 100, &list, &size), BRWSTATUS_TIMEOUT);
  g_reply_sets = {{ErrorReply(BRWSTATUS_NO_WINSTATIONS)}};
  // The browser's own status reaches the caller unchanged.
  EXPECT_EQ(Enumerate(BRWENUM_SERVERS, 100, &list, &size), BRWSTATUS_NO_WINSTATIONS);
  fake_.configured = false;
  fake_.respond = nullptr;
  // The earlier calls left a cached master. Forgetting it forces a new search, which now has no
  // configured address and nobody answering.
  core_.master_valid = false;
  EXPECT_EQ(Enumerate(BRWENUM_SERVERS, 100, &list, &size), BRWSTATUS_UNREACHABLE);
}

// A part whose data offset points outside the datagram is no part: the set is asked for again.
TEST_F(EnumerateTest, AHostilePartIsNotRead) {
  using namespace std::string_literals;
  Bytes bad = EnumReply(0, true, "X\0"s);
  bad[34] = 0xF0;  // data offset far beyond the datagram
  // The second set is whole, so success shows that the set was asked for again after the bad part.
  g_reply_sets = {{bad}, {EnumReply(0, true, "GOOD\0"s)}};
  std::string list;
  uint16_t size = 0;
  ASSERT_EQ(Enumerate(BRWENUM_SERVERS, 100, &list, &size), 0);
  // "X" is absent: nothing from the rejected part found its way into the list.
  EXPECT_EQ(list, "GOOD\0\0"s);
}
