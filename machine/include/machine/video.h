// The video adapter and its BIOS: the int 10h text services (modes 0 to 3 and 7, 25, 43 and 50
// lines through the ROM fonts, cursor, pages, scrolling, character output, the teletype), the
// palette and DAC state, the display combination and functionality information, and a VESA BIOS
// whose text and 256-colour graphics modes come from a profile. Text memory is arena memory at
// B800:0000 (colour modes) and B000:0000 (monochrome mode 7); the BIOS data area mirrors the
// state as on the PC.
//
// Graphics: mode 13h (AH=00h) and the VESA 256-colour modes (AX=4F02h) draw into video memory, a
// linear framebuffer of one byte a pixel held beside the arena. A program sees it through the
// 64 KB window at A000:0000, which is arena memory: moving the window (AX=4F05h, or the window
// function the mode information names, called far) writes the window's bytes back to the
// framebuffer and fills it from the new position. Window A and B both lie at A000h; the arena
// shows window A's position when the profile has window A, else window B's. Every move is
// counted, so that tests can hold a drawing routine to its bank switches.
//
// Mode 12h (640x480, 16 colours) and the 800x600 16-colour mode of the profile's SVGA chipset
// (machine/videoprofile.h, which also lists the registers and answers of each chipset) are planar
// (machine/vga.h): its memory is the VGA's four planes, reached only through ReadMemory and
// WriteMemory, which pass every access through the latches and the graphics controller as the card
// does (as they pass the text window at B800h through the bank of a chipset that has one). The
// VGA's registers answer at their ports: attribute controller 3C0h/3C1h (its index/data flip-flop
// reset by a read of 3DAh), miscellaneous output 3C2h/3CCh, sequencer 3C4h/3C5h, DAC 3C6h to 3C9h,
// feature control 3CAh, graphics controller 3CEh/3CFh and CRT controller 3D4h/3D5h (registers 0 to
// 7 write-protected while bit 7 of register 11h is set, as on the card). The graphics screen of a
// planar mode is each pixel's colour through the attribute palette, so that it reads as a
// 256-colour screen does.
//
// The PC speaker lives here too: PIT channel 2 (ports 42h and 43h) and the speaker bits 0 and 1
// of port 61h. No sound is made; every tone is recorded (frequency, start, duration) so that a
// test can see what would have been heard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/arena.h"
#include "machine/regs.h"
#include "machine/vga.h"
#include "machine/videoprofile.h"

namespace machine {

class Machine;

// The graphics screen as the adapter shows it (Video::ReadGraphics).
struct GraphicsScreen {
  uint8_t bios_mode = 0;   // 12h, 13h, or the VESA mode's BIOS data area byte
  uint16_t vesa_mode = 0;  // 0 for mode 13h
  uint16_t width = 0, height = 0;
  uint32_t bytes_per_line = 0;
  // `height` rows of `bytes_per_line` bytes, a DAC register a pixel, valid until the next int 10h
  // call, mode change or video memory write.
  const uint8_t* pixels = nullptr;
  const uint8_t (*dac)[3] = nullptr;  // 256 registers, 6 bits a component, red, green, blue
};

class Video {
 public:
  explicit Video(Machine& machine);
  ~Video();
  Video(const Video&) = delete;
  Video& operator=(const Video&) = delete;

  // Replaces the adapter with one of `profile` and starts it as at power-on (mode 3, or mode 7
  // on a monochrome adapter or monitor). The speaker record is kept.
  void SetProfile(const VideoProfile& profile);
  const VideoProfile& profile() const { return profile_; }

  // The current mode as the adapter holds it (the BIOS data area mirrors it).
  uint8_t mode() const { return mode_; }
  uint16_t vesa_mode() const { return vesa_mode_; }  // 0 unless an extended mode is set
  uint16_t columns() const { return columns_; }
  uint16_t rows() const { return rows_; }
  uint8_t char_height() const { return char_height_; }
  uint16_t scan_lines() const { return scan_lines_; }
  uint16_t page_size() const { return page_size_; }
  uint8_t pages() const;
  // Linear address and size of the current mode's text memory.
  uint32_t text_base() const;
  uint32_t text_size() const;
  bool blink() const { return blink_; }  // false: bit 7 of an attribute is background intensity

  uint8_t palette(int reg) const { return palette_[reg & 15]; }
  uint8_t overscan() const { return overscan_; }
  // DAC register `reg`, 6 bits a component, red, green, blue.
  void Dac(int reg, uint8_t rgb[3]) const;

