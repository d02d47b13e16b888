// The remote-display command stream: the one encoder and the one decoder of every byte format the
// WinStation driver exchanges with the server. The client (WSDRV) and the project's test server
// both use these routines, so each format is written and read in exactly one place.
//
// The stream is a sequence of commands: one command byte, then, according to the command's
// length code, nothing, a fixed number of bytes, a 1-byte length and that many bytes, or a 2-byte
// little-endian length and that many bytes. Every multi-byte field is little-endian.
//
// Conventions: encoders append to a WdWriter (a bounded byte buffer; a write that does not fit
// sets its overflow flag and writes nothing), decoders take a payload (the bytes after the
// command byte and its length field) and its length and return false when the payload is too
// short for the record; they never read past the length they are given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/drvinfo.h"
#include "engine/status.h"

// ---------------------------------------------------------------------------------------------
// Command codes (the same values in both directions).
inline constexpr uint8_t WDCMD_INIT_REQUEST = 0x00;
inline constexpr uint8_t WDCMD_MODULE_INFO = 0x01;
inline constexpr uint8_t WDCMD_INIT_RESPONSE = 0x02;
inline constexpr uint8_t WDCMD_ANSWER_MODE = 0x03;
inline constexpr uint8_t WDCMD_INIT_CONFIRM = 0x04;
inline constexpr uint8_t WDCMD_TERMINATE = 0x05;
inline constexpr uint8_t WDCMD_OUTPUT_STOP_REQUEST = 0x07;
inline constexpr uint8_t WDCMD_OUTPUT_STOPPED = 0x08;
inline constexpr uint8_t WDCMD_OUTPUT_RESUME = 0x09;
inline constexpr uint8_t WDCMD_KEYBOARD = 0x0A;
inline constexpr uint8_t WDCMD_KEYBOARD_MULTI = 0x0B;
inline constexpr uint8_t WDCMD_MOUSE = 0x0D;
inline constexpr uint8_t WDCMD_MOUSE_MULTI = 0x0E;
inline constexpr uint8_t WDCMD_MOUSE_MULTI_LONG = 0x0F;
inline constexpr uint8_t WDCMD_CLEAR_SCREEN = 0x10;
inline constexpr uint8_t WDCMD_CLEAR_LINE_END = 0x12;
inline constexpr uint8_t WDCMD_TEXT_STRING_SHORT = 0x14;
inline constexpr uint8_t WDCMD_TEXT_STRING = 0x15;
inline constexpr uint8_t WDCMD_TEXT_STRING_LONG = 0x16;
inline constexpr uint8_t WDCMD_TEXT_STRING_ATTR = 0x17;
inline constexpr uint8_t WDCMD_TEXT_STRING_ATTR_LONG = 0x18;
inline constexpr uint8_t WDCMD_REPEAT_CELL = 0x19;
inline constexpr uint8_t WDCMD_REPEAT_CELL_LONG = 0x1A;
inline constexpr uint8_t WDCMD_BEEP = 0x1B;
inline constexpr uint8_t WDCMD_MOUSE_POSITION = 0x1C;
inline constexpr uint8_t WDCMD_POINTER_VISIBLE = 0x1D;
inline constexpr uint8_t WDCMD_SET_CURSOR_POS = 0x1E;
inline constexpr uint8_t WDCMD_SET_CURSOR_ROW = 0x1F;
inline constexpr uint8_t WDCMD_SET_CURSOR_COLUMN = 0x20;
inline constexpr uint8_t WDCMD_CURSOR_SIZE = 0x21;
inline constexpr uint8_t WDCMD_SCROLL_SCREEN_UP = 0x22;
inline constexpr uint8_t WDCMD_SCROLL_UP_RECT = 0x23;
inline constexpr uint8_t WDCMD_SCROLL_DOWN_RECT = 0x24;
inline constexpr uint8_t WDCMD_SCROLL_LEFT_RECT = 0x25;
inline constexpr uint8_t WDCMD_SCROLL_RIGHT_RECT = 0x26;
inline constexpr uint8_t WDCMD_SCROLL_UP = 0x27;
inline constexpr uint8_t WDCMD_SCROLL_DOWN = 0x28;
inline constexpr uint8_t WDCMD_SCROLL_LEFT = 0x29;
inline constexpr uint8_t WDCMD_SCROLL_RIGHT = 0x2A;
inline constexpr uint8_t WDCMD_SCROLL_UP_COUNT = 0x2B;
inline constexpr uint8_t WDCMD_SCROLL_DOWN_COUNT = 0x2C;
inline constexpr uint8_t WDCMD_SCROLL_LEFT_COUNT = 0x2D;
inline constexpr uint8_t WDCMD_SCROLL_RIGHT_COUNT = 0x2E;
inline constexpr uint8_t WDCMD_VC_WRITE_SHORT = 0x2F;
inline constexpr uint8_t WDCMD_VC_WRITE = 0x30;
inline constexpr uint8_t WDCMD_VC_WRITE_LONG = 0x31;
inline constexpr uint8_t WDCMD_VC_CREDIT = 0x32;
inline constexpr uint8_t WDCMD_GRAPHICS_MODE = 0x33;
inline constexpr uint8_t WDCMD_TEXT_MODE = 0x34;
inline constexpr uint8_t WDCMD_SET_ATTRIBUTE = 0x35;
inline constexpr uint8_t WDCMD_SET_VIDEO_MODE = 0x36;
inline constexpr uint8_t WDCMD_LOCK_KEY_STATE = 0x37;
inline constexpr uint8_t WDCMD_VC_CONTROL = 0x38;
inline constexpr uint8_t WDCMD_SET_CLIENT_FLAG = 0x39;
inline constexpr uint8_t WDCMD_NAMED_DATA = 0x3B;

