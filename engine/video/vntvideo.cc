// VNTVIDEO: the text screen through the video BIOS (int 10h) and direct access to the text
// buffer.
#include "engine/vntvideo.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/timing.h"
#include "engine/vntclib.h"
#include "machine/bda.h"
#include "machine/machine.h"

namespace {

// BIOS data area fields the library reads.
using machine::kBdaActivePage;
using machine::kBdaCharHeight;
using machine::kBdaCursorEnd;
using machine::kBdaCursorStart;
using machine::kBdaEquipment;
using machine::kBdaPageStart;
using machine::kBdaVideoRows;

// The text buffer is addressed through its segment: 32 KB at most.
constexpr uint32_t kBufferWindow = 0x8000;
// On a CGA at most this many bytes move between two retrace checks.
constexpr uint32_t kCgaPiece = 300;
constexpr int kCgaPolls = 8;
constexpr uint16_t kCgaStatusPort = 0x3DA;
constexpr uint32_t kScratchSize = 256;  // the largest BIOS record: VESA controller information

constexpr uint32_t kPitHz = 1193180;

struct VideoLibState {
  const VntClib* clib;
  const VntLog* log;
  uint16_t rows, columns;
  uint16_t segment;        // B000h monochrome, B800h colour
  uint16_t page_offset;    // of the active page, from the BIOS data area
  bool cga;                // writes wait for the retrace
  bool wide;               // the host processor has 256-bit vector registers (AVX2)
  VideoCursorInfo cursor;  // the shape last set
  // What every write needs, kept from the geometry and the page: the cells of the buffer
  // (rows x columns, cut to the buffer's window) and the linear address of its first cell.
  uint32_t cells;
  uint32_t buffer;
  ClibHookNode* hooks;
  uint8_t* scratch;  // a heap block in the address space for records the BIOS fills
};

VideoLibState* g_video = nullptr;

machine::Machine& M() {
  return machine::Machine::Current();
}

void Int10(machine::Regs& r) {
  M().Int(0x10, r);
}

uint8_t ActivePage() {
  return M().arena().Read8(kBdaActivePage) & 7;
}

// The active page's offset from the BIOS data area, and the buffer that follows from it and the
// geometry; run whenever the rows, the columns or the page may have changed.
void RefreshPageOffset(VideoLibState* st) {
  st->page_offset = M().arena().Read16(kBdaPageStart);
  st->buffer = (uint32_t{st->segment} << 4) + st->page_offset;
  st->cells = 0;
  if (st->rows == 0 || st->columns == 0 || st->page_offset >= kBufferWindow) return;
  const uint32_t cells =
      std::min<uint32_t>(uint32_t{st->rows} * st->columns, (kBufferWindow - st->page_offset) / 2);
  if (M().arena().At(st->buffer, cells * 2) != nullptr) st->cells = cells;
}

// --- The text buffer -------------------------------------------------------------------------

// Cells of the screen buffer: rows x columns, cut to the buffer's window.
uint32_t BufferCells(const VideoLibState* st) {
  return st->cells;
}

// The cell index of a position, with the row and column clamped to the screen; false when the
// screen has no such cell.
bool CellIndex(const VideoLibState* st, uint16_t* row, uint16_t* column, uint32_t* index) {
  if (st->cells == 0) return false;  // no rows, no columns or no buffer
  *row = std::min<uint16_t>(*row, st->rows - 1);
  *column = std::min<uint16_t>(*column, st->columns - 1);
  *index = uint32_t{*row} * st->columns + *column;
  return *index < st->cells;
}

// The native address of `cells` cells from `index`; nullptr when they do not lie in the buffer.
uint8_t* CellAt(const VideoLibState* st, uint32_t index, uint32_t cells) {
  if (index > st->cells || cells > st->cells - index) return nullptr;
  return M().arena().base() + st->buffer + index * 2;
}

// On a CGA the processor may touch the buffer only during the retrace: wait (up to 8 polls of
// the status port) with interrupts off.
void WaitRetrace() {
  machine::Machine& m = M();
  machine::InterruptGuard guard(m.pic());
  for (int i = 0; i < kCgaPolls; ++i) {
    if ((m.In(kCgaStatusPort) & 0x01) != 0) break;
  }
}

// The CGA's way of BufferWork: pieces of at most 300 bytes, each after a retrace wait
// (`backward`: the last piece first, for cells moving right).
template <typename Work>
[[gnu::noinline]] void BufferWorkInPieces(uint32_t bytes, const Work& work, bool backward) {
  const uint32_t pieces = (bytes + kCgaPiece - 1) / kCgaPiece;
  for (uint32_t i = 0; i < pieces; ++i) {
    uint32_t from = (backward ? pieces - 1 - i : i) * kCgaPiece;
    WaitRetrace();
    work(from, std::min(kCgaPiece, bytes - from));
  }
}

// Runs `work` over [0, bytes) of the buffer: in one go, or on a CGA in pieces. Made part of its
// caller, so that the common case is a plain run of the work where it stands.
template <typename Work>
[[gnu::always_inline]] inline void BufferWork(const VideoLibState* st, uint32_t bytes, Work work,
                                              bool backward = false) {
  if (!st->cga) {
    work(0u, bytes);
    return;
  }
  BufferWorkInPieces(bytes, work, backward);
}

void CallHooks(const VideoLibState* st, uint16_t row, uint16_t column, const void* data,
               uint16_t count) {
  for (ClibHookNode* node = st->hooks; node != nullptr;) {
    ClibHookNode* next = node->next;  // a hook may remove itself
    reinterpret_cast<VideoWriteHook>(node->routine)(row, column, data, count);
    node = next;
  }
}

static_assert(std::endian::native == std::endian::little, "a word holds cells as they lie");

#if defined(__x86_64__)
// The wide forms of FillCells and PutCharsWithAttribute, for at least sixteen cells: sixteen
// cells to a 256-bit store, the last store ending at the last cell (it may overlap the one
// before, writing those cells twice with the same values).
[[gnu::target("avx2")]] void FillCellsWide(uint8_t* to, uint32_t cells, uint8_t ch, uint8_t attr) {
  const __m256i sixteen = _mm256_set1_epi16(static_cast<short>(attr << 8 | ch));
  uint32_t i = 0;
  for (; i + 32 <= cells; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 2 * i), sixteen);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 2 * i + 32), sixteen);
  }
  if (i + 16 <= cells) _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 2 * i), sixteen);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 2 * (cells - 16)), sixteen);
}

