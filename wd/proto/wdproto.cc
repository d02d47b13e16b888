/*
 * Turns protocol commands into bytes and a byte stream back into commands. To send, a put function
 * lays out the payload, WdCommandHeader chooses the length form for the code and direction, and a
 * WdWriter takes the command into the caller's memory, whole or not at all. To receive,
 * WdParserFeed cuts the stream into commands, keeps its place in the parser and receive area
 * between calls, and hands payloads to a sink, where the decode functions can read them. Module
 * records have fixed offsets and travel as payloads. Writers start with WdWriterInit and parsers
 * with WdParserReset.
 */
#include "wd/wdproto.h"

#include <cstring>

namespace {

// The position in this array is the command code. The null entries keep the places of the unnamed
// codes 0x06, 0x0C, 0x11, 0x13 and 0x3A, and removing one would shift the names after it.
const char* const kNames[kWdCommandCount] = {
    "WDCMD_INIT_REQUEST",
    "WDCMD_MODULE_INFO",
    "WDCMD_INIT_RESPONSE",
    "WDCMD_ANSWER_MODE",
    "WDCMD_INIT_CONFIRM",
    "WDCMD_TERMINATE",
    nullptr,
    "WDCMD_OUTPUT_STOP_REQUEST",
    "WDCMD_OUTPUT_STOPPED",
    "WDCMD_OUTPUT_RESUME",
    "WDCMD_KEYBOARD",
    "WDCMD_KEYBOARD_MULTI",
    nullptr,
    "WDCMD_MOUSE",
    "WDCMD_MOUSE_MULTI",
    "WDCMD_MOUSE_MULTI_LONG",
    "WDCMD_CLEAR_SCREEN",
    nullptr,
    "WDCMD_CLEAR_LINE_END",
    nullptr,
    "WDCMD_TEXT_STRING_SHORT",
    "WDCMD_TEXT_STRING",
    "WDCMD_TEXT_STRING_LONG",
    "WDCMD_TEXT_STRING_ATTR",
    "WDCMD_TEXT_STRING_ATTR_LONG",
    "WDCMD_REPEAT_CELL",
    "WDCMD_REPEAT_CELL_LONG",
    "WDCMD_BEEP",
    "WDCMD_MOUSE_POSITION",
    "WDCMD_POINTER_VISIBLE",
    "WDCMD_SET_CURSOR_POS",
    "WDCMD_SET_CURSOR_ROW",
    "WDCMD_SET_CURSOR_COLUMN",
    "WDCMD_CURSOR_SIZE",
    "WDCMD_SCROLL_SCREEN_UP",
    "WDCMD_SCROLL_UP_RECT",
    "WDCMD_SCROLL_DOWN_RECT",
    "WDCMD_SCROLL_LEFT_RECT",
    "WDCMD_SCROLL_RIGHT_RECT",
    "WDCMD_SCROLL_UP",
    "WDCMD_SCROLL_DOWN",
    "WDCMD_SCROLL_LEFT",
    "WDCMD_SCROLL_RIGHT",
    "WDCMD_SCROLL_UP_COUNT",
    "WDCMD_SCROLL_DOWN_COUNT",
    "WDCMD_SCROLL_LEFT_COUNT",
    "WDCMD_SCROLL_RIGHT_COUNT",
    "WDCMD_VC_WRITE_SHORT",
    "WDCMD_VC_WRITE",
    "WDCMD_VC_WRITE_LONG",
    "WDCMD_VC_CREDIT",
    "WDCMD_GRAPHICS_MODE",
    "WDCMD_TEXT_MODE",
    "WDCMD_SET_ATTRIBUTE",
    "WDCMD_SET_VIDEO_MODE",
    "WDCMD_LOCK_KEY_STATE",
    "WDCMD_VC_CONTROL",
    "WDCMD_SET_CLIENT_FLAG",
    nullptr,
    "WDCMD_NAMED_DATA",
};

// Copies a C string into a fixed NUL-padded field of `size` bytes, at most size - 1 characters.
void PutName(uint8_t* out, size_t size, const char* name) {
  // Clearing the field first supplies both the padding and the terminator, and it makes a null
  // name an empty field.
  std::memset(out, 0, size);
  if (name == nullptr) return;
  // Stopping one byte early keeps the last byte zero: a 9-byte field takes at most 8 characters,
  // and a longer name is cut.
  for (size_t i = 0; i + 1 < size && name[i] != '\0'; ++i) out[i] = static_cast<uint8_t>(name[i]);
}

// Reads a fixed field of `size` bytes into `out` (size + 1 bytes), NUL-terminated.
void GetName(const uint8_t* in, size_t size, char* out) {
  size_t i = 0;
  for (; i < size && in[i] != 0; ++i) out[i] = static_cast<char>(in[i]);
  // Runs up to and including `size`, so a field without a NUL still ends up terminated: with 8
  // characters in an 8-byte field this writes out[8]. Bytes after the first NUL of the field are
  // not copied.
  for (; i <= size; ++i) out[i] = '\0';
}

// Bytes past the end of the record read as 0. This lets WdServerWdRecordDecode accept short
// records and treat the fields they lack as zero.
uint8_t ByteAt(const uint8_t* record, uint16_t size, uint16_t offset) {
  return offset < size ? record[offset] : 0;
}

// Low byte first. The two bytes are checked separately, so a record that ends between them gives
// the low byte alone.
uint16_t WordAt(const uint8_t* record, uint16_t size, uint16_t offset) {
  return static_cast<uint16_t>(ByteAt(record, size, offset) |
                               (ByteAt(record, size, static_cast<uint16_t>(offset + 1)) << 8));
}

// Sends in the server's direction. Despite the name, the graphics and text mode commands also go
// through here with an 8-bit length, because WdPutCommand takes the length form from the code.
bool PutFixed(WdWriter* writer, uint8_t code, const uint8_t* payload, uint16_t length) {
  return WdPutCommand(writer, kWdFromServer, code, payload, length);
}

}  // namespace

const char* WdCommandName(uint8_t code) {
  // Null stands both for a code outside the table and for a code without a name, so callers have
  // to be ready for it.
  return code < kWdCommandCount ? kNames[code] : nullptr;
}