// Codes 0x00 to 0x3B exist; a command byte of kWdCommandCount or more is no command.
inline constexpr uint8_t kWdCommandCount = 60;

// Length codes.
inline constexpr int8_t kWdLengthWord = -2;  // a 16-bit length and that many bytes follow
inline constexpr int8_t kWdLengthByte = -1;  // an 8-bit length and that many bytes follow
inline constexpr int8_t kWdLengthNone = 0;   // no data; n > 0: exactly n bytes follow

// The length code of every command as the client's receive table has it (the client parses the
// server's stream with this table, and the table also gives the lengths of the client's own
// commands, with the one exception below).
inline constexpr int8_t kWdCommandLengths[kWdCommandCount] = {
    -2, -2, -2, -1, -2, -1, -2, 0,   // 00..07
    0,  0,  1,  -1, -2, 5,  -1, -2,  // 08..0F
    1,  0,  3,  0,  1,  -1, -2, -1,  // 10..17
    -2, 5,  6,  4,  4,  1,  2,  1,   // 18..1F
    1,  1,  1,  7,  7,  7,  7,  0,   // 20..27
    0,  0,  0,  1,  1,  1,  1,  2,   // 28..2F
    -1, -2, 3,  -1, -1, 1,  3,  1,   // 30..37
    2,  -2, 0,  -2,                  // 38..3B
};

// Which stream a parser reads: the server's (as the client reads it) or the client's (as the
// server reads it). The client sends WDCMD_SET_CLIENT_FLAG as its command byte and one byte,
// although the receive table gives it a 16-bit length; everything else is the same table.
enum WdDirection : uint8_t {
  kWdFromServer = 0,
  kWdFromClient = 1,
};

// The length code of `code` in a stream of `direction`; only for code < kWdCommandCount.
constexpr int8_t WdCommandLengthCode(WdDirection direction, uint8_t code) {
  if (direction == kWdFromClient && code == WDCMD_SET_CLIENT_FLAG) return 1;
  return kWdCommandLengths[code];
}

// The command's name ("WDCMD_INIT_REQUEST", ...), or nullptr for an unnamed code or a code of 60
// and above. For logs and test output.
const char* WdCommandName(uint8_t code);