// Each character widened to a word, the attribute laid over the high bytes.
[[gnu::target("avx2")]] void PutCharsWithAttributeWide(uint8_t* out, const uint8_t* chars,
                                                       uint32_t n, uint8_t a) {
  const __m256i attributes = _mm256_set1_epi16(static_cast<short>(a << 8));
  uint32_t i = 0;
  for (;; i += 16) {
    if (i + 16 > n) i = n - 16;
    const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i),
                        _mm256_or_si256(_mm256_cvtepu8_epi16(sixteen), attributes));
    if (i + 16 == n) return;
  }
}

bool HostHasWideVectors() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
bool HostHasWideVectors() {
  return false;
}
#endif

// `cells` cells of character `ch` and attribute `attr` from `to`. Where the processor has vector
// registers, eight cells to a register store (a fill of eight or more ends with the eight cells
// up to its end, which may overlap the store before), or sixteen where it has wide ones;
// otherwise the first sixteen cells four to a word (a cell is a little-endian
// character-attribute pair), then the filled span copied over twice its length each time, so
// that a long fill is a few block copies.
void FillCells(const VideoLibState* st, uint8_t* to, uint32_t cells, uint8_t ch, uint8_t attr) {
#if defined(__x86_64__)
  if (st->wide && cells >= 16) {
    FillCellsWide(to, cells, ch, attr);
    return;
  }
#endif
#if defined(__SSE2__)
  if (cells >= 8) {
    const __m128i eight = _mm_set1_epi16(static_cast<short>(attr << 8 | ch));
    const auto store = [&](uint32_t at) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * at), eight);
    };
    uint32_t i = 0;
    for (; i + 16 <= cells; i += 16) {
      store(i);
      store(i + 8);
    }
    if (i + 8 <= cells) store(i);
    store(cells - 8);
    return;
  }
#endif
  constexpr uint32_t kFirst = 16;
  const uint64_t four = (uint64_t{attr} << 8 | ch) * 0x0001000100010001ull;
  const uint32_t first = std::min(cells, kFirst);
  uint32_t i = 0;
  for (; i + 4 <= first; i += 4) std::memcpy(to + 2 * i, &four, 8);
  for (; i < first; ++i) {
    to[2 * i] = ch;
    to[2 * i + 1] = attr;
  }
  const uint32_t bytes = cells * 2;
  for (uint32_t done = first * 2; done < bytes; done *= 2) {
    std::memcpy(to + done, to, std::min(done, bytes - done));
  }
}

// `n` characters from `chars`, each with the attribute `a`, into the cells from `out`: sixteen
// cells at a time where the processor interleaves bytes in its vector registers (a string of
// sixteen or more ends with the sixteen cells up to its end, which may overlap the block before:
// those cells are written twice with the same values; one of eight to fifteen is two blocks of
// eight, the same way), else four at a time, the characters spread to every other byte of a word
// (cells are little-endian character-attribute pairs, as the host's words are) and the
// attributes laid between them, a string of four or more ending with the four up to its end.
[[gnu::always_inline]] inline void PutCharsWithAttribute(const VideoLibState* st, uint8_t* out,
                                                         const uint8_t* chars, uint32_t n,
                                                         uint8_t a) {
  uint32_t i = 0;
#if defined(__x86_64__)
  if (st->wide && n >= 16) {
    PutCharsWithAttributeWide(out, chars, n, a);
    return;
  }
#endif
#if defined(__SSE2__)
  if (n >= 8) {
    const __m128i vector_attributes = _mm_set1_epi8(static_cast<char>(a));
    if (n < 16) {
      // Eight to fifteen cells: the first eight and the eight up to the end.
      const auto eight_cells = [&](uint32_t at) {
        const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(chars + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at),
                         _mm_unpacklo_epi8(eight, vector_attributes));
      };
      eight_cells(0);
      eight_cells(n - 8);
      return;
    }
    const auto sixteen_cells = [&](uint32_t at) {
      const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at),
                       _mm_unpacklo_epi8(sixteen, vector_attributes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * at + 16),
                       _mm_unpackhi_epi8(sixteen, vector_attributes));
    };
    for (; i + 16 <= n; i += 16) sixteen_cells(i);
    if (i < n) sixteen_cells(n - 16);
    return;
  }
