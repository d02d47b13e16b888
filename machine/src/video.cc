#include "machine/video.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "machine/machine.h"

namespace machine {
namespace {

// The video ROM: signature, then the tables the VESA BIOS and the functionality information
// point into.
constexpr uint16_t kRomSegment = 0xC000;
constexpr uint16_t kRomOem = 0x0100;             // the OEM string, at most 63 characters and a NUL
constexpr uint16_t kRomModeList = 0x0140;        // VESA mode numbers ended by FFFFh
constexpr uint16_t kRomStatic = 0x01C0;          // static functionality table (16 bytes)
constexpr uint16_t kRomWindowFunction = 0x01E0;  // the entry of the window function
constexpr uint32_t kRomUsed = 0x0200;
constexpr size_t kMaxListedModes = 31;

constexpr uint16_t kVesaOk = 0x004F;
constexpr uint16_t kVesaFailed = 0x014F;

// Graphics: the window at A000:0000, the largest mode and the most video memory modelled.
constexpr uint32_t kWindowBase = 0xA0000;
constexpr uint32_t kWindowSize = 0x10000;
constexpr uint16_t kMaxGraphicsWidth = 1280;
constexpr uint16_t kMaxGraphicsHeight = 1024;
constexpr uint32_t kMaxVideoMemoryKb = 4096;
// Mode 13h: 320x200, one byte a pixel from A000:0000, no window to move.
constexpr VideoGraphicsMode kMode13{0, 320, 200, 320};
// The BIOS data area's mode byte in every 256-colour mode, so that a reader of it sees a
// graphics mode and no text screen.
constexpr uint8_t kGraphicsBdaMode = 0x13;

// The planar modes: 640x480 (mode 12h) and the chipsets' 800x600, 8 pixels a byte of each plane.
constexpr VideoGraphicsMode kMode12{0, 640, 480, 640};
constexpr VideoGraphicsMode kPlanar800{0, 800, 600, 800};

// Each chipset's call for its 800x600 16-colour mode (AX, BX; AX 0: none) and the mode byte the
// BIOS data area then holds.
struct ChipsetMode {
  VideoChipset chipset;
  const char* name;
  uint16_t ax, bx;
  uint8_t bios_mode;
};
constexpr ChipsetMode kChipsets[] = {
    {VideoChipset::kNone, "none", 0, 0, 0},
    {VideoChipset::kMode6A, "mode6a", 0x006A, 0, 0x6A},
    {VideoChipset::kRom31, "rom31", 0x0054, 0, 0x54},
    {VideoChipset::kInt10_5F, "int10-5f", 0x0070, 0, 0x70},
    {VideoChipset::kInt10_70, "int10-70", 0x0070, 0x0002, 0x70},
    {VideoChipset::kPort3DE, "port3de", 0x0052, 0, 0x52},
    {VideoChipset::kCrtc2E, "crtc2e", 0x0079, 0, 0x79},
    {VideoChipset::kSeq05, "seq05", 0x0058, 0, 0x58},
    {VideoChipset::kGc09, "gc09", 0x0058, 0, 0x58},
    {VideoChipset::kSeq0B, "seq0b", 0x005B, 0, 0x5B},
    {VideoChipset::kCrtc33, "crtc33", 0x0029, 0, 0x29},
    {VideoChipset::kCrtc25, "crtc25", 0x0029, 0, 0x29},
    {VideoChipset::kInt10_6F, "int10-6f", 0x6F05, 0x0062, 0x62},
    {VideoChipset::kGc0F21, "gc0f-21", 0, 0, 0},
    {VideoChipset::kGc0F20, "gc0f-20", 0, 0, 0},
    {VideoChipset::kInt10_BF, "int10-bf", 0, 0, 0},
    {VideoChipset::kSeq06Swap, "seq06-swap", 0, 0, 0},
};

const ChipsetMode& ChipsetOf(VideoChipset chipset) {
  for (const ChipsetMode& c : kChipsets) {
    if (c.chipset == chipset) return c;
  }
  return kChipsets[0];
}

// The CRT controller's registers 00h to 18h and the miscellaneous output register as the BIOS sets
// them: for the text modes those of the 80-column colour mode, for mode 12h and for the
// 256-colour modes those of mode 13h.
constexpr uint8_t kCrtcText[25] = {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00,
                                   0x4F, 0x0D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                   0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t kCrtcMode12[25] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0x0B, 0x3E, 0x00,
                                     0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEA, 0x8C,
                                     0xDF, 0x28, 0x00, 0xE7, 0x04, 0xE3, 0xFF};
constexpr uint8_t kCrtcMode13[25] = {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00,
                                     0x41, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9C, 0x8E,
                                     0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF};
constexpr uint8_t kCrtcProtect = 0x80;  // register 11h: registers 00h to 07h are read-only

// The graphics controller's memory maps (miscellaneous register bits 2-3): base and size.

// The BIOS bell: 896 Hz for 31/64 of a second.
constexpr uint32_t kBellDivisor = 1331;
constexpr uint64_t kBellMicros = 31 * 1000000ull / 64;
constexpr uint32_t kPitHz = 1193180;
constexpr size_t kMaxTones = 4096;

// Attribute controller palettes of the text modes.
constexpr uint8_t kColourPalette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                        0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
constexpr uint8_t kMonoPalette[16] = {0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
                                      0x10, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};

uint16_t PageSizeFor(uint16_t columns, uint16_t rows) {
  uint32_t bytes = uint32_t{columns} * rows * 2;
  return static_cast<uint16_t>(std::min<uint32_t>((bytes + 2047) & ~2047u, 0x8000));
}

// Cursor lines the BIOS sets for a character height: the last two lines but one.
uint16_t CursorForHeight(uint8_t height) {
  if (height <= 8) return 0x0607;
  return static_cast<uint16_t>(((height - 3) << 8) | (height - 2));
}

// Grey value of a 6-bit colour, weighted 30/59/11 as the VGA BIOS sums it.
uint8_t GreyOf(const uint8_t rgb[3]) {
  return static_cast<uint8_t>((rgb[0] * 0x4D + rgb[1] * 0x97 + rgb[2] * 0x1C + 0x80) >> 8);
}

}  // namespace

std::vector<VideoTextMode> DefaultVesaTextModes() {
  return {
      {0x108, 0x58, 80, 60, 9, 8},  {0x109, 0x55, 132, 25, 9, 16}, {0x10A, 0x54, 132, 43, 9, 8},
      {0x10B, 0x56, 132, 50, 9, 8}, {0x10C, 0x57, 132, 60, 9, 8},
  };
}

std::vector<VideoGraphicsMode> DefaultVesaGraphicsModes() {
  return {
      {0x100, 640, 400, 640},   {0x101, 640, 480, 640},    {0x103, 800, 600, 800},
      {0x105, 1024, 768, 1024}, {0x107, 1280, 1024, 1280},
  };
}

bool VideoChipsetByName(const std::string& name, VideoChipset* chipset) {
  std::string lower;
  for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const ChipsetMode& c : kChipsets) {
    if (lower == c.name) {
      *chipset = c.chipset;
      return true;
    }
  }
  return false;
}

struct Video::ModeDesc {
  uint8_t bios_mode;
  uint16_t vesa_mode;
  bool mono;
  uint16_t columns, rows;
  uint8_t char_height;
  uint16_t scan_lines;
  uint8_t mode_control;
  uint16_t cursor;
};

Video::Video(Machine& machine) : machine_(machine) {
  machine_.pic().SetVector(0x10, {&Video::Int10, this});
  machine_.MapPorts(0x42, 2, &Video::PortIn, &Video::PortOut, this);
  machine_.MapPorts(0x61, 1, &Video::PortIn, &Video::PortOut, this);
  machine_.MapPorts(0x3BA, 1, &Video::PortIn, &Video::PortOut, this);
  machine_.MapPorts(0x3DA, 1, &Video::PortIn, &Video::PortOut, this);
  machine_.MapPorts(0x3C0, 16, &Video::PortIn, &Video::PortOut, this);
  machine_.MapPorts(0x3D4, 2, &Video::PortIn, &Video::PortOut, this);
  machine_.MapPorts(0x3DE, 2, &Video::PortIn, &Video::PortOut, this);
  PowerOn();
}

Video::~Video() {
  machine_.UnregisterFarEntry(FarPtr{kRomSegment, kRomWindowFunction});
}

void Video::SetProfile(const VideoProfile& profile) {
  profile_ = profile;
  PowerOn();
}

