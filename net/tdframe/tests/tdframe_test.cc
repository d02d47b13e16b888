/*
 * Drives a transport frame through its procedure table against a fake device, and checks the
 * statuses, bytes, log lines and buffer hand-backs that come out. The fixture opens a transport
 * with an in-memory configuration, can bind an upper layer, and then polls, writes, sets and
 * queries. The frame calls back into the device hooks, which read their answers from a FakeDevice
 * and count what they were asked. Received bytes travel from the Read hook through TdPassReceived
 * to the upper layer; written buffers go to the Write hook and return to the layer as done or as
 * errors. Resolver script, resolver counts and log are globals, reset for each test.
 */
#include "net/tdframe.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "tdharness.h"
#include "testresolver.h"

namespace {

// A device the test drives: what it takes per write, what it reads, what it answers.
struct FakeDevice {
  Status open_result = STATUS_SUCCESS;
  Status connect_result = STATUS_SUCCESS;
  Status write_result = STATUS_SUCCESS;
  // The default is the largest uint16_t, so a write takes the whole buffer unless a test lowers
  // this.
  uint16_t take = 0xFFFF;  // bytes a write takes at most
  int pending = 0;         // write-done answers ERR_IO_PENDING this many times
  std::deque<std::string> incoming;
  Status read_error = STATUS_SUCCESS;  // answered instead of data when set
  int opens = 0, closes = 0, connects = 0, disconnects = 0, reads = 0;
  std::vector<OutBuf*> freed;
  std::vector<uint16_t> set_classes;
  std::string written;
};

// td has to stay the first member: Dev gets from the context back to this struct by a plain cast,
// which also relies on the context lying at the very start of TdModule.
struct FakeTransport {
  TdModule td;
  FakeDevice device;
};

FakeDevice& Dev(TdContext* c) {
  return reinterpret_cast<FakeTransport*>(c)->device;
}

// Counts the call before answering, so a refused open still shows up in opens. The reserves go out
// through the open parameters, and the settings test reads the header and trailer values back from
// the context.
Status Open(TdContext* c, PdOpenParams* p) {
  ++Dev(c).opens;
  c->transport_type = 9;
  p->header_reserve = 3;
  p->trailer_reserve = 2;
  p->per_buffer_reserve = 1;
  c->device = &Dev(c);
  return Dev(c).open_result;
}
Status Close(TdContext* c, void*) {
  ++Dev(c).closes;
  return STATUS_SUCCESS;
}
// Fills in just the device's own bytes of the module record. The remaining bytes that the load
// test compares, such as length and buffer size, have to come from the frame.
Status Info(TdContext*, uint8_t* record) {
  record[4] = 1;
  record[5] = 2;
  record[40] = 'F';
  return STATUS_SUCCESS;
}
Status Connect(TdContext* c) {
  ++Dev(c).connects;
  // The scripted code goes through the latch, so 61 is kept as the last error and the caller sees
  // ERR_PD_ERROR, while STATUS_SUCCESS passes through unlatched.
  return TdLatchError(c, Dev(c).connect_result);
}
Status Disconnect(TdContext* c) {
  ++Dev(c).disconnects;
  return STATUS_SUCCESS;
}
Status Read(TdContext* c) {
  FakeDevice& d = Dev(c);
  ++d.reads;
  // The error is not used up by answering it; each later read fails too until the test resets the
  // field.
  if (d.read_error != STATUS_SUCCESS) return TdLatchError(c, d.read_error);
  if (d.incoming.empty()) return ENG_EVENT_IDLE;
  // Copies the block before popping it, because pop_front destroys the string and the bytes must
  // stay valid until TdPassReceived returns.
  const std::string data = d.incoming.front();
  d.incoming.pop_front();
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  return TdPassReceived(c, bytes, static_cast<uint16_t>(data.size()));
}
Status Write(TdContext* c, OutBuf* b, uint16_t* count) {
  FakeDevice& d = Dev(c);
  *count = 0;
  // The count is already zero here, so a failed write reports that no bytes were taken.
  if (d.write_result != STATUS_SUCCESS) return TdLatchError(c, d.write_result);
  *count = b->length < d.take ? b->length : d.take;
  // Appends just the accepted part. With take at 256, a buffer of 600 arrives as 256, 256 and 88
  // bytes over three calls.
  d.written.append(reinterpret_cast<const char*>(b->data), *count);
  return STATUS_SUCCESS;
}
Status WriteDone(TdContext* c, OutBuf*) {
  // Counts down one per question: pending at 2 gives two ERR_IO_PENDING answers and then success.
  if (Dev(c).pending > 0) {
    --Dev(c).pending;
    return ERR_IO_PENDING;
  }
  return STATUS_SUCCESS;
}
Status BufferFreed(TdContext* c, OutBuf* b) {
  Dev(c).freed.push_back(b);
  return STATUS_SUCCESS;
}
Status SetInfo(TdContext* c, DriverInfoRequest* r) {
  Dev(c).set_classes.push_back(r->info_class);
  return STATUS_SUCCESS;
}

// The entries are matched by position, so their order must follow the members of TdDeviceHooks.
const TdDeviceHooks kHooks = {Open, Close, Info,      Connect,     Disconnect,
                              Read, Write, WriteDone, BufferFreed, SetInfo};
// Searched by code and ended by the row with the null text. The kTdFallbackCode row supplies the
// last-error text for a code that has no row of its own, such as 99.
const TdMessageRow kMessages[] = {
    {61, "Connection refused"},
    {60, "Operation timed out"},
    {5, "I/O error on the line"},
    {kTdFallbackCode, "Transport Driver error"},
    {0, nullptr},
};
// Under this policy only codes that fit in a byte are latched; a larger status goes back to the
// caller unchanged. The unbound-receive member is left out and so takes its default, which drops
// bytes while no layer is bound.
const TdModuleFacts kByteFacts = {"TESTTD", kMessages, TdLatchPolicy::kByteCodes,
                                  &kHooks,  60,        TdTtyPhase::kBounded};
const TdModuleFacts kEveryFacts = {"TESTTD", kMessages, TdLatchPolicy::kEveryCode,
                                   &kHooks,  60,        TdTtyPhase::kBounded};
// The serial form: the TTY phase may last indefinitely, and received bytes are still logged and
// hooked when no layer is bound.
const TdModuleFacts kSerialFacts = {
    "TESTTD", kMessages,          TdLatchPolicy::kEveryCode, &kHooks,
    60,       TdTtyPhase::kWaits, TdUnboundReceive::kShown};

// A log that keeps its lines.
std::vector<std::string> g_log;
// Puts the event number in front of the formatted text, so a transmit line reads "4 TRANSMIT: 256
// bytes". Text longer than 255 characters is cut by vsnprintf.
int LogLine(uint32_t, uint32_t event, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  g_log.push_back(std::to_string(event) + " " + line);
  return 0;
}
// Records the size of the dump and not its bytes, which is enough to match a dump with the line
// before it.
uint32_t LogDump(uint32_t, uint32_t event, const void*, uint32_t count) {
  g_log.push_back(std::to_string(event) + " dump " + std::to_string(count));
  return count;
}
const VntLog kLog = {nullptr, nullptr, LogLine, LogDump, nullptr};

// The smallest image the tests open with. Its empty sections leave the settings at their defaults,
// which is where the 512-byte buffer length in the module record comes from.
std::vector<IniSection> BaseImage() {
  return {{"Transport", {}}, {"Server", {"TransportDriver=Test Line"}}, {"Farscope", {}}};
}

class TdFrameTest : public ::testing::Test {
 protected:
  TdFrameTest() : h_(FARSCOPE_TEST_MODULE_DIR) {
    h_.m().modules().Register(*TestResolverModule());
    // The script, the counts and the log outlive a test, so leftovers from the previous one must
    // be wiped before the next begins.
    TestResolverAnswers() = TestResolverScript{};
    TestResolverCallCounts() = TestResolverCalls{};
    g_log.clear();
  }
  // Replaces any earlier transport with a fresh one, device script and counts included. The facts
  // are kept by address and must live as long as the transport uses them.
  void Make(const TdModuleFacts& facts = kByteFacts) {
    t_ = std::make_unique<FakeTransport>();
    t_->td.facts = &facts;
  }
  // Calls through the table by index. The argument is an untyped pointer, so the caller must pair
  // each index with the request type that procedure expects; the compiler cannot check it.
  Status Proc(uint16_t index, void* argument) { return kTdProcTable[index](&t_->td, argument); }
  // Open with `image`, then bind `upper` (when given).
  Status OpenWith(const std::vector<IniSection>& image, UpperLayer* upper = nullptr,
                  const VntLog* log = nullptr) {
    // A transport is made only when none exists, so a test can call Make first to pick other facts
    // or to script the device before the open.
    if (t_ == nullptr) Make();
    h_.SetImage(image);
    PdOpenParams p = h_.OpenParams();
    p.log = log;
    const Status status = Proc(kPdProcOpen, &p);
    // Binding needs an open transport. The check inside is an EXPECT because gtest's ASSERT macros
    // return without a value and cannot be used in a function that returns a Status.
    if (status == STATUS_SUCCESS && upper != nullptr) {
      DriverInfoRequest bind = PdBindRequest(upper->binding());
      EXPECT_EQ(Proc(kPdProcSetInformation, &bind), STATUS_SUCCESS);
    }
    return status;
  }
  Status Set(uint16_t info_class) {
    DriverInfoRequest r = {info_class, nullptr, 0, 0};
    return Proc(kPdProcSetInformation, &r);
  }
  // The clock is always 0 here, so the time limit on the start of a session cannot run out in
  // tests that use this helper. The timed test passes its own clock to Proc.
  Status Poll() {
    uint32_t now = 0;
    return Proc(kPdProcPoll, &now);
  }
  // A null buffer is allowed: it queues nothing and just moves the waiting output along.
  Status WriteBuffer(OutBuf* b) {
    PdWriteRequest w = {b};
    return Proc(kPdProcWrite, &w);
  }
  // Polls past the two connection events.
  void PastConnect() {
    // The order is fixed: the first poll after an open reports the TTY connection, the second the
    // connection itself. Tests that look at traffic call this first so that these events do not
    // mix with theirs.
    EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
    EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
  }
  // Asking can change the next answer: a text kept from the name resolver is handed out once, and
  // a second call then gets the module's own text.
  DriverLastError LastError() {
    uint8_t bytes[kDriverLastErrorSize];
    DriverInfoRequest r = {PDINFO_LAST_ERROR, bytes, sizeof(bytes), 0};
    EXPECT_EQ(Proc(kPdProcQueryInformation, &r), STATUS_SUCCESS);
    EXPECT_EQ(r.length, kDriverLastErrorSize);
    DriverLastError e;
    DriverLastErrorDecode(bytes, &e);
    return e;
  }
  TdContext& Ctx() { return t_->td.context; }