#endif
  const uint64_t attributes = uint64_t{a} * 0x0100010001000100ull;
  const auto four_cells = [&](uint32_t at) {
    uint32_t four;
    std::memcpy(&four, chars + at, 4);
    uint64_t cells = four;
    cells = (cells | (cells << 16)) & 0x0000FFFF0000FFFFull;
    cells = (cells | (cells << 8)) & 0x00FF00FF00FF00FFull;
    cells |= attributes;
    std::memcpy(out + 2 * at, &cells, 8);
  };
  for (; i + 4 <= n; i += 4) four_cells(i);
  if (n >= 4) {
    // The last cells as the four up to the end.
    if (i < n) four_cells(n - 4);
    return;
  }
  for (; i < n; ++i) {
    out[2 * i] = chars[i];
    out[2 * i + 1] = a;
  }
}

// Writes `n` cells from `out`, the first of them cell `first` of the write: the character
// (stride 1 from `chars`, or the one character when `repeat`) and/or the attribute, in one plain
// loop per case.
[[gnu::always_inline]] inline void PutCellRun(const VideoLibState* st, uint8_t* out, uint32_t first,
                                              uint32_t n, const uint8_t* chars, bool repeat_char,
                                              const uint8_t* attribute) {
  if (chars != nullptr && repeat_char && attribute != nullptr) {
    FillCells(st, out, n, chars[0], attribute[0]);
  } else if (chars != nullptr && attribute != nullptr) {
    PutCharsWithAttribute(st, out, chars + first, n, attribute[0]);
  } else if (chars != nullptr) {
    const uint8_t* c = chars + first;
    if (repeat_char) {
      for (uint32_t i = 0; i < n; ++i) out[2 * i] = chars[0];
    } else {
      for (uint32_t i = 0; i < n; ++i) out[2 * i] = c[i];
    }
  } else if (attribute != nullptr) {
    const uint8_t a = attribute[0];
    for (uint32_t i = 0; i < n; ++i) out[2 * i + 1] = a;
  }
}

// Writes `count` cells from `index` (see PutCellRun): in one run, or on a CGA in pieces of whole
// cells (even offsets and lengths). Made part of each writer, which leaves only its own case.
[[gnu::always_inline]] inline void PutCells(const VideoLibState* st, uint32_t index, uint32_t count,
                                            const uint8_t* chars, bool repeat_char,
                                            const uint8_t* attribute) {
  uint8_t* cell = CellAt(st, index, count);
  if (cell == nullptr) return;
  if (!st->cga) {
    PutCellRun(st, cell, 0, count, chars, repeat_char, attribute);
    return;
  }
  BufferWorkInPieces(
      count * 2,
      [&](uint32_t from, uint32_t length) {
        PutCellRun(st, cell + from, from / 2, length / 2, chars, repeat_char, attribute);
      },
      false);
}

void CopyToBuffer(const VideoLibState* st, uint32_t index, const uint8_t* bytes,
                  uint32_t byte_count) {
  uint8_t* cell = CellAt(st, index, (byte_count + 1) / 2);
  if (cell == nullptr) return;
  BufferWork(st, byte_count, [&](uint32_t from, uint32_t length) {
    std::memcpy(cell + from, bytes + from, length);
  });
}

void CopyFromBuffer(const VideoLibState* st, uint32_t index, uint8_t* bytes, uint32_t byte_count,
                    uint32_t stride) {
  const uint8_t* cell = CellAt(st, index, (byte_count * stride + 1) / 2);
  if (cell == nullptr) return;
  BufferWork(st, byte_count * stride, [&](uint32_t from, uint32_t length) {
    for (uint32_t b = from; b < from + length; b += stride) bytes[b / stride] = cell[b];
  });
}

// --- Procedures ------------------------------------------------------------------------------

Status VideoGetCursorPos(uint16_t* row, uint16_t* column);
Status VideoSetCursorPos(uint16_t row, uint16_t column);
Status VideoGetCursorType(VideoCursorInfo* info);
Status VideoSetCursorType(const VideoCursorInfo* info);
Status VideoGetState(VideoState* state);
Status VideoSetState(const VideoState* state);
Status VideoFreeScreen(VideoScreenSave* save);
Status VideoWriteCellStr(const uint8_t* cells, uint16_t byte_count, uint16_t row, uint16_t column);

Status VideoClearScreen() {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  const uint8_t blank = ' ', attribute = 0x07;
  PutCells(st, 0, BufferCells(st), &blank, true, &attribute);
  return STATUS_SUCCESS;
}

Status VideoBeep(uint16_t frequency_hz, uint16_t duration_ms) {
  machine::Machine& m = M();
  if (frequency_hz != 0) {
    // A divisor above 16 bits (below 19 Hz) is held at the lowest tone the timer makes.
    uint32_t divisor = std::min<uint32_t>(kPitHz / frequency_hz, 0xFFFF);
    m.Out(0x43, 0xB6);  // channel 2, low then high byte, square wave
    m.Out(0x42, static_cast<uint8_t>(divisor));
    m.Out(0x42, static_cast<uint8_t>(divisor >> 8));
    m.Out(0x61, static_cast<uint8_t>(m.In(0x61) | 0x03));
    if (duration_ms == kVideoBeepSustained) return STATUS_SUCCESS;
    UtilDelayMs(duration_ms == kVideoBeepShort ? 10 : duration_ms);
  }
  m.Out(0x61, static_cast<uint8_t>(m.In(0x61) & ~0x03));
  return STATUS_SUCCESS;
}

Status VideoAddHook(VideoWriteHook hook) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  return st->clib->ClibListAdd(&st->hooks, reinterpret_cast<ClibHookProc>(hook));
}