WdDetectResult WdDetectStep(WdDetectMatch* match, uint8_t byte) {
  // The caller's match holds the whole state, so the string may arrive over several reads. While
  // nothing is matched, only the first byte of the string changes the state.
  if (match->matching == 0) {
    if (byte != kWdDetectString[0]) return kWdDetectOutside;
    match->matching = 1;
    match->index = 1;
    return kWdDetectStarted;
  }
  if (byte != kWdDetectString[match->index]) {
    // The byte that breaks a match is used up and not tried as a new start. After 7F 7F 7F the
    // state is empty, and a following 'Z' is outside.
    match->matching = 0;
    match->index = 0;
    return kWdDetectBroken;
  }
  // The index now counts the bytes matched, including the closing NUL. When it reaches the size of
  // the string the state is cleared, so the same match can go on to look for the next one.
  ++match->index;
  if (match->index < kWdDetectStringSize) return kWdDetectMatched;
  match->matching = 0;
  match->index = 0;
  return kWdDetectFound;
}

// ---------------------------------------------------------------------------------------------

void WdParserReset(WdStreamParser* parser) {
  *parser = WdStreamParser{};
}

namespace {

// In kStateCommand the next byte is a command code. In the other states a code has been read and
// its length or payload is still incomplete, and this may last from one feed to the next. The
// value 0 is where a reset parser starts.
enum : uint8_t {
  kStateCommand = 0,
  kStateLength8 = 1,
  kStateLengthLow = 2,
  kStateLengthHigh = 3,
  kStateGather = 4,
};

// Whether a payload of `length` bytes may be gathered; `variable` lengths also meet the limit.
bool LengthAccepted(const WdReceiveArea* area, uint16_t length, bool variable) {
  // The capacity protects the copy into the receive buffer and applies to any length. The limit
  // applies only to lengths read from the stream: with capacity 64 and limit 2, a stated length of
  // 3 is refused while a fixed payload of 7 passes.
  if (length > area->capacity) return false;
  if (variable && length > area->limit) return false;
  return true;
}

}  // namespace

uint32_t WdParserFeed(WdStreamParser* parser, WdDirection direction, WdReceiveArea* area,
                      const uint8_t* data, uint32_t length, WdCommandSink sink, void* context) {
  // Counts the bytes consumed and is the return value. It is less than `length` only when the sink
  // returns false, and then it includes the command just delivered, so the caller can resume at
  // data + at. While a payload is being gathered, the next feed needs the same receive area.
  uint32_t at = 0;
  while (at < length) {
    uint8_t byte = data[at];
    switch (parser->state) {
      case kStateCommand: {
        ++at;
        // A detect string in command position: its first five bytes are no command codes and
        // are dropped below; its closing NUL must not start an init request.
        if (parser->detect_index == kWdDetectStringSize - 1 && byte == 0x00) {
          parser->detect_index = 0;
          continue;
        }
        // The detect string is followed alongside the normal parsing. The index cannot run past
        // the string, because its last byte, the NUL, was dealt with above, and a different byte
        // at that position sets the index back.
        if (byte == kWdDetectString[parser->detect_index]) {
          ++parser->detect_index;
        } else if (byte == kWdDetectString[0]) {
          // 7F 7F 7F: the last two may still begin the string.
          parser->detect_index = parser->detect_index == 2 ? 2 : 1;
        } else {
          parser->detect_index = 0;
        }
        // Bytes that are no command codes are skipped one at a time, which is also how the parser
        // finds its way back after a dropped command.
        if (byte >= kWdCommandCount) continue;
        // A real command code ends a partial match, so the detect string counts only when its
        // bytes follow each other in command position. Payload bytes do not reach this code.
        parser->detect_index = 0;
        parser->command = byte;
        // The gather state works out what is missing from this count, so a value left from the
        // previous command would shorten the new payload.
        area->gathered = 0;
        int8_t code = WdCommandLengthCode(direction, byte);
        // A command whose length and payload lie whole in these bytes is handed on where it
        // lies, without copying; anything else goes through the states below.
        const uint32_t header = code == kWdLengthWord ? 2 : code == kWdLengthByte ? 1 : 0;
        // The header has to be wholly present before the length is read from it, otherwise the
        // read would pass the end of the input. It also keeps the subtraction below from wrapping.
        if (code != kWdLengthNone && length - at >= header) {
          const uint16_t n = code == kWdLengthWord   ? WdGetU16(data + at)
                             : code == kWdLengthByte ? data[at]
                                                     : static_cast<uint16_t>(code);
          // Lengths of 0 and lengths that are refused are left to the states below, which deliver
          // or drop them, so the rules for them stand in one place. For 1E 05 06 the header is 0
          // and n is 2, and the payload is passed from data + 1.
          if (n > 0 && length - at - header >= n && LengthAccepted(area, n, code < 0)) {
            parser->length = n;
            // Moved on before the sink is called, so that a stop returns a position after this
            // command.
            at += header + n;
            if (!sink(context, byte, data + at - n, n)) return at;
            // Leaves the switch with the state still at kStateCommand, ready for the next code.
            break;
          }
        }
        if (code == kWdLengthNone) {
          if (!sink(context, byte, nullptr, 0)) return at;
        } else if (code == kWdLengthWord) {
          parser->length = 0;
          parser->state = kStateLengthLow;
        } else if (code == kWdLengthByte) {
          parser->length = 0;
          parser->state = kStateLength8;
        } else {
          // Here the code is the payload size itself. If it is refused, the state stays in command
          // position and the payload bytes are read as commands.
          parser->length = static_cast<uint16_t>(code);
          // A fixed payload longer than the buffer can only be dropped.
          parser->state =
              LengthAccepted(area, parser->length, false) ? kStateGather : kStateCommand;
        }
        break;
      }
      // These two states share their end, because in both this byte completes the length.
      case kStateLength8:
      case kStateLengthHigh: {
        ++at;
        if (parser->state == kStateLength8) {
          parser->length = byte;
        } else {
          parser->length = static_cast<uint16_t>(parser->length | (byte << 8));
        }
        // Set before the checks, so that a dropped or empty command leaves the parser ready for a
        // new code. Only a payload still to come changes it again.
        parser->state = kStateCommand;
        if (!LengthAccepted(area, parser->length, true)) break;  // dropped; resynchronise
        if (parser->length == 0) {
          // An empty payload with a length field is passed with the buffer's address, while a
          // command without data is passed with null. A sink should go by the length and not by
          // the pointer.
          if (!sink(context, parser->command, area->buffer, 0)) return at;
          break;
        }
        parser->state = kStateGather;
        break;
      }
      case kStateLengthLow:
        ++at;
        // The low byte waits in the parser, so a feed may end between the two length bytes. The
        // high byte is added to it in the next state.
        parser->length = byte;
        parser->state = kStateLengthHigh;
        break;
      case kStateGather: {
        // What is still missing from the payload, at least 1 here, because empty payloads do not
        // enter this state. The copy takes the smaller of that and the remaining input, and stays
        // inside the buffer since the length was checked against the capacity. For 1E 05 and then
        // 06, it takes one byte in each feed.
        uint32_t want = parser->length - area->gathered;
        uint32_t take = length - at < want ? length - at : want;
        std::memcpy(area->buffer + area->gathered, data + at, take);
        area->gathered = static_cast<uint16_t>(area->gathered + take);
        at += take;
        if (area->gathered == parser->length) {
          // The state is reset before the sink runs, so a sink that stops the feed leaves the
          // parser at the start of a command.
          parser->state = kStateCommand;
          if (!sink(context, parser->command, area->buffer, area->gathered)) return at;
        }
        break;
      }
      default:
        // Goes back to command position without consuming the byte, which the next turn of the
        // loop then reads as a code.
        parser->state = kStateCommand;
        break;
    }
  }
  return at;
}

