// The Pictolan order decoder: reads the display channel's packets, frames them into orders and
// hands each order to its handler. An order that stops at a packet's end is suspended and goes on
// with the next packet, straight from each packet and without gathering it: every order body is a
// coroutine whose reads (PnDecoder::Read, PnDecoder::Span) suspend it when the packet runs out.
// Coroutine frames come from a fixed block of the decoder's own (no heap, no threads, no
// exceptions); a suspended order holds its frames there until it finishes or is abandoned.
//
// The drawing code fills a PnHandlers table: the drawing calls of the orders whose layout this
// decoder reads (ORD_PATBLT, ORD_SCRBLT, ORD_PATBLT_LIST, ORD_MODE, ORD_FILLS and the brush field)
// and the bodies of the orders laid out by the drawing code itself (bitmaps, the pointer, save
// and restore, lines, glyph runs, the palette), which read their fields through the decoder.
#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>

#include "display/pictolan.h"
#include "engine/status.h"

class PnDecoder;

// A resumable step of an order: an order body or a field reader it awaits. Its frame lives in
// the decoder's frame block; one that finds no room there never runs, and the decoder abandons
// the order and reports the stream out of sync.
class [[nodiscard]] PnTask {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct promise_type {
    std::coroutine_handle<> continuation;  // the awaiting step, or none for an order body

    PnTask get_return_object() noexcept { return PnTask(Handle::from_promise(*this)); }
    static PnTask get_return_object_on_allocation_failure() noexcept { return PnTask(); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(Handle h) noexcept {
        const std::coroutine_handle<> next = h.promise().continuation;
        return next ? next : std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {}

    // Frames come from the decoder that the step's first argument names (for a member step, the
    // decoder itself).
    template <typename... Args>
    static void* operator new(std::size_t size, PnDecoder& decoder, Args&&...) noexcept;
    template <typename Self, typename... Args>
    static void* operator new(std::size_t size, Self&, PnDecoder& decoder, Args&&...) noexcept;
    static void operator delete(void* frame, std::size_t size) noexcept;
  };

  PnTask() = default;
  PnTask(PnTask&& other) noexcept : handle_(other.handle_) { other.handle_ = {}; }
  PnTask& operator=(PnTask&& other) noexcept;
  PnTask(const PnTask&) = delete;
  PnTask& operator=(const PnTask&) = delete;
  ~PnTask();

  // Awaiting a step runs it; the awaiting step goes on when it has finished.
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept;
  void await_resume() const noexcept {}

  Handle handle() const { return handle_; }

 private:
  explicit PnTask(Handle handle) : handle_(handle) {}
  Handle handle_;
};

// The body of an order laid out by the drawing code: reads its fields through `decoder` and
// draws. `context` is the table's.
using PnOrderBody = PnTask (*)(PnDecoder& decoder, void* context);

// The drawing code's table. Every entry may be null: a null drawing call draws nothing, and an
// order code with a null body cannot be read past, so it is taken as out of sync.
struct PnHandlers {
  void* context;
  // ORD_MODE: the colour index (0: 16 colours, 1: 256 colours) and the resolution to set.
  void (*mode)(void* context, uint8_t colour_index, uint16_t width, uint16_t height);
  // A brush field. False when the brush cannot be built: the order ends there, nothing drawn.
  bool (*brush)(void* context, const PnBrush& brush);
  // ORD_PATBLT and each rectangle of ORD_PATBLT_LIST: destination and pattern only.
  void (*pat_blt)(void* context, const PnRect& rect, PnRop rop);
  // ORD_SCRBLT: copies `rect` from the screen at (source_x, source_y).
  void (*scr_blt)(void* context, const PnRect& rect, int32_t source_x, int32_t source_y, PnRop rop);
  // Makes `count` rectangles the clip region; with 0 removes and frees it (ORD_SCRBLT's clipped
  // form puts its region there around its copy).
  void (*set_clip)(void* context, const PnRect* rects, uint16_t count);
  // ORD_FILLS: begin (before the first box: the last glyph run's list becomes the clip region),
  // each box in the text colour, end (any clip region of a glyph run removed). An order
  // abandoned between them gets no end.
  void (*fills_begin)(void* context);
  void (*fill)(void* context, const PnRect& rect);
  void (*fills_end)(void* context);
  // The orders the drawing code reads.
  PnOrderBody bitmap;        // ORD_BITMAP
  PnOrderBody pointer;       // ORD_POINTER
  PnOrderBody save_bits;     // ORD_SAVE_BITS
  PnOrderBody restore_bits;  // ORD_RESTORE_BITS
  PnOrderBody bitmap_part;   // ORD_BITMAP_PART
  PnOrderBody bitmap_list;   // ORD_BITMAP_LIST
  PnOrderBody lines;         // ORD_LINES
  PnOrderBody lines_short;   // ORD_LINES_SHORT
  PnOrderBody text;          // ORD_TEXT
  PnOrderBody text_boxed;    // ORD_TEXT_BOXED
  PnOrderBody text_clipped;  // ORD_TEXT_CLIPPED
  PnOrderBody palette;       // ORD_PALETTE
};

// The largest clip region ORD_SCRBLT's clipped form keeps. A longer list is read to its end and
// the order draws nothing.
inline constexpr uint16_t kPnMaxClipRects = 512;

// The bytes of the decoder's frame block: a suspended order's frames stay there.
inline constexpr uint32_t kPnFrameBlockSize = 4096;

// Which order codes a decoder starts: every one, or one of the two ranges, for a driver that runs
// each range through a decoder of its own (with its own frames and memories).
enum class PnCodes : uint8_t {
  kAll,
  kLow,   // ORD_NOP to ORD_BITMAP_LIST
  kHigh,  // ORD_LINES to ORD_PALETTE
};

// Whether `code` starts an order of the range `codes`.
inline constexpr bool PnCodeIn(PnCodes codes, uint8_t code) {
  if (!PnIsOrderCode(code)) return false;
  if (codes == PnCodes::kAll) return true;
  return (codes == PnCodes::kHigh) == (code >= ORD_LINES);
}

class PnDecoder {
 public:
  // With `sixteen_colours` every mode order counts as one for 16 colours (colour index 0), so
  // that every field with two layouts is read in its 16-colour one.
  explicit PnDecoder(const PnHandlers* handlers, PnCodes codes = PnCodes::kAll,
                     bool sixteen_colours = false)
      : handlers_(handlers), codes_(codes), sixteen_colours_(sixteen_colours) {}
  PnDecoder(const PnDecoder&) = delete;
  PnDecoder& operator=(const PnDecoder&) = delete;
  ~PnDecoder() { Reset(); }