  TdHarness h_;
  // Declared after the harness, so it is destroyed first, while the harness still exists.
  std::unique_ptr<FakeTransport> t_;
};

TEST_F(TdFrameTest, LoadUnloadAndModuleInformation) {
  Make();
  ModuleLink link;
  std::memset(&link, 0, sizeof(link));
  int other = 0;
  // A link that already carries some other instance is refused, and the checks below show it is
  // left exactly as it was.
  link.instance = &other;
  EXPECT_EQ(TdLoad(&t_->td, &link), ERR_INVALID_DDL_LOAD);
  EXPECT_EQ(link.proc_count, 0);
  EXPECT_EQ(link.instance, &other);
  link.instance = nullptr;
  ASSERT_EQ(TdLoad(&t_->td, &link), STATUS_SUCCESS);
  EXPECT_EQ(link.proc_count, 9);
  EXPECT_EQ(link.procedures, kTdProcTable);
  EXPECT_EQ(link.instance, &t_->td);
  EXPECT_EQ(Proc(kPdProcUnload, &link), STATUS_SUCCESS);
  // Unload takes back the procedures and their count but leaves the instance pointer in place.
  EXPECT_EQ(link.proc_count, 0);
  EXPECT_EQ(link.procedures, nullptr);
  EXPECT_EQ(link.instance, &t_->td);

  ASSERT_EQ(OpenWith(BaseImage()), STATUS_SUCCESS);
  uint8_t record[64];
  std::memset(record, 0xEE, sizeof(record));
  // One byte short of the 60-byte record: the call fails, reports the needed size in the request
  // and writes nothing, so the 0xEE fill survives.
  DriverModuleInfoRequest small = {record, 59};
  EXPECT_EQ(Proc(kPdProcModuleInfo, &small), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.size, 60);
  EXPECT_EQ(record[0], 0xEE);
  DriverModuleInfoRequest full = {record, 64};
  ASSERT_EQ(Proc(kPdProcModuleInfo, &full), STATUS_SUCCESS);
  EXPECT_EQ(full.size, 60);
  uint8_t expected[60] = {};
  expected[0] = 60;  // length
  expected[3] = 5;   // MODCLASS_TD
  expected[4] = 1;   // version bytes (the device's)
  expected[5] = 2;
  // Stored low byte first: 512 is 0x0200, hence 0x00 and then 0x02.
  expected[36] = 0x00;  // OutBufLength 512
  expected[37] = 0x02;
  expected[40] = 'F';  // the device's part
  EXPECT_EQ(std::memcmp(record, expected, 60), 0);
  // The buffer offered 64 bytes, but the answer ends at 60 and must not touch what follows.
  EXPECT_EQ(record[60], 0xEE);
}

TEST_F(TdFrameTest, OpenReadsTheSettingsAndBuildsTheBrowserLists) {
  std::vector<IniSection> image = {
      {"Transport",
       {"OutBufLength=1024", "OutBufCountHost=9", "OutBufCountClient=4", "BrowserRetry=7",
        "BrowserTimeout=250", "UseAlternateAddress=3"}},
      {"Server", {"TransportDriver=tcp/ip - Test"}},
      {"Farscope",
       {"TcpBrowserAddress=10.0.0.9", "TcpBrowserAddress3=10.0.0.7", "NetBiosBrowserAddress=MASTER",
        "IpxBrowserAddress2=ignored"}},
  };
  ASSERT_EQ(OpenWith(image), STATUS_SUCCESS);
  TdContext& c = Ctx();
  EXPECT_EQ(c.transport_type, 9);
  EXPECT_EQ(c.header_reserve, 3);
  EXPECT_EQ(c.trailer_reserve, 2);
  EXPECT_EQ(c.browser_retry, 7);
  EXPECT_EQ(c.browser_timeout, 250);
  EXPECT_TRUE(c.flags & kTdOutputOpen);
  // The value 3 turns the flag on, as 1 does in the next test, while 2 does not: the lowest bit
  // decides.
  EXPECT_TRUE(c.flags & kTdUseAlternateAddress);
  EXPECT_STREQ(c.tcp_browser_address, "10.0.0.9");
  ASSERT_NE(c.tcp_list, nullptr);
  // The list is an array of 65-byte slots placed by the number in the key. The plain key fills
  // offset 0, the missing second address leaves an empty string at 65, and the third lands at 130.
  EXPECT_STREQ(c.tcp_list, "10.0.0.9");
  EXPECT_STREQ(c.tcp_list + 65, "");
  EXPECT_STREQ(c.tcp_list + 130, "10.0.0.7");
  EXPECT_EQ(c.ipx_list, nullptr);  // its primary address is empty
  ASSERT_NE(c.netbios_list, nullptr);
  EXPECT_STREQ(c.netbios_list, "MASTER");

  uint8_t params[8];
  std::memset(params, 0xEE, sizeof(params));
  DriverInfoRequest q = {PDINFO_BUFFER_PARAMS, params, sizeof(params), 0};
  ASSERT_EQ(Proc(kPdProcQueryInformation, &q), STATUS_SUCCESS);
  EXPECT_EQ(q.length, 6);
  // Three 16-bit values, low byte first: 1024 as 00 04, the host count 9 and the client count 4.
  // The last two bytes keep their fill because the answer is 6 bytes long.
  const uint8_t golden[8] = {0x00, 0x04, 0x09, 0x00, 0x04, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(params, golden, 8), 0);

  // Close frees every list: the heap is back where it was before the open.
  EXPECT_EQ(Proc(kPdProcClose, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(t_->device.closes, 1);
  EXPECT_EQ(c.tcp_list, nullptr);
  EXPECT_EQ(c.netbios_list, nullptr);
}

// The driver name is compared without regard to case and only by its start, so "tcp/ip -
// Microsoft" counts while the shorter "TCP" does not.
TEST_F(TdFrameTest, UseAlternateAddressIsReadOnlyForTcpIpTransports) {
  const struct {
    const char* transport;
    const char* value;
    bool flag;
  } cases[] = {
      {"TCP/IP", "1", true},   {"tcp/ip - Microsoft", "1", true}, {"Tcp/Ip", "2", false},
      {"IPX/SPX", "1", false}, {"NetBIOS", "1", false},           {"TCP", "1", false},
  };
  for (const auto& c : cases) {
    Make();
    std::vector<IniSection> image = {
        {"Transport", {std::string("UseAlternateAddress=") + c.value}},
        {"Server", {std::string("TransportDriver=") + c.transport}},
    };
    ASSERT_EQ(OpenWith(image), STATUS_SUCCESS);
    EXPECT_EQ((Ctx().flags & kTdUseAlternateAddress) != 0, c.flag) << c.transport;
    Proc(kPdProcClose, nullptr);
  }
}

TEST_F(TdFrameTest, AFailedDeviceOpenFreesWhatTheOpenTook) {
  Make();
  t_->device.open_result = ERR_NO_MEMORY;
  h_.SetImage({
      {"Transport", {"NameResolver=TESTRES.DDL"}},
      {"Farscope", {"TcpBrowserAddress=a", "IpxBrowserAddress=b", "NetBiosBrowserAddress=c"}},
  });
  // Measured after the image is set, so that the comparison below covers only what the open itself
  // took and gave back.
  const uint32_t before = h_.HeapFree();
  PdOpenParams p = h_.OpenParams();
  EXPECT_EQ(Proc(kPdProcOpen, &p), ERR_NO_MEMORY);
  // The device was reached, so the failure comes after the frame has begun its work; the path and
  // the lists must be released on this way out as well.
  EXPECT_EQ(t_->device.opens, 1);
  EXPECT_EQ(Ctx().resolver_path, nullptr);
  EXPECT_EQ(Ctx().tcp_list, nullptr);
  EXPECT_EQ(h_.HeapFree(), before);
  EXPECT_FALSE(Ctx().flags & kTdOutputOpen);
}

TEST_F(TdFrameTest, PollReportsConnectionReceiveAndSendEvents) {
  UpperLayer upper(h_.clib, 512);
  ASSERT_EQ(OpenWith(BaseImage(), &upper), STATUS_SUCCESS);
  EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
  EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
  EXPECT_EQ(t_->device.reads, 0);  // neither of the two reads the device
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);

  t_->device.incoming = {"ab", "cd"};
  EXPECT_EQ(Poll(), ENG_EVENT_RECEIVE_STARTED);
  EXPECT_EQ(Poll(), STATUS_SUCCESS);
  // The first poll that finds nothing after data reports the end of the burst once; the one after
  // it is plainly idle.
  EXPECT_EQ(Poll(), ENG_EVENT_RECEIVE_IDLE);
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);
  EXPECT_EQ(upper.received, "abcd");
  // Only reads that brought data are counted, although the device was also asked on the idle
  // polls.
  EXPECT_EQ(Ctx().reads, 2u);

  // The write happens in the call; the next poll gives the buffer back and reports the start,
  // the one after it the finished buffer.
  ASSERT_EQ(WriteBuffer(upper.Take("xyz")), STATUS_SUCCESS);
  EXPECT_EQ(t_->device.written, "xyz");
  EXPECT_EQ(Poll(), ENG_EVENT_SEND_STARTED);
  EXPECT_EQ(upper.done.size(), 1u);
  EXPECT_EQ(Poll(), ENG_EVENT_SEND_DONE);
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);

