// The software mouse pointer of the VESA modes: a 32x32 image combined with the screen through
// an AND image and an XOR image (a screen pixel p is shown as (p AND a) XOR x), with the pixels
// under it kept so that it can be taken off again. The server chooses the shape with
// ORD_POINTER (and may keep shapes in the bitmap cache); the position comes from the local mouse
// and from the server.
//
// A visibility counter decides what is on the screen: the pointer is drawn when the counter goes
// from 0 to 1 and taken off when it goes from 1 to 0. Every drawing operation that touches the
// pointer's area takes the pointer off for its duration (Exclude, Unexclude). The pointer is
// drawn only in the engine's thread, by whole rows of 32 pixels through the span primitives.
#pragma once

#include <cstdint>

#include "display/pndecoder.h"
#include "vesa256/draw.h"
#include "vesa256/palette.h"
#include "vesa256/screen.h"

namespace vesa256 {

inline constexpr int kPointerSize = 32;
inline constexpr int kPointerImageBytes = kPointerSize * kPointerSize;
inline constexpr uint8_t kPointerSlots = 8;  // the two-colour pointer slots

struct PointerHotspot {
  uint8_t x = 0, y = 0;
};

class SoftPointer {
 public:
  explicit SoftPointer(VesaScreen* screen) : screen_(screen) {}
  SoftPointer(const SoftPointer&) = delete;
  SoftPointer& operator=(const SoftPointer&) = delete;

  // Counts the pointer in; draws it when the counter was 0.
  void Show();
  // Counts it out; takes it off when the counter was 1 and it is drawn.
  void Hide();
  // Takes it off when drawn and sets the counter to 0.
  void ForceHide();
  // Hide, the new position, Show.
  void Move(int32_t x, int32_t y);

  // Whether the rectangle (exclusive right and bottom) meets the pointer's 32x32 area.
  bool Overlaps(int32_t left, int32_t top, int32_t right, int32_t bottom) const;
  // Around a blit: a rectangle that meets the pointer's area hides it once (however many
  // rectangles the blit excludes; true when it is hidden for the blit), and Unexclude shows it
  // again when Exclude hid it.
  bool Exclude(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void Unexclude();

  // A new shape (ORD_POINTER's last step): force hide, the images and hotspot taken, Show.
  void SetShape(const uint8_t* and_image, const uint8_t* xor_image, PointerHotspot hotspot);

  // The display mode was set: the screen under the pointer is gone, so nothing is restored.
  void ScreenReset() { drawn_ = false; }

  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  PointerHotspot hotspot() const { return hotspot_; }
  int8_t visibility() const { return visibility_; }
  bool drawn() const { return drawn_; }

  // What ORD_POINTER keeps between orders: the hotspots remembered for the colour pointer and
  // for each two-colour slot.
  PointerHotspot colour_hotspot;
  PointerHotspot slot_hotspots[kPointerSlots];

  // The order's own buffers: what it reads or takes from the cache, before the shape is built.
  // They live here rather than in the order's frame, which the decoder keeps small.
  struct OrderBuffers {
    uint8_t hotspot[2];
    uint8_t handle[2];
    uint8_t mask[2 * 128];                   // AND mask (and a two-colour XOR mask after it)
    uint8_t colour[8 + kPointerImageBytes];  // cache header and the colour image
    uint8_t rows[kPointerImageBytes];        // the colour image as received
    uint8_t and_image[kPointerImageBytes];
    uint8_t xor_image[kPointerImageBytes];
  } order;

 private:
  void Draw();
  void Restore();

  VesaScreen* screen_;
  int32_t x_ = 0, y_ = 0;
  PointerHotspot hotspot_;
  int8_t visibility_ = 0;
  bool drawn_ = false;
  bool excluded_ = false;
  // Where the drawn pointer's top-left corner was when it was drawn.
  int32_t drawn_x_ = 0, drawn_y_ = 0;
  uint8_t and_[kPointerImageBytes] = {};
  uint8_t xor_[kPointerImageBytes] = {};
  uint8_t save_[kPointerImageBytes] = {};
};

// The blit engine's hooks to `pointer`'s Exclude and Unexclude.
PointerHooks SoftPointerHooks(SoftPointer* pointer);

// ORD_POINTER's body: reads the order from `decoder` and gives `pointer` its new shape. `cache`
// (may be null) keeps and gives back masks and images under the order's handles; a shape whose
// cached part is missing is read to its end and not taken.
PnTask ReadPointerOrder(PnDecoder& decoder, SoftPointer& pointer, PaletteCache* cache);

}  // namespace vesa256
