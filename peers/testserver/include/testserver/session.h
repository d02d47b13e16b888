// The test server's byte engine: the server side of one session with a client as a state machine
// that is fed with the bytes the client sent and produces the bytes to send back, playing a
// scenario (testserver/scenario.h). It has no sockets and no clock of its own: the caller (a unit
// test, the in-process loopback transport or the farscope-testserver program) moves bytes in and
// out and passes the time in milliseconds of any monotonic clock, so a test decides every moment.
//
// Use:
//   TsSession* s = TsSessionCreate(&scenario, &options);
//   TsSessionStart(s, now);
//   loop: send what TsSessionPeekWrite gives (TsSessionWriteDone after each part sent), then
//         call TsSessionAdvance(s, now): a step waiting for room in the queue goes on only then;
//         feed received bytes with TsSessionReceive(s, data, n, now);
//         call TsSessionAdvance(s, now) when time passed (TsSessionDeadline says when);
//         TsSessionPeerClosed(s, now) when the client closed;
//   until TsSessionEnded(s) and nothing is left to write; then close (or reset, when
//   TsSessionEnd(s) is kTsEndReset).
//   TsSessionDestroy(s).
//
// What the client sends is outside input: every length and count is bounded (the stream parser's
// receive area, the caps below), and a record that does not hold together is reported as a
// protocol error instead of being read past its end.
#pragma once

#include <cstdint>

#include "display/pnmodinfo.h"
#include "engine/drvinfo.h"
#include "testserver/scenario.h"
#include "wd/wdproto.h"

inline constexpr uint32_t kTsMaxModules = 64;         // module records accepted in a handshake
inline constexpr uint32_t kTsClientStringSize = 261;  // a decoded string of the client record
inline constexpr uint32_t kTsKeyLog = 1024;           // scan codes kept in the report
inline constexpr uint32_t kTsKeyQueue = 512;          // keys waiting for a wait or echo step
inline constexpr uint32_t kTsTtyLog = 256;            // TTY bytes kept in the report
inline constexpr uint32_t kTsChannelLog = 256;        // bytes kept of each channel's last packet

// How a session ended.
enum TsEnd : uint8_t {
  kTsRunning = 0,
  kTsEndDone,              // the scenario ran to its end (a terminate was acknowledged, ...)
  kTsEndClientTerminated,  // the client asked to end the session; it was acknowledged
  kTsEndPeerClosed,        // the client closed the connection
  kTsEndTimeout,           // a wait step waited longer than the scenario's timeout
  kTsEndFailed,            // the client's stream could not be followed any more
  kTsEndReset,             // the scenario resets the connection
  kTsEndClosed,            // the scenario closes the connection
};
const char* TsEndName(uint8_t end);

// The client-information record as decoded (strings unscrambled).
struct TsClientInfo {
  uint16_t length;  // the record's length field
  uint8_t version_low, version_high;
  uint8_t flags;
  uint32_t keyboard_layout;
  uint8_t scrambled;
  uint8_t seed;
  uint16_t scramble_start, scramble_length;
  uint8_t ports[6];  // Lpt1, Port1, Lpt2, Port2, Lpt3, Port3
  uint16_t build;
  uint16_t keyboard_type_low;
  uint8_t keyboard_type;
  uint8_t keyboard_type_third;
  uint16_t function_keys;
  char domain[kTsClientStringSize];
  char user_name[kTsClientStringSize];
  char password[kTsClientStringSize];
  char client_directory[kTsClientStringSize];
  char work_directory[kTsClientStringSize];
  char initial_program[kTsClientStringSize];
  char client_name[kTsClientStringSize];
};

// Decodes a client-information record of `size` bytes (a WDCMD_MODULE_INFO payload of class 0).
// The strings are read from a copy of the record's string area, unscrambled with the record's
// seed when it is marked scrambled. False with a reason when the record does not hold together
// (shorter than its head, a length field that differs from the payload, a scrambled area or a
// string offset outside the record, a string without its NUL inside the record, a string longer
// than kTsClientStringSize - 1).
bool TsClientInfoDecode(const uint8_t* record, uint16_t size, TsClientInfo* out,
                        const char** reason);

struct TsModuleRecord {
  DriverModuleInfoHead head;
  uint16_t payload_length;  // bytes of the record as received
};

