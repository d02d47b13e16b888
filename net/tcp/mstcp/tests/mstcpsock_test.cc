/*
 * Drives the socket operations of kMsSocketOps from both ends of the TCPDRV$ interface. With
 * RecordingDriver as the device, a test compares the IOCTL blocks and the 30-byte request records
 * with expected bytes; with machine::MsTcp as the device, the same operations reach real host
 * sockets and hosts files. The fixture initialises the layer before a test installs either device,
 * because binding to TCPDRV$ waits for the first request that needs it. That binding asks for the
 * entry address, runs a second check and then requests the directory, and later calls reuse it
 * until the device is released or the layer is shut down.
 */
#include "net/mstcpsock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "machine/mstcp.h"
#include "machine/netstack.h"
#include "tdharness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A TCPDRV$ of the test's own: it keeps the IOCTL blocks and the request records it is given
// and answers with the results the test sets.
struct RecordingDriver : public machine::CharDevice {
  // Handed out by IoctlRead low byte first, offset before segment: F8 E0 00 F0. A call to this
  // address runs Entry because Driver() registers it as a far entry.
  static constexpr machine::FarPtr kEntry{0xF000, 0xE0F8};
  machine::Machine* m = nullptr;
  std::vector<Bytes> ioctls;
  std::vector<Bytes> records;
  // entry_status answers a block with code 2, check_status any other code; a nonzero value makes
  // the binding fail with that number.
  uint8_t entry_status = 0, check_status = 0;
  uint16_t result = 0;  // the result word of every request
  uint16_t error = 0;   // with 0xFFFF: the error word
  // Must fit with its terminator in the 64 bytes that Entry maps for the copy.
  const char* directory = "C:\\NET";

  uint16_t Write(const uint8_t*, uint16_t count, uint16_t* done) override {
    *done = count;
    return 0;
  }
  uint16_t Read(uint8_t*, uint16_t, uint16_t* done) override {
    *done = 0;
    return 0;
  }
  // The block is copied before the answer is written into it, so ioctls holds what the layer sent.
  // The status goes into byte 1, and for code 2 the entry address into bytes 4 to 7.
  uint16_t IoctlRead(uint8_t* data, uint16_t count, uint16_t* done) override {
    ioctls.push_back(Bytes(data, data + count));
    data[1] = data[0] == 2 ? entry_status : check_status;
    if (data[0] == 2) {
      data[4] = static_cast<uint8_t>(kEntry.off);
      data[5] = static_cast<uint8_t>(kEntry.off >> 8);
      data[6] = static_cast<uint8_t>(kEntry.seg);
      data[7] = static_cast<uint8_t>(kEntry.seg >> 8);
    }
    *done = count;
    return 0;
  }
  // Stands in for the stack's entry: ES:BX points at the record. Byte 0 is the code, bytes 1 to 4
  // point at the error word, 5 to 8 at the result word, 9 and 10 hold the data segment, and the
  // arguments start at byte 11.
  static void Entry(void* context, machine::Regs& r) {
    auto* self = static_cast<RecordingDriver*>(context);
    machine::Arena& a = self->m->arena();
    const uint8_t* q = a.At(machine::FarPtr{r.es, r.bx}, 30);
    self->records.push_back(Bytes(q, q + 30));
    // Reads a far pointer stored as offset then segment, while FarPtr takes the segment first;
    // hence the at + 2 before the at.
    auto far = [&](int at) {
      return machine::FarPtr{a.Read16(machine::Linear({r.es, r.bx}) + at + 2),
                             a.Read16(machine::Linear({r.es, r.bx}) + at)};
    };
    uint16_t result = self->result;
    // The directory request ignores the configured result and answers with the string's length, 6
    // for C:\NET. A test can therefore set the result of a socket call beforehand, although the
    // binding sends this request first.
    if (q[0] == 18) {
      const uint32_t buffer = machine::Linear(far(11));
      std::strcpy(reinterpret_cast<char*>(a.At(buffer, 64)), self->directory);
      result = static_cast<uint16_t>(std::strlen(self->directory));
    }
    a.Write16(machine::Linear(far(5)), result);
    // The error word is written only on failure, so after a success it keeps whatever the layer
    // left there.
    if (result == 0xFFFF) a.Write16(machine::Linear(far(1)), self->error);
  }
};

