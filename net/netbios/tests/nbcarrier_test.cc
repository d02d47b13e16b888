#include "net/nbcarrier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "browserpeer/peer.h"
#include "engine/drvinfo.h"
#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "machine/machine.h"
#include "nbfixture.h"
#include "net/enumerator.h"
#include "net/nbbrowser.h"
#include "net/trnbios.h"
#include "pd/stack.h"

namespace {

std::vector<uint8_t> Bytes(const char* text, size_t length) {
  return std::vector<uint8_t>(text, text + length);
}

// A browser's UDP end that keeps every datagram it gets and answers each, from `name`, with a
// master-check reply; served at the machine's service points.
struct Responder {
  int fd = -1;
  uint8_t name[16];
  std::vector<std::vector<uint8_t>> got;
  explicit Responder(const char* own) {
    // Non-blocking, because Serve runs as a poll hook and has to return at once when no datagram
    // is waiting.
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    NbWireName(reinterpret_cast<const uint8_t*>(own), name);
  }
  ~Responder() { close(fd); }
  // The bind asks for port 0, so the system picks a free one; it is read back here for the
  // directory entry.
  machine::NetEndpoint endpoint() const {
    sockaddr_in sa{};
    socklen_t n = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(const_cast<sockaddr_in*>(&sa)), &n);
    return {machine::kNetLoopback, ntohs(sa.sin_port)};
  }
  // Takes at most one datagram per call and leaves others queued in the socket for the next
  // service point.
  static void Serve(void* context) {
    auto* self = static_cast<Responder*>(context);
    uint8_t wire[600];
    sockaddr_in from{};
    socklen_t from_length = sizeof(from);
    const ssize_t n =
        recvfrom(self->fd, wire, sizeof(wire), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n <= 0) return;
    // Recorded before decoding, so `got` also shows datagrams that do not decode and get no reply.
    self->got.emplace_back(wire, wire + n);
    machine::NbDatagram request{};
    if (!machine::NbDecodeDatagram(wire, static_cast<size_t>(n), &request)) return;
    uint8_t reply[kBrowserMaxDatagram];
    uint16_t length = 0;
    BrowserEncodeMasterCheckReply(nullptr, reply, sizeof(reply), &length);
    machine::NbDatagram answer{};
    std::memcpy(answer.to, request.from, 16);
    // The reply names this responder as its sender whatever name the request was sent to; the
    // impostor test depends on that.
    std::memcpy(answer.from, self->name, 16);
    answer.data = reply;
    answer.length = length;
    uint8_t out[600];
    const size_t size = machine::NbEncodeDatagram(answer, out, sizeof(out));
    sendto(self->fd, out, size, 0, reinterpret_cast<sockaddr*>(&from), from_length);
  }
};

class NbCarrierTest : public NbFixture {
 protected:
  NbCarrierTest() {
    memory_ = h_.clib->ClibMalloc(sizeof(NbCarrier));
    nb_ = new (memory_) NbCarrier;
  }
  ~NbCarrierTest() override {
    for (Responder* r : served_) h_.m().RemovePollHook(&Responder::Serve, r);
    h_.clib->ClibFree(memory_);
  }
  void Serve(Responder* r) {
    h_.m().AddPollHook(&Responder::Serve, r);
    served_.push_back(r);
  }
  uint16_t Open(const char* primary, uint16_t lana) {
    // strncpy fills the rest with zeros, so a shorter name in a later Open leaves nothing of the
    // earlier one, and the last byte keeps the zero of its initializer.
    std::strncpy(primary_, primary, sizeof(primary_) - 1);
    lana_ = lana;
    // The LANA is handed over by address: it is the place to start looking on the way in, and
    // after a successful open it holds the LANA where a browser answered.
    NbCarrierInit(nb_, &carrier_, primary_, nullptr, &lana_, &timeout_);
    return carrier_.open(carrier_.context);
  }
  void* memory_;
  NbCarrier* nb_;
  BrowserCarrier carrier_{};
  char primary_[65] = {};
  uint16_t lana_ = 0;
  uint16_t timeout_ = 200;
  std::vector<Responder*> served_;
};