// ---------------------------------------------------------------------------------------------
// The detect string: 0x7F 0x7F 'Z' 'R' 'A' 0x00. Each side sends it in the byte stream before
// the protocol starts and watches for the other's.
inline constexpr uint8_t kWdDetectString[6] = {0x7F, 0x7F, 'Z', 'R', 'A', 0x00};
inline constexpr uint16_t kWdDetectStringSize = 6;

// The TTY-phase scanner: feeds one byte at a time. A byte 0x7F starts a match; while matching, a
// byte equal to the next byte of the string advances it and any other byte ends the match
// without being tried as a new start. The state survives between chunks.
struct WdDetectMatch {
  uint8_t matching;  // 0 no match in progress, 1 matching
  uint8_t index;     // bytes of the string matched so far
};
enum WdDetectResult : uint8_t {
  kWdDetectOutside = 0,  // the byte is not part of a match attempt
  kWdDetectStarted = 1,  // the byte (0x7F) started a match
  kWdDetectMatched = 2,  // the byte advanced a match in progress
  kWdDetectBroken = 3,   // the byte ended a match in progress (the bytes matched so far are void)
  kWdDetectFound = 4,    // the byte completed the string; the match is reset
};
WdDetectResult WdDetectStep(WdDetectMatch* match, uint8_t byte);

// ---------------------------------------------------------------------------------------------
// The stream parser: splits a stream into commands by their length codes and gathers each
// payload in a buffer, across any number of chunks. States: 0 read a command byte, 1 read an
// 8-bit length, 2 and 3 the low and high byte of a 16-bit length, 4 gather the payload.
//
// - A command byte of 60 or more is dropped (state stays 0).
// - A length (8-bit or 16-bit) above `limit`, or any length above the buffer's capacity, drops
//   the command: the parser goes back to state 0 and reads the bytes that follow as commands.
// - A length of 0 dispatches at once with the empty buffer.
// - A whole detect string in command position (the other side sending it again after the
//   protocol has started) is skipped: its bytes 7F 7F 5A 52 41 are no command codes, and its
//   closing 00 is not read as WDCMD_INIT_REQUEST.
struct WdStreamParser {
  uint8_t state;
  uint8_t command;
  uint16_t length;
  uint8_t detect_index;  // bytes of a detect string seen in command position
};

// The receive buffer a parser gathers payloads in.
struct WdReceiveArea {
  uint8_t* buffer;    // `capacity` bytes
  uint16_t capacity;  // bytes the buffer holds
  uint16_t limit;     // the longest variable-length payload accepted (at most `capacity`)
  uint16_t gathered;  // bytes of the current payload gathered so far
};

// Called for each complete command: payload null and length 0 for a command without data, else
// the payload and its length. A payload that lies whole in the bytes fed is passed where it lies;
// one split over feeds is gathered and passed in the receive buffer. Either is valid only during
// the call. Returning false stops the feed after this command.
using WdCommandSink = bool (*)(void* context, uint8_t command, const uint8_t* payload,
                               uint16_t length);

void WdParserReset(WdStreamParser* parser);
// Feeds `length` bytes. Returns the number of bytes consumed (all, unless the sink stopped it).
uint32_t WdParserFeed(WdStreamParser* parser, WdDirection direction, WdReceiveArea* area,
                      const uint8_t* data, uint32_t length, WdCommandSink sink, void* context);

// ---------------------------------------------------------------------------------------------
// The bounded writer every encoder appends to.
struct WdWriter {
  uint8_t* data;
  uint32_t capacity;
  uint32_t length;
  bool overflow;  // set when a write did not fit (nothing of that write is stored)
};
void WdWriterInit(WdWriter* writer, uint8_t* buffer, uint32_t capacity);
bool WdPutBytes(WdWriter* writer, const void* bytes, uint32_t count);
bool WdPutU8(WdWriter* writer, uint8_t value);
bool WdPutU16(WdWriter* writer, uint16_t value);
bool WdPutU32(WdWriter* writer, uint32_t value);

