// The test server's session: receive path (TTY scan, command parser, reducer), the scenario's
// step machine and the output queue.
#include "testserver/session.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "pd/cipherserver.h"
#include "pd/framing.h"
#include "pd/pktcompwire.h"
#include "pd/reliableend.h"
#include "reducerlink.h"
#include "testserver/keymap.h"
#include "testserver/pnencoder.h"

namespace {

inline constexpr uint32_t kOutCapacity = 512 * 1024;
inline constexpr uint32_t kMaxWrites = 8192;
// A step starts only when the queue has this much room: the longest command (3 + 65535 bytes),
// its reducer blocks' headers, and room for the answers the receive path queues by itself.
inline constexpr uint32_t kStepRoom = 72 * 1024;
inline constexpr uint32_t kStepWrites = 128;
inline constexpr uint16_t kReceiveCapacity = 65535;
inline constexpr uint16_t kDefaultBufferLength = 2048;
// Framing: the payload of each frame the server sends stays within what the smallest receive
// buffer a client keeps for a frame holds; a frame from the client may be as long as this buffer.
inline constexpr uint32_t kFramePayload = 256;
inline constexpr uint16_t kFrameReceiveCapacity = 4096;
// Reliable delivery: the windows of a client with the default buffer counts, and the buffers the
// server keeps frames in until they are acknowledged.
inline constexpr uint16_t kReliableWindow = 6;
inline constexpr uint16_t kReliableBuffers = 64;
inline constexpr uint64_t kMsPerDay = 86400000;
inline constexpr uint64_t kDetectRepeatMs = 2000;
inline constexpr uint64_t kReliableTick = 20;  // how often its timers are looked at
// Compression: each packet the server sends fits one buffer of a client's transport (512
// bytes), or one frame on a framed line.
inline constexpr uint32_t kPacketSize = 512;
// Room for one write's frames: every byte escaped (an encryption packet's type byte too), and
// each frame's flags and CRC.
inline constexpr uint32_t kFramedCapacity =
    2 * kStepRoom + 8 * (kStepRoom / (kFramePayload - 1) + 1);

struct Write {
  uint32_t remaining;
  bool split;
};

struct KeyEvent {
  uint8_t code;  // as received (bit 7 set for a release)
  bool extended;
  uint8_t text_length;  // what the echo writes for it (TsKeyText), 0 for nothing
  char text[kTsKeyTextMax + 1];
};

// Text-mode sizes by mode index, for the cursor the server keeps track of.
struct ModeSize {
  uint16_t columns, rows;
};
constexpr ModeSize kModeSizes[] = {{40, 25},  {80, 25},  {80, 43},  {80, 50}, {80, 60},
                                   {132, 25}, {132, 43}, {132, 50}, {132, 60}};

}  // namespace

struct TsSession {
  const TsScenario* scenario;
  TsSessionOptions options;
  uint64_t now;
  bool started;
  uint8_t end;
  bool end_ok;
  // Step machine.
  uint32_t step;
  uint32_t repetition;  // repetitions of the current step done
  bool armed;           // the current wait has its deadline
  uint64_t deadline;
  uint32_t echoed;  // characters the current echo step wrote
  // The current vc-random step: bytes sent so far and its two generators.
  uint32_t random_sent;
  uint32_t random_data, random_size;
  uint32_t random_writes;
  bool split;
  // Handshake.
  uint8_t stage;
  bool modules_done;
  uint8_t next_remaining;  // what the next module record's count should be
  bool terminate_sent;
  // Receive.
  WdDetectMatch detect;
  WdStreamParser parser;
  WdReceiveArea area;
  bool switch_to_reducer;  // the confirm was parsed: the rest of the stream is reducer blocks
  uint8_t receive_buffer[kReceiveCapacity];
  // Reducer.
  TsCompressor* compressor;
  TsExpander* expander;
  uint32_t block_payload;  // raw bytes per block of the server's stream
  uint8_t block[kTsMaxBlock];
  // Events the steps wait for.
  KeyEvent keys[kTsKeyQueue];
  uint32_t key_head, key_count;
  bool shift_left, shift_right, ctrl_left, ctrl_right, alt_left, alt_right, caps, num;
  bool extended_prefix;
  uint8_t alt_code;  // the character code typed on the keypad while Alt is held, 0 for none
  uint32_t pending_mouse, pending_stop, pending_resume, pending_flag;
  uint32_t pending_vc[kWdChannelCount];
  // The client's cursor as the server's commands leave it.
  uint8_t mode_index;
  uint16_t cursor_row, cursor_column;
  // With repaint on: the screen commands sent since the last clear or mode change, sent again
  // when the client resumes the server's output (it showed its own screen meanwhile).
  uint8_t repaint[16384];
  uint32_t repaint_length;
  bool repaint_lost;  // more was drawn than the record holds
  // Output.
  uint32_t out_begin, out_end;
  uint8_t out[kOutCapacity];
  Write writes[kMaxWrites];
  uint32_t write_head, write_count;
  uint8_t scratch[70000];
  // Framing.
  FramingReceiver frame_receiver;
  uint8_t frame_buffer[kFrameReceiveCapacity];
  uint8_t framed[kFramedCapacity];
  uint32_t framed_length;
  // Reliable delivery (on a framed line): the server's end of the client's ACKLINK, or null.
  ReliableEnd* reliable;
  uint64_t detect_again;  // when the detect string goes again (framed line, client not seen)
  uint8_t reliable_framed[2 * (kFramePayload + kReliableHeaderMax) + 6];
  uint32_t reliable_framed_length;
  // Encryption: on when the init response named the encryption driver's type; from the client's
  // confirmation on, both directions are that driver's packets.
  bool cipher_on;
  bool cipher_packets;
  bool cipher_asked;  // the current cipher step has sent its packet
  CipherServerEnd cipher;
  uint8_t cipher_packet[kFramePayload];
  uint8_t cipher_opened[kReceiveCapacity];
  // Compression.
  bool client_compresses;  // the client's module list holds PKTCOMP, not turned off
  bool switch_to_packets;  // the confirm was parsed: the rest of the stream is packets
  PktCompEnd pktcomp;
  PktCompCompressorBlock pktcomp_compressor;
  PktCompExpanderBlock pktcomp_expander;
  uint8_t packet[kPacketSize];
  uint8_t expanded[kReceiveCapacity];
  TsReport report;
};