  // The driver's open: idle, and every memory of earlier orders cleared.
  void Open();
  // One packet of the channel: 0, or ERR_PICTOLAN_OUT_OF_SYNC (the rest of the packet dropped,
  // the decoder idle).
  Status Input(const uint8_t* data, uint16_t length);
  // Part of a packet, for a driver with a decoder for each range of codes: the suspended order
  // goes on, then orders of this decoder's range start one after another. Stops at the end of
  // the bytes, when an order suspends, or before a code of the other range, which stays unread;
  // `*data` and `*length` are moved past what was taken. Codes outside both ranges are skipped,
  // and code 0 answers ERR_PICTOLAN_OUT_OF_SYNC with the decoder idle (the caller drops the rest).
  Status Feed(const uint8_t** data, uint32_t* length);
  // Abandons a suspended order: the next byte is an order code (VDINFO_ACTIVATE).
  void Reset();

  // The code of the suspended order, 0 when none.
  uint8_t pending_code() const { return pending_code_; }
  // The colour index of the last mode order (0 until one came).
  uint8_t colour_index() const { return colour_index_; }
  // The last mode record, and the resolution it set (0 x 0 until one came).
  const uint8_t* mode_record() const { return mode_record_; }
  uint16_t mode_width() const { return mode_width_; }
  uint16_t mode_height() const { return mode_height_; }

  // ---- What order bodies read with.

  // Awaitable: copies the next `count` bytes of the stream to `destination`.
  struct ReadAwaiter {
    PnDecoder& decoder;
    uint8_t* destination;
    uint32_t count;
    bool await_ready() noexcept;
    void await_suspend(std::coroutine_handle<> h) noexcept { decoder.resume_point_ = h; }
    void await_resume() noexcept {}
  };
  ReadAwaiter Read(void* destination, uint32_t count) {
    return {*this, static_cast<uint8_t*>(destination), count};
  }