Status VideoRemoveHook(VideoWriteHook hook) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  const ClibHookProc routine = reinterpret_cast<ClibHookProc>(hook);
  bool listed = false;
  for (ClibHookNode* node = st->hooks; node != nullptr; node = node->next) {
    if (node->routine == routine) listed = true;
  }
  if (hook == nullptr || !listed) return ENG_EVENT_IDLE;
  return st->clib->ClibListRemove(&st->hooks, routine);
}

// Type of the record from the BIOS mode number.
uint8_t TypeOfMode(uint8_t mode) {
  if (mode == 0 || mode == 2) return 5;
  if (mode == 1 || mode == 3) return 1;
  if (mode == 5) return 7;
  if (mode >= 7 && mode <= 12) return 0;
  if (mode == 15) return 2;
  if (mode < 20) return 3;
  return 0;
}

Status VideoGetMode(VideoModeInfo* info) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (info == nullptr) return ERR_NULL_POINTER;
  machine::Machine& m = M();
  uint8_t mode;
  uint16_t columns, rows, char_height, colours;
  machine::Regs r;
  r.ax = 0x1B00;
  r.bx = 0;
  machine::FarPtr scratch = m.arena().FarOf(st->scratch);
  r.es = scratch.seg;
  r.di = scratch.off;
  Int10(r);
  if (r.al() == 0x1B) {
    const uint8_t* p = st->scratch;
    mode = p[0x04];
    columns = static_cast<uint16_t>(p[0x05] | (p[0x06] << 8));
    rows = p[0x22];
    char_height = static_cast<uint16_t>(p[0x23] | (p[0x24] << 8));
    colours = static_cast<uint16_t>(p[0x27] | (p[0x28] << 8));
  } else {
    // Without the functionality information: the mode, the columns, and what the BIOS data
    // area holds (an MDA or CGA BIOS keeps no row count there).
    r = machine::Regs{};
    r.set_ah(0x0F);
    Int10(r);
    mode = r.al() & 0x7F;
    columns = r.ah();
    uint8_t last_row = m.arena().Read8(kBdaVideoRows);
    rows = last_row != 0 ? last_row + 1 : 25;
    char_height = m.arena().Read16(kBdaCharHeight);
    if (char_height == 0) char_height = mode == 7 ? 14 : 8;
    if (mode == 7 || mode == 15) {
      colours = 0;
    } else if (mode == 4 || mode == 5) {
      colours = 4;
    } else if (mode == 6 || mode == 17) {
      colours = 2;
    } else {
      colours = 16;
    }
  }
  info->size = kVideoModeInfoSize;
  info->type = TypeOfMode(mode);
  // The BIOS reports 0 colours for a monochrome mode: that is one colour bit, as 2 colours are.
  info->colour_bits = (colours == 0 || colours == 2) ? 1 : colours == 4 ? 2 : 4;
  info->columns = columns;
  info->rows = rows;
  info->horizontal_resolution = static_cast<uint16_t>(columns * 8);
  info->vertical_resolution = static_cast<uint16_t>(rows * char_height);
  return STATUS_SUCCESS;
}

// The rows and columns as the BIOS data area gives them after a mode set.
void RecordBiosGeometry(VideoLibState* st) {
  machine::Arena& a = M().arena();
  st->columns = a.Read16(machine::kBdaVideoColumns);
  uint8_t last_row = a.Read8(kBdaVideoRows);
  st->rows = last_row != 0 ? last_row + 1 : 25;
  RefreshPageOffset(st);
}

bool VesaPresent(VideoLibState* st) {
  machine::Regs r;
  r.ax = 0x4F00;
  machine::FarPtr scratch = M().arena().FarOf(st->scratch);
  r.es = scratch.seg;
  r.di = scratch.off;
  Int10(r);
  return r.ax == 0x004F;
}

Status VideoSetMode(const VideoModeInfo* info) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (info == nullptr) return ERR_NULL_POINTER;
  if (info->size == kVideoModeRecordOnly) {
    st->rows = info->rows;
    st->columns = info->columns;
    RefreshPageOffset(st);
    return STATUS_SUCCESS;
  }
  uint8_t bios_mode = 7;
  if (info->colour_bits >= 3) {
    bool burst_off = (info->type & kVideoTypeBurstOff) != 0;
    if (info->columns == 40) {
      bios_mode = burst_off ? 0 : 1;
    } else {
      bios_mode = burst_off ? 2 : 3;
    }
  }
  machine::Regs r;
  if (info->size <= 7) {
    r.set_al(bios_mode);
    Int10(r);
    // The record holds no rows and columns: the library takes the new mode's from the BIOS.
    RecordBiosGeometry(st);
    return STATUS_SUCCESS;
  }
  const uint16_t rows = info->rows, columns = info->columns;
  if ((columns == 40 || columns == 80) && (rows == 25 || rows == 43 || rows == 50)) {
    r.ax = 0x0500;
    Int10(r);
    r = machine::Regs{};
    r.set_ah(0x12);
    r.set_bl(0x10);
    Int10(r);
    bool ega_or_vga = r.bl() != 0x10;
    // An MDA or CGA has 25 rows only; its mode is set without the EGA and VGA steps.
    if (!ega_or_vga && rows != 25) return ERR_INVALID_MODE;
    if (ega_or_vga) {
      r = machine::Regs{};
      r.set_ah(0x12);
      r.set_bl(0x30);
      r.set_al(rows == 43 ? 1 : 2);
      Int10(r);
    }
    r = machine::Regs{};
    r.set_al(bios_mode);
    Int10(r);
    if (ega_or_vga && rows != 25) {
      r = machine::Regs{};
      r.ax = 0x1112;
      r.set_bl(0);
      Int10(r);
    }
    r = machine::Regs{};
    r.set_ah(0x06);
    r.set_bh(0x07);
    r.set_dh(static_cast<uint8_t>(rows - 1));
    r.set_dl(static_cast<uint8_t>(columns - 1));
    Int10(r);
  } else {
    struct VesaText {
      uint16_t rows, columns, mode;
    };
    static constexpr VesaText kVesaText[] = {
        {60, 80, 0x108}, {25, 132, 0x109}, {43, 132, 0x10A}, {50, 132, 0x10B}, {60, 132, 0x10C},
    };
    uint16_t vesa_mode = 0;
    for (const VesaText& v : kVesaText) {
      if (v.rows == rows && v.columns == columns) vesa_mode = v.mode;
    }
    if (vesa_mode == 0 || !VesaPresent(st)) return ERR_INVALID_MODE;
    r = machine::Regs{};
    r.ax = 0x4F02;
    r.bx = vesa_mode;
    Int10(r);
    if (r.ax != 0x004F) return ERR_INVALID_MODE;  // the adapter lacks that mode
  }
  // Recorded once the mode is set: a refused mode leaves the screen and the record as they were.
  st->rows = rows;
  st->columns = columns;
  RefreshPageOffset(st);
  return STATUS_SUCCESS;
}

