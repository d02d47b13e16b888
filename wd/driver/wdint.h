// WSDRV's own records and the routines its parts share. Everything mutable lives in one WsdrvData
// in the module image's data area: the instance (WdInstance) and the state the receive parser and
// the command handlers share (WdState).
#pragma once

#include <cstddef>
#include <cstdint>

#include "stackif.h"
#include "wd/wdproto.h"
#include "wd/wsdrv.h"

struct VntClib;
struct VntVideo;
struct VntKbd;
struct VntMouse;
struct VntTimer;
struct VntXms;
struct VntLog;
struct VntMemIni;
struct VntModule;

// WdInstance flags.
inline constexpr uint16_t kWdInputOn = 0x0001;
inline constexpr uint16_t kWdTtyConnected = 0x0002;
inline constexpr uint16_t kWdProtocolMode = 0x0004;
inline constexpr uint16_t kWdExtraBuffer = 0x0008;
inline constexpr uint16_t kWdDoubleWrite = 0x0010;
inline constexpr uint16_t kWdStopAcknowledged = 0x0020;
inline constexpr uint16_t kWdConnected = 0x0040;
inline constexpr uint16_t kWdHandshakeComplete = 0x0080;
inline constexpr uint16_t kWdOpenBit2 = 0x0200;
// WdInstance second flags byte.
inline constexpr uint8_t kWdBeepToReport = 0x01;
inline constexpr uint8_t kWdInitRequestHandled = 0x04;

// WdState flags byte 0.
inline constexpr uint8_t kWs0MousePresent = 0x01;
inline constexpr uint8_t kWs0DisplayActive = 0x02;
inline constexpr uint8_t kWs0SendStopRequest = 0x04;
inline constexpr uint8_t kWs0SendResume = 0x08;
inline constexpr uint8_t kWs0SendTerminate = 0x10;
inline constexpr uint8_t kWs0SendTerminateAck = 0x20;
inline constexpr uint8_t kWs0ServerEnded = 0x40;
inline constexpr uint8_t kWs0ProtocolParsing = 0x80;
// WdState flags byte 1.
inline constexpr uint8_t kWs1PointerVisible = 0x01;
inline constexpr uint8_t kWs1EndedByServer = 0x04;
inline constexpr uint8_t kWs1EchoTty = 0x10;
inline constexpr uint8_t kWs1ClientFlagOn = 0x20;
inline constexpr uint8_t kWs1ClientFlagOff = 0x40;
inline constexpr uint8_t kWs1LacksFeature = 0x80;
// WdState flags byte 2.
inline constexpr uint8_t kWs2LockStateSent = 0x02;
inline constexpr uint8_t kWs2DoubleClick = 0x04;

// A named-data entry from the server.
struct WdNamedData {
  WdNamedData* next;
  char name[kWdNamedDataNameSize];
  uint16_t length;
  uint8_t* data;  // null when length is 0
};
// Caps on what the server may leave with the client (kept until close).
inline constexpr uint16_t kWdNamedDataMaxEntries = 16;
inline constexpr uint32_t kWdNamedDataMaxBytes = 4096;

// An input backlog (keys or mouse events not yet sent).
struct WdBacklog {
  uint8_t* data;
  uint16_t count;
  uint16_t capacity;
};
// The most a backlog keeps: what the pool can carry; older input beyond it is dropped.
inline constexpr uint16_t kWdKeyBacklogMax = 1024;
inline constexpr uint16_t kWdMouseBacklogMax = 1280;  // 256 events

// The scroll region of the text-mode scroll commands.
struct WdScrollRegion {
  uint16_t top, left, bottom, right;
  uint8_t character, attribute;
  uint16_t count;
};

// The channel-row list for the module information: 32 rows, in the order of the queries.
struct WdChannelList {
  uint16_t count;
  WdChannelRow rows[kWdChannels];
};

// One channel row: the virtual driver's context and input routine.
struct WdChannelRowState {
  void* context;
  VdChannelInputProc input;
};

// A text-mode table row with its BIOS mode number.
struct WdTextMode {
  WdVideoModeRow row;
  uint8_t bios_mode;
};
inline constexpr uint16_t kWdTextModeCount = 9;
inline constexpr uint16_t kWdChipsetFirst = 4;
inline constexpr uint16_t kWdChipsetModeBit = 0x0100;

// The video-mode rows the client offers, found by the first mode-list request.
struct WdModeProbe {
  uint16_t count;
  WdVideoModeRow rows[kWdMaxVideoModeRows];
};

