// The 256-colour brush state: the brush fields of the order stream turned into the brush the
// blit engine draws with. A pattern brush is realised into 64 pattern bytes (8 rows of 8
// palette indices): two-colour patterns through their two colours, 16-colour patterns through
// the standard colours of the 256-colour palette, colour patterns as they are; the rows are
// stored in reverse order of their arrival (the last received row is pattern row 0).
//
// 115 slots (112 numbered ones, two unused, the transient slot 114) remember each defined brush:
// its handle, colours, origin and realised buffer. The numbered slots share 16 realised buffers,
// handed out in turn and then taken from the least recently used slot, which is realised again
// from the pattern store or the bitmap cache when it is next selected; the transient slot has a
// buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/pictolan.h"
#include "vesa256/draw.h"

namespace vesa256 {

// Where received patterns are kept for later selections (the bitmap cache implements it): the
// pattern store, 32 bytes under each pattern handle, for two-colour (8 bytes) and 16-colour
// patterns (32 bytes); the bitmap cache under a cache handle for colour patterns (64 bytes).
// Each call checks the handle against its store, and a load fails when nothing is kept there.
class PatternStore {
 public:
  virtual ~PatternStore() = default;
  virtual bool StorePattern(uint16_t handle, const uint8_t* bytes, size_t size) = 0;
  virtual bool LoadPattern(uint16_t handle, uint8_t* out, size_t size) = 0;
  virtual bool StoreColourPattern(uint16_t handle, const uint8_t* bytes, size_t size) = 0;
  virtual bool LoadColourPattern(uint16_t handle, uint8_t* out, size_t size) = 0;
};

inline constexpr uint8_t kBrushSlotCount = 115;
inline constexpr uint8_t kRealisedBuffers = 16;

// The 64 pattern bytes of a definition's pattern `pattern` (of the definition's form).
void RealiseBrush(const PnBrushDefinition& definition, const uint8_t* pattern,
                  uint8_t out[kPatternBytes]);

class BrushState {
 public:
  explicit BrushState(DrawContext& draw) : draw_(draw) {}
  BrushState(const BrushState&) = delete;
  BrushState& operator=(const BrushState&) = delete;
  ~BrushState() { Free(); }

  // Made when the 256-colour state is initialised (afresh when it is made already), freed when
  // the colour index leaves 1 and at close. Make is false when the heap has no room; a brush
  // field then cannot be built.
  bool Make();
  void Free();
  bool made() const { return block_ != nullptr; }

  // A brush field of the stream: selects its brush in the drawing context. False when the
  // brush cannot be built (a slot never defined, a pattern the store does not have, no state).
  // `store` may be null: patterns are then only realised, never kept.
  bool Take(const PnBrush& brush, PatternStore* store);

 private:
  struct Slot {
    uint8_t* realised;  // the realised buffer, null when the slot has none
    uint16_t handle;    // bit 15: a colour pattern's cache handle
    uint8_t colour_one, colour_zero;
    uint8_t origin;
    uint8_t buffer;  // the realised buffer's index, for the numbered slots
    uint8_t flags;   // the definition's flags byte
    bool defined;
  };
  struct Block;

  bool Define(uint8_t slot, const PnBrushDefinition& definition, PatternStore* store);
  bool Select(uint8_t slot, PatternStore* store);
  uint8_t* BufferFor(uint8_t slot);
  void Touch(uint8_t buffer);
  void Use(const Slot& slot);

  DrawContext& draw_;
  Block* block_ = nullptr;
};

}  // namespace vesa256
