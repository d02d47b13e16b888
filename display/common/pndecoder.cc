// The Pictolan order decoder: packets into orders, suspended and resumed across packets, and the
// field readers the orders share.
#include "display/pndecoder.h"

#include <cstring>

namespace {

// Each frame is preceded by a header naming its decoder, so that the frame can go back to it.
constexpr std::size_t kFrameAlign = alignof(std::max_align_t);
// The header takes a whole alignment unit, although a pointer needs less, so that the frame behind
// it has the same alignment as the header itself.
constexpr std::size_t kFrameHeader = kFrameAlign;
static_assert(sizeof(PnDecoder*) <= kFrameHeader);

// A two's-complement value of `bits` bits.
int32_t Signed(uint32_t value, unsigned bits) {
  // Bits of `value` above the field are masked off, so callers may pass a shifted word without
  // masking it first. With 3 bits, 6 becomes 6 ^ 4 = 2, then 2 - 4 = -2; 3 becomes 7 - 4 = 3.
  const uint32_t sign = uint32_t{1} << (bits - 1);
  value &= (sign << 1) - 1;
  return static_cast<int32_t>(value ^ sign) - static_cast<int32_t>(sign);
}

// Edges move without bound in a long list: they are kept modulo 2^32, which never overflows.
int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Steps.

void PnTask::promise_type::operator delete(void* frame, std::size_t) noexcept {
  if (frame == nullptr) return;
  // Only the frame's address arrives here, so the owning decoder is read from the header that
  // AllocateFrame wrote just below it.
  uint8_t* header = static_cast<uint8_t*>(frame) - kFrameHeader;
  PnDecoder* decoder;
  std::memcpy(&decoder, header, sizeof decoder);
  decoder->FreeFrame(header);
}

PnTask& PnTask::operator=(PnTask&& other) noexcept {
  if (this != &other) {
    if (handle_) handle_.destroy();
    handle_ = other.handle_;
    other.handle_ = {};
  }
  return *this;
}

PnTask::~PnTask() {
  if (handle_) handle_.destroy();
}

// The awaiting step is recorded as the continuation, and the step's own handle is returned so that
// it starts at once in place of the one that awaits it.
std::coroutine_handle<> PnTask::await_suspend(std::coroutine_handle<> awaiting) noexcept {
  // A step without a frame never runs: the awaiting step stays suspended and the decoder, which
  // saw the failed allocation, abandons the order.
  if (!handle_) return std::noop_coroutine();
  handle_.promise().continuation = awaiting;
  return handle_;
}

// Frames are stacked in `frames_`, with `frame_top_` as the first free byte. With an alignment of
// 16, a frame of 100 bytes is rounded to 112 and takes 128 with its header. A frame that doesn't
// fit gives null and sets `frame_failed_`, which Settle turns into a failed order.
void* PnDecoder::AllocateFrame(std::size_t size) noexcept {
  const std::size_t rounded = (size + kFrameAlign - 1) / kFrameAlign * kFrameAlign;
  // The first test also keeps the sum in the second from wrapping for a very large `rounded`.
  if (rounded > kPnFrameBlockSize || kFrameHeader + rounded > kPnFrameBlockSize - frame_top_) {
    frame_failed_ = true;
    return nullptr;
  }
  uint8_t* header = frames_ + frame_top_;
  PnDecoder* self = this;
  std::memcpy(header, &self, sizeof self);
  frame_top_ += static_cast<uint32_t>(kFrameHeader + rounded);
  return header + kFrameHeader;
}

void PnDecoder::FreeFrame(void* header) noexcept {
  // Frames go back in the reverse order of their taking: an awaited step ends before the step
  // that awaits it.
  frame_top_ = static_cast<uint32_t>(static_cast<uint8_t*>(header) - frames_);
}

// ---------------------------------------------------------------------------------------------
// Packets.

void PnDecoder::Open() {
  Reset();
  // These values carry over from one order to the next. Reset leaves them alone, so they survive
  // an out-of-sync error and are cleared only when the decoder is opened.
  patblt_size_ = {};
  scrblt_size_ = {};
  box_size_ = {};
  colour_index_ = 0;
  std::memset(mode_record_, 0, sizeof mode_record_);
  mode_width_ = 0;
  mode_height_ = 0;
}

void PnDecoder::Reset() {
  // The order goes first: destroying its frames runs FreeFrame, which still writes `frame_top_`.
  // The nested steps it awaits are destroyed with it. `wanted_` may point into one of those
  // frames, so it must not outlive them.
  order_ = PnTask();
  pending_code_ = 0;
  resume_point_ = {};
  wanted_ = nullptr;
  wanted_count_ = 0;
  frame_failed_ = false;
  frame_top_ = 0;
}

// Null comes back both for an unknown code and for a code whose handler is not set; Run treats
// either as loss of sync.
PnOrderBody PnDecoder::BodyOf(uint8_t code) const {
  switch (code) {
    case ORD_NOP:
      return Nop;
    case ORD_PATBLT:
      return PatBlt;
    case ORD_SCRBLT:
      return ScrBlt;
    case ORD_PATBLT_LIST:
      return PatBltList;
    case ORD_MODE:
      return Mode;
    case ORD_FILLS:
      return Fills;
    case ORD_BITMAP:
      return handlers_->bitmap;
    case ORD_POINTER:
      return handlers_->pointer;
    case ORD_SAVE_BITS:
      return handlers_->save_bits;
    case ORD_RESTORE_BITS:
      return handlers_->restore_bits;
    case ORD_BITMAP_PART:
      return handlers_->bitmap_part;
    case ORD_BITMAP_LIST:
      return handlers_->bitmap_list;
    case ORD_LINES:
      return handlers_->lines;
    case ORD_LINES_SHORT:
      return handlers_->lines_short;
    case ORD_TEXT:
      return handlers_->text;
    case ORD_TEXT_BOXED:
      return handlers_->text_boxed;
    case ORD_TEXT_CLIPPED:
      return handlers_->text_clipped;
    case ORD_PALETTE:
      return handlers_->palette;
    default:
      return nullptr;
  }
}

// Run calls this after each resume. It returns true for a finished order and for a suspended one;
// only the finished one has `pending_code_` cleared, and that is how Run tells them apart.
bool PnDecoder::Settle() {
  // This test must come first: if the order's own frame could not be allocated, `order_` has no
  // handle to ask.
  if (frame_failed_) return false;
  if (order_.handle().done()) {
    order_ = PnTask();
    pending_code_ = 0;
    resume_point_ = {};
  }
  return true;
}

Status PnDecoder::Input(const uint8_t* data, uint16_t length) {
  // Bytes that Feed leaves unread, from a code of the other decoder onwards, are dropped here.
  // PnInputSplit calls Feed itself to pass them on.
  uint32_t left = length;
  return Feed(&data, &left);
}

Status PnDecoder::Feed(const uint8_t** data, uint32_t* length) {
  // The packet is lent to the decoder through `cursor_` and `left_`, which the awaiters advance
  // too. The position reached is handed back on failure as well as on success.
  cursor_ = *data;
  left_ = *length;
  const Status status = Run();
  *data = cursor_;
  *length = left_;
  return status;
}

Status PnDecoder::Run() {
  // An empty packet wakes nothing, so a suspended order is never resumed without new bytes.
  if (left_ == 0) return STATUS_SUCCESS;
  if (pending_code_ != 0) {
    // A read waiting for more bytes takes them first; its order goes on once it has them all.
    if (wanted_count_ > 0) {
      // If a 3-byte read found 1 byte in the last packet, `wanted_count_` is 2 and `wanted_`
      // points at the second byte of its destination. A packet that still falls short is used up
      // here, without resuming the order.
      const uint32_t take = wanted_count_ < left_ ? wanted_count_ : left_;
      std::memcpy(wanted_, cursor_, take);
      wanted_ += take;
      wanted_count_ -= take;
      cursor_ += take;
      left_ -= take;
      if (wanted_count_ > 0) return STATUS_SUCCESS;
    }
    // The wait may lie in a nested step such as ReadBrush, so the point of suspension is resumed
    // and not `order_`, whose outer step is still awaiting that one.
    resume_point_.resume();
    if (!Settle()) {
      Reset();
      return ERR_PICTOLAN_OUT_OF_SYNC;
    }
  }
  while (left_ > 0) {
    const uint8_t code = *cursor_;
    // The test precedes the advance of `cursor_`, so the other decoder's code stays unread and
    // Feed's caller finds it as the next byte.
    if (PnIsOrderCode(code) && !PnCodeIn(codes_, code)) break;  // the other decoder's
    ++cursor_;
    --left_;
    if (!PnIsOrderCode(code)) {
      // Between orders a zero byte means that the stream is out of step, while other bytes that
      // are not order codes are skipped one at a time.
      if (code == 0) {
        Reset();
        return ERR_PICTOLAN_OUT_OF_SYNC;
      }
      continue;
    }
    const PnOrderBody body = BodyOf(code);
    if (body == nullptr) {
      Reset();
      return ERR_PICTOLAN_OUT_OF_SYNC;
    }
    pending_code_ = code;
    // `order_` must be empty here, as Settle leaves it after a finished order. The new frame is
    // taken before the assignment destroys the old one, and freeing an older frame would wind
    // `frame_top_` back below the new one.
    order_ = body(*this, handlers_->context);
    // The body does not run until this first resume. Without a handle the allocation failed, and
    // Settle reports it.
    if (order_.handle()) order_.handle().resume();
    if (!Settle()) {
      Reset();
      return ERR_PICTOLAN_OUT_OF_SYNC;
    }
    if (pending_code_ != 0) break;  // suspended: the packet is used up
  }
  return STATUS_SUCCESS;
}

Status PnInputSplit(PnDecoder& low, PnDecoder& high, const uint8_t* data, uint16_t length) {
  // Feed stops at the first code of the other decoder and moves `data` and `left` past what it
  // used, so a packet that mixes both ranges is passed back and forth in stream order.
  uint32_t left = length;
  while (left > 0) {
    // Only one order is ever suspended: the next bytes are its own, else a code picks the
    // decoder. A code of neither range is skipped by whichever takes it.
    PnDecoder& decoder = low.pending_code() != 0    ? low
                         : high.pending_code() != 0 ? high
                         : *data >= ORD_LINES       ? high
                                                    : low;
    const Status status = decoder.Feed(&data, &left);
    if (status != STATUS_SUCCESS) return status;
  }
  return STATUS_SUCCESS;
}

// A read that the packet can satisfy completes without suspending. Otherwise the bytes at hand are
// copied and Run puts the rest straight into `destination`, which must therefore stay alive across
// packets; the readers here use locals of their coroutine frames or buffers of their callers.
bool PnDecoder::ReadAwaiter::await_ready() noexcept {
  const uint32_t take = count < decoder.left_ ? count : decoder.left_;
  if (take > 0) std::memcpy(destination, decoder.cursor_, take);
  decoder.cursor_ += take;
  decoder.left_ -= take;
  if (take == count) return true;
  decoder.wanted_ = destination + take;
  decoder.wanted_count_ = count - take;
  return false;
}

// The span points into the packet itself and may be shorter than `most`. It has to be used before
// the step waits again, since the next packet can lie elsewhere.
PnDecoder::SpanResult PnDecoder::SpanAwaiter::await_resume() noexcept {
  const uint32_t take = most < decoder.left_ ? most : decoder.left_;
  const SpanResult result{decoder.cursor_, take};
  decoder.cursor_ += take;
  decoder.left_ -= take;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Field readers.

PnTask PnDecoder::ReadSize(uint8_t type, PnSize* last, PnSize* size) {
  // Type 0 has no bytes in the stream and repeats `*last`; another type also replaces `*last`.
  // PatBlt and ScrBlt pass separate stores, so neither repeats a size set by the other.
  if (type != 0) {
    uint8_t bytes[3];
    co_await Read(bytes, kPnSizeBytes[type & 7]);
    *last = PnDecodeSize(type & 7, bytes);
  }
  *size = *last;
}

// A brush follows the index only if the operation uses the pattern. Otherwise `*drawable` stays
// true; with a brush, it takes the answer of the brush handler.
PnTask PnDecoder::ReadRop(PnRop* rop, bool* drawable) {
  uint8_t index;
  co_await Read(&index, 1);
  *rop = {index, PnRopUsesPattern(index)};
  *drawable = true;
  if (rop->uses_pattern) co_await ReadBrush(drawable);
}

// The flags decide which fields follow, so the reads must keep the order of the stream: flags,
// handle byte, colours, origin, pattern. A transient brush has no handle byte.
PnTask PnDecoder::ReadBrushDefinition(PnBrushDefinition* definition, bool transient) {
  uint8_t flags;
  co_await Read(&flags, 1);
  definition->flags = flags;
  definition->colour_pattern = (flags & kPnBrushColourMask) == kPnBrushColourPattern;
  definition->two_colour = !definition->colour_pattern && (flags & kPnBrushFlagColours) != 0;
  uint8_t handle = 0;
  if (!transient) co_await Read(&handle, 1);
  uint8_t pattern_bytes;
  if (definition->colour_pattern) {
    // The low flag bits extend the handle above its byte: flags ending in 3 with a handle byte of
    // 0x21 give 0x321. The other kinds use two flag bits instead of four.
    definition->handle = static_cast<uint16_t>(((flags & 0x0F) << 8) | handle);
    pattern_bytes = kPnColourPatternBytes;
  } else {
    definition->handle = static_cast<uint16_t>(((flags & 0x03) << 8) | handle);
    if (definition->two_colour) {
      // With colour index 1 each colour is a whole byte. Otherwise both share one byte, the first
      // in the high nibble: 0x7F gives 7 and 15.
      if (colour_index_ == 1) {
        uint8_t colours[2];
        co_await Read(colours, 2);
        definition->colour_one = colours[0];
        definition->colour_zero = colours[1];
      } else {
        uint8_t colours;
        co_await Read(&colours, 1);
        definition->colour_one = static_cast<uint8_t>(colours >> 4);
        definition->colour_zero = static_cast<uint8_t>(colours & 0x0F);
      }
      pattern_bytes = kPnTwoColourPatternBytes;
    } else {
      pattern_bytes = kPnSixteenColourPatternBytes;
    }
  }
  definition->has_origin = (flags & kPnBrushFlagOrigin) != 0;
  if (definition->has_origin) co_await Read(&definition->origin, 1);
  // A transient brush always brings its pattern. A defined one may come without, and
  // `pattern_bytes` then keeps the value ReadBrush initialised it with.
  if (transient || (flags & kPnBrushFlagPatternFollows) != 0) {
    definition->pattern_bytes = pattern_bytes;
    co_await Read(definition->pattern, pattern_bytes);
  }
}

PnTask PnDecoder::ReadBrush(bool* built) {
  uint8_t k;
  co_await Read(&k, 1);
  PnBrush brush{};
  // Keep is the starting value, so codes that name nothing end up as keep. The handler is called
  // even then, and its answer decides whether the order can draw.
  brush.kind = PnBrushKind::kKeep;
  if (k == kPnBrushKeep) {
  } else if (k == kPnBrushTransient) {
    brush.kind = PnBrushKind::kTransient;
    brush.slot = kPnBrushTransientSlot;
    co_await ReadBrushDefinition(&brush.definition, true);
  } else if (k >= kPnBrushDefineFirst) {
    brush.kind = PnBrushKind::kDefine;
    // Without its top bit a define code equals the select code of the same slot: 0x95 defines what
    // 0x15 selects.
    brush.slot = static_cast<uint8_t>((k & 0x7F) - kPnBrushSelectFirst);
    co_await ReadBrushDefinition(&brush.definition, false);
  } else if (k >= kPnBrushSelectFirst && k < kPnBrushSolidHigh) {
    brush.kind = PnBrushKind::kSelect;
    brush.slot = static_cast<uint8_t>(k - kPnBrushSelectFirst);
  } else if (k < kPnBrushSelectFirst) {
    // 16 colours carry no solid colours here: 0x00 to 0x0F keep the current brush.
    if (colour_index_ == 1 && k <= 0x09) {
      brush.kind = PnBrushKind::kSolid;
      brush.colour = k;
    }
  } else if (k == kPnBrushSolidByte) {
    brush.kind = PnBrushKind::kSolid;
    co_await Read(&brush.colour, 1);
  } else if (k <= kPnBrushSolidHigh + 9) {
    brush.kind = PnBrushKind::kSolid;
    // The codes 0x80 to 0x89 become the colours 0xF6 to 0xFF, the last ten of 256.
    brush.colour = static_cast<uint8_t>(k + 0x76);
  }
  // 0x0A to 0x0F and 0x8A to 0x8C name nothing: the current brush stays.
  *built = handlers_->brush == nullptr || handlers_->brush(handlers_->context, brush);
}

PnTask PnDecoder::ReadRectList(RectSink sink, void* context) {
  // Each item names the type of the next, and the first is always type 0, which sets absolute
  // edges. Types 1 to 4 start a new band below the last one, and the remaining types add a
  // rectangle to the right in the same band.
  uint8_t type = 0;
  int32_t top = 0, bottom = 0, first_left = 0, first_right = 0, last_right = 0;
  for (;;) {
    uint8_t b[6];
    co_await Read(b, kPnRectItemBytes[type]);
    PnRect rect;
    uint8_t next;
    if (type == 0) {
      const uint16_t w = PnWord(b);
      const PnPoint size = PnDecodePoint(b + 3);
      next = static_cast<uint8_t>(b[1] >> 5);
      // The bytes 0x91 0x21 0x2C, with `w` as 0x2191, give next type 1, left 100 and top 300.
      first_left = (w >> 2) & 0x7FF;
      top = ((b[0] & 3) << 8) | b[2];
      // Sizes are sent less one, and right and bottom are exclusive, so a stored 0 is one pixel.
      bottom = top + size.y + 1;
      first_right = first_left + size.x + 1;
      last_right = first_right;
      rect = {first_left, top, first_right, bottom};
    } else if (type <= 4) {
      int32_t height, left_delta, right_delta;
      const uint16_t w = PnWord(b);
      if (type == 1) {
        next = static_cast<uint8_t>(b[0] >> 5);
        height = 1;
        // The byte 0x3D gives next type 1, left -1 and right +1: a row one pixel high that is
        // wider by one on both sides.
        left_delta = Signed(b[0] >> 2, 3);
        right_delta = Signed(b[0], 2);
      } else if (type == 2) {
        next = static_cast<uint8_t>(w >> 13);
        height = ((w >> 10) & 7) + 1;
        left_delta = Signed(w >> 5, 5);
        right_delta = Signed(w, 5);
      } else if (type == 3) {
        next = static_cast<uint8_t>(w >> 13);
        height = ((w >> 6) & 0x7F) + 1;
        left_delta = Signed(w >> 3, 3);
        right_delta = Signed(w, 3);
      } else {
        next = static_cast<uint8_t>(w >> 13);
        height = ((w >> 4) & 0x1FF) + 1;
        // The left delta straddles two bytes: its upper four bits end `w` and its lower two begin
        // `b[2]`.
        left_delta = Signed(((w & 0xF) << 2) | (b[2] >> 6), 6);
        right_delta = Signed(b[2], 6);
      }
      top = bottom;
      bottom = Add(top, height);
      // The deltas apply to the first rectangle of the band above, not to the last one drawn. That
      // is why the items that extend a band change only `last_right`.
      first_left = Add(first_left, left_delta);
      first_right = Add(first_right, right_delta);
      last_right = first_right;
      rect = {first_left, top, first_right, bottom};
    } else {
      const uint16_t w = PnWord(b);
      next = static_cast<uint8_t>(w >> 13);
      int32_t gap, width;
      if (type == 5) {
        gap = ((w >> 7) & 0x3F) + 1;
        width = (w & 0x7F) + 1;
      } else {
        gap = ((w >> 3) & 0x3FF) + 1;
        width = (((w & 7) << 8) | b[2]) + 1;
      }
      // The gap counts from the right edge of the previous rectangle. If that is 50, a stored gap
      // of 4 and a stored width of 9 give left 55 and right 65.
      const int32_t left = Add(last_right, gap);
      last_right = Add(left, width);
      rect = {left, top, last_right, bottom};
    }
    // Rectangles go out as they are decoded, so a long list may be partly handled before its
    // remaining packets arrive.
    sink(context, rect);
    if (next == kPnRectListEnd) break;
    type = next;
  }
}

PnTask PnDecoder::ReadBox(PnRect* rect, bool* more) {
  uint8_t b[3];
  co_await Read(b, 3);
  const PnBoxHead head = PnDecodeBoxHead(b);
  if (head.extra > 0) {
    uint8_t e[3] = {};
    co_await Read(e, head.extra);
    const uint32_t v = e[0] | (e[1] << 8) | (uint32_t{e[2]} << 16);
    // One extra byte changes the width alone and the height stays from an earlier box; with no
    // extra bytes the whole size repeats.
    if (head.extra == 1) {
      box_size_.width = e[0];
    } else if (head.extra == 2) {
      // The width has 11 bits and the height the other 5: bytes 0x63 0x98 make 0x9863, stored as
      // 99 and 19, a box of 100 by 20. `e[2]` is zero here, so the height needs no mask.
      box_size_ = {static_cast<uint16_t>(v & 0x7FF), static_cast<uint16_t>(v >> 11)};
    } else {
      box_size_ = {static_cast<uint16_t>(v & 0x7FF), static_cast<uint16_t>((v >> 11) & 0x3FF)};
    }
  }
  *rect = {head.left, head.top, head.left + box_size_.width + 1, head.top + box_size_.height + 1};
  *more = head.more;
}

// ---------------------------------------------------------------------------------------------
// The orders this decoder reads.

PnTask PnDecoder::Nop(PnDecoder&, void*) {
  // The co_return makes this a coroutine, so an order without fields still starts and settles like
  // the others.
  co_return;
}

PnTask PnDecoder::PatBlt(PnDecoder& d, void* context) {
  PnRop rop;
  bool drawable;
  co_await d.ReadRop(&rop, &drawable);
  if (!drawable) co_return;
  uint8_t b[3];
  co_await d.Read(b, 3);
  const PnPackedPosition at = PnDecodePackedPosition(b);
  PnSize size;
  co_await d.ReadSize(at.type, &d.patblt_size_, &size);
  if (d.handlers_->pat_blt) {
    d.handlers_->pat_blt(context, {at.x, at.y, at.x + size.width, at.y + size.height}, rop);
  }
}

PnTask PnDecoder::PatBltList(PnDecoder& d, void* /*context*/) {
  PnRop rop;
  bool drawable;
  co_await d.ReadRop(&rop, &drawable);
  if (!drawable) co_return;
  // The sink is a plain function, so what it needs travels through the context pointer. This
  // struct lives in the coroutine's frame and stays valid while the list waits for packets.
  struct Sink {
    PnDecoder* decoder;
    PnRop rop;
  } sink{&d, rop};
  co_await d.ReadRectList(
      [](void* c, const PnRect& rect) {
        const Sink* s = static_cast<const Sink*>(c);
        const PnHandlers* h = s->decoder->handlers_;
        if (h->pat_blt) h->pat_blt(h->context, rect, s->rop);
      },
      &sink);
}

PnTask PnDecoder::ScrBlt(PnDecoder& d, void* context) {
  uint8_t b[3];
  co_await d.Read(b, 3);
  const PnPoint origin = PnDecodePoint(b);
  const int32_t sx = origin.x & 0x7FF;
  const int32_t sy = origin.y & 0x7FF;
  // The two points carry flags above their 11-bit coordinates: the one in y says that a plain copy
  // is meant and no operation follows, the one in x that a region follows instead of a single
  // rectangle.
  PnRop rop{kPnRopSourceCopy, false};
  if ((origin.y & kPnScrBltSourceCopy) == 0) {
    bool drawable;
    co_await d.ReadRop(&rop, &drawable);
    if (!drawable) co_return;
  }
  const PnHandlers* h = d.handlers_;
  if ((origin.x & kPnScrBltClipped) == 0) {
    co_await d.Read(b, 3);
    const PnPackedPosition at = PnDecodePackedPosition(b);
    PnSize size;
    co_await d.ReadSize(at.type, &d.scrblt_size_, &size);
    if (h->scr_blt) {
      h->scr_blt(context, {at.x, at.y, at.x + size.width, at.y + size.height}, sx, sy, rop);
    }
    co_return;
  }
  co_await d.Read(b, 3);
  const PnPoint destination = PnDecodePoint(b);
  // The region is kept up to its bound; a longer one is read to its end and nothing is copied.
  d.clip_count_ = 0;
  co_await d.ReadRectList(
      [](void* c, const PnRect& rect) {
        PnDecoder* self = static_cast<PnDecoder*>(c);
        if (self->clip_count_ < kPnMaxClipRects) self->clip_[self->clip_count_] = rect;
        // The count stops at one above the bound, which is enough to tell a region that is too
        // long from one that just fits.
        if (self->clip_count_ <= kPnMaxClipRects) ++self->clip_count_;
      },
      &d);
  if (d.clip_count_ > kPnMaxClipRects) co_return;
  // ReadRectList hands over at least one rectangle before it can end, so the first entry is always
  // set.
  PnRect box = d.clip_[0];
  for (uint32_t i = 1; i < d.clip_count_; ++i) {
    const PnRect& r = d.clip_[i];
    if (r.left < box.left) box.left = r.left;
    if (r.top < box.top) box.top = r.top;
    if (r.right > box.right) box.right = r.right;
    if (r.bottom > box.bottom) box.bottom = r.bottom;
  }
  if (h->set_clip) h->set_clip(context, d.clip_, static_cast<uint16_t>(d.clip_count_));
  if (h->scr_blt) {
    // `destination` is where the source point lands, so the source shifts by the distance from
    // there to the box. With source x 100, destination x 300 and a box starting at 320, copying
    // begins at 120.
    h->scr_blt(context, box, Add(sx, Add(box.left, -destination.x)),
               Add(sy, Add(box.top, -destination.y)), rop);
  }
  // The clip is lifted again so that it does not apply to later orders.
  if (h->set_clip) h->set_clip(context, nullptr, 0);
}

PnTask PnDecoder::Mode(PnDecoder& d, void* context) {
  uint8_t record[kPnModeRecordSize];
  co_await d.Read(record, sizeof record);
  // The record is gathered in a local first, so `mode_record_` keeps the previous one whole while
  // this one is still arriving.
  std::memcpy(d.mode_record_, record, sizeof record);
  const uint16_t flags = PnWord(record + kPnModeColourFlags);
  // A sixteen-colour decoder keeps index 0 whatever the flags say, and so goes on reading brush
  // colours as packed nibbles.
  d.colour_index_ = d.sixteen_colours_ ? 0 : PnColourIndex(flags);
  // A resolution pair that does not lie inside the record leaves the resolution as it was.
  const uint16_t offset = PnWord(record + kPnModeResolutionOffset);
  if (PnResolutionInside(offset)) {
    d.mode_width_ = PnWord(record + offset);
    d.mode_height_ = PnWord(record + offset + 2);
  }
  if (d.handlers_->mode) d.handlers_->mode(context, d.colour_index_, d.mode_width_, d.mode_height_);
}

PnTask PnDecoder::Fills(PnDecoder& d, void* context) {
  const PnHandlers* h = d.handlers_;
  // Boxes are passed on as they arrive, so the begin and end calls may come in different packets.
  if (h->fills_begin) h->fills_begin(context);
  bool more = true;
  while (more) {
    PnRect rect;
    co_await d.ReadBox(&rect, &more);
    if (rect.right > rect.left && rect.bottom > rect.top && h->fill) h->fill(context, rect);
  }
  if (h->fills_end) h->fills_end(context);
}