// Owns a temporary folder that serves as drive C:, the machine harness and one socket layer. A
// test picks its device by calling Driver() or MachineStack(), or neither to have no TCPDRV$ at
// all.
class MsSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mstcpsock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    h_ = std::make_unique<TdHarness>(folder_);
    kMsSocketOps.init(&s_, h_->clib);
  }
  void TearDown() override {
    // Shutdown comes first, while the device and the machine it may still hold a handle on exist.
    // The stack and the driver's registrations go next, since both refer to the machine that h_
    // owns.
    kMsSocketOps.shutdown(&s_);
    stack_.reset();
    if (driver_ != nullptr) {
      h_->m().files().InstallDevice("TCPDRV$", nullptr);
      h_->m().UnregisterFarEntry(RecordingDriver::kEntry);
    }
    h_.reset();
    std::filesystem::remove_all(folder_);
  }
  void Write(const std::string& relative, const std::string& text) {
    std::filesystem::path p = std::filesystem::path(folder_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // The far entry gets a bare pointer to the driver, so driver_ has to keep the object alive until
  // TearDown unregisters the entry.
  RecordingDriver& Driver() {
    driver_ = std::make_shared<RecordingDriver>();
    driver_->m = &h_->m();
    h_->m().files().InstallDevice("TCPDRV$", driver_);
    h_->m().RegisterFarEntry(RecordingDriver::kEntry, &RecordingDriver::Entry, driver_.get());
    return *driver_;
  }
  void MachineStack(machine::NetworkSettings settings) {
    stack_ = std::make_unique<machine::MsTcp>(h_->m(), settings);
  }
  // Takes the address and port in host order and stores them in network order; the cleared
  // structure leaves the unused tail zero, which the byte comparison of the connect address relies
  // on.
  static TcpSockAddrIn Address(uint32_t host_order, uint16_t port) {
    TcpSockAddrIn a;
    std::memset(&a, 0, sizeof(a));
    a.sin_family = 2;
    a.sin_port = TcpHtons(port);
    a.sin_addr = TcpHtonl(host_order);
    return a;
  }
  // The far pointer bytes (offset, segment) of scratch + `at`.
  Bytes Far(uint16_t at) {
    const machine::FarPtr f = h_->m().arena().FarOf(s_.scratch + at);
    return {static_cast<uint8_t>(f.off), static_cast<uint8_t>(f.off >> 8),
            static_cast<uint8_t>(f.seg), static_cast<uint8_t>(f.seg >> 8)};
  }
  // A record: the code, the error word pointer (scratch + 32), the result word pointer
  // (scratch + 34), the data segment, then `args`; 30 bytes in all.
  Bytes Record(uint8_t code, const Bytes& args) {
    Bytes r = {code};
    for (uint8_t b : Far(32)) r.push_back(b);
    for (uint8_t b : Far(34)) r.push_back(b);
    const uint16_t seg = h_->m().arena().FarOf(s_.scratch).seg;
    r.push_back(static_cast<uint8_t>(seg));
    r.push_back(static_cast<uint8_t>(seg >> 8));
    r.insert(r.end(), args.begin(), args.end());
    // The zero padding is part of the expectation: argument bytes a request does not use must be
    // 0. The 11 bytes before the arguments leave room for 19, which the receive record fills
    // exactly.
    r.resize(30, 0);
    return r;
  }
  static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  std::string folder_;
  std::unique_ptr<TdHarness> h_;
  std::unique_ptr<machine::MsTcp> stack_;
  std::shared_ptr<RecordingDriver> driver_;
  MsSockets s_;
};

// The binding and the records, byte for byte as the record layout gives them.
TEST_F(MsSocketTest, BindingAndRecordsAsTheStackReadsThem) {
  RecordingDriver& d = Driver();
  d.result = 5;
  // The first request triggers the binding, so this one call yields two IOCTLs and two records:
  // the directory request, then the socket request.
  ASSERT_EQ(kMsSocketOps.socket(&s_, 2, 1, 0), 5);
  ASSERT_EQ(d.ioctls.size(), 2u);
  Bytes get_entry(25, 0);
  get_entry[0] = 2;
  get_entry[2] = 'S';
  get_entry[3] = 'O';
  EXPECT_EQ(d.ioctls[0], get_entry);
  // The check block differs from the first only in its code; the entry address returned in between
  // must not show up in it.
  Bytes check = get_entry;
  check[0] = 3;
  EXPECT_EQ(d.ioctls[1], check);
  ASSERT_EQ(d.records.size(), 2u);
  // The directory request: the buffer and its size (128).
  EXPECT_EQ(d.records[0], Record(18, Cat({Far(360), {0x80, 0x00}})));
  EXPECT_EQ(d.records[1], Record(16, {2, 0, 1, 0, 0, 0}));

  TcpSockAddrIn peer = Address(0x0A000005, 8000);
  d.result = 0;
  ASSERT_EQ(kMsSocketOps.connect(&s_, 5, &peer, 16), 0);
  // The peer address is an object of the test, outside the machine, so the record points at a copy
  // in the scratch block at offset 36.
  EXPECT_EQ(d.records[2], Record(4, Cat({{5, 0}, Far(36), {16, 0}})));
  // 8000 is 0x1F40, stored high byte first, while the family 2 is stored low byte first; the
  // remaining eight bytes are zero.
  const uint8_t address[16] = {2, 0, 0x1F, 0x40, 10, 0, 0, 5};
  EXPECT_EQ(std::memcmp(s_.scratch + 36, address, 16), 0);

  // Allocated from the machine's heap so that a far pointer can name it. The records below carry
  // this very pointer, which shows that the data is not copied through the scratch block.
  auto* data = static_cast<uint8_t*>(h_->clib->ClibMalloc(100));
  const machine::FarPtr f = h_->m().arena().FarOf(data);
  const Bytes buffer = {static_cast<uint8_t>(f.off), static_cast<uint8_t>(f.off >> 8),
                        static_cast<uint8_t>(f.seg), static_cast<uint8_t>(f.seg >> 8)};
  d.result = 100;
  // A plain send has a null address pointer but still gives the length 16; the last byte is 0 here
  // and 1 for send_to.
  EXPECT_EQ(kMsSocketOps.send(&s_, 5, data, 100, 4), 100);
  EXPECT_EQ(d.records[3],
            Record(13, Cat({{5, 0}, buffer, {100, 0}, {4, 0}, {0, 0, 0, 0}, {16, 0}, {0}})));
  EXPECT_EQ(kMsSocketOps.send_to(&s_, 5, data, 100, 0, &peer, 16), 100);
  EXPECT_EQ(d.records[4],
            Record(13, Cat({{5, 0}, buffer, {100, 0}, {0, 0}, Far(36), {16, 0}, {1}})));
  EXPECT_EQ(kMsSocketOps.recv(&s_, 5, data, 100, 0), 100);
  EXPECT_EQ(d.records[5],
            Record(11, Cat({{5, 0}, buffer, {100, 0}, {0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {2}})));
  TcpSockAddrIn from;
  int from_length = 16;
  // The sender's address and its length come back through scratch offsets 36 and 52; a plain recv
  // passes null for both. The last byte is 2 either way.
  EXPECT_EQ(kMsSocketOps.recv_from(&s_, 5, data, 100, 0, &from, &from_length), 100);
  EXPECT_EQ(d.records[6],
            Record(11, Cat({{5, 0}, buffer, {100, 0}, {0, 0}, Far(36), Far(52), {2}})));

  d.result = 0;
  const uint16_t linger_off[2] = {0, 1};
  // The two words of the option value are copied to scratch offset 56, and the record points
  // there. 0xFF7F goes out low byte first, as 7F FF.
  EXPECT_EQ(kMsSocketOps.set_sock_opt(&s_, 5, 0xFFFF, 0xFF7F, linger_off, 4), 0);
  EXPECT_EQ(d.records[7], Record(14, Cat({{5, 0}, {0xFF, 0xFF}, {0x7F, 0xFF}, Far(56), {4, 0}})));
  const uint8_t value[4] = {0, 0, 1, 0};
  EXPECT_EQ(std::memcmp(s_.scratch + 56, value, 4), 0);
  uint16_t on = 1;
  EXPECT_EQ(MsIoctl(&s_, 5, 1, &on), 0);
  EXPECT_EQ(d.records[8], Record(9, Cat({{5, 0}, {1, 0}, Far(56)})));
  int length = 16;
  EXPECT_EQ(kMsSocketOps.get_sock_name(&s_, 5, &from, &length), 0);
  EXPECT_EQ(d.records[9], Record(7, Cat({{5, 0}, Far(36), Far(52)})));
  EXPECT_EQ(kMsSocketOps.close(&s_, 5), 0);
  EXPECT_EQ(d.records[10], Record(2, {5, 0}));
  // Bound once: no more IOCTLs.
  EXPECT_EQ(d.ioctls.size(), 2u);

  // The stack's failure: -1 and its error number.
  d.result = 0xFFFF;
  d.error = 122;
  EXPECT_EQ(kMsSocketOps.connect(&s_, 5, &peer, 16), -1);
  EXPECT_EQ(s_.error, 122);
  // A buffer outside the machine is refused before any request.
  const size_t before = d.records.size();
  // Lives on the host's own stack, where no far pointer can reach it.
  uint8_t outside[8];
  EXPECT_EQ(kMsSocketOps.send(&s_, 5, outside, 8, 0), -1);
  EXPECT_EQ(s_.error, 131);
  EXPECT_EQ(d.records.size(), before);
}

// DOS's int 21h seen from in front: the IOCTL reads it is asked for, passed on to DOS unless the
// test has DOS refuse them.
struct IoctlCalls {
  machine::InterruptVector previous;
  bool refuse = false;
  std::vector<machine::Regs> calls;
  static void Int21(void* context, machine::Regs& r) {
    auto* self = static_cast<IoctlCalls*>(context);
    if (r.ax == 0x4402) {
      // Copied before DOS runs, because the handler returns its results in the same registers.
      self->calls.push_back(r);
      if (self->refuse) {
        // A DOS failure is reported as the carry flag with the error code in AX; returning here
        // keeps the call from reaching the device.
        r.ax = machine::kDosErrInvalidFunction;
        r.set_carry(true);
        return;
      }
    }
    machine::Pic::Call(self->previous, r);
  }
};

TEST_F(MsSocketTest, TheEntryIsAskedForThroughDosIoctlReads) {
  RecordingDriver& d = Driver();
  machine::Pic& pic = h_->m().pic();
  IoctlCalls dos;
  dos.previous = pic.GetVector(0x21);
  pic.SetVector(0x21, {&IoctlCalls::Int21, &dos});
  d.result = 5;
  ASSERT_EQ(kMsSocketOps.socket(&s_, 2, 1, 0), 5);
  ASSERT_EQ(dos.calls.size(), 2u);
  for (const machine::Regs& r : dos.calls) {
    EXPECT_EQ(r.bx, s_.handle);
    EXPECT_EQ(r.cx, 25);
    // The block lies in the layer's heap block, where DOS can reach it.
    EXPECT_TRUE(h_->m().arena().At(machine::FarPtr{r.ds, r.dx}, 25) != nullptr);
  }
  EXPECT_EQ(d.ioctls.size(), 2u);
  // Dropping the binding is what makes the next socket call ask DOS again; a bound layer would
  // send no IOCTL.
  kMsSocketOps.shutdown(&s_);

  // DOS refuses the call: the stack counts as not loaded.
  kMsSocketOps.init(&s_, h_->clib);
  dos.refuse = true;
  dos.calls.clear();
  EXPECT_EQ(kMsSocketOps.socket(&s_, 2, 1, 0), -1);
  EXPECT_EQ(s_.error, machine::kMsTcpErrNotLoaded);
  // The refused entry request ends the attempt, so the check is not tried.
  EXPECT_EQ(dos.calls.size(), 1u);
  EXPECT_EQ(d.ioctls.size(), 2u) << "the device was not reached";
  // dos is a local that is gone before TearDown runs, so the vector must stop pointing at it here.
  pic.SetVector(0x21, dos.previous);
}

TEST_F(MsSocketTest, BindingFailuresAndTheOneHandleThisLayerCloses) {
  // No TCPDRV$ at all: 123.
  EXPECT_EQ(kMsSocketOps.socket(&s_, 2, 1, 0), -1);
  EXPECT_EQ(s_.error, 123);
  // Baseline for the leak checks below: a failed binding must bring the count of open files back
  // to this number.
  const uint16_t in_use = h_->m().files().files_in_use();

  // The device answers the entry request with a status: that status, and the handle is closed.
  RecordingDriver& d = Driver();
  d.entry_status = 7;
  EXPECT_EQ(kMsSocketOps.socket(&s_, 2, 1, 0), -1);
  EXPECT_EQ(s_.error, 7);
  EXPECT_EQ(h_->m().files().files_in_use(), in_use);
  d.entry_status = 0;
  d.check_status = 9;
  EXPECT_EQ(kMsSocketOps.socket(&s_, 2, 1, 0), -1);
  EXPECT_EQ(s_.error, 9);
  EXPECT_EQ(h_->m().files().files_in_use(), in_use);
  d.check_status = 0;

  // Another module's TCPDRV$ handle stays open when this layer releases its own.
  uint16_t other = 0;
  ASSERT_EQ(h_->clib->ClibDosOpen("TCPDRV$", 0, &other), 0);
  d.result = 3;
  ASSERT_EQ(kMsSocketOps.socket(&s_, 2, 1, 0), 3);
  ASSERT_TRUE(s_.handle_open);
  // Kept so that the closed handle can still be tested after the release.
  const uint16_t mine = s_.handle;
  MsReleaseDevice(&s_);
  uint8_t block[25] = {3, 0, 'S', 'O'};
  uint16_t done = 0;
  EXPECT_EQ(h_->m().files().IoctlRead(other, block, 25, &done), 0);
  // Fails on the handle itself, so the device does not see this block and the count of IOCTLs
  // below does not include it.
  EXPECT_EQ(h_->m().files().IoctlRead(mine, block, 25, &done), machine::kDosErrInvalidHandle);
  // The next request binds again.
  EXPECT_EQ(kMsSocketOps.socket(&s_, 2, 1, 0), 3);
  EXPECT_EQ(d.ioctls.size(), 8u);  // 1 + 2 + 2 binding attempts, the test's own, 2 again
  h_->clib->ClibDosClose(other);
}

TEST_F(MsSocketTest, StreamAndDatagramsThroughTheMachineStack) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t n = sizeof(sa);
  // The bind asked for port 0, so the host chose one; it has to be read back before the peer
  // address can be built.
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &n);
  const uint16_t port = ntohs(sa.sin_port);
  int master = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in ma{};
  ma.sin_family = AF_INET;
  ma.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(master, reinterpret_cast<sockaddr*>(&ma), sizeof(ma)), 0);
  n = sizeof(ma);
  getsockname(master, reinterpret_cast<sockaddr*>(&ma), &n);
  machine::NetworkSettings settings;
  // Sends traffic for port 1604 to the port the host gave master. The listener's port has no remap
  // and is reached directly.
  settings.remaps.push_back({1604, {machine::kNetLoopback, ntohs(ma.sin_port)}});
  MachineStack(settings);

  const int s = kMsSocketOps.socket(&s_, 2, 1, 0);
  ASSERT_GT(s, 0);
  TcpSockAddrIn peer = Address(0x7F000001, port);
  ASSERT_EQ(kMsSocketOps.connect(&s_, s, &peer, 16), 0);
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  auto* data = static_cast<uint8_t*>(h_->clib->ClibMalloc(64));
  // The 15 bytes go without a terminator; the zeroed got supplies it for the string comparison.
  std::memcpy(data, "through TCPDRV$", 15);
  EXPECT_EQ(kMsSocketOps.send(&s_, s, data, 15, 4), 15);
  char got[32] = {};
  ASSERT_EQ(recv(server, got, sizeof(got), 0), 15);
  EXPECT_STREQ(got, "through TCPDRV$");
  uint16_t on = 1;
  // With command 1 set to 1, a receive with nothing waiting fails at once with 125 instead of
  // waiting for data.
  ASSERT_EQ(MsIoctl(&s_, s, 1, &on), 0);
  EXPECT_EQ(kMsSocketOps.recv(&s_, s, data, 64, 0), -1);
  EXPECT_EQ(s_.error, 125);
  // Linger on with a timeout of zero makes close reset the connection rather than end it in order,
  // so the next receive reports 116.
  linger hard = {1, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  close(server);
  EXPECT_EQ(kMsSocketOps.recv(&s_, s, data, 64, 0), -1);
  EXPECT_EQ(s_.error, 116);
  EXPECT_EQ(kMsSocketOps.close(&s_, s), 0);
  // With the listener gone nothing accepts on its port, and the connect below is refused with 122.
  close(listener);
  const int t = kMsSocketOps.socket(&s_, 2, 1, 0);
  EXPECT_EQ(kMsSocketOps.connect(&s_, t, &peer, 16), -1);
  EXPECT_EQ(s_.error, 122);
  EXPECT_EQ(kMsSocketOps.close(&s_, t), 0);

  // A datagram to 127.0.0.9:1604 reaches the remapped master; its answer is reported as coming
  // from the address asked.
  const int u = kMsSocketOps.socket(&s_, 2, 2, 17);
  TcpSockAddrIn any = Address(0, 0);
  ASSERT_EQ(kMsSocketOps.bind(&s_, u, &any, 16), 0);
  TcpSockAddrIn to = Address(0x7F000009, 1604);
  std::memcpy(data, "query", 5);
  ASSERT_EQ(kMsSocketOps.send_to(&s_, u, data, 5, 0, &to, 16), 5);
  sockaddr_in client{};
  n = sizeof(client);
  ASSERT_EQ(recvfrom(master, got, sizeof(got), 0, reinterpret_cast<sockaddr*>(&client), &n), 5);
  ASSERT_EQ(sendto(master, "reply!", 6, 0, reinterpret_cast<sockaddr*>(&client), n), 6);
  TcpSockAddrIn from;
  int from_length = 16;
  EXPECT_EQ(kMsSocketOps.recv_from(&s_, u, data, 64, 0, &from, &from_length), 6);
  EXPECT_EQ(from.sin_family, 2);
  EXPECT_EQ(TcpNtohs(from.sin_port), 1604);
  EXPECT_EQ(TcpNtohl(from.sin_addr), 0x7F000009u);
  EXPECT_EQ(kMsSocketOps.close(&s_, u), 0);
  close(master);
  // Each of the three sockets opened through the layer was closed, the reset one and the refused
  // one included.
  EXPECT_EQ(stack_->sockets().open_count(), 0);
}