void Video::PowerOn() {
  scan_select_ = profile_.adapter == VideoAdapter::kVga ? 2 : 1;
  graphics_ = GraphicsScreen{};
  planar_ = false;
  std::memset(extended_, 0, sizeof extended_);
  port3cd_ = port3de_index_ = 0;
  framebuffer_.clear();
  framebuffer_.shrink_to_fit();
  WriteRom();
  const FarPtr function{kRomSegment, kRomWindowFunction};
  machine_.UnregisterFarEntry(function);
  if (window_function().seg != 0) machine_.RegisterFarEntry(function, &Video::WindowFunction, this);
  // The equipment word's display bits are the adapter's switch settings.
  bool mono =
      profile_.adapter == VideoAdapter::kMda || (is_ega_or_vga() && profile_.monochrome_display);
  Arena& a = machine_.arena();
  a.Fill(kBdaVideoRows, 0,
         7);  // the EGA and VGA fields, rewritten by the mode set where they exist
  a.Write16(kBdaEquipment,
            static_cast<uint16_t>((a.Read16(kBdaEquipment) & ~0x30) | (mono ? 0x30 : 0x20)));
  ModeDesc d{};
  FindStandardMode(mono ? 7 : 3, &d);
  ApplyMode(d, true);
}

void Video::WriteRom() {
  Arena& a = machine_.arena();
  const uint32_t rom = uint32_t{kRomSegment} << 4;
  a.Fill(rom, 0, kRomUsed);
  if (!is_ega_or_vga()) return;
  a.Write8(rom, 0x55);
  a.Write8(rom + 1, 0xAA);
  a.Write8(rom + 2, 0x40);  // 32 KB
  if (!is_vga()) return;
  if (profile_.chipset == VideoChipset::kRom31) {
    a.Write8(rom + 0x40, '3');
    a.Write8(rom + 0x41, '1');
  }
  std::string oem = profile_.vesa_oem.substr(0, 63);
  for (size_t i = 0; i < oem.size(); ++i) {
    a.Write8(rom + kRomOem + static_cast<uint32_t>(i), static_cast<uint8_t>(oem[i]));
  }
  uint32_t at = rom + kRomModeList;
  size_t listed = 0;
  auto list = [&](uint16_t mode) {
    if (mode == 0 || listed == kMaxListedModes) return;
    a.Write16(at, mode);
    at += 2;
    ++listed;
  };
  for (const VideoTextMode& t : profile_.text_modes) list(t.vesa_mode);
  for (const VideoGraphicsMode& g : profile_.graphics_modes) {
    if (Listable(g)) list(g.vesa_mode);
  }
  a.Write16(at, 0xFFFF);
  a.Write8(rom + kRomWindowFunction, 0xCB);  // the function's code ends in a far return
  // Static functionality: modes 0 to 3 and 7; 200, 350 and 400 scan lines; 8 font blocks, 2
  // active; grey summing, font loading, default palette loading, EGA palette and DAC; blink
  // control and the display combination.
  const uint32_t st = rom + kRomStatic;
  a.Write8(st + 0, 0x8F);
  a.Write8(st + 7, 0x07);
  a.Write8(st + 8, 8);
  a.Write8(st + 9, 2);
  a.Write8(st + 10, 0x6E);
  a.Write8(st + 11, 0x0C);
}

bool Video::FindStandardMode(uint8_t mode, ModeDesc* out) const {
  static constexpr uint8_t kModeControl[4] = {0x2C, 0x28, 0x2D, 0x29};
  ModeDesc d{};
  d.bios_mode = mode;
  d.rows = 25;
  const VideoAdapter ad = profile_.adapter;
  if (mode <= 3) {
    if (ad == VideoAdapter::kMda) return false;
    if (ad == VideoAdapter::kEga && profile_.monochrome_display) return false;
    d.columns = mode < 2 ? 40 : 80;
    d.mode_control = kModeControl[mode];
    d.cursor = 0x0607;
  } else if (mode == 7) {
    if (ad == VideoAdapter::kCga) return false;
    if (ad == VideoAdapter::kEga && !profile_.monochrome_display) return false;
    d.mono = true;
    d.columns = 80;
    d.mode_control = 0x29;
    d.cursor = 0x0B0C;
  } else {
    return false;
  }
  switch (ad) {
    case VideoAdapter::kMda:
    case VideoAdapter::kEga:
      d.char_height = 14;
      break;
    case VideoAdapter::kCga:
      d.char_height = 8;
      break;
    case VideoAdapter::kVga:
      if (scan_select_ == 2) {
        d.char_height = 16;
      } else if (scan_select_ == 1 || d.mono) {
        d.char_height = 14;
      } else {
        d.char_height = 8;
      }
      break;
  }
  d.scan_lines = static_cast<uint16_t>(d.rows * d.char_height);
  *out = d;
  return true;
}

const VideoTextMode* Video::FindExtended(uint8_t bios_mode, uint16_t vesa_mode) const {
  for (const VideoTextMode& t : profile_.text_modes) {
    if (vesa_mode != 0 ? t.vesa_mode == vesa_mode : t.bios_mode == bios_mode) return &t;
  }
  return nullptr;
}

bool Video::ExtendedDesc(const VideoTextMode& t, ModeDesc* out) const {
  if (!is_vga() || t.columns == 0 || t.rows == 0 || t.columns > 255 || t.rows > 255 ||
      uint32_t{t.columns} * t.rows * 2 > 0x8000 || t.char_height == 0 || t.char_height > 32) {
    return false;
  }
  ModeDesc d{};
  d.bios_mode = t.bios_mode;
  d.vesa_mode = t.vesa_mode;
  d.columns = t.columns;
  d.rows = t.rows;
  d.char_height = t.char_height;
  d.scan_lines = static_cast<uint16_t>(t.rows * t.char_height);
  d.mode_control = 0x29;
  d.cursor = CursorForHeight(t.char_height);
  *out = d;
  return true;
}

void Video::ApplyMode(const ModeDesc& d, bool clear) {
  LeaveGraphics();
  mode_ = d.bios_mode;
  vesa_mode_ = d.vesa_mode;
  mono_mode_ = d.mono;
  columns_ = d.columns;
  rows_ = d.rows;
  char_height_ = d.char_height;
  scan_lines_ = d.scan_lines;
  page_size_ = PageSizeFor(columns_, rows_);
  window_position_[0] = window_position_[1] = 0;
  blink_ = true;

  Arena& a = machine_.arena();
  a.Write8(kBdaVideoMode, mode_);
  WriteBdaGeometry();
  a.Write16(kBdaPageStart, 0);
  a.Fill(kBdaCursorPos, 0, 16);
  a.Write16(kBdaCursorShape, d.cursor);
  a.Write8(kBdaActivePage, 0);
  a.Write16(kBdaCrtcBase, mono_mode_ ? 0x3B4 : 0x3D4);
  a.Write8(kBdaModeControl, d.mode_control);
  a.Write8(kBdaCgaPalette, mono_mode_ ? 0x00 : 0x30);
  if (is_ega_or_vga()) {
    uint16_t display = mono_mode_ ? 0x30 : (columns_ == 40 ? 0x10 : 0x20);
    a.Write16(kBdaEquipment, static_cast<uint16_t>((a.Read16(kBdaEquipment) & ~0x30) | display));
    a.Write8(kBdaEgaInfo, static_cast<uint8_t>(0x60 | (clear ? 0x00 : 0x80)));
    a.Write8(kBdaEgaSwitches, profile_.monochrome_display ? 0xFB : 0xF9);
  }
  if (is_vga()) {
    uint8_t flags = 0x01;  // VGA active
    if (scan_select_ == 2) flags |= 0x10;
    if (scan_select_ == 0) flags |= 0x80;
    if (profile_.monochrome_display) flags |= 0x06;  // monochrome monitor, grey summing
    a.Write8(kBdaVgaFlags, flags);
  }
  LoadCardRegisters();
  if (clear) {
    // Blank cells over the whole text memory (32 KB), one cell written and then copied over
    // twice the span each time.
    const uint32_t size = text_size();
    if (uint8_t* cells = a.At(text_base(), size); cells != nullptr && size >= 2) {
      cells[0] = ' ';
      cells[1] = 0x07;
      for (uint32_t done = 2; done < size; done *= 2) {
        std::memcpy(cells + done, cells, std::min(done, size - done));
      }
    }
  }
  LoadDefaultColours();
}

