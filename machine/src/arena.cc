#include "machine/arena.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace machine {

Arena::Arena() {
  // Page alignment makes native alignment follow linear alignment: a block at a linear address
  // that is a multiple of 8 is a native pointer aligned to 8.
  bytes_ = static_cast<uint8_t*>(std::aligned_alloc(4096, kArenaSize));
  if (bytes_ == nullptr) throw std::bad_alloc();
  std::memset(bytes_, 0, kArenaSize);
}

Arena::~Arena() {
  std::free(bytes_);
}

uint8_t* Arena::At(uint32_t linear, uint32_t count) {
  if (linear > kArenaSize || count > kArenaSize - linear) return nullptr;
  return bytes_ + linear;
}

bool Arena::Contains(const void* p, size_t count) const {
  auto* b = static_cast<const uint8_t*>(p);
  if (b < bytes_ || b >= bytes_ + kArenaSize) return false;
  return count <= static_cast<size_t>(bytes_ + kArenaSize - b);
}

uint32_t Arena::LinearOf(const void* p) const {
  return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - bytes_);
}

FarPtr Arena::FarOf(const void* p) const {
  if (!Contains(p)) return FarPtr{};
  return FarFromLinear(LinearOf(p));
}

uint8_t Arena::Read8(uint32_t linear) const {
  return linear < kArenaSize ? bytes_[linear] : 0;
}

uint16_t Arena::Read16(uint32_t linear) const {
  return static_cast<uint16_t>(Read8(linear) | (Read8(linear + 1) << 8));
}

uint32_t Arena::Read32(uint32_t linear) const {
  return Read16(linear) | (uint32_t{Read16(linear + 2)} << 16);
}

void Arena::Write8(uint32_t linear, uint8_t v) {
  if (linear < kArenaSize) bytes_[linear] = v;
}

void Arena::Write16(uint32_t linear, uint16_t v) {
  Write8(linear, static_cast<uint8_t>(v));
  Write8(linear + 1, static_cast<uint8_t>(v >> 8));
}

void Arena::Write32(uint32_t linear, uint32_t v) {
  Write16(linear, static_cast<uint16_t>(v));
  Write16(linear + 2, static_cast<uint16_t>(v >> 16));
}

void Arena::Fill(uint32_t linear, uint8_t value, uint32_t count) {
  if (uint8_t* p = At(linear, count)) std::memset(p, value, count);
}

}  // namespace machine