namespace {

void Log(TsSession* s, const char* format, ...) {
  if (s->options.log == nullptr) return;
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  s->options.log(s->options.log_context, line);
}

const TsStep* CurrentStep(const TsSession* s) {
  return s->step < s->scenario->step_count ? &s->scenario->steps[s->step] : nullptr;
}

uint32_t CurrentLine(const TsSession* s) {
  const TsStep* step = CurrentStep(s);
  return step != nullptr ? step->line : 0;
}

void End(TsSession* s, uint8_t end, bool ok) {
  if (s->end != kTsRunning) return;
  s->end = end;
  s->end_ok = ok;
  Log(s, "session ended: %s at line %u (%s)", TsEndName(end), CurrentLine(s),
      ok ? "as the scenario says" : "failed");
  if (s->reliable != nullptr) {
    Log(s, "reliable delivery: %u frames sent, %u of them again", s->reliable->frames_sent(),
        s->reliable->frames_resent());
  }
}

void ProtocolError(TsSession* s, const char* format, ...) {
  ++s->report.protocol_errors;
  if (s->options.log == nullptr) return;
  char text[400];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Log(s, "protocol error: %s", text);
}

// ---------------------------------------------------------------------------------------------
// Output queue.

uint32_t OutFree(const TsSession* s) {
  return kOutCapacity - (s->out_end - s->out_begin);
}

// The bytes of one packet the server sends, header included; an encryption packet's type byte
// takes one of them.
uint32_t PacketSize(const TsSession* s) {
  return (s->options.framing ? kFramePayload : kPacketSize) - (s->cipher_packets ? 1 : 0);
}

bool HasRoom(const TsSession* s) {
  const uint32_t room = s->options.framing ? kFramedCapacity : kStepRoom;
  // With compression each packet is a write of its own.
  const uint32_t writes =
      s->report.compression ? kStepWrites + kStepRoom / (PacketSize(s) - 1) : kStepWrites;
  // With reliable delivery what the window does not let out yet waits in its end's backlog,
  // which is bounded here as the queue is: a long stream goes out as the client acknowledges.
  const bool backlog_room = s->reliable == nullptr || s->reliable->backlog() < kStepRoom;
  return OutFree(s) >= room && kMaxWrites - s->write_count >= writes && backlog_room;
}

// Whether what the server sends and receives now is framed: from the client's detect string on.
bool Framed(const TsSession* s) {
  return s->options.framing && s->report.client_detected;
}

// Queues one write as it is. False (nothing queued) when the queue is full.
bool QueueRaw(TsSession* s, const uint8_t* bytes, uint32_t n) {
  if (n == 0) return true;
  if (n > OutFree(s) || s->write_count == kMaxWrites) return false;
  if (s->out_end + n > kOutCapacity) {
    memmove(s->out, s->out + s->out_begin, s->out_end - s->out_begin);
    s->out_end -= s->out_begin;
    s->out_begin = 0;
  }
  memcpy(s->out + s->out_end, bytes, n);
  s->out_end += n;
  Write& w = s->writes[(s->write_head + s->write_count) % kMaxWrites];
  w.remaining = n;
  w.split = s->split;
  ++s->write_count;
  return true;
}

Status AppendFramed(void* owner, const uint8_t* bytes, uint16_t n) {
  TsSession* s = static_cast<TsSession*>(owner);
  if (n > kFramedCapacity - s->framed_length) return ERR_BUFFER_TOO_SMALL;
  memcpy(s->framed + s->framed_length, bytes, n);
  s->framed_length += n;
  return STATUS_SUCCESS;
}

// One frame's payload: framed onto the line, or with reliable delivery handed to its end, which
// numbers it and frames it when the window allows (ReliableFrame).
Status PutFrame(TsSession* s, const uint8_t* payload, uint16_t n) {
  if (s->reliable == nullptr) return FramingEncode(payload, n, AppendFramed, s);
  s->reliable->Send(payload, n);
  return STATUS_SUCCESS;
}

// Queues one write: as it is, or once the line is framed as frames of at most kFramePayload
// bytes each. Once the encryption driver's packets run each frame is one sealed packet; without
// frames the whole write is one (the client takes each chunk it reads as a packet, so only a
// line that keeps packets apart carries them safely). False (nothing queued) when the queue is
// full.
bool QueueWrite(TsSession* s, const uint8_t* bytes, uint32_t n) {
  if (!Framed(s)) {
    if (!s->cipher_packets) return QueueRaw(s, bytes, n);
    if (n >= kFramedCapacity) return false;
    const size_t length = CipherServerSeal(&s->cipher, bytes, n, s->framed);
    return QueueRaw(s, s->framed, static_cast<uint32_t>(length));
  }
  const uint32_t payload = s->cipher_packets ? kFramePayload - 1 : kFramePayload;
  s->framed_length = 0;
  for (uint32_t at = 0; at < n;) {
    const uint16_t piece = static_cast<uint16_t>(n - at < payload ? n - at : payload);
    const uint8_t* packet = bytes + at;
    uint16_t length = piece;
    if (s->cipher_packets) {
      length = static_cast<uint16_t>(CipherServerSeal(&s->cipher, packet, piece, s->cipher_packet));
      packet = s->cipher_packet;
    }
    if (PutFrame(s, packet, length) != STATUS_SUCCESS) return false;
    at += piece;
  }
  return QueueRaw(s, s->framed, s->framed_length);
}

// Queues one packet of the server's own as it is: one frame once the line is framed.
bool QueuePacket(TsSession* s, const uint8_t* packet, uint16_t n) {
  if (!Framed(s)) return QueueRaw(s, packet, n);
  s->framed_length = 0;
  return PutFrame(s, packet, n) == STATUS_SUCCESS && QueueRaw(s, s->framed, s->framed_length);
}

// Queues bytes of the server's stream as packets, one write each: compressed behind header 1
// where the stream is short enough, else raw behind 2 (the dictionary emptied) or behind 0 while
// the compressor owes raw buffers.
bool EmitPackets(TsSession* s, const uint8_t* bytes, uint32_t n) {
  const uint32_t payload = PacketSize(s) - kPktCompHeaderSize;
  while (n > 0) {
    const uint16_t piece = static_cast<uint16_t>(n < payload ? n : payload);
    uint16_t length = 0;
    if (!PktCompTakeCompressible(&s->pktcomp, true)) {
      s->packet[0] = kPktCompRaw;
    } else if (!PktCompCompress(&s->pktcomp, bytes, piece, s->packet,
                                static_cast<uint16_t>(kPktCompHeaderSize + piece), &length)) {
      s->packet[0] = kPktCompRawReset;
    }
    if (length == 0) {
      memcpy(s->packet + kPktCompHeaderSize, bytes, piece);
      length = static_cast<uint16_t>(kPktCompHeaderSize + piece);
    } else if (s->report.packets_compressed++ == 0) {
      Log(s, "first compressed packet: %u bytes for %u", length, piece);
    }
    if (!QueueWrite(s, s->packet, length)) {
      Log(s, "output queue full: a packet was not sent; the stream is out of step");
      End(s, kTsEndFailed, false);
      return false;
    }
    bytes += piece;
    n -= piece;
  }
  return true;
}

// Queues bytes of the server's stream: one write, one reducer block per write when the server's
// direction is compressed, or packets. False when the queue is full or the compressor failed.
bool Emit(TsSession* s, const uint8_t* bytes, uint32_t n) {
  if (s->report.compression) return EmitPackets(s, bytes, n);
  if (!s->report.compress_server) {
    if (QueueWrite(s, bytes, n)) return true;
    Log(s, "output queue full: %u bytes not sent", n);
    return false;
  }
  while (n > 0) {
    const uint32_t piece = n < s->block_payload ? n : s->block_payload;
    uint32_t block_length = 0;
    if (!TsCompressBlock(s->compressor, bytes, piece, s->block, &block_length)) {
      Log(s, "the compressor refused %u bytes", piece);
      End(s, kTsEndFailed, false);
      return false;
    }
    if (!QueueWrite(s, s->block, block_length)) {
      Log(s, "output queue full: a reducer block was not sent; the stream is out of step");
      End(s, kTsEndFailed, false);
      return false;
    }
    bytes += piece;
    n -= piece;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reducer.

void StartReducers(TsSession* s) {
  const uint8_t s2c = s->report.answered_server_to_client_power;
  const uint8_t c2s = s->report.answered_client_to_server_power;
  if (s2c != 0) {
    s->compressor = TsCompressorCreate(s2c, &s->block_payload);
    if (s->compressor == nullptr) {
      Log(s, "the server's compressor did not start");
      End(s, kTsEndFailed, false);
      return;
    }
    s->report.compress_server = true;
  }
  if (c2s != 0) {
    s->expander = TsExpanderCreate();
    if (s->expander == nullptr) {
      Log(s, "no memory for the server's expander");
      End(s, kTsEndFailed, false);
      return;
    }
    s->report.compress_client = true;
    s->switch_to_reducer = true;
  }
  if (s2c != 0 || c2s != 0) {
    Log(s, "reducer running: server stream %s, client stream %s",
        s->report.compress_server ? "compressed" : "plain",
        s->report.compress_client ? "compressed" : "plain");
  }
}

// Compression runs where the client's PKTCOMP is on and the scenario sent data for its type:
// from the confirmation on, the server's reset marker first, then packets both ways.
void StartCompression(TsSession* s) {
  const TsSettings& set = s->scenario->settings;
  bool agreed = false;
  for (uint32_t i = 0; i < set.pd_count; ++i) agreed = agreed || set.pd[i].pd_type == 12;
  if (!agreed || !s->client_compresses) return;
  PktCompEndInit(&s->pktcomp, &s->pktcomp_compressor, &s->pktcomp_expander,
                 kPktCompMaxCompressDisableDefault);
  const uint8_t marker = PktCompMarker(&s->pktcomp);
  QueueWrite(s, &marker, 1);
  s->report.compression = true;
  s->switch_to_packets = true;
  Log(s, "compression running: packets both ways, the server's reset marker sent");
}

// ---------------------------------------------------------------------------------------------
// Fields of the report, for the log and the expect step.

// The value of a numeric or text field; false with the reason when the record it belongs to has
// not arrived.
bool FieldValue(const TsSession* s, uint8_t field, uint32_t* number, const char** text,
                const char** missing) {
  const TsReport& r = s->report;
  const TsClientInfo& c = r.client_info;
  const WdModuleInfo& w = r.wd_info;
  *text = nullptr;
  *number = 0;
  if (field >= kTsFieldClientLength && field <= kTsFieldClientFunctionKeys && !r.has_client_info) {
    *missing = "no client-information record arrived";
    return false;
  }
  if (field >= kTsFieldWdVersionLow && field <= kTsFieldWdVolumeSerial && !r.has_wd_info) {
    *missing = "no WinStation-driver record arrived";
    return false;
  }
  if (field >= kTsFieldDisplayWidth && field <= kTsFieldDisplayModes && !r.has_display_info) {
    *missing = "no display-driver record arrived";
    return false;
  }
  switch (field) {
    case kTsFieldModules:
      *number = r.module_count;
      break;
    case kTsFieldCompressServer:
      *number = r.compress_server ? 1 : 0;
      break;
    case kTsFieldCompressClient:
      *number = r.compress_client ? 1 : 0;
      break;
    case kTsFieldCompressPackets:
      *number = r.compression ? 1 : 0;
      break;
    case kTsFieldCipherKey:
      *number = s->cipher.receive.key_established != 0 ? 1 : 0;
      break;
    case kTsFieldCipherOff:
      *number = s->cipher.receive.off != 0 ? 1 : 0;
      break;
    case kTsFieldCipherPermanent:
      *number = s->cipher.receive.permanent != 0 ? 1 : 0;
      break;
    case kTsFieldKeys:
      *number = r.key_count;
      break;
    case kTsFieldMouse:
      *number = r.mouse_count;
      break;
    case kTsFieldLockState:
      *number = r.lock_state;
      break;
    case kTsFieldClientLength:
      *number = c.length;
      break;
    case kTsFieldClientVersionLow:
      *number = c.version_low;
      break;
    case kTsFieldClientVersionHigh:
      *number = c.version_high;
      break;
    case kTsFieldClientFlags:
      *number = c.flags;
      break;
    case kTsFieldClientLayout:
      *number = c.keyboard_layout;
      break;
    case kTsFieldClientScrambled:
      *number = c.scrambled;
      break;
    case kTsFieldClientDomain:
      *text = c.domain;
      break;
    case kTsFieldClientUser:
      *text = c.user_name;
      break;
    case kTsFieldClientPassword:
      *text = c.password;
      break;
    case kTsFieldClientDirectory:
      *text = c.client_directory;
      break;
    case kTsFieldClientWorkDirectory:
      *text = c.work_directory;
      break;
    case kTsFieldClientProgram:
      *text = c.initial_program;
      break;
    case kTsFieldClientName:
      *text = c.client_name;
      break;
    case kTsFieldClientLpt1:
      *number = c.ports[0];
      break;
    case kTsFieldClientPort1:
      *number = c.ports[1];
      break;
    case kTsFieldClientLpt2:
      *number = c.ports[2];
      break;
    case kTsFieldClientPort2:
      *number = c.ports[3];
      break;
    case kTsFieldClientLpt3:
      *number = c.ports[4];
      break;
    case kTsFieldClientPort3:
      *number = c.ports[5];
      break;
    case kTsFieldClientBuild:
      *number = c.build;
      break;
    case kTsFieldClientKeyboardTypeLow:
      *number = c.keyboard_type_low;
      break;
    case kTsFieldClientKeyboardType:
      *number = c.keyboard_type;
      break;
    case kTsFieldClientKeyboardTypeThird:
      *number = c.keyboard_type_third;
      break;
    case kTsFieldClientFunctionKeys:
      *number = c.function_keys;
      break;
    case kTsFieldWdVersionLow:
      *number = w.head.version_low;
      break;
    case kTsFieldWdVersionHigh:
      *number = w.head.version_high;
      break;
    case kTsFieldWdFlags:
      *number = w.flags;
      break;
    case kTsFieldWdVideoModes:
      *number = w.video_mode_count;
      break;
    case kTsFieldWdChannels:
      *number = w.channel_count;
      break;
    case kTsFieldWdBufferLength:
      *number = w.buffer_length;
      break;
    case kTsFieldWdOutBufsHost:
      *number = w.out_buf_count_host;
      break;
    case kTsFieldWdOutBufs:
      *number = w.out_buf_built;
      break;
    case kTsFieldWdClientType:
      *number = w.client_type;
      break;
    case kTsFieldWdClientToServerPower:
      *number = w.client_to_server_power;
      break;
    case kTsFieldWdServerToClientPower:
      *number = w.server_to_client_power;
      break;
    case kTsFieldWdWindow:
      *number = w.window;
      break;
    case kTsFieldWdVolumeSerial:
      *number = w.volume_serial;
      break;
    case kTsFieldDisplayWidth:
      *number = r.display_info.current.pairs[0].width;
      break;
    case kTsFieldDisplayHeight:
      *number = r.display_info.current.pairs[0].height;
      break;
    case kTsFieldDisplayModes:
      *number = r.display_info.capability.pair_count;
      break;
    default:
      *missing = "not a single value";
      return false;
  }
  return true;
}

void LogField(TsSession* s, uint8_t field) {
  uint32_t number = 0;
  const char* text = nullptr;
  const char* missing = nullptr;
  if (!FieldValue(s, field, &number, &text, &missing)) return;
  if (field == kTsFieldClientPassword) {
    // The password is never written to the log.
    Log(s, "  %s = (%u characters)", TsFieldName(field), static_cast<unsigned>(strlen(text)));
  } else if (text != nullptr) {
    Log(s, "  %s = \"%s\"", TsFieldName(field), text);
  } else {
    Log(s, "  %s = %u", TsFieldName(field), number);
  }
}

// Channel names compare without case and without the blanks that pad them.
bool SameChannelName(const char* a, const char* b, uint32_t b_length) {
  uint32_t a_length = static_cast<uint32_t>(strnlen(a, kWdChannelNameSize));
  while (a_length > 0 && a[a_length - 1] == ' ') --a_length;
  while (b_length > 0 && b[b_length - 1] == ' ') --b_length;
  if (a_length != b_length) return false;
  for (uint32_t i = 0; i < a_length; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

void ExpectFailed(TsSession* s, const TsStep& step, const char* format, ...) {
  ++s->report.expect_failures;
  char text[400];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Log(s, "expect failed at line %u: %s", step.line, text);
}

void Expect(TsSession* s, const TsStep& step) {
  const char* name = TsFieldName(static_cast<uint8_t>(step.a));
  const char* want_text = reinterpret_cast<const char*>(s->scenario->data + step.data);
  const int want_length = static_cast<int>(step.data_length);
  if (step.a == kTsFieldModule) {
    for (uint32_t i = 0; i < s->report.module_count && i < kTsMaxModules; ++i) {
      const DriverModuleInfoHead& h = s->report.modules[i].head;
      if (strlen(h.file_name) != step.data_length ||
          strncasecmp(h.file_name, want_text, step.data_length) != 0) {
        continue;
      }
      if (h.module_class != step.b) {
        ExpectFailed(s, step, "module \"%s\" has class %u, expected %u", h.file_name,
                     h.module_class, step.b);
      } else {
        Log(s, "expect ok at line %u: module \"%s\" class %u", step.line, h.file_name, step.b);
      }
      return;
    }
    ExpectFailed(s, step, "no module \"%.*s\" was reported", want_length, want_text);
    return;
  }
  if (step.a == kTsFieldChannel) {
    if (!s->report.has_wd_info) {
      ExpectFailed(s, step, "channel: no WinStation-driver record arrived");
      return;
    }
    const WdModuleInfo& w = s->report.wd_info;
    for (uint16_t i = 0; i < w.channel_count; ++i) {
      if (!SameChannelName(w.channels[i].name, want_text, step.data_length)) continue;
      if (w.channels[i].number != step.b) {
        ExpectFailed(s, step, "channel \"%.*s\" has number %u, expected %u", want_length, want_text,
                     w.channels[i].number, step.b);
      } else {
        Log(s, "expect ok at line %u: channel \"%.*s\" %u", step.line, want_length, want_text,
            step.b);
      }
      return;
    }
    ExpectFailed(s, step, "no channel row \"%.*s\" was reported", want_length, want_text);
    return;
  }
  uint32_t number = 0;
  const char* text = nullptr;
  const char* missing = nullptr;
  if (!FieldValue(s, static_cast<uint8_t>(step.a), &number, &text, &missing)) {
    ExpectFailed(s, step, "%s: %s", name, missing);
    return;
  }
  if (text != nullptr) {
    const bool same =
        strlen(text) == step.data_length && memcmp(text, want_text, step.data_length) == 0;
    if (same) {
      Log(s, "expect ok at line %u: %s", step.line, name);
    } else if (step.a == kTsFieldClientPassword) {
      ExpectFailed(s, step, "%s differs from the expected one", name);
    } else {
      ExpectFailed(s, step, "%s is \"%s\", expected \"%.*s\"", name, text, want_length, want_text);
    }
    return;
  }
  if (number == step.b) {
    Log(s, "expect ok at line %u: %s = %u", step.line, name, number);
  } else {
    ExpectFailed(s, step, "%s is %u, expected %u", name, number, step.b);
  }
}

// ---------------------------------------------------------------------------------------------
// Receive path: the client's commands.

void HandleModuleInfo(TsSession* s, const uint8_t* payload, uint16_t length) {
  TsReport& r = s->report;
  if (s->stage < kTsStageRequestSent) {
    ProtocolError(s, "module information before the init request");
  } else if (s->modules_done) {
    ProtocolError(s, "module information after the last record");
  }
  if (r.module_count == kTsMaxModules) {
    ProtocolError(s, "more than %u module records", kTsMaxModules);
    End(s, kTsEndFailed, false);
    return;
  }
  if (length < 4) {
    ProtocolError(s, "module record of %u bytes", length);
    return;
  }
  const uint32_t index = r.module_count++;
  TsModuleRecord& m = r.modules[index];
  m.payload_length = length;
  m.head.remaining = payload[2];
  m.head.module_class = payload[3];
  if (!DriverModuleInfoHeadDecode(payload, length, &m.head)) {
    ProtocolError(s, "module record of %u bytes is shorter than its 36-byte head", length);
  } else if (m.head.length != length) {
    ProtocolError(s, "module record's length field says %u, the record has %u bytes", m.head.length,
                  length);
  }
  if (index > 0 && m.head.remaining != s->next_remaining) {
    ProtocolError(s, "module record says %u still to come, expected %u", m.head.remaining,
                  s->next_remaining);
  }
  s->next_remaining = m.head.remaining > 0 ? static_cast<uint8_t>(m.head.remaining - 1) : 0;
  Log(s, "module %u: class %u, version %u.%u, file \"%s\", name \"%s\", %u bytes, %u to come",
      index, m.head.module_class, m.head.version_low, m.head.version_high, m.head.file_name,
      m.head.host_name, length, m.head.remaining);
  if (m.head.module_class == MODCLASS_CLIENT) {
    if (r.has_client_info) ProtocolError(s, "a second client-information record");
    const char* reason = nullptr;
    if (TsClientInfoDecode(payload, length, &r.client_info, &reason)) {
      r.has_client_info = true;
      for (uint8_t f = kTsFieldClientLength; f <= kTsFieldClientFunctionKeys; ++f) LogField(s, f);
    } else {
      ProtocolError(s, "client-information record: %s", reason);
    }
  } else if (m.head.module_class == MODCLASS_WD) {
    if (r.has_wd_info) ProtocolError(s, "a second WinStation-driver record");
    if (WdModuleInfoDecode(payload, length, &r.wd_info)) {
      r.has_wd_info = true;
      for (uint8_t f = kTsFieldWdVersionLow; f <= kTsFieldWdVolumeSerial; ++f) LogField(s, f);
      for (uint16_t i = 0; i < r.wd_info.video_mode_count; ++i) {
        const WdVideoModeRow& v = r.wd_info.video_modes[i];
        Log(s, "  video mode row %u: id 0x%X, %u x %u, %u x %u pixels, cell %u x %u", i, v.id,
            v.columns, v.rows, v.horizontal_pixels, v.vertical_pixels, v.char_width, v.char_height);
      }
      for (uint16_t i = 0; i < r.wd_info.channel_count; ++i) {
        Log(s, "  channel row %u: \"%s\" %u", i, r.wd_info.channels[i].name,
            r.wd_info.channels[i].number);
      }
    } else {
      ProtocolError(s, "WinStation-driver record does not hold together");
    }
  } else if (m.head.module_class == MODCLASS_VD &&
             strcmp(m.head.host_name, kPnHostModuleName) == 0) {
    if (r.has_display_info) ProtocolError(s, "a second display-driver record");
    if (PnModuleInfoDecode(payload, length, &r.display_info)) {
      r.has_display_info = true;
      const PnModuleInfo& d = r.display_info;
      Log(s,
          "  display: channel mask 0x%08X, current %u x %u (colour flags %u), cache %u, "
          "pattern store %u, conventional %u, extended %u",
          d.channel_mask, d.current.pairs[0].width, d.current.pairs[0].height,
          d.current.colour_flags, d.current.cache_bytes, d.pattern_store_bytes,
          d.conventional_cache_bytes, d.extended_cache_bytes);
      for (uint16_t i = 0; i < d.capability.pair_count; ++i) {
        Log(s, "  display mode %u: %u x %u", i, d.capability.pairs[i].width,
            d.capability.pairs[i].height);
      }
    } else {
      ProtocolError(s, "display-driver record does not hold together");
    }
  } else if (m.head.module_class == MODCLASS_PD && length > kDriverModuleInfoHeadSize) {
    Log(s, "  PD type %u", payload[kDriverModuleInfoHeadSize]);
    // PKTCOMP's record names it only while the client's reducer has not turned it off.
    if (payload[kDriverModuleInfoHeadSize] == 12 && strcmp(m.head.host_name, "PDCOMP") == 0) {
      s->client_compresses = true;
    }
  }
  if (m.head.remaining == 0 && !s->modules_done && s->stage >= kTsStageRequestSent) {
    s->modules_done = true;
    Log(s, "module information complete: %u records", r.module_count);
  }
}

void AddKey(TsSession* s, uint8_t code) {
  TsReport& r = s->report;
  if (r.key_count < kTsKeyLog) r.keys[r.key_count] = code;
  ++r.key_count;
  if (code == kTsScanExtended) {
    s->extended_prefix = true;
    return;
  }
  const bool make = (code & kTsScanBreak) == 0;
  const uint8_t base = static_cast<uint8_t>(code & 0x7F);
  const bool extended = s->extended_prefix;
  s->extended_prefix = false;
  KeyEvent event{};
  event.code = code;
  event.extended = extended;
  // The shift keys the keyboard adds around grey keys (E0 2A, E0 AA) are not keys of their own.
  if (!extended && base == kTsScanLeftShift) s->shift_left = make;
  if (!extended && base == kTsScanRightShift) s->shift_right = make;
  if (base == kTsScanCtrl) (extended ? s->ctrl_right : s->ctrl_left) = make;
  const bool alt_before = s->alt_left || s->alt_right;
  if (base == kTsScanAlt) (extended ? s->alt_right : s->alt_left) = make;
  if (!extended && make && base == kTsScanCapsLock) s->caps = !s->caps;
  if (!extended && make && base == kTsScanNumLock) s->num = !s->num;
  const bool alt = s->alt_left || s->alt_right;
  const int digit = TsKeypadDigit(base, extended);
  if (make && alt && digit >= 0) {
    // A character typed by its code on the keypad, written when Alt is released.
    s->alt_code = static_cast<uint8_t>((s->alt_code * 10 + digit) % 256);
  } else if (alt_before && !alt) {
    if (s->alt_code != 0) {
      event.text[0] = static_cast<char>(s->alt_code);
      event.text_length = 1;
    }
    s->alt_code = 0;
  } else if (make) {
    const TsKeyState state{s->shift_left || s->shift_right, s->ctrl_left || s->ctrl_right, alt,
                           s->caps, s->num};
    event.text_length = static_cast<uint8_t>(TsKeyText(base, extended, state, event.text));
  }
  if (s->key_count == kTsKeyQueue) {
    ++r.key_overflow;
    return;
  }
  s->keys[(s->key_head + s->key_count) % kTsKeyQueue] = event;
  ++s->key_count;
}

bool PopKey(TsSession* s, KeyEvent* event) {
  if (s->key_count == 0) return false;
  *event = s->keys[s->key_head];
  s->key_head = (s->key_head + 1) % kTsKeyQueue;
  --s->key_count;
  return true;
}

void QueueAnswer(TsSession* s, const uint8_t* bytes, uint32_t n, const char* what) {
  if (!Emit(s, bytes, n)) Log(s, "%s not sent: the output queue is full", what);
}

// The client showed its own screen while the server's output was stopped: with repaint on, the
// server's screen goes again as it was drawn.
void Repaint(TsSession* s) {
  if (!s->scenario->settings.repaint || s->repaint_length == 0) return;
  if (s->repaint_lost) {
    Log(s, "repaint: more was drawn than the server keeps, so the screen is not sent again");
    return;
  }
  Log(s, "repaint: the screen sent again (%u bytes)", s->repaint_length);
  QueueAnswer(s, s->repaint, s->repaint_length, "repaint");
}

void HandleTerminate(TsSession* s, const uint8_t* payload, uint16_t length) {
  uint8_t code = 0;
  if (!WdDecodeTerminate(payload, length, &code)) {
    ProtocolError(s, "terminate without a code");
    return;
  }
  const TsStep* step = CurrentStep(s);
  if (code == kWdTerminateRequest) {
    ++s->report.terminate_requests;
    Log(s, "the client asks to end the session");
    const uint8_t ack[3] = {WDCMD_TERMINATE, 1, kWdTerminateAck};
    QueueAnswer(s, ack, sizeof ack, "terminate acknowledgement");
    const bool wanted =
        step != nullptr && (step->kind == kTsStepWaitTerminate || step->kind == kTsStepTerminate);
    if (!wanted) Log(s, "the scenario did not wait for the client to end the session");
    End(s, kTsEndClientTerminated, wanted);
    return;
  }
  if (code == kWdTerminateAck) {
    ++s->report.terminate_acks;
    if (s->terminate_sent) {
      Log(s, "the client acknowledged the terminate");
      End(s, kTsEndDone, true);
    } else {
      ProtocolError(s, "terminate acknowledgement without a terminate request");
    }
    return;
  }
  ProtocolError(s, "terminate with code %u", code);
}

void HandleCommand(TsSession* s, uint8_t code, const uint8_t* payload, uint16_t length) {
  TsReport& r = s->report;
  ++r.commands;
  if (s->options.log_commands) {
    const char* name = WdCommandName(code);
    // The scan codes of a keyboard command are logged too (at most 64 of them).
    char codes[3 * 64 + 1] = "";
    if (code == WDCMD_KEYBOARD || code == WDCMD_KEYBOARD_MULTI) {
      for (uint16_t i = 0; i < length && i < 64; ++i) {
        snprintf(codes + 3 * i, sizeof codes - 3 * i, " %02X", payload[i]);
      }
    }
    Log(s, "client: %s (0x%02X), %u bytes%s%s", name != nullptr ? name : "unnamed", code, length,
        codes[0] != '\0' ? ":" : "", codes);
  }
  switch (code) {
    case WDCMD_MODULE_INFO:
      HandleModuleInfo(s, payload, length);
      break;
    case WDCMD_INIT_CONFIRM:
      if (s->stage != kTsStageResponseSent || r.confirmed) {
        ProtocolError(s, "init confirmation without an init response");
        break;
      }
      if (length != 0) ProtocolError(s, "init confirmation with %u bytes of data", length);
      r.confirmed = true;
      Log(s, "the client confirmed the handshake");
      // The encryption driver's packets carry everything after this, the compression driver's
      // first reset marker too.
      if (s->cipher_on) {
        s->cipher_packets = true;
        Log(s, "encryption: both directions are the encryption driver's packets from here on");
      }
      StartReducers(s);
      StartCompression(s);
      break;
    case WDCMD_TERMINATE:
      HandleTerminate(s, payload, length);
      break;
    case WDCMD_OUTPUT_STOP_REQUEST:
      ++r.stop_requests;
      ++s->pending_stop;
      Log(s, "the client asks the server to stop its output");
      if (s->scenario->settings.auto_stop) {
        const uint8_t stopped = WDCMD_OUTPUT_STOPPED;
        QueueAnswer(s, &stopped, 1, "output stopped");
      }
      break;
    case WDCMD_OUTPUT_RESUME:
      ++r.resumes;
      ++s->pending_resume;
      Log(s, "the client resumes the server's output");
      Repaint(s);
      break;
    case WDCMD_KEYBOARD:
    case WDCMD_KEYBOARD_MULTI:
      if (length == 0) ProtocolError(s, "key command without keys");
      for (uint16_t i = 0; i < length; ++i) AddKey(s, payload[i]);
      break;
    case WDCMD_MOUSE:
    case WDCMD_MOUSE_MULTI:
    case WDCMD_MOUSE_MULTI_LONG:
      if (length == 0 || length % kWdMouseEventSize != 0) {
        ProtocolError(s, "mouse command of %u bytes", length);
        break;
      }
      r.mouse_count += length / kWdMouseEventSize;
      s->pending_mouse += length / kWdMouseEventSize;
      WdMouseEventDecode(payload + length - kWdMouseEventSize, &r.last_mouse);
      Log(s, "mouse: %u event(s), the last at %u, %u (of 65536) with flags 0x%02X",
          length / kWdMouseEventSize, r.last_mouse.x, r.last_mouse.y, r.last_mouse.flags);
      break;
    case WDCMD_VC_WRITE_SHORT:
    case WDCMD_VC_WRITE:
    case WDCMD_VC_WRITE_LONG: {
      uint8_t channel = 0;
      const uint8_t* data = nullptr;
      uint16_t data_length = 0;
      if (!WdDecodeVcWrite(payload, length, &channel, &data, &data_length) || data_length == 0) {
        ProtocolError(s, "channel data without data");
        break;
      }
      if (channel >= kWdChannelCount) {
        ProtocolError(s, "channel data for channel %u", channel);
        break;
      }
      ++r.vc_packets[channel];
      r.vc_bytes[channel] += data_length;
      const uint16_t kept = data_length < kTsChannelLog ? data_length : kTsChannelLog;
      memcpy(r.vc_last[channel], data, kept);
      r.vc_last_length[channel] = kept;
      ++s->pending_vc[channel];
      break;
    }
    case WDCMD_VC_CREDIT: {
      uint8_t channel = 0;
      uint16_t count = 0;
      if (!WdDecodeVcCredit(payload, length, &channel, &count) || channel >= kWdChannelCount) {
        ProtocolError(s, "channel credit that names no channel");
        break;
      }
      r.vc_credit[channel] += count;
      break;
    }
    case WDCMD_LOCK_KEY_STATE:
      ++r.lock_reports;
      r.lock_state = payload[0];
      s->caps = (payload[0] & kWdLockCaps) != 0;
      s->num = (payload[0] & kWdLockNum) != 0;
      break;
    case WDCMD_SET_CLIENT_FLAG:
      ++r.client_flags;
      r.last_client_flag = payload[0];
      ++s->pending_flag;
      break;
    default: {
      const char* name = WdCommandName(code);
      ProtocolError(s, "the client sent %s (0x%02X)", name != nullptr ? name : "an unnamed code",
                    code);
      break;
    }
  }
}

void RunSteps(TsSession* s);

bool CommandSink(void* context, uint8_t command, const uint8_t* payload, uint16_t length) {
  TsSession* s = static_cast<TsSession*>(context);
  HandleCommand(s, command, payload, length);
  // The server answers each command before it reads the next, as a server reading its
  // connection would: what a step sends in answer comes before what later commands make it send.
  RunSteps(s);
  // After the confirmation the client's stream turns into reducer blocks or packets.
  return s->end == kTsRunning && !s->switch_to_reducer && !s->switch_to_packets;
}

void SpanSink(void* context, const uint8_t* data, uint32_t length) {
  TsSession* s = static_cast<TsSession*>(context);
  uint32_t at = 0;
  while (at < length && s->end == kTsRunning) {
    at += WdParserFeed(&s->parser, kWdFromClient, &s->area, data + at, length - at, CommandSink, s);
  }
}

// One packet of the client's (all that one read or one frame holds): the header's resets, then
// the rest raw or expanded, into the command parser.
void FeedPacket(TsSession* s, const uint8_t* data, uint32_t length) {
  TsReport& r = s->report;
  ++r.packets_received;
  if ((data[0] & kPktCompBitMarker) != 0) ++r.markers_received;
  PktCompReceived received{};
  if (length > 0xFFFF || PktCompRead(&s->pktcomp, data, static_cast<uint16_t>(length), s->expanded,
                                     sizeof s->expanded, &received) != STATUS_SUCCESS) {
    ProtocolError(s, "the client's packet of %u bytes cannot be expanded", length);
    End(s, kTsEndFailed, false);
    return;
  }
  // The server's marker went out first, so the client's is its answer and is not answered.
  if (received.answer) {
    const uint8_t marker = PktCompMarker(&s->pktcomp);
    QueueWrite(s, &marker, 1);
  }
  if (received.length > 0) SpanSink(s, received.bytes, received.length);
}

// The client's stream after its detect string: commands, or reducer blocks or packets after the
// confirm.
void FeedStream(TsSession* s, const uint8_t* data, uint32_t length) {
  while (length > 0 && s->end == kTsRunning) {
    if (s->switch_to_packets) {
      FeedPacket(s, data, length);
      return;
    }
    if (s->switch_to_reducer) {
      uint32_t status = 0;
      if (!TsExpanderFeed(s->expander, data, length, SpanSink, s, &status)) {
        ProtocolError(s, "the client's reducer stream cannot be expanded (status %u)", status);
        End(s, kTsEndFailed, false);
      }
      return;
    }
    const uint32_t used =
        WdParserFeed(&s->parser, kWdFromClient, &s->area, data, length, CommandSink, s);
    data += used;
    length -= used;
  }
}

// One packet of the client's encryption driver: its payload goes on into the stream; the key
// answer and the check answers move the steps on.
void OpenPacket(TsSession* s, const uint8_t* packet, uint32_t length) {
  if (length > sizeof s->cipher_opened) {
    ProtocolError(s, "an encryption packet of %u bytes", length);
    return;
  }
  size_t n = 0;
  switch (CipherServerReceive(&s->cipher, packet, length, s->cipher_opened, &n)) {
    case CipherFromClient::kData:
      if (n > 0) FeedStream(s, s->cipher_opened, static_cast<uint32_t>(n));
      break;
    case CipherFromClient::kKeyAnswer:
      Log(s, "encryption: the client's key is 0x%02X", s->cipher.receive.key);
      RunSteps(s);
      break;
    case CipherFromClient::kCheckAnswer:
      Log(s, "encryption: the client answered the %s check",
          s->cipher.receive.off != 0 ? "off" : "permanent");
      RunSteps(s);
      break;
    case CipherFromClient::kDropped:
      ProtocolError(s, "an encryption packet the client's driver does not send (%u bytes)", length);
      break;
  }
}

// What comes after the client's detect string, frame by frame or as it comes.
void FeedFromClient(TsSession* s, const uint8_t* data, uint32_t length) {
  if (s->cipher_packets) {
    OpenPacket(s, data, length);
  } else {
    FeedStream(s, data, length);
  }
}

// Without frames the client's packets arrive as its reads joined them. An answer the server
// waits for has a known size (the key answer 3 bytes, a check answer 65), so it is taken off the
// front and what follows is read as the next packet.
void FeedUnframed(TsSession* s, const uint8_t* data, uint32_t length) {
  if (s->cipher_packets && s->cipher.receive.permanent == 0 && s->cipher.receive.off == 0) {
    uint32_t answer = 0;
    if (s->cipher.receive.key_established == 0 && data[0] == kCipherTypeKeyAnswer) {
      answer = kCipherKeyAnswerSize;
    } else if (s->cipher.check_sent != 0 && data[0] == s->cipher.check_sent) {
      answer = kCipherCheckPacketSize;
    }
    if (answer != 0 && answer < length) {
      OpenPacket(s, data, answer);
      data += answer;
      length -= answer;
    }
  }
  FeedFromClient(s, data, length);
}

// Reliable delivery's callbacks: a numbered frame onto the line, and a payload that arrived in
// order.
Status AppendReliableFramed(void* owner, const uint8_t* bytes, uint16_t n) {
  TsSession* s = static_cast<TsSession*>(owner);
  if (n > sizeof s->reliable_framed - s->reliable_framed_length) return ERR_BUFFER_TOO_SMALL;
  memcpy(s->reliable_framed + s->reliable_framed_length, bytes, n);
  s->reliable_framed_length += n;
  return STATUS_SUCCESS;
}

void ReliableFrame(void* context, const uint8_t* frame, uint16_t length) {
  TsSession* s = static_cast<TsSession*>(context);
  s->reliable_framed_length = 0;
  if (FramingEncode(frame, length, AppendReliableFramed, s) != STATUS_SUCCESS ||
      !QueueRaw(s, s->reliable_framed, s->reliable_framed_length)) {
    Log(s, "output queue full: a numbered frame was not sent (it is sent again)");
  }
}

void ReliableData(void* context, const uint8_t* data, uint16_t length) {
  FeedFromClient(static_cast<TsSession*>(context), data, length);
}

// The client's reliable-delivery driver: numbered frames both ways from its detect string on,
// starting with the server's resynchronise, which makes the client ready.
void StartReliable(TsSession* s) {
  if (!s->options.reliable || !s->options.framing || s->reliable != nullptr) return;
  const ReliableEnd::Callbacks callbacks = {s, ReliableFrame, ReliableData};
  // The server acknowledges at once, so a client whose congestion window is still small never
  // waits on it.
  ReliableKeys keys{};
  keys.delayed_ack_time = 0;
  s->reliable = new (std::nothrow) ReliableEnd(
      keys, kReliableWindow, kReliableWindow,
      static_cast<uint16_t>(kFramePayload + kReliableHeaderMax), kReliableBuffers, callbacks);
  if (s->reliable == nullptr) {
    Log(s, "no memory for the reliable-delivery end");
    End(s, kTsEndFailed, false);
    return;
  }
  s->report.reliable = true;
  s->reliable->StartResync();
  Log(s, "reliable delivery running: numbered frames both ways, the resynchronise sent");
}

// The reliable-delivery end's timers (retransmission, acknowledgements) at the session's time.
void PollReliable(TsSession* s) {
  if (s->reliable == nullptr || s->end != kTsRunning) return;
  if (s->reliable->Poll(static_cast<uint32_t>(s->now % kMsPerDay)) == ERR_CONNECTION_DROPPED) {
    Log(s, "reliable delivery: the client stopped acknowledging; the link is dropped");
    End(s, kTsEndFailed, false);
  }
}

Status FrameSink(void* context, const uint8_t* payload, uint16_t length) {
  TsSession* s = static_cast<TsSession*>(context);
  ++s->report.frames_received;
  if (s->reliable != nullptr) {
    s->reliable->Receive(payload, length);
  } else {
    FeedFromClient(s, payload, length);
  }
  return s->end == kTsRunning ? STATUS_SUCCESS : ERR_PD_ERROR;
}

void Feed(TsSession* s, const uint8_t* data, uint32_t length) {
  TsReport& r = s->report;
  while (length > 0 && s->end == kTsRunning) {
    if (!r.client_detected) {
      // TTY phase: what the client types arrives as plain bytes before its detect string.
      const uint8_t byte = *data++;
      --length;
      const WdDetectResult result = WdDetectStep(&s->detect, byte);
      if (result == kWdDetectOutside) {
        if (r.tty_bytes < kTsTtyLog) r.tty[r.tty_bytes] = byte;
        ++r.tty_bytes;
      } else if (result == kWdDetectFound) {
        r.client_detected = true;
        Log(s, "the client's detect string arrived");
        StartReliable(s);
        RunSteps(s);
      }
      continue;
    }
    if (!Framed(s)) {
      FeedUnframed(s, data, length);
      return;
    }
    if (FramingReceive(&s->frame_receiver, data, length, FrameSink, s) == ERR_SEVEN_BIT_PATH) {
      ProtocolError(s, "the client's frames arrive without bit 7");
      End(s, kTsEndFailed, false);
    }
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// Steps.

ModeSize CurrentModeSize(const TsSession* s) {
  return s->mode_index < sizeof kModeSizes / sizeof kModeSizes[0] ? kModeSizes[s->mode_index]
                                                                  : ModeSize{80, 25};
}

// The cursor after `n` characters written at it, as the client moves it (clamped to the last
// cell of the screen).
void AdvanceCursor(TsSession* s, uint32_t n) {
  const ModeSize m = CurrentModeSize(s);
  const uint32_t last = uint32_t{m.columns} * m.rows - 1;
  uint32_t position = uint32_t{s->cursor_row} * m.columns + s->cursor_column + n;
  if (position > last) position = last;
  s->cursor_row = static_cast<uint16_t>(position / m.columns);
  s->cursor_column = static_cast<uint16_t>(position % m.columns);
}

// ORD_MODE as a server answers the display driver's record: its current-mode area's colour
// flags with the resolution asked for (one of those it offers), or its current one.
bool PutDisplayMode(TsSession* s, const TsStep& st, WdWriter* w) {
  const TsReport& r = s->report;
  if (!r.has_display_info) {
    Log(s, "line %u: no display-driver record arrived", st.line);
    return false;
  }
  const PnModuleInfo& d = r.display_info;
  if (PnColourIndex(d.current.colour_flags) != st.c) {
    Log(s, "line %u: the display driver's mode is not %s", st.line,
        st.c == 0 ? "16 colours" : "256 colours");
    return false;
  }
  PnResolution chosen = d.current.pairs[0];
  if (st.a != 0) {
    chosen = {static_cast<uint16_t>(st.a), static_cast<uint16_t>(st.b)};
    bool offered = false;
    for (uint16_t i = 0; i < d.capability.pair_count; ++i)
      offered |= d.capability.pairs[i] == chosen;
    if (!offered) {
      Log(s, "line %u: the display driver does not offer %u x %u", st.line, chosen.width,
          chosen.height);
      return false;
    }
  }
  uint8_t order[1 + kPnModeRecordSize];
  PnWriter pn;
  PnWriterInit(&pn, order, sizeof order);
  return PnPutMode(&pn, d.current.colour_flags, chosen.width, chosen.height, kPnModeResolution) &&
         WdPutVcWrite(w, kDisplayChannel, order, static_cast<uint16_t>(pn.length));
}

// Builds the bytes of a sending step (repetition `index` of a flood) into `w`.
bool BuildSend(TsSession* s, const TsStep& st, uint32_t index, WdWriter* w) {
  const uint8_t* data = s->scenario->data + st.data;
  const uint16_t n = static_cast<uint16_t>(st.data_length);
  const auto b = [](uint32_t v) { return static_cast<uint8_t>(v); };
  switch (st.kind) {
    case kTsStepClearScreen:
      return WdPutClearScreen(w, b(st.a));
    case kTsStepClearLineEnd:
      return WdPutClearLineEnd(w, b(st.a), b(st.b), b(st.c));
    case kTsStepText:
      return WdPutTextStringAttr(w, b(st.a), b(st.b), b(st.c), data, n);
    case kTsStepPrint:
      AdvanceCursor(s, n);
      return WdPutTextString(w, data, n);
    case kTsStepCursor:
      s->cursor_row = b(st.a);
      s->cursor_column = b(st.b);
      return WdPutSetCursorPos(w, b(st.a), b(st.b));
    case kTsStepCursorRow:
      s->cursor_row = b(st.a);
      return WdPutSetCursorRow(w, b(st.a));
    case kTsStepCursorColumn:
      s->cursor_column = b(st.a);
      return WdPutSetCursorColumn(w, b(st.a));
    case kTsStepCursorSize:
      return WdPutCursorSize(w, b(st.a));
    case kTsStepAttribute:
      return WdPutSetAttribute(w, b(st.a));
    case kTsStepRepeat:
      if (st.a <= 255) return WdPutRepeatCell(w, b(st.a), b(st.b), b(st.c), b(st.d), b(st.e));
      return WdPutRepeatCellLong(w, static_cast<uint16_t>(st.a), b(st.b), b(st.c), b(st.d),
                                 b(st.e));
    case kTsStepScrollScreen:
      return WdPutScrollScreenUp(w, b(st.a));
    case kTsStepScrollRect: {
      const WdScrollRect rect{b(st.a), b(st.b), b(st.c), b(st.d), b(st.e), b(st.f), b(st.g)};
      return WdPutScrollRect(w, st.code, rect);
    }
    case kTsStepScroll:
      return WdPutScroll(w, st.code);
    case kTsStepScrollCount:
      return WdPutScrollCount(w, st.code, b(st.a));
    case kTsStepVideoMode:
      s->mode_index = b(st.a);
      s->cursor_row = 0;
      s->cursor_column = 0;
      return WdPutSetVideoMode(w, b(st.a));
    case kTsStepGraphicsMode:
      return WdPutGraphicsMode(w, data, b(n));
    case kTsStepTextMode:
      return WdPutTextMode(w, data, b(n));
    case kTsStepBeep:
      return WdPutBeep(w, static_cast<uint16_t>(st.a), static_cast<uint16_t>(st.b));
    case kTsStepPointerPosition:
      return WdPutMousePosition(w, static_cast<uint16_t>(st.a), static_cast<uint16_t>(st.b));
    case kTsStepPointerVisible:
      return WdPutPointerVisible(w, b(st.a));
    case kTsStepVcWrite:
      return WdPutVcWrite(w, b(st.a), data, n);
    case kTsStepVcControl:
      return WdPutVcControl(w, b(st.a), b(st.b));
    case kTsStepVcCredit:
      return WdPutVcCredit(w, b(st.a), static_cast<uint16_t>(st.b));
    case kTsStepNamedData: {
      // In a flood, '*' in the name stands for the repetition number.
      char name[32];
      uint32_t at = 0;
      for (const char* c = st.name; *c != '\0' && at < kWdNamedDataNameSize; ++c) {
        if (*c == '*') {
          char digits[12];
          snprintf(digits, sizeof digits, "%u", index);
          for (const char* d = digits; *d != '\0' && at < kWdNamedDataNameSize; ++d) {
            name[at++] = *d;
          }
        } else {
          name[at++] = *c;
        }
      }
      name[at] = '\0';
      return WdPutNamedData(w, name, data, n);
    }
    case kTsStepOutputStopped:
      return WdPutOutputStopped(w);
    case kTsStepAnswerMode:
      return WdPutAnswerMode(w);
    case kTsStepDisplayMode:
      return PutDisplayMode(s, st, w);
    case kTsStepRaw:
      return WdPutBytes(w, data, n);
    default:
      return false;
  }
}

// Arms the current wait; true when it is already over its time.
bool WaitExpired(TsSession* s, uint64_t span) {
  if (!s->armed) {
    s->armed = true;
    s->deadline = s->now + span;
  }
  return s->now >= s->deadline;
}

bool Timeout(TsSession* s, const char* what) {
  if (!WaitExpired(s, s->scenario->settings.timeout_ms)) return false;
  Log(s, "timeout: waited %u ms for %s", s->scenario->settings.timeout_ms, what);
  End(s, kTsEndTimeout, false);
  return true;
}

// Runs the handshake up to `target`. True when it got there.
bool RunHandshake(TsSession* s, uint8_t target) {
  const TsSettings& set = s->scenario->settings;
  TsReport& r = s->report;
  while (s->stage < target && s->end == kTsRunning) {
    const uint8_t before = s->stage;
    switch (s->stage) {
      case kTsStageNone:
        if (!HasRoom(s)) return false;
        QueueWrite(s, kWdDetectString, kWdDetectStringSize);
        s->detect_again = s->now + kDetectRepeatMs;
        Log(s, "detect string sent");
        s->stage = kTsStageDetectSent;
        break;
      case kTsStageDetectSent:
        if (!r.client_detected) {
          // On a framed serial line, which may lose it, the detect string goes again every
          // kDetectRepeatMs, as the client repeats its own.
          if (s->options.framing && s->now >= s->detect_again) {
            QueueRaw(s, kWdDetectString, kWdDetectStringSize);
            s->detect_again = s->now + kDetectRepeatMs;
          }
          Timeout(s, "the client's detect string");
          return false;
        }
        s->stage = kTsStageClientDetected;
        break;
      case kTsStageClientDetected: {
        if (!HasRoom(s)) return false;
        WdWriter w;
        WdWriterInit(&w, s->scratch, sizeof s->scratch);
        WdPutInitRequest(&w, set.protocol_version, nullptr, 0);
        Emit(s, w.data, w.length);
        Log(s, "init request sent (protocol version %u)", set.protocol_version);
        s->stage = kTsStageRequestSent;
        break;
      }
      case kTsStageRequestSent:
        if (!s->modules_done) {
          Timeout(s, "the client's module information");
          return false;
        }
        s->stage = kTsStageModulesDone;
        break;
      case kTsStageModulesDone: {
        if (!HasRoom(s)) return false;
        // The reducer runs where the client offered it and the scenario allows it.
        uint8_t c2s = 0, s2c = 0;
        if (set.reducer && set.wd_version >= 6 && r.has_wd_info) {
          const uint8_t c = r.wd_info.client_to_server_power;
          const uint8_t d = r.wd_info.server_to_client_power;
          if (c >= kTsMinPower && c <= kTsMaxClientToServerPower) {
            c2s = c;
          } else if (c != 0) {
            ProtocolError(s, "client-to-server power %u", c);
          }
          if (d >= kTsMinPower && d <= kTsMaxServerToClientPower) {
            s2c = d;
          } else if (d != 0) {
            ProtocolError(s, "server-to-client power %u", d);
          }
        }
        r.answered_client_to_server_power = c2s;
        r.answered_server_to_client_power = s2c;
        uint8_t record[kDriverModuleInfoHeadSize + kTsMaxPdRecordData];
        WdWriter w;
        WdWriterInit(&w, s->scratch, sizeof s->scratch);
        WdServerWdRecord wd{};
        wd.remaining = static_cast<uint8_t>(set.pd_count);
        wd.wd_version = set.wd_version;
        wd.flags = set.feature ? kWdServerFeatureFlag : 0;
        wd.client_to_server_power = c2s;
        wd.server_to_client_power = s2c;
        wd.has_host_name = set.has_host_name;
        memcpy(wd.host_name, set.host_name, sizeof wd.host_name);
        WdWriter rec;
        WdWriterInit(&rec, record, sizeof record);
        WdServerWdRecordEncode(&rec, wd);
        WdPutInitResponse(&w, record, static_cast<uint16_t>(rec.length));
        for (uint32_t i = 0; i < set.pd_count; ++i) {
          const TsPdRecord& pd = set.pd[i];
          if (pd.pd_type == kCipherPdType) s->cipher_on = true;
          WdWriterInit(&rec, record, sizeof record);
          WdServerPdRecordEncode(&rec, static_cast<uint8_t>(set.pd_count - 1 - i), pd.pd_type,
                                 s->scenario->data + pd.data,
                                 static_cast<uint16_t>(pd.data_length));
          WdPutInitResponse(&w, record, static_cast<uint16_t>(rec.length));
        }
        Emit(s, w.data, w.length);
        Log(s, "init response sent: WinStation-driver version %u, powers %u and %u, %u PD records",
            set.wd_version, c2s, s2c, set.pd_count);
        s->stage = kTsStageResponseSent;
        break;
      }
      case kTsStageResponseSent:
        if (!r.confirmed) {
          Timeout(s, "the client's init confirmation");
          return false;
        }
        s->stage = kTsStageConfirmed;
        break;
      default:
        return true;
    }
    if (s->stage != before) s->armed = false;  // each stage waits its own time
  }
  return s->stage >= target;
}

// `cipher open`, `cipher off`, `cipher permanent`: the server's packet once, then the wait for
// the client's answer.
bool RunCipher(TsSession* s, const TsStep& st) {
  const bool open = st.kind == kTsStepCipherOpen;
  if (!s->cipher_asked) {
    if (!s->cipher_packets) {
      Log(s, "line %u: the client's encryption driver was not taken up", st.line);
      End(s, kTsEndFailed, false);
      return false;
    }
    if (!HasRoom(s)) return false;
    uint8_t packet[kCipherCheckPacketSize] = {kCipherTypeKeyOpen};
    uint16_t n = sizeof kCipherKeyOpenPacket;
    if (!open) {
      const uint8_t pad[kCipherCheckPadSize] = {};
      if (!CipherServerCheck(&s->cipher, static_cast<uint8_t>(st.a), pad, packet)) {
        Log(s, "line %u: no check can be sent without a key or once off or permanent", st.line);
        End(s, kTsEndFailed, false);
        return false;
      }
      n = kCipherCheckPacketSize;
    }
    QueuePacket(s, packet, n);
    s->cipher_asked = true;
    Log(s, "encryption: %s sent",
        open ? "the key exchange's opening"
             : (st.a == kCipherTypeOffCheck ? "the off check" : "the permanent check"));
  }
  const bool answered = open ? s->cipher.receive.key_established != 0 : s->cipher.check_sent == 0;
  if (answered) {
    s->cipher_asked = false;
    return true;
  }
  Timeout(s, open ? "the client's key answer" : "the client's check answer");
  return false;
}

// Keeps a screen command for the repaint; a clear or a mode change starts the screen over.
void RecordDrawing(TsSession* s, uint8_t kind, const uint8_t* bytes, uint32_t n) {
  if (!s->scenario->settings.repaint) return;
  if (kind == kTsStepClearScreen || kind == kTsStepVideoMode) {
    s->repaint_length = 0;
    s->repaint_lost = false;
  }
  if (n > sizeof s->repaint - s->repaint_length) {
    s->repaint_lost = true;
    return;
  }
  memcpy(s->repaint + s->repaint_length, bytes, n);
  s->repaint_length += n;
}

bool RunEcho(TsSession* s, const TsStep& st) {
  while (s->end == kTsRunning) {
    if (!HasRoom(s)) return false;
    KeyEvent key{};
    if (!PopKey(s, &key)) {
      Timeout(s, "a key to echo");
      return false;
    }
    s->armed = false;  // every key starts the wait again
    if (key.code == st.a) return true;
    WdWriter w;
    WdWriterInit(&w, s->scratch, sizeof s->scratch);
    if (key.code == kTsScanBackspace && !key.extended && key.text_length == 0) {
      if (s->echoed == 0 || s->cursor_column == 0) continue;
      --s->echoed;
      const uint8_t row = static_cast<uint8_t>(s->cursor_row);
      const uint8_t column = static_cast<uint8_t>(s->cursor_column - 1);
      WdPutSetCursorPos(&w, row, column);
      WdPutTextString(&w, " ", 1);
      WdPutSetCursorPos(&w, row, column);
      s->cursor_column = column;
    } else if (key.text_length != 0) {
      s->echoed += key.text_length;
      WdPutTextString(&w, key.text, key.text_length);
      AdvanceCursor(s, key.text_length);
    } else {
      continue;
    }
    RecordDrawing(s, kTsStepPrint, w.data, w.length);
    Emit(s, w.data, w.length);
  }
  return false;
}

// `vc-random`: the seeded stream as channel writes of seeded sizes, as the queue has room.
bool RunVcRandom(TsSession* s, const TsStep& st) {
  if (s->repetition == 0) {
    s->repetition = 1;
    s->random_sent = 0;
    s->random_writes = 0;
    s->random_data = TsRandomDataState(st.c);
    s->random_size = TsRandomSizeState(st.c);
  }
  while (s->random_sent < st.b) {
    if (!HasRoom(s)) return false;
    uint32_t n = 1 + TsRandomNext(&s->random_size) % st.d;
    if (n > st.b - s->random_sent) n = st.b - s->random_sent;
    const uint16_t head =
        WdVcWriteHeader(static_cast<uint8_t>(st.a), static_cast<uint16_t>(n), s->scratch);
    for (uint32_t i = 0; i < n; ++i) {
      s->scratch[head + i] = static_cast<uint8_t>(TsRandomNext(&s->random_data) >> 24);
    }
    if (!Emit(s, s->scratch, head + n)) {
      Log(s, "line %u: a channel write could not be sent", st.line);
      End(s, kTsEndFailed, false);
      return false;
    }
    s->random_sent += n;
    ++s->random_writes;
  }
  Log(s, "channel %u: %u bytes of random data (seed %u) sent in %u writes", st.a, st.b, st.c,
      s->random_writes);
  return true;
}

// Runs the current step; true when it is complete.
bool RunStep(TsSession* s, const TsStep& st) {
  const TsSettings& set = s->scenario->settings;
  TsReport& r = s->report;
  if (st.kind >= kTsStepClearScreen && st.kind <= kTsStepRaw) {
    while (s->repetition < st.repeat) {
      if (!HasRoom(s)) return false;
      WdWriter w;
      WdWriterInit(&w, s->scratch, sizeof s->scratch);
      if (!BuildSend(s, st, s->repetition, &w)) {
        Log(s, "line %u: the command could not be encoded", st.line);
        End(s, kTsEndFailed, false);
        return false;
      }
      if (st.kind <= kTsStepVideoMode) RecordDrawing(s, st.kind, w.data, w.length);
      if (!Emit(s, w.data, w.length)) return false;
      ++s->repetition;
    }
    return true;
  }
  switch (st.kind) {
    case kTsStepHandshake:
      return RunHandshake(s, static_cast<uint8_t>(st.a));
    case kTsStepTerminate:
      if (!s->terminate_sent) {
        if (!HasRoom(s)) return false;
        const uint8_t request[3] = {WDCMD_TERMINATE, 1, kWdTerminateRequest};
        Emit(s, request, sizeof request);
        s->terminate_sent = true;
        Log(s, "terminate sent");
        if (set.wd_version < 4) {
          // A client of a server this old ends the session without acknowledging.
          End(s, kTsEndDone, true);
          return false;
        }
      }
      Timeout(s, "the client's terminate acknowledgement");
      return false;
    case kTsStepVcRandom:
      return RunVcRandom(s, st);
    case kTsStepCipherOpen:
    case kTsStepCipherCheck:
      return RunCipher(s, st);
    case kTsStepWaitTime:
      return WaitExpired(s, st.a);
    case kTsStepWaitKey: {
      KeyEvent key{};
      while (PopKey(s, &key)) {
        if ((key.code & kTsScanBreak) != 0) continue;
        if (st.a == kTsAnyKey || key.code == st.a) return true;
      }
      Timeout(s, "a key");
      return false;
    }
    case kTsStepWaitMouse:
    case kTsStepWaitStop:
    case kTsStepWaitResume:
    case kTsStepWaitFlag:
    case kTsStepWaitVc: {
      uint32_t* pending = st.kind == kTsStepWaitMouse    ? &s->pending_mouse
                          : st.kind == kTsStepWaitStop   ? &s->pending_stop
                          : st.kind == kTsStepWaitResume ? &s->pending_resume
                          : st.kind == kTsStepWaitFlag   ? &s->pending_flag
                                                         : &s->pending_vc[st.a % kWdChannelCount];
      if (*pending > 0) {
        --*pending;
        return true;
      }
      Timeout(s, st.kind == kTsStepWaitMouse    ? "a mouse event"
                 : st.kind == kTsStepWaitStop   ? "an output stop request"
                 : st.kind == kTsStepWaitResume ? "an output resume"
                 : st.kind == kTsStepWaitFlag   ? "a client flag"
                                                : "channel data");
      return false;
    }
    case kTsStepWaitTerminate:
      Timeout(s, "the client to end the session");
      return false;
    case kTsStepEcho:
      return RunEcho(s, st);
    case kTsStepExpect:
      Expect(s, st);
      return true;
    case kTsStepSplit:
      s->split = st.a != 0;
      Log(s, "writes go out %s", s->split ? "one byte at a time" : "whole");
      return true;
    case kTsStepOversize: {
      if (!HasRoom(s)) return false;
      const uint32_t buffer_length = r.has_wd_info ? r.wd_info.buffer_length : kDefaultBufferLength;
      uint32_t length = buffer_length + st.a;
      if (length > 65535) length = 65535;
      // A text command longer than the client's receive buffer; its bytes are unknown codes, so
      // a client that drops the command reads them as such and stays in step.
      s->scratch[0] = WDCMD_TEXT_STRING_LONG;
      s->scratch[1] = static_cast<uint8_t>(length);
      s->scratch[2] = static_cast<uint8_t>(length >> 8);
      memset(s->scratch + 3, 0xFF, length);
      Emit(s, s->scratch, length + 3);
      Log(s, "fault: a command of %u bytes (the client's buffer holds %u)", length, buffer_length);
      return true;
    }
    case kTsStepUnknown: {
      if (!HasRoom(s)) return false;
      memset(s->scratch, static_cast<int>(st.a), st.b);
      Emit(s, s->scratch, st.b);
      Log(s, "fault: %u bytes of the unknown code 0x%02X", st.b, st.a);
      return true;
    }
    case kTsStepSilence:
      return false;  // until the client closes
    case kTsStepReset:
      End(s, kTsEndReset, true);
      return false;
    case kTsStepClose:
      End(s, kTsEndClosed, true);
      return false;
    default:
      Log(s, "line %u: step kind %u cannot run", st.line, st.kind);
      End(s, kTsEndFailed, false);
      return false;
  }
}

void RunSteps(TsSession* s) {
  if (!s->started) return;
  while (s->end == kTsRunning && s->step < s->scenario->step_count) {
    const TsStep& st = s->scenario->steps[s->step];
    if (!RunStep(s, st)) return;
    ++s->step;
    s->repetition = 0;
    s->armed = false;
    s->echoed = 0;
  }
  if (s->end == kTsRunning) End(s, kTsEndDone, true);
}

}  // namespace

const char* TsEndName(uint8_t end) {
  switch (end) {
    case kTsRunning:
      return "running";
    case kTsEndDone:
      return "done";
    case kTsEndClientTerminated:
      return "ended by the client";
    case kTsEndPeerClosed:
      return "connection closed by the client";
    case kTsEndTimeout:
      return "timeout";
    case kTsEndFailed:
      return "failed";
    case kTsEndReset:
      return "reset";
    case kTsEndClosed:
      return "closed";
    default:
      return "unknown";
  }
}

TsSession* TsSessionCreate(const TsScenario* scenario, const TsSessionOptions* options) {
  if (scenario == nullptr) return nullptr;
  TsSession* s = new (std::nothrow) TsSession();
  if (s == nullptr) return nullptr;
  s->scenario = scenario;
  if (options != nullptr) s->options = *options;
  s->area.buffer = s->receive_buffer;
  s->area.capacity = kReceiveCapacity;
  s->area.limit = kReceiveCapacity;
  s->frame_receiver.buffer = s->frame_buffer;
  s->frame_receiver.capacity = kFrameReceiveCapacity;
  s->mode_index = 1;
  WdParserReset(&s->parser);
  return s;
}

void TsSessionDestroy(TsSession* s) {
  if (s == nullptr) return;
  delete s->reliable;
  TsCompressorDestroy(s->compressor);
  TsExpanderDestroy(s->expander);
  // The report held the client's password.
  memset(&s->report.client_info, 0, sizeof s->report.client_info);
  delete s;
}

void TsSessionStart(TsSession* s, uint64_t now_ms) {
  s->now = now_ms;
  if (s->started) return;
  s->started = true;
  Log(s, "session started: %u steps", s->scenario->step_count);
  RunSteps(s);
}

void TsSessionReceive(TsSession* s, const uint8_t* data, uint32_t length, uint64_t now_ms) {
  s->now = now_ms;
  if (data == nullptr || length == 0) return;
  s->report.bytes_received += length;
  Feed(s, data, length);
  RunSteps(s);
}

void TsSessionAdvance(TsSession* s, uint64_t now_ms) {
  s->now = now_ms;
  PollReliable(s);
  RunSteps(s);
}

void TsSessionPeerClosed(TsSession* s, uint64_t now_ms) {
  s->now = now_ms;
  if (s->end != kTsRunning) return;
  const TsStep* step = CurrentStep(s);
  const bool wanted = step != nullptr && step->kind == kTsStepSilence;
  if (!wanted) {
    Log(s, step != nullptr && step->kind == kTsStepTerminate
               ? "the client closed without acknowledging the terminate"
               : "the client closed the connection before the scenario ended");
  }
  End(s, kTsEndPeerClosed, wanted);
}

bool TsSessionPeekWrite(const TsSession* s, const uint8_t** data, uint32_t* length) {
  if (s->write_count == 0) return false;
  const Write& w = s->writes[s->write_head];
  *data = s->out + s->out_begin;
  *length = w.split ? 1 : w.remaining;
  return true;
}

void TsSessionWriteDone(TsSession* s, uint32_t sent) {
  while (sent > 0 && s->write_count > 0) {
    Write& w = s->writes[s->write_head];
    const uint32_t n = sent < w.remaining ? sent : w.remaining;
    w.remaining -= n;
    s->out_begin += n;
    s->report.bytes_sent += n;
    sent -= n;
    if (w.remaining == 0) {
      s->write_head = (s->write_head + 1) % kMaxWrites;
      --s->write_count;
    }
  }
  if (s->write_count == 0) {
    s->out_begin = 0;
    s->out_end = 0;
  }
}

uint32_t TsSessionPending(const TsSession* s) {
  return s->out_end - s->out_begin;
}

uint64_t TsSessionDeadline(const TsSession* s) {
  if (s->end != kTsRunning) return UINT64_MAX;
  // Reliable delivery's timers run while frames wait for their acknowledgement or the window.
  const uint64_t reliable =
      s->reliable != nullptr && !s->reliable->idle() ? s->now + kReliableTick : UINT64_MAX;
  uint64_t next = reliable;
  if (s->options.framing && s->stage == kTsStageDetectSent && !s->report.client_detected &&
      s->detect_again < next) {
    next = s->detect_again;
  }
  if (!s->armed) return next;
  const TsStep* step = CurrentStep(s);
  if (step != nullptr && step->kind == kTsStepSilence) return next;
  return s->deadline < next ? s->deadline : next;
}

bool TsSessionEnded(const TsSession* s) {
  return s->end != kTsRunning;
}
uint8_t TsSessionEnd(const TsSession* s) {
  return s->end;
}

bool TsSessionSucceeded(const TsSession* s) {
  return s->end != kTsRunning && s->end_ok && s->report.protocol_errors == 0 &&
         s->report.expect_failures == 0;
}

const TsReport* TsSessionReport(const TsSession* s) {
  return &s->report;
}

uint32_t TsSessionLine(const TsSession* s) {
  if (s->step < s->scenario->step_count) return s->scenario->steps[s->step].line;
  return s->scenario->step_count > 0 ? s->scenario->steps[s->scenario->step_count - 1].line : 0;
}