  // A protocol reset makes the next poll report the connection again (only that event).
  EXPECT_EQ(Set(PDINFO_PROTOCOL_RESET), STATUS_SUCCESS);
  EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);

  // A read error is counted and returned.
  t_->device.read_error = 5;
  // The code 5 fits in a byte, so it is latched and the poll returns ERR_PD_ERROR in its place.
  EXPECT_EQ(Poll(), ERR_PD_ERROR);
  EXPECT_EQ(Ctx().read_errors, 1u);
  EXPECT_EQ(Ctx().error_code, 5);
}

TEST_F(TdFrameTest, PartialWritesKeepTheBufferAtTheHeadUntilItIsDone) {
  UpperLayer upper(h_.clib, 1024);
  ASSERT_EQ(OpenWith(BaseImage(), &upper, &kLog), STATUS_SUCCESS);
  PastConnect();
  t_->device.take = 256;
  // The buffer must fit the upper layer's 1024 bytes and exceed the device's 256, so that it takes
  // three writes: 600 leaves 344, then 88, then 0.
  OutBuf* b = upper.Take(600, 'q');
  uint8_t* const data = b->data;
  ASSERT_EQ(WriteBuffer(b), STATUS_SUCCESS);
  EXPECT_EQ(Ctx().queue_head, b);
  // The frame moves data and length past what was sent, and keeps the original pair in the saved
  // fields so that the owner can get the buffer back whole.
  EXPECT_EQ(b->length, 344);
  EXPECT_EQ(b->data, data + 256);
  EXPECT_EQ(b->saved_data, data);
  EXPECT_EQ(b->saved_length, 600);
  EXPECT_EQ(Poll(), ENG_EVENT_SEND_STARTED);  // 256 more
  EXPECT_EQ(b->length, 88);
  EXPECT_EQ(Poll(), ENG_EVENT_SEND_STARTED);  // the last 88: in flight now
  // A buffer leaves the queue only once its last byte is taken. From then on it is held as in
  // flight until the device says the write is done.
  EXPECT_EQ(Ctx().in_flight, b);
  EXPECT_EQ(Ctx().queue_head, nullptr);
  // The device still holds it twice; then it comes back as it was when it was written.
  t_->device.pending = 2;
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);
  EXPECT_TRUE(upper.done.empty());
  EXPECT_EQ(Poll(), ENG_EVENT_SEND_DONE);
  ASSERT_EQ(upper.done_as.size(), 1u);
  // done_as holds the pointer and length handed back with the buffer: both are at their original
  // values again, not at the end of the data.
  EXPECT_EQ(upper.done_as[0].first, data);
  EXPECT_EQ(upper.done_as[0].second, 600);
  EXPECT_EQ(b->saved_length, 0);
  EXPECT_EQ(t_->device.written, std::string(600, 'q'));
  EXPECT_EQ(Ctx().bytes_sent, 600u);
  // Writes are counted per device call and not per buffer, so this one buffer counts as three.
  EXPECT_EQ(Ctx().writes, 3u);

  // Each device write was logged with its count, under the LogTransmit bit.
  const std::vector<std::string> expected = {
      "4 TRANSMIT: 256 bytes", "4 dump 256", "4 TRANSMIT: 256 bytes", "4 dump 256",
      "4 TRANSMIT: 88 bytes",  "4 dump 88",
  };
  EXPECT_EQ(g_log, expected);
}

