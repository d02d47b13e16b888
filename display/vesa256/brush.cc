// The brush state: realisation, the slots and the realised buffers in least-recently-used order.
#include "vesa256/brush.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/vntclib.h"

namespace vesa256 {

namespace {

constexpr uint8_t kTransientBuffer = kRealisedBuffers;  // the transient slot's own buffer
constexpr uint16_t kColourHandle = 0x8000;

// The definition's form as its flags give it, for a slot realised again from the store.
PnBrushDefinition FormOf(uint8_t flags, uint16_t handle, uint8_t one, uint8_t zero) {
  PnBrushDefinition d{};
  d.flags = flags;
  d.colour_pattern = (flags & kPnBrushColourMask) == kPnBrushColourPattern;
  d.two_colour = !d.colour_pattern && (flags & kPnBrushFlagColours) != 0;
  d.handle = static_cast<uint16_t>(handle & ~kColourHandle);
  d.colour_one = one;
  d.colour_zero = zero;
  return d;
}

uint8_t PatternBytesOf(const PnBrushDefinition& d) {
  if (d.colour_pattern) return kPnColourPatternBytes;
  return d.two_colour ? kPnTwoColourPatternBytes : kPnSixteenColourPatternBytes;
}

}  // namespace

void RealiseBrush(const PnBrushDefinition& definition, const uint8_t* pattern,
                  uint8_t out[kPatternBytes]) {
  for (uint32_t row = 0; row < 8; ++row) {
    const uint32_t received = 7 - row;
    uint8_t* o = out + 8 * row;
    for (uint32_t col = 0; col < 8; ++col) {
      if (definition.colour_pattern) {
        o[col] = pattern[8 * received + col];
      } else if (definition.two_colour) {
        o[col] = ((pattern[received] >> (7 - col)) & 1) != 0 ? definition.colour_one
                                                             : definition.colour_zero;
      } else {
        const uint8_t pair = pattern[4 * received + col / 2];
        o[col] = kStandardColours[(col & 1) == 0 ? pair >> 4 : pair & 0x0F];
      }
    }
  }
}

struct BrushState::Block {
  Slot slots[kBrushSlotCount];
  uint8_t buffers[kRealisedBuffers + 1][kPatternBytes];
  uint8_t owner[kRealisedBuffers];    // the slot each handed-out buffer belongs to
  uint8_t recency[kRealisedBuffers];  // the handed-out buffers, least recently used first
  uint8_t handed;                     // how many of the 16 have been handed out
};

bool BrushState::Make() {
  if (block_ == nullptr) {
    void* memory = draw_.clib()->ClibMallocFar(sizeof(Block));
    if (memory == nullptr) return false;
    block_ = new (memory) Block;
  }
  std::memset(block_, 0, sizeof(Block));
  return true;
}

void BrushState::Free() {
  if (block_ == nullptr) return;
  // The drawing context must not keep a pattern whose buffer goes.
  const uint8_t* pattern = draw_.pattern();
  const uint8_t* first = &block_->buffers[0][0];
  if (pattern >= first && pattern < first + sizeof block_->buffers) {
    draw_.SelectSolidColour(draw_.solid_colour());
  }
  draw_.clib()->ClibFree(block_);
  block_ = nullptr;
}

bool BrushState::Take(const PnBrush& brush, PatternStore* store) {
  switch (brush.kind) {
    case PnBrushKind::kKeep:
      return true;
    case PnBrushKind::kSolid:
      draw_.SelectSolidColour(brush.colour);
      return true;
    case PnBrushKind::kSelect:
      return block_ != nullptr && brush.slot < kPnBrushSlots && Select(brush.slot, store);
    case PnBrushKind::kDefine:
      return block_ != nullptr && brush.slot < kPnBrushSlots &&
             Define(brush.slot, brush.definition, store);
    case PnBrushKind::kTransient:
      return block_ != nullptr && Define(kPnBrushTransientSlot, brush.definition, nullptr);
  }
  return false;
}

// A definition's pattern comes with it (and is kept in the store for later), or from the store
// under its handle; a pattern the store does not have leaves the slot as it was.
bool BrushState::Define(uint8_t slot, const PnBrushDefinition& definition, PatternStore* store) {
  uint8_t loaded[kPnColourPatternBytes];
  const uint8_t bytes = PatternBytesOf(definition);
  const uint8_t* pattern = definition.pattern;
  if (definition.pattern_bytes != bytes) {
    if (definition.pattern_bytes != 0 || store == nullptr) return false;
    const bool found = definition.colour_pattern
                           ? store->LoadColourPattern(definition.handle, loaded, bytes)
                           : store->LoadPattern(definition.handle, loaded, bytes);
    if (!found) return false;
    pattern = loaded;
  } else if (store != nullptr) {
    if (definition.colour_pattern) {
      store->StoreColourPattern(definition.handle, pattern, bytes);
    } else {
      store->StorePattern(definition.handle, pattern, bytes);
    }
  }
  uint8_t* buffer = BufferFor(slot);
  RealiseBrush(definition, pattern, buffer);
  Slot& s = block_->slots[slot];
  s.handle =
      static_cast<uint16_t>(definition.handle | (definition.colour_pattern ? kColourHandle : 0));
  s.colour_one = definition.colour_one;
  s.colour_zero = definition.colour_zero;
  s.origin = definition.has_origin ? definition.origin : 0;
  s.flags = definition.flags;
  s.defined = true;
  Use(s);
  return true;
}

// A slot that lost its realised buffer is realised again from the store.
bool BrushState::Select(uint8_t slot, PatternStore* store) {
  Slot& s = block_->slots[slot];
  if (!s.defined) return false;
  if (s.realised == nullptr) {
    const PnBrushDefinition form = FormOf(s.flags, s.handle, s.colour_one, s.colour_zero);
    const uint8_t bytes = PatternBytesOf(form);
    uint8_t pattern[kPnColourPatternBytes];
    if (store == nullptr) return false;
    const bool found = form.colour_pattern ? store->LoadColourPattern(form.handle, pattern, bytes)
                                           : store->LoadPattern(form.handle, pattern, bytes);
    if (!found) return false;
    RealiseBrush(form, pattern, BufferFor(slot));
  }
  Use(s);
  return true;
}

// The slot's realised buffer: its own, the next of the 16 not yet handed out, or the least
// recently used one, whose slot loses it.
uint8_t* BrushState::BufferFor(uint8_t slot) {
  Block& b = *block_;
  Slot& s = b.slots[slot];
  if (slot == kPnBrushTransientSlot) {
    s.buffer = kTransientBuffer;
  } else if (s.realised == nullptr) {
    if (b.handed < kRealisedBuffers) {
      s.buffer = b.handed;
      b.recency[b.handed] = b.handed;
      ++b.handed;
    } else {
      s.buffer = b.recency[0];
      b.slots[b.owner[s.buffer]].realised = nullptr;
    }
    b.owner[s.buffer] = slot;
  }
  s.realised = b.buffers[s.buffer];
  return s.realised;
}

void BrushState::Touch(uint8_t buffer) {
  Block& b = *block_;
  uint8_t* end = b.recency + b.handed;
  uint8_t* at = std::find(b.recency, end, buffer);
  if (at != end) std::rotate(at, at + 1, end);
}

void BrushState::Use(const Slot& slot) {
  if (slot.buffer != kTransientBuffer) Touch(slot.buffer);
  draw_.SetBrushOrigin(slot.origin & 7, static_cast<uint8_t>(slot.origin >> 3));
  draw_.SelectPattern(slot.realised);
}

}  // namespace vesa256