void Video::WriteBdaGeometry() {
  Arena& a = machine_.arena();
  a.Write16(kBdaVideoColumns, columns_);
  a.Write16(kBdaPageSize, page_size_);
  // The MDA and CGA BIOS keep no row count or character height.
  a.Write8(kBdaVideoRows, is_ega_or_vga() ? static_cast<uint8_t>(rows_ - 1) : 0);
  a.Write16(kBdaCharHeight, is_ega_or_vga() ? char_height_ : 0);
}

void Video::LoadDefaultColours() {
  std::memcpy(palette_, mono_mode_ ? kMonoPalette : kColourPalette, sizeof palette_);
  overscan_ = 0;
  if (!is_vga()) return;
  // DAC registers 0 to 63 hold the 64 EGA colours (bits rgbRGB: secondary, then primary).
  for (int i = 0; i < 64; ++i) {
    dac_[i][0] = static_cast<uint8_t>(((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21);
    dac_[i][1] = static_cast<uint8_t>(((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21);
    dac_[i][2] = static_cast<uint8_t>((i & 1) * 42 + ((i >> 3) & 1) * 21);
    if (profile_.monochrome_display) {
      uint8_t g = GreyOf(dac_[i]);
      dac_[i][0] = dac_[i][1] = dac_[i][2] = g;
    }
  }
}

void Video::LoadFont(uint8_t height) {
  char_height_ = height;
  uint16_t rows = static_cast<uint16_t>(std::max(1, scan_lines_ / height));
  while (rows > 1 && uint32_t{rows} * columns_ * 2 > text_size()) --rows;
  rows_ = std::min<uint16_t>(rows, 255);
  page_size_ = PageSizeFor(columns_, rows_);
  WriteBdaGeometry();
  machine_.arena().Write16(kBdaCursorShape, CursorForHeight(height));
}

uint8_t Video::pages() const {
  uint32_t n = text_size() / std::max<uint16_t>(page_size_, 1);
  return static_cast<uint8_t>(std::clamp<uint32_t>(n, 1, 8));
}

uint32_t Video::text_base() const {
  return mono_mode_ ? kTextMemoryMono : kTextMemoryColour;
}

uint32_t Video::text_size() const {
  switch (profile_.adapter) {
    case VideoAdapter::kMda:
      return 4096;
    case VideoAdapter::kCga:
      return 16384;
    default:
      return 32768;
  }
}

void Video::Dac(int reg, uint8_t rgb[3]) const {
  std::memcpy(rgb, dac_[reg & 255], 3);
}

uint32_t Video::PageBase(uint8_t page) const {
  return text_base() + uint32_t{page} * page_size_;
}

// A page's cursor is the column byte, then the row byte, in the BIOS data area (which always lies
// in the arena).
void Video::CursorOf(uint8_t page, uint8_t* row, uint8_t* column) const {
  const uint8_t* at = machine_.arena().base() + kBdaCursorPos + (page & 7) * 2u;
  *column = at[0];
  *row = at[1];
}

void Video::SetCursorOf(uint8_t page, uint8_t row, uint8_t column) {
  uint8_t* at = machine_.arena().base() + kBdaCursorPos + (page & 7) * 2u;
  at[0] = column;
  at[1] = row;
}

void Video::Int10(void* context, Regs& regs) {
  static_cast<Video*>(context)->Service(regs);
}

void Video::Service(Regs& r) {
  Arena& a = machine_.arena();
  // The cursor's position, set and read around every string a text session writes, is answered
  // first: no chipset's own call has AH 02h or 03h.
  if (r.ah() == 0x02) {
    SetCursorOf(r.bh(), r.dh(), r.dl());
    return;
  }
  if (r.ah() == 0x03) {
    uint8_t row, column;
    CursorOf(r.bh(), &row, &column);
    r.set_dh(row);
    r.set_dl(column);
    r.cx = a.Read16(kBdaCursorShape);
    return;
  }
  if (is_vga() && ChipsetService(r)) return;
  switch (r.ah()) {
    case 0x00: {  // set mode; AL bit 7 keeps the text memory
      ModeDesc d{};
      uint8_t mode = r.al() & 0x7F;
      bool found = FindStandardMode(mode, &d);
      if (!found && is_vga()) {
        const VideoTextMode* t = FindExtended(mode, 0);
        found = t != nullptr && ExtendedDesc(*t, &d);
      }
      if (found) {
        ApplyMode(d, (r.al() & 0x80) == 0);
      } else if (mode == 0x13 && is_vga() && Listable(kMode13)) {
        ApplyGraphicsMode(0x13, kMode13, (r.al() & 0x80) == 0);
      } else if (mode == 0x12 && is_vga()) {
        ApplyGraphicsMode(0x12, kMode12, (r.al() & 0x80) == 0, true);
      }
      break;
    }
    case 0x01:  // cursor type: CH start line (bit 5 hides the cursor), CL end line
      a.Write16(kBdaCursorShape, r.cx);
      break;
    case 0x05:  // active page
      if (profile_.adapter != VideoAdapter::kMda && r.al() < pages()) {
        a.Write8(kBdaActivePage, r.al());
        a.Write16(kBdaPageStart, static_cast<uint16_t>(r.al() * page_size_));
      }
      break;
    case 0x06:
    case 0x07:
      ScrollWindow(r.ah() == 0x06, r);
      break;
    case 0x08: {  // character and attribute at the cursor
      uint8_t page = r.bh() & 7, row, column;
      CursorOf(page, &row, &column);
      r.ax = 0;
      if (page < pages() && row < rows_ && column < columns_) {
        uint32_t at = PageBase(page) + (uint32_t{row} * columns_ + column) * 2;
        r.set_al(a.Read8(at));
        r.set_ah(a.Read8(at + 1));
      }
      break;
    }
    case 0x09:
    case 0x0A:
      WriteCharacters(r, r.ah() == 0x09);
      break;
    case 0x0E:
      Teletype(r.al(), r.bh());
      break;
    case 0x0F:
      r.set_al(a.Read8(kBdaVideoMode));
      r.set_ah(static_cast<uint8_t>(a.Read16(kBdaVideoColumns)));
      r.set_bh(a.Read8(kBdaActivePage));
      break;
    case 0x10:
      if (is_ega_or_vga()) PaletteService(r);
      break;
    case 0x11:  // ROM fonts; AL bit 4 also recalculates the rows for the character height
      if (is_ega_or_vga()) {
        uint8_t height = 0;
        switch (r.al() & 0x0F) {
          case 0x01:
            height = 14;
            break;
          case 0x02:
            height = 8;
            break;
          case 0x04:
            height = is_vga() ? 16 : 0;
            break;
        }
        if (height != 0 && (r.al() & 0xF0) == 0x10) LoadFont(height);
      }
      break;
    case 0x12:
      if (!is_ega_or_vga()) break;
      if (r.bl() == 0x10) {
        uint32_t code = std::clamp<uint32_t>(profile_.memory_kb / 64, 1, 4) - 1;
        r.set_bh(mono_mode_ ? 1 : 0);
        r.set_bl(static_cast<uint8_t>(code));
        r.set_ch(0);
        r.set_cl(profile_.monochrome_display ? 0x0B : 0x09);
      } else if (r.bl() == 0x30 && is_vga() && r.al() <= 2) {
        scan_select_ = r.al();
        uint8_t flags = static_cast<uint8_t>(a.Read8(kBdaVgaFlags) & ~0x90);
        if (scan_select_ == 2) flags |= 0x10;
        if (scan_select_ == 0) flags |= 0x80;
        a.Write8(kBdaVgaFlags, flags);
        r.set_al(0x12);
      }
      break;
    case 0x1A:
      if (is_vga() && r.al() == 0x00) {
        r.set_al(0x1A);
        r.set_bl(DisplayCombination());
        r.set_bh(0);
      }
      break;
    case 0x1B:
      if (is_vga() && r.bx == 0) FunctionalityInfo(r);
      break;
    case 0x4F:
      VesaService(r);
      break;
    default:
      break;
  }
}

void Video::ScrollWindow(bool up, Regs& r) {
  uint8_t top = r.ch(), left = r.cl();
  uint8_t bottom = std::min<uint16_t>(r.dh(), rows_ - 1);
  uint8_t right = std::min<uint16_t>(r.dl(), columns_ - 1);
  if (top > bottom || left > right) return;
  const uint32_t height = bottom - top + 1u, width = right - left + 1u;
  uint32_t lines = r.al();
  if (lines == 0 || lines > height) lines = height;
  const uint8_t page = machine_.arena().Read8(kBdaActivePage) & 7;
  uint8_t* base = machine_.arena().At(PageBase(page), uint32_t{rows_} * columns_ * 2);
  if (base == nullptr) return;
  auto row_at = [&](uint32_t row) { return base + (row * columns_ + left) * 2; };
  for (uint32_t i = 0; i < height - lines; ++i) {
    uint32_t to = up ? top + i : bottom - i;
    uint32_t from = up ? to + lines : to - lines;
    std::memmove(row_at(to), row_at(from), width * 2);
  }
  // The first blank row is one cell copied over twice the span each time; the other rows are
  // copies of it.
  const uint32_t bytes = width * 2;
  uint8_t* first = row_at(up ? bottom : top);
  first[0] = ' ';
  first[1] = r.bh();
  for (uint32_t done = 2; done < bytes; done *= 2) {
    std::memcpy(first + done, first, std::min(done, bytes - done));
  }
  for (uint32_t i = 1; i < lines; ++i) std::memcpy(row_at(up ? bottom - i : top + i), first, bytes);
}

// AH=09h and 0Ah: CX copies at the cursor of page BH, the cursor unmoved. The copies run on
// along the rows and stop at the end of the page.
void Video::WriteCharacters(Regs& r, bool with_attribute) {
  uint8_t page = r.bh() & 7, row, column;
  if (page >= pages()) return;
  CursorOf(page, &row, &column);
  if (row >= rows_ || column >= columns_) return;
  uint32_t at = uint32_t{row} * columns_ + column;
  uint32_t count = std::min<uint32_t>(r.cx, uint32_t{rows_} * columns_ - at);
  uint8_t* cell = machine_.arena().At(PageBase(page) + at * 2, count * 2);
  if (cell == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    cell[i * 2] = r.al();
    if (with_attribute) cell[i * 2 + 1] = r.bl();
  }
}

void Video::Teletype(uint8_t c, uint8_t page) {
  Arena& a = machine_.arena();
  page &= 7;
  if (page >= pages()) page = a.Read8(kBdaActivePage) & 7;
  uint8_t row, column;
  CursorOf(page, &row, &column);
  if (column >= columns_) column = static_cast<uint8_t>(columns_ - 1);
  if (row >= rows_) row = static_cast<uint8_t>(rows_ - 1);
  const uint32_t base = PageBase(page);
  switch (c) {
    case 7:
      Bell();
      return;
    case 8:
      if (column > 0) --column;
      break;
    case 10:
      ++row;
      break;
    case 13:
      column = 0;
      break;
    default:
      a.Write8(base + (uint32_t{row} * columns_ + column) * 2, c);
      if (++column >= columns_) {
        column = 0;
        ++row;
      }
      break;
  }
  if (row >= rows_) {
    // Scroll the page up one line, filling it with the attribute found at the cursor.
    row = static_cast<uint8_t>(rows_ - 1);
    const uint32_t line = columns_ * 2u;
    uint8_t* p = a.At(base, line * rows_);
    if (p != nullptr) {
      uint8_t attribute = p[(uint32_t{row} * columns_ + column) * 2 + 1];
      std::memmove(p, p + line, line * (rows_ - 1u));
      for (uint32_t i = 0; i < columns_; ++i) {
        p[line * row + i * 2] = ' ';
        p[line * row + i * 2 + 1] = attribute;
      }
    }
  }
  SetCursorOf(page, row, column);
}

void Video::PaletteService(Regs& r) {
  Arena& a = machine_.arena();
  const uint8_t sub = r.al();
  if (sub > 0x03 && !is_vga()) return;  // the EGA's registers cannot be read, it has no DAC
  switch (sub) {
    case 0x00:
      if (r.bl() < 16) palette_[r.bl()] = r.bh() & 0x3F;
      if (r.bl() == 0x11) overscan_ = r.bh();
      break;
    case 0x01:
      overscan_ = r.bh();
      break;
    case 0x02: {
      const uint8_t* p = a.At(FarPtr{r.es, r.dx}, 17);
      if (p == nullptr) break;
      for (int i = 0; i < 16; ++i) palette_[i] = p[i] & 0x3F;
      overscan_ = p[16];
      break;
    }
    case 0x03:
      if (r.bl() <= 1) {
        blink_ = r.bl() == 1;
        uint8_t control = a.Read8(kBdaModeControl);
        a.Write8(kBdaModeControl, static_cast<uint8_t>(blink_ ? (control | kModeControlBlink)
                                                              : (control & ~kModeControlBlink)));
      }
      break;
    case 0x07:
      if (r.bl() < 16) r.set_bh(palette_[r.bl()]);
      if (r.bl() == 0x11) r.set_bh(overscan_);
      break;
    case 0x08:
      r.set_bh(overscan_);
      break;
    case 0x09: {
      uint8_t* p = a.At(FarPtr{r.es, r.dx}, 17);
      if (p == nullptr) break;
      std::memcpy(p, palette_, 16);
      p[16] = overscan_;
      break;
    }
    case 0x10:
    case 0x12: {
      const uint8_t single[3] = {r.dh(), r.ch(), r.cl()};
      uint32_t first = r.bx, count = sub == 0x10 ? 1 : r.cx;
      if (first >= 256) break;
      count = std::min<uint32_t>(count, 256 - first);
      const uint8_t* p = single;
      if (sub == 0x12) {
        p = a.At(FarPtr{r.es, r.dx}, count * 3);
        if (p == nullptr) break;
      }
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* reg = dac_[first + i];
        for (int k = 0; k < 3; ++k) reg[k] = p[i * 3 + k] & 0x3F;
        if (profile_.monochrome_display) reg[0] = reg[1] = reg[2] = GreyOf(reg);
      }
      break;
    }
    case 0x15: {
      const uint8_t* reg = dac_[r.bl()];
      r.set_dh(reg[0]);
      r.set_ch(reg[1]);
      r.set_cl(reg[2]);
      break;
    }
    case 0x17: {
      uint32_t first = r.bx;
      if (first >= 256) break;
      uint32_t count = std::min<uint32_t>(r.cx, 256 - first);
      uint8_t* p = a.At(FarPtr{r.es, r.dx}, count * 3);
      if (p == nullptr) break;
      std::memcpy(p, dac_[first], count * 3);
      break;
    }
    case 0x1B: {
      uint32_t first = r.bx;
      if (first >= 256) break;
      uint32_t count = std::min<uint32_t>(r.cx, 256 - first);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* reg = dac_[first + i];
        reg[0] = reg[1] = reg[2] = GreyOf(reg);
      }
      break;
    }
    default:
      break;
  }
}

uint8_t Video::DisplayCombination() const {
  return profile_.monochrome_display ? 0x07 : 0x08;
}

// AX=1B00h: the 64-byte state record at ES:DI.
void Video::FunctionalityInfo(Regs& r) {
  Arena& a = machine_.arena();
  uint8_t* p = a.At(FarPtr{r.es, r.di}, 64);
  if (p == nullptr) return;
  std::memset(p, 0, 64);
  auto put16 = [p](int at, uint16_t v) {
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(0x00, kRomStatic);
  put16(0x02, kRomSegment);
  p[0x04] = a.Read8(kBdaVideoMode);
  put16(0x05, a.Read16(kBdaVideoColumns));
  put16(0x07, a.Read16(kBdaPageSize));
  put16(0x09, a.Read16(kBdaPageStart));
  for (int i = 0; i < 16; ++i) p[0x0B + i] = a.Read8(kBdaCursorPos + static_cast<uint32_t>(i));
  p[0x1B] = a.Read8(kBdaCursorShape);
  p[0x1C] = a.Read8(kBdaCursorShape + 1);
  p[0x1D] = a.Read8(kBdaActivePage);
  put16(0x1E, a.Read16(kBdaCrtcBase));
  p[0x20] = a.Read8(kBdaModeControl);
  p[0x21] = a.Read8(kBdaCgaPalette);
  p[0x22] = static_cast<uint8_t>(rows_);
  put16(0x23, char_height_);
  p[0x25] = DisplayCombination();
  put16(0x27, mono_mode_ ? 0 : 16);  // colours of the mode; 0 for monochrome
  p[0x29] = pages();
  p[0x2A] = scan_lines_ <= 200 ? 0 : scan_lines_ <= 350 ? 1 : scan_lines_ <= 400 ? 2 : 3;
  p[0x2D] = static_cast<uint8_t>((profile_.monochrome_display ? 0x06 : 0x00) | (blink_ ? 0x20 : 0));
  p[0x31] = static_cast<uint8_t>(std::clamp<uint32_t>(profile_.memory_kb / 64, 1, 4) - 1);
  r.set_al(0x1B);
}

void Video::VesaService(Regs& r) {
  if (!is_vga() || !profile_.vesa) return;  // no VESA BIOS: AL stays as it was
  Arena& a = machine_.arena();
  switch (r.al()) {
    case 0x00: {  // controller information, 256 bytes at ES:DI
      uint8_t* p = a.At(FarPtr{r.es, r.di}, 256);
      if (p == nullptr) {
        r.ax = kVesaFailed;
        break;
      }
      std::memset(p, 0, 256);
      std::memcpy(p, "VESA", 4);
      p[4] = static_cast<uint8_t>(profile_.vesa_version);
      p[5] = static_cast<uint8_t>(profile_.vesa_version >> 8);
      p[6] = static_cast<uint8_t>(kRomOem);
      p[7] = static_cast<uint8_t>(kRomOem >> 8);
      p[8] = static_cast<uint8_t>(kRomSegment);
      p[9] = static_cast<uint8_t>(kRomSegment >> 8);
      p[14] = static_cast<uint8_t>(kRomModeList);
      p[15] = static_cast<uint8_t>(kRomModeList >> 8);
      p[16] = static_cast<uint8_t>(kRomSegment);
      p[17] = static_cast<uint8_t>(kRomSegment >> 8);
      uint32_t blocks = std::min<uint32_t>(profile_.memory_kb / 64, 0xFFFF);
      p[18] = static_cast<uint8_t>(blocks);
      p[19] = static_cast<uint8_t>(blocks >> 8);
      r.ax = kVesaOk;
      break;
    }
    case 0x01:
      VesaModeInfo(r);
      break;
    case 0x02:
      VesaSetMode(r);
      break;
    case 0x03:
      r.bx = vesa_mode_ != 0 ? vesa_mode_ : mode_;
      r.ax = kVesaOk;
      break;
    case 0x05:
      MoveWindow(r, false);
      break;
    default:
      break;
  }
}

// AX=4F01h: the mode information of mode CX, 256 bytes at ES:DI.
void Video::VesaModeInfo(Regs& r) {
  const uint16_t mode = r.cx & 0x3FFF;
  const VideoTextMode* t = FindExtended(0, mode);
  const VideoGraphicsMode* g = t == nullptr ? FindGraphics(mode) : nullptr;
  ModeDesc d{};
  uint8_t* p = machine_.arena().At(FarPtr{r.es, r.di}, 256);
  if (p == nullptr || (g == nullptr && (t == nullptr || !ExtendedDesc(*t, &d)))) {
    r.ax = kVesaFailed;
    return;
  }
  std::memset(p, 0, 256);
  auto put16 = [p](int at, uint16_t v) {
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  if (t != nullptr) {
    put16(0x00, 0x000F);  // supported, extended information, BIOS output, colour; text
    p[0x02] = 0x07;       // window A: present, readable, writable
    put16(0x04, 32);      // granularity and size in KB
    put16(0x06, 32);
    put16(0x08, 0xB800);
    put16(0x10, static_cast<uint16_t>(t->columns * 2));
    put16(0x12, t->columns);
    put16(0x14, t->rows);
    p[0x16] = t->char_width;
    p[0x17] = t->char_height;
    p[0x18] = 1;  // planes
    p[0x19] = 4;  // bits a pixel: 16 colours
    p[0x1A] = 1;  // banks
    p[0x1B] = 0;  // memory model: text
    uint32_t pages = std::clamp<uint32_t>(0x8000 / PageSizeFor(t->columns, t->rows), 1, 8);
    p[0x1D] = static_cast<uint8_t>(pages - 1);
    p[0x1E] = 1;
  } else {
    put16(0x00, 0x001B);  // supported, extended information, colour, graphics
    p[0x02] = profile_.window_a ? 0x07 : 0x00;
    p[0x03] = profile_.window_b ? 0x07 : 0x00;
    put16(0x04, profile_.window_granularity_kb);
    put16(0x06, 64);
    put16(0x08, profile_.window_a ? 0xA000 : 0);
    put16(0x0A, profile_.window_b ? 0xA000 : 0);
    const FarPtr function = window_function();
    put16(0x0C, function.off);
    put16(0x0E, function.seg);
    put16(0x10, g->bytes_per_line);
    put16(0x12, g->width);
    put16(0x14, g->height);
    p[0x16] = 8;  // character cell
    p[0x17] = 16;
    p[0x18] = 1;  // planes
    p[0x19] = 8;  // bits a pixel
    p[0x1A] = 1;  // banks
    p[0x1B] = 4;  // memory model: packed pixel
    uint32_t pages = video_memory_bytes() / (uint32_t{g->bytes_per_line} * g->height);
    p[0x1D] = static_cast<uint8_t>(std::clamp<uint32_t>(pages, 1, 256) - 1);
    p[0x1E] = 1;
  }
  r.ax = kVesaOk;
}

// AX=4F02h: sets mode BX (bit 15 keeps the memory; bit 14, a linear buffer, is refused).
void Video::VesaSetMode(Regs& r) {
  const uint16_t mode = r.bx & 0x3FFF;
  const bool clear = (r.bx & 0x8000) == 0;
  if ((r.bx & 0x4000) == 0) {
    ModeDesc d{};
    if (mode < 0x100) {
      if (FindStandardMode(static_cast<uint8_t>(mode), &d)) {
        ApplyMode(d, clear);
        r.ax = kVesaOk;
        return;
      }
    } else if (const VideoTextMode* t = FindExtended(0, mode); t != nullptr) {
      if (ExtendedDesc(*t, &d)) {
        ApplyMode(d, clear);
        r.ax = kVesaOk;
        return;
      }
    } else if (const VideoGraphicsMode* g = FindGraphics(mode); g != nullptr) {
      ApplyGraphicsMode(kGraphicsBdaMode, *g, clear);
      r.ax = kVesaOk;
      return;
    }
  }
  r.ax = kVesaFailed;
}

// AX=4F05h and the window function: BH=0 moves window BL to position DX (in granularity units),
// BH=1 reads its position into DX. A text mode has window A over the text memory; mode 13h has
// no window to move; a VESA graphics mode has the windows of the profile, each moved within
// video memory.
void Video::MoveWindow(Regs& r, bool through_function) {
  const int window = r.bl();
  const bool exists = window <= 1 && r.bh() <= 1 &&
                      (graphics() ? graphics_.vesa_mode != 0 &&
                                        (window == 0 ? profile_.window_a : profile_.window_b)
                                  : window == 0);
  if (!exists || (r.bh() == 0 && graphics() && WindowOffset(r.dx) >= framebuffer_.size())) {
    r.ax = kVesaFailed;
    return;
  }
  r.ax = kVesaOk;
  if (r.bh() == 1) {
    r.dx = window_position_[window];
    return;
  }
  ++window_moves_[window];
  if (through_function) ++window_function_moves_;
  if (graphics() && window == mapped_window()) {
    FlushWindow();
    window_position_[window] = r.dx;
    mapped_offset_ = WindowOffset(r.dx);
    LoadWindow();
  } else {
    window_position_[window] = r.dx;
  }
}

void Video::WindowFunction(void* context, Regs& regs) {
  auto* v = static_cast<Video*>(context);
  const uint16_t ax = regs.ax;
  v->MoveWindow(regs, true);
  regs.ax = ax;  // the function returns no status
}

FarPtr Video::window_function() const {
  if (!is_vga() || !profile_.vesa || !profile_.window_function) return FarPtr{};
  return FarPtr{kRomSegment, kRomWindowFunction};
}

void Video::ClearWindowMoves() {
  window_moves_[0] = window_moves_[1] = 0;
  window_function_moves_ = 0;
}

const VideoGraphicsMode* Video::FindGraphics(uint16_t vesa_mode) const {
  for (const VideoGraphicsMode& g : profile_.graphics_modes) {
    if (g.vesa_mode == vesa_mode && Listable(g)) return &g;
  }
  return nullptr;
}

// A graphics mode the adapter can show: within the largest mode, rows at least as wide as the
// screen, and the screen within video memory.
bool Video::Listable(const VideoGraphicsMode& g) const {
  return is_vga() && g.width != 0 && g.height != 0 && g.width <= kMaxGraphicsWidth &&
         g.height <= kMaxGraphicsHeight && g.bytes_per_line >= g.width &&
         uint32_t{g.bytes_per_line} * g.height <= video_memory_bytes();
}

uint32_t Video::video_memory_bytes() const {
  return std::min(profile_.memory_kb, kMaxVideoMemoryKb) * 1024;
}

uint32_t Video::WindowOffset(uint16_t position) const {
  const uint32_t granularity = profile_.window_granularity_kb == 0
                                   ? 64
                                   : std::min<uint32_t>(profile_.window_granularity_kb, 64);
  return uint32_t{position} * granularity * 1024;
}

// Sets a graphics mode: the text services go on over text memory with the screen's character
// cells as their geometry. A 256-colour mode's window starts at position 0; a planar mode's
// memory is the VGA's planes, and the framebuffer holds the picture drawn from them.
void Video::ApplyGraphicsMode(uint8_t bios_mode, const VideoGraphicsMode& g, bool clear,
                              bool planar) {
  LeaveGraphics();
  const bool vesa = g.vesa_mode != 0;
  mode_ = bios_mode;
  vesa_mode_ = g.vesa_mode;
  mono_mode_ = false;
  char_height_ = vesa || planar ? 16 : 8;
  columns_ = static_cast<uint16_t>(std::max(1, g.width / 8));
  rows_ = static_cast<uint16_t>(std::max(1, g.height / char_height_));
  scan_lines_ = g.height;
  const uint32_t memory_bytes =
      planar ? uint32_t{g.width} / 8 * g.height : uint32_t{g.bytes_per_line} * g.height;
  page_size_ = static_cast<uint16_t>(std::min<uint32_t>(memory_bytes, 0xFFFF));
  window_position_[0] = window_position_[1] = 0;
  blink_ = true;

  planar_ = planar;
  graphics_.bios_mode = bios_mode;
  graphics_.vesa_mode = g.vesa_mode;
  graphics_.width = g.width;
  graphics_.height = g.height;
  graphics_.bytes_per_line = g.bytes_per_line;
  if (planar) {
    framebuffer_.assign(size_t{g.width} * g.height, 0);
    if (clear) vga_.ClearPlanes();
  } else {
    framebuffer_.resize(video_memory_bytes());
    if (clear) std::fill(framebuffer_.begin(), framebuffer_.end(), 0);
    mapped_offset_ = 0;
    LoadWindow();
  }

  Arena& a = machine_.arena();
  a.Write8(kBdaVideoMode, mode_);
  WriteBdaGeometry();
  a.Write16(kBdaPageStart, 0);
  a.Fill(kBdaCursorPos, 0, 16);
  a.Write16(kBdaCursorShape, 0);
  a.Write8(kBdaActivePage, 0);
  a.Write16(kBdaCrtcBase, 0x3D4);
  a.Write8(kBdaEgaInfo, static_cast<uint8_t>(0x60 | (clear ? 0x00 : 0x80)));
  LoadCardRegisters();
  LoadDefaultColours();
}

// The sequencer, graphics controller, CRT controller and attribute registers a mode set leaves.
void Video::LoadCardRegisters() {
  vga_.LoadPlanarState();
  const uint8_t* crtc = kCrtcText;
  misc_output_ = 0x67;
  attr_mode_ = 0x0C;
  if (graphics()) {
    crtc = planar_ ? kCrtcMode12 : kCrtcMode13;
    misc_output_ = planar_ ? 0xE3 : 0x63;
    attr_mode_ = planar_ ? 0x01 : 0x41;
  }
  if (!planar_) {
    // Text and 256-colour modes: odd/even (text) or chained memory, in the text modes at B800h.
    vga_.SetSequencer(Vga::kSeqMemoryMode, graphics() ? 0x0E : 0x02);
    vga_.SetGraphics(Vga::kGcMode, graphics() ? 0x40 : 0x10);
    vga_.SetGraphics(Vga::kGcMisc, graphics() ? 0x05 : 0x0E);
    vga_.SetSequencer(Vga::kSeqMapMask, graphics() ? 0x0F : 0x03);
    vga_.SetGraphics(Vga::kGcDontCare, 0x00);
  }
  std::memcpy(crtc_, crtc, sizeof crtc_);
  if (planar_) crtc_[0x13] = static_cast<uint8_t>(graphics_.width / 16);  // words a row
  seq_index_ = gc_index_ = crtc_index_ = 0;
  attr_index_ = 0x20;  // the palette in use, not being written
  attr_data_next_ = false;
  attr_plane_enable_ = 0x0F;
  attr_panning_ = 0;
  attr_colour_select_ = 0;
  dac_mask_ = 0xFF;
  dac_component_ = 0;
  dac_reading_ = false;
}

// Leaving a graphics mode keeps video memory as the window left it.
void Video::LeaveGraphics() {
  if (!graphics()) return;
  FlushWindow();
  graphics_ = GraphicsScreen{};
  planar_ = false;
}

// Writes the window's bytes back to the framebuffer. The window is a copy rather than the
// framebuffer's own pages mapped at A000:0000: a move then costs two 64 KB copies, where
// replacing the window's page mappings costs several times as much on the hosts measured (each
// mapping change a system call and page-table work for 16 pages).
void Video::FlushWindow() {
  if (!graphics() || planar_ || mapped_offset_ >= framebuffer_.size()) return;
  const uint32_t n = std::min<uint32_t>(kWindowSize, framebuffer_.size() - mapped_offset_);
  std::memcpy(framebuffer_.data() + mapped_offset_, machine_.arena().At(kWindowBase, kWindowSize),
              n);
}

// Fills the window from the framebuffer; what lies past the end of video memory reads 0.
void Video::LoadWindow() {
  uint8_t* window = machine_.arena().At(kWindowBase, kWindowSize);
  uint32_t n = 0;
  if (mapped_offset_ < framebuffer_.size()) {
    n = std::min<uint32_t>(kWindowSize, framebuffer_.size() - mapped_offset_);
    std::memcpy(window, framebuffer_.data() + mapped_offset_, n);
  }
  std::memset(window + n, 0, kWindowSize - n);
}

bool Video::ReadGraphics(GraphicsScreen* screen) {
  if (!graphics()) {
    *screen = GraphicsScreen{};
    return false;
  }
  if (planar_) {
    DrawPlanarView();
  } else {
    FlushWindow();
  }
  *screen = graphics_;
  screen->pixels = framebuffer_.data();
  screen->dac = dac_;
  return true;
}

// Each pixel of a planar screen: its colour from the enabled planes, then the attribute palette
// register of that colour, with the colour select register's bits above it, names the DAC
// register. The screen starts at offset 0 of the planes.
void Video::DrawPlanarView() {
  uint8_t dac_index[16];
  for (int c = 0; c < 16; ++c) {
    uint8_t index = static_cast<uint8_t>((palette_[c & attr_plane_enable_] & 0x3F) |
                                         ((attr_colour_select_ & 0x0C) << 4));
    if ((attr_mode_ & 0x80) != 0) {
      index = static_cast<uint8_t>((index & 0xCF) | ((attr_colour_select_ & 0x03) << 4));
    }
    dac_index[c] = index;
  }
  const uint32_t row_bytes = graphics_.width / 8u;
  uint8_t* out = framebuffer_.data();
  for (uint32_t y = 0; y < graphics_.height; ++y) {
    const uint32_t row = y * row_bytes;
    for (uint32_t b = 0; b < row_bytes && row + b < Vga::kPlaneSize; ++b) {
      const uint8_t p0 = vga_.plane(0)[row + b], p1 = vga_.plane(1)[row + b];
      const uint8_t p2 = vga_.plane(2)[row + b], p3 = vga_.plane(3)[row + b];
      for (int bit = 7; bit >= 0; --bit) {
        const int colour = ((p0 >> bit) & 1) | (((p1 >> bit) & 1) << 1) | (((p2 >> bit) & 1) << 2) |
                           (((p3 >> bit) & 1) << 3);
        *out++ = dac_index[colour];
      }
    }
  }
}

// Where an address lies in the planes, by the graphics controller's memory map; false outside it
// and in every mode that is not planar.
bool Video::MapPlanar(FarPtr at, uint16_t* offset) const {
  if (!planar_) return false;
  const uint32_t linear = Linear(at);
  if (linear < vga_.map_base() || linear - vga_.map_base() >= vga_.map_size()) return false;
  *offset = static_cast<uint16_t>(linear - vga_.map_base());
  return true;
}

// Whether a run of `count` bytes from `at` lies in the planes whole, without the segment's offset
// or the planes' offset wrapping; `offset` is where it starts.
bool Video::MapPlanarRun(FarPtr at, uint32_t count, uint16_t* offset) const {
  if (count == 0 || at.off + count > 0x10000u || !MapPlanar(at, offset)) return false;
  const uint32_t last = Linear(at) + count - 1;
  return last - vga_.map_base() < vga_.map_size() && *offset + count <= Vga::kPlaneSize;
}

// The text window at B800h moved by the bank of a chipset that has one, 4 KB a step, within the
// 32 KB of text memory.
uint32_t Video::BankedText(uint32_t linear) const {
  const uint8_t bank = ExtendedIn(Unit::kGc, 0x09);
  if (bank == 0 || linear < kTextMemoryColour || linear >= kTextMemoryColour + 0x8000) {
    return linear;
  }
  return kTextMemoryColour + ((linear - kTextMemoryColour + bank * 0x1000u) & 0x7FFF);
}

uint8_t Video::MemoryIn(FarPtr at) {
  uint16_t offset;
  if (MapPlanar(at, &offset)) return vga_.Read(offset);
  return machine_.arena().Read8(BankedText(Linear(at)));
}

void Video::MemoryOut(FarPtr at, uint8_t value) {
  uint16_t offset;
  if (MapPlanar(at, &offset)) {
    vga_.Write(offset, value);
  } else {
    machine_.arena().Write8(BankedText(Linear(at)), value);
  }
}

uint8_t Video::ReadMemory(FarPtr at) {
  const uint8_t value = MemoryIn(at);
  machine_.ServicePoint();
  return value;
}

void Video::WriteMemory(FarPtr at, uint8_t value) {
  MemoryOut(at, value);
  machine_.ServicePoint();
}

uint16_t Video::ReadMemory16(FarPtr at) {
  const uint8_t low = MemoryIn(at);
  const uint8_t high = MemoryIn(FarPtr{at.seg, static_cast<uint16_t>(at.off + 1)});
  machine_.ServicePoint();
  return static_cast<uint16_t>(low | (high << 8));
}

void Video::WriteMemory16(FarPtr at, uint16_t value) {
  MemoryOut(at, static_cast<uint8_t>(value));
  MemoryOut(FarPtr{at.seg, static_cast<uint16_t>(at.off + 1)}, static_cast<uint8_t>(value >> 8));
  machine_.ServicePoint();
}

// A run that lies in the planes whole goes to the card as one; any other goes byte by byte, each
// address mapped on its own.
template <class Whole, class Each>
void Video::MemoryRun(FarPtr at, uint32_t count, Whole whole, Each each) {
  uint16_t offset;
  if (MapPlanarRun(at, count, &offset)) {
    whole(offset);
  } else {
    for (uint32_t i = 0; i < count; ++i) each(FarPtr{at.seg, static_cast<uint16_t>(at.off + i)}, i);
  }
  machine_.ServicePoint();
}

void Video::ReadMemoryRun(FarPtr at, uint8_t* out, uint32_t count) {
  MemoryRun(
      at, count, [&](uint16_t offset) { vga_.ReadRun(offset, out, count); },
      [&](FarPtr a, uint32_t i) { out[i] = MemoryIn(a); });
}

void Video::WriteMemoryRun(FarPtr at, uint8_t value, uint32_t count) {
  MemoryRun(
      at, count, [&](uint16_t offset) { vga_.WriteRun(offset, value, count); },
      [&](FarPtr a, uint32_t) { MemoryOut(a, value); });
}

void Video::WriteMemoryRun(FarPtr at, const uint8_t* values, uint32_t count) {
  MemoryRun(
      at, count, [&](uint16_t offset) { vga_.WriteRun(offset, values, count); },
      [&](FarPtr a, uint32_t i) { MemoryOut(a, values[i]); });
}

void Video::AndMemoryRun(FarPtr at, uint8_t mask, uint32_t count) {
  MemoryRun(
      at, count, [&](uint16_t offset) { vga_.AndRun(offset, mask, count); },
      [&](FarPtr a, uint32_t) { MemoryOut(a, static_cast<uint8_t>(MemoryIn(a) & mask)); });
}

uint8_t Video::attribute(uint8_t index) const {
  index &= 0x1F;
  if (index < 16) return palette_[index];
  switch (index) {
    case 0x10:
      return attr_mode_;
    case 0x11:
      return overscan_;
    case 0x12:
      return attr_plane_enable_;
    case 0x13:
      return attr_panning_;
    case 0x14:
      return attr_colour_select_;
    default:
      return 0;
  }
}

// --- The SVGA chipset ----------------------------------------------------------------------

// The chipset's own BIOS answers, and the call that sets its 800x600 16-colour mode; false for any
// other call.
bool Video::ChipsetService(Regs& r) {
  const ChipsetMode& c = ChipsetOf(profile_.chipset);
  if (c.ax != 0 && r.ax == c.ax && (c.bx == 0 || r.bx == c.bx)) {
    ApplyGraphicsMode(c.bios_mode, kPlanar800, true, true);
    return true;
  }
  switch (profile_.chipset) {
    case VideoChipset::kInt10_5F:
      if (r.ax != 0x5F00) return false;
      r.set_al(0x5F);
      return true;
    case VideoChipset::kInt10_70:
      if (r.ax != 0x7000 || r.bx != 0) return false;
      r.set_al(0x70);
      return true;
    case VideoChipset::kInt10_6F:
      if (r.ax != 0x6F00) return false;
      r.bx = 0x5637;
      return true;
    case VideoChipset::kInt10_BF:
      if (r.ax != 0xBF03) return false;
      r.set_cl(0x40);
      return true;
    default:
      return false;
  }
}

// The bits of an extended register that a program can write and read back (0: there is none).
uint8_t Video::ExtendedBits(Unit unit, uint8_t index) const {
  switch (profile_.chipset) {
    case VideoChipset::kPort3DE:
      return unit == Unit::kPort3DF && index == 0x11 ? 0xFF : 0;
    case VideoChipset::kCrtc2E:
      if (unit == Unit::kCrtc && index == 0x2E) return 0x03;
      return unit == Unit::kSeq && index == 0x06 ? 0x3F : 0;
    case VideoChipset::kSeq05:
      if (unit == Unit::kSeq && index == 0x05) return 0xFF;
      return unit == Unit::kSeq && index == 0x10 && extended_[0][0x05] == 0x01 ? 0xFF : 0;
    case VideoChipset::kGc09: {
      if (unit == Unit::kGc && index == 0x0F) return 0xFF;
      const bool unlocked = (extended_[1][0x0F] & 0x07) == 0x05;
      return unit == Unit::kGc && index == 0x09 && unlocked ? 0x7F : 0;
    }
    case VideoChipset::kCrtc33:
      return unit == Unit::kCrtc && index == 0x33 ? 0x0F : 0;
    case VideoChipset::kCrtc25:
      return unit == Unit::kCrtc && index == 0x25 ? 0x1F : 0;
    default:
      return 0;
  }
}

uint8_t Video::ExtendedIn(Unit unit, uint8_t index) const {
  const VideoChipset c = profile_.chipset;
  const auto u = static_cast<size_t>(unit);
  if (c == VideoChipset::kSeq0B && unit == Unit::kSeq && index == 0x0B) return 0x03;
  if ((c == VideoChipset::kGc0F21 || c == VideoChipset::kGc0F20) && unit == Unit::kGc &&
      index == 0x0F) {
    return static_cast<uint8_t>(extended_[u][index] | (c == VideoChipset::kGc0F21 ? 1 : 0));
  }
  if (c == VideoChipset::kSeq06Swap) {
    if (unit == Unit::kCrtc && index == 0x1F) return crtc_[0x0C] ^ 0xEA;
    if (unit == Unit::kSeq && index == 0x06) return extended_[u][index];
  }
  return extended_[u][index] & ExtendedBits(unit, index);
}

void Video::ExtendedOut(Unit unit, uint8_t index, uint8_t value) {
  const VideoChipset c = profile_.chipset;
  const auto u = static_cast<size_t>(unit);
  if ((c == VideoChipset::kGc0F21 || c == VideoChipset::kGc0F20) && unit == Unit::kGc &&
      index == 0x0F) {
    extended_[u][index] = value & 0xF0;
  } else if (c == VideoChipset::kSeq06Swap && unit == Unit::kSeq && index == 0x06) {
    extended_[u][index] = value == (crtc_[0x0C] ^ 0xEA) ? 1 : 0;
  } else if (const uint8_t bits = ExtendedBits(unit, index); bits != 0) {
    extended_[u][index] = value & bits;
  }
}

// --- The VGA's ports ------------------------------------------------------------------------

uint8_t Video::VgaIn(uint16_t port) {
  switch (port) {
    case 0x3C0:
      return attr_index_;
    case 0x3C1:
      return attribute(attr_index_);
    case 0x3C4:
      return seq_index_;
    case 0x3C5:
      return seq_index_ < Vga::kSeqRegisters ? vga_.sequencer(seq_index_)
                                             : ExtendedIn(Unit::kSeq, seq_index_);
    case 0x3C6:
      return dac_mask_;
    case 0x3C7:
      return dac_reading_ ? 0x03 : 0x00;
    case 0x3C8:
      return dac_write_;
    case 0x3C9: {
      const uint8_t value = dac_[dac_read_][dac_component_];
      if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_read_;
      }
      return value;
    }
    case 0x3CA:
      return 0x00;
    case 0x3CC:
      return misc_output_;
    case 0x3CE:
      return gc_index_;
    case 0x3CD:
      return profile_.chipset == VideoChipset::kCrtc33 || profile_.chipset == VideoChipset::kCrtc25
                 ? port3cd_
                 : 0xFF;
    case 0x3CF:
      return gc_index_ < Vga::kGcRegisters ? vga_.graphics(gc_index_)
                                           : ExtendedIn(Unit::kGc, gc_index_);
    case 0x3D4:
      return crtc_index_;
    case 0x3D5:
      return crtc_index_ < kCrtcRegisters ? crtc_[crtc_index_]
                                          : ExtendedIn(Unit::kCrtc, crtc_index_);
    case 0x3DE:
      return profile_.chipset == VideoChipset::kPort3DE ? port3de_index_ : 0xFF;
    case 0x3DF:
      return profile_.chipset == VideoChipset::kPort3DE ? ExtendedIn(Unit::kPort3DF, port3de_index_)
                                                        : 0xFF;
    default:
      return 0xFF;
  }
}

void Video::VgaOut(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C0:
      if (!attr_data_next_) {
        attr_index_ = value & 0x3F;
      } else if (const uint8_t index = attr_index_ & 0x1F; index < 16) {
        palette_[index] = value & 0x3F;
      } else if (index == 0x10) {
        attr_mode_ = value & 0xEF;
      } else if (index == 0x11) {
        overscan_ = value;
      } else if (index == 0x12) {
        attr_plane_enable_ = value & 0x0F;
      } else if (index == 0x13) {
        attr_panning_ = value & 0x0F;
      } else if (index == 0x14) {
        attr_colour_select_ = value & 0x0F;
      }
      attr_data_next_ = !attr_data_next_;
      return;
    case 0x3C2:
      misc_output_ = value & 0xEF;
      return;
    case 0x3C4:
      seq_index_ = value;
      return;
    case 0x3C5:
      if (seq_index_ < Vga::kSeqRegisters) {
        vga_.SetSequencer(seq_index_, value);
      } else {
        ExtendedOut(Unit::kSeq, seq_index_, value);
      }
      return;
    case 0x3CD:
      // The segment select register: all eight bits, or six on the chipset that finds it through
      // CRT controller index 25h.
      port3cd_ = profile_.chipset == VideoChipset::kCrtc25 ? (value & 0x3F) : value;
      return;
    case 0x3C6:
      dac_mask_ = value;
      return;
    case 0x3C7:
      dac_read_ = value;
      dac_component_ = 0;
      dac_reading_ = true;
      return;
    case 0x3C8:
      dac_write_ = value;
      dac_component_ = 0;
      dac_reading_ = false;
      return;
    case 0x3C9:
      dac_[dac_write_][dac_component_] = value & 0x3F;
      if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_write_;
      }
      return;
    case 0x3CE:
      gc_index_ = value;
      return;
    case 0x3CF:
      if (gc_index_ < Vga::kGcRegisters) {
        vga_.SetGraphics(gc_index_, value);
      } else {
        ExtendedOut(Unit::kGc, gc_index_, value);
      }
      return;
    case 0x3D4:
      crtc_index_ = value;
      return;
    case 0x3DE:
      port3de_index_ = value;
      return;
    case 0x3DF:
      ExtendedOut(Unit::kPort3DF, port3de_index_, value);
      return;
    case 0x3D5:
      if (crtc_index_ >= kCrtcRegisters) {
        ExtendedOut(Unit::kCrtc, crtc_index_, value);
        return;
      }
      if (crtc_index_ <= 7 && (crtc_[0x11] & kCrtcProtect) != 0) {
        // Only the line compare bit of the overflow register stays writable.
        if (crtc_index_ == 7) crtc_[7] = static_cast<uint8_t>((crtc_[7] & ~0x10) | (value & 0x10));
        return;
      }
      crtc_[crtc_index_] = value;
      return;
    default:
      return;
  }
}

// --- The speaker ----------------------------------------------------------------------------

uint8_t Video::PortIn(void* context, uint16_t port) {
  auto* v = static_cast<Video*>(context);
  switch (port) {
    case 0x42: {
      // The counter reads back as its reload value.
      uint16_t count = static_cast<uint16_t>(v->divisor_);
      bool high = v->pit_access_ == 2 || (v->pit_access_ == 3 && v->pit_read_high_next_);
      if (v->pit_access_ == 3) v->pit_read_high_next_ = !v->pit_read_high_next_;
      return static_cast<uint8_t>(high ? count >> 8 : count);
    }
    case 0x61: {
      v->refresh_toggle_ = !v->refresh_toggle_;
      uint8_t value = v->port61_ & 0x0F;
      if (v->refresh_toggle_) value |= 0x10;
      if (v->sounding_ && v->refresh_toggle_) value |= 0x20;
      return value;
    }
    case 0x3BA:
    case 0x3DA:
      // Input status: retrace (bits 0 and 3) on every other read. The read also sets the
      // attribute controller's flip-flop to its index.
      v->status_toggle_ = !v->status_toggle_;
      v->attr_data_next_ = false;
      return v->status_toggle_ ? 0x09 : 0x00;
    default:
      return v->is_vga() ? v->VgaIn(port) : 0xFF;
  }
}

void Video::PortOut(void* context, uint16_t port, uint8_t value) {
  auto* v = static_cast<Video*>(context);
  switch (port) {
    case 0x43: {
      // Only channel 2 is the speaker's; the timer channel runs from the machine's clock.
      if ((value >> 6) != 2) return;
      uint8_t access = (value >> 4) & 3;
      if (access == 0) return;  // counter latch
      v->EndTone();
      v->pit_access_ = access;
      v->pit_mode_ = (value >> 1) & 7;
      v->pit_high_next_ = false;
      v->pit_read_high_next_ = false;
      v->pit_loaded_ = false;
      v->UpdateTone();
      return;
    }
    case 0x42: {
      uint32_t count;
      if (v->pit_access_ == 1) {
        count = value;
      } else if (v->pit_access_ == 2) {
        count = uint32_t{value} << 8;
      } else if (!v->pit_high_next_) {
        v->pit_low_ = value;
        v->pit_high_next_ = true;
        return;
      } else {
        count = v->pit_low_ | (uint32_t{value} << 8);
        v->pit_high_next_ = false;
      }
      v->EndTone();
      v->divisor_ = count == 0 ? 65536 : count;
      v->pit_loaded_ = true;
      v->UpdateTone();
      return;
    }
    case 0x61:
      v->port61_ = value;
      v->UpdateTone();
      return;
    default:
      if (v->is_vga()) v->VgaOut(port, value);
      return;
  }
}

void Video::UpdateTone() {
  bool should = (port61_ & 3) == 3 && pit_loaded_ && (pit_mode_ == 3 || pit_mode_ == 7);
  if (should == sounding_) return;
  if (!should) {
    EndTone();
    return;
  }
  if (tones_.size() >= kMaxTones) tones_.erase(tones_.begin());
  tones_.push_back(
      {(kPitHz + divisor_ / 2) / divisor_, divisor_, machine_.clock().NowMicros(), 0, true});
  sounding_ = true;
}

void Video::EndTone() {
  if (!sounding_) return;
  sounding_ = false;
  Tone& t = tones_.back();
  t.duration_us = machine_.clock().NowMicros() - t.start_us;
  t.sounding = false;
}

// The teletype's bell: the BIOS programs channel 2 for 896 Hz and sounds it for 31/64 of a
// second. The machine does not hold the program for that time; the tone is recorded whole.
void Video::Bell() {
  EndTone();
  pit_access_ = 3;
  pit_mode_ = 3;
  pit_high_next_ = false;
  divisor_ = kBellDivisor;
  pit_loaded_ = true;
  if (tones_.size() >= kMaxTones) tones_.erase(tones_.begin());
  tones_.push_back({(kPitHz + kBellDivisor / 2) / kBellDivisor, kBellDivisor,
                    machine_.clock().NowMicros(), kBellMicros, false});
  UpdateTone();
}

}  // namespace machine