TEST_F(TdFrameTest, BuffersThatCannotBeSentGoBackToTheirOwner) {
  UpperLayer upper(h_.clib, 512);
  ASSERT_EQ(OpenWith(BaseImage(), &upper), STATUS_SUCCESS);
  PastConnect();

  // A zero-length buffer: back through PdOutBufError, no write error.
  OutBuf* empty = upper.Take(std::string());
  // An empty buffer is no failure for the caller: the status is success, yet the buffer returns by
  // the error path because nothing was sent.
  EXPECT_EQ(WriteBuffer(empty), STATUS_SUCCESS);
  ASSERT_EQ(upper.errors.size(), 1u);
  EXPECT_EQ(upper.errors[0], empty);
  EXPECT_EQ(Ctx().write_errors, 0u);

  // A device error: back through PdOutBufError, a write error, the latched status.
  t_->device.write_result = 61;
  OutBuf* failed = upper.Take("data");
  EXPECT_EQ(WriteBuffer(failed), ERR_PD_ERROR);
  EXPECT_EQ(upper.errors.back(), failed);
  EXPECT_EQ(Ctx().write_errors, 1u);
  t_->device.write_result = STATUS_SUCCESS;

  // Flush: the in-flight buffer and the queued ones come back through PdOutBufError, not
  // restored; a later write is handed straight back.
  t_->device.take = 2;
  // Large enough to outlast the next two writes, so the first buffer stays in flight and the
  // others can only queue behind it.
  t_->device.pending = 100;
  OutBuf* whole = upper.Take("ab");
  OutBuf* partial = upper.Take("abcdef");
  OutBuf* waiting = upper.Take("zz");
  ASSERT_EQ(WriteBuffer(whole), STATUS_SUCCESS);    // in flight
  ASSERT_EQ(WriteBuffer(partial), STATUS_SUCCESS);  // write-done pending: only queued
  ASSERT_EQ(WriteBuffer(waiting), STATUS_SUCCESS);
  EXPECT_EQ(Ctx().in_flight, whole);
  t_->device.pending = 0;
  // With nothing pending, this call finishes the first buffer and sends 2 of the 6 bytes of the
  // next, leaving 4. That one stays at the head, partly sent.
  ASSERT_EQ(WriteBuffer(nullptr), STATUS_SUCCESS);  // whole done; partial 2 of 6
  EXPECT_EQ(partial->length, 4);
  // Drops the earlier error returns so that the comparison shows only what the flush gives back.
  upper.errors.clear();
  EXPECT_EQ(Set(PDINFO_FLUSH_OUTPUT), STATUS_SUCCESS);
  // The order matters: the partly sent head comes first, then the one behind it. The device's
  // BufferFreed hook is told about the same buffers in the same order.
  const std::vector<OutBuf*> back = {partial, waiting};
  EXPECT_EQ(upper.errors, back);
  EXPECT_EQ(t_->device.freed, back);
  EXPECT_EQ(partial->length, 4);  // not restored
  OutBuf* late = upper.Take("late");
  EXPECT_EQ(WriteBuffer(late), STATUS_SUCCESS);
  EXPECT_EQ(upper.errors.back(), late);
  EXPECT_EQ(upper.out(), 0);
  EXPECT_EQ(t_->device.set_classes.back(), PDINFO_FLUSH_OUTPUT);
}

