/*
 * Tests a NetBIOS emulation that a guest program reaches through an interrupt with a control block
 * (NCB) in its memory, while sessions and datagrams travel over host sockets on loopback. The
 * fixture fills an NCB, raises the interrupt and reads the outcome from AL and from the block.
 * No-wait commands stay pending until service points move them on, which Complete drives. For
 * sessions a forked child plays the far end, because a waiting call does not return until it is
 * answered. Other tests cover the settings parser, the wire format and the name forms without a
 * machine.
 */
#include "machine/netbios.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/netbioswire.h"
#include "machine/pic.h"
#include "machinetest.h"

namespace machine {
namespace {

// Two blocks, so that a second command can be issued while the first is still pending in its own.
constexpr FarPtr kNcb{0x4000, 0x0000};
constexpr FarPtr kNcb2{0x4000, 0x0040};
constexpr FarPtr kData{0x4100, 0x0000};
constexpr FarPtr kPost{0xF000, 0xE800};

// A name padded to the full 16 bytes. The padding matters: names are compared whole, and some
// callers pad with spaces, others with dots or a zero.
std::vector<uint8_t> Name(const char* text, uint8_t pad = ' ') {
  std::vector<uint8_t> n(kNbNameSize);
  NbNameFromText(text, pad, n.data());
  return n;
}

// The permanent name is ten zero bytes and then the six-byte node address of the LANA.
std::vector<uint8_t> PermanentName(uint8_t lana) {
  std::vector<uint8_t> n(kNbNameSize, 0);
  NetBios::NodeAddress(lana, n.data() + 10);
  return n;
}

// Holds one machine for each test. Start is called by the test and not by SetUp, because the
// settings often need the port of a host socket opened first.
class NetBiosTest : public ::testing::Test {
 public:
  void Start(NetBiosSettings settings) {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    // Set here so that a test need only fill in LANAs and names; the caller's settings are a copy
    // and do not change.
    settings.present = true;
    cfg.netbios = settings;
    m_ = std::make_unique<Machine>(cfg);
    m_->StartProgram("C:\\FARSCOPE.EXE", "");
    ASSERT_NE(m_->netbios(), nullptr);
  }
  Arena& a() { return m_->arena(); }
  // Fills an NCB: command, LANA, buffer and length, call name, name.
  void Ncb(FarPtr at, uint8_t command, uint8_t lana, uint16_t length = 0,
           const std::vector<uint8_t>& call = {}, const std::vector<uint8_t>& name = {}) {
    const uint32_t n = Linear(at);
    // Wipes the block, so a field not set below is 0, the post routine and session number among
    // them. Tests must therefore write their extra fields after calling Ncb.
    a().Fill(n, 0, kNcbSize);
    a().Write8(n + kNcbCommand, command);
    a().Write8(n + kNcbLana, lana);
    a().Write16(n + kNcbBuffer, kData.off);
    a().Write16(n + kNcbBuffer + 2, kData.seg);
    a().Write16(n + kNcbLength, length);
    for (size_t i = 0; i < call.size(); ++i) a().Write8(n + kNcbCallName + i, call[i]);
    for (size_t i = 0; i < name.size(); ++i) a().Write8(n + kNcbName + i, name[i]);
  }
  // Issues the command in the NCB at ES:BX and returns AL: the final code of a command that waits,
  // or normally kNbPending for a no-wait one.
  uint8_t Int(FarPtr at) {
    Regs r;
    r.es = at.seg;
    r.bx = at.off;
    m_->Int(kNetBiosVector, r);
    return r.al();
  }
  uint8_t Field(FarPtr at, uint16_t field) { return a().Read8(Linear(at) + field); }
  // Service points until the NCB's command ends (bounded).
  uint8_t Complete(FarPtr at) {
    // A pending command moves on only when ServicePoint runs. After 2000 rounds of at least 1 ms,
    // about two seconds, the loop gives up and returns kNbPending, so a stuck command fails the
    // test and does not hang it.
    for (int i = 0; i < 2000 && Field(at, kNcbComplete) == kNbPending; ++i) {
      usleep(1000);
      m_->ServicePoint();
    }
    return Field(at, kNcbComplete);
  }
  std::unique_ptr<Machine> m_;
};

TEST(NetBiosSettingsTest, TakesGoodSettingsAndRefusesBadOnes) {
  NetBiosSettings s;
  std::string error;
  EXPECT_TRUE(ParseNetBiosSetting("present", "yes", &s, &error));
  EXPECT_TRUE(s.present);
  EXPECT_TRUE(ParseNetBiosSetting("lanas", "0, 2", &s, &error));
  EXPECT_EQ(s.lanas, (std::vector<uint8_t>{0, 2}));
  EXPECT_TRUE(ParseNetBiosSetting("lana2.srv-01", "127.0.0.9:5000", &s, &error));
  ASSERT_EQ(s.names.size(), 1u);
  // The LANA comes from the key, 2 from "lana2.", and the rest of the key is the name, stored in
  // upper case.
  EXPECT_EQ(s.names[0].lana, 2);
  EXPECT_EQ(s.names[0].name, "SRV-01");
  EXPECT_EQ(s.names[0].at, (NetEndpoint{0x7F000009, 5000}));
  const struct {
    const char* key;
    const char* value;
  } bad[] = {
      {"present", "maybe"},
      {"lanas", "8"},
      {"lanas", "0,0"},
      {"lanas", ""},
      {"lana8.srv", "127.0.0.1:1"},  // LANAs are 0 to 7
      {"lana0.srv", "10.0.0.1:1"},   // never off the host
      {"lana0.srv", "127.0.0.1"},
      {"lana0.", "127.0.0.1:1"},
      {"lana0.sixteen-characters", "127.0.0.1:1"},
      {"other", "1"},
  };
  // Each pair breaks one rule, such as a LANA above 7, a repeated LANA, an address without a port,
  // or a name too long at 18 characters.
  for (const auto& c : bad) {
    EXPECT_FALSE(ParseNetBiosSetting(c.key, c.value, &s, &error)) << c.key << " = " << c.value;
  }
}

TEST(NetBiosWireTest, FramesAndDatagramsAsTheTableHasThem) {
  // A call: kind 1, 0, body length 32, the called name, the calling name.
  uint8_t call[36];
  NbEncodeCall(Name("SRV").data(), Name("ME").data(), call);
  const uint8_t head[4] = {0x01, 0x00, 0x20, 0x00};
  EXPECT_EQ(std::memcmp(call, head, 4), 0);
  EXPECT_EQ(std::memcmp(call + 4, "SRV             ", 16), 0);
  EXPECT_EQ(std::memcmp(call + 20, "ME              ", 16), 0);
  // Headers the decoder refuses.
  const struct {
    uint8_t bytes[4];
    bool good;
  } headers[] = {
      {{0x01, 0x00, 0x20, 0x00}, true},  {{0x01, 0x00, 0x1F, 0x00}, false},
      {{0x02, 0x00, 0x00, 0x00}, true},  {{0x03, 0x00, 0x01, 0x00}, false},
      {{0x04, 0x00, 0xFF, 0xFF}, true},  {{0x04, 0x01, 0x00, 0x00}, false},
      {{0x05, 0x00, 0x00, 0x00}, false}, {{0x00, 0x00, 0x00, 0x00}, false},
  };
  for (const auto& h : headers) {
    NbFrameHeader decoded{};
    EXPECT_EQ(NbDecodeFrameHeader(h.bytes, &decoded), h.good) << int{h.bytes[0]};
  }
  // A stream of two messages fed byte by byte comes out as the two messages.
  const uint8_t stream[] = {0x04, 0x00, 0x02, 0x00, 'h', 'i', 0x04, 0x00, 0x00, 0x00};
  auto reader = std::make_unique<NbFrameReader>();
  std::vector<std::string> messages;
  for (uint8_t byte : stream) {
    bool whole = false, bad = false;
    // Feed returns how many bytes it took. The empty message becomes whole on the last byte of its
    // header, as it has no body to wait for.
    EXPECT_EQ(reader->Feed(&byte, 1, &whole, &bad), 1u);
    EXPECT_FALSE(bad);
    if (whole) {
      // The body is copied out before the next Feed starts on another frame.
      messages.emplace_back(reinterpret_cast<const char*>(reader->body()), reader->header().length);
    }
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"hi", ""}));
  // A stream of another format stops the reader for good.
  const uint8_t garbage[] = {0x09, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
  bool whole = false, bad = false;
  reader->Feed(garbage, sizeof(garbage), &whole, &bad);
  EXPECT_TRUE(bad);
  // The four bytes offered now are a good header, yet none are taken: the reader cannot know where
  // a frame starts once the stream went wrong.
  EXPECT_EQ(reader->Feed(garbage + 4, 4, &whole, &bad), 0u);
  EXPECT_TRUE(bad);
  // Datagrams: the length word must match the size received.
  uint8_t wire[40] = {0x44, 0x01, 0x04, 0x00};
  NbDatagram d{};
  // The header is 4 + 16 + 16 = 36 bytes, so 40 received bytes leave the 4 that the length word
  // states. 39 does not match it, and 35 is not even a full header.
  EXPECT_TRUE(NbDecodeDatagram(wire, 40, &d));
  EXPECT_EQ(d.length, 4);
  EXPECT_FALSE(NbDecodeDatagram(wire, 39, &d));
  EXPECT_FALSE(NbDecodeDatagram(wire, 35, &d));
  wire[1] = 2;
  EXPECT_FALSE(NbDecodeDatagram(wire, 40, &d));
  NbDatagram big{};
  big.length = 513;
  // 513 is one over the largest datagram; a refusal shows as size 0.
  EXPECT_EQ(NbEncodeDatagram(big, wire, sizeof(wire)), 0u);
}

TEST(NetBiosNameTest, DirectoryFormDropsPaddingAndSuffix) {
  EXPECT_EQ(NbDirectoryName(Name("SRV01", '.').data()), "SRV01");
  uint8_t call[kNbNameSize];
  // Fifteen characters and a zero in the sixteenth place, the form a caller uses. The dots and the
  // zero go, and the letters come out in upper case.
  NbNameFromText("srv01..........", 0, call);
  EXPECT_EQ(NbDirectoryName(call), "SRV01");
  // The "<" sits in the sixteenth byte, the suffix position, behind five spaces; both are dropped.
  EXPECT_EQ(NbDirectoryName(Name("ZRABROWSER     <").data()), "ZRABROWSER");
}

TEST_F(NetBiosTest, AbsentNetBiosLeavesTheVectorAtTheDummyHandler) {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  m_ = std::make_unique<Machine>(cfg);
  EXPECT_EQ(m_->netbios(), nullptr);
  Regs r;
  // DOS function 35h returns the vector of interrupt 5Ch, the NetBIOS one, in ES:BX.
  r.ax = 0x355C;
  m_->Int(0x21, r);
  EXPECT_EQ(a().Read8(Linear(FarPtr{r.es, r.bx})), 0xCF);  // an IRET
}

TEST_F(NetBiosTest, AnswersOnlyOnItsLanas) {
  NetBiosSettings s;
  s.lanas = {0, 2};
  Start(s);
  Regs r;
  r.ax = 0x355C;
  m_->Int(0x21, r);
  EXPECT_EQ((FarPtr{r.es, r.bx}), kNetBiosEntry);
  const struct {
    // 7Fh is no command, which makes it a probe: a LANA that is present answers "bad command" and
    // an absent one "bad adapter".
    uint8_t command, lana, code;
  } cases[] = {
      {0x7F, 0, kNbBadCommand}, {0x7F, 2, kNbBadCommand}, {0x7F, 1, kNbBadAdapter},
      {0x7F, 7, kNbBadAdapter}, {0x00, 0, kNbBadCommand},
  };
  for (const auto& c : cases) {
    Ncb(kNcb, c.command, c.lana);
    EXPECT_EQ(Int(kNcb), c.code) << int{c.command} << " on LANA " << int{c.lana};
    // The code must be the same in three places: AL, the return field and the completion field.
    EXPECT_EQ(Field(kNcb, kNcbReturn), c.code);
    EXPECT_EQ(Field(kNcb, kNcbComplete), c.code);
  }
}

TEST_F(NetBiosTest, AdapterStatusGivesTheNodeAddressAndTheNames) {
  NetBiosSettings s;
  s.lanas = {3};
  Start(s);
  Ncb(kNcb, kNcbAddGroupName, 3, 0, {}, Name("ZRABROWSER     <"));
  ASSERT_EQ(Int(kNcb), kNbOk);
  // The call name "*" asks for the status of the local adapter.
  Ncb(kNcb, kNcbAdapterStatus, 3, 420, Name("*", 0));
  EXPECT_EQ(Int(kNcb), kNbOk);
  const uint8_t* status = a().At(kData, 420);
  const uint8_t node[6] = {0x02, 0x4E, 0x42, 0x00, 0x00, 0x03};
  EXPECT_EQ(std::memcmp(status, node, 6), 0);
  EXPECT_EQ(status[kNbStatusNameCount], 1);
  // The name table starts after 60 fixed bytes, and an entry is 18 bytes: the 16-byte name, its
  // number and a flag byte. One name makes 60 + 18 = 78, the length checked below.
  EXPECT_EQ(std::memcmp(status + 60, "ZRABROWSER     <", 16), 0);
  // The permanent name is number 1, so the first added name gets 2.
  EXPECT_EQ(status[60 + 16], 2);  // its name number
  EXPECT_EQ(a().Read16(Linear(kNcb) + kNcbLength), 78);
  // A buffer too short for all of it: what fits, and "incomplete".
  Ncb(kNcb, kNcbAdapterStatus, 3, 10, Name("*", 0));
  EXPECT_EQ(Int(kNcb), kNbIncomplete);
  EXPECT_EQ(a().Read16(Linear(kNcb) + kNcbLength), 10);
}

TEST_F(NetBiosTest, NamesAreAddedOnceAndDeleted) {
  Start({});
  const auto srv = Name("SRV01");
  Ncb(kNcb, kNcbAddName, 0, 0, {}, srv);
  EXPECT_EQ(Int(kNcb), kNbOk);
  EXPECT_EQ(Field(kNcb, kNcbNameNumber), 2);
  Ncb(kNcb, kNcbAddName, 0, 0, {}, srv);
  EXPECT_EQ(Int(kNcb), kNbDuplicateName);
  Ncb(kNcb, kNcbAddGroupName, 0, 0, {}, srv);
  EXPECT_EQ(Int(kNcb), kNbDuplicateName);  // a unique name is no group
  // Group names: every member adds the same one.
  Ncb(kNcb, kNcbAddGroupName, 0, 0, {}, Name("ZRABROWSER     <"));
  EXPECT_EQ(Int(kNcb), kNbOk);
  Ncb(kNcb, kNcbAddGroupName, 0, 0, {}, Name("ZRABROWSER     <"));
  EXPECT_EQ(Int(kNcb), kNbOk);
  // Adding the group a second time gives the number of the existing entry, so it takes no new
  // place.
  EXPECT_EQ(Field(kNcb, kNcbNameNumber), 3);
  Ncb(kNcb, kNcbDeleteName, 0, 0, {}, srv);
  EXPECT_EQ(Int(kNcb), kNbOk);
  Ncb(kNcb, kNcbDeleteName, 0, 0, {}, srv);
  EXPECT_EQ(Int(kNcb), kNbNameNotFound);
  // The permanent name stays.
  Ncb(kNcb, kNcbDeleteName, 0, 0, {}, PermanentName(0));
  EXPECT_EQ(Int(kNcb), kNbNameNotFound);
  // The table holds 16 added names.
  int added = 1;  // the group name
  // There are more letters than free places, so the loop runs into the full table and checks each
  // refusal after it.
  for (char c = 'A'; c <= 'Z'; ++c) {
    const std::string text(1, c);
    Ncb(kNcb, kNcbAddName, 0, 0, {}, Name(text.c_str()));
    const uint8_t code = Int(kNcb);
    if (added < kNetBiosMaxNames - 1) {
      EXPECT_EQ(code, kNbOk);
      ++added;
    } else {
      EXPECT_EQ(code, kNbNameTableFull);
    }
  }
}

// The far end of a session: accepts the machine's call and speaks the session frames.
struct FarEnd {
  HostSocket listener{SOCK_STREAM};
  int fd = -1;
  std::vector<uint8_t> called, calling;
  // In a test that forks, parent and child each have a copy of this object, and fd is set only in
  // the one that accepted.
  ~FarEnd() {
    if (fd >= 0) close(fd);
  }
  // Accepts, reads the call and answers it with `kind`.
  void Answer(uint8_t kind) {
    ASSERT_TRUE(Readable(listener.fd));
    fd = accept(listener.fd, nullptr, nullptr);
    uint8_t call[36];
    // MSG_WAITALL keeps reading until all 36 bytes are there, since a stream may deliver the frame
    // in pieces.
    ASSERT_EQ(recv(fd, call, sizeof(call), MSG_WAITALL), 36);
    NbFrameHeader h{};
    ASSERT_TRUE(NbDecodeFrameHeader(call, &h));
    ASSERT_EQ(h.kind, kNbFrameCall);
    // After the 4-byte header come the called name and then the calling name, 16 bytes each.
    called.assign(call + 4, call + 20);
    calling.assign(call + 20, call + 36);
    uint8_t answer[4];
    NbEncodeFrameHeader({kind, 0}, answer);
    ASSERT_EQ(send(fd, answer, 4, 0), 4);
  }
  // Header and body go out in two sends, which the receiver must join. The length field has 16
  // bits, so a message can have at most 65535 bytes.
  void Send(const std::vector<uint8_t>& message) {
    uint8_t head[4];
    NbEncodeFrameHeader({kNbFrameMessage, static_cast<uint16_t>(message.size())}, head);
    ASSERT_EQ(send(fd, head, 4, 0), 4);
    ASSERT_EQ(send(fd, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
  }
};

TEST_F(NetBiosTest, CallsTheNameInTheDirectory) {
  FarEnd peer;
  NetBiosSettings s;
  // The listener exists before the fork, so its port can go into the directory and the child
  // inherits the socket.
  s.names.push_back({0, "SRV01", {kNetLoopback, peer.listener.Port()}});
  Start(s);
  // The far end runs in a process of its own: the call waits for its answer within the interrupt.
  pid_t child = fork();
  if (child == 0) {
    peer.Answer(kNbFrameAccepted);
    // Back: the first message the machine sends, then one bigger than its receive buffer.
    uint8_t head[4];
    recv(peer.fd, head, 4, MSG_WAITALL);
    NbFrameHeader h{};
    NbDecodeFrameHeader(head, &h);
    std::vector<uint8_t> body(h.length);
    recv(peer.fd, body.data(), body.size(), MSG_WAITALL);
    // The added byte makes the echo differ from what was sent, so "hello!" in the machine's buffer
    // must have come from the far end and not be left over from the send.
    body.push_back('!');
    peer.Send(body);
    peer.Send(std::vector<uint8_t>(300, 'x'));
    usleep(100000);
    // _exit skips the destructors and exit handlers, so the child does not go on to run or report
    // tests as a second copy of the parent.
    _exit(0);
  }
  uint8_t callname[kNbNameSize];
  NbNameFromText("SRV01..........", 0, callname);
  Ncb(kNcb, kNcbCall, 0, 0, std::vector<uint8_t>(callname, callname + 16), PermanentName(0));
  EXPECT_EQ(Int(kNcb), kNbOk);
  // The call stores the session number in its NCB. It must be read now, because the same block is
  // refilled for the next command.
  const uint8_t lsn = Field(kNcb, kNcbSession);
  EXPECT_NE(lsn, 0);
  EXPECT_EQ(m_->netbios()->open_sessions(), 1);
  // Send no-wait: pending at once, done once the bytes went.
  std::memcpy(a().At(kData, 5), "hello", 5);
  Ncb(kNcb, kNcbSend | kNcbNoWait, 0, 5);
  // Written after Ncb, which has just zeroed the field.
  a().Write8(Linear(kNcb) + kNcbSession, lsn);
  EXPECT_EQ(Int(kNcb), kNbPending);
  EXPECT_EQ(Complete(kNcb), kNbOk);
  // Receive no-wait: the echo, whole.
  Ncb(kNcb, kNcbReceive | kNcbNoWait, 0, 100);
  a().Write8(Linear(kNcb) + kNcbSession, lsn);
  // The result is not checked: the message may have arrived already, so pending and finished are
  // both right. Complete handles either.
  Int(kNcb);
  EXPECT_EQ(Complete(kNcb), kNbOk);
  EXPECT_EQ(a().Read16(Linear(kNcb) + kNcbLength), 6);
  EXPECT_EQ(std::memcmp(a().At(kData, 6), "hello!", 6), 0);
  // The 300-byte message in a 256-byte buffer: "incomplete", then the rest.
  Ncb(kNcb, kNcbReceive | kNcbNoWait, 0, 256);
  a().Write8(Linear(kNcb) + kNcbSession, lsn);
  Int(kNcb);
  EXPECT_EQ(Complete(kNcb), kNbIncomplete);
  // 256 of the 300 bytes fill the buffer. The next receive continues the same message with the
  // remaining 44 and ends with kNbOk, which tells the guest that the message is whole.
  EXPECT_EQ(a().Read16(Linear(kNcb) + kNcbLength), 256);
  Ncb(kNcb, kNcbReceive | kNcbNoWait, 0, 256);
  a().Write8(Linear(kNcb) + kNcbSession, lsn);
  Int(kNcb);
  EXPECT_EQ(Complete(kNcb), kNbOk);
  EXPECT_EQ(a().Read16(Linear(kNcb) + kNcbLength), 44);
  // The far end goes: the next receive ends with "session closed", never waits on.
  Ncb(kNcb, kNcbReceive | kNcbNoWait, 0, 256);
  a().Write8(Linear(kNcb) + kNcbSession, lsn);
  Int(kNcb);
  EXPECT_EQ(Complete(kNcb), kNbSessionClosed);
  int status = 0;
  // Collects the child so that it does not stay behind as a zombie.
  waitpid(child, &status, 0);
  EXPECT_EQ(m_->netbios()->open_sessions(), 0);
}

TEST_F(NetBiosTest, CallsThatFindNobody) {
  FarEnd refusing;
  // Opened only to learn a free port and closed again, so a connection to that port finds no
  // listener. fd goes back to -1 to mark the socket as closed.
  HostSocket closed(SOCK_STREAM);
  const uint16_t closed_port = closed.Port();
  close(closed.fd);
  closed.fd = -1;
  NetBiosSettings s;
  s.names.push_back({0, "REFUSER", {kNetLoopback, refusing.listener.Port()}});
  s.names.push_back({0, "GONE", {kNetLoopback, closed_port}});
  Start(s);
  // One child that answers once is enough, because only REFUSER reaches a listener.
  pid_t child = fork();
  if (child == 0) {
    refusing.Answer(kNbFrameRefused);
    usleep(100000);
    _exit(0);
  }
  // A far end that declines gives a code of its own; an address with no listener and a name
  // missing from the directory look the same to the guest.
  const struct {
    const char* name;
    uint8_t code;
  } cases[] = {
      {"REFUSER", kNbRefused},  // nobody listens for the name there
      {"GONE", kNbNoAnswer},    // nothing at the address
      {"NOBODY", kNbNoAnswer},  // a name the LANA does not know
  };
  for (const auto& c : cases) {
    Ncb(kNcb, kNcbCall, 0, 0, Name(c.name, '.'), PermanentName(0));
    EXPECT_EQ(Int(kNcb), c.code) << c.name;
  }
  // A calling name the LANA does not have.
  Ncb(kNcb, kNcbCall, 0, 0, Name("GONE", '.'), Name("NOT-MINE"));
  EXPECT_EQ(Int(kNcb), kNbNameNotFound);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(m_->netbios()->open_sessions(), 0);
}

TEST_F(NetBiosTest, DatagramsGoToTheNamedEndpointAndComeBackToTheName) {
  HostSocket browser(SOCK_DGRAM);
  NetBiosSettings s;
  s.lanas = {0, 2};
  s.names.push_back({2, "ZRABROWSER", {kNetLoopback, browser.Port()}});
  Start(s);
  // Two receives on LANA 2: one for the permanent name (1), one for any name.
  Ncb(kNcb, kNcbReceiveDatagram | kNcbNoWait, 2, 512);
  // Number 1 is the permanent name, so this receive takes only datagrams addressed to that name.
  a().Write8(Linear(kNcb) + kNcbNameNumber, 1);
  EXPECT_EQ(Int(kNcb), kNbPending);
  const auto group = Name("ZRABROWSER     <");
  std::memcpy(a().At(Linear(kData) + 600, 3), "abc", 3);
  Ncb(kNcb2, kNcbSendDatagram, 2, 3, group);
  // The data to send lies 600 bytes into the segment, clear of the 512-byte buffer at kData that
  // the pending receive may fill at any service point.
  a().Write16(Linear(kNcb2) + kNcbBuffer, kData.off + 600);
  a().Write8(Linear(kNcb2) + kNcbNameNumber, 1);
  EXPECT_EQ(Int(kNcb2), kNbOk);
  // On the wire, as the table has it.
  ASSERT_TRUE(Readable(browser.fd));
  uint8_t wire[600];
  sockaddr_in from{};
  socklen_t from_length = sizeof(from);
  const ssize_t got =
      recvfrom(browser.fd, wire, sizeof(wire), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
  // The 36-byte header and the three bytes "abc".
  ASSERT_EQ(got, 39);
  const uint8_t head[4] = {0x44, 0x01, 0x03, 0x00};
  EXPECT_EQ(std::memcmp(wire, head, 4), 0);
  EXPECT_EQ(std::memcmp(wire + 4, "ZRABROWSER     <", 16), 0);
  EXPECT_EQ(std::memcmp(wire + 20, PermanentName(2).data(), 16), 0);
  EXPECT_EQ(std::memcmp(wire + 36, "abc", 3), 0);
  // Answers: one to a name the LANA lacks (dropped), one cut short (dropped), then the real one.
  auto answer = [&](const std::vector<uint8_t>& to, const char* text, int cut) {
    NbDatagram d{};
    std::memcpy(d.to, to.data(), 16);
    std::memcpy(d.from, Name("SRV01").data(), 16);
    d.data = reinterpret_cast<const uint8_t*>(text);
    d.length = static_cast<uint16_t>(std::strlen(text));
    uint8_t out[600];
    const size_t n = NbEncodeDatagram(d, out, sizeof(out));
    sendto(browser.fd, out, n - static_cast<size_t>(cut), 0, reinterpret_cast<sockaddr*>(&from),
           from_length);
  };
  // The order matters: had one of the first two been accepted, it would have completed the single
  // pending receive, and the text compared below would not be "reply".
  answer(Name("SOMEONE-ELSE"), "no", 0);
  answer(PermanentName(2), "short", 1);
  answer(PermanentName(2), "reply", 0);
  EXPECT_EQ(Complete(kNcb), kNbOk);
  EXPECT_EQ(a().Read16(Linear(kNcb) + kNcbLength), 5);
  EXPECT_EQ(std::memcmp(a().At(kData, 5), "reply", 5), 0);
  // The receive puts the sender's name in the call-name field.
  EXPECT_EQ(std::memcmp(a().At(Linear(kNcb) + kNcbCallName, 16), Name("SRV01").data(), 16), 0);
  // A datagram longer than 512 bytes is refused; one to an unknown name is lost.
  Ncb(kNcb2, kNcbSendDatagram, 2, 513, group);
  a().Write8(Linear(kNcb2) + kNcbNameNumber, 1);
  EXPECT_EQ(Int(kNcb2), kNbBadLength);
  Ncb(kNcb2, kNcbSendDatagram, 0, 3, group);  // LANA 0 has no browser
  a().Write8(Linear(kNcb2) + kNcbNameNumber, 1);
  // Still a success: a datagram carries no promise of delivery, so the sender is not told that the
  // name is unknown.
  EXPECT_EQ(Int(kNcb2), kNbOk);
  Ncb(kNcb2, kNcbSendDatagram, 2, 3, group);
  // No name has number 9 on this LANA, and a datagram must come from a name the LANA holds.
  a().Write8(Linear(kNcb2) + kNcbNameNumber, 9);
  EXPECT_EQ(Int(kNcb2), kNbBadNameNumber);
}

// Written by PostRoutine and read by the test. The routine is registered with a null context, so
// it has no other way to report.
int g_posts = 0;
uint8_t g_post_code = 0;
// Stands in for the guest's post routine; the emulation calls it with the final code in AL.
void PostRoutine(void*, Regs& regs) {
  ++g_posts;
  g_post_code = regs.al();
}

TEST_F(NetBiosTest, CancelEndsAWaitingCommandAndCallsItsPostRoutine) {
  Start({});
  m_->RegisterFarEntry(kPost, &PostRoutine, nullptr);
  // Reset because the counter is global and would keep its value if the test ran twice in one
  // process.
  g_posts = 0;
  Ncb(kNcb, kNcbReceiveDatagram | kNcbNoWait, 0, 512);
  a().Write8(Linear(kNcb) + kNcbNameNumber, 1);
  a().Write16(Linear(kNcb) + kNcbPost, kPost.off);
  a().Write16(Linear(kNcb) + kNcbPost + 2, kPost.seg);
  EXPECT_EQ(Int(kNcb), kNbPending);
  EXPECT_EQ(m_->netbios()->pending(), 1u);
  Ncb(kNcb2, kNcbCancel, 0);
  // For a cancel, the buffer field names the NCB to be cancelled and not a data buffer.
  a().Write16(Linear(kNcb2) + kNcbBuffer, kNcb.off);
  a().Write16(Linear(kNcb2) + kNcbBuffer + 2, kNcb.seg);
  EXPECT_EQ(Int(kNcb2), kNbOk);
  EXPECT_EQ(Field(kNcb, kNcbReturn), kNbCancelled);
  EXPECT_EQ(Field(kNcb, kNcbComplete), kNbCancelled);
  // The post routine has run by the time the cancel returns, with no service point in between.
  EXPECT_EQ(g_posts, 1);
  EXPECT_EQ(g_post_code, kNbCancelled);
  EXPECT_EQ(m_->netbios()->pending(), 0u);
  // Cancelling it again: it has ended.
  EXPECT_EQ(Int(kNcb2), kNbCancelTooLate);
  // A receive on a session that does not exist ends at once.
  Ncb(kNcb, kNcbReceive, 0, 10);
  // This command is a waiting one, so a missing session must be found before the wait begins, or
  // the interrupt would not return.
  a().Write8(Linear(kNcb) + kNcbSession, 7);
  EXPECT_EQ(Int(kNcb), kNbBadSession);
}

}  // namespace
}  // namespace machine