Status VideoGetConfig(VideoDisplayConfig* config) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (config == nullptr) return ERR_NULL_POINTER;
  machine::Machine& m = M();
  machine::Regs r;
  r.ax = 0x1A00;
  Int10(r);
  const bool combination = r.al() == 0x1A;
  if (combination) {
    // The display combination code of the active display.
    switch (r.bl()) {
      case 0x01:
        *config = {0, 0, 0};
        break;
      case 0x02:
        *config = {1, 1, 0};
        break;
      case 0x04:
        *config = {2, 2, 0};
        break;
      case 0x05:
        *config = {2, 0, 0};
        break;
      case 0x07:
      case 0x0B:
        *config = {3, 0, 0};
        break;
      case 0x08:
      case 0x0C:
        *config = {3, 3, 0};
        break;
      default:
        *config = {3, 4, 0};
        break;
    }
  }
  machine::Regs e;
  e.set_ah(0x12);
  e.set_bl(0x10);
  Int10(e);
  const bool ega_or_vga = e.bl() != 0x10;
  if (!combination) {
    if (ega_or_vga) {
      *config = {2, static_cast<uint16_t>(e.bh() == 1 ? 0 : 2), 0};
    } else if ((m.arena().Read16(kBdaEquipment) & 0x30) == 0x30) {
      *config = {0, 0, 0};
    } else {
      *config = {1, 1, 0};
    }
  }
  if (ega_or_vga) {
    config->memory_bytes = (uint32_t{e.bl()} + 1) * 65536;
    if (config->adapter_class == 3 && VesaPresent(st)) {
      uint32_t blocks = st->scratch[18] | (st->scratch[19] << 8);
      if (blocks != 0) config->memory_bytes = blocks * 65536;
    }
  } else {
    config->memory_bytes = config->adapter_class == 0 ? 4096 : 16384;
  }
  return STATUS_SUCCESS;
}

Status VideoGetState(VideoState* state) {
  if (g_video == nullptr) return ERR_NOT_OPEN;
  if (state == nullptr) return ERR_NULL_POINTER;
  switch (state->type) {
    case kVideoStatePalette:
      return STATUS_SUCCESS;
    case kVideoStateBorder: {
      machine::Regs r;
      r.ax = 0x1008;
      Int10(r);
      state->value1 = r.bh();
      return STATUS_SUCCESS;
    }
    case kVideoStateBlink:
      state->value1 = 0;
      return STATUS_SUCCESS;
    default:
      return 1;
  }
}

Status VideoSetState(const VideoState* state) {
  if (g_video == nullptr) return ERR_NOT_OPEN;
  if (state == nullptr) return ERR_NULL_POINTER;
  machine::Regs r;
  switch (state->type) {
    case kVideoStatePalette:
      r.ax = 0x1000;
      r.set_bl(state->value1 & 0x0F);
      r.set_bh(static_cast<uint8_t>(state->value2));
      break;
    case kVideoStateBorder:
      r.ax = 0x1001;
      r.set_bh(static_cast<uint8_t>(state->value1));
      break;
    case kVideoStateBlink:
      r.ax = 0x1003;
      r.set_bl(state->value1 != 0 ? 0 : 1);
      break;
    case kVideoStateDac:
      if (state->colour == nullptr) return ERR_NULL_POINTER;
      r.ax = 0x1010;
      r.bx = state->value1;
      r.set_dh(state->colour[0]);  // red
      r.set_cl(state->colour[1]);  // blue
      r.set_ch(state->colour[2]);  // green
      break;
    case kVideoStateNone:
      return STATUS_SUCCESS;
    default:
      return 1;
  }
  Int10(r);
  return STATUS_SUCCESS;
}

Status VideoWriteTty(const char* text, uint16_t count) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (count == 0) return STATUS_SUCCESS;
  if (text == nullptr) return ERR_NULL_POINTER;
  uint16_t row = 0, column = 0;
  VideoGetCursorPos(&row, &column);
  // The characters go to the screen through the BIOS teletype (CR, LF, backspace, the bell,
  // wrapping and scrolling as the BIOS does them).
  const uint8_t page = ActivePage();
  for (uint16_t i = 0; i < count; ++i) {
    machine::Regs r;
    r.set_ah(0x0E);
    r.set_al(static_cast<uint8_t>(text[i]));
    r.set_bh(page);
    Int10(r);
  }
  CallHooks(st, row, column, text, count);
  return STATUS_SUCCESS;
}

