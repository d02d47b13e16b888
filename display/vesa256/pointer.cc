// The software pointer and its shape order.
#include "vesa256/pointer.h"

#include <cstring>

namespace vesa256 {

// Each row is saved before it is overwritten, and Restore depends on that copy. A pixel with AND
// 0xFF and XOR 0 leaves the screen as it is, AND 0 gives the XOR colour, and 0xFF in both inverts
// the screen's index.
void SoftPointer::Draw() {
  // The drawn position is kept apart from x_, y_ and the hotspot, so Restore writes back to the
  // place the pixels came from.
  drawn_x_ = x_ - hotspot_.x;
  drawn_y_ = y_ - hotspot_.y;
  uint8_t row[kPointerSize];
  for (int r = 0; r < kPointerSize; ++r) {
    uint8_t* saved = save_ + r * kPointerSize;
    screen_->ClippedCopySpan(saved, drawn_x_, drawn_y_ + r, kPointerSize,
                             SpanDirection::kFromScreen);
    const uint8_t* a = and_ + r * kPointerSize;
    const uint8_t* x = xor_ + r * kPointerSize;
    for (int i = 0; i < kPointerSize; ++i) row[i] = static_cast<uint8_t>((saved[i] & a[i]) ^ x[i]);
    screen_->ClippedCopySpan(row, drawn_x_, drawn_y_ + r, kPointerSize, SpanDirection::kToScreen);
  }
  drawn_ = true;
}

void SoftPointer::Restore() {
  for (int r = 0; r < kPointerSize; ++r) {
    screen_->ClippedCopySpan(save_ + r * kPointerSize, drawn_x_, drawn_y_ + r, kPointerSize,
                             SpanDirection::kToScreen);
  }
  drawn_ = false;
}

void SoftPointer::Show() {
  // Shows and hides are counted, and only the step from 0 to 1 draws. A Hide at zero followed by a
  // Show brings the count back to zero with nothing drawn.
  if (visibility_++ == 0) Draw();
}

void SoftPointer::Hide() {
  if (visibility_-- == 1 && drawn_) Restore();
}

void SoftPointer::ForceHide() {
  if (drawn_) Restore();
  visibility_ = 0;
}

void SoftPointer::Move(int32_t x, int32_t y) {
  // The old image must come off before the position changes, because the next Draw overwrites
  // `save_`.
  Hide();
  x_ = x;
  y_ = y;
  Show();
}

bool SoftPointer::Overlaps(int32_t left, int32_t top, int32_t right, int32_t bottom) const {
  const int32_t px = x_ - hotspot_.x, py = y_ - hotspot_.y;
  // Right and bottom edges are exclusive: an area whose right is 100 does not touch a pointer
  // starting at column 100.
  return left < px + kPointerSize && px < right && top < py + kPointerSize && py < bottom;
}

bool SoftPointer::Exclude(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // Exclusions do not nest. A second call reports true without hiding again, whatever its area,
  // and a single Unexclude ends them all.
  if (excluded_) return true;
  if (!Overlaps(left, top, right, bottom)) return false;
  Hide();
  excluded_ = true;
  return true;
}

void SoftPointer::Unexclude() {
  if (!excluded_) return;
  excluded_ = false;
  Show();
}

void SoftPointer::SetShape(const uint8_t* and_image, const uint8_t* xor_image,
                           PointerHotspot hotspot) {
  // Hiding comes first, while `save_` still belongs to the old image. As the count is reset to 0,
  // the Show at the end always draws the new shape, even if the pointer was hidden before.
  ForceHide();
  std::memcpy(and_, and_image, kPointerImageBytes);
  std::memcpy(xor_, xor_image, kPointerImageBytes);
  hotspot_ = hotspot;
  Show();
}

PointerHooks SoftPointerHooks(SoftPointer* pointer) {
  PointerHooks hooks;
  hooks.exclude = [](void* context, const PnRect& r) {
    return static_cast<SoftPointer*>(context)->Exclude(r.left, r.top, r.right, r.bottom);
  };
  hooks.unexclude = [](void* context) { static_cast<SoftPointer*>(context)->Unexclude(); };
  // The hooks keep the bare pointer, so the SoftPointer must outlive whoever holds them.
  hooks.context = pointer;
  return hooks;
}

namespace {

// Order flags.
constexpr uint8_t kRemove = 0x80;
constexpr uint8_t kColour = 0x40;
constexpr uint8_t kHotspotFollows = 0x20;
constexpr uint8_t kFromCache = 0x10;
constexpr uint8_t kToCache = 0x08;
constexpr uint8_t kEightBit = 0x02;
// The colour byte g.
constexpr uint8_t kColourFromCache = 0x80;
constexpr uint8_t kColourToCache = 0x40;
constexpr uint8_t kColourHandleFollows = 63;  // a larger g carries a handle's high bits

// Cache kinds and entry sizes.
constexpr uint8_t kKindEightBit = 0;  // an 8-byte header, then the pixels
constexpr uint8_t kKindFourBit = 1;
constexpr uint8_t kKindMask = 2;
constexpr uint8_t kKindTwoColour = 4;
constexpr size_t kMaskBytes = 128;
constexpr size_t kEightBitHeader = 8;
constexpr size_t kFourBitBytes = kPointerImageBytes / 2;

uint16_t Handle(uint8_t high, uint8_t low) {
  // The high byte's upper bits may carry flags and are masked off, leaving 12 bits: 0x45 and 0x12
  // give 0x512.
  return static_cast<uint16_t>(((high & 0x0F) << 8) | low);
}

// One bit per pixel, most significant bit leftmost: 1 bits to 0xFF, 0 bits to 0x00.
void ExpandMask(const uint8_t* mask, uint8_t* image) {
  for (int i = 0; i < kPointerImageBytes; ++i) {
    // Pixel 10, for example, is tested in byte 1 with mask 0x20.
    image[i] = (mask[i / 8] & (0x80 >> (i % 8))) ? 0xFF : 0x00;
  }
}

// Whether the cache gave back exactly `size` bytes of entry `handle` into `out`.
bool Load(PaletteCache* cache, uint8_t kind, uint16_t handle, uint8_t* out, size_t size) {
  size_t got = 0;
  // An entry of another length counts as a miss, so a partly filled buffer is not used as a shape.
  return cache != nullptr && cache->Load(kind, handle, out, size, &got) && got == size;
}

void Store(PaletteCache* cache, uint8_t kind, uint16_t handle, const uint8_t* data, size_t size) {
  if (cache != nullptr) cache->Store(kind, handle, data, size);
}

}  // namespace

// A cache miss in a colour order does not stop the reading: the remaining parts are still taken
// from the stream so that the next order starts in the right place. The pointer changes only once
// the whole shape is at hand.
PnTask ReadPointerOrder(PnDecoder& decoder, SoftPointer& pointer, PaletteCache* cache) {
  SoftPointer::OrderBuffers& b = pointer.order;
  uint8_t f = 0;
  co_await decoder.Read(&f, 1);
  if (f & kRemove) {
    pointer.ForceHide();
    co_return;
  }
  PointerHotspot hotspot;
  const bool colour = (f & kColour) != 0;
  const uint8_t slot = f & (kPointerSlots - 1);
  if (f & kHotspotFollows) {
    co_await decoder.Read(b.hotspot, 2);
    hotspot = {static_cast<uint8_t>(b.hotspot[0] & 0x1F),
               static_cast<uint8_t>(b.hotspot[1] & 0x1F)};
  } else {
    // Without its own hotspot, a colour shape takes that of the last colour shape set, and a
    // two-colour shape takes the one remembered for its slot.
    hotspot = colour ? pointer.colour_hotspot : pointer.slot_hotspots[slot];
  }
  bool complete = true;  // every part of the shape is at hand

  if (colour) {
    uint16_t mask_handle = 0;
    if (f & (kFromCache | kToCache)) {
      co_await decoder.Read(b.handle, 2);
      mask_handle = Handle(b.handle[0], b.handle[1]);
    }
    if (f & kFromCache) {
      complete = Load(cache, kKindMask, mask_handle, b.mask, kMaskBytes);
    } else {
      co_await decoder.Read(b.mask, kMaskBytes);
      if (f & kToCache) Store(cache, kKindMask, mask_handle, b.mask, kMaskBytes);
    }

    // The 8-bit flag counts only at the 256-colour index; otherwise the image is read as 4 bits
    // per pixel.
    const bool eight_bit = decoder.colour_index() == kColours256 && (f & kEightBit) != 0;
    const size_t row_bytes = eight_bit ? kPointerSize : kPointerSize / 2;
    const size_t image_bytes = row_bytes * kPointerSize;
    const uint8_t kind = eight_bit ? kKindEightBit : kKindFourBit;
    // The image as it is kept (top row first), after the cache header for 8 bits per pixel.
    uint8_t* kept = eight_bit ? b.colour + kEightBitHeader : b.colour;
    const size_t entry_bytes = eight_bit ? kEightBitHeader + image_bytes : kFourBitBytes;

    uint8_t g = 0;
    co_await decoder.Read(&g, 1);
    uint16_t colour_handle = 0;
    if (g > kColourHandleFollows) {
      uint8_t low = 0;
      co_await decoder.Read(&low, 1);
      colour_handle = Handle(g, low);
    }
    if (g & kColourFromCache) {
      // Load stands before `complete`, so it runs even after a mask miss, and the && keeps that
      // earlier miss.
      complete = Load(cache, kind, colour_handle, b.colour, entry_bytes) && complete;
    } else {
      co_await decoder.Read(b.rows, static_cast<uint32_t>(image_bytes));
      for (int r = 0; r < kPointerSize; ++r) {
        // Rows arrive bottom first, so row 0 of the kept image is the last one received.
        std::memcpy(kept + r * row_bytes, b.rows + (kPointerSize - 1 - r) * row_bytes, row_bytes);
      }
      if (eight_bit) std::memset(b.colour, 0, kEightBitHeader);
      if (g & kColourToCache) Store(cache, kind, colour_handle, b.colour, entry_bytes);
    }
    if (!complete) co_return;

    ExpandMask(b.mask, b.and_image);
    if (eight_bit) {
      std::memcpy(b.xor_image, kept, kPointerImageBytes);
    } else {
      for (int i = 0; i < kPointerImageBytes; ++i) {
        const uint8_t pair = kept[i / 2];
        // The high nibble is the left pixel: 0x78 becomes palette entries 0xF8 and 7.
        b.xor_image[i] = kStandardColours[(i % 2) == 0 ? pair >> 4 : pair & 0x0F];
      }
    }
    pointer.SetShape(b.and_image, b.xor_image, hotspot);
    pointer.colour_hotspot = hotspot;
    co_return;
  }

  // Two colours: the AND mask, then the XOR mask, kept whole under the slot's handle.
  if (f & kFromCache) {
    if (!Load(cache, kKindTwoColour, slot, b.mask, 2 * kMaskBytes)) co_return;
  } else {
    co_await decoder.Read(b.mask, 2 * kMaskBytes);
    if (f & kToCache) Store(cache, kKindTwoColour, slot, b.mask, 2 * kMaskBytes);
  }
  ExpandMask(b.mask, b.and_image);
  ExpandMask(b.mask + kMaskBytes, b.xor_image);
  pointer.SetShape(b.and_image, b.xor_image, hotspot);
  // The hotspot is remembered with the cached shape, for a later order that names the slot without
  // sending one.
  if (f & kToCache) pointer.slot_hotspots[slot] = hotspot;
}

}  // namespace vesa256