  // Graphics. Whether a graphics mode is set; its screen, with the window's bytes written back to
  // the framebuffer first (false, and `screen` cleared, in a text mode).
  bool graphics() const { return graphics_.width != 0; }
  bool ReadGraphics(GraphicsScreen* screen);
  // Video memory as the processor reaches it: in a planar mode the graphics controller's memory
  // map (64 KB from A000:0000 after a mode set) leads to the planes; every other address is the
  // arena's. The 16-bit forms access the lower address first. Each call is a delivery point, as
  // a port access is.
  uint8_t ReadMemory(FarPtr at);
  void WriteMemory(FarPtr at, uint8_t value);
  uint16_t ReadMemory16(FarPtr at);
  void WriteMemory16(FarPtr at, uint16_t value);
  // Runs of `count` byte accesses from `at` up (the offset wrapping within the segment), each
  // call one delivery point: reads into `out` (`rep movsb` from video memory), writes of one
  // value (`rep stosb`), writes of `values` (`rep movsb` to video memory), and each byte read and
  // written back ANDed with `mask` (a loop of `and` over video memory). Each gives the result of
  // the same byte accesses made one after another, latches included.
  void ReadMemoryRun(FarPtr at, uint8_t* out, uint32_t count);
  void WriteMemoryRun(FarPtr at, uint8_t value, uint32_t count);
  void WriteMemoryRun(FarPtr at, const uint8_t* values, uint32_t count);
  void AndMemoryRun(FarPtr at, uint8_t mask, uint32_t count);
  // The VGA's planes and registers, for tests and front ends that look at the card.
  const Vga& vga() const { return vga_; }
  bool planar() const { return planar_; }
  uint8_t crtc(uint8_t index) const { return index < kCrtcRegisters ? crtc_[index] : 0; }
  uint8_t attribute(uint8_t index) const;

  // The far address of the window function (0000:0000 when the profile has none).
  FarPtr window_function() const;
  // Moves of window 0 (A) or 1 (B) since the last ClearWindowMoves, by either path, and how many
  // of them came through the window function.
  uint64_t window_moves(int window) const { return window_moves_[window & 1]; }
  uint64_t window_function_moves() const { return window_function_moves_; }
  void ClearWindowMoves();

  // The speaker. A tone sounds while PIT channel 2 runs in square-wave mode with a divisor and
  // both speaker bits of port 61h are set; the BIOS bell (teletype character 7) is a tone of its
  // own. `duration_us` is 0 while the tone still sounds.
  struct Tone {
    uint32_t frequency_hz;  // 1193180 / divisor, rounded
    uint32_t divisor;       // 1 to 65536
    uint64_t start_us;      // machine time
    uint64_t duration_us;
    bool sounding;
  };
  const std::vector<Tone>& tones() const { return tones_; }
  void ClearTones() { tones_.clear(); }
  bool speaker_sounding() const { return sounding_; }

 private:
  struct ModeDesc;
  static void Int10(void* context, Regs& regs);
  static uint8_t PortIn(void* context, uint16_t port);
  static void PortOut(void* context, uint16_t port, uint8_t value);