// Made part of both string writers, each of which then keeps only its own case of the cells.
[[gnu::always_inline]] inline Status WriteChars(const char* chars, uint16_t count, uint16_t row,
                                                uint16_t column, const uint8_t* attribute) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (count == 0) return STATUS_SUCCESS;
  if (chars == nullptr) return ERR_NULL_POINTER;
  uint32_t index;
  if (!CellIndex(st, &row, &column, &index)) return STATUS_SUCCESS;
  uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(count, BufferCells(st) - index));
  PutCells(st, index, n, reinterpret_cast<const uint8_t*>(chars), false, attribute);
  CallHooks(st, row, column, chars, n);
  return STATUS_SUCCESS;
}

Status VideoWriteCharStrAttr(const char* chars, uint16_t count, uint16_t row, uint16_t column,
                             const uint8_t* attribute) {
  if (attribute == nullptr && g_video != nullptr && count != 0) return ERR_NULL_POINTER;
  return WriteChars(chars, count, row, column, attribute);
}

Status VideoWriteCharStr(const char* chars, uint16_t count, uint16_t row, uint16_t column) {
  return WriteChars(chars, count, row, column, nullptr);
}

Status VideoWriteCellStr(const uint8_t* cells, uint16_t byte_count, uint16_t row, uint16_t column) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (byte_count == 0) return STATUS_SUCCESS;
  if (cells == nullptr) return ERR_NULL_POINTER;
  uint32_t index;
  if (!CellIndex(st, &row, &column, &index)) return STATUS_SUCCESS;
  uint32_t n = std::min<uint32_t>(byte_count, (BufferCells(st) - index) * 2);
  CopyToBuffer(st, index, cells, n);
  for (uint32_t i = 0; st->hooks != nullptr && i < (n + 1) / 2; ++i) {
    CallHooks(st, row, static_cast<uint16_t>(column + i), cells + i * 2, 1);
  }
  return STATUS_SUCCESS;
}

// The N variants: one character, attribute or cell repeated over `count` cells.
Status WriteRepeated(const uint8_t* character, const uint8_t* attribute, const void* hook_data,
                     uint16_t count, uint16_t row, uint16_t column) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (count == 0) return STATUS_SUCCESS;
  if (character == nullptr && attribute == nullptr) return ERR_NULL_POINTER;
  uint32_t index;
  if (!CellIndex(st, &row, &column, &index)) return STATUS_SUCCESS;
  uint32_t n = std::min<uint32_t>(count, BufferCells(st) - index);
  PutCells(st, index, n, character, true, attribute);
  if (hook_data != nullptr && st->hooks != nullptr) {
    for (uint32_t i = 0; i < n; ++i) {
      CallHooks(st, row, static_cast<uint16_t>(column + i), hook_data, 1);
    }
  }
  return STATUS_SUCCESS;
}

Status VideoWriteNAttr(const uint8_t* attribute, uint16_t count, uint16_t row, uint16_t column) {
  if (attribute == nullptr && count != 0) return g_video ? ERR_NULL_POINTER : ERR_NOT_OPEN;
  return WriteRepeated(nullptr, attribute, nullptr, count, row, column);
}

Status VideoWriteNCell(const uint8_t* cell, uint16_t count, uint16_t row, uint16_t column) {
  if (cell == nullptr && count != 0) return g_video ? ERR_NULL_POINTER : ERR_NOT_OPEN;
  return WriteRepeated(cell, cell != nullptr ? cell + 1 : nullptr, cell, count, row, column);
}

Status VideoWriteNChar(const char* character, uint16_t count, uint16_t row, uint16_t column) {
  if (character == nullptr && count != 0) return g_video ? ERR_NULL_POINTER : ERR_NOT_OPEN;
  const uint8_t* c = reinterpret_cast<const uint8_t*>(character);
  return WriteRepeated(c, nullptr, character, count, row, column);
}

Status VideoGetCursorPos(uint16_t* row, uint16_t* column) {
  if (g_video == nullptr) return ERR_NOT_OPEN;
  if (row == nullptr || column == nullptr) return ERR_NULL_POINTER;
  machine::Regs r;
  r.set_ah(0x03);
  r.set_bh(ActivePage());
  Int10(r);
  *row = r.dh();
  *column = r.dl();
  return STATUS_SUCCESS;
}

Status VideoSetCursorPos(uint16_t row, uint16_t column) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  // The cursor is a position on the screen like any written one.
  if (st->rows != 0) row = std::min<uint16_t>(row, st->rows - 1);
  if (st->columns != 0) column = std::min<uint16_t>(column, st->columns - 1);
  machine::Regs r;
  r.set_ah(0x02);
  r.set_bh(ActivePage());
  r.set_dh(static_cast<uint8_t>(std::min<uint16_t>(row, 0xFF)));
  r.set_dl(static_cast<uint8_t>(std::min<uint16_t>(column, 0xFF)));
  Int10(r);
  return STATUS_SUCCESS;
}

Status VideoGetCursorType(VideoCursorInfo* info) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (info == nullptr) return ERR_NULL_POINTER;
  if (st->cursor.attribute == kVideoCursorHidden) {
    *info = st->cursor;
    return STATUS_SUCCESS;
  }
  machine::Arena& a = M().arena();
  info->start_line = a.Read8(kBdaCursorStart);
  info->end_line = a.Read8(kBdaCursorEnd);
  info->width = 1;
  info->attribute = st->cursor.attribute;
  return STATUS_SUCCESS;
}