// Little-endian field access for decoders (the caller checks the bounds).
inline uint16_t WdGetU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t WdGetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void WdSetU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WdSetU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The header of a command (its byte and, by its length code in `direction`, its length field)
// for a payload of `payload_length` bytes, into `out` (at most 3 bytes). Returns the header's
// size, or 0 when the code is no command or the length does not fit its length code (a fixed
// length must be met exactly; an 8-bit length is at most 255).
uint16_t WdCommandHeader(WdDirection direction, uint8_t code, uint16_t payload_length,
                         uint8_t out[3]);
// A whole command: header and payload. False (and nothing written) when the header is refused
// or the writer has no room.
bool WdPutCommand(WdWriter* writer, WdDirection direction, uint8_t code, const void* payload,
                  uint16_t payload_length);

// ---------------------------------------------------------------------------------------------
// Module information records.
//
// The 36-byte head every module fills (DriverModuleInfo):
//   +0 total length (16), +2 modules still to come after this one (8), +3 module class (8),
//   +4 version low (8), +5 version high (8), +6 module file name (13 bytes),
//   +19 host-side module name (9 bytes, NUL-terminated), +28 file time (16), +30 file date (16),
//   +32 file size (32).
inline constexpr uint16_t kDriverModuleInfoHeadSize = 36;
// The module classes (byte 3) are those of engine/drvinfo.h (MODCLASS_CLIENT ... MODCLASS_HELPER).

struct DriverModuleInfoHead {
  uint16_t length;
  uint8_t remaining;
  uint8_t module_class;
  uint8_t version_low;
  uint8_t version_high;
  char file_name[13];
  char host_name[9];
  uint16_t file_time;
  uint16_t file_date;
  uint32_t file_size;
};
// Writes the head into the first 36 bytes of `out` (the names are copied NUL-padded, at most 12
// and 8 characters).
void DriverModuleInfoHeadEncode(const DriverModuleInfoHead& head,
                                uint8_t out[kDriverModuleInfoHeadSize]);
// Reads the head; false when `size` is below 36. The names are NUL-terminated in the struct.
bool DriverModuleInfoHeadDecode(const uint8_t* record, uint16_t size, DriverModuleInfoHead* head);

// WSDRV's own record (class MODCLASS_WD, versions 1 and 8, host name "WDZRA"): the head, then
//   +36 boot drive volume serial (32), +40 day (8), +41 month (8), +42 year (16),
//   +44 hour, minute, second, hundredths (8 each), +48 flags (32), +52 video-mode rows (16),
//   +54 offset of the video-mode rows (16; 82, or 0 without rows), +56 BufferLength (16),
//   +58 OutBufCountHost (16), +60 output buffers built (16), +62 all ones (32),
//   +66 client type (16), +68 zero (32), +72 channel rows (16), +74 offset of the channel rows
//   (16), +76 client-to-server power (8), +77 server-to-client power (8), +78 window (16),
//   +80 zero (16), +82 the video-mode rows (12 bytes each), then the channel rows (10 each).
inline constexpr uint16_t kWdModuleInfoFixedSize = 82;
inline constexpr uint8_t kWdModuleClass = MODCLASS_WD;
inline constexpr uint8_t kWdVersionLow = 1;
inline constexpr uint8_t kWdVersionHigh = 8;
inline constexpr char kWdHostModuleName[] = "WDZRA";
// Flags at +48.
inline constexpr uint32_t kWdInfoDisplayDriver = 0x01;  // a virtual driver is on channel 9
inline constexpr uint32_t kWdInfoMouse = 0x02;          // a mouse is present
inline constexpr uint32_t kWdInfoDoubleClick = 0x04;    // a double-click time is configured