// Received bytes with and without a layer above: the network form drops them unseen while
// nothing is bound, the serial form still logs them and shows them to the receive hook.
TEST_F(TdFrameTest, ReceivedBytesWithoutABoundLayerFollowTheModulesForm) {
  // Differs from kByteFacts only in its last member, so any difference between the paired cases
  // comes from that choice.
  const TdModuleFacts kShownFacts = {"TESTTD",
                                     kMessages,
                                     TdLatchPolicy::kByteCodes,
                                     &kHooks,
                                     60,
                                     TdTtyPhase::kBounded,
                                     TdUnboundReceive::kShown};
  struct Case {
    const char* what;
    const TdModuleFacts* facts;
    bool bound;
    std::vector<std::string> log;
    std::string hook, upper;
    Status result;
  } cases[] = {
      {"dropped, bound",
       &kByteFacts,
       true,
       {"8 RECEIVE: 3 bytes", "8 dump 3"},
       "abc",
       "abc",
       ERR_BUFFER_TOO_SMALL},
      {"dropped, unbound", &kByteFacts, false, {}, "", "", STATUS_SUCCESS},
      {"shown, bound",
       &kShownFacts,
       true,
       {"8 RECEIVE: 3 bytes", "8 dump 3"},
       "abc",
       "abc",
       ERR_BUFFER_TOO_SMALL},
      {"shown, unbound",
       &kShownFacts,
       false,
       {"8 RECEIVE: 3 bytes", "8 dump 3"},
       "abc",
       "",
       STATUS_SUCCESS},
  };
  // Static so that the hook lambda can reach it without a capture; a lambda that captures cannot
  // turn into a plain function pointer.
  static std::string seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(*c.facts);
    UpperLayer upper(h_.clib, 512);
    // An unusual status that shows whose answer comes back: with a layer bound, TdPassReceived
    // returns the layer's result; with none, it returns success.
    upper.receive_result = ERR_BUFFER_TOO_SMALL;
    ASSERT_EQ(OpenWith(BaseImage(), c.bound ? &upper : nullptr, &kLog), STATUS_SUCCESS);
    seen.clear();
    DriverInfoRequest rx = PdHookRequest(PDINFO_RECEIVE_HOOK_SET, [](const uint8_t* d, uint16_t n) {
      seen.append(reinterpret_cast<const char*>(d), n);
    });
    ASSERT_EQ(Proc(kPdProcSetInformation, &rx), STATUS_SUCCESS);
    // Empties the log after the open, so only lines caused by the received bytes are compared.
    g_log.clear();
    const uint8_t bytes[3] = {'a', 'b', 'c'};
    EXPECT_EQ(TdPassReceived(&Ctx(), bytes, 3), c.result);
    EXPECT_EQ(g_log, c.log);
    EXPECT_EQ(seen, c.hook);
    EXPECT_EQ(upper.received, c.upper);
    Proc(kPdProcClose, nullptr);
  }
}