TEST_F(NbCarrierTest, WithoutNetBiosTheOpenFailsWith24) {
  EXPECT_EQ(Open("", 0), BRWSTATUS_NO_NETBIOS);
  Responder browser("ZRABROWSER");
  Serve(&browser);
  // NetBIOS with no browser on any LANA: the probes go out, nobody answers.
  NetBios({0, 1}, {});
  EXPECT_EQ(Open("", 0), BRWSTATUS_NO_NETBIOS);
  // The responder is served but has no directory entry, so nothing can reach it: the open fails
  // for want of a name, not for want of NetBIOS.
  EXPECT_TRUE(browser.got.empty());
  EXPECT_EQ(netbios_->pending(), 0u);  // every probe was cancelled
}

TEST_F(NbCarrierTest, ProbesGoToTheGroupNameOrTheConfiguredBrowserInTheWireForm) {
  // An empty primary means the group name. A configured one loses its leading blanks, is
  // upper-cased and padded with blanks to 15 characters, with '<' as the sixteenth: "  srv-browse"
  // becomes 10 letters, 5 blanks and '<'.
  const struct {
    const char* primary;
    const char* own;
    const char* to;
  } cases[] = {
      {"", "ZRABROWSER", "ZRABROWSER     <"},
      {"  srv-browse", "SRV-BROWSE", "SRV-BROWSE     <"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    Responder browser(c.own);
    Serve(&browser);
    NetBios({0}, {{0, c.own, browser.endpoint()}});
    ASSERT_EQ(Open(c.primary, 0), 0);
    ASSERT_FALSE(browser.got.empty());
    const std::vector<uint8_t>& d = browser.got[0];
    // The datagram header is 36 bytes: 4, then the 16-byte destination name, then the 16-byte
    // source name. The browser packet starts at 36, with its command at offset 3.
    ASSERT_EQ(d.size(), 36u + 32u);  // the master check, 32 bytes
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 4, d.begin() + 20), Bytes(c.to, 16));
    // The source is the adapter's node name: ten zero bytes followed by the six-byte node address.
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 20, d.begin() + 36),
              Bytes("\0\0\0\0\0\0\0\0\0\0\x02\x4E\x42\0\0\0", 16));
    EXPECT_EQ(d[36 + 3], BRWCMD_MASTER_CHECK);
    EXPECT_EQ(netbios_->pending(), 5u);  // the five receives
    carrier_.close(carrier_.context);
    // Close has to end the receives that open left posted; otherwise they would still count as
    // pending here.
    EXPECT_EQ(netbios_->pending(), 0u);
  }
}

TEST_F(NbCarrierTest, TheLanaIsTheOneABrowserAnswersOn) {
  Responder browser("ZRABROWSER");
  Serve(&browser);
  NetBios({0, 2}, {{2, "ZRABROWSER", browser.endpoint()}});
  // Only LANA 2 has a browser. A start at 0 must pass over a working adapter that stays silent, 2
  // hits at once, and 7 has to wrap round to reach it.
  const uint16_t starts[] = {0, 2, 7, 9};  // 9 starts again at 0
  for (uint16_t start : starts) {
    SCOPED_TRACE(start);
    ASSERT_EQ(Open("", start), 0);
    EXPECT_EQ(lana_, 2);
    carrier_.close(carrier_.context);
  }
}

TEST_F(NbCarrierTest, AConfiguredBrowserCountsOnlyWhenItAnswersFromItsName) {
  Responder impostor("SOMEONE-ELSE");
  Serve(&impostor);
  NetBios({0}, {{0, "SRV-BROWSE", impostor.endpoint()}});
  EXPECT_EQ(Open("SRV-BROWSE", 0), BRWSTATUS_NO_NETBIOS);
  // The probe did arrive, since the directory sends SRV-BROWSE to this socket. So the open fails
  // over the sender name in the reply and not over a lost datagram.
  EXPECT_FALSE(impostor.got.empty());
  EXPECT_EQ(netbios_->pending(), 0u);
}

