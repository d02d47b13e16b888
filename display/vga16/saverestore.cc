// The save and restore orders over the VGA's planes and the block store.
#include "vga16/saverestore.h"

#include <algorithm>
#include <cstring>

#include "machine/machine.h"
#include "machine/video.h"
#include "vga16/planar.h"
#include "vga16/vgaio.h"

namespace vga16 {
namespace {

// The widest row a plane row can hold: a start bit of 7 and 2048 pixels.
constexpr uint16_t kMostRowBytes = (7 + 2048 + 7) / 8;

machine::Machine& M() {
  return machine::Machine::Current();
}

// Two 12-bit block numbers in three bytes, or the last one alone in two.
uint16_t FirstNumber(const uint8_t* c) {
  return static_cast<uint16_t>(((c[0] & 0x0F) << 8) | c[1]);
}
uint16_t SecondNumber(const uint8_t* c) {
  return static_cast<uint16_t>(((c[0] >> 4) << 8) | c[2]);
}

// A plane row of `in_bytes` bytes whose first pixel is bit `from` of its first byte, moved so
// that it is bit `to`: `out_bytes` bytes.
void ShiftRow(const uint8_t* in, uint16_t in_bytes, uint8_t from, uint8_t to, uint8_t* out,
              uint16_t out_bytes) {
  const auto at = [&](int32_t i) -> uint32_t { return i >= 0 && i < in_bytes ? in[i] : 0; };
  for (int32_t j = 0; j < out_bytes; ++j) {
    if (to >= from) {
      const unsigned s = to - from;
      out[j] = static_cast<uint8_t>(((at(j - 1) << 8 | at(j)) >> s) & 0xFF);
    } else {
      const unsigned s = from - to;
      out[j] = static_cast<uint8_t>(((at(j) << 8 | at(j + 1)) >> (8 - s)) & 0xFF);
    }
  }
}

}  // namespace

SavedBitsHeader SavedBitsFor(uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
  SavedBitsHeader h{x, y, height, width, static_cast<uint16_t>((x % 8 + width + 7) / 8), 0};
  h.blocks = static_cast<uint16_t>((SavedBitsBytes(h) + kBlockBytes - 1) / kBlockBytes);
  return h;
}

uint32_t SavedBitsBytes(const SavedBitsHeader& h) {
  return uint32_t{h.height} * 4 * h.row_bytes + kSavedBitsHeaderSize;
}

void EncodeSavedBitsHeader(const SavedBitsHeader& h, uint8_t out[kSavedBitsHeaderSize]) {
  std::memset(out, 0, kSavedBitsHeaderSize);
  const uint16_t words[6] = {h.x, h.y, h.height, h.width, h.row_bytes, h.blocks};
  for (int i = 0; i < 6; ++i) PnPutWord(out + 2 * i, words[i]);
}

bool DecodeSavedBitsHeader(const uint8_t in[kSavedBitsHeaderSize], SavedBitsHeader* header) {
  const uint16_t x = PnWord(in), y = PnWord(in + 2), height = PnWord(in + 4),
                 width = PnWord(in + 6);
  if (x > 0x7FF || y > 0x3FF || height < 1 || height > 0x400 || width < 1 || width > 0x800) {
    return false;
  }
  const SavedBitsHeader h = SavedBitsFor(x, y, width, height);
  if (PnWord(in + 8) != h.row_bytes || PnWord(in + 10) != h.blocks) return false;
  *header = h;
  return true;
}

void SaveRestore::ReadRow(int32_t column, int32_t y, uint16_t row_bytes, uint8_t* out) const {
  const bool on_screen = y < geometry_->height;
  // The bytes beside the screen read as 0.
  const int32_t inside = on_screen ? std::clamp(int32_t{geometry_->bytes_per_row} - column,
                                                int32_t{0}, int32_t{row_bytes})
                                   : 0;
  for (uint8_t p = 0; p < 4; ++p) {
    GcOut(kGcReadMap, p);
    uint8_t* plane = out + p * row_bytes;
    if (inside > 0) {
      M().video().ReadMemoryRun(VideoAt(uint32_t(y) * geometry_->bytes_per_row + column), plane,
                                static_cast<uint32_t>(inside));
    }
    std::fill(plane + inside, plane + row_bytes, 0);
  }
  GcOut(kGcReadMap, 0);
}

PnTask SaveRestore::Save(PnDecoder& d) {
  uint8_t b[7];
  co_await d.Read(b, 7);
  const uint16_t head = FirstNumber(b);
  const uint16_t x = static_cast<uint16_t>(((b[2] & 0x07) << 8) | b[3]);
  const uint16_t y = static_cast<uint16_t>((((b[2] >> 3) & 0x03) << 8) | b[4]);
  const uint16_t height = static_cast<uint16_t>(((((b[0] >> 4) & 0x03) << 8) | b[5]) + 1);
  const uint16_t width = static_cast<uint16_t>((((b[2] >> 5) << 8) | b[6]) + 1);
  const SavedBitsHeader h = SavedBitsFor(x, y, width, height);
  const uint32_t total = SavedBitsBytes(h);
  const uint32_t row = 4u * h.row_bytes;
  const Excluded excluded(pointer, {x, y, x + width, y + height});

  EncodeSavedBitsHeader(h, buffer_);
  uint32_t fill = kSavedBitsHeaderSize;
  uint32_t rows = 0;
  uint16_t block = head;
  uint8_t pair[3] = {};
  bool failed = store == nullptr;
  for (uint16_t i = 0; i < h.blocks; ++i) {
    const bool last = i + 1 == h.blocks;
    if (!failed) {
      while (fill < kBlockBytes && rows < height) {
        ReadRow(x / 8, y + static_cast<int32_t>(rows), h.row_bytes, buffer_ + fill);
        fill += row;
        ++rows;
      }
      const uint16_t length =
          last ? static_cast<uint16_t>((total - 1) % kBlockBytes + 1) : uint16_t{0};
      failed = store->Store(uint32_t{head} * kBlockBytes, kEntrySingle, buffer_, length, block) !=
               kStoreDone;
      if (fill > kBlockBytes) std::memmove(buffer_, buffer_ + kBlockBytes, fill - kBlockBytes);
      fill = fill > kBlockBytes ? fill - kBlockBytes : 0;
    }
    if (last) break;
    // The next block's number: the first of a pair read now, or the second of the pair before.
    // After a failed store the numbers are still read, so that the stream stays in step.
    if (i % 2 == 0) {
      co_await d.Read(pair, i + 2 == h.blocks ? 2 : 3);
      block = FirstNumber(pair);
    } else {
      block = SecondNumber(pair);
    }
  }
}

void SaveRestore::DrawRow(const uint8_t* row, uint16_t saved_x, uint16_t row_bytes, uint16_t x,
                          int32_t y, uint16_t width) {
  if (y >= geometry_->height) return;
  const uint8_t to = x % 8;
  const uint16_t bytes = static_cast<uint16_t>((to + width + 7) / 8);
  uint8_t planes[4][kMostRowBytes + 1];
  for (uint8_t p = 0; p < 4; ++p) {
    ShiftRow(row + p * row_bytes, row_bytes, saved_x % 8, to, planes[p], bytes);
  }
  const uint8_t end = (x + width - 1) % 8;
  uint8_t left = static_cast<uint8_t>(0xFF00 >> to);
  uint8_t right = static_cast<uint8_t>(0xFF >> (end + 1));
  if (bytes == 1) left = right = static_cast<uint8_t>(left | right);
  for (auto& plane : planes) {
    plane[0] &= static_cast<uint8_t>(~left);
    plane[bytes - 1] &= static_cast<uint8_t>(~right);
  }
  const int32_t column = x / 8;
  const uint32_t base = uint32_t(y) * geometry_->bytes_per_row;
  const auto write = [&](uint16_t j, uint8_t value) {
    if (column + j >= geometry_->bytes_per_row) return;
    const machine::FarPtr at = VideoAt(base + column + j);
    M().video().ReadMemory(at);  // the latches
    M().video().WriteMemory(at, value);
  };
  // The bytes between the edges that lie on the screen, from byte 1.
  const int32_t between =
      std::clamp(std::min(int32_t{bytes} - 1, int32_t{geometry_->bytes_per_row} - column) - 1,
                 int32_t{0}, int32_t{bytes});
  const machine::FarPtr after_left = VideoAt(base + column + 1);
  // The rectangle's bits become 0 in every plane; those outside it keep their value. Between the
  // edges each byte is read and 0 written, what ANDing it with 0 does.
  SeqOut(kSeqMapMask, 0x0F);
  GcOut(kGcFunction, kFunctionAnd);
  write(0, left);
  if (between > 0) M().video().AndMemoryRun(after_left, 0, static_cast<uint32_t>(between));
  if (bytes > 1) write(static_cast<uint16_t>(bytes - 1), right);
  // Then each plane's saved bits go in: the edge bytes combined, the ones between as they are
  // (read first, as each edge is; with function replace and the whole bit mask the latches do
  // not enter what is written).
  uint8_t scratch[kMostRowBytes + 1];
  for (uint8_t p = 0; p < 4; ++p) {
    SeqOut(kSeqMapMask, static_cast<uint8_t>(1 << p));
    GcOut(kGcFunction, kFunctionXor);
    write(0, planes[p][0]);
    if (bytes > 1) write(static_cast<uint16_t>(bytes - 1), planes[p][bytes - 1]);
    GcOut(kGcFunction, kFunctionReplace);
    if (between > 0) {
      M().video().ReadMemoryRun(after_left, scratch, static_cast<uint32_t>(between));
      M().video().WriteMemoryRun(after_left, planes[p] + 1, static_cast<uint32_t>(between));
    }
  }
  SeqOut(kSeqMapMask, 0x0F);
}

PnTask SaveRestore::Restore(PnDecoder& d) {
  uint8_t b[3];
  co_await d.Read(b, 2);
  const uint16_t head = FirstNumber(b);
  const bool moved = (b[0] & 0x80) != 0;
  uint16_t x = 0, y = 0;
  if (moved) {
    co_await d.Read(b, 3);
    x = static_cast<uint16_t>(((b[0] & 0x07) << 8) | b[1]);
    y = static_cast<uint16_t>((((b[0] >> 3) & 0x03) << 8) | b[2]);
  }
  if (store == nullptr) co_return;
  const uint32_t address = uint32_t{head} * kBlockBytes;
  uint16_t length = kBlockBytes;
  SavedBitsHeader h;
  if (store->Fetch(address, buffer_, &length, 0) != kStoreDone || length < kSavedBitsHeaderSize ||
      !DecodeSavedBitsHeader(buffer_, &h)) {
    co_return;
  }
  if (!moved) {
    x = h.x;
    y = h.y;
  }
  const Excluded excluded(pointer, {x, y, x + h.width, y + h.height});
  uint32_t have = length - kSavedBitsHeaderSize;
  std::memmove(buffer_, buffer_ + kSavedBitsHeaderSize, have);
  const uint32_t row = 4u * h.row_bytes;
  uint16_t piece = 1;
  for (uint16_t r = 0; r < h.height; ++r) {
    while (have < row) {
      length = kBlockBytes;
      if (store->Fetch(address, buffer_ + have, &length, piece++) != kStoreDone || length == 0) {
        GcOut(kGcFunction, kFunctionReplace);
        co_return;
      }
      have += length;
    }
    DrawRow(buffer_, h.x, h.row_bytes, x, y + r, h.width);
    have -= row;
    std::memmove(buffer_, buffer_ + row, have);
  }
  GcOut(kGcFunction, kFunctionReplace);
}

}  // namespace vga16