TEST_F(TdFrameTest, StatisticsLeaveTheFirstWordAndHooksSeeEveryBlock) {
  UpperLayer upper(h_.clib, 512);
  ASSERT_EQ(OpenWith(BaseImage(), &upper), STATUS_SUCCESS);
  PastConnect();
  static std::string seen_in, seen_out;
  seen_in.clear();
  seen_out.clear();
  DriverInfoRequest rx = PdHookRequest(PDINFO_RECEIVE_HOOK_SET, [](const uint8_t* d, uint16_t n) {
    seen_in.append(reinterpret_cast<const char*>(d), n);
  });
  DriverInfoRequest tx = PdHookRequest(PDINFO_TRANSMIT_HOOK_SET, [](const uint8_t* d, uint16_t n) {
    seen_out.append(reinterpret_cast<const char*>(d), n);
  });
  ASSERT_EQ(Proc(kPdProcSetInformation, &rx), STATUS_SUCCESS);
  ASSERT_EQ(Proc(kPdProcSetInformation, &tx), STATUS_SUCCESS);
  t_->device.incoming = {"in"};
  ASSERT_EQ(WriteBuffer(upper.Take("out")), STATUS_SUCCESS);
  Poll();
  Poll();
  EXPECT_EQ(seen_in, "in");
  EXPECT_EQ(seen_out, "out");
  EXPECT_EQ(Set(PDINFO_TRANSMIT_HOOK_CLEAR), STATUS_SUCCESS);
  EXPECT_EQ(Set(PDINFO_RECEIVE_HOOK_CLEAR), STATUS_SUCCESS);
  t_->device.incoming = {"more"};
  ASSERT_EQ(WriteBuffer(upper.Take("again")), STATUS_SUCCESS);
  Poll();
  // The second block in each direction passed after the hooks were cleared, so both strings still
  // hold the first block alone.
  EXPECT_EQ(seen_in, "in");
  EXPECT_EQ(seen_out, "out");

  uint8_t stats[28];
  std::memset(stats, 0xAB, sizeof(stats));
  DriverInfoRequest q = {PDINFO_STATISTICS, stats, sizeof(stats), 0};
  ASSERT_EQ(Proc(kPdProcQueryInformation, &q), STATUS_SUCCESS);
  EXPECT_EQ(q.length, 28);
  // Counters are 32 bits wide, low byte first. The 8 bytes sent are "out" and "again", 3 plus 5;
  // the two reads and two writes include the traffic after the hooks were cleared, since counting
  // does not depend on them.
  const uint8_t golden[28] = {
      0xAB, 0xAB, 0xAB, 0xAB,  // left as the caller had it
      0,    0,    0,    0,     // bytes received (this device does not count them)
      8,    0,    0,    0,     // bytes sent
      2,    0,    0,    0,     // reads
      2,    0,    0,    0,     // writes
      0,    0,    0,    0,    0, 0, 0, 0,
  };
  EXPECT_EQ(std::memcmp(stats, golden, 28), 0);
  // A record too small for the answer is refused (nothing written).
  uint8_t small[10];
  DriverInfoRequest tiny = {PDINFO_STATISTICS, small, sizeof(small), 0};
  EXPECT_EQ(Proc(kPdProcQueryInformation, &tiny), ERR_BUFFER_TOO_SMALL);
  // Even when refused, the request tells the caller the size it needs.
  EXPECT_EQ(tiny.length, 28);
}

TEST_F(TdFrameTest, LatchPoliciesKeepTheFirstCode) {
  const struct {
    const TdModuleFacts* facts;
    Status first, second;
    Status result_first, result_second;
    uint16_t kept;
  } cases[] = {
      {&kByteFacts, 61, 5, ERR_PD_ERROR, ERR_PD_ERROR, 61},
      {&kByteFacts, ERR_NAME_NOT_RESOLVED, 61, ERR_NAME_NOT_RESOLVED, ERR_PD_ERROR, 61},
      {&kByteFacts, 255, 256, ERR_PD_ERROR, 256, 255},
      {&kEveryFacts, ERR_NAME_NOT_RESOLVED, 61, ERR_PD_ERROR, ERR_PD_ERROR, ERR_NAME_NOT_RESOLVED},
      {&kEveryFacts, 0, 7, STATUS_SUCCESS, ERR_PD_ERROR, 7},
  };
  for (const auto& c : cases) {
    Make(*c.facts);
    ASSERT_EQ(OpenWith(BaseImage()), STATUS_SUCCESS);
    EXPECT_EQ(TdLatchError(&Ctx(), c.first), c.result_first);
    EXPECT_EQ(TdLatchError(&Ctx(), c.second), c.result_second);
    EXPECT_EQ(Ctx().error_code, c.kept) << c.first << " " << c.second;
    Proc(kPdProcClose, nullptr);
  }
}