struct WdState {
  uint8_t flags0;
  uint8_t flags1;
  uint8_t flags2;
  // The start-up handshake's module list (47-byte entries) and the number still to send.
  uint8_t* module_list;
  uint16_t module_count;
  uint32_t volume_serial;
  WdStreamParser parser;
  uint16_t text_mode_index;
  uint8_t text_attribute;
  uint16_t keyboard_mode;
  WdDetectMatch detect;
  bool detect_deadline_set;
  uint32_t detect_deadline;
  WdScrollRegion scroll;
  WdBacklog keys;
  WdBacklog mouse;
  uint8_t lock_state;
  ModuleLink** channel_table;
  uint16_t channel_table_count;
  WdChannelRowState channels[kWdChannels];
  struct WdChannelList* channel_list;  // allocated at the first channel-number query
  // The text-mode table as the probe left it (rows 4 on may be chipset rows).
  WdTextMode text_modes[kWdTextModeCount];
  bool probed;
  WdModeProbe probe;
  bool confirm_pending;  // the init confirmation found no buffer; the next poll sends it
};

struct WdInstance {
  ModuleLink* stack;
  void* open_reserved;
  uint16_t buffer_length;
  uint16_t header_reserve;
  uint16_t trailer_reserve;
  uint16_t per_buffer_reserve;
  uint32_t xms_reserve;
  uint32_t low_mem_reserve;
  uint16_t out_buf_length;
  uint16_t out_buf_count_host;
  uint16_t out_buf_built;
  uint16_t out_buf_capacity;
  uint16_t out_buf_free;
  OutBuf* free_list;
  OutBuf* current;
  WdReceiveArea receive;
  char* host_name;
  uint16_t flags;
  uint8_t flags2;
  bool stop_deadline_set;
  uint32_t stop_deadline;
  WdState* state;
  uint8_t init_response_seen;
  uint8_t server_wd_version;
  uint8_t server_protocol_version;
  WdNamedData* named_data;
  uint16_t named_data_count;
  uint32_t named_data_bytes;
  // Reducer.
  ReducerState expander;
  uint16_t expander_active;
  ReducerState compressor;
  uint32_t byte_counter;
  uint16_t compressor_active;
  uint8_t client_to_server_power;
  uint8_t server_to_client_power;
  uint16_t window;
  uint8_t* expander_memory;
  uint32_t expander_size;
  uint8_t* compressor_memory;
  uint32_t compressor_size;
  uint8_t start_c2s_power;  // kept from the init response for the start
  uint8_t start_s2c_power;
  uint16_t start_parameter;
  ReducerGather gather;  // a reducer block split over received chunks, gathered whole
  uint8_t* gather_memory;
  uint32_t gather_size;
  Status receive_error;  // a stream fault found while receiving; the next poll ends with it

  // Library tables kept from WdOpenParams.
  const VntModule* module;
  const VntClib* clib;
  const VntVideo* video;
  const VntKbd* kbd;
  const VntMouse* mouse;
  const VntTimer* timer;
  const VntXms* xms;
  const VntLog* log;
  const VntMemIni* memini;
  const ReducerApi* reducer;

  // Settings and state beside the Part's fields.
  uint16_t out_buf_count_client;
  uint32_t connect_tty_delay;
  uint16_t client_type;
  uint16_t keep_screen;
  bool open;
  bool beep_sounding;
  uint32_t beep_start;
  uint32_t beep_duration;
  // The text screen's geometry as VNTVIDEO last reported it, kept while the screen is WSDRV's;
  // asked again after every mode change (WdScreenChanged).
  bool screen_known;
  uint16_t screen_columns, screen_rows, screen_vertical_resolution;
};

// Everything the module keeps, in its image's data area.
struct WsdrvData {
  WdInstance instance;
  WdState state;
};

// ---- core (wdcore.cc)
Status WdPoolBuild(WdInstance* wd, uint16_t length, uint16_t count);
void WdPoolFree(WdInstance* wd);
Status WdBufferTake(WdInstance* wd, OutBuf** out);
void WdBufferReturn(WdInstance* wd, OutBuf* buffer);
Status WdSendBuffer(WdInstance* wd, OutBuf* buffer);
Status WdStackQuery(WdInstance* wd, uint16_t info_class, void* buffer, uint16_t size,
                    uint16_t* length);
Status WdStackSet(WdInstance* wd, uint16_t info_class, void* buffer, uint16_t size);
// Sends one whole command (header by the client's length table, then the payload): reserve
// (length + 3), write, commit; a write or commit error drops the partial packet.
Status WdSendCommand(WdInstance* wd, uint8_t code, const void* payload, uint16_t length);
// Drops what the current buffer holds (length 0, committed) after a failed write.
void WdDropCurrent(WdInstance* wd);
uint32_t WdNow();
// Whether the clock has reached `deadline` (both milliseconds since midnight; wrap-aware: a
// deadline up to half a day behind counts as reached).
bool WdReached(uint32_t deadline, uint32_t now);
// WSDRV's own procedure 4.
Status WdModuleInfoProcForSelf(WdInstance* wd, DriverModuleInfoRequest* request);
void WdLog(WdInstance* wd, const char* format, ...);

