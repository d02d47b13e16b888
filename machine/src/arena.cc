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

void Arena::Fill(uint32_t linear, uint8_t value, uint32_t count) {
  if (uint8_t* p = At(linear, count)) std::memset(p, value, count);
}

}  // namespace machine