Status VideoSetCursorType(const VideoCursorInfo* info) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (info == nullptr) return ERR_NULL_POINTER;
  st->cursor = *info;
  machine::Regs r;
  r.set_ah(0x01);
  if (info->attribute == kVideoCursorHidden) {
    r.set_ch(0x20);
    r.set_cl(info->end_line & 0x0F);
  } else {
    r.set_ch(info->start_line & 0x0F);
    r.set_cl(info->end_line & 0x0F);
  }
  Int10(r);
  return STATUS_SUCCESS;
}

enum class Direction { kUp, kDown, kLeft, kRight };

// Moves the rectangle's cells by `count` rows or columns and fills the vacated ones.
Status Scroll(Direction dir, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
              uint16_t count, const uint8_t* fill) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (count == 0) return STATUS_SUCCESS;
  if (fill == nullptr) return ERR_NULL_POINTER;
  if (st->columns == 0) return STATUS_SUCCESS;
  const uint32_t rows = BufferCells(st) / st->columns;  // whole rows inside the buffer
  if (rows == 0) return STATUS_SUCCESS;
  const uint32_t last_row = rows - 1, last_column = st->columns - 1u;
  const uint32_t t = std::min<uint32_t>(top, last_row), b = std::min<uint32_t>(bottom, last_row);
  const uint32_t l = std::min<uint32_t>(left, last_column);
  const uint32_t r = std::min<uint32_t>(right, last_column);
  if (t > b || l > r) return STATUS_SUCCESS;
  const uint32_t height = b - t + 1, width = r - l + 1;
  const bool vertical = dir == Direction::kUp || dir == Direction::kDown;
  const uint32_t n = std::min<uint32_t>(count, vertical ? height : width);
  uint8_t* base = CellAt(st, 0, rows * st->columns);
  if (base == nullptr) return STATUS_SUCCESS;
  auto at = [&](uint32_t row, uint32_t column) { return base + (row * st->columns + column) * 2; };
  auto move = [&](uint8_t* to, const uint8_t* from, uint32_t bytes) {
    BufferWork(
        st, bytes,
        [&](uint32_t off, uint32_t length) { std::memmove(to + off, from + off, length); },
        to > from);
  };
  auto blank = [&](uint8_t* to, uint32_t cells) {
    BufferWork(st, cells * 2, [&](uint32_t off, uint32_t length) {
      FillCells(st, to + off, length / 2, fill[0], fill[1]);
    });
  };
  // Rows of the whole width lie end to end: they move and are filled as one span (on a CGA row
  // by row, each row's pieces after their own retrace waits, as before).
  const bool whole_rows = width == st->columns && !st->cga;
  switch (dir) {
    case Direction::kUp:
      if (whole_rows) {
        move(at(t, 0), at(t + n, 0), (height - n) * width * 2);
        blank(at(b + 1 - n, 0), n * width);
        break;
      }
      for (uint32_t row = t; row + n <= b; ++row) move(at(row, l), at(row + n, l), width * 2);
      for (uint32_t row = b + 1 - n; row <= b; ++row) blank(at(row, l), width);
      break;
    case Direction::kDown:
      if (whole_rows) {
        move(at(t + n, 0), at(t, 0), (height - n) * width * 2);
        blank(at(t, 0), n * width);
        break;
      }
      for (uint32_t row = b; row >= t + n; --row) move(at(row, l), at(row - n, l), width * 2);
      for (uint32_t row = t; row < t + n; ++row) blank(at(row, l), width);
      break;
    case Direction::kLeft:
      for (uint32_t row = t; row <= b; ++row) {
        move(at(row, l), at(row, l + n), (width - n) * 2);
        blank(at(row, r + 1 - n), n);
      }
      break;
    case Direction::kRight:
      for (uint32_t row = t; row <= b; ++row) {
        move(at(row, l + n), at(row, l), (width - n) * 2);
        blank(at(row, l), n);
      }
      break;
  }
  return STATUS_SUCCESS;
}

Status VideoScrollUp(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, uint16_t lines,
                     const uint8_t* fill) {
  return Scroll(Direction::kUp, top, left, bottom, right, lines, fill);
}

Status VideoScrollDown(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, uint16_t lines,
                       const uint8_t* fill) {
  return Scroll(Direction::kDown, top, left, bottom, right, lines, fill);
}

Status VideoScrollLeft(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                       uint16_t columns, const uint8_t* fill) {
  return Scroll(Direction::kLeft, top, left, bottom, right, columns, fill);
}

Status VideoScrollRight(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right,
                        uint16_t columns, const uint8_t* fill) {
  return Scroll(Direction::kRight, top, left, bottom, right, columns, fill);
}

Status VideoReadCellStr(uint8_t* buffer, uint16_t* byte_count, uint16_t row, uint16_t column) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (buffer == nullptr || byte_count == nullptr) return ERR_NULL_POINTER;
  uint32_t index;
  if (!CellIndex(st, &row, &column, &index)) {
    *byte_count = 0;
    return STATUS_SUCCESS;
  }
  uint32_t n = std::min<uint32_t>(*byte_count, (BufferCells(st) - index) * 2);
  CopyFromBuffer(st, index, buffer, n, 1);
  *byte_count = static_cast<uint16_t>(n);
  return STATUS_SUCCESS;
}

