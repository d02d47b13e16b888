// Keyboard and mouse input to the server: the engine's input pump hands keys and mouse events in
// with set information; they go out as keyboard and mouse commands, and what cannot be sent at
// once waits in a backlog that later polls send. Also the server's pointer commands.
#include <cstring>

#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmouse.h"
#include "wdint.h"

namespace {

enum class Kind { kKeys, kChars, kMouse };

// The bytes of one send: the backlog's, then the new ones, as one sequence. New mouse events are
// encoded as they are copied out, so a call of any size needs no buffer of its own.
struct Sequence {
  const uint8_t* backlog;
  uint32_t backlog_count;
  const uint8_t* bytes;      // the new keys or characters, or null
  const MouseEvent* events;  // the new mouse events, or null
  uint32_t new_count;        // bytes of the new part
  uint32_t size() const { return backlog_count + new_count; }
};

// Copies `count` bytes of the sequence, from byte `from` on, to `out`.
void SequenceCopy(const Sequence& seq, uint32_t from, uint32_t count, uint8_t* out) {
  if (from < seq.backlog_count) {
    uint32_t n = seq.backlog_count - from < count ? seq.backlog_count - from : count;
    std::memcpy(out, seq.backlog + from, n);
    out += n;
    from += n;
    count -= n;
  }
  if (count == 0) return;
  from -= seq.backlog_count;
  if (seq.bytes != nullptr) {
    std::memcpy(out, seq.bytes + from, count);
    return;
  }
  while (count > 0) {
    const MouseEvent& e = seq.events[from / kWdMouseEventSize];
    uint8_t event[kWdMouseEventSize];
    WdMouseEventEncode(WdMouseEvent{e.x, e.y, e.flags}, event);
    uint32_t offset = from % kWdMouseEventSize;
    uint32_t n = kWdMouseEventSize - offset < count ? kWdMouseEventSize - offset : count;
    std::memcpy(out, event + offset, n);
    out += n;
    from += n;
    count -= n;
  }
}

Status AppendRange(WdInstance* wd, const Sequence& seq, uint32_t from, uint32_t count) {
  while (count > 0) {
    uint8_t chunk[256];
    uint32_t n = count < sizeof chunk ? count : sizeof chunk;
    SequenceCopy(seq, from, n, chunk);
    Status status = WdChannelAppend(WdContext(wd), chunk, static_cast<uint16_t>(n));
    if (status != STATUS_SUCCESS) return status;
    from += n;
    count -= n;
  }
  return STATUS_SUCCESS;
}

// The largest piece one packet carries: what one buffer holds beside a 3-byte header, within the
// command's own limit, and whole events for the mouse.
uint32_t PieceLimit(const WdInstance* wd, Kind kind) {
  uint32_t bytes = wd->out_buf_capacity > 8 ? wd->out_buf_capacity - 3u : 5u;
  if (kind == Kind::kKeys && bytes > kWdMaxKeysPerCommand) bytes = kWdMaxKeysPerCommand;
  if (kind == Kind::kMouse) {
    uint32_t events = bytes / kWdMouseEventSize;
    if (events == 0) events = 1;
    if (events > kWdMaxMouseEventsPerCommand) events = kWdMaxMouseEventsPerCommand;
    bytes = events * kWdMouseEventSize;
  }
  return bytes;
}

enum class Outcome { kSent, kNoBuffer, kRefused, kFailed };

// Sends the sequence in pieces. `sent` gets the bytes that went out.
Outcome SendPieces(WdInstance* wd, Kind kind, const Sequence& seq, uint32_t* sent, Status* status) {
  *sent = 0;
  *status = STATUS_SUCCESS;
  uint32_t limit = PieceLimit(wd, kind);
  while (*sent < seq.size()) {
    uint32_t piece = seq.size() - *sent;
    if (piece > limit) piece = limit;
    uint32_t header_room = kind == Kind::kMouse ? 3 : 2;
    Status room = WdChannelReserve(WdContext(wd), static_cast<uint16_t>(piece + header_room));
    if (room == ERR_NO_OUTPUT_BUFFER) return Outcome::kNoBuffer;
    if (room != STATUS_SUCCESS) return Outcome::kRefused;
    uint8_t header[3];
    uint16_t header_size = 0;
    if (kind == Kind::kKeys) {
      header_size = WdKeyboardHeader(static_cast<uint16_t>(piece), header);
    } else if (kind == Kind::kMouse) {
      header_size = WdMouseHeader(static_cast<uint16_t>(piece / kWdMouseEventSize), header);
    }
    Status result = STATUS_SUCCESS;
    if (header_size > 0) result = WdChannelAppend(WdContext(wd), header, header_size);
    if (result == STATUS_SUCCESS) result = AppendRange(wd, seq, *sent, piece);
    // Input is sent as it is: no protocol driver compresses it.
    if (result == STATUS_SUCCESS && wd->current != nullptr) {
      wd->current->flags &= static_cast<uint16_t>(~kOutBufCompressible);
    }
    if (result == STATUS_SUCCESS) result = WdChannelCommit(WdContext(wd));
    if (result != STATUS_SUCCESS) {
      WdDropCurrent(wd);
      *status = result;
      return Outcome::kFailed;
    }
    *sent += piece;
  }
  return Outcome::kSent;
}

// Appends the new part of the sequence from byte `from` on to a backlog, growing it (64 bytes at
// first, then capacity + n + 64); what would pass the cap is dropped. ERR_NO_MEMORY when it
// cannot grow (it keeps what it had).
Status BacklogAppend(WdInstance* wd, WdBacklog* backlog, const Sequence& seq, uint32_t from,
                     uint32_t cap, uint32_t unit) {
  uint32_t count = seq.new_count - from;
  uint32_t room = cap > backlog->count ? cap - backlog->count : 0;
  if (count > room) count = room - room % unit;
  if (count == 0) return STATUS_SUCCESS;
  if (backlog->count + count > backlog->capacity) {
    uint32_t capacity = backlog->data == nullptr ? 64 : backlog->capacity + count + 64;
    if (capacity < backlog->count + count) capacity = backlog->count + count;
    auto* grown = static_cast<uint8_t*>(wd->clib->ClibMalloc(static_cast<uint16_t>(capacity)));
    if (grown == nullptr) return ERR_NO_MEMORY;
    if (backlog->count > 0) std::memcpy(grown, backlog->data, backlog->count);
    if (backlog->data != nullptr) wd->clib->ClibFree(backlog->data);
    backlog->data = grown;
    backlog->capacity = static_cast<uint16_t>(capacity);
  }
  Sequence fresh = seq;
  fresh.backlog = nullptr;
  fresh.backlog_count = 0;
  SequenceCopy(fresh, from, count, backlog->data + backlog->count);
  backlog->count = static_cast<uint16_t>(backlog->count + count);
  return STATUS_SUCCESS;
}

void BacklogConsume(WdBacklog* backlog, uint32_t count) {
  if (count >= backlog->count) {
    backlog->count = 0;
    return;
  }
  std::memmove(backlog->data, backlog->data + count, backlog->count - count);
  backlog->count = static_cast<uint16_t>(backlog->count - count);
}

// The backlog and the new bytes, in order, in one packet where one buffer holds them; what finds
// no buffer waits in the backlog.
Status Send(WdInstance* wd, Kind kind, WdBacklog* backlog, const uint8_t* bytes,
            const MouseEvent* events, uint32_t new_count, uint32_t cap) {
  uint32_t unit = kind == Kind::kMouse ? kWdMouseEventSize : 1;
  if (backlog->count + new_count == 0) return STATUS_SUCCESS;
  Sequence seq{backlog->data, backlog->count, bytes, events, new_count};
  uint32_t sent = 0;
  Status status = STATUS_SUCCESS;
  Outcome outcome = SendPieces(wd, kind, seq, &sent, &status);
  uint32_t old_sent = sent < backlog->count ? sent : backlog->count;
  uint32_t new_sent = sent - old_sent;
  BacklogConsume(backlog, old_sent);
  switch (outcome) {
    case Outcome::kSent:
      return STATUS_SUCCESS;
    case Outcome::kNoBuffer:
      return BacklogAppend(wd, backlog, seq, new_sent, cap, unit);
    case Outcome::kRefused:
      return STATUS_SUCCESS;  // the new bytes are dropped
    case Outcome::kFailed:
      break;
  }
  return status;
}

bool MakeCodeReportsLocks(uint8_t code) {
  return (code & 0x80) == 0 && code != 0x3A && code != 0x45 && code != 0x46;
}

}  // namespace

