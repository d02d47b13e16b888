#include "vesa256/paletteread.h"

namespace vesa256 {

// The decoder's spans are taken in place, never longer than what the order still needs, so the
// order uses each one whole.
PnTask ReadPaletteOrder(PnDecoder& decoder, PaletteOrder& order, VesaScreen& screen,
                        PaletteCache* cache) {
  order.Start();
  while (!order.done()) {
    const PnDecoder::SpanResult span = co_await decoder.Span(static_cast<uint32_t>(order.wanted()));
    order.Feed(span.data, span.length, screen, cache);
  }
}

}  // namespace vesa256