Status VideoReadCharStr(char* buffer, uint16_t* count, uint16_t row, uint16_t column) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (buffer == nullptr || count == nullptr) return ERR_NULL_POINTER;
  uint32_t index;
  if (!CellIndex(st, &row, &column, &index)) {
    *count = 0;
    return STATUS_SUCCESS;
  }
  uint32_t n = std::min<uint32_t>(*count, BufferCells(st) - index);
  CopyFromBuffer(st, index, reinterpret_cast<uint8_t*>(buffer), n, 2);
  *count = static_cast<uint16_t>(n);
  return STATUS_SUCCESS;
}

Status VideoSaveScreen(VideoScreenSave* save) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (save == nullptr) return ERR_NULL_POINTER;
  std::memset(save, 0, sizeof *save);
  VideoGetMode(&save->mode);
  save->border.size = sizeof(VideoState);
  save->border.type = kVideoStateBorder;
  VideoGetState(&save->border);
  VideoGetCursorType(&save->cursor);
  VideoGetCursorPos(&save->cursor_row, &save->cursor_column);
  uint32_t bytes = BufferCells(st) * 2;
  auto* buffer = static_cast<uint8_t*>(st->clib->ClibMallocFar(bytes));
  if (buffer == nullptr) return ERR_NO_MEMORY;
  CopyFromBuffer(st, 0, buffer, bytes, 1);
  save->buffer = buffer;
  save->buffer_size = static_cast<uint16_t>(bytes);
  return STATUS_SUCCESS;
}

Status VideoRestoreScreen(VideoScreenSave* save) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (save == nullptr) return ERR_NULL_POINTER;
  // A record without cells (never saved, or the save ran out of memory) restores nothing: its
  // zeroed mode would otherwise switch to the monochrome mode.
  if (save->buffer == nullptr) return VideoFreeScreen(save);
  VideoModeInfo current{};
  VideoGetMode(&current);
  if (std::memcmp(&current, &save->mode, sizeof current) != 0) VideoSetMode(&save->mode);
  st->rows = save->mode.rows;
  st->columns = save->mode.columns;
  RefreshPageOffset(st);
  VideoSetState(&save->border);
  VideoSetCursorType(&save->cursor);
  VideoSetCursorPos(save->cursor_row, save->cursor_column);
  VideoWriteCellStr(save->buffer, save->buffer_size, 0, 0);
  return VideoFreeScreen(save);
}

Status VideoFreeScreen(VideoScreenSave* save) {
  VideoLibState* st = g_video;
  if (st == nullptr) return ERR_NOT_OPEN;
  if (save == nullptr) return ERR_NULL_POINTER;
  Status status = ERR_NO_MEMORY;
  if (save->buffer != nullptr) {
    st->clib->ClibFree(save->buffer);
    status = STATUS_SUCCESS;
  }
  std::memset(save, 0, sizeof *save);
  return status;
}

const VntVideo kTable = {
    VideoClearScreen,       // 0
    VideoSaveScreen,        // 1
    VideoRestoreScreen,     // 2
    VideoFreeScreen,        // 3
    VideoBeep,              // 4
    VideoAddHook,           // 5
    VideoRemoveHook,        // 6
    VideoGetMode,           // 7
    VideoSetMode,           // 8
    VideoGetConfig,         // 9
    VideoGetState,          // 10
    VideoSetState,          // 11
    VideoWriteTty,          // 12
    VideoWriteCharStrAttr,  // 13
    VideoWriteCharStr,      // 14
    VideoWriteCellStr,      // 15
    VideoWriteNAttr,        // 16
    VideoWriteNCell,        // 17
    VideoWriteNChar,        // 18
    VideoGetCursorPos,      // 19
    VideoSetCursorPos,      // 20
    VideoGetCursorType,     // 21
    VideoSetCursorType,     // 22
    VideoScrollUp,          // 23
    VideoScrollDown,        // 24
    VideoScrollLeft,        // 25
    VideoScrollRight,       // 26
    VideoReadCellStr,       // 27
    VideoReadCharStr,       // 28
};

}  // namespace

size_t VideoStateSize() {
  return sizeof(VideoLibState);
}

Status VideoInit(void* storage, const VntClib* clib, const VntLog* log) {
  if (storage == nullptr || clib == nullptr) return ERR_NULL_POINTER;
  auto* scratch = static_cast<uint8_t*>(clib->ClibMalloc(kScratchSize));
  if (scratch == nullptr) return ERR_NO_MEMORY;
  auto* st = new (storage) VideoLibState{};
  st->clib = clib;
  st->log = log;
  st->scratch = scratch;
  st->segment = 0xB800;
  g_video = st;

  VideoDisplayConfig config{};
  VideoGetConfig(&config);
  st->cga = config.adapter_class == 1;
  st->wide = HostHasWideVectors();
  if (config.display_class == 0) st->segment = 0xB000;
  VideoModeInfo mode{};
  VideoGetMode(&mode);
  st->rows = mode.rows;
  st->columns = mode.columns;
  RefreshPageOffset(st);
  machine::Arena& a = M().arena();
  uint8_t start = a.Read8(kBdaCursorStart);
  st->cursor.start_line = start;
  st->cursor.end_line = a.Read8(kBdaCursorEnd);
  st->cursor.width = 1;
  st->cursor.attribute = (start & 0x20) != 0 ? kVideoCursorHidden : 0;
  return STATUS_SUCCESS;
}

void VideoShutdown() {
  VideoLibState* st = g_video;
  if (st == nullptr) return;
  st->clib->ClibListRemove(&st->hooks, nullptr);
  st->clib->ClibFree(st->scratch);
  st->scratch = nullptr;
  g_video = nullptr;
}

const VntVideo* VideoTable() {
  return &kTable;
}