Status WdSendKeys(WdInstance* wd, const uint8_t* data, uint16_t count) {
  WdState* st = wd->state;
  Kind kind = st->keyboard_mode == kKbdModeScanCodes ? Kind::kKeys : Kind::kChars;
  return Send(wd, kind, &st->keys, data, nullptr, count, kWdKeyBacklogMax);
}

Status WdSendMouse(WdInstance* wd, const MouseEvent* events, uint16_t count) {
  return Send(wd, Kind::kMouse, &wd->state->mouse, nullptr, events,
              uint32_t{count} * kWdMouseEventSize, kWdMouseBacklogMax);
}

Status WdSetKeyboardChars(WdInstance* wd, const WdKeyboardInput* input) {
  WdState* st = wd->state;
  if ((wd->flags & (kWdTtyConnected | kWdProtocolMode)) == 0) return STATUS_SUCCESS;
  if (st->keyboard_mode != kKbdModeCharacters) return STATUS_SUCCESS;
  if (input == nullptr || input->data == nullptr || input->count == 0) return STATUS_SUCCESS;
  return WdSendKeys(wd, input->data, input->count);
}

Status WdSetKeyboardScanCodes(WdInstance* wd, const WdKeyboardInput* input) {
  WdState* st = wd->state;
  if ((wd->flags & kWdProtocolMode) == 0 || st->keyboard_mode != kKbdModeScanCodes) {
    return STATUS_SUCCESS;
  }
  if (input == nullptr || input->data == nullptr || input->count == 0) return STATUS_SUCCESS;
  if ((st->flags2 & kWs2LockStateSent) == 0 && MakeCodeReportsLocks(input->data[0])) {
    if ((wd->flags & kWdTtyConnected) == 0) {
      uint8_t bits = 0;
      wd->kbd->KbdGetLockState(&bits);
      uint8_t state = static_cast<uint8_t>(bits & (kWdLockScroll | kWdLockNum | kWdLockCaps));
      WdSendCommand(wd, WDCMD_LOCK_KEY_STATE, &state, 1);
    }
    st->flags2 |= kWs2LockStateSent;
  }
  return WdSendKeys(wd, input->data, input->count);
}