// A video-mode row (12 bytes): mode id, columns, rows, horizontal pixels, vertical pixels (16
// each), character width, character height (8 each).
inline constexpr uint16_t kWdVideoModeRowSize = 12;
struct WdVideoModeRow {
  uint16_t id;
  uint16_t columns;
  uint16_t rows;
  uint16_t horizontal_pixels;
  uint16_t vertical_pixels;
  uint8_t char_width;
  uint8_t char_height;
};
void WdVideoModeRowEncode(const WdVideoModeRow& row, uint8_t out[kWdVideoModeRowSize]);
void WdVideoModeRowDecode(const uint8_t in[kWdVideoModeRowSize], WdVideoModeRow* row);

// A channel row (10 bytes): the channel name as an 8-byte field (up to 7 characters,
// NUL-padded), the channel number (16).
inline constexpr uint16_t kWdChannelRowSize = 10;
inline constexpr uint16_t kWdChannelNameSize = 8;
inline constexpr uint16_t kWdChannelCount = 32;
struct WdChannelRow {
  char name[kWdChannelNameSize];  // as on the wire: NUL-terminated within the 8 bytes
  uint16_t number;
};
void WdChannelRowEncode(const WdChannelRow& row, uint8_t out[kWdChannelRowSize]);
void WdChannelRowDecode(const uint8_t in[kWdChannelRowSize], WdChannelRow* row);

inline constexpr uint16_t kWdMaxVideoModeRows = 16;
struct WdModuleInfo {
  DriverModuleInfoHead head;  // length is set by the encoder
  uint32_t volume_serial;
  uint8_t day, month;
  uint16_t year;
  uint8_t hour, minute, second, hundredths;
  uint32_t flags;
  uint16_t buffer_length;
  uint16_t out_buf_count_host;
  uint16_t out_buf_built;
  uint16_t client_type;
  uint8_t client_to_server_power;
  uint8_t server_to_client_power;
  uint16_t window;
  uint16_t video_mode_count;  // at most kWdMaxVideoModeRows
  WdVideoModeRow video_modes[kWdMaxVideoModeRows];
  uint16_t channel_count;  // at most kWdChannelCount
  WdChannelRow channels[kWdChannelCount];
};
// Bytes the record of `info` takes: 82 + 12 per video row + 10 per channel row.
uint16_t WdModuleInfoSize(const WdModuleInfo& info);
// Writes the record (zero-filled first; +0 gets its length). ERR_BUFFER_TOO_SMALL (with the size
// needed in `needed`) when `size` is short, ERR_INVALID_PARAMETER for row counts above the caps.
Status WdModuleInfoEncode(const WdModuleInfo& info, uint8_t* out, uint16_t size, uint16_t* needed);
// Reads a record of `size` bytes (the command's payload). False when it is shorter than 82 bytes,
// its class is not MODCLASS_WD, or a row offset or count points outside it or above the caps.
bool WdModuleInfoDecode(const uint8_t* record, uint16_t size, WdModuleInfo* info);

// ---------------------------------------------------------------------------------------------
// The start-up handshake.

// WDCMD_INIT_REQUEST from the server: the server's protocol version byte, then possibly more.
bool WdPutInitRequest(WdWriter* writer, uint8_t protocol_version, const void* extra,
                      uint16_t extra_length);
// WDCMD_MODULE_INFO from the client: one module record.
bool WdPutModuleInfo(WdWriter* writer, const uint8_t* record, uint16_t length);
// WDCMD_INIT_CONFIRM from the client: 04 00 00.
bool WdPutInitConfirm(WdWriter* writer);