// What the client sent, as decoded. Tests compare these with what the client was configured
// with; the `expect` step compares them inside the scenario.
struct TsReport {
  // Start-up.
  bool client_detected;
  uint32_t tty_bytes;  // bytes the client sent before its detect string (typed in the TTY phase)
  uint8_t tty[kTsTtyLog];
  uint32_t module_count;
  TsModuleRecord modules[kTsMaxModules];
  bool has_client_info;
  TsClientInfo client_info;
  bool has_wd_info;
  WdModuleInfo wd_info;
  bool has_display_info;  // the display driver's record ("vdpn30")
  PnModuleInfo display_info;
  bool confirmed;
  // Reducer: the powers the server answered and whether each direction runs.
  uint8_t answered_client_to_server_power;
  uint8_t answered_server_to_client_power;
  bool compress_server;  // the server's stream is one reducer block per write
  bool compress_client;  // the client's stream is reducer blocks
  // Input.
  uint32_t key_count;
  uint8_t keys[kTsKeyLog];  // the first kTsKeyLog scan codes
  uint32_t key_overflow;    // keys dropped because no step took them
  uint32_t lock_reports;
  uint8_t lock_state;
  uint32_t mouse_count;
  WdMouseEvent last_mouse;
  // Channels.
  uint32_t vc_packets[kWdChannelCount];
  uint32_t vc_bytes[kWdChannelCount];
  uint16_t vc_last_length[kWdChannelCount];
  uint8_t vc_last[kWdChannelCount][kTsChannelLog];
  uint32_t vc_credit[kWdChannelCount];
  // Session control.
  uint32_t stop_requests;
  uint32_t resumes;
  uint32_t client_flags;
  uint8_t last_client_flag;
  uint32_t terminate_requests;  // WDCMD_TERMINATE code 1 from the client
  uint32_t terminate_acks;      // code 2
  // Totals and trouble.
  uint64_t bytes_received;
  uint64_t bytes_sent;
  uint32_t frames_received;  // good frames from the client (framing on)
  bool reliable;             // numbered frames both ways (reliable delivery on)
  // Compression (PKTCOMP): the client offered it and the server sent data for PD type 12, so
  // both directions are packets after the confirmation.
  bool compression;
  uint32_t packets_received;    // the client's packets
  uint32_t markers_received;    // of them, reset markers
  uint32_t packets_compressed;  // the server's packets sent as LZW streams
  uint32_t commands;            // client commands handled
  uint32_t protocol_errors;     // things the client sent that break the protocol
  uint32_t expect_failures;     // `expect` steps that did not hold
};

using TsLogFn = void (*)(void* context, const char* line);

struct TsSessionOptions {
  TsLogFn log;  // one line per call, without a newline; may be null
  void* log_context;
  // Log every command the client sent (on) or only the handshake, steps and trouble (off).
  bool log_commands;
  // The line carries frames (the client's framing driver is on): once the client's detect
  // string has arrived, both directions are framed (pd/framing.h).
  bool framing;
  // The client's reliable-delivery driver is on (framing on too): from the client's detect string
  // on, every frame is one of its numbered frames, starting with the server's resynchronise.
  bool reliable;
};

struct TsSession;

// Creates a session for `scenario`, which must outlive it. Null when memory runs out.
TsSession* TsSessionCreate(const TsScenario* scenario, const TsSessionOptions* options);
void TsSessionDestroy(TsSession* session);

// Runs the scenario from its first step.
void TsSessionStart(TsSession* session, uint64_t now_ms);
// Bytes the client sent, then runs the scenario as far as it goes.
void TsSessionReceive(TsSession* session, const uint8_t* data, uint32_t length, uint64_t now_ms);
// Runs the scenario as far as it goes (waits that are due, steps blocked by a full queue).
void TsSessionAdvance(TsSession* session, uint64_t now_ms);
// The client closed the connection.
void TsSessionPeerClosed(TsSession* session, uint64_t now_ms);

// The next bytes to send as one write: false when nothing is queued. With the split fault on,
// every write is one byte long.
bool TsSessionPeekWrite(const TsSession* session, const uint8_t** data, uint32_t* length);
// `sent` bytes of the write given by TsSessionPeekWrite went out.
void TsSessionWriteDone(TsSession* session, uint32_t sent);
// Bytes queued for sending.
uint32_t TsSessionPending(const TsSession* session);

// When TsSessionAdvance wants to be called next (UINT64_MAX: only when bytes arrive).
uint64_t TsSessionDeadline(const TsSession* session);
bool TsSessionEnded(const TsSession* session);
uint8_t TsSessionEnd(const TsSession* session);  // TsEnd
// Whether the session went as the scenario says: it ended the way the scenario ends, no expect
// failed and the client broke no rule.
bool TsSessionSucceeded(const TsSession* session);
const TsReport* TsSessionReport(const TsSession* session);
// The scenario line the session is at (or ended at); 0 before the first step.
uint32_t TsSessionLine(const TsSession* session);
