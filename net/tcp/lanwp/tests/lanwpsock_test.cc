/*
 * Drives the LAN WorkPlace socket layer through its kLwSocketOps table. Some tests put a fake
 * stack on int 2Fh that records the 162-byte request blocks and plays back chosen answers; others
 * run the layer over machine::LanWorkPlace with host loopback sockets or HOSTS files on the test's
 * drive, or with no stack at all. The fixture builds a machine on a temporary folder and binds the
 * layer to its C library, so Start has to come before anything else in a test. The fake stack is a
 * local object hooked by address, so it has to be removed before it goes out of scope.
 */
#include "net/lanwpsock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "machine/lanwp.h"
#include "machine/multitasker.h"
#include "machine/netstack.h"
#include "tdharness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A stack of the test's own on int 2Fh: it keeps every request it is given (the 162 bytes) and
// answers with the status and fields the test sets.
struct RecordingStack {
  // The far address Multiplex hands out as the stack's entry. Its offset has to be at least 16,
  // because the marked form of the pointer takes 16 off the offset.
  static constexpr machine::FarPtr kEntry{0xF000, 0xE0F0};
  // Offset in low memory of a far pointer to the entry, which the layer changes for the length of
  // a call when it marks it.
  static constexpr uint16_t kWatched = 0x01F0;
  machine::Machine* m = nullptr;
  machine::InterruptVector previous;
  std::vector<Bytes> requests;
  std::vector<bool> marked;  // whether the watched vector was marked during each call
  int busy = 0;              // answer 68 this many times
  // Goes into byte 23 of the answered block. With 255 the layer reports success; another number,
  // such as 61, comes back as its error.
  uint8_t status = 255;
  uint8_t socket_answer = 7;
  int critical_enter = 0, critical_leave = 0;
  machine::InterruptVector previous_15;

  // Saves both old vectors before replacing them, since the handlers pass foreign calls on to
  // them. The hooks keep `this` as their context, so the object must not move or die while
  // installed.
  void Install(machine::Machine& machine) {
    m = &machine;
    previous = m->pic().GetVector(0x2F);
    m->pic().SetVector(0x2F, {&Multiplex, this});
    previous_15 = m->pic().GetVector(0x15);
    m->pic().SetVector(0x15, {&Critical, this});
    m->RegisterFarEntry(kEntry, &Entry, this);
    // The watched pointer starts out as a plain far pointer to the entry, offset first and segment
    // two bytes on. Entry compares against this form to tell whether it was marked.
    m->arena().Write16(kWatched, kEntry.off);
    m->arena().Write16(kWatched + 2, kEntry.seg);
  }
  // Takes the hooks out while the machine still exists. TearDown shuts the layer down after the
  // test's locals are gone, so a hook left in place would point at a dead object.
  void Remove() {
    m->pic().SetVector(0x2F, previous);
    m->pic().SetVector(0x15, previous_15);
    m->UnregisterFarEntry(kEntry);
  }
  // Answers AX = 7A40h with AX = 7AFFh, the entry in ES:DI and the watched pointer's offset in BX.
  // Other int 2Fh calls go to the handler that was there before.
  static void Multiplex(void* context, machine::Regs& r) {
    auto* self = static_cast<RecordingStack*>(context);
    if (r.ax != 0x7A40) return machine::Pic::Call(self->previous, r);
    r.ax = 0x7AFF;
    r.es = kEntry.seg;
    r.di = kEntry.off;
    r.bx = kWatched;
  }
  // Counts the critical sections and passes them on to the multitasker, if any.
  static void Critical(void* context, machine::Regs& r) {
    auto* self = static_cast<RecordingStack*>(context);
    if (r.ax == 0x101B) ++self->critical_enter;
    if (r.ax == 0x101C) ++self->critical_leave;
    machine::Pic::Call(self->previous_15, r);
  }
  // Plays the stack's entry, with the request at ES:BX. The block is copied before the answer is
  // written, so the recorded byte 23 is the 255 the layer put there and not the status given back.
  static void Entry(void* context, machine::Regs& r) {
    auto* self = static_cast<RecordingStack*>(context);
    uint8_t* q = self->m->arena().At(machine::FarPtr{r.es, r.bx}, 162);
    self->requests.push_back(Bytes(q, q + 162));
    // The marked pointer names the same byte in another form: F000:E0F0 and F001:E0E0 are both
    // linear FE0F0h. A call through it therefore still reaches the entry.
    self->marked.push_back(self->m->arena().Read16(kWatched) == kEntry.off - 16 &&
                           self->m->arena().Read16(kWatched + 2) == kEntry.seg + 1);
    if (self->busy > 0) {
      --self->busy;
      // A busy answer changes the status byte alone and uses up one of the `busy` count, so the
      // same request succeeds once the count reaches zero.
      q[23] = 68;
      return;
    }
    q[23] = self->status;
    // Request 17 creates a socket, and its number comes back in byte 22.
    if (q[21] == 17) q[22] = self->socket_answer;
    // For these requests the count moved, at 32, is set to the count asked for, at 40, so a send
    // of 300 returns 300.
    if (q[21] == 20 || q[21] == 21 || q[21] == 18) {
      q[32] = q[40];  // everything moved
      q[33] = q[41];
    }
  }
};