// A server module record (the payload of WDCMD_INIT_RESPONSE): the head of DriverModuleInfo, +2
// the records still to come, +3 the module class. For class MODCLASS_WD:
//   +6 the server's WinStation-driver version (8), +18 offset of the NUL-terminated host name
//   from the record's start (16; 0 = none), +24 flags (8; bit 0: the server has the feature
//   client type 257 needs), +26 client-to-server power (8), +27 server-to-client power (8),
//   +28 compressor parameter (16).
// Records of class MODCLASS_PD are opaque to WSDRV (byte 8 names the protocol driver type).
inline constexpr uint16_t kWdServerRecordMinSize = 30;  // through +29
inline constexpr uint16_t kWdHostNameMax = 64;          // characters kept of the host name
inline constexpr uint8_t kWdServerFeatureFlag = 0x01;
struct WdServerWdRecord {
  uint8_t remaining;
  uint8_t wd_version;
  uint8_t flags;
  uint8_t client_to_server_power;
  uint8_t server_to_client_power;
  uint16_t compressor_parameter;
  bool has_host_name;
  char host_name[kWdHostNameMax + 1];
};
// Encodes a class-2 record: a 36-byte head (+0 its length, +3 class 2) with the fields above, the
// host name (when present) at +36 with its NUL.
bool WdServerWdRecordEncode(WdWriter* writer, const WdServerWdRecord& record);
// The record's class and the count still to come, when it is at least 4 bytes long.
bool WdServerRecordClass(const uint8_t* record, uint16_t size, uint8_t* module_class,
                         uint8_t* remaining);
// Decodes a class-2 record of `size` bytes (the command's payload). A field beyond the record
// reads as 0; the host name counts only when its offset lies inside the record, and it is read up
// to its NUL, the record's end or kWdHostNameMax characters, whichever comes first. False when
// the record is shorter than 4 bytes or not of class MODCLASS_WD.
bool WdServerWdRecordDecode(const uint8_t* record, uint16_t size, WdServerWdRecord* out);
// A class-4 record: the head with +2 remaining, +3 class 4 and +8 the protocol driver type,
// followed by `data` (the driver's own bytes from +36 on).
bool WdServerPdRecordEncode(WdWriter* writer, uint8_t remaining, uint8_t pd_type, const void* data,
                            uint16_t data_length);
// WDCMD_INIT_RESPONSE with a record already encoded.
bool WdPutInitResponse(WdWriter* writer, const uint8_t* record, uint16_t length);

// ---------------------------------------------------------------------------------------------
// Session control.

// WDCMD_TERMINATE: 05 01 code. Code 1 asks to end the session; code 2 acknowledges.
inline constexpr uint8_t kWdTerminateRequest = 1;
inline constexpr uint8_t kWdTerminateAck = 2;
bool WdPutTerminate(WdWriter* writer, uint8_t code);
// The code of a terminate payload; false when it is empty.
bool WdDecodeTerminate(const uint8_t* payload, uint16_t length, uint8_t* code);

bool WdPutOutputStopRequest(WdWriter* writer);  // 07
bool WdPutOutputStopped(WdWriter* writer);      // 08 (server)
bool WdPutOutputResume(WdWriter* writer);       // 09
// WDCMD_SET_CLIENT_FLAG as the client sends it: 39 and one byte.
bool WdPutSetClientFlag(WdWriter* writer, uint8_t on);
// WDCMD_ANSWER_MODE (server): 03, an 8-bit length and data that the client does not use.
bool WdPutAnswerMode(WdWriter* writer);

// ---------------------------------------------------------------------------------------------
// Keyboard and mouse (client to server).

// The release-keys string sent when the user leaves the session screen.
inline constexpr uint8_t kWdReleaseKeys[8] = {0xB8, 0xE0, 0xB8, 0x9D, 0xE0, 0x9D, 0xAA, 0xB6};
inline constexpr uint16_t kWdMaxKeysPerCommand = 255;
// The header of a key command for `count` scan codes (1 to 255): 0A for one code, 0B count for
// more. Returns its size (1 or 2), 0 for a count outside 1..255.
uint16_t WdKeyboardHeader(uint16_t count, uint8_t out[2]);
bool WdPutKeys(WdWriter* writer, const uint8_t* codes, uint16_t count);

