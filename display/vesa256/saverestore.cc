// ORD_SAVE_BITS and ORD_RESTORE_BITS over the bitmap cache.
#include "vesa256/saverestore.h"

#include <algorithm>
#include <cstring>

#include "display/pictolan.h"

namespace vesa256 {
namespace {

uint16_t Handle(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>(((high & 0x0F) << 8) | low);
}

}  // namespace

void EncodeSavedArea(const SavedArea& a, uint8_t out[kSavedAreaDescriptionSize]) {
  const uint16_t words[9] = {a.x,      a.y,          a.height,         a.width, a.width_again,
                             a.blocks, a.rows_first, a.rows_per_block, a.zero};
  for (int i = 0; i < 9; ++i) PnPutWord(out + 2 * i, words[i]);
}

bool DecodeSavedArea(const uint8_t bytes[kSavedAreaDescriptionSize], SavedArea* a) {
  uint16_t* words[9] = {&a->x,      &a->y,          &a->height,         &a->width, &a->width_again,
                        &a->blocks, &a->rows_first, &a->rows_per_block, &a->zero};
  for (int i = 0; i < 9; ++i) *words[i] = PnWord(bytes + 2 * i);
  return a->x < 2048 && a->y < 1024 && a->width >= 1 && a->width <= kSavedAreaMaxWidth &&
         a->height >= 1 && a->height <= kSavedAreaMaxHeight && a->width_again == a->width &&
         a->blocks >= 1 && a->rows_first == SavedRowsInFirstBlock(a->width) &&
         a->rows_per_block == SavedRowsPerBlock(a->width) && a->zero == 0;
}

PnTask ReadSaveBits(PnDecoder& d, const SaveRestore* orders) {
  // h0 and height bits 8-9; x, y bits 8-9 and width bits 8-10; y, height - 1 and width - 1 bits
  // 0-7; the block count less one.
  uint8_t f[9];
  co_await d.Read(f, sizeof f);
  const uint16_t first = Handle(f[0], f[1]);
  const uint16_t height = static_cast<uint16_t>((((f[0] & 0x30) << 4) | f[5]) + 1);
  const uint16_t x = static_cast<uint16_t>(((f[2] & 0x07) << 8) | f[3]);
  const uint16_t y = static_cast<uint16_t>(((f[2] & 0x18) << 5) | f[4]);
  const uint16_t width = static_cast<uint16_t>((((f[2] & 0xE0) << 3) | f[6]) + 1);
  const uint32_t blocks = PnWord(f + 7) + 1u;
  const SavedArea area{x,
                       y,
                       height,
                       width,
                       width,
                       static_cast<uint16_t>(blocks),
                       SavedRowsInFirstBlock(width),
                       SavedRowsPerBlock(width),
                       0};

  // The area goes into the chain while the cache takes every block; after a refusal the rest of
  // the order is only read.
  BitmapCache* cache = orders->cache;
  uint8_t* block = nullptr;
  if (cache != nullptr && orders->work != nullptr && orders->drawing.read != nullptr) {
    block = cache->BeginEntry(first, 0, 0);
  }
  uint32_t rows_left = height, at_y = y, length = 0;
  uint16_t kept = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    if (block != nullptr) {
      uint32_t offset = 0;
      if (i == 0) {
        std::memset(block, 0, kSavedAreaHeaderSize);
        EncodeSavedArea(area, block);
        offset = kSavedAreaHeaderSize;
      }
      const uint32_t rows =
          std::min<uint32_t>(i == 0 ? area.rows_first : area.rows_per_block, rows_left);
      if (rows > 0) {
        const uint32_t bytes = rows * width;
        std::memset(orders->work, 0, bytes);
        orders->drawing.read(orders->drawing.context, x, static_cast<int32_t>(at_y), width,
                             static_cast<uint16_t>(rows), orders->work);
        std::memcpy(block + offset, orders->work, bytes);
      }
      at_y += rows;
      rows_left -= rows;
      length = offset + rows * width;
    }
    if (i + 1 == blocks) break;
    // Block i + 1's handle: an odd block reads its own (two bytes when it is the last) or its
    // own and the next one's (three bytes); an even block takes the one kept.
    uint16_t next = kept;
    if ((i + 1) % 2 == 1) {
      uint8_t c[3];
      const bool last = i + 2 == blocks;
      co_await d.Read(c, last ? 2 : 3);
      next = Handle(c[0], c[1]);
      if (!last) kept = static_cast<uint16_t>(((c[0] & 0xF0) << 4) | c[2]);
    }
    if (block != nullptr) block = cache->BeginEntry(first, 0, 0, next);
  }
  if (block != nullptr) cache->CommitEntry(length);
}

PnTask ReadRestoreBits(PnDecoder& d, const SaveRestore* orders) {
  uint8_t a[2];
  co_await d.Read(a, sizeof a);
  const uint16_t handle = Handle(a[0], a[1]);
  const bool moved = (a[0] & 0x80) != 0;
  uint8_t p[3] = {};
  if (moved) co_await d.Read(p, sizeof p);

  BitmapCache* cache = orders->cache;
  if (cache == nullptr || orders->work == nullptr || orders->drawing.draw == nullptr) co_return;
  const CacheEntry head = cache->LookUp(handle, 0, 0);
  SavedArea area;
  if (head.data == nullptr || head.length < kSavedAreaHeaderSize ||
      !DecodeSavedArea(head.data, &area)) {
    co_return;
  }
  const int32_t x = moved ? ((p[0] & 0x07) << 8) | p[1] : area.x;
  const int32_t y = moved ? ((p[0] & 0x18) << 5) | p[2] : area.y;
  // Each block gives the rows the description gives it, as far as its stored length holds them.
  uint32_t rows_left = area.height;
  int32_t at_y = y;
  for (uint16_t n = 0; n < area.blocks && rows_left > 0; ++n) {
    const CacheEntry entry = n == 0 ? head : cache->LookUp(handle, 0, n);
    const uint32_t offset = n == 0 ? kSavedAreaHeaderSize : 0;
    if (entry.data == nullptr) break;
    const uint32_t rows = std::min({uint32_t{n == 0 ? area.rows_first : area.rows_per_block},
                                    rows_left, (entry.length - offset) / area.width});
    if (rows > 0) {
      std::memcpy(orders->work, entry.data + offset, rows * area.width);
      orders->drawing.draw(orders->drawing.context, orders->work, x, at_y, area.width,
                           static_cast<uint16_t>(rows));
    }
    at_y += static_cast<int32_t>(rows);
    rows_left -= rows;
  }
}

}  // namespace vesa256