// ---------------------------------------------------------------------------------------------

void WdWriterInit(WdWriter* writer, uint8_t* buffer, uint32_t capacity) {
  writer->data = buffer;
  // With a null buffer the capacity becomes 0, so a put of one or more bytes is refused instead of
  // written through the null pointer.
  writer->capacity = buffer != nullptr ? capacity : 0;
  writer->length = 0;
  writer->overflow = false;
}

bool WdPutBytes(WdWriter* writer, const void* bytes, uint32_t count) {
  // Compares with the room left instead of adding to the length, which could wrap. The subtraction
  // relies on the length not exceeding the capacity, and this check keeps it so. The overflow mark
  // stays set until WdWriterInit, even if a shorter put succeeds later.
  if (count > writer->capacity - writer->length) {
    writer->overflow = true;
    return false;
  }
  // With a count of 0 the source may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (count > 0) std::memcpy(writer->data + writer->length, bytes, count);
  writer->length += count;
  return true;
}

bool WdPutU8(WdWriter* writer, uint8_t value) {
  return WdPutBytes(writer, &value, 1);
}

bool WdPutU16(WdWriter* writer, uint16_t value) {
  uint8_t b[2];
  WdSetU16(b, value);
  return WdPutBytes(writer, b, 2);
}

bool WdPutU32(WdWriter* writer, uint32_t value) {
  uint8_t b[4];
  // The low byte goes first: 0x9ABCDEF0 is written as F0 DE BC 9A.
  WdSetU32(b, value);
  return WdPutBytes(writer, b, 4);
}

uint16_t WdCommandHeader(WdDirection direction, uint8_t code, uint16_t payload_length,
                         uint8_t out[3]) {
  // The result is the header size, 1 to 3, or 0 if the code is unknown or the payload length does
  // not suit it. On a refusal for length, out[0] has already been written, so the result has to be
  // tested before the header is used.
  if (code >= kWdCommandCount) return 0;
  int8_t length_code = WdCommandLengthCode(direction, code);
  out[0] = code;
  if (length_code == kWdLengthWord) {
    WdSetU16(out + 1, payload_length);
    return 3;
  }
  if (length_code == kWdLengthByte) {
    if (payload_length > 255) return 0;
    out[1] = static_cast<uint8_t>(payload_length);
    return 2;
  }
  // The remaining forms send no length, so the receiver assumes the one in the table and a
  // different payload would put the stream out of step. A mouse event with 4 bytes instead of 5 is
  // refused here.
  if (payload_length != static_cast<uint16_t>(length_code)) return 0;
  return 1;
}

bool WdPutCommand(WdWriter* writer, WdDirection direction, uint8_t code, const void* payload,
                  uint16_t payload_length) {
  uint8_t header[3];
  uint16_t size = WdCommandHeader(direction, code, payload_length, header);
  // The overflow mark is not touched here. A false result without the mark means unsuitable
  // arguments, not a full buffer.
  if (size == 0) return false;
  // Header and payload are checked together, so a command that does not fit leaves no header
  // behind. The sum needs more than 16 bits, as it can reach 3 + 65535.
  if (static_cast<uint32_t>(size) + payload_length > writer->capacity - writer->length) {
    writer->overflow = true;
    return false;
  }
  WdPutBytes(writer, header, size);
  WdPutBytes(writer, payload, payload_length);
  return true;
}

// ---------------------------------------------------------------------------------------------

void DriverModuleInfoHeadEncode(const DriverModuleInfoHead& head,
                                uint8_t out[kDriverModuleInfoHeadSize]) {
  // Written as given. WdModuleInfoEncode puts the size of the full record here before it calls
  // this function.
  WdSetU16(out + 0, head.length);
  out[2] = head.remaining;
  out[3] = head.module_class;
  out[4] = head.version_low;
  out[5] = head.version_high;
  // The field sizes include a NUL, so 12 and 8 characters are kept. The offsets depend on them: 6
  // + 13 = 19 and 19 + 9 = 28.
  PutName(out + 6, 13, head.file_name);
  PutName(out + 19, 9, head.host_name);
  WdSetU16(out + 28, head.file_time);
  WdSetU16(out + 30, head.file_date);
  WdSetU32(out + 32, head.file_size);
}

bool DriverModuleInfoHeadDecode(const uint8_t* record, uint16_t size, DriverModuleInfoHead* head) {
  // A longer record is accepted, and only its first 36 bytes are read. The length field is
  // returned without being compared with `size`.
  if (record == nullptr || size < kDriverModuleInfoHeadSize) return false;
  head->length = WdGetU16(record + 0);
  head->remaining = record[2];
  head->module_class = record[3];
  head->version_low = record[4];
  head->version_high = record[5];
  // Reads one byte less than the 13 of the field, since GetName writes one more than it reads. A
  // field without a NUL is thus cut to 12 characters.
  GetName(record + 6, 12, head->file_name);
  GetName(record + 19, 8, head->host_name);
  head->file_time = WdGetU16(record + 28);
  head->file_date = WdGetU16(record + 30);
  head->file_size = WdGetU32(record + 32);
  return true;
}

void WdVideoModeRowEncode(const WdVideoModeRow& row, uint8_t out[kWdVideoModeRowSize]) {
  // Five 16-bit values and two bytes make up the 12 bytes of a row.
  WdSetU16(out + 0, row.id);
  WdSetU16(out + 2, row.columns);
  WdSetU16(out + 4, row.rows);
  WdSetU16(out + 6, row.horizontal_pixels);
  WdSetU16(out + 8, row.vertical_pixels);
  out[10] = row.char_width;
  out[11] = row.char_height;
}

void WdVideoModeRowDecode(const uint8_t in[kWdVideoModeRowSize], WdVideoModeRow* row) {
  row->id = WdGetU16(in + 0);
  row->columns = WdGetU16(in + 2);
  row->rows = WdGetU16(in + 4);
  row->horizontal_pixels = WdGetU16(in + 6);
  row->vertical_pixels = WdGetU16(in + 8);
  row->char_width = in[10];
  row->char_height = in[11];
}