// A mouse event on the wire (5 bytes): x (16), y (16) in the 0..65535 scale, flags (8).
inline constexpr uint16_t kWdMouseEventSize = 5;
struct WdMouseEvent {
  uint16_t x;
  uint16_t y;
  uint8_t flags;
};
void WdMouseEventEncode(const WdMouseEvent& event, uint8_t out[kWdMouseEventSize]);
void WdMouseEventDecode(const uint8_t in[kWdMouseEventSize], WdMouseEvent* event);
// The largest event count one mouse command carries (its 16-bit byte count).
inline constexpr uint16_t kWdMaxMouseEventsPerCommand = 65535 / kWdMouseEventSize;
// The header of a mouse command for `count` events: 0D for one event, 0E and an 8-bit byte count
// below 256 bytes, else 0F and a 16-bit byte count. Returns its size (1 to 3), 0 for a count of 0
// or above kWdMaxMouseEventsPerCommand.
uint16_t WdMouseHeader(uint16_t count, uint8_t out[3]);
bool WdPutMouseEvents(WdWriter* writer, const WdMouseEvent* events, uint16_t count);
// The events of a WDCMD_MOUSE / _MULTI / _MULTI_LONG payload: `length` must be a multiple of 5.
// Returns the number of events stored (at most `room`), or -1 for a malformed length.
int WdDecodeMouseEvents(const uint8_t* payload, uint16_t length, WdMouseEvent* events,
                        uint16_t room);

// WDCMD_LOCK_KEY_STATE: 37 and the bits Scroll Lock 0x10, Num Lock 0x20, Caps Lock 0x40.
inline constexpr uint8_t kWdLockScroll = 0x10;
inline constexpr uint8_t kWdLockNum = 0x20;
inline constexpr uint8_t kWdLockCaps = 0x40;
bool WdPutLockKeyState(WdWriter* writer, uint8_t bits);

// ---------------------------------------------------------------------------------------------
// Virtual channels (both directions).

// The header of a data packet of `length` data bytes on `channel`: L = length + 1; L at most 2
// gives 2F channel; L below 256 gives 30 L channel; else 31 L-low L-high channel. Returns its
// size (2 to 4), 0 for a length of 0 or above 65534.
uint16_t WdVcWriteHeader(uint8_t channel, uint16_t length, uint8_t out[4]);
bool WdPutVcWrite(WdWriter* writer, uint8_t channel, const void* data, uint16_t length);
// The channel and the data of a 2F/30/31 payload; false when it is empty.
bool WdDecodeVcWrite(const uint8_t* payload, uint16_t length, uint8_t* channel,
                     const uint8_t** data, uint16_t* data_length);

// WDCMD_VC_CREDIT: 32 channel count-low count-high.
inline constexpr uint16_t kWdVcCreditSize = 4;
bool WdPutVcCredit(WdWriter* writer, uint8_t channel, uint16_t count);
bool WdDecodeVcCredit(const uint8_t* payload, uint16_t length, uint8_t* channel, uint16_t* count);
// WDCMD_VC_CONTROL (server): 38 channel value.
bool WdPutVcControl(WdWriter* writer, uint8_t channel, uint8_t value);
bool WdDecodeVcControl(const uint8_t* payload, uint16_t length, uint8_t* channel, uint8_t* value);

// ---------------------------------------------------------------------------------------------
// Named data (server): an 8-byte name (NUL-padded), then the data.
inline constexpr uint16_t kWdNamedDataNameSize = 8;
bool WdPutNamedData(WdWriter* writer, const char* name, const void* data, uint16_t length);
// The name (NUL-terminated in `name`) and the data; false when the payload is shorter than 8.
bool WdDecodeNamedData(const uint8_t* payload, uint16_t length, char name[kWdNamedDataNameSize + 1],
                       const uint8_t** data, uint16_t* data_length);

// ---------------------------------------------------------------------------------------------
// Text-mode screen commands and pointer commands (server to client).