  // Awaitable: between 1 and `most` bytes of the stream, in place (valid until the body's next
  // read); for bodies that stream long data through without a copy.
  struct SpanResult {
    const uint8_t* data;
    uint32_t length;
  };
  struct SpanAwaiter {
    PnDecoder& decoder;
    uint32_t most;
    bool await_ready() noexcept { return decoder.left_ > 0; }
    void await_suspend(std::coroutine_handle<> h) noexcept { decoder.resume_point_ = h; }
    SpanResult await_resume() noexcept;
  };
  SpanAwaiter Span(uint32_t most) { return {*this, most == 0 ? 1 : most}; }

  // Field readers shared by the orders.
  // A size of `type` (1 to 7; type 0 gives `last`), which then becomes `last`.
  PnTask ReadSize(uint8_t type, PnSize* last, PnSize* size);
  // A raster-operation byte, and the brush field when the operation uses the pattern; `drawable`
  // is false when the handlers could not build the brush.
  PnTask ReadRop(PnRop* rop, bool* drawable);
  // A brush field, handed to the handlers; `built` as their answer.
  PnTask ReadBrush(bool* built);
  // A rectangle list: `sink` gets every rectangle in order.
  using RectSink = void (*)(void* context, const PnRect& rect);
  PnTask ReadRectList(RectSink sink, void* context);
  // A box: its rectangle, whether another follows; the remembered box size is updated.
  PnTask ReadBox(PnRect* rect, bool* more);

  // The remembered width and height (less one) of the boxes and glyph runs.
  PnSize& box_size() { return box_size_; }

 private:
  friend class PnTask;
  friend struct PnTask::promise_type;

  void* AllocateFrame(std::size_t size) noexcept;
  void FreeFrame(void* frame) noexcept;
  PnOrderBody BodyOf(uint8_t code) const;
  // Input and Feed over the cursor.
  Status Run();
  // Runs `step` until the order finishes or suspends; false when it could not run.
  bool Settle();

  static PnTask PatBlt(PnDecoder& d, void* context);
  static PnTask PatBltList(PnDecoder& d, void* context);
  static PnTask ScrBlt(PnDecoder& d, void* context);
  static PnTask Mode(PnDecoder& d, void* context);
  static PnTask Fills(PnDecoder& d, void* context);
  static PnTask Nop(PnDecoder& d, void* context);
  PnTask ReadBrushDefinition(PnBrushDefinition* definition, bool transient);

  const PnHandlers* handlers_;
  PnCodes codes_;
  bool sixteen_colours_;

  // The packet.
  const uint8_t* cursor_ = nullptr;
  uint32_t left_ = 0;

  // The order under way.
  uint8_t pending_code_ = 0;
  PnTask order_;
  std::coroutine_handle<> resume_point_;
  uint8_t* wanted_ = nullptr;  // a read waiting for bytes: where they go, and how many more
  uint32_t wanted_count_ = 0;

  // Memories of earlier orders.
  PnSize patblt_size_{};
  PnSize scrblt_size_{};
  PnSize box_size_{};
  uint8_t colour_index_ = 0;
  uint8_t mode_record_[kPnModeRecordSize] = {};
  uint16_t mode_width_ = 0;
  uint16_t mode_height_ = 0;

  // The clipped copy's region.
  PnRect clip_[kPnMaxClipRects];
  uint32_t clip_count_ = 0;

  // The frame block: frames are taken and given back last-in first-out.
  bool frame_failed_ = false;
  uint32_t frame_top_ = 0;
  alignas(std::max_align_t) uint8_t frames_[kPnFrameBlockSize];
};

// One packet of the channel through two decoders, `low` of range PnCodes::kLow and `high` of
// PnCodes::kHigh: a suspended order of either goes on first, then every order code starts in the
// decoder of its range. 0, or ERR_PICTOLAN_OUT_OF_SYNC (the rest of the packet dropped).
Status PnInputSplit(PnDecoder& low, PnDecoder& high, const uint8_t* data, uint16_t length);

template <typename... Args>
void* PnTask::promise_type::operator new(std::size_t size, PnDecoder& decoder, Args&&...) noexcept {
  return decoder.AllocateFrame(size);
}
template <typename Self, typename... Args>
void* PnTask::promise_type::operator new(std::size_t size, Self&, PnDecoder& decoder,
                                         Args&&...) noexcept {
  return decoder.AllocateFrame(size);
}