void WdChannelRowEncode(const WdChannelRow& row, uint8_t out[kWdChannelRowSize]) {
  // The field's eight bytes include the NUL, so a name keeps at most 7 characters, and the number
  // follows at +8.
  PutName(out, kWdChannelNameSize, row.name);
  WdSetU16(out + 8, row.number);
}

void WdChannelRowDecode(const uint8_t in[kWdChannelRowSize], WdChannelRow* row) {
  char name[kWdChannelNameSize + 1];
  // Takes 7 characters and adds a NUL, which fills the 8 bytes copied next. An eighth character in
  // the field is dropped so that the name is terminated.
  GetName(in, kWdChannelNameSize - 1, name);
  std::memcpy(row->name, name, kWdChannelNameSize);
  row->number = WdGetU16(in + 8);
}

uint16_t WdModuleInfoSize(const WdModuleInfo& info) {
  // Counts above the caps are reduced here, so the sum stays bounded for any input. One video row
  // and two channel rows give 82 + 12 + 20 = 114.
  uint32_t videos =
      info.video_mode_count <= kWdMaxVideoModeRows ? info.video_mode_count : kWdMaxVideoModeRows;
  uint32_t channels = info.channel_count <= kWdChannelCount ? info.channel_count : kWdChannelCount;
  return static_cast<uint16_t>(kWdModuleInfoFixedSize + videos * kWdVideoModeRowSize +
                               channels * kWdChannelRowSize);
}

Status WdModuleInfoEncode(const WdModuleInfo& info, uint8_t* out, uint16_t size, uint16_t* needed) {
  // Tested first, so a structure with too many rows is refused and not cut down to the size
  // WdModuleInfoSize would give. The needed size is not written in this case.
  if (info.video_mode_count > kWdMaxVideoModeRows || info.channel_count > kWdChannelCount) {
    return ERR_INVALID_PARAMETER;
  }
  uint16_t total = WdModuleInfoSize(info);
  // Set before the buffer is checked, so a call with a null buffer can be used to learn the size.
  if (needed != nullptr) *needed = total;
  if (out == nullptr || size < total) return ERR_BUFFER_TOO_SMALL;
  // The parts of the record that no line below fills, at +68 and +80, are sent as zeros and not as
  // old memory.
  std::memset(out, 0, total);
  // A copy, because the caller's structure is constant and its length field is replaced by the
  // computed one.
  DriverModuleInfoHead head = info.head;
  head.length = total;
  DriverModuleInfoHeadEncode(head, out);
  WdSetU32(out + 36, info.volume_serial);
  out[40] = info.day;
  out[41] = info.month;
  WdSetU16(out + 42, info.year);
  out[44] = info.hour;
  out[45] = info.minute;
  out[46] = info.second;
  out[47] = info.hundredths;
  WdSetU32(out + 48, info.flags);
  WdSetU16(out + 52, info.video_mode_count);
  // Without video rows their offset is 0. The channel offset below is written even when there are
  // no channel rows.
  WdSetU16(out + 54, info.video_mode_count > 0 ? kWdModuleInfoFixedSize : 0);
  WdSetU16(out + 56, info.buffer_length);
  WdSetU16(out + 58, info.out_buf_count_host);
  WdSetU16(out + 60, info.out_buf_built);
  // A constant that does not come from the structure. The decoder does not read it back.
  WdSetU32(out + 62, 0xFFFFFFFFu);
  WdSetU16(out + 66, info.client_type);
  // The channel rows follow the video rows without a gap: with one video row they start at 82 + 12
  // = 94, with none at 82.
  uint16_t channel_offset =
      static_cast<uint16_t>(kWdModuleInfoFixedSize + info.video_mode_count * kWdVideoModeRowSize);
  WdSetU16(out + 72, info.channel_count);
  WdSetU16(out + 74, channel_offset);
  out[76] = info.client_to_server_power;
  out[77] = info.server_to_client_power;
  WdSetU16(out + 78, info.window);
  for (uint16_t i = 0; i < info.video_mode_count; ++i) {
    WdVideoModeRowEncode(info.video_modes[i], out + kWdModuleInfoFixedSize + i * 12);
  }
  for (uint16_t i = 0; i < info.channel_count; ++i) {
    WdChannelRowEncode(info.channels[i], out + channel_offset + i * kWdChannelRowSize);
  }
  return STATUS_SUCCESS;
}

