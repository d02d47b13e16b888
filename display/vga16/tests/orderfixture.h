// What the order handlers' tests share: a machine with a chipset, the driver's display over it
// fed packets through its channel input, a block store that keeps each chain's pieces in the
// order they were stored, and the screen's pixels read back from the planes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntmouse.h"
#include "vga16/handlers.h"
#include "vga16test.h"

namespace vga16 {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A mode order: colour flags `flags`, the resolution pair at `offset` (20 as the server builds
// it) and the bytes 0 to 11 that the driver keeps without reading.
inline Bytes ModeOrder(uint16_t flags, uint16_t width, uint16_t height, uint16_t offset = 20) {
  const auto lo = [](uint16_t v) { return static_cast<uint8_t>(v); };
  const auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  const uint8_t order[] = {
      ORD_MODE,   0xA0, 0xA1, 0xA2,      0xA3,      0xA4,       0xA5,      0xA6, 0xA7,
      0xA8,       0xA9, 0xAA, 0xAB,      lo(flags), hi(flags),  0,         0,    lo(offset),
      hi(offset), 0,    0,    lo(width), hi(width), lo(height), hi(height)};
  return Bytes(std::begin(order), std::end(order));
}

// Every store call as text, and each chain's pieces: a store to the head block starts the
// chain again, a store to another block adds a piece. `refuse_after` stores succeed, then every
// one is refused.
class FakeStore : public OrderStore {
 public:
  uint8_t Store(uint32_t address, uint8_t type, const uint8_t* data, uint16_t length,
                uint16_t block) override {
    calls.push_back("store " + std::to_string(address) + " type " + std::to_string(type) +
                    " length " + std::to_string(length) + " block " + std::to_string(block));
    if (refuse_after-- <= 0) return kStoreRefused;
    std::vector<Bytes>& chain = chains[address];
    if (block == address / kBlockBytes) chain.clear();
    chain.emplace_back(data, data + (length == 0 ? kBlockBytes : length));
    return kStoreDone;
  }
  uint8_t Fetch(uint32_t address, uint8_t* out, uint16_t* length, uint16_t piece) override {
    const auto it = chains.find(address);
    if (it == chains.end() || piece >= it->second.size()) return kStoreRefused;
    const Bytes& bytes = it->second[piece];
    *length = static_cast<uint16_t>(std::min<size_t>(*length, bytes.size()));
    std::memcpy(out, bytes.data(), *length);
    return kStoreDone;
  }

  // A special cache of `kSpecialSlots` slots.
  uint8_t* SpecialSlot(uint16_t index) override {
    return index < kSpecialSlots ? special + index * 32 : nullptr;
  }

  static constexpr uint16_t kSpecialSlots = 64;
  std::vector<std::string> calls;
  std::map<uint32_t, std::vector<Bytes>> chains;
  int refuse_after = 1 << 30;
  uint8_t special[kSpecialSlots * 32] = {};
};

inline std::vector<std::vector<uint16_t>>* g_extents = nullptr;
inline Status RecordExtent(uint16_t width, uint16_t height) {
  g_extents->push_back({width, height});
  return 0;
}
inline std::vector<std::vector<uint16_t>>* g_limits = nullptr;
inline Status RecordLimits(uint16_t x_min, uint16_t x_max, uint16_t y_min, uint16_t y_max) {
  g_limits->push_back({x_min, x_max, y_min, y_max});
  return 0;
}

struct OrderFixture {
  explicit OrderFixture(machine::VideoChipset chipset = machine::VideoChipset::kRom31)
      : own_machine(std::make_unique<machine::Machine>(machine::Virtual())), m(*own_machine) {
    Open(chipset);
  }
  // The same over a machine of the caller's (the one last made) and a BIOS buffer of 256 bytes
  // in its conventional memory, both outliving the fixture.
  OrderFixture(machine::Machine& machine, uint8_t* bios_buffer,
               machine::VideoChipset chipset = machine::VideoChipset::kRom31)
      : m(machine), buffer(bios_buffer) {
    Open(chipset);
  }
  void Open(machine::VideoChipset chipset) {
    SetChipset(m, chipset);
    if (buffer == nullptr) buffer = ConventionalBuffer(m);
    mouse.MouseSetExtent = &RecordExtent;
    mouse.MouseSetLimits = &RecordLimits;
    g_extents = &extents;
    g_limits = &limits;
    display = std::make_unique<VgaDisplay>(&mouse, ProbeSvgaMode(buffer, nullptr), buffer);
    display->Open();
    display->UseStore(&store);
  }
  // `stream` in packets of the given sizes (the rest in one); the statuses that are not 0.
  std::vector<Status> Feed(const Bytes& stream, const std::vector<size_t>& cuts = {}) {
    std::vector<Status> bad;
    size_t at = 0;
    auto packet = [&](size_t n) {
      const Status s = display->ChannelInput(stream.data() + at, static_cast<uint16_t>(n));
      if (s != STATUS_SUCCESS) bad.push_back(s);
      at += n;
    };
    for (size_t cut : cuts) packet(cut);
    packet(stream.size() - at);
    return bad;
  }
  // The colour of pixel (x, y) on the screen of the last mode set.
  uint8_t Pixel(int x, int y) {
    const ScreenGeometry& g = display->geometry();
    const size_t at = size_t(y) * g.bytes_per_row + x / 8;
    uint8_t colour = 0;
    for (int p = 0; p < 4; ++p) {
      colour |= static_cast<uint8_t>(((m.video().vga().plane(p)[at] >> (7 - x % 8)) & 1) << p);
    }
    return colour;
  }
  // Every plane byte of the screen from a seed, written plane by plane through the map mask:
  // the same seed, the same picture.
  void Scribble(uint32_t seed) {
    const ScreenGeometry& g = display->geometry();
    for (int p = 0; p < 4; ++p) {
      m.Out(0x3C4, 0x02);
      m.Out(0x3C5, static_cast<uint8_t>(1 << p));
      for (size_t i = 0; i < size_t(g.bytes_per_row) * g.height; ++i) {
        seed = seed * 1103515245u + 12345u;
        m.video().WriteMemory(machine::FarPtr{0xA000, static_cast<uint16_t>(i)},
                              static_cast<uint8_t>(seed >> 16));
      }
    }
    m.Out(0x3C5, 0x0F);
  }

  // The pixels of a 640x480 screen scribbled from `seed`, drawn on a machine of their own
  // (before the test's: the machine last made is the one the driver's calls reach).
  static std::vector<uint8_t> Scribbled(uint32_t seed) {
    OrderFixture other;
    other.display->SetMode(640, 480);
    other.Scribble(seed);
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) pixels.push_back(other.Pixel(x, y));
    }
    return pixels;
  }

  std::unique_ptr<machine::Machine> own_machine;  // null over a machine of the caller's
  machine::Machine& m;
  uint8_t* buffer = nullptr;
  VntMouse mouse{};
  std::vector<std::vector<uint16_t>> extents;
  std::vector<std::vector<uint16_t>> limits;
  FakeStore store;
  std::unique_ptr<VgaDisplay> display;
};

}  // namespace vga16
