// The display channel's input into the 16-colour driver: its two order decoders with the
// driver's handler table, the planar engine on the machine's VGA and a block store, so that
// hostile mode, brush, copy, save and restore fields reach the code that draws them.
// Oracle: the sanitizers, and, when no packet was out of sync, the same stream sent in packets
// and in 1-byte packets gives the same screen.
//
// Input: a byte n (every packet carries n + 1 bytes of the stream; the last one what is left),
// then the display stream (a mode order first, for the screen it sets).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "machine/machine.h"
#include "machine/video.h"
#include "vga16/handlers.h"

namespace {

// A store of 64 blocks: a chain's pieces kept in the order they came, each at most a block; a
// single block or a quarter as its own piece 0. A special cache of 64 slots.
class SmallStore : public vga16::OrderStore {
 public:
  uint8_t Store(uint32_t address, uint8_t, const uint8_t* data, uint16_t length,
                uint16_t block) override {
    const uint32_t head = address / vga16::kBlockBytes;
    if (head >= kBlocks || block >= kBlocks || length > vga16::kBlockBytes) {
      return vga16::kStoreRefused;
    }
    Chain& chain = chains_[head];
    if (block == head) chain.pieces = 0;
    if (chain.pieces == kPieces) return vga16::kStoreRefused;
    Piece& piece = chain.piece[chain.pieces++];
    piece.length = length == 0 ? vga16::kBlockBytes : length;
    std::memcpy(piece.bytes, data, piece.length);
    return vga16::kStoreDone;
  }
  uint8_t Fetch(uint32_t address, uint8_t* out, uint16_t* length, uint16_t piece) override {
    const uint32_t head = address / vga16::kBlockBytes;
    if (head >= kBlocks || piece >= chains_[head].pieces) return vga16::kStoreRefused;
    const Piece& p = chains_[head].piece[piece];
    *length = *length < p.length ? *length : p.length;
    std::memcpy(out, p.bytes, *length);
    return vga16::kStoreDone;
  }
  uint8_t* SpecialSlot(uint16_t index) override {
    return index < kSlots ? special_ + index * 32 : nullptr;
  }

 private:
  static constexpr uint32_t kBlocks = 64;
  static constexpr uint32_t kPieces = 4;
  static constexpr uint16_t kSlots = 64;
  struct Piece {
    uint16_t length = 0;
    uint8_t bytes[vga16::kBlockBytes];
  };
  struct Chain {
    uint32_t pieces = 0;
    Piece piece[kPieces];
  };
  Chain chains_[kBlocks];
  uint8_t special_[kSlots * 32] = {};
};

machine::MachineConfig Config() {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  return cfg;
}

// The screen after `size` bytes in packets of `packet`; false when a packet was out of sync.
bool Draw(const uint8_t* data, size_t size, size_t packet, std::vector<uint8_t>* screen) {
  machine::Machine m(Config());
  machine::VideoProfile profile;
  profile.chipset = machine::VideoChipset::kRom31;
  profile.vesa = false;
  m.video().SetProfile(profile);
  uint16_t segment = 0, largest = 0;
  if (m.memory().Allocate(16, 0xFFFF, &segment, &largest) != 0) std::abort();
  uint8_t* buffer = m.arena().At(machine::FarPtr{segment, 0}, 256);
  auto store = std::make_unique<SmallStore>();
  auto display =
      std::make_unique<vga16::VgaDisplay>(nullptr, vga16::ProbeSvgaMode(buffer, nullptr), buffer);
  display->Open();
  display->UseStore(store.get());
  bool in_sync = true;
  for (size_t at = 0; at < size; at += packet) {
    const size_t n = size - at < packet ? size - at : packet;
    in_sync &= display->ChannelInput(data + at, static_cast<uint16_t>(n)) == STATUS_SUCCESS;
  }
  screen->clear();
  for (int p = 0; p < 4; ++p) {
    const uint8_t* plane = m.video().vga().plane(p);
    screen->insert(screen->end(), plane, plane + 0x10000);
  }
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