  void Service(Regs& r);
  void PowerOn();
  void WriteRom();
  bool FindStandardMode(uint8_t mode, ModeDesc* out) const;
  const VideoTextMode* FindExtended(uint8_t bios_mode, uint16_t vesa_mode) const;
  bool ExtendedDesc(const VideoTextMode& t, ModeDesc* out) const;
  void ApplyMode(const ModeDesc& d, bool clear);
  void LoadFont(uint8_t height);
  void LoadDefaultColours();
  void WriteBdaGeometry();
  uint32_t PageBase(uint8_t page) const;
  void CursorOf(uint8_t page, uint8_t* row, uint8_t* column) const;
  void SetCursorOf(uint8_t page, uint8_t row, uint8_t column);
  void ScrollWindow(bool up, Regs& r);
  void WriteCharacters(Regs& r, bool with_attribute);
  void Teletype(uint8_t c, uint8_t page);
  void PaletteService(Regs& r);
  void FunctionalityInfo(Regs& r);
  void VesaService(Regs& r);
  void VesaModeInfo(Regs& r);
  void VesaSetMode(Regs& r);
  void MoveWindow(Regs& r, bool through_function);
  static void WindowFunction(void* context, Regs& regs);
  const VideoGraphicsMode* FindGraphics(uint16_t vesa_mode) const;
  bool Listable(const VideoGraphicsMode& g) const;
  uint32_t video_memory_bytes() const;
  void ApplyGraphicsMode(uint8_t bios_mode, const VideoGraphicsMode& g, bool clear,
                         bool planar = false);
  void LoadCardRegisters();
  bool MapPlanar(FarPtr at, uint16_t* offset) const;
  bool MapPlanarRun(FarPtr at, uint32_t count, uint16_t* offset) const;
  template <class Whole, class Each>
  void MemoryRun(FarPtr at, uint32_t count, Whole whole, Each each);
  uint8_t MemoryIn(FarPtr at);
  void MemoryOut(FarPtr at, uint8_t value);
  void DrawPlanarView();
  uint8_t VgaIn(uint16_t port);
  void VgaOut(uint16_t port, uint8_t value);
  bool ChipsetModeSet(const Regs& r);
  bool ChipsetService(Regs& r);
  enum class Unit : uint8_t { kSeq, kGc, kCrtc, kPort3DF };
  uint8_t ExtendedBits(Unit unit, uint8_t index) const;
  uint8_t ExtendedIn(Unit unit, uint8_t index) const;
  void ExtendedOut(Unit unit, uint8_t index, uint8_t value);
  uint32_t BankedText(uint32_t linear) const;
  void LeaveGraphics();
  void FlushWindow();
  void LoadWindow();
  uint32_t WindowOffset(uint16_t position) const;
  int mapped_window() const { return profile_.window_a ? 0 : 1; }
  uint8_t DisplayCombination() const;
  bool is_vga() const { return profile_.adapter == VideoAdapter::kVga; }
  bool is_ega_or_vga() const {
    return profile_.adapter == VideoAdapter::kEga || profile_.adapter == VideoAdapter::kVga;
  }

  // Speaker.
  void Bell();
  void UpdateTone();
  void EndTone();

  Machine& machine_;
  VideoProfile profile_;

  uint8_t mode_ = 3;
  uint16_t vesa_mode_ = 0;
  bool mono_mode_ = false;
  uint16_t columns_ = 80, rows_ = 25;
  uint8_t char_height_ = 16;
  uint16_t scan_lines_ = 400;
  uint16_t page_size_ = 4096;
  uint8_t scan_select_ = 2;  // VGA: lines of the next mode set (0: 200, 1: 350, 2: 400)
  uint16_t window_position_[2] = {};
  bool blink_ = true;
  uint8_t palette_[16] = {};
  uint8_t overscan_ = 0;
  uint8_t dac_[256][3] = {};

  // Graphics: the mode set (width 0 in a text mode), video memory, and the framebuffer offset
  // whose 64 KB the arena's window holds.
  GraphicsScreen graphics_;
  std::vector<uint8_t> framebuffer_;
  uint32_t mapped_offset_ = 0;
  uint64_t window_moves_[2] = {};
  uint64_t window_function_moves_ = 0;

  // The VGA: planes and latches, the planar mode flag, and the registers the video model keeps
  // beside the planes' (the palette registers and the overscan are `palette_` and `overscan_`).
  static constexpr int kCrtcRegisters = 25;
  Vga vga_;
  bool planar_ = false;
  uint8_t seq_index_ = 0, gc_index_ = 0, crtc_index_ = 0;
  uint8_t crtc_[kCrtcRegisters] = {};
  uint8_t misc_output_ = 0x67;
  uint8_t attr_index_ = 0;
  bool attr_data_next_ = false;
  uint8_t attr_mode_ = 0x0C, attr_plane_enable_ = 0x0F, attr_panning_ = 0, attr_colour_select_ = 0;
  uint8_t dac_write_ = 0, dac_read_ = 0, dac_component_ = 0, dac_mask_ = 0xFF;
  bool dac_reading_ = false;
  // The chipset's registers beyond the VGA's, by unit and index, and its port 3CDh.
  uint8_t extended_[4][256] = {};
  uint8_t port3cd_ = 0, port3de_index_ = 0;

  // PIT channel 2 and port 61h.
  uint8_t pit_access_ = 3;  // 1 low byte, 2 high byte, 3 low then high
  uint8_t pit_mode_ = 0;
  bool pit_high_next_ = false;
  bool pit_read_high_next_ = false;
  uint16_t pit_low_ = 0;
  bool pit_loaded_ = false;
  uint32_t divisor_ = 65536;
  uint8_t port61_ = 0;
  bool refresh_toggle_ = false;
  bool status_toggle_ = false;
  bool sounding_ = false;
  std::vector<Tone> tones_;
};

}  // namespace machine