// ---- channels (wdchan.cc)
Status WdChannelReserve(WdOutputContext* context, uint16_t count);
// The stack's write flags (kStackOneMoreBuffer, kStackDoubles) as the open passed them.
uint16_t WdStackFlags(const WdInstance* wd);
Status WdChannelAppend(WdOutputContext* context, const void* data, uint16_t count);
Status WdChannelCommit(WdOutputContext* context);
Status WdChannelBegin(WdOutputContext* context, uint16_t channel, uint16_t length);
inline WdOutputContext* WdContext(WdInstance* wd) {
  return reinterpret_cast<WdOutputContext*>(wd);
}
inline WdInstance* WdFromContext(WdOutputContext* c) {
  return reinterpret_cast<WdInstance*>(c);
}
Status WdChannelNumber(WdInstance* wd, VdChannelQuery* query);
Status WdChannelRegister(WdInstance* wd, VdChannelRegistration* registration);
// Calls a virtual driver's procedure through the channel table: ERR_VD_NOT_FOUND without one.
Status WdCallVd(WdInstance* wd, uint16_t channel, uint16_t procedure, void* argument);
// Whether `channel` has a virtual driver that no lower channel has (a driver serving several
// channels is polled and told of a disconnect once).
bool WdFirstChannelOfDriver(WdInstance* wd, uint16_t channel);
Status WdVdSet(WdInstance* wd, uint16_t channel, uint16_t info_class, void* buffer, uint16_t size);
void WdHandleVcWrite(WdInstance* wd, const uint8_t* payload, uint16_t length);
void WdHandleVcControl(WdInstance* wd, const uint8_t* payload, uint16_t length);

// ---- receive (wdrecv.cc)
Status WdReceiveData(void* owner, const uint8_t* data, uint16_t length);
void WdParseSpan(WdInstance* wd, const uint8_t* data, uint32_t length);

// ---- start and handshake (wdstart.cc)
void WdTtyScan(WdInstance* wd, const uint8_t* data, uint16_t length);
Status WdSendDetect(WdInstance* wd);
void WdHandleInitRequest(WdInstance* wd, const uint8_t* payload, uint16_t length);
void WdHandleInitResponse(WdInstance* wd, const uint8_t* payload, uint16_t length);
void WdHandleTerminate(WdInstance* wd, const uint8_t* payload, uint16_t length);
void WdHandleAnswerMode(WdInstance* wd, const uint8_t* payload, uint16_t length);
Status WdSendModuleRecord(WdInstance* wd);
Status WdSendPendingConfirm(WdInstance* wd);
void WdDisconnectSequence(WdInstance* wd);
void WdReducerFree(WdInstance* wd);

// ---- input (wdinput.cc)
Status WdSendKeys(WdInstance* wd, const uint8_t* data, uint16_t count);
Status WdSendMouse(WdInstance* wd, const MouseEvent* events, uint16_t count);
Status WdSetKeyboardChars(WdInstance* wd, const WdKeyboardInput* input);
Status WdSetKeyboardScanCodes(WdInstance* wd, const WdKeyboardInput* input);
Status WdSetMouseEvents(WdInstance* wd, const WdMouseInput* input);
void WdBacklogFree(WdInstance* wd, WdBacklog* backlog);
void WdHandleMousePosition(WdInstance* wd, const uint8_t* payload, uint16_t length);
void WdHandlePointerVisible(WdInstance* wd, const uint8_t* payload, uint16_t length);

// ---- text mode (wdtext.cc)
void WdTextModesInit(WdInstance* wd);
// The offered video-mode rows: into `rows` (room for `room`), their count to `count`.
// ERR_BUFFER_TOO_SMALL with the count when `room` is short; rows null and room 0 only counts.
Status WdModeList(WdInstance* wd, WdVideoModeRow* rows, uint16_t room, uint16_t* count);
void WdSetTextMode(WdInstance* wd, uint16_t index);
void WdTakeScreenBack(WdInstance* wd);
// The text mode may have changed: the screen's geometry is asked again before its next use.
void WdScreenChanged(WdInstance* wd);
void WdBeepPoll(WdInstance* wd);
void WdBeepStop(WdInstance* wd);
// The handler of each text-mode and mode command (codes 0x10 to 0x2E, 0x33 to 0x36), made for
// each code the receive command table names (wdtext.cc), so that the command is known when the
// handler is called and is not told apart again.
template <uint8_t kCode>
void WdHandleTextCommand(WdInstance* wd, const uint8_t* payload, uint16_t length);

// ---- information and poll (wdinfo.cc)
Status WdPollProc(void* instance, void* argument);
Status WdQueryInformationProc(void* instance, void* argument);
Status WdSetInformationProc(void* instance, void* argument);
void WdHandleNamedData(WdInstance* wd, const uint8_t* payload, uint16_t length);
void WdHandleOutputStopped(WdInstance* wd, const uint8_t* payload, uint16_t length);
void WdNamedDataFree(WdInstance* wd);

// ---- the receive command table (wdrecv.cc)
using WdCommandHandler = void (*)(WdInstance* wd, const uint8_t* payload, uint16_t length);
struct WdReceiveCommand {
  int8_t length_code;
  WdCommandHandler handler;
};
extern const WdReceiveCommand WdReceiveCommandTable[kWdCommandCount];