bool WdModuleInfoDecode(const uint8_t* record, uint16_t size, WdModuleInfo* info) {
  // The fixed part has to be present in full, unlike in the server's record, where missing fields
  // read as 0. After this check the offsets below 82 can be read directly, and the head decoder
  // cannot fail on size.
  if (record == nullptr || size < kWdModuleInfoFixedSize) return false;
  *info = WdModuleInfo{};
  DriverModuleInfoHeadDecode(record, size, &info->head);
  // The structure has been cleared and partly filled by now, so the caller must not use it after a
  // false result.
  if (info->head.module_class != MODCLASS_WD) return false;
  info->volume_serial = WdGetU32(record + 36);
  info->day = record[40];
  info->month = record[41];
  info->year = WdGetU16(record + 42);
  info->hour = record[44];
  info->minute = record[45];
  info->second = record[46];
  info->hundredths = record[47];
  info->flags = WdGetU32(record + 48);
  uint16_t videos = WdGetU16(record + 52);
  uint16_t video_offset = WdGetU16(record + 54);
  info->buffer_length = WdGetU16(record + 56);
  info->out_buf_count_host = WdGetU16(record + 58);
  info->out_buf_built = WdGetU16(record + 60);
  info->client_type = WdGetU16(record + 66);
  uint16_t channels = WdGetU16(record + 72);
  uint16_t channel_offset = WdGetU16(record + 74);
  info->client_to_server_power = record[76];
  info->server_to_client_power = record[77];
  info->window = WdGetU16(record + 78);
  // These caps bound the loops that write into the structure's row arrays, so they have to be
  // checked before the rows are copied.
  if (videos > kWdMaxVideoModeRows || channels > kWdChannelCount) return false;
  // The sum is taken in 32 bits, because an offset near 65535 plus the rows would wrap in 16 and
  // seem to fit. Offset 200 with two channel rows gives 220 and is refused in a record of 114
  // bytes. With a count of 0 the offset is ignored.
  if (videos > 0 &&
      static_cast<uint32_t>(video_offset) + videos * uint32_t{kWdVideoModeRowSize} > size) {
    return false;
  }
  if (channels > 0 &&
      static_cast<uint32_t>(channel_offset) + channels * uint32_t{kWdChannelRowSize} > size) {
    return false;
  }
  // The counts are stored only after both ranges have been checked, so a refused record leaves
  // them at their cleared values.
  info->video_mode_count = videos;
  for (uint16_t i = 0; i < videos; ++i) {
    WdVideoModeRowDecode(record + video_offset + i * kWdVideoModeRowSize, &info->video_modes[i]);
  }
  info->channel_count = channels;
  for (uint16_t i = 0; i < channels; ++i) {
    WdChannelRowDecode(record + channel_offset + i * kWdChannelRowSize, &info->channels[i]);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

bool WdPutInitRequest(WdWriter* writer, uint8_t protocol_version, const void* extra,
                      uint16_t extra_length) {
  // The version byte is part of the payload, and 1 + 65534 is the most a 16-bit length can state.
  if (extra_length > 65534) return false;
  uint8_t header[3];
  uint16_t payload = static_cast<uint16_t>(1 + extra_length);
  // The result is not tested, because the init request has a 16-bit length and its header is 3
  // bytes for any payload.
  WdCommandHeader(kWdFromServer, WDCMD_INIT_REQUEST, payload, header);
  // The command is written in three parts, so the room for all of them is checked first. Otherwise
  // a full buffer could keep a header without its payload.
  if (uint32_t{3} + payload > writer->capacity - writer->length) {
    writer->overflow = true;
    return false;
  }
  WdPutBytes(writer, header, 3);
  WdPutU8(writer, protocol_version);
  WdPutBytes(writer, extra, extra_length);
  return true;
}

bool WdPutModuleInfo(WdWriter* writer, const uint8_t* record, uint16_t length) {
  return WdPutCommand(writer, kWdFromClient, WDCMD_MODULE_INFO, record, length);
}

bool WdPutInitConfirm(WdWriter* writer) {
  // The command has a 16-bit length even when it carries nothing, so this writes 04 00 00.
  return WdPutCommand(writer, kWdFromClient, WDCMD_INIT_CONFIRM, nullptr, 0);
}

bool WdServerWdRecordEncode(WdWriter* writer, const WdServerWdRecord& record) {
  // Sized for the longest name and its NUL. The zeros fill the gaps between the fields set below
  // and also provide the NUL after the name.
  uint8_t out[kDriverModuleInfoHeadSize + kWdHostNameMax + 1] = {};
  uint16_t length = kDriverModuleInfoHeadSize;
  out[2] = record.remaining;
  out[3] = MODCLASS_WD;
  out[6] = record.wd_version;
  out[24] = record.flags;
  out[26] = record.client_to_server_power;
  out[27] = record.server_to_client_power;
  WdSetU16(out + 28, record.compressor_parameter);
  if (record.has_host_name) {
    // The name comes directly after the head, and its offset is stored at +18. Without a name the
    // offset stays 0, which the decoder takes as no name.
    WdSetU16(out + 18, kDriverModuleInfoHeadSize);
    // Bounded, so a name without a NUL is cut at the maximum and not read beyond it.
    size_t n = strnlen(record.host_name, kWdHostNameMax);
    std::memcpy(out + length, record.host_name, n);
    // One more for the NUL that is already in place: "HOST" gives 36 + 4 + 1 = 41. The length can
    // only be written after this.
    length = static_cast<uint16_t>(length + n + 1);
  }
  WdSetU16(out, length);
  return WdPutBytes(writer, out, length);
}

bool WdServerRecordClass(const uint8_t* record, uint16_t size, uint8_t* module_class,
                         uint8_t* remaining) {
  // Four bytes are enough to reach the class, by which a caller can choose the decoder. Any class
  // value is passed on, known or not.
  if (record == nullptr || size < 4) return false;
  *remaining = record[2];
  *module_class = record[3];
  return true;
}

bool WdServerWdRecordDecode(const uint8_t* record, uint16_t size, WdServerWdRecord* out) {
  *out = WdServerWdRecord{};
  // Only the bytes up to the class have to be present. Later fields go through ByteAt and WordAt
  // and are 0 if the record ends before them.
  if (record == nullptr || size < 4 || record[3] != MODCLASS_WD) return false;
  out->remaining = record[2];
  out->wd_version = ByteAt(record, size, 6);
  out->flags = ByteAt(record, size, 24);
  out->client_to_server_power = ByteAt(record, size, 26);
  out->server_to_client_power = ByteAt(record, size, 27);
  out->compressor_parameter = WordAt(record, size, 28);
  uint16_t name_offset = WordAt(record, size, 18);
  // An offset of 0 or one past the end means that there is no name, and the record is still
  // accepted.
  if (name_offset != 0 && name_offset < size) {
    uint16_t n = 0;
    // The name ends at the first NUL, at the end of the record or at the maximum, whichever comes
    // first. With 38 bytes and the offset 36, "HOST" comes out as "HO". The maximum leaves room
    // for the NUL written after the loop.
    while (n < kWdHostNameMax && name_offset + n < size && record[name_offset + n] != 0) {
      out->host_name[n] = static_cast<char>(record[name_offset + n]);
      ++n;
    }
    out->host_name[n] = '\0';
    out->has_host_name = true;
  }
  return true;
}

bool WdServerPdRecordEncode(WdWriter* writer, uint8_t remaining, uint8_t pd_type, const void* data,
                            uint16_t data_length) {
  // The head's 36 bytes count towards the record length, so at most 65499 bytes of data keep it
  // within 16 bits.
  if (data_length > 65535 - kDriverModuleInfoHeadSize) return false;
  uint8_t head[kDriverModuleInfoHeadSize] = {};
  WdSetU16(head, static_cast<uint16_t>(kDriverModuleInfoHeadSize + data_length));
  head[2] = remaining;
  head[3] = MODCLASS_PD;
  head[8] = pd_type;
  // Checked for head and data together, so that a record is not left half written.
  if (uint32_t{kDriverModuleInfoHeadSize} + data_length > writer->capacity - writer->length) {
    writer->overflow = true;
    return false;
  }
  WdPutBytes(writer, head, kDriverModuleInfoHeadSize);
  WdPutBytes(writer, data, data_length);
  return true;
}

bool WdPutInitResponse(WdWriter* writer, const uint8_t* record, uint16_t length) {
  // The record has to be finished beforehand, for example by one of the two encoders above in a
  // writer of its own. A record of 38 bytes gets the header 02 26 00.
  return WdPutCommand(writer, kWdFromServer, WDCMD_INIT_RESPONSE, record, length);
}

// ---------------------------------------------------------------------------------------------

bool WdPutTerminate(WdWriter* writer, uint8_t code) {
  return WdPutCommand(writer, kWdFromServer, WDCMD_TERMINATE, &code, 1);
}

bool WdDecodeTerminate(const uint8_t* payload, uint16_t length, uint8_t* code) {
  // Further bytes are accepted and ignored.
  if (payload == nullptr || length < 1) return false;
  *code = payload[0];
  return true;
}

bool WdPutOutputStopRequest(WdWriter* writer) {
  return WdPutCommand(writer, kWdFromClient, WDCMD_OUTPUT_STOP_REQUEST, nullptr, 0);
}

bool WdPutOutputStopped(WdWriter* writer) {
  return WdPutCommand(writer, kWdFromServer, WDCMD_OUTPUT_STOPPED, nullptr, 0);
}

bool WdPutOutputResume(WdWriter* writer) {
  return WdPutCommand(writer, kWdFromClient, WDCMD_OUTPUT_RESUME, nullptr, 0);
}

bool WdPutSetClientFlag(WdWriter* writer, uint8_t on) {
  // The direction matters here: as a client command this is 39 01, while the server's form of the
  // same code would put a 16-bit length in between.
  return WdPutCommand(writer, kWdFromClient, WDCMD_SET_CLIENT_FLAG, &on, 1);
}

bool WdPutAnswerMode(WdWriter* writer) {
  // An empty payload with an 8-bit length, so two bytes are sent, 03 00.
  return WdPutCommand(writer, kWdFromServer, WDCMD_ANSWER_MODE, nullptr, 0);
}

// ---------------------------------------------------------------------------------------------

uint16_t WdKeyboardHeader(uint16_t count, uint8_t out[2]) {
  // A result of 0 tells the caller that these codes cannot go into one command.
  if (count == 0 || count > kWdMaxKeysPerCommand) return 0;
  // A single code has its own command without a length, which makes it 2 bytes in total instead of
  // 3.
  if (count == 1) {
    out[0] = WDCMD_KEYBOARD;
    return 1;
  }
  out[0] = WDCMD_KEYBOARD_MULTI;
  out[1] = static_cast<uint8_t>(count);
  return 2;
}

bool WdPutKeys(WdWriter* writer, const uint8_t* codes, uint16_t count) {
  uint8_t header[2];
  uint16_t size = WdKeyboardHeader(count, header);
  if (size == 0) return false;
  // Covers the header and the codes, so that a header is not written without the codes it
  // announces.
  if (uint32_t{size} + count > writer->capacity - writer->length) {
    writer->overflow = true;
    return false;
  }
  WdPutBytes(writer, header, size);
  WdPutBytes(writer, codes, count);
  return true;
}

void WdMouseEventEncode(const WdMouseEvent& event, uint8_t out[kWdMouseEventSize]) {
  WdSetU16(out + 0, event.x);
  WdSetU16(out + 2, event.y);
  out[4] = event.flags;
}

void WdMouseEventDecode(const uint8_t in[kWdMouseEventSize], WdMouseEvent* event) {
  event->x = WdGetU16(in + 0);
  event->y = WdGetU16(in + 2);
  event->flags = in[4];
}

uint16_t WdMouseHeader(uint16_t count, uint8_t out[3]) {
  if (count == 0 || count > kWdMaxMouseEventsPerCommand) return 0;
  if (count == 1) {
    out[0] = WDCMD_MOUSE;
    return 1;
  }
  // The product fits 16 bits only while the cap tested above is at most 13107 events, as 13107 * 5
  // = 65535. 51 events are 255 bytes and take the 8-bit form, and 52 are 260 and take the 16-bit
  // form.
  uint16_t bytes = static_cast<uint16_t>(count * kWdMouseEventSize);
  if (bytes < 256) {
    out[0] = WDCMD_MOUSE_MULTI;
    out[1] = static_cast<uint8_t>(bytes);
    return 2;
  }
  out[0] = WDCMD_MOUSE_MULTI_LONG;
  WdSetU16(out + 1, bytes);
  return 3;
}

bool WdPutMouseEvents(WdWriter* writer, const WdMouseEvent* events, uint16_t count) {
  uint8_t header[3];
  uint16_t size = WdMouseHeader(count, header);
  if (size == 0) return false;
  // Checked for the whole list before the loop, so the puts inside it have their room and their
  // results need no test.
  if (uint32_t{size} + uint32_t{count} * kWdMouseEventSize > writer->capacity - writer->length) {
    writer->overflow = true;
    return false;
  }
  WdPutBytes(writer, header, size);
  for (uint16_t i = 0; i < count; ++i) {
    // Events are encoded one by one, because the structure in memory may have padding and the wire
    // form has 5 bytes without gaps.
    uint8_t bytes[kWdMouseEventSize];
    WdMouseEventEncode(events[i], bytes);
    WdPutBytes(writer, bytes, kWdMouseEventSize);
  }
  return true;
}

int WdDecodeMouseEvents(const uint8_t* payload, uint16_t length, WdMouseEvent* events,
                        uint16_t room) {
  // A partial event makes the whole payload invalid. An empty payload is valid even with a null
  // pointer and gives 0.
  if (length % kWdMouseEventSize != 0 || (length > 0 && payload == nullptr)) return -1;
  int stored = 0;
  // Events beyond `room` are left out without an error, and the result is the number stored.
  for (uint16_t at = 0; at < length && stored < room; at += kWdMouseEventSize) {
    WdMouseEventDecode(payload + at, &events[stored++]);
  }
  return stored;
}

bool WdPutLockKeyState(WdWriter* writer, uint8_t bits) {
  return WdPutCommand(writer, kWdFromClient, WDCMD_LOCK_KEY_STATE, &bits, 1);
}

// ---------------------------------------------------------------------------------------------

uint16_t WdVcWriteHeader(uint8_t channel, uint16_t length, uint8_t out[4]) {
  // The length on the wire includes the channel byte, so 65534 data bytes is the maximum. An empty
  // packet has no form and is refused.
  if (length == 0 || length > 65534) return 0;
  uint16_t l = static_cast<uint16_t>(length + 1);
  // As 0 was refused above, this means exactly one data byte. That form has a fixed payload of two
  // bytes and sends no length.
  if (l <= 2) {
    out[0] = WDCMD_VC_WRITE_SHORT;
    out[1] = channel;
    return 2;
  }
  // 254 data bytes give 255 and still use one length byte, while 255 give 256 and need two.
  if (l < 256) {
    out[0] = WDCMD_VC_WRITE;
    out[1] = static_cast<uint8_t>(l);
    out[2] = channel;
    return 3;
  }
  out[0] = WDCMD_VC_WRITE_LONG;
  WdSetU16(out + 1, l);
  out[3] = channel;
  return 4;
}

bool WdPutVcWrite(WdWriter* writer, uint8_t channel, const void* data, uint16_t length) {
  uint8_t header[4];
  uint16_t size = WdVcWriteHeader(channel, length, header);
  // The writer's overflow mark stays clear here, because the length is at fault and not the room.
  if (size == 0) return false;
  if (uint32_t{size} + length > writer->capacity - writer->length) {
    writer->overflow = true;
    return false;
  }
  WdPutBytes(writer, header, size);
  WdPutBytes(writer, data, length);
  return true;
}

bool WdDecodeVcWrite(const uint8_t* payload, uint16_t length, uint8_t* channel,
                     const uint8_t** data, uint16_t* data_length) {
  // The data is returned as a pointer into the payload and is valid only as long as that is. A
  // payload of just the channel byte is accepted, with a data length of 0.
  if (payload == nullptr || length < 1) return false;
  *channel = payload[0];
  *data = payload + 1;
  *data_length = static_cast<uint16_t>(length - 1);
  return true;
}

bool WdPutVcCredit(WdWriter* writer, uint8_t channel, uint16_t count) {
  // Channel first, then the count with its low byte first: channel 11 and 0x1234 give 0B 34 12.
  uint8_t payload[3] = {channel, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
  return WdPutCommand(writer, kWdFromClient, WDCMD_VC_CREDIT, payload, 3);
}

bool WdDecodeVcCredit(const uint8_t* payload, uint16_t length, uint8_t* channel, uint16_t* count) {
  if (payload == nullptr || length < 3) return false;
  *channel = payload[0];
  *count = WdGetU16(payload + 1);
  return true;
}

bool WdPutVcControl(WdWriter* writer, uint8_t channel, uint8_t value) {
  uint8_t payload[2] = {channel, value};
  return PutFixed(writer, WDCMD_VC_CONTROL, payload, 2);
}

bool WdDecodeVcControl(const uint8_t* payload, uint16_t length, uint8_t* channel, uint8_t* value) {
  if (payload == nullptr || length < 2) return false;
  *channel = payload[0];
  *value = payload[1];
  return true;
}

// ---------------------------------------------------------------------------------------------

bool WdPutNamedData(WdWriter* writer, const char* name, const void* data, uint16_t length) {
  // The name field takes 8 bytes of the 16-bit length, which leaves 65527 for the data.
  if (length > 65535 - kWdNamedDataNameSize) return false;
  uint8_t header[3];
  uint16_t payload = static_cast<uint16_t>(kWdNamedDataNameSize + length);
  WdCommandHeader(kWdFromServer, WDCMD_NAMED_DATA, payload, header);
  if (uint32_t{3} + payload > writer->capacity - writer->length) {
    writer->overflow = true;
    return false;
  }
  // The name fills the 8-byte field, NUL-padded (a name of eight characters has no NUL).
  uint8_t field[kWdNamedDataNameSize] = {};
  // PutName is not used, since it would keep the last byte for a NUL and lose the eighth
  // character. A longer name is cut at eight, and a null name leaves the field empty.
  for (uint16_t i = 0; name != nullptr && i < kWdNamedDataNameSize && name[i] != '\0'; ++i) {
    field[i] = static_cast<uint8_t>(name[i]);
  }
  WdPutBytes(writer, header, 3);
  WdPutBytes(writer, field, kWdNamedDataNameSize);
  WdPutBytes(writer, data, length);
  return true;
}

bool WdDecodeNamedData(const uint8_t* payload, uint16_t length, char name[kWdNamedDataNameSize + 1],
                       const uint8_t** data, uint16_t* data_length) {
  if (payload == nullptr || length < kWdNamedDataNameSize) return false;
  // Writes nine bytes, because a name of eight characters has no NUL in the payload.
  GetName(payload, kWdNamedDataNameSize, name);
  *data = payload + kWdNamedDataNameSize;
  *data_length = static_cast<uint16_t>(length - kWdNamedDataNameSize);
  return true;
}

// ---------------------------------------------------------------------------------------------

bool WdPutClearScreen(WdWriter* writer, uint8_t attribute) {
  return PutFixed(writer, WDCMD_CLEAR_SCREEN, &attribute, 1);
}

bool WdPutClearLineEnd(WdWriter* writer, uint8_t row, uint8_t column, uint8_t attribute) {
  uint8_t payload[3] = {row, column, attribute};
  return PutFixed(writer, WDCMD_CLEAR_LINE_END, payload, 3);
}

bool WdPutTextString(WdWriter* writer, const void* text, uint16_t length) {
  // One character has a shorter command without a length. Empty text does not use it and is sent
  // as 15 00.
  if (length == 1)
    return PutFixed(writer, WDCMD_TEXT_STRING_SHORT, static_cast<const uint8_t*>(text), 1);
  uint8_t code = length <= 255 ? WDCMD_TEXT_STRING : WDCMD_TEXT_STRING_LONG;
  return WdPutCommand(writer, kWdFromServer, code, text, length);
}

bool WdPutTextStringAttr(WdWriter* writer, uint8_t row, uint8_t column, uint8_t attribute,
                         const void* text, uint16_t length) {
  // Row, column and attribute are part of the payload and have to fit into the 16-bit length with
  // the text.
  if (length > 65535 - 3) return false;
  uint16_t payload = static_cast<uint16_t>(length + 3);
  // Chosen by the payload and not by the text: 252 characters give 255 and the short form, 253
  // give 256 and the long one. The header size therefore cannot be 0 below.
  uint8_t code = payload <= 255 ? WDCMD_TEXT_STRING_ATTR : WDCMD_TEXT_STRING_ATTR_LONG;
  uint8_t header[3];
  uint16_t size = WdCommandHeader(kWdFromServer, code, payload, header);
  if (uint32_t{size} + payload > writer->capacity - writer->length) {
    writer->overflow = true;
    return false;
  }
  uint8_t head[3] = {row, column, attribute};
  WdPutBytes(writer, header, size);
  WdPutBytes(writer, head, 3);
  WdPutBytes(writer, text, length);
  return true;
}

bool WdPutRepeatCell(WdWriter* writer, uint8_t count, uint8_t row, uint8_t column,
                     uint8_t character, uint8_t attribute) {
  // The count is a single byte. Unlike with text, the long form is not chosen automatically, so a
  // caller with more than 255 cells has to use WdPutRepeatCellLong.
  uint8_t payload[5] = {count, row, column, character, attribute};
  return PutFixed(writer, WDCMD_REPEAT_CELL, payload, 5);
}

bool WdPutRepeatCellLong(WdWriter* writer, uint16_t count, uint8_t row, uint8_t column,
                         uint8_t character, uint8_t attribute) {
  // The count is split by hand, low byte first: 0x0730 becomes 30 07.
  uint8_t payload[6] = {static_cast<uint8_t>(count),
                        static_cast<uint8_t>(count >> 8),
                        row,
                        column,
                        character,
                        attribute};
  return PutFixed(writer, WDCMD_REPEAT_CELL_LONG, payload, 6);
}

bool WdPutBeep(WdWriter* writer, uint16_t frequency_hz, uint16_t duration_ms) {
  uint8_t payload[4];
  // 440 Hz is 0x01B8 and is sent as B8 01, followed by the duration in the same order.
  WdSetU16(payload, frequency_hz);
  WdSetU16(payload + 2, duration_ms);
  return PutFixed(writer, WDCMD_BEEP, payload, 4);
}

bool WdPutMousePosition(WdWriter* writer, uint16_t x, uint16_t y) {
  uint8_t payload[4];
  WdSetU16(payload, x);
  WdSetU16(payload + 2, y);
  return PutFixed(writer, WDCMD_MOUSE_POSITION, payload, 4);
}

bool WdPutPointerVisible(WdWriter* writer, uint8_t visible) {
  return PutFixed(writer, WDCMD_POINTER_VISIBLE, &visible, 1);
}

bool WdPutSetCursorPos(WdWriter* writer, uint8_t row, uint8_t column) {
  uint8_t payload[2] = {row, column};
  return PutFixed(writer, WDCMD_SET_CURSOR_POS, payload, 2);
}

bool WdPutSetCursorRow(WdWriter* writer, uint8_t row) {
  return PutFixed(writer, WDCMD_SET_CURSOR_ROW, &row, 1);
}

bool WdPutSetCursorColumn(WdWriter* writer, uint8_t column) {
  return PutFixed(writer, WDCMD_SET_CURSOR_COLUMN, &column, 1);
}

bool WdPutCursorSize(WdWriter* writer, uint8_t percent) {
  return PutFixed(writer, WDCMD_CURSOR_SIZE, &percent, 1);
}

bool WdPutScrollScreenUp(WdWriter* writer, uint8_t attribute) {
  return PutFixed(writer, WDCMD_SCROLL_SCREEN_UP, &attribute, 1);
}

bool WdPutScrollRect(WdWriter* writer, uint8_t code, const WdScrollRect& rect) {
  // The four rectangle codes are consecutive, 0x23 to 0x26, so a range check is enough. It would
  // have to change if they were renumbered.
  if (code < WDCMD_SCROLL_UP_RECT || code > WDCMD_SCROLL_RIGHT_RECT) return false;
  // The order on the wire, which WdDecodeScrollRect relies on.
  uint8_t payload[7] = {rect.top,       rect.left,      rect.bottom, rect.right,
                        rect.character, rect.attribute, rect.count};
  return PutFixed(writer, code, payload, 7);
}

bool WdPutScroll(WdWriter* writer, uint8_t code) {
  // WdPutCommand would accept any command without data here, for example WDCMD_OUTPUT_RESUME, so
  // only this check keeps the function to the four scroll codes.
  if (code < WDCMD_SCROLL_UP || code > WDCMD_SCROLL_RIGHT) return false;
  return PutFixed(writer, code, nullptr, 0);
}

bool WdPutScrollCount(WdWriter* writer, uint8_t code, uint8_t count) {
  // Needed for the same reason: other commands also have a payload of one byte and would pass the
  // length check.
  if (code < WDCMD_SCROLL_UP_COUNT || code > WDCMD_SCROLL_RIGHT_COUNT) return false;
  return PutFixed(writer, code, &count, 1);
}

bool WdPutSetAttribute(WdWriter* writer, uint8_t attribute) {
  return PutFixed(writer, WDCMD_SET_ATTRIBUTE, &attribute, 1);
}

bool WdPutSetVideoMode(WdWriter* writer, uint8_t index) {
  // The command has three payload bytes, of which only the first is used here: index 3 is sent as
  // 36 03 00 00.
  uint8_t payload[3] = {index, 0, 0};
  return PutFixed(writer, WDCMD_SET_VIDEO_MODE, payload, 3);
}

bool WdPutGraphicsMode(WdWriter* writer, const void* data, uint8_t length) {
  // The length is a byte, so it fits the 8-bit form of this command. With a length of 0 the data
  // may be null, since nothing is copied.
  return PutFixed(writer, WDCMD_GRAPHICS_MODE, static_cast<const uint8_t*>(data), length);
}

bool WdPutTextMode(WdWriter* writer, const void* data, uint8_t length) {
  return PutFixed(writer, WDCMD_TEXT_MODE, static_cast<const uint8_t*>(data), length);
}

bool WdDecodeRepeatCell(const uint8_t* payload, uint16_t length, WdRepeatCell* out) {
  // On a false result the output is not changed. Both repeat decoders fill the same structure, so
  // the code that draws the cells need not know which command arrived.
  if (payload == nullptr || length < 5) return false;
  *out = WdRepeatCell{payload[0], payload[1], payload[2], payload[3], payload[4]};
  return true;
}

bool WdDecodeRepeatCellLong(const uint8_t* payload, uint16_t length, WdRepeatCell* out) {
  // The 16-bit count makes this payload one byte longer than the short form, and the other fields
  // start at offset 2.
  if (payload == nullptr || length < 6) return false;
  *out = WdRepeatCell{WdGetU16(payload), payload[2], payload[3], payload[4], payload[5]};
  return true;
}

bool WdDecodeScrollRect(const uint8_t* payload, uint16_t length, WdScrollRect* out) {
  // Seven bytes in the order WdPutScrollRect writes them. The command code gives the direction and
  // is not part of the payload, so the caller has to keep it.
  if (payload == nullptr || length < 7) return false;
  *out = WdScrollRect{payload[0], payload[1], payload[2], payload[3],
                      payload[4], payload[5], payload[6]};
  return true;
}

bool WdDecodeBeep(const uint8_t* payload, uint16_t length, WdBeep* out) {
  // Both values are 16 bits wide, low byte first, so B8 01 E8 03 reads as 440 and 1000.
  if (payload == nullptr || length < 4) return false;
  out->frequency_hz = WdGetU16(payload);
  out->duration_ms = WdGetU16(payload + 2);
  return true;
}

bool WdDecodeMousePosition(const uint8_t* payload, uint16_t length, WdMousePosition* out) {
  // The position has two 16-bit coordinates and no flags, which makes it one byte shorter than a
  // mouse event.
  if (payload == nullptr || length < 4) return false;
  out->x = WdGetU16(payload);
  out->y = WdGetU16(payload + 2);
  return true;
}
