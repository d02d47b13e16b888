// The display channel's input into the 16-colour driver: its two order decoders with the
// driver's handler table, the planar engine on the machine's VGA and the driver's own block
// store, so that hostile mode, brush, copy, save, restore, bitmap, glyph and pointer fields reach
// the code that draws and keeps them.
//
// Each drawing gets a machine of its own with the C library and VNTXMS over it, and a store sized
// anew from a small offer: a special cache of 1,024 slots and 32 blocks, 0 to 7 in low memory, 8
// to 15 in XMS and 16 to 31 in the disk file "NTCACHE.DSK", so that chains span the three tiers
// and no input depends on another.
// Oracle: the sanitizers, and, when no packet was out of sync, the same stream sent in packets
// and in 1-byte packets gives the same screen.
//
// Input: a byte n (every packet carries n + 1 bytes of the stream; the last one what is left),
// then the display stream (a mode order first, for the screen it sets).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/vntclib.h"
#include "engine/vntxms.h"
#include "fuzzmachine.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "vga16/cache.h"
#include "vga16/handlers.h"

namespace {

// The offer the store is sized from: 70,132 bytes of low memory and 16 KB of XMS, with the
// store bounded to 64 KB and drive C reporting 10 MB free.
constexpr uint32_t kLowOffer = 70132;
constexpr uint32_t kXmsOffer = 16384;
constexpr uint32_t kStoreBytes = 65536;
constexpr uint32_t kDriveFreeKb = 10240;
constexpr uint16_t kBiosBufferSize = 17;

void Configure(machine::MachineConfig* cfg) {
  cfg->xms_present = true;
  cfg->xms_kb = 1024;
  cfg->drives[0].free_kb = kDriveFreeKb;
}

// VNTXMS over the machine's C library, shut down before the machine goes.
class Xms {
 public:
  explicit Xms(const VntClib* clib) : storage_(XmsStateSize() / sizeof(std::max_align_t) + 1) {
    ok_ = XmsInit(storage_.data(), clib, nullptr) == STATUS_SUCCESS;
  }
  ~Xms() {
    if (ok_) XmsShutdown();
  }
  Xms(const Xms&) = delete;
  Xms& operator=(const Xms&) = delete;
  bool ok() const { return ok_; }

 private:
  std::vector<std::max_align_t> storage_;
  bool ok_ = false;
};

// The screen after `size` bytes in packets of `packet`; false when a packet was out of sync.
bool Draw(const uint8_t* data, size_t size, size_t packet, std::vector<uint8_t>* screen) {
  FuzzMachine fm(Configure);
  if (fm.clib == nullptr) std::abort();
  machine::VideoProfile profile;
  profile.chipset = machine::VideoChipset::kRom31;
  profile.vesa = false;
  fm.m().video().SetProfile(profile);
  Xms xms(fm.clib);
  if (!xms.ok()) std::abort();
  auto* buffer = static_cast<uint8_t*>(fm.clib->ClibMalloc(kBiosBufferSize));
  if (buffer == nullptr) std::abort();

  vga16::CacheSettings settings;
  settings.max_cache = kStoreBytes;
  auto cache = std::make_unique<vga16::VgaCache>();
  cache->Configure({fm.clib, XmsTable(), nullptr}, settings);
  cache->CacheSize(kLowOffer, kXmsOffer);
  if (cache->block_count() != kStoreBytes / vga16::kBlockBytes || cache->region_count() != 3) {
    std::abort();
  }

  auto display =
      std::make_unique<vga16::VgaDisplay>(nullptr, vga16::ProbeSvgaMode(buffer, nullptr), buffer);
  display->Open();
  display->UseStore(cache.get());
  bool in_sync = true;
  for (size_t at = 0; at < size; at += packet) {
    const size_t n = size - at < packet ? size - at : packet;
    in_sync &= display->ChannelInput(data + at, static_cast<uint16_t>(n)) == STATUS_SUCCESS;
  }
  screen->clear();
  for (int p = 0; p < 4; ++p) {
    const uint8_t* plane = fm.m().video().vga().plane(p);
    screen->insert(screen->end(), plane, plane + 0x10000);
  }
  display.reset();
  cache.reset();
  fm.clib->ClibFree(buffer);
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