TEST_F(MsSocketTest, HostNamesDottedFromTheStackOrFromItsHostsFile) {
  // The two lines differ in the case of the name, yet the lookup of srv1 must collect both
  // addresses, in file order.
  Write("NET/HOSTS", "10.1.2.3 srv1\n10.1.2.4 SRV1\n");
  // The malformed line stands before the good one, so finding alias7 shows that reading goes on
  // past it.
  Write("ETC/HOSTS",
        "# fallback\n"
        "notanaddress   onlyhere\n"
        "10.7.7.7 onlyhere alias7\n");
  machine::NetworkSettings settings;
  settings.mstcp_directory = "C:\\NET";
  MachineStack(settings);

  auto first = [](const TcpHostEnt* h) {
    uint32_t a = 0;
    std::memcpy(&a, h->h_addr_list[0], 4);
    return TcpNtohl(a);
  };
  // A dotted address asks nobody.
  const TcpHostEnt* dotted = kMsSocketOps.get_host_by_name(&s_, "10.258");
  ASSERT_NE(dotted, nullptr);
  EXPECT_EQ(first(dotted), 0x0A000102u);
  EXPECT_EQ(stack_->entry_calls(), 0u);
  // The stack's own lookup: both addresses of srv1.
  const TcpHostEnt* srv = kMsSocketOps.get_host_by_name(&s_, "srv1");
  ASSERT_NE(srv, nullptr);
  EXPECT_EQ(first(srv), 0x0A010203u);
  ASSERT_NE(srv->h_addr_list[1], nullptr);
  EXPECT_EQ(srv->h_addr_list[2], nullptr);
  // Unknown to the stack: its directory's file has no such name, so nothing.
  EXPECT_EQ(kMsSocketOps.get_host_by_name(&s_, "onlyhere"), nullptr);

  // A stack that names no directory: c:/etc/hosts.
  kMsSocketOps.shutdown(&s_);
  kMsSocketOps.init(&s_, h_->clib);
  // Assigning a new stack directly would construct it before destroying the old one; the reset
  // keeps the two from existing at once.
  stack_.reset();
  MachineStack(machine::NetworkSettings{});
  // Matches an alias regardless of case; the entry returned still has the line's first name as
  // h_name and the rest as aliases.
  const TcpHostEnt* fallback = kMsSocketOps.get_host_by_name(&s_, "ALIAS7");
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(first(fallback), 0x0A070707u);
  EXPECT_STREQ(fallback->h_name, "onlyhere");
  EXPECT_STREQ(fallback->h_aliases[0], "alias7");
  // The word stands only in the address column, so it does not count as a host name.
  EXPECT_EQ(kMsSocketOps.get_host_by_name(&s_, "notanaddress"), nullptr);
}

}  // namespace
