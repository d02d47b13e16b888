// The real-mode address space: 1 MiB plus the 64 KiB above it (the high memory area), held as
// one byte arena. Segment:offset pairs, linear addresses and native pointers convert into each
// other, so a far pointer that the client stores in a record can always be turned back into the
// byte it names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace machine {

// A real-mode far pointer.
struct FarPtr {
  uint16_t seg = 0;
  uint16_t off = 0;
  friend bool operator==(FarPtr a, FarPtr b) = default;
};

// Linear address of the highest byte reachable from FFFF:FFFF is 0x10FFEF; the arena is rounded up.
inline constexpr uint32_t kArenaSize = 0x110000;

constexpr uint32_t Linear(FarPtr p) {
  return (uint32_t{p.seg} << 4) + p.off;
}

// The normalised form of a linear address: offset below 16; above 1 MiB (the high memory area)
// the segment is FFFFh.
constexpr FarPtr FarFromLinear(uint32_t linear) {
  if (linear >= 0x100000) {
    return FarPtr{0xFFFF, static_cast<uint16_t>(linear - 0xFFFF0)};
  }
  return FarPtr{static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0xF)};
}

// The accessors are defined here, in line: every service and every screen write goes through
// them.
class Arena {
 public:
  Arena();
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  uint8_t* base() { return bytes_; }
  const uint8_t* base() const { return bytes_; }

  // Native pointer to `count` bytes at a linear address, or nullptr when they do not lie wholly
  // inside the arena.
  uint8_t* At(uint32_t linear, uint32_t count = 1) {
    if (linear > kArenaSize || count > kArenaSize - linear) return nullptr;
    return bytes_ + linear;
  }
  uint8_t* At(FarPtr p, uint32_t count = 1) { return At(Linear(p), count); }

  // Whether [p, p + count) lies wholly inside the arena.
  bool Contains(const void* p, size_t count = 1) const {
    auto* b = static_cast<const uint8_t*>(p);
    if (b < bytes_ || b >= bytes_ + kArenaSize) return false;
    return count <= static_cast<size_t>(bytes_ + kArenaSize - b);
  }
  // Linear address of a pointer into the arena; the caller checks Contains first.
  uint32_t LinearOf(const void* p) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - bytes_);
  }
  // Normalised far pointer of a pointer into the arena; {0,0} for nullptr or a pointer outside.
  FarPtr FarOf(const void* p) const {
    if (!Contains(p)) return FarPtr{};
    return FarFromLinear(LinearOf(p));
  }

  // Little-endian access; out-of-range reads give 0 and writes are dropped.
  uint8_t Read8(uint32_t linear) const { return linear < kArenaSize ? bytes_[linear] : 0; }
  uint16_t Read16(uint32_t linear) const {
    return static_cast<uint16_t>(Read8(linear) | (Read8(linear + 1) << 8));
  }
  uint32_t Read32(uint32_t linear) const {
    return Read16(linear) | (uint32_t{Read16(linear + 2)} << 16);
  }
  void Write8(uint32_t linear, uint8_t v) {
    if (linear < kArenaSize) bytes_[linear] = v;
  }
  void Write16(uint32_t linear, uint16_t v) {
    Write8(linear, static_cast<uint8_t>(v));
    Write8(linear + 1, static_cast<uint8_t>(v >> 8));
  }
  void Write32(uint32_t linear, uint32_t v) {
    Write16(linear, static_cast<uint16_t>(v));
    Write16(linear + 2, static_cast<uint16_t>(v >> 16));
  }

  void Fill(uint32_t linear, uint8_t value, uint32_t count);

 private:
  uint8_t* bytes_;
};

}  // namespace machine
