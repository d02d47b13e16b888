// The WinStation driver under test: a machine with the engine's libraries, WSDRV.DDL and the
// loopback transport LOOPTD.DDL loaded from module files through VNTMODULE, the engine's client
// module in the loaded-module list, a channel table with optional test virtual drivers, and the
// test as the engine (open, poll, set and query) and as the server (bytes queued into the
// transport, the client's bytes parsed back into commands).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/drvinfo.h"
#include "engine/vntmodule.h"
#include "looptd.h"
#include "machine/machine.h"
#include "machine/netstack.h"
#include "machine/video.h"
#include "wd/wdproto.h"
#include "wd/wsdrv.h"

struct ReducerApi;

using Bytes = std::vector<uint8_t>;

// A command the client sent, as the server's parser split it.
struct ClientCommand {
  uint8_t code;
  Bytes payload;
  friend bool operator==(const ClientCommand&, const ClientCommand&) = default;
};

// A virtual driver of the tests: a ModuleLink with procedures 5 to 7 that record what they get.
struct TestVd {
  ModuleLink link{};
  Status poll_result = ENG_EVENT_IDLE;
  int polls = 0;
  struct Set {
    uint16_t info_class;
    Bytes data;
  };
  std::vector<Set> sets;
  // Channel input: "channel:bytes" per packet.
  std::vector<std::pair<uint16_t, Bytes>> input;
  VdChannelRegistration registration{};
  int CountSets(uint16_t info_class) const;
};

// A transport module in place of LOOPTD: its module file (registered, copied to drive C, opened
// with its section of the connection's settings) over the machine's network stacks.
struct WdHarnessTransport {
  const machine::ModuleDescriptor* module = nullptr;  // null: LOOPTD
  std::string file;                                   // "TRMSTCP.DDL"
  std::string section;                                // its settings section
  std::vector<std::string> lines;                     // "key=value" lines of that section
};

struct WdHarnessOptions {
  // Lines of the settings the driver reads (no sections: the fallback block).
  std::vector<std::string> settings = {"ConnectTTYDelay=0"};
  bool reducer = false;
  bool mouse = true;
  // The VNTVIDEO table the driver is given (null: the engine's).
  const VntVideo* video_table = nullptr;
  machine::VideoProfile video;
  uint16_t out_buf_length = 512;
  uint16_t out_buf_count_client = 8;
  uint16_t header_reserve = 0;
  uint16_t trailer_reserve = 0;
  uint16_t per_buffer_reserve = 0;
  uint16_t stack_flags = 0;
  uint32_t start_ms_of_day = 10 * 3600 * 1000;  // the machine's clock at start
  // The record the engine's client module gives (empty: TestClientRecord()).
  Bytes client_record;
  machine::ClockMode clock = machine::ClockMode::kVirtual;
  machine::NetworkSettings network;
  WdHarnessTransport transport;
  // More module files put on drive C and registered (a virtual driver the test loads itself).
  std::vector<std::pair<const machine::ModuleDescriptor*, std::string>> extra_modules;
};

// The client module's record in the tests (class 0): what must go out first.
Bytes TestClientRecord();

// The screen commands of a recorded server stream: the stream in file `path` after its init
// response (empty when the file holds none).
Bytes ScreenCommandsOfRecording(const std::string& path);

class WdHarness {
 public:
  WdHarness();
  ~WdHarness();
  WdHarness(const WdHarness&) = delete;
  WdHarness& operator=(const WdHarness&) = delete;

  // Builds the machine and the libraries, loads and opens both modules. Returns the open status.
  Status Start(const WdHarnessOptions& options = {});
  bool started() const { return opened_; }
  void Close();

  Status Poll();
  Status Set(uint16_t info_class, void* buffer, uint16_t size);
  Status Query(uint16_t info_class, void* buffer, uint16_t size, uint16_t* length = nullptr);

  // Places a test virtual driver on `channel` of the channel table and registers its input.
  void AddVd(TestVd* vd, uint16_t channel, bool register_input = true);
  // Gives the channel table to the driver (as the engine's connect does).
  void GiveChannelTable();

  // The server's side.
  void ServerSend(const Bytes& bytes, size_t chunk = 0) { loop.Queue(bytes, chunk); }
  // The client's commands since the last call (detect strings are skipped by the parser).
  std::vector<ClientCommand> ClientCommands();
  // Polls until the driver is idle and nothing is queued (at most `limit` polls); the results.
  std::vector<Status> PollAll(int limit = 64);

  // The start up to the TTY phase: the channel table (unless given), connect and the first poll.
  void Connect();
  // Connect, then the server's detect string: the driver parses commands from then on.
  void Detect();
  // The whole start: connect, TTY phase, the server's detect string, init request, module
  // information, init response (a class-2 record with `server_version` and the powers), the
  // confirmation and the connected event. Fills `results` with every poll result. True when the
  // driver reached protocol mode.
  bool Handshake(uint8_t protocol_version = 6, uint8_t server_wd_version = 6, uint8_t c2s_power = 0,
                 uint8_t s2c_power = 0);

  machine::Machine& machine() { return *machine_; }
  const ReducerApi* reducer() const { return reducer_; }
  std::string Screen();

  LoopControl loop;
  ModuleLink stack{};
  ModuleLink wd{};
  ModuleLink* channels[kWdChannels] = {};
  std::vector<Status> results;                  // of Handshake
  uint8_t server_flags = kWdServerFeatureFlag;  // the flags byte of Handshake's class 2 record
  std::vector<ClientCommand> handshake_commands;
  std::vector<ClientCommand> settle_commands;  // sent by the poll after the connected event
  uint16_t open_channel_count = 0;
  uint32_t now_ms = 0;  // the time handed to the last poll

 private:
  std::unique_ptr<machine::Machine> machine_;
  std::string folder_;
  std::vector<std::unique_ptr<std::max_align_t[]>> storage_;
  std::vector<char> fallback_;
  std::vector<char> image_;  // the connection's settings a transport reads
  bool transport_open_ = false;
  const ReducerApi* reducer_ = nullptr;
  WdStreamParser parser_{};
  std::vector<uint8_t> parse_buffer_;
  WdReceiveArea area_{};
  size_t parsed_ = 0;
  bool libraries_ = false;
  bool opened_ = false;
  bool table_given_ = false;
};