bool WdPutClearScreen(WdWriter* writer, uint8_t attribute);
bool WdPutClearLineEnd(WdWriter* writer, uint8_t row, uint8_t column, uint8_t attribute);
// A string at the cursor: 14 for one character, 15 (8-bit length) up to 255, else 16.
bool WdPutTextString(WdWriter* writer, const void* text, uint16_t length);
// A string with attribute at a position: 17 (8-bit length) when 3 + length is at most 255, else
// 18. The payload is row, column, attribute, text.
bool WdPutTextStringAttr(WdWriter* writer, uint8_t row, uint8_t column, uint8_t attribute,
                         const void* text, uint16_t length);
// One cell repeated: 19 count(8) row column character attribute; 1A with a 16-bit count.
bool WdPutRepeatCell(WdWriter* writer, uint8_t count, uint8_t row, uint8_t column,
                     uint8_t character, uint8_t attribute);
bool WdPutRepeatCellLong(WdWriter* writer, uint16_t count, uint8_t row, uint8_t column,
                         uint8_t character, uint8_t attribute);
bool WdPutBeep(WdWriter* writer, uint16_t frequency_hz, uint16_t duration_ms);
bool WdPutMousePosition(WdWriter* writer, uint16_t x, uint16_t y);
bool WdPutPointerVisible(WdWriter* writer, uint8_t visible);
bool WdPutSetCursorPos(WdWriter* writer, uint8_t row, uint8_t column);
bool WdPutSetCursorRow(WdWriter* writer, uint8_t row);
bool WdPutSetCursorColumn(WdWriter* writer, uint8_t column);
bool WdPutCursorSize(WdWriter* writer, uint8_t percent);
bool WdPutScrollScreenUp(WdWriter* writer, uint8_t attribute);
// 23..26: the region (top, left, bottom, right), the fill character and attribute, the count.
struct WdScrollRect {
  uint8_t top, left, bottom, right;
  uint8_t character, attribute;
  uint8_t count;
};
bool WdPutScrollRect(WdWriter* writer, uint8_t code, const WdScrollRect& rect);
// 27..2A (no data) and 2B..2E (a count).
bool WdPutScroll(WdWriter* writer, uint8_t code);
bool WdPutScrollCount(WdWriter* writer, uint8_t code, uint8_t count);
bool WdPutSetAttribute(WdWriter* writer, uint8_t attribute);
// 36 index and two unused bytes (0).
bool WdPutSetVideoMode(WdWriter* writer, uint8_t index);
// 33 and 34 with an 8-bit length and `length` bytes of data that the client does not use.
bool WdPutGraphicsMode(WdWriter* writer, const void* data, uint8_t length);
bool WdPutTextMode(WdWriter* writer, const void* data, uint8_t length);

// Decoded payloads of the fixed-layout server commands; each false when the payload is short.
struct WdRepeatCell {
  uint16_t count;
  uint8_t row, column, character, attribute;
};
bool WdDecodeRepeatCell(const uint8_t* payload, uint16_t length, WdRepeatCell* out);      // 19
bool WdDecodeRepeatCellLong(const uint8_t* payload, uint16_t length, WdRepeatCell* out);  // 1A
bool WdDecodeScrollRect(const uint8_t* payload, uint16_t length, WdScrollRect* out);      // 23..26
struct WdBeep {
  uint16_t frequency_hz;
  uint16_t duration_ms;
};
bool WdDecodeBeep(const uint8_t* payload, uint16_t length, WdBeep* out);
struct WdMousePosition {
  uint16_t x, y;
};
bool WdDecodeMousePosition(const uint8_t* payload, uint16_t length, WdMousePosition* out);
// 17/18: the position, attribute and text (length - 3 bytes); false when shorter than 3.
struct WdTextAttr {
  uint8_t row, column, attribute;
  const uint8_t* text;
  uint16_t text_length;
};
// Made part of its caller: every text string with an attribute is decoded on the receive path.
inline bool WdDecodeTextStringAttr(const uint8_t* payload, uint16_t length, WdTextAttr* out) {
  if (payload == nullptr || length < 3) return false;
  out->row = payload[0];
  out->column = payload[1];
  out->attribute = payload[2];
  out->text = payload + 3;
  out->text_length = static_cast<uint16_t>(length - 3);
  return true;
}