// The start of a session is bounded: from the connection (network) or from the detect string
// (a serial line, whose TTY phase may wait for a person) to the end of the handshake. The
// polls' clock measures it, across midnight.
TEST_F(TdFrameTest, TheStartOfASessionIsBounded) {
  struct Step {
    uint32_t at;                    // poll at this time, or
    uint16_t set_class;             // (when `at` is kSet) send this set class
    Status expected;                // the poll's result (steps that set expect nothing)
    const char* arrives = nullptr;  // what the device reads at this poll
  };
  // Poll times are milliseconds of the day, below 86400000, so this value cannot clash with a real
  // one.
  constexpr uint32_t kSet = 0xFFFFFFFF;
  constexpr uint32_t kLate = 86390000;  // ten seconds before midnight
  struct Case {
    const char* what;
    const TdModuleFacts* facts;
    uint32_t first_poll;
    std::vector<Step> steps;
  };
  // The limit is 60000 ms. The network form counts from the connecting poll: 1000 gives 61000, and
  // after the error is reported a later poll is idle. Across midnight, 10000 ms before it and
  // 50000 after make the same 60000. The serial form counts from the first poll after the detect
  // string, 80000010 to 80060010, or from the last received bytes, 50000 to 110000; the poll at
  // 62000 would already have failed had the time still run from 2000.
  const Case cases[] = {
      {"network: silent after the connection",
       &kByteFacts,
       1000,
       {{60990, 0, ENG_EVENT_IDLE}, {61000, 0, ERR_PD_ERROR}, {200000, 0, ENG_EVENT_IDLE}}},
      {"network: silent after the detect string, which does not restart the time",
       &kByteFacts,
       1000,
       {{30000, 0, ENG_EVENT_IDLE}, {kSet, PDINFO_PROTOCOL_START, 0}, {61000, 0, ERR_PD_ERROR}}},
      {"network: the handshake finished in time",
       &kByteFacts,
       1000,
       {{kSet, PDINFO_INIT_COMPLETE, 0}, {900000, 0, ENG_EVENT_IDLE}}},
      {"network: across midnight",
       &kByteFacts,
       kLate,
       {{49990, 0, ENG_EVENT_IDLE}, {50000, 0, ERR_PD_ERROR}}},
      {"serial: the TTY phase waits",
       &kSerialFacts,
       1000,
       {{80000000, 0, ENG_EVENT_IDLE},
        {kSet, PDINFO_PROTOCOL_START, 0},
        {80000010, 0, ENG_EVENT_IDLE},
        {80060000, 0, ENG_EVENT_IDLE},
        {80060010, 0, ERR_PD_ERROR}}},
      {"network: bytes from the server do not restart the time",
       &kByteFacts,
       1000,
       {{30000, 0, ENG_EVENT_RECEIVE_STARTED, "x"}, {61000, 0, ERR_PD_ERROR}}},
      {"serial: the time counts from the last bytes from the server",
       &kSerialFacts,
       1000,
       {{kSet, PDINFO_PROTOCOL_START, 0},
        {2000, 0, ENG_EVENT_IDLE},
        {50000, 0, ENG_EVENT_RECEIVE_STARTED, "x"},
        {62000, 0, ENG_EVENT_RECEIVE_IDLE},
        {109990, 0, ENG_EVENT_IDLE},
        {110000, 0, ERR_PD_ERROR}}},
      {"serial: a protocol reset goes back to waiting",
       &kSerialFacts,
       1000,
       {{kSet, PDINFO_PROTOCOL_START, 0},
        {2000, 0, ENG_EVENT_IDLE},
        {kSet, PDINFO_PROTOCOL_RESET, 0},
        {900000, 0, ENG_EVENT_CONNECTED},
        {1900000, 0, ENG_EVENT_IDLE}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make(*c.facts);
    UpperLayer upper(h_.clib, 512);
    ASSERT_EQ(OpenWith(BaseImage(), &upper), STATUS_SUCCESS);
    ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
    uint32_t now = c.first_poll;
    // The same time goes into both connection polls; for the network form it is the start of the
    // measured time.
    EXPECT_EQ(Proc(kPdProcPoll, &now), ENG_EVENT_TTY_CONNECTED);
    EXPECT_EQ(Proc(kPdProcPoll, &now), ENG_EVENT_CONNECTED);
    for (const Step& step : c.steps) {
      if (step.at == kSet) {
        EXPECT_EQ(Set(step.set_class), STATUS_SUCCESS);
        continue;
      }
      now = step.at;
      // Queued just before its poll, so the bytes arrive at exactly that time.
      if (step.arrives != nullptr) t_->device.incoming.push_back(step.arrives);
      EXPECT_EQ(Proc(kPdProcPoll, &now), step.expected) << step.at;
      if (step.expected == ERR_PD_ERROR) {
        // The time limit reports itself through the latch like a device error, so its code and
        // text can be queried afterwards.
        DriverLastError e = LastError();
        EXPECT_EQ(e.code, 60);
        EXPECT_STREQ(e.text, "Operation timed out");
      }
    }
    Proc(kPdProcClose, nullptr);
  }
}

TEST_F(TdFrameTest, LastErrorAnswerAndMessageTexts) {
  ASSERT_EQ(OpenWith(BaseImage()), STATUS_SUCCESS);
  t_->device.connect_result = 61;
  EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
  EXPECT_TRUE(t_->device.set_classes.empty());  // a failed connect goes no further
  uint8_t bytes[kDriverLastErrorSize];
  std::memset(bytes, 0xEE, sizeof(bytes));
  DriverInfoRequest r = {PDINFO_LAST_ERROR, bytes, sizeof(bytes), 0};
  ASSERT_EQ(Proc(kPdProcQueryInformation, &r), STATUS_SUCCESS);
  // The layout is a 10-byte name padded with zeros, the code in two bytes, low byte first, and the
  // text from offset 12. The copy brings the 18 characters without a terminator; the zeros of the
  // array end the string and also require the answer to clear the rest of its text area.
  uint8_t golden[kDriverLastErrorSize] = {'T', 'E', 'S', 'T', 'T', 'D', 0, 0, 0, 0, 61, 0};
  std::memcpy(golden + 12, "Connection refused", 18);
  EXPECT_EQ(std::memcmp(bytes, golden, sizeof(golden)), 0);

  // A code without a row shows the fallback text.
  Make();
  ASSERT_EQ(OpenWith(BaseImage()), STATUS_SUCCESS);
  TdLatchError(&Ctx(), 99);
  DriverLastError e = LastError();
  EXPECT_EQ(e.code, 99);
  EXPECT_STREQ(e.text, "Transport Driver error");

  char text[8];
  // Cut to fit: 8 bytes hold 7 characters and the terminator, and the return value counts the
  // characters alone.
  EXPECT_EQ(FrameMessageText(kMessages, 61, text, sizeof(text)), 7);
  EXPECT_STREQ(text, "Connect");
  // This function does not fall back by itself: an unknown code gives an empty string and 0.
  EXPECT_EQ(FrameMessageText(kMessages, 62, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "");
  // A single byte has room for the terminator only.
  EXPECT_EQ(FrameMessageText(kMessages, 5, text, 1), 0);
}

TEST_F(TdFrameTest, TheNameResolverIsLoadedForOneLookup) {
  struct Case {
    const char* name_resolver;
    Status open_result, resolve_result, error_text_result;
    Status expected;
    int loads;  // of the resolver module
  };
  // Not found becomes ERR_NAME_NOT_RESOLVED. Any other resolve failure, such as 19, is latched
  // when the resolver can supply a text for it and returned raw when it cannot. A failed open
  // returns its own status. File names match without regard to case. The path "C:TESTRES.DDL" has
  // exactly 13 characters, so it is read and then refused, while "..\TESTRES.DDL" has 14 and
  // counts as no setting at all.
  const Case cases[] = {
      {"", 0, 0, 0, ERR_NAME_NOT_RESOLVED, 0},
      {"TESTRES.DDL", 0, 0, 0, STATUS_SUCCESS, 1},
      {"testres.ddl", 0, kNrNotFound, 0, ERR_NAME_NOT_RESOLVED, 1},
      {"TESTRES.DDL", 0, 19, 0, ERR_PD_ERROR, 1},
      {"TESTRES.DDL", 0, 19, ERR_INVALID_REQUEST, 19, 1},
      {"TESTRES.DDL", 5, 0, 0, 5, 1},
      {"MISSING.DDL", 0, 0, 0, ERR_DDL_NOT_FOUND, 0},
      // Not a file of the module directory: refused without a look at the disk.
      {"..\\RES.DDL", 0, 0, 0, ERR_DDL_NOT_FOUND, 0},
      {"C:TESTRES.DDL", 0, 0, 0, ERR_DDL_NOT_FOUND, 0},
      {"x/TESTRES.DDL", 0, 0, 0, ERR_DDL_NOT_FOUND, 0},
      {"..", 0, 0, 0, ERR_DDL_NOT_FOUND, 0},
      // Longer than the 13 characters the key holds: the default (no resolver).
      {"..\\TESTRES.DDL", 0, 0, 0, ERR_NAME_NOT_RESOLVED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name_resolver);
    // Reset for each case, because the counts are compared with what a single lookup should cause.
    TestResolverCallCounts() = TestResolverCalls{};
    TestResolverScript& script = TestResolverAnswers();
    script = TestResolverScript{c.open_result,
                                c.resolve_result,
                                c.error_text_result,
                                {10, 0, 0, 5},
                                "Unable to contact the browser.",
                                "Browser"};
    Make();
    std::vector<IniSection> image = {
        {"Transport",
         {std::string("NameResolver=") + c.name_resolver, "BrowserRetry=4", "BrowserTimeout=70",
          "UseAlternateAddress=1"}},
        {"Server", {"TransportDriver=TCP/IP"}},
        {"Farscope", {"TcpBrowserAddress=10.0.0.9"}},
    };
    ASSERT_EQ(OpenWith(image), STATUS_SUCCESS);
    NrNameRecord record;
    // A fill other than zero, so that the checks can tell a cleared address area from one that was
    // not touched.
    std::memset(&record, 0xEE, sizeof(record));
    std::strcpy(record.name, "SRV");
    std::strcpy(record.client_name, "CLIENT7");
    EXPECT_EQ(TdResolveServerName(&Ctx(), &record), c.expected);
    const TestResolverCalls& calls = TestResolverCallCounts();
    EXPECT_EQ(calls.loads, c.loads);
    EXPECT_EQ(calls.unloads, c.loads);  // never left loaded
    if (c.loads != 0) {
      // Close is paired only with an open that succeeded; after a failed one the module is just
      // unloaded.
      EXPECT_EQ(calls.closes, c.open_result == 0 ? 1 : 0);
      EXPECT_EQ(calls.open.browser_retry, 4);
      EXPECT_EQ(calls.open.browser_timeout, 70);
      EXPECT_EQ(calls.open.flags, kNrUseAlternateAddress);
      // The same pointer, not a copy: the resolver reads the list that the transport built at open
      // and still owns.
      EXPECT_EQ(calls.open.tcp_list, Ctx().tcp_list);
      EXPECT_EQ(calls.open.ipx_list, nullptr);
      EXPECT_EQ(calls.open.clib, h_.clib);
      EXPECT_STREQ(calls.open.tcp_browser_address, "10.0.0.9");
    }
    if (c.expected == STATUS_SUCCESS) {
      EXPECT_STREQ(calls.name, "SRV");
      EXPECT_STREQ(calls.client_name, "CLIENT7");
      // The fifth byte is zero in the expected address, which shows that the area was cleared
      // before the four scripted bytes went in.
      const uint8_t address[5] = {10, 0, 0, 5, 0};
      EXPECT_EQ(std::memcmp(record.address, address, 5), 0);
    } else {
      // The address area and the byte after it are cleared whatever the outcome.
      const uint8_t zeros[65] = {};
      EXPECT_EQ(std::memcmp(record.address, zeros, 64), 0);
      EXPECT_EQ(record.cleared, 0);
    }
    if (c.expected == ERR_PD_ERROR) {
      // The resolver is asked for the text of the very code its lookup returned. That text is kept
      // with the resolver's own driver name, since the module is gone by the time the last error
      // is queried.
      EXPECT_EQ(calls.error_code, 19);
      DriverLastError e = LastError();
      EXPECT_STREQ(e.driver_name, "Browser");
      EXPECT_EQ(e.code, 19);
      EXPECT_STREQ(e.text, "Unable to contact the browser.");
      // The kept text is answered once; then the module's own table speaks for the code.
      DriverLastError again = LastError();
      EXPECT_STREQ(again.driver_name, "TESTTD");
      EXPECT_STREQ(again.text, "Transport Driver error");
    }
    Proc(kPdProcClose, nullptr);
  }
}

}  // namespace