Status WdSetMouseEvents(WdInstance* wd, const WdMouseInput* input) {
  if ((wd->flags & kWdProtocolMode) == 0) return STATUS_SUCCESS;
  if (input == nullptr || input->events == nullptr || input->count == 0) return STATUS_SUCCESS;
  return WdSendMouse(wd, input->events, input->count);
}

void WdBacklogFree(WdInstance* wd, WdBacklog* backlog) {
  if (backlog->data != nullptr) wd->clib->ClibFree(backlog->data);
  *backlog = WdBacklog{};
}

void WdHandleMousePosition(WdInstance* wd, const uint8_t* payload, uint16_t length) {
  WdMousePosition position{};
  if (!WdDecodeMousePosition(payload, length, &position)) return;
  wd->mouse->MouseSetPosition(position.x, position.y);
  if (wd->state->flags0 & kWs0DisplayActive) {
    uint8_t record[4];
    std::memcpy(record, payload, 4);
    WdVdSet(wd, kDisplayChannel, VDINFO_POINTER_POSITION, record, sizeof record);
  }
}

void WdHandlePointerVisible(WdInstance* wd, const uint8_t* payload, uint16_t length) {
  if (payload == nullptr || length < 1) return;
  WdState* st = wd->state;
  bool visible = payload[0] != 0;
  bool now = (st->flags1 & kWs1PointerVisible) != 0;
  if (visible == now) return;
  if (visible) {
    st->flags1 |= kWs1PointerVisible;
  } else {
    st->flags1 &= static_cast<uint8_t>(~kWs1PointerVisible);
  }
  wd->mouse->MouseShowPointer(visible ? 1 : 0);
}