// A request's first 42 bytes with the given fields set (the rest zero).
Bytes Fields(std::initializer_list<std::pair<int, uint8_t>> fields) {
  // The result is the full 162 bytes, so a comparison with a recorded request also fails when the
  // layer sets a byte that the test did not list.
  Bytes b(162, 0);
  for (const auto& f : fields) b[static_cast<size_t>(f.first)] = f.second;
  return b;
}

// Owns the machine, the optional real stack and the layer's state. stack_ is built on the machine
// inside h_, which is why it is declared after h_ and dropped before it.
class LanWpSocketTest : public ::testing::Test {
 protected:
  // The ASSERT here returns from Start and not from the test that called it. The layer is
  // initialised last because it needs the harness's C library.
  void Start(const std::vector<std::string>& environment = {}, bool multitasker = false) {
    char pattern[] = "/tmp/lanwpsock-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a string constant.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    h_ = std::make_unique<TdHarness>(folder_, environment, multitasker);
    kLwSocketOps.init(&s_, h_->clib);
  }
  // The order matters: shutdown works through the harness's C library and the stack refers to its
  // machine, so the harness goes after both. After the multitasker test the layer is already shut
  // down and h_ is empty, so shutdown has to bear being called twice.
  void TearDown() override {
    kLwSocketOps.shutdown(&s_);
    stack_.reset();
    h_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  // Creates a file for the machine's drive C by its host path: NET/HOSTS here is C:\NET\HOSTS to
  // the code under test. The temporary stream closes at the end of the statement, so the text is
  // on disk on return.
  void Write(const std::string& dos_relative, const std::string& text) {
    std::filesystem::path p = std::filesystem::path(folder_) / dos_relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Data buffers have to come from the machine's heap, since the layer passes them on as far
  // pointers and refuses memory outside the machine with error 14.
  uint8_t* Heap(uint16_t bytes) { return static_cast<uint8_t*>(h_->clib->ClibMalloc(bytes)); }
  // Takes address and port in host order and stores both in network order: 0x0A010203 lies in
  // memory as 10, 1, 2, 3. Clearing the structure first keeps its unused bytes zero.
  static TcpSockAddrIn Address(uint32_t host_order, uint16_t port) {
    TcpSockAddrIn a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = 2;
    a.sin_port = TcpHtons(port);
    a.sin_addr = TcpHtonl(host_order);
    return a;
  }

  std::string folder_;
  std::unique_ptr<TdHarness> h_;
  std::unique_ptr<machine::LanWorkPlace> stack_;
  // Has no usable contents until Start runs the layer's init on it.
  LwSockets s_;
};

// The blocks the layer hands the stack, byte for byte as the request layout gives them.
TEST_F(LanWpSocketTest, RequestBlocksAsTheStackReadsThem) {
  Start();
  RecordingStack stack;
  stack.Install(h_->m());

  EXPECT_EQ(kLwSocketOps.socket(&s_, 2, 1, 0), 7);
  ASSERT_EQ(stack.requests.size(), 1u);
  // Byte 21 is the request code, 22 the socket and 23 the status, sent as 255. Protocol 0 was
  // passed for a stream, and the layer filled in 6 at byte 24; the datagram socket below gets 17.
  EXPECT_EQ(stack.requests[0], Fields({{21, 17}, {23, 255}, {24, 6}}));

  EXPECT_EQ(kLwSocketOps.socket(&s_, 2, 2, 0), 7);
  EXPECT_EQ(stack.requests[1], Fields({{21, 17}, {23, 255}, {24, 17}}));

  // Port 1494 is 0x05D6, so network order puts 05 at byte 24 and D6 at byte 25, with the address
  // bytes 10, 1, 2, 3 right behind.
  TcpSockAddrIn peer = Address(0x0A010203, 1494);
  EXPECT_EQ(kLwSocketOps.connect(&s_, 7, &peer, 16), 0);
  EXPECT_EQ(stack.requests[2], Fields({{21, 4},
                                       {22, 7},
                                       {23, 255},
                                       {24, 0x05},
                                       {25, 0xD6},
                                       {26, 10},
                                       {27, 1},
                                       {28, 2},
                                       {29, 3}}));

  uint8_t* data = Heap(300);
  // The block carries the buffer as offset at 36 and segment at 38, low byte first. The length 300
  // is 0x012C, hence 2C 01 at both 32 and 40.
  const machine::FarPtr far = h_->m().arena().FarOf(data);
  EXPECT_EQ(kLwSocketOps.send(&s_, 7, data, 300, 0), 300);
  EXPECT_EQ(stack.requests[3], Fields({{21, 20},
                                       {22, 7},
                                       {23, 255},
                                       {32, 0x2C},
                                       {33, 0x01},
                                       {34, 1},
                                       {36, static_cast<uint8_t>(far.off)},
                                       {37, static_cast<uint8_t>(far.off >> 8)},
                                       {38, static_cast<uint8_t>(far.seg)},
                                       {39, static_cast<uint8_t>(far.seg >> 8)},
                                       {40, 0x2C},
                                       {41, 0x01}}));

  // In this request the peer starts at byte 26 and not at 24: port 1604 is 0x0644, so 06 44, then
  // the address from 28 on.
  TcpSockAddrIn broadcast = Address(0xFFFFFFFF, 1604);
  EXPECT_EQ(kLwSocketOps.send_to(&s_, 7, data, 30, 0, &broadcast, 16), 30);
  EXPECT_EQ(stack.requests[4], Fields({{21, 21},
                                       {22, 7},
                                       {23, 255},
                                       {26, 0x06},
                                       {27, 0x44},
                                       {28, 0xFF},
                                       {29, 0xFF},
                                       {30, 0xFF},
                                       {31, 0xFF},
                                       {32, 30},
                                       {34, 1},
                                       {36, static_cast<uint8_t>(far.off)},
                                       {37, static_cast<uint8_t>(far.off >> 8)},
                                       {38, static_cast<uint8_t>(far.seg)},
                                       {39, static_cast<uint8_t>(far.seg >> 8)},
                                       {40, 30}}));

  // Linger is two words, on and 15 seconds, which land at 26 and 28 behind the option number at
  // 24. The level 0xFFFF is checked by the layer but does not appear in the block.
  const uint16_t linger[2] = {1, 15};
  EXPECT_EQ(kLwSocketOps.set_sock_opt(&s_, 7, 0xFFFF, 0x80, linger, 4), 0);
  EXPECT_EQ(stack.requests[5],
            Fields({{21, 15}, {22, 7}, {23, 255}, {24, 0x80}, {26, 1}, {28, 15}}));

  // The value goes to byte 24 and the command 0x667E to 28, low byte first.
  uint32_t on = 1;
  EXPECT_EQ(LwIoctl(&s_, 7, 0x667E, &on), 0);
  EXPECT_EQ(stack.requests[6],
            Fields({{21, 11}, {22, 7}, {23, 255}, {24, 1}, {28, 0x7E}, {29, 0x66}}));

  // The variable's name is passed in lower case and has to reach the stack in capitals.
  char value[16];
  EXPECT_EQ(LwConfigVariable(&s_, "tcp_cfg", value, sizeof(value)), 0);
  EXPECT_EQ(stack.requests[7], Fields({{21, 24},
                                       {23, 255},
                                       {24, 'T'},
                                       {25, 'C'},
                                       {26, 'P'},
                                       {27, '_'},
                                       {28, 'C'},
                                       {29, 'F'},
                                       {30, 'G'}}));

  EXPECT_EQ(kLwSocketOps.close(&s_, 7), 0);
  EXPECT_EQ(stack.requests[8], Fields({{21, 3}, {22, 7}, {23, 255}}));

  // Every block goes back to the pool (more calls than blocks), and the 26 bytes in front of each
  // request are never written.
  ASSERT_NE(s_.pool, nullptr);
  // A pool block is 188 bytes: 26 in front and the 162 of the request. The front parts are filled
  // with a pattern so that a single stray write by the calls below shows up.
  for (int b = 0; b < kLwPoolBlocks; ++b) std::memset(s_.pool + b * 188, 0xA5, 26);
  // A block that was not given back would run the pool dry within these 40 calls, and a close
  // would then fail.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(kLwSocketOps.close(&s_, 7), 0);
  for (int b = 0; b < kLwPoolBlocks; ++b) {
    for (int i = 0; i < 26; ++i) EXPECT_EQ(s_.pool[b * 188 + i], 0xA5);
  }
  stack.Remove();
}

// Bad arguments have to be refused with -1 and the right error number before the stack hears of
// them. Socket 3 was never opened, which does not matter because the layer gets no further than
// the arguments.
TEST_F(LanWpSocketTest, ChecksMadeBeforeAnyRequest) {
  Start();
  RecordingStack stack;
  stack.Install(h_->m());
  TcpSockAddrIn a = Address(0x7F000001, 1604);
  TcpSockAddrIn other = a;
  other.sin_family = 6;
  uint8_t* data = Heap(16);
  // Lies in the test program's memory and not in the machine's arena, so no far pointer can name
  // it.
  static uint8_t outside[16];
  const uint16_t one = 1;
  // The numbers differ by call for the same mistake: a wrong family is 47 from socket and bind,
  // but 46 from connect and send_to.
  const struct {
    const char* what;
    std::function<int()> call;
    int error;
  } cases[] = {
      {"socket family 1", [&] { return kLwSocketOps.socket(&s_, 1, 1, 0); }, 47},
      {"stream with protocol 17", [&] { return kLwSocketOps.socket(&s_, 2, 1, 17); }, 41},
      {"datagram with protocol 6", [&] { return kLwSocketOps.socket(&s_, 2, 2, 6); }, 41},
      {"type 5", [&] { return kLwSocketOps.socket(&s_, 2, 5, 0); }, 43},
      {"sendto length 8", [&] { return kLwSocketOps.send_to(&s_, 3, data, 4, 0, &a, 8); }, 22},
      {"sendto family 6", [&] { return kLwSocketOps.send_to(&s_, 3, data, 4, 0, &other, 16); }, 46},
      {"connect family 6", [&] { return kLwSocketOps.connect(&s_, 3, &other, 16); }, 46},
      {"bind length 15", [&] { return kLwSocketOps.bind(&s_, 3, &a, 15); }, 22},
      {"bind family 6", [&] { return kLwSocketOps.bind(&s_, 3, &other, 16); }, 47},
      {"linger with 2 bytes",
       [&] { return kLwSocketOps.set_sock_opt(&s_, 3, 0xFFFF, 0x80, &one, 2); }, 22},
      {"broadcast with 4 bytes",
       [&] { return kLwSocketOps.set_sock_opt(&s_, 3, 0xFFFF, 0x20, &a, 4); }, 22},
      {"level 6", [&] { return kLwSocketOps.set_sock_opt(&s_, 3, 6, 0x20, &one, 2); }, 42},
      {"buffer outside the machine", [&] { return kLwSocketOps.send(&s_, 3, outside, 16, 0); }, 14},
  };
  for (const auto& c : cases) {
    // Cleared so that the error left by the previous case cannot make this one pass.
    s_.error = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(s_.error, c.error) << c.what;
  }
  EXPECT_TRUE(stack.requests.empty());
  // The stack's own answer becomes the error number; the next call clears it.
  stack.status = 61;
  EXPECT_EQ(kLwSocketOps.connect(&s_, 3, &a, 16), -1);
  EXPECT_EQ(s_.error, 61);
  stack.status = 255;
  EXPECT_EQ(kLwSocketOps.close(&s_, 3), 0);
  EXPECT_EQ(s_.error, 0);
  stack.Remove();
}

// Status 68 makes the layer send the request again, up to a fixed number of tries.
TEST_F(LanWpSocketTest, BusyStackIsAskedAgainWithABound) {
  Start();
  RecordingStack stack;
  stack.Install(h_->m());
  stack.busy = 3;
  EXPECT_EQ(kLwSocketOps.close(&s_, 1), 0);
  // Three busy answers and then the one that succeeds make four requests.
  EXPECT_EQ(stack.requests.size(), 4u);
  stack.requests.clear();
  // Far more busy answers than the layer will sit through. The request count below equals
  // kLwMaxBusyRetries exactly, so that limit includes the first try.
  stack.busy = 1 << 30;
  EXPECT_EQ(kLwSocketOps.close(&s_, 1), -1);
  EXPECT_EQ(s_.error, kLwErrBusy);
  EXPECT_EQ(stack.requests.size(), static_cast<size_t>(kLwMaxBusyRetries));
  stack.Remove();
}

// What int 21h answers to the DESQview install check, in front of whatever the machine has.
struct InstallCheckAnswer {
  uint8_t al;
  machine::InterruptVector previous;
  static void Int21(void* context, machine::Regs& r) {
    auto* self = static_cast<InstallCheckAnswer*>(context);
    // CX and DX hold the letters DE and SQ. The call is DOS's set-date function with an impossible
    // date, which plain DOS refuses with AL = FFh; another value in AL means a multitasker
    // answered.
    if (r.ax == 0x2B01 && r.cx == 0x4445 && r.dx == 0x5351) {
      r.set_al(self->al);
      return;
    }
    machine::Pic::Call(self->previous, r);
  }
};

// Runs two requests per case and checks that, when the install check is answered, each one is
// wrapped in one enter and one leave and the watched pointer is marked during the call. The
// check's answer decides, not whether the machine really has a multitasker.
TEST_F(LanWpSocketTest, UnderAMultitaskerThatAnswersItsCheckEachRequestIsACriticalSection) {
  struct Case {
    const char* name;
    bool machine_multitasker;
    int answer;  // what a handler of the test's own answers on int 21h in AL; -1 none
    bool sections;
  };
  const Case cases[] = {
      {"the machine's multitasker", true, -1, true},
      {"no multitasker", false, -1, false},
      {"a multitasker of the test's own answering AL = 0", false, 0x00, true},
      {"the check refused although the machine has one", true, 0xFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start({}, c.machine_multitasker);
    machine::Machine& m = h_->m();
    // Without an answer of the test's own, -1 becomes 0xFF here, but the handler is then not
    // installed and the value is never used.
    InstallCheckAnswer answer{static_cast<uint8_t>(c.answer), m.pic().GetVector(0x21)};
    // Hooked after Start has initialised the layer, and the expected results still follow this
    // handler's answer. The layer therefore must not settle the question during init.
    if (c.answer >= 0) m.pic().SetVector(0x21, {&InstallCheckAnswer::Int21, &answer});
    RecordingStack stack;
    stack.Install(m);
    // Two closes show that the section belongs to the single request: the second has to enter,
    // mark and leave again.
    EXPECT_EQ(kLwSocketOps.close(&s_, 1), 0);
    EXPECT_EQ(kLwSocketOps.close(&s_, 2), 0);
    const int sections = c.sections ? 2 : 0;
    EXPECT_EQ(stack.critical_enter, sections);
    EXPECT_EQ(stack.critical_leave, sections);
    ASSERT_EQ(stack.marked.size(), 2u);
    EXPECT_EQ(stack.marked[0], c.sections);
    EXPECT_EQ(stack.marked[1], c.sections);
    if (m.multitasker() != nullptr) {
      EXPECT_EQ(m.multitasker()->critical_entries(), sections);
      EXPECT_EQ(m.multitasker()->critical_depth(), 0) << "every section is left";
    }
    // Unmarked again after the call.
    EXPECT_EQ(m.arena().Read16(RecordingStack::kWatched), RecordingStack::kEntry.off);
    EXPECT_EQ(m.arena().Read16(RecordingStack::kWatched + 2), RecordingStack::kEntry.seg);
    stack.Remove();
    m.pic().SetVector(0x21, answer.previous);
    // Each case builds its own machine, so the layer is shut down while its harness still exists.
    // Clearing folder_ afterwards keeps TearDown from removing the folder a second time.
    kLwSocketOps.shutdown(&s_);
    h_.reset();
    std::filesystem::remove_all(folder_);
    folder_.clear();
  }
}

// With nothing answering the int 2Fh check, the layer has to fail with its own number instead of
// calling an entry.
TEST_F(LanWpSocketTest, WithoutTheStackEveryRequestFailsWith66) {
  Start();
  EXPECT_FALSE(LwStackPresent(&s_));
  EXPECT_EQ(kLwSocketOps.socket(&s_, 2, 1, 0), -1);
  EXPECT_EQ(s_.error, kLwErrNotLoaded);
  uint32_t address = 0;
  EXPECT_EQ(LwLocalAddress(&s_, &address), -1);
  EXPECT_EQ(s_.error, kLwErrNotLoaded);
}

// The layer over the machine's LAN WorkPlace stack, with a loopback peer of the test's own.
TEST_F(LanWpSocketTest, StreamThroughTheMachineStack) {
  Start();
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t n = sizeof(sa);
  // The bind asked for port 0, so the system picked one; the number is read back for the connect.
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &n);
  const uint16_t port = ntohs(sa.sin_port);
  stack_ = std::make_unique<machine::LanWorkPlace>(h_->m(), machine::NetworkSettings{});

  const int s = kLwSocketOps.socket(&s_, 2, 1, 0);
  ASSERT_GT(s, 0);
  TcpSockAddrIn peer = Address(0x7F000001, port);
  ASSERT_EQ(kLwSocketOps.connect(&s_, s, &peer, 16), 0);
  // The kernel completes a loopback connection into the listener's queue, so connect can return
  // before accept is called on the same thread.
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  uint8_t* data = Heap(64);
  // Fourteen bytes leave out the terminator; the zeroed `got` supplies it for the string
  // comparison.
  std::memcpy(data, "over the stack", 14);
  EXPECT_EQ(kLwSocketOps.send(&s_, s, data, 14, 0), 14);
  char got[32] = {};
  ASSERT_EQ(recv(server, got, sizeof(got), 0), 14);
  EXPECT_STREQ(got, "over the stack");
  // Command 0x667E with 1 turns non-blocking mode on. With nothing sent yet, the receive has to
  // return at once with 35 instead of hanging the test.
  uint32_t on = 1;
  ASSERT_EQ(LwIoctl(&s_, s, 0x667E, &on), 0);
  EXPECT_EQ(kLwSocketOps.recv(&s_, s, data, 64, 0), -1);
  EXPECT_EQ(s_.error, 35);
  ASSERT_EQ(send(server, "back", 4, 0), 4);
  EXPECT_EQ(kLwSocketOps.recv(&s_, s, data, 64, 0), 4);
  EXPECT_EQ(std::memcmp(data, "back", 4), 0);
  TcpSockAddrIn local;
  int length = 16;
  ASSERT_EQ(kLwSocketOps.get_sock_name(&s_, s, &local, &length), 0);
  EXPECT_EQ(TcpNtohl(local.sin_addr), 0x7F000001u);
  EXPECT_NE(local.sin_port, 0);

  // The server resets the connection.
  linger hard = {1, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  close(server);
  EXPECT_EQ(kLwSocketOps.recv(&s_, s, data, 64, 0), -1);
  EXPECT_EQ(s_.error, 54);
  EXPECT_EQ(kLwSocketOps.close(&s_, s), 0);

  // Nobody listens any more.
  close(listener);
  // The port has no listener now, so the connect is refused with 61. The socket exists all the
  // same and has to be closed for the open count below to reach zero.
  const int t = kLwSocketOps.socket(&s_, 2, 1, 0);
  EXPECT_EQ(kLwSocketOps.connect(&s_, t, &peer, 16), -1);
  EXPECT_EQ(s_.error, 61);
  EXPECT_EQ(kLwSocketOps.close(&s_, t), 0);
  EXPECT_EQ(stack_->sockets().open_count(), 0);
}

// Checks the order of the search: the directories of TCP_CFG from left to right, then the TCP
// directory under EXCELAN.
TEST_F(LanWpSocketTest, HostNamesComeFromTheHostsFilesOfTcpCfgAndExcelan) {
  // A directory of 73 characters between a missing one and the right one. Neither may stop the
  // search before C:\NET.
  const std::string long_dir = "C:\\" + std::string(70, 'D');
  Start({"TCP_CFG=C:\\MISSING;" + long_dir + ";C:\\NET", "EXCELAN=C:\\EXC"});
  Write("NET/HOSTS",
        "# the stack's hosts\n"
        "10.1.2.3 srv1 alias1 # the first server\n"
        "10.9.9.9 srv1\n");
  Write("EXC/TCP/HOSTS", "10.5.5.5 other\n10.6.6.6 srv1\n");
  stack_ = std::make_unique<machine::LanWorkPlace>(h_->m(), machine::NetworkSettings{});

  // Names match without regard to case, and an alias leads to the same address as the official
  // name.
  const struct {
    const char* name;
    uint32_t address;
  } cases[] = {
      {"SRV1", 0x0A010203},
      {"Alias1", 0x0A010203},
      {"srv1", 0x0A010203},
      {"OTHER", 0x0A050505},
  };
  for (const auto& c : cases) {
    const TcpHostEnt* h = kLwSocketOps.get_host_by_name(&s_, c.name);
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(h->h_addrtype, 2);
    EXPECT_EQ(h->h_length, 4);
    uint32_t address = 0;
    std::memcpy(&address, h->h_addr_list[0], 4);
    EXPECT_EQ(TcpNtohl(address), c.address) << c.name;
    EXPECT_EQ(h->h_addr_list[1], nullptr);
  }
  // Asking by alias still gives the official name as h_name, with the alias in the list.
  const TcpHostEnt* srv = kLwSocketOps.get_host_by_name(&s_, "alias1");
  ASSERT_NE(srv, nullptr);
  EXPECT_STREQ(srv->h_name, "srv1");
  EXPECT_STREQ(srv->h_aliases[0], "alias1");
  EXPECT_EQ(srv->h_aliases[1], nullptr);
  EXPECT_EQ(kLwSocketOps.get_host_by_name(&s_, "comment"), nullptr);
  // This layer does not take a dotted address as a host name, even one that stands in the file.
  EXPECT_EQ(kLwSocketOps.get_host_by_name(&s_, "10.1.2.3"), nullptr);
}

}  // namespace
