#include "vga16/probe.h"

#include "machine/machine.h"
#include "machine/video.h"
#include "vga16/vgaio.h"

namespace vga16 {
namespace {

constexpr uint16_t kSegmentSelect = 0x3CD;
constexpr uint16_t kPort3DE = 0x3DE;
constexpr uint16_t kHerculesConfig = 0x3BF;
constexpr uint16_t kCgaModeControl = 0x3D8;
constexpr uint32_t kBdaModeControl = 0x465;  // the BIOS's copy of the mode control register
constexpr machine::FarPtr kRomWord{0xC000, 0x0040};
constexpr machine::FarPtr kTextByte{0xB800, 0x0000};

machine::Machine& M() {
  return machine::Machine::Current();
}

machine::Regs Bios(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
  machine::Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  M().Int(0x10, r);
  return r;
}

// Whether the bits of `mask` can be set and cleared: the value is saved, the bits written as ones
// and read back, written as zeros and read back, and the saved value written back.
template <typename Read, typename Write>
bool Writable(Read read, Write write, uint8_t mask) {
  const uint8_t saved = read();
  write(static_cast<uint8_t>(saved | mask));
  const bool ones = (read() & mask) == mask;
  write(static_cast<uint8_t>(saved & ~mask));
  const bool zeros = (read() & mask) == 0;
  write(saved);
  return ones && zeros;
}

bool IndexedWritable(uint16_t index_port, uint8_t index, uint8_t mask) {
  return Writable([&] { return GetIndexed(index_port, index); },
                  [&](uint8_t v) { PutIndexed(index_port, index, v); }, mask);
}

bool PortWritable(uint16_t port, uint8_t mask) {
  return Writable([&] { return M().In(port); }, [&](uint8_t v) { M().Out(port, v); }, mask);
}

uint8_t TextByte() {
  return M().video().ReadMemory(kTextByte);
}

void SetTextByte(uint8_t value) {
  M().video().WriteMemory(kTextByte, value);
}

// One round of the bank test: `in_bank1` and `in_bank0` written at B800:0000 in banks 1 and 0
// and read back. The bytes found there are put back in the reverse order: on a card without banks
// both are the same byte, and the one read first is the one that was there.
bool BanksKeepTheirOwn(uint8_t in_bank1, uint8_t in_bank0) {
  PutIndexed(kGcIndex, 0x09, 1);
  const uint8_t before1 = TextByte();
  SetTextByte(in_bank1);
  PutIndexed(kGcIndex, 0x09, 0);
  const uint8_t before0 = TextByte();
  SetTextByte(in_bank0);
  PutIndexed(kGcIndex, 0x09, 1);
  const uint8_t got1 = TextByte();
  PutIndexed(kGcIndex, 0x09, 0);
  const uint8_t got0 = TextByte();
  SetTextByte(before0);
  PutIndexed(kGcIndex, 0x09, 1);
  SetTextByte(before1);
  PutIndexed(kGcIndex, 0x09, 0);
  return got1 == in_bank1 && got0 == in_bank0;
}

// Steps 3 on: the chipsets, each probe ending the search when it matches (the VESA and the
// int 10h AX=7000h probes go on).
void ProbeChipsets(uint8_t* vesa_buffer, ProbeFlags* f) {
  machine::Regs r;
  r.ax = 0x4F00;
  if (machine::CurrentFarAddress(vesa_buffer, &r.es, &r.di)) {
    M().Int(0x10, r);
    f->p2 = r.ax == 0x004F;
  }
  const uint16_t rom = M().video().ReadMemory16(kRomWord);
  if (rom == ('3' | ('1' << 8))) {
    f->p3 = true;
    return;
  }
  f->p4 = Bios(0x7000).al() == 0x70;
  r = Bios(0xBF03);
  if (r.ax == 0xBF03 && (r.cl() & 0x40) != 0) {
    f->p5 = true;
    return;
  }
  if (IndexedWritable(kSeqIndex, 0x05, 0xFF)) {
    PutIndexed(kSeqIndex, 0x05, 0x00);
    const bool locked = !IndexedWritable(kSeqIndex, 0x10, 0xFF);
    PutIndexed(kSeqIndex, 0x05, 0x01);
    if (locked && IndexedWritable(kSeqIndex, 0x10, 0xFF)) {
      f->p6 = true;
      return;
    }
  }
  if (const uint8_t version = GetIndexed(kSeqIndex, 0x0B); version >= 2 && version <= 6) {
    f->p7 = true;
    return;
  }
  if (Bios(0x6F00).bx == 0x5637) {
    f->p8 = true;
    return;
  }
  if (IndexedWritable(kCrtcIndex, 0x2E, 0x03) && IndexedWritable(kSeqIndex, 0x06, 0x3F)) {
    f->p9 = true;
    return;
  }
  const uint8_t start_high = GetIndexed(kCrtcIndex, 0x0C);
  PutIndexed(kCrtcIndex, 0x0C, 0);
  const uint8_t id = GetIndexed(kCrtcIndex, 0x1F);
  PutIndexed(kSeqIndex, 0x06, static_cast<uint8_t>((id << 4) | (id >> 4)));
  const bool swapped_refused = GetIndexed(kSeqIndex, 0x06) == 0;
  PutIndexed(kSeqIndex, 0x06, id);
  f->p10 = swapped_refused && GetIndexed(kSeqIndex, 0x06) == 1;
  PutIndexed(kCrtcIndex, 0x0C, start_high);
  if (f->p10) return;
  if (GetIndexed(kGcIndex, 0x09) == 0) {
    PutIndexed(kGcIndex, 0x0F, 0x05);
    if (BanksKeepTheirOwn(0x34, 0x12) && BanksKeepTheirOwn(0x21, 0x43)) {
      f->p11 = true;
      return;
    }
  }
  if (Bios(0x5F00).al() == 0x5F) {
    f->p12 = true;
    return;
  }
  uint8_t segment_bits = 0;
  bool keyed = false;
  if (IndexedWritable(kCrtcIndex, 0x33, 0x0F)) {
    M().Out(kHerculesConfig, 0x03);
    M().Out(kCgaModeControl, 0xA0);
    keyed = true;
    f->p13b = true;
    segment_bits = 0xFF;
  } else if (IndexedWritable(kCrtcIndex, 0x25, 0x1F)) {
    segment_bits = 0x3F;
  }
  const bool segment = segment_bits != 0 && PortWritable(kSegmentSelect, segment_bits);
  if (keyed) {
    // The two ports are write-only: they get the values that close the key again, the mode
    // control byte being the one the BIOS keeps.
    M().Out(kHerculesConfig, 0x01);
    M().Out(kCgaModeControl, M().arena().Read8(kBdaModeControl));
  }
  if (segment) {
    f->p13 = true;
    return;
  }
  PutIndexed(kGcIndex, 0x0F, 0x20);
  const uint8_t ext = GetIndexed(kGcIndex, 0x0F);
  if (ext == 0x21 || ext == 0x20) {
    (ext == 0x21 ? f->p14a : f->p14b) = true;
    return;
  }
  f->p15 = IndexedWritable(kPort3DE, 0x11, 0xFF);
}

}  // namespace

SvgaModeCall SvgaModeFor(const ProbeFlags& f) {
  if (f.p3) return {0x0054, 0};
  if (f.p12) return {0x0070, 0};
  if (f.p4) return {0x0070, 0x0002};
  if (f.p15) return {0x0052, 0};
  if (f.p9) return {0x0079, 0};
  if (f.p6 || f.p11) return {0x0058, 0};
  if (f.p7) return {0x005B, 0};
  if (f.p13) return {0x0029, 0};
  if (f.p8) return {0x6F05, 0x0062};
  if (f.p14a || f.p14b || f.p2) return {0x006A, 0};
  return {};
}

SvgaModeCall ProbeSvgaMode(uint8_t* vesa_buffer, ProbeFlags* flags) {
  ProbeFlags f;
  const uint8_t previous = Bios(0x0F00).al();
  Bios(0x006A);
  const uint8_t set = Bios(0x0F00).al();
  Bios(previous);
  SvgaModeCall call{0x006A, 0};
  if (set != 0x6A) {
    ProbeChipsets(vesa_buffer, &f);
    call = SvgaModeFor(f);
  }
  if (flags != nullptr) *flags = f;
  return call;
}

}  // namespace vga16
