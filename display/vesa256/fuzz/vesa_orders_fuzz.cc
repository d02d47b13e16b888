// The display channel's input into the 256-colour driver's drawing: the order decoder with the
// driver's handler table, the blit engine on a VESA screen and a conventional bitmap cache, so
// that hostile bitmap, glyph, cache, brush and save/restore fields reach the code that draws
// them.
// Oracle: the sanitizers, and, when no packet was out of sync, the same stream sent in packets
// and in 1-byte packets gives the same screen.
//
// Input: a byte n (every packet carries n + 1 bytes of the stream; the last one what is left),
// then the display stream (a mode order first, for anything to be drawn).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "drawfixture.h"
#include "vesa256/bmcache.h"
#include "vesa256/glyphs.h"

namespace {

// The drawing side with a cache in conventional memory; the screen after `size` bytes in
// packets of `packet`, or nothing when a packet was out of sync.
bool Draw(const uint8_t* data, size_t size, size_t packet, std::vector<uint8_t>* screen) {
  vesa256::DrawFixture f(0, 0);
  if (!f.ok()) std::abort();
  vesa256::BitmapCache cache;
  cache.Allocate(f.clib(), nullptr, {32, 63, 1024});
  f.display().UseCache(&cache);
  vesa256::CacheGlyphStore glyphs(&cache);
  f.display().glyph_store = &glyphs;
  bool in_sync = true;
  for (size_t at = 0; at < size; at += packet) {
    const size_t n = size - at < packet ? size - at : packet;
    in_sync &= f.decoder().Input(data + at, static_cast<uint16_t>(n)) == STATUS_SUCCESS;
  }
  *screen = f.Pixels();
  cache.Free();
  return in_sync;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 16384) return 0;
  const size_t packet = data[0] + 1u;
  std::vector<uint8_t> whole, bytes;
  if (Draw(data + 1, size - 1, packet, &whole)) {
    if (!Draw(data + 1, size - 1, 1, &bytes) || bytes != whole) std::abort();
  }
  return 0;
}