TEST_F(NbCarrierTest, TextToAddress) {
  // The limit of 15 counts after the leading blanks are dropped: "   fifteen-chars" is 16
  // characters long but only 13 remain, so it converts, while the 16 of "sixteen-chars-xx" do not.
  // Text that is empty or all blanks is refused.
  const struct {
    const char* text;
    bool ok;
    const char* name;
  } cases[] = {
      {"srv01", true, "SRV01"},
      {"   fifteen-chars", true, "FIFTEEN-CHARS"},
      {"exactly15chars!", true, "EXACTLY15CHARS!"},
      {"sixteen-chars-xx", false, ""},
      {"", false, ""},
      {"   ", false, ""},
  };
  for (const auto& c : cases) {
    BrowserAddress a{};
    EXPECT_EQ(NbTextToAddress(c.text, &a), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(a.family, BRWADDR_NETBIOS);
    // The name starts at the third byte of the body, and reading it as a C string relies on a zero
    // after it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.body + 2)), c.name);
  }
  // A browser name longer than 15 characters does not convert: 19 at open.
  NetBios({0}, {});
  // LANA 0 exists here, so the different status shows that the 23-character name itself was turned
  // down.
  EXPECT_EQ(Open("a-browser-name-too-long", 0), BRWSTATUS_UNREACHABLE);
}

// The resolver and the enumerator over the browser peer on NetBIOS.
class NbBrowserTest : public NbFixture {
 protected:
  NbBrowserTest() {
    h_.m().modules().Register(*TrNbiosModule());
    h_.m().modules().Register(*ResNbiosModule());
    h_.m().modules().Register(*EnuNbiosModule());
    // The address used by Connect is this application name, which the browser turns into the
    // server name SRV01.
    config_.names.push_back({"FARSCOPE-DEMO", 0, 0, "SRV01"});
    config_.servers = {"SRV1", "SRV2", "SRV3", "SRV4", "SRV5"};
  }
  ~NbBrowserTest() override {
    // The hook holds a raw pointer to the peer, and the machine in the base fixture outlives
    // peer_, so the hook goes first.
    if (peer_ != nullptr) h_.m().RemovePollHook(&Pump, peer_.get());
  }
  // The browser peer answering as `name` (the directory names it on `lana`, with the group name).
  void Browser(const char* name, uint8_t lana, std::vector<machine::NetBiosName> names = {}) {
    // Drops the hook of an earlier peer before the assignment below destroys that peer; a test may
    // call Browser twice.
    if (peer_ != nullptr) h_.m().RemovePollHook(&Pump, peer_.get());
    // The peer is built from config_, so a test fills in its applications or servers before
    // calling Browser.
    peer_ = std::make_unique<BrowserPeerSocket>(config_);
    ASSERT_TRUE(peer_->BindNetBios(0, name));
    const machine::NetEndpoint at{machine::kNetLoopback, peer_->port()};
    names.push_back({lana, "ZRABROWSER", at});
    // BRWSRV leads to this peer whatever `name` it answers with, which lets a test reach BRWSRV
    // and hear from IMPOSTOR.
    names.push_back({lana, "BRWSRV", at});
    NetBios({0, 2}, names);
    h_.m().AddPollHook(&Pump, peer_.get());
  }
  static void Pump(void* peer) { static_cast<BrowserPeerSocket*>(peer)->Pump(); }
  Status Call(ModuleLink* link, uint16_t index, void* argument) {
    return h_.module->ModuleCallProc(link, index, argument);
  }
  // A connect through TRNBIOS and RESNBIOS: its result.
  Status Connect(const std::string& browser_address) {
    // No directory entry in these tests is called FARSCOPE-DEMO, so the connect can succeed only
    // if the resolver gets SRV01 from the browser.
    h_.SetImage({{"Transport", {"NameResolver=RESNBIOS.DDL", "BrowserTimeout=200"}},
                 {"Server", {"TransportDriver=NETBIOS"}},
                 {"NETBIOS", {"Address=FARSCOPE-DEMO"}},
                 {"Farscope", {"ClientName=PC7", "NetBiosBrowserAddress=" + browser_address}}});
    ModuleLink link{};
    EXPECT_EQ(h_.module->ModuleLoad("C:\\TRNBIOS.DDL", &link), STATUS_SUCCESS);
    PdOpenParams p = h_.OpenParams("C:\\");
    EXPECT_EQ(Call(&link, kPdProcOpen, &p), STATUS_SUCCESS);
    DriverInfoRequest connect = {PDINFO_CONNECT, nullptr, 0, 0};
    const Status status = Call(&link, kPdProcSetInformation, &connect);
    // Disconnect, close and unload follow a failed connect as well, so one test can call Connect
    // repeatedly.
    DriverInfoRequest disconnect = {PDINFO_DISCONNECT, nullptr, 0, 0};
    Call(&link, kPdProcSetInformation, &disconnect);
    Call(&link, kPdProcClose, nullptr);
    h_.module->ModuleUnload(&link);
    return status;
  }
  BrowserPeerConfig config_;
  std::unique_ptr<BrowserPeerSocket> peer_;
};

TEST_F(NbBrowserTest, TheResolverHandsTheBrowsersLanaToTheTransport) {
  // SRV01 exists on both LANAs, so a successful connect alone proves nothing; which peer was
  // called shows the LANA used.
  SessionPeer on0, on2;
  Browser("BRWSRV", 2, {{0, "SRV01", on0.endpoint()}, {2, "SRV01", on2.endpoint()}});
  ASSERT_EQ(Connect(""), STATUS_SUCCESS);
  // The browser answered on LANA 2: the call went there first, to the name it gave.
  EXPECT_TRUE(on2.calls());
  EXPECT_FALSE(on0.calls());
  EXPECT_EQ(on2.called(), Bytes("SRV01..........\0", 16));
  EXPECT_GE(peer_->counts().name_query, 1);
}

TEST_F(NbBrowserTest, ABrowserThatAnswersFromAnotherNameIsNotBelieved) {
  SessionPeer server;
  // The configured browser BRWSRV is reached, but answers as IMPOSTOR: no browser, so the
  // Address itself is called, which no LANA knows.
  Browser("IMPOSTOR", 2, {{2, "SRV01", server.endpoint()}});
  EXPECT_EQ(Connect("BRWSRV"), ERR_PD_ERROR);
  EXPECT_FALSE(server.calls());
  // The reply under the wrong name was rejected at the master check, before a name query was sent.
  EXPECT_EQ(peer_->counts().name_query, 0);
  // Answering from its own name, it is.
  Browser("BRWSRV", 2, {{2, "SRV01", server.endpoint()}});
  EXPECT_EQ(Connect("BRWSRV"), STATUS_SUCCESS);
  EXPECT_TRUE(server.calls());
}

TEST_F(NbBrowserTest, TheEnumeratorListsServersAndApplications) {
  config_.applications = {"NOTEPAD"};
  Browser("BRWSRV", 2);
  ModuleLink link{};
  ASSERT_EQ(h_.module->ModuleLoad("C:\\ENUNBIOS.DDL", &link), STATUS_SUCCESS);
  NeOpenParams open = {h_.clib, nullptr};
  ASSERT_EQ(Call(&link, kNeProcOpen, &open), STATUS_SUCCESS);
  auto* result = static_cast<uint8_t*>(h_.clib->ClibMalloc(1024));
  const char empty[65] = {};
  // Each name ends in a zero and one more zero ends the list: five times 5 bytes plus 1 is 26, and
  // 8 plus 1 is 9. The lengths are spelled out because the strings contain zeros.
  const struct {
    uint16_t kind;
    std::string list;
  } cases[] = {
      {BRWENUM_SERVERS, std::string("SRV1\0SRV2\0SRV3\0SRV4\0SRV5\0\0", 26)},
      {BRWENUM_APPLICATIONS, std::string("NOTEPAD\0\0", 9)},
  };
  for (const auto& c : cases) {
    NeEnumRequest r{};
    r.tcp_browser_address = empty;
    r.ipx_browser_address = empty;
    r.netbios_browser_address = empty;
    r.browser_retry = 3;
    r.browser_timeout = 200;
    r.request_type = kBrowserEnumRequestType;
    r.kind = c.kind;
    r.lana = 0;
    r.result = result;
    // Carries the capacity in and the length of the list out, so it is set again for each request.
    r.size = 1024;
    ASSERT_EQ(Call(&link, kNeProcEnumerate, &r), STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result), r.size), c.list);
  }
  // No NetBIOS: the protocol is not available.
  netbios_.reset();
  NeEnumRequest r{};
  r.tcp_browser_address = empty;
  r.ipx_browser_address = empty;
  r.netbios_browser_address = empty;
  r.browser_timeout = 200;
  r.kind = BRWENUM_SERVERS;
  r.result = result;
  r.size = 1024;
  EXPECT_EQ(Call(&link, kNeProcEnumerate, &r), ERR_PROTOCOL_NOT_AVAILABLE);
  h_.clib->ClibFree(result);
  Call(&link, kNeProcClose, nullptr);
  h_.module->ModuleUnload(&link);
}

}  // namespace
