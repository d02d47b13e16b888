/*
 * Decodes a palette order fed in pieces of any size, and applies it to the screen's palette and
 * the DAC. The leading word gives the first entry and a mode: 0 carries colours, 1 carries colours
 * and stores them in the cache, 2 loads them from the cache, and 3 ends the order with nothing
 * changed. Start must precede each order, and wanted() then tells the reader how many bytes the
 * current phase still lacks. `entry_` has one layout for both directions: the count less one, a
 * second byte, then the triples.
 */
#include "vesa256/palette.h"

#include <algorithm>
#include <cstring>

namespace vesa256 {
namespace {

constexpr uint8_t kNoKind = 0xFF;
// The last entry the order may change: 255 stays white.
constexpr int kLastChangeable = 254;

// The low two bits of the handle word choose the cache kind and the upper 12 bits are the index:
// 0x0125 is kind 1, index 0x012. Low bits of 3 name no kind, so nothing is stored or loaded.
uint8_t KindOf(uint16_t handle_word) {
  switch (handle_word & 3) {
    case 0:
      return 2;
    case 1:
      return 1;
    case 2:
      return 0;
    default:
      return kNoKind;
  }
}

}  // namespace

void PaletteOrder::Start() {
  phase_ = Phase::kWord;
  field_have_ = 0;
  colour_bytes_ = 0;
}

size_t PaletteOrder::wanted() const {
  switch (phase_) {
    case Phase::kWord:
    case Phase::kHandle:
      return 2u - field_have_;
    case Phase::kCount:
      return 1;
    case Phase::kColours:
      return count_ * 3u - colour_bytes_;
    case Phase::kDone:
      break;
  }
  return 0;
}

size_t PaletteOrder::Feed(const uint8_t* data, size_t length, VesaScreen& screen,
                          PaletteCache* cache) {
  size_t used = 0;
  while (used < length && phase_ != Phase::kDone) {
    switch (phase_) {
      case Phase::kWord:
      case Phase::kHandle: {
        field_[field_have_++] = data[used++];
        if (field_have_ < 2) break;
        field_have_ = 0;
        const uint16_t word = static_cast<uint16_t>(field_[0] | (field_[1] << 8));
        if (phase_ == Phase::kWord) {
          first_ = static_cast<uint8_t>(word & 0xFF);
          mode_ = static_cast<uint8_t>(word >> 14);
          // For example, 0x4010 is first entry 16 with mode 1, so a handle word comes next.
          phase_ = mode_ == 3 ? Phase::kDone : mode_ == 0 ? Phase::kCount : Phase::kHandle;
        } else {
          handle_word_ = word;
          if (mode_ == 2) {
            FromCache(screen, cache);
            phase_ = Phase::kDone;
          } else {
            phase_ = Phase::kCount;
          }
        }
        break;
      }
      case Phase::kCount: {
        const uint8_t n = data[used++];
        // The byte holds the count less one, so 0xFF means 256 entries, which needs the wider
        // type.
        count_ = static_cast<uint16_t>(n + 1);
        entry_[0] = n;
        entry_[1] = n == 0xFF ? 0xFF : 2;  // the count byte wrapped to 0
        colour_bytes_ = 0;
        phase_ = Phase::kColours;
        break;
      }
      case Phase::kColours: {
        // Every triple of the count is read, so that the stream stays in step, but entries from
        // 255 on are not changed.
        const size_t take = std::min<size_t>(length - used, count_ * 3u - colour_bytes_);
        uint8_t* records = entry_ + 2;
        std::memcpy(records + colour_bytes_, data + used, take);
        // A triple split between two calls is handled once its last byte arrives. With 4 bytes
        // held and 5 more coming in, `from` is 1 and triples 1 and 2 are processed.
        const int from = colour_bytes_ / 3;
        colour_bytes_ = static_cast<uint16_t>(colour_bytes_ + take);
        used += take;
        PaletteEntry* palette = screen.palette();
        for (int k = from; k < colour_bytes_ / 3; ++k) {
          uint8_t* rgb = records + 3 * k;
          const int i = first_ + k;
          // The change is made in the record itself, so the cache receives the adjusted colours
          // and FromCache can copy them unaltered.
          if (rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255) {
            rgb[2] = 254;
          } else if (i > 9 && i < 246 && rgb[0] == 128 && rgb[1] == 128 && rgb[2] == 128) {
            rgb[2] = 127;
          }
          if (i <= kLastChangeable) {
            palette[i].red = rgb[0];
            palette[i].green = rgb[1];
            palette[i].blue = rgb[2];
          }
        }
        if (colour_bytes_ == count_ * 3u) Finish(screen, cache);
        break;
      }
      case Phase::kDone:
        break;
    }
  }
  return used;
}

void PaletteOrder::Finish(VesaScreen& screen, PaletteCache* cache) {
  phase_ = Phase::kDone;
  const uint8_t kind = KindOf(handle_word_);
  // The stored length covers just the entries received: 16 colours make 2 + 48 = 50 bytes.
  if (mode_ == 1 && cache != nullptr && kind != kNoKind) {
    cache->Store(kind, static_cast<uint16_t>(handle_word_ >> 4), entry_, 2u + count_ * 3u);
  }
  screen.ProgramDac(kPaletteEntries);
}

// A palette from the cache: its count comes from the entry and is held to the entry's length.
void PaletteOrder::FromCache(VesaScreen& screen, PaletteCache* cache) {
  const uint8_t kind = KindOf(handle_word_);
  size_t size = 0;
  // Any failure returns before the palette or the DAC is touched.
  if (cache == nullptr || kind == kNoKind ||
      !cache->Load(kind, static_cast<uint16_t>(handle_word_ >> 4), entry_, sizeof entry_, &size) ||
      size < 2 || size > sizeof entry_) {
    return;
  }
  const int count = entry_[0] + 1;
  if (size < 2u + 3u * count) return;
  PaletteEntry* palette = screen.palette();
  // Entries past 254 are dropped: 16 colours from entry 250 on change only 250 to 254.
  for (int k = 0; k < count && first_ + k <= kLastChangeable; ++k) {
    const uint8_t* rgb = entry_ + 2 + 3 * k;
    palette[first_ + k].red = rgb[0];
    palette[first_ + k].green = rgb[1];
    palette[first_ + k].blue = rgb[2];
  }
  screen.ProgramDac(kPaletteEntries);
}

}  // namespace vesa256
