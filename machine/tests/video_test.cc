/*
 * Checks the emulated PC's display and speaker from the outside: it issues INT 10h calls or port
 * writes, then compares registers, the BIOS data area, text memory and the accessors of the Video
 * object with expected values. A test that needs a machine builds its own, and the table-driven
 * ones build a fresh one for each case, so no mode, font or palette leaks from one to the next.
 * Where a case needs another adapter, SetProfile runs before the calls under test, since it also
 * puts the adapter into its starting text mode and clears the text memory. The later tests read
 * the same state back through ReadTextScreen and DumpTextScreen, which work from what those BIOS
 * calls left in the arena.
 */
#include "machine/video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/cp437.h"
#include "machine/machine.h"
#include "machine/screendump.h"
#include "machine/textscreen.h"
#include "machinetest.h"

namespace machine {
namespace {

// A block of conventional memory for the records the BIOS fills.
FarPtr Buffer(Machine& m) {
  // The check has to be an EXPECT: a gtest ASSERT returns without a value and so cannot stand in a
  // function that returns a FarPtr. The block starts at offset 0 of its segment, so callers reach
  // sub-buffers by adding small offsets.
  uint16_t seg = 0, largest = 0;
  EXPECT_EQ(m.memory().Allocate(64, 0xFFFF, &seg, &largest), 0);
  return FarPtr{seg, 0};
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Fields not set here keep the defaults of VideoProfile. A test that depends on memory size, the
// VESA switch or the mode tables sets those itself before calling SetProfile.
VideoProfile Profile(VideoAdapter adapter, bool mono) {
  VideoProfile p;
  p.adapter = adapter;
  p.monochrome_display = mono;
  return p;
}

// What the BIOS data area says of the screen.
struct Bda {
  uint8_t mode;
  uint16_t columns;
  // One less than the number of rows, so 24 means 25 rows. Adapters without a row count leave 0
  // here.
  uint8_t last_row;
  // Bytes from one page to the next, not the bytes shown. In the text modes below it is the screen
  // rounded up to a multiple of 2048: 80 x 25 x 2 = 4000 becomes 4096, and 132 x 43 x 2 = 11352
  // becomes 12288.
  uint16_t page_size;
  uint16_t char_height;
  uint16_t cursor;  // start line high, end line low
};

// The reads are listed in the order of Bda's fields, because the aggregate is filled by position;
// a field moved in the struct must move here too. The word at 460h holds the cursor's end line in
// its low byte and the start line at 461h in its high byte.
Bda ReadBda(Machine& m) {
  Arena& a = m.arena();
  return Bda{a.Read8(0x449),  a.Read16(0x44A), a.Read8(0x484),
             a.Read16(0x44C), a.Read16(0x485), a.Read16(0x460)};
}

// EXPECT rather than ASSERT, so one failing case reports every field that differs, each tagged
// with the name of the case.
void ExpectBda(Machine& m, const Bda& want, const std::string& what) {
  Bda got = ReadBda(m);
  EXPECT_EQ(got.mode, want.mode) << what;
  EXPECT_EQ(got.columns, want.columns) << what;
  EXPECT_EQ(got.last_row, want.last_row) << what;
  EXPECT_EQ(got.page_size, want.page_size) << what;
  EXPECT_EQ(got.char_height, want.char_height) << what;
  EXPECT_EQ(got.cursor, want.cursor) << what;
}

TEST(VideoBios, EachAdapterStartsInItsTextMode) {
  struct Case {
    const char* name;
    VideoAdapter adapter;
    bool mono;
    Bda bda;
    uint16_t crtc, equipment_bits;
    uint32_t base, size;
    // Follows from the memory size and the page size: 32768 / 4096 = 8 for EGA and VGA, 16384 /
    // 4096 = 4 for the CGA, 4096 / 4096 = 1 for the MDA.
    uint8_t pages;
  };
  const Case cases[] = {
      {"VGA colour",
       VideoAdapter::kVga,
       false,
       {3, 80, 24, 4096, 16, 0x0607},
       0x3D4,
       0x20,
       0xB8000,
       32768,
       8},
      {"VGA monochrome",
       VideoAdapter::kVga,
       true,
       {7, 80, 24, 4096, 16, 0x0B0C},
       0x3B4,
       0x30,
       0xB0000,
       32768,
       8},
      {"EGA colour",
       VideoAdapter::kEga,
       false,
       {3, 80, 24, 4096, 14, 0x0607},
       0x3D4,
       0x20,
       0xB8000,
       32768,
       8},
      {"EGA monochrome",
       VideoAdapter::kEga,
       true,
       {7, 80, 24, 4096, 14, 0x0B0C},
       0x3B4,
       0x30,
       0xB0000,
       32768,
       8},
      // The MDA and CGA BIOS keep no row count or character height.
      {"CGA",
       VideoAdapter::kCga,
       false,
       {3, 80, 0, 4096, 0, 0x0607},
       0x3D4,
       0x20,
       0xB8000,
       16384,
       4},
      {"MDA",
       VideoAdapter::kMda,
       false,
       {7, 80, 0, 4096, 0, 0x0B0C},
       0x3B4,
       0x30,
       0xB0000,
       4096,
       1},
  };
  for (const Case& c : cases) {
    Machine m(Virtual());
    Int10(m, 0x1201, 0x30);  // leaves a trace in the VGA's BIOS data area
    // Planted before the profile changes, so that the blank expected at the base further down
    // proves that SetProfile clears the memory.
    m.arena().Write8(c.base, 'x');
    m.video().SetProfile(Profile(c.adapter, c.mono));
    // A VGA gives 11h in colour and 11h | 6 = 17h in monochrome. The other adapters must read 0,
    // which also shows that the trace left by the earlier call is wiped when the profile changes.
    EXPECT_EQ(m.arena().Read8(0x489), c.adapter == VideoAdapter::kVga ? 0x11 | (c.mono ? 6 : 0) : 0)
        << c.name;
    ExpectBda(m, c.bda, c.name);
    EXPECT_EQ(m.arena().Read16(0x463), c.crtc) << c.name;
    EXPECT_EQ(m.arena().Read16(0x410) & 0x30, c.equipment_bits) << c.name;
    EXPECT_EQ(m.video().text_base(), c.base) << c.name;
    EXPECT_EQ(m.video().text_size(), c.size) << c.name;
    EXPECT_EQ(m.video().pages(), c.pages) << c.name;
    // 0720h is a space with attribute 07h. Looking at the first cell and at the last one, 2 bytes
    // before the end, shows that the whole size was cleared and not just the visible page.
    EXPECT_EQ(m.arena().Read16(c.base), 0x0720) << c.name;
    EXPECT_EQ(m.arena().Read16(c.base + c.size - 2), 0x0720) << c.name;
  }
}

// Rows come from the scan lines divided by the character height, rounded down: 350 / 8 gives 43,
// 400 / 14 gives 28, 350 / 16 gives 21. The table holds one less, as the BIOS data area does.
TEST(VideoBios, ModeSetsAndFontLoadsLeaveTheBiosDataArea) {
  struct Call {
    uint16_t ax, bx;
  };
  struct Case {
    const char* name;
    // Run in order on one machine. The choice of scan lines (AX=12xxh, BL=30h) comes before the
    // mode set that applies it, and a font load comes after the mode set, which would otherwise
    // bring back the mode's own font.
    std::vector<Call> calls;
    Bda bda;
    uint8_t vga_flags;  // 0040:0089
  };
  const Case cases[] = {
      {"mode 3", {{0x0003, 0}}, {3, 80, 24, 4096, 16, 0x0607}, 0x11},
      {"mode 1", {{0x0001, 0}}, {1, 40, 24, 2048, 16, 0x0607}, 0x11},
      {"mode 7 on a VGA", {{0x0007, 0}}, {7, 80, 24, 4096, 16, 0x0B0C}, 0x11},
      {"200 lines", {{0x1200, 0x30}, {0x0003, 0}}, {3, 80, 24, 4096, 8, 0x0607}, 0x81},
      {"350 lines, 8x8 font: 43 rows",
       {{0x1201, 0x30}, {0x0003, 0}, {0x1112, 0}},
       {3, 80, 42, 8192, 8, 0x0607},
       0x01},
      {"400 lines, 8x8 font: 50 rows",
       {{0x1202, 0x30}, {0x0003, 0}, {0x1112, 0}},
       {3, 80, 49, 8192, 8, 0x0607},
       0x11},
      {"400 lines, 8x14 font: 28 rows",
       {{0x0003, 0}, {0x1111, 0}},
       {3, 80, 27, 6144, 14, 0x0B0C},
       0x11},
      {"350 lines, 8x16 font: 21 rows",
       {{0x1201, 0x30}, {0x0003, 0}, {0x1114, 0}},
       {3, 80, 20, 4096, 16, 0x0D0E},
       0x01},
      {"font load without recalculation", {{0x1102, 0}}, {3, 80, 24, 4096, 16, 0x0607}, 0x11},
      {"VESA 108h", {{0x4F02, 0x108}}, {0x58, 80, 59, 10240, 8, 0x0607}, 0x11},
      {"VESA 109h", {{0x4F02, 0x109}}, {0x55, 132, 24, 8192, 16, 0x0D0E}, 0x11},
      {"VESA 10Ah", {{0x4F02, 0x10A}}, {0x54, 132, 42, 12288, 8, 0x0607}, 0x11},
      {"VESA 10Ch", {{0x4F02, 0x10C}}, {0x57, 132, 59, 16384, 8, 0x0607}, 0x11},
      {"extended mode by its BIOS number", {{0x0054, 0}}, {0x54, 132, 42, 12288, 8, 0x0607}, 0x11},
      {"a planar graphics mode other than 12h is not there",
       {{0x0001, 0}, {0x0010, 0}},
       {1, 40, 24, 2048, 16, 0x0607},
       0x11},
      {"mode 12h: 80x30 cells of 8x16 over 38400 bytes a plane",
       {{0x0012, 0}},
       {0x12, 80, 29, 38400, 16, 0},
       0x11},
      {"VESA linear buffer refused", {{0x4F02, 0x4109}}, {3, 80, 24, 4096, 16, 0x0607}, 0x11},
  };
  for (const Case& c : cases) {
    Machine m(Virtual());
    for (const Call& call : c.calls) Int10(m, call.ax, call.bx);
    ExpectBda(m, c.bda, c.name);
    EXPECT_EQ(m.arena().Read8(0x489), c.vga_flags) << c.name;
    // The Video object and the BIOS data area each report the height, and they must agree after
    // every mode set and font load: last row 42 goes with 43 rows.
    EXPECT_EQ(m.video().rows(), c.bda.last_row + 1) << c.name;
  }
}

TEST(VideoBios, ModeSetClearsTextMemoryUnlessBit7IsSet) {
  Machine m(Virtual());
  m.arena().Write16(0xB8000, 0x1E41);
  // The last cell of the 32 KB window: B8000h + 8000h - 2 = BFFFEh. It lies far beyond the visible
  // page, so the later check covers all pages.
  m.arena().Write16(0xBFFFE, 0x1E42);
  // 83h is mode 3 with bit 7 set. The bit asks for memory to be kept and is mirrored in bit 7 of
  // 0040:0087, where the next plain mode set clears it again.
  Int10(m, 0x0083);
  EXPECT_EQ(m.arena().Read16(0xB8000), 0x1E41);
  EXPECT_EQ(m.arena().Read8(0x487) & 0x80, 0x80);
  Int10(m, 0x0003);
  EXPECT_EQ(m.arena().Read16(0xB8000), 0x0720);
  EXPECT_EQ(m.arena().Read16(0xBFFFE), 0x0720);
  EXPECT_EQ(m.arena().Read8(0x487) & 0x80, 0);
}

TEST(VideoBios, ModesTheAdapterLacksAreIgnored) {
  struct Case {
    VideoAdapter adapter;
    bool mono;
    uint8_t mode;
    // A refused mode leaves the adapter's starting mode, 3 or 7, in place. The last case is the
    // counterpart: a CGA does have mode 1, so there the mode changes.
    uint8_t mode_after;
  };
  const Case cases[] = {
      {VideoAdapter::kMda, false, 3, 7},    {VideoAdapter::kCga, false, 7, 3},
      {VideoAdapter::kEga, false, 7, 3},    {VideoAdapter::kEga, true, 3, 7},
      {VideoAdapter::kEga, false, 0x55, 3},  // extended modes are the VGA's
      {VideoAdapter::kCga, false, 1, 1},
  };
  for (const Case& c : cases) {
    Machine m(Virtual());
    m.video().SetProfile(Profile(c.adapter, c.mono));
    // The mode fits in AL, which leaves AH 0, the mode set function. The result is checked in the
    // BIOS data area and in the Video object, so a refusal must leave both untouched.
    Int10(m, c.mode);
    EXPECT_EQ(m.arena().Read8(0x449), c.mode_after) << int(c.mode);
    EXPECT_EQ(m.video().mode(), c.mode_after) << int(c.mode);
  }
}

TEST(VideoBios, CursorPagesAndModeQuery) {
  Machine m(Virtual());
  Int10(m, 0x0200, 0x0200, 0, 0x0304);  // page 2: row 3, column 4
  // Each page has a cursor word at 450h + 2 x page, column in the low byte and row in the high
  // byte; page 2 is therefore at 454h.
  EXPECT_EQ(m.arena().Read8(0x454), 4);
  EXPECT_EQ(m.arena().Read8(0x455), 3);
  Regs r = Int10(m, 0x0300, 0x0200);
  EXPECT_EQ(r.dx, 0x0304);
  EXPECT_EQ(r.cx, 0x0607);
  // Moving the cursor of page 2 must not disturb that of page 0.
  EXPECT_EQ(Int10(m, 0x0300, 0x0000).dx, 0x0000);

  Int10(m, 0x0502);
  EXPECT_EQ(m.arena().Read8(0x462), 2);
  // The start of the active page within text memory: 2 x 4096 = 8192.
  EXPECT_EQ(m.arena().Read16(0x44E), 8192);
  Int10(m, 0x0508);  // there are 8 pages
  EXPECT_EQ(m.arena().Read8(0x462), 2);
  r = Int10(m, 0x0F00);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 80);
  EXPECT_EQ(r.bh(), 2);

  Int10(m, 0x0100, 0, 0x0D0E);
  EXPECT_EQ(m.arena().Read8(0x461), 0x0D);
  EXPECT_EQ(m.arena().Read8(0x460), 0x0E);
  // The shape is shared by all pages, unlike the position, so asking about page 5 returns the
  // shape just set.
  EXPECT_EQ(Int10(m, 0x0300, 0x0500).cx, 0x0D0E);

  // An MDA has one page.
  m.video().SetProfile(Profile(VideoAdapter::kMda, false));
  Int10(m, 0x0501);
  EXPECT_EQ(m.arena().Read8(0x462), 0);
}

// Reads the whole screen again on each call, so it sees the latest writes and follows the current
// width: row 1, column 2 in a 40-column mode is cell 42. The result has the attribute in the high
// byte and the character in the low byte. The index is not checked, so row and column must lie on
// the screen.
uint16_t CellAt(Machine& m, int row, int column) {
  TextScreen s;
  ReadTextScreen(m.arena(), &s);
  return s.cells[static_cast<size_t>(row) * s.columns + column];
}

// 40 x 25 with row r filled with the letter 'A' + r, attribute 07h.
void LetterRows(Machine& m) {
  // The mode set gives the 40 columns that the fill count relies on. Function 09h does not move
  // the cursor, so each row needs its own cursor call, with the row in DH. The last row, 24, gets
  // 'Y' (59h).
  Int10(m, 0x0001);
  for (int row = 0; row < 25; ++row) {
    Int10(m, 0x0200, 0, 0, static_cast<uint16_t>(row << 8));
    Int10(m, static_cast<uint16_t>(0x0900 | ('A' + row)), 0x0007, 40);
  }
}

// Tracing the first case: row 1 takes the letter of row 3, 'D' (44h), row 2 that of row 4, and
// rows 3 and 4 become spaces with attribute 1Fh. Several probes sit just outside the window to
// show that its neighbours stay as they were.
TEST(VideoBios, ScrollsMoveTheWindowAndFillWithTheAttribute) {
  struct Probe {
    int row, column;
    uint16_t cell;
  };
  struct Case {
    const char* name;
    // AH picks the direction (6 up, 7 down) and AL the number of lines; BH is the fill attribute.
    // CX is the top left corner and DX the bottom right, row in the high byte and column in the
    // low byte.
    uint16_t ax, bx, cx, dx;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"up 2 in rows 1-4, columns 5-9",
       0x0602,
       0x1F00,
       0x0105,
       0x0409,
       {{1, 5, 0x0744},
        {2, 9, 0x0745},
        {3, 5, 0x1F20},
        {4, 9, 0x1F20},
        {1, 4, 0x0742},
        {1, 10, 0x0742},
        {5, 5, 0x0746},
        {0, 5, 0x0741}}},
      {"down 1 in rows 1-4, columns 5-9",
       0x0701,
       0x4F00,
       0x0105,
       0x0409,
       {{1, 5, 0x4F20}, {2, 5, 0x0742}, {4, 9, 0x0744}, {5, 9, 0x0746}, {0, 9, 0x0741}}},
      {"AL 0 clears the window",
       0x0600,
       0x7000,
       0x0000,
       0x0101,
       {{0, 0, 0x7020}, {1, 1, 0x7020}, {0, 2, 0x0741}, {2, 0, 0x0743}}},
      {"lines beyond the window clear it",
       0x0763,
       0x7000,
       0x0000,
       0x0101,
       {{0, 0, 0x7020}, {1, 1, 0x7020}, {2, 1, 0x0743}}},
      {"edges beyond the screen are its edges",
       0x0601,
       0x0700,
       0x0000,
       0xFFFF,
       {{0, 0, 0x0742}, {23, 39, 0x0759}, {24, 39, 0x0720}}},
      {"an inverted window does nothing",
       0x0601,
       0x7000,
       0x0505,
       0x0404,
       {{4, 4, 0x0745}, {5, 5, 0x0746}}},
  };
  for (const Case& c : cases) {
    Machine m(Virtual());
    // The letters are laid down anew for each case, since every probe is worked out from the
    // unscrolled pattern.
    LetterRows(m);
    Int10(m, c.ax, c.bx, c.cx, c.dx);
    for (const Probe& p : c.probes) {
      EXPECT_EQ(CellAt(m, p.row, p.column), p.cell) << c.name << " at " << p.row << "," << p.column;
    }
  }
}

TEST(VideoBios, CharacterWritesRunAlongTheRowsAndStopAtThePageEnd) {
  Machine m(Virtual());
  Int10(m, 0x0001);
  Int10(m, 0x0200, 0, 0, 0x0026);  // row 0, column 38
  // Five copies from column 38 fill columns 38 and 39 of row 0, then columns 0 to 2 of row 1;
  // column 3 is the first cell left alone.
  Int10(m, 0x0941, 0x001E, 5);
  EXPECT_EQ(CellAt(m, 0, 38), 0x1E41);
  EXPECT_EQ(CellAt(m, 1, 2), 0x1E41);
  EXPECT_EQ(CellAt(m, 1, 3), 0x0720);
  EXPECT_EQ(m.arena().Read16(0x450), 0x0026);  // the cursor stays

  Int10(m, 0x0200, 0, 0, 0x0100);
  // BL holds 70h, yet the cells keep attribute 1Eh from the earlier write. Two copies cover
  // columns 0 and 1, so column 2 still shows the 'A'.
  Int10(m, 0x0A62, 0x0070, 2);  // characters only
  EXPECT_EQ(CellAt(m, 1, 0), 0x1E62);
  EXPECT_EQ(CellAt(m, 1, 2), 0x1E41);

  // 100 copies from row 24, column 38 stop after the last cell of the page.
  m.arena().Write16(0xB8000 + 2048, 0x1234);  // first cell of page 1
  Int10(m, 0x0200, 0, 0, 0x1826);
  Int10(m, 0x095A, 0x0070, 100);
  EXPECT_EQ(CellAt(m, 24, 39), 0x705A);
  // A page of 40 x 25 cells takes 2000 bytes but pages lie 2048 apart. This checks the gap between
  // them, and the next line the first cell of page 1, so an overrun of either length is caught.
  EXPECT_EQ(m.arena().Read16(0xB8000 + 2000), 0x0720);  // past the 1000 cells of page 0
  EXPECT_EQ(m.arena().Read16(0xB8000 + 2048), 0x1234);
  // The cursor has stayed at row 24, column 38, so function 08h reads back the first of the
  // copies.
  EXPECT_EQ(Int10(m, 0x0800).ax, 0x705A);
}

TEST(VideoBios, TeletypeWrapsScrollsAndRings) {
  Machine m(Virtual());
  Int10(m, 0x0001);
  // The backspace moves the cursor back over the 'b' without erasing it, and 'C' then overwrites
  // it. After CR and LF the 'X' lands in row 1, column 0, leaving the cursor at 0101h. The
  // characters are plain ASCII; a negative char would spread its sign into AH.
  for (const char* p = "ab\bC\r\nX"; *p != '\0'; ++p) Int10(m, static_cast<uint16_t>(0x0E00 | *p));
  EXPECT_EQ(CellAt(m, 0, 0), 0x0761);
  EXPECT_EQ(CellAt(m, 0, 1), 0x0743);
  EXPECT_EQ(CellAt(m, 1, 0), 0x0758);
  EXPECT_EQ(m.arena().Read16(0x450), 0x0101);

  // The last cell: the cursor wraps to a new line and the screen scrolls, the new line taking
  // the attribute found at the cursor.
  Int10(m, 0x0200, 0, 0, 0x1827);
  Int10(m, 0x0920, 0x0030, 1);  // row 24, column 0 .. gets attribute 30h below
  Int10(m, 0x0200, 0, 0, 0x1800);
  Int10(m, 0x0920, 0x0030, 1);
  Int10(m, 0x0200, 0, 0, 0x1827);
  // 'Z' goes into row 24, column 39 and keeps the attribute 30h already there. The wrap then
  // scrolls the screen, so the 'Z' is found in row 23 and the cursor at row 24, column 0.
  Int10(m, 0x0E5A);
  EXPECT_EQ(m.arena().Read16(0x450), 0x1800);
  EXPECT_EQ(CellAt(m, 23, 39), 0x305A);
  EXPECT_EQ(CellAt(m, 23, 0), 0x3020);
  EXPECT_EQ(CellAt(m, 24, 0), 0x3020);
  EXPECT_EQ(CellAt(m, 24, 39), 0x3020);
  EXPECT_EQ(CellAt(m, 0, 0), 0x0758);  // row 1 moved up

  // A bell changes nothing on the screen and is an 896 Hz tone of 31/64 s.
  m.clock().Advance(1000);
  // Taken after moving the clock on and before the bell, so the start time must match this very
  // moment.
  uint64_t now = m.clock().NowMicros();
  Int10(m, 0x0E07);
  EXPECT_EQ(m.arena().Read16(0x450), 0x1800);
  // Must stop the test on failure, because the next statement refers to the first element.
  ASSERT_EQ(m.video().tones().size(), 1u);
  const Video::Tone& t = m.video().tones()[0];
  EXPECT_EQ(t.frequency_hz, 896u);
  // The PC timer runs at about 1193182 Hz, and 1193182 / 1331 is about 896. The duration is
  // 1000000 x 31 / 64 = 484375 microseconds.
  EXPECT_EQ(t.divisor, 1331u);
  EXPECT_EQ(t.start_us, now);
  EXPECT_EQ(t.duration_us, 484375u);
  EXPECT_FALSE(m.video().speaker_sounding());

  // Page 1 has a cursor of its own.
  Int10(m, 0x0E51, 0x0100);
  EXPECT_EQ(m.arena().Read8(0xB8000 + 2048), 'Q');
  EXPECT_EQ(m.arena().Read16(0x452), 0x0001);
}

TEST(VideoBios, PaletteAndDac) {
  Machine m(Virtual());
  FarPtr buf = Buffer(m);
  // Host view of the buffer that the BIOS calls reach through ES:DX. The transfers use separate
  // parts of it: palette in at 0, palette out at 32, DAC block in at 64 and DAC block out at 128.
  uint8_t* p = m.arena().At(buf, 256);
  uint8_t rgb[3];

  // The text mode's defaults: palette register 6 is colour 14h (brown), DAC register 14h holds
  // red 42, green 21, blue 0; register 3Fh is white.
  EXPECT_EQ(Int10(m, 0x1007, 0x0006).bh(), 0x14);
  m.video().Dac(0x14, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{42, 21, 0}));
  m.video().Dac(0x3F, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{63, 63, 63}));

  Int10(m, 0x1000, 0x2A03);  // register 3 = 2Ah
  EXPECT_EQ(Int10(m, 0x1007, 0x0003).bh(), 0x2A);
  Int10(m, 0x1001, 0x0500);  // border
  EXPECT_EQ(Int10(m, 0x1008).bh(), 0x05);
  // Sixteen palette registers followed by the border colour. The seventeenth byte is 20h + 16 =
  // 30h, which is the overscan value expected below.
  for (int i = 0; i < 17; ++i) p[i] = static_cast<uint8_t>(i + 0x20);
  Regs r;
  r.ax = 0x1002;
  r.es = buf.seg;
  r.dx = buf.off;
  m.Int(0x10, r);
  // Clears the target, so the comparison can pass only if the read call really fills it.
  std::memset(p + 32, 0, 17);
  r = Regs{};
  r.ax = 0x1009;
  r.es = buf.seg;
  r.dx = static_cast<uint16_t>(buf.off + 32);
  m.Int(0x10, r);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(p[32 + i], i + 0x20) << i;
  EXPECT_EQ(m.video().overscan(), 0x30);

  // DAC: one register, a block, reading back, the grey sum (30/59/11 of 256ths, rounded).
  Int10(m, 0x1010, 0x0020, 0x2A15, 0x3F00);  // red 63, green 42, blue 21
  r = Int10(m, 0x1015, 0x0020);
  EXPECT_EQ(r.dh(), 63);
  EXPECT_EQ(r.ch(), 42);
  EXPECT_EQ(r.cl(), 21);
  // Four DAC registers of three bytes each: red, green, blue and an entry of FFh bytes. A DAC
  // component has 6 bits, so FFh reads back as 63.
  const uint8_t block[12] = {63, 0, 0, 0, 63, 0, 0, 0, 63, 0xFF, 0xFF, 0xFF};
  std::memcpy(p + 64, block, 12);
  r = Regs{};
  r.ax = 0x1012;
  r.bx = 0x40;
  r.cx = 4;
  r.es = buf.seg;
  r.dx = static_cast<uint16_t>(buf.off + 64);
  m.Int(0x10, r);
  r = Regs{};
  r.ax = 0x1017;
  r.bx = 0x40;
  r.cx = 4;
  r.es = buf.seg;
  r.dx = static_cast<uint16_t>(buf.off + 128);
  m.Int(0x10, r);
  EXPECT_EQ(std::vector<uint8_t>(p + 128, p + 140),
            (std::vector<uint8_t>{63, 0, 0, 0, 63, 0, 0, 0, 63, 63, 63, 63}));
  Int10(m, 0x101B, 0x40, 4);
  // Full red gives 63 x 0.30 = 18.9, rounded to 19; green gives 37.17, rounded to 37; blue gives
  // 6.93, rounded to 7. White keeps 63, as the weights add up to one.
  const uint8_t greys[4] = {19, 37, 7, 63};
  for (int i = 0; i < 4; ++i) {
    m.video().Dac(0x40 + i, rgb);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3),
              (std::vector<uint8_t>{greys[i], greys[i], greys[i]}))
        << i;
  }
  // A block running past register 255 stops there.
  r = Regs{};
  r.ax = 0x1012;
  r.bx = 0xFF;
  r.cx = 100;
  r.es = buf.seg;
  r.dx = static_cast<uint16_t>(buf.off + 64);
  m.Int(0x10, r);
  m.video().Dac(0xFF, rgb);
  // Register 255 receives the first entry of the block, whose red is 63.
  EXPECT_EQ(rgb[0], 63);

  // Blink or intensity: the attribute controller and the BIOS data area's mode byte.
  EXPECT_TRUE(m.video().blink());
  // BL 0 selects bright backgrounds and 1 selects blinking. Bit 5 (20h) of the mode byte has to
  // follow the attribute controller both ways.
  Int10(m, 0x1003, 0x0000);
  EXPECT_FALSE(m.video().blink());
  EXPECT_EQ(m.arena().Read8(0x465) & 0x20, 0);
  Int10(m, 0x1003, 0x0001);
  EXPECT_TRUE(m.video().blink());
  EXPECT_EQ(m.arena().Read8(0x465) & 0x20, 0x20);
}

// A call the adapter does not have leaves the registers as they were passed. That is why CGA and
// MDA still show BX=0010h, and why adapters without VESA return AX=4F00h.
TEST(VideoBios, AdapterQueriesAnswerByAdapter) {
  struct Case {
    const char* name;
    VideoAdapter adapter;
    bool mono;
    uint32_t memory_kb;
    uint16_t ax_1a, bx_1a;  // after AX=1A00h
    // BH is 1 for a monochrome display. BL is a memory code: 0 for 64 KB and 3 for 256 KB, where
    // it tops out, so the VGA with 1024 KB also reports 3.
    uint16_t bx_12, cx_12;  // after AH=12h BL=10h
    uint8_t al_1b;          // after AX=1B00h
    uint16_t ax_4f;         // after AX=4F00h
  };
  const Case cases[] = {
      {"VGA colour", VideoAdapter::kVga, false, 1024, 0x1A1A, 0x0008, 0x0003, 0x0009, 0x1B, 0x004F},
      {"VGA monochrome", VideoAdapter::kVga, true, 256, 0x1A1A, 0x0007, 0x0103, 0x000B, 0x1B,
       0x004F},
      {"EGA 64 KB", VideoAdapter::kEga, false, 64, 0x1A00, 0x0000, 0x0000, 0x0009, 0x00, 0x4F00},
      {"CGA", VideoAdapter::kCga, false, 16, 0x1A00, 0x0000, 0x0010, 0x0000, 0x00, 0x4F00},
      {"MDA", VideoAdapter::kMda, false, 4, 0x1A00, 0x0000, 0x0010, 0x0000, 0x00, 0x4F00},
  };
  for (const Case& c : cases) {
    Machine m(Virtual());
    VideoProfile p = Profile(c.adapter, c.mono);
    // Has to be set before SetProfile, which is what hands the profile to the adapter.
    p.memory_kb = c.memory_kb;
    m.video().SetProfile(p);
    FarPtr buf = Buffer(m);
    Regs r = Int10(m, 0x1A00);
    EXPECT_EQ(r.ax, c.ax_1a) << c.name;
    EXPECT_EQ(r.bx, c.bx_1a) << c.name;
    r = Int10(m, 0x1200, 0x0010);
    EXPECT_EQ(r.bx, c.bx_12) << c.name;
    EXPECT_EQ(r.cx, c.cx_12) << c.name;
    EXPECT_EQ(Int10(m, 0x1B00, 0, 0, 0, buf).al(), c.al_1b) << c.name;
    EXPECT_EQ(Int10(m, 0x4F00, 0, 0, 0, buf).ax, c.ax_4f) << c.name;
  }
}

TEST(VideoBios, FunctionalityInformationDescribesTheMode) {
  Machine m(Virtual());
  FarPtr buf = Buffer(m);
  // Points into the machine's memory, so p and the word lambda show the new contents each time the
  // BIOS fills the buffer again.
  const uint8_t* p = m.arena().At(buf, 64);
  Int10(m, 0x0200, 0, 0, 0x0A05);
  ASSERT_EQ(Int10(m, 0x1B00, 0, 0, 0, buf).al(), 0x1B);
  auto word = [p](int at) { return p[at] | (p[at + 1] << 8); };
  EXPECT_EQ(word(0), 0x01C0);  // the static table at C000:01C0
  EXPECT_EQ(word(2), 0xC000);
  EXPECT_EQ(p[0x04], 3);
  EXPECT_EQ(word(0x05), 80);
  EXPECT_EQ(word(0x07), 4096);
  EXPECT_EQ(word(0x0B), 0x0A05);  // page 0's cursor
  EXPECT_EQ(p[0x1B], 0x07);       // cursor end, start
  EXPECT_EQ(p[0x1C], 0x06);
  EXPECT_EQ(word(0x1E), 0x3D4);
  EXPECT_EQ(p[0x22], 25);
  EXPECT_EQ(word(0x23), 16);
  EXPECT_EQ(p[0x25], 0x08);
  EXPECT_EQ(word(0x27), 16);
  EXPECT_EQ(p[0x29], 8);
  EXPECT_EQ(p[0x2A], 2);  // 400 lines
  EXPECT_EQ(p[0x2D] & 0x20, 0x20);
  EXPECT_EQ(p[0x31], 3);                      // 256 KB
  // Bits 0 to 3 and bit 7 make 0Fh | 80h = 8Fh. The address is C000:01C0 in linear form, where the
  // table's first two words point.
  EXPECT_EQ(m.arena().Read8(0xC01C0), 0x8F);  // modes 0-3 and 7
  EXPECT_EQ(m.arena().Read8(0xC01C7), 0x07);  // 200, 350, 400 lines

  Int10(m, 0x1003, 0);
  Int10(m, 0x1202, 0x30);
  Int10(m, 0x0003);
  // The 8x8 font on 400 lines gives 50 rows and pages of 8192 bytes, so the 32 KB window now holds
  // 4 pages instead of 8.
  Int10(m, 0x1112);
  Int10(m, 0x1B00, 0, 0, 0, buf);
  EXPECT_EQ(p[0x22], 50);
  EXPECT_EQ(word(0x23), 8);
  EXPECT_EQ(word(0x07), 8192);
  EXPECT_EQ(p[0x29], 4);
  EXPECT_EQ(p[0x2D] & 0x20, 0x20);  // the mode set turned blinking on again

  Int10(m, 0x0007);
  // Comes after the mode set, which turns blinking on, so this time the record shows it off.
  Int10(m, 0x1003, 0);
  Int10(m, 0x1B00, 0, 0, 0, buf);
  EXPECT_EQ(word(0x27), 0);  // monochrome
  EXPECT_EQ(word(0x1E), 0x3B4);
  EXPECT_EQ(p[0x2D] & 0x20, 0);
}

TEST(VideoBios, VesaBiosDescribesAndSetsTheProfileTextModes) {
  Machine m(Virtual());
  FarPtr buf = Buffer(m);
  const uint8_t* p = m.arena().At(buf, 256);
  auto word = [p](int at) { return p[at] | (p[at + 1] << 8); };
  ASSERT_EQ(Int10(m, 0x4F00, 0, 0, 0, buf).ax, 0x004F);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "VESA");
  EXPECT_EQ(word(4), 0x0102);
  const char* oem =
      reinterpret_cast<const char*>(m.arena().At(FarPtr{uint16_t(word(8)), uint16_t(word(6))}));
  EXPECT_STREQ(oem, "FARSCOPE MACHINE VGA");
  EXPECT_EQ(word(18), 16);  // 1 MB in 64 KB blocks
  std::vector<uint16_t> modes;
  // Walks the mode list through the far pointer in the record, offset at 14 and segment at 16, up
  // to the FFFFh end mark. The size check inside the loop stops the test if the mark is absent, so
  // it cannot run on through memory.
  for (uint32_t at = Linear(FarPtr{uint16_t(word(16)), uint16_t(word(14))});; at += 2) {
    uint16_t mode = m.arena().Read16(at);
    if (mode == 0xFFFF) break;
    modes.push_back(mode);
    ASSERT_LT(modes.size(), 64u);
  }
  // The 256-colour modes follow, those that fit in 1 MB.
  EXPECT_EQ(modes,
            (std::vector<uint16_t>{0x108, 0x109, 0x10A, 0x10B, 0x10C, 0x100, 0x101, 0x103, 0x105}));

  ASSERT_EQ(Int10(m, 0x4F01, 0, 0x10A, 0, buf).ax, 0x004F);
  EXPECT_EQ(word(0x00), 0x000F);  // bit 4 clear: a text mode
  EXPECT_EQ(p[0x02], 0x07);
  EXPECT_EQ(word(0x04), 32);
  EXPECT_EQ(word(0x08), 0xB800);
  EXPECT_EQ(word(0x0C) | word(0x0E), 0);  // no window function: AX=4F05h moves the window
  // Bytes per row: 132 cells of 2 bytes. The 43 rows take 11352 bytes, rounded up to the 12 KB
  // page size.
  EXPECT_EQ(word(0x10), 264);
  EXPECT_EQ(word(0x12), 132);
  EXPECT_EQ(word(0x14), 43);
  EXPECT_EQ(p[0x16], 9);
  EXPECT_EQ(p[0x17], 8);
  EXPECT_EQ(p[0x1B], 0);
  EXPECT_EQ(p[0x1D], 1);  // two pages of 12 KB in the 32 KB window
  // AL=4Fh says the function exists and AH=01h that it failed. This differs from an adapter
  // without VESA, which leaves AX unchanged.
  EXPECT_EQ(Int10(m, 0x4F01, 0, 0x111, 0, buf).ax, 0x014F);

  EXPECT_EQ(Int10(m, 0x4F02, 0x109).ax, 0x004F);
  EXPECT_EQ(m.video().vesa_mode(), 0x109);
  EXPECT_EQ(Int10(m, 0x4F03).bx, 0x109);
  EXPECT_EQ(Int10(m, 0x4F02, 0x0003).ax, 0x004F);
  EXPECT_EQ(Int10(m, 0x4F03).bx, 0x0003);
  // The refused mode must not disturb the current one, so the BIOS data area still says mode 3
  // afterwards.
  EXPECT_EQ(Int10(m, 0x4F02, 0x111).ax, 0x014F);
  EXPECT_EQ(m.arena().Read8(0x449), 3);

  Regs r = Int10(m, 0x4F05, 0x0000, 0, 0x0000);
  EXPECT_EQ(r.ax, 0x004F);
  // BH=1 asks for the window position instead of setting it. DX goes in as 1234h, so a 0 coming
  // back was written by the call.
  EXPECT_EQ(Int10(m, 0x4F05, 0x0100, 0, 0x1234).dx, 0x0000);
  EXPECT_EQ(Int10(m, 0x4F05, 0x0001).ax, 0x014F);  // no window B
}

TEST(VideoBios, TheProfileChoosesTheExtendedModes) {
  Machine m(Virtual());
  VideoProfile p;
  p.vesa_oem = "ACME";
  // Each entry gives the VESA number, the BIOS mode number, columns, rows, and the width and
  // height of a character. A VESA number of 0 marks a mode that can be set by its BIOS number
  // alone.
  p.text_modes = {{0x109, 0x55, 132, 25, 9, 16}, {0, 0x23, 132, 44, 8, 8}};
  // With no graphics modes, the list must end right after its single text mode, which the two
  // words read below confirm.
  p.graphics_modes = {};
  m.video().SetProfile(p);
  FarPtr buf = Buffer(m);
  ASSERT_EQ(Int10(m, 0x4F00, 0, 0, 0, buf).ax, 0x004F);
  EXPECT_EQ(m.arena().Read16(0xC0140), 0x109);
  EXPECT_EQ(m.arena().Read16(0xC0142), 0xFFFF);  // a mode without a VESA number is not listed
  EXPECT_STREQ(reinterpret_cast<const char*>(m.arena().At(0xC0100)), "ACME");
  EXPECT_EQ(Int10(m, 0x4F02, 0x10A).ax, 0x014F);
  Int10(m, 0x0023);
  // 44 rows make last row 43, and 132 x 44 x 2 = 11616 bytes round up to 12288.
  ExpectBda(m, {0x23, 132, 43, 12288, 8, 0x0607}, "chipset mode");

  p.vesa = false;
  m.video().SetProfile(p);
  EXPECT_EQ(Int10(m, 0x4F00, 0, 0, 0, buf).ax, 0x4F00);
  EXPECT_EQ(Int10(m, 0x4F02, 0x109).ax, 0x4F02);
  Int10(m, 0x0055);  // still reachable through its BIOS number
  EXPECT_EQ(m.arena().Read8(0x449), 0x55);
}

// --- The speaker -------------------------------------------------------------------------------

TEST(VideoSpeaker, TonesFollowChannelTwoAndThePortBits) {
  // Steps run in order on one machine. An advance ignores the port, and its value needs more than
  // 16 bits (250000 in the first case); for an output the value is cut to a byte.
  struct Step {
    char op;  // 'o' out, 'a' advance microseconds
    uint16_t port;
    uint32_t value;
  };
  struct WantTone {
    uint32_t frequency_hz, divisor;
    // The start counts from the beginning of the case, and a duration of 0 marks a tone that is
    // still sounding when the steps end.
    uint64_t start_us, duration_us;
  };
  struct Case {
    const char* name;
    // A tone needs a divisor, sent low byte first to port 42h, and both low bits of port 61h. A9h,
    // 04h makes 04A9h = 1193, and 1193182 / 1193 is about 1000 Hz. Two zero bytes count as 65536,
    // which gives 18 Hz.
    std::vector<Step> steps;
    std::vector<WantTone> tones;
    bool sounding;
  };
  const Case cases[] = {
      {"1000 Hz for 250 ms",
       {{'a', 0, 1000},
        {'o', 0x43, 0xB6},
        {'o', 0x42, 0xA9},
        {'o', 0x42, 0x04},
        {'o', 0x61, 0x03},
        {'a', 0, 250000},
        {'o', 0x61, 0x00}},
       {{1000, 1193, 1000, 250000}},
       false},
      {"a new divisor starts a new tone",
       {{'o', 0x43, 0xB6},
        {'o', 0x42, 0xA9},
        {'o', 0x42, 0x04},
        {'o', 0x61, 0x03},
        {'a', 0, 100000},
        {'o', 0x42, 0x52},
        {'o', 0x42, 0x09},
        {'a', 0, 50000}},
       {{1000, 1193, 0, 100000}, {500, 2386, 100000, 0}},
       true},
      {"the gate alone or the data bit alone is silent",
       {{'o', 0x43, 0xB6},
        {'o', 0x42, 0xA9},
        {'o', 0x42, 0x04},
        {'o', 0x61, 0x01},
        {'o', 0x61, 0x02}},
       {},
       false},
      {"a one-shot mode makes no tone",
       {{'o', 0x43, 0xB0}, {'o', 0x42, 0xA9}, {'o', 0x42, 0x04}, {'o', 0x61, 0x03}},
       {},
       false},
      {"no tone until both divisor bytes are in",
       {{'o', 0x43, 0xB6},
        {'o', 0x61, 0x03},
        {'o', 0x42, 0x00},
        {'a', 0, 7000},
        {'o', 0x42, 0x00},
        {'a', 0, 3000},
        {'o', 0x61, 0x00}},
       {{18, 65536, 7000, 3000}},
       false},
      {"a new control word silences channel 2",
       {{'o', 0x43, 0xB6},
        {'o', 0x42, 0xA9},
        {'o', 0x42, 0x04},
        {'o', 0x61, 0x03},
        {'a', 0, 20000},
        {'o', 0x43, 0xB6}},
       {{1000, 1193, 0, 20000}},
       false},
      {"channel 0 control words are not the speaker's",
       {{'o', 0x43, 0xB6},
        {'o', 0x42, 0xA9},
        {'o', 0x42, 0x04},
        {'o', 0x61, 0x03},
        {'o', 0x43, 0x36}},
       {{1000, 1193, 0, 0}},
       true},
  };
  for (const Case& c : cases) {
    Machine m(Virtual());
    // Subtracted from each start time below, so the expected values hold whatever time the clock
    // begins with.
    const uint64_t t0 = m.clock().NowMicros();
    for (const Step& s : c.steps) {
      if (s.op == 'a') {
        m.clock().Advance(s.value);
      } else {
        m.Out(s.port, static_cast<uint8_t>(s.value));
      }
    }
    const std::vector<Video::Tone>& got = m.video().tones();
    // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(got.size(), c.tones.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].frequency_hz, c.tones[i].frequency_hz) << c.name << " " << i;
      EXPECT_EQ(got[i].divisor, c.tones[i].divisor) << c.name << " " << i;
      EXPECT_EQ(got[i].start_us - t0, c.tones[i].start_us) << c.name << " " << i;
      EXPECT_EQ(got[i].duration_us, c.tones[i].duration_us) << c.name << " " << i;
    }
    EXPECT_EQ(m.video().speaker_sounding(), c.sounding) << c.name;
  }
}

TEST(VideoSpeaker, PortsReadBack) {
  Machine m(Virtual());
  m.Out(0x61, 0x0F);
  // Two separate reads in a fixed order: a is fully initialised before b. The low four bits must
  // repeat while bit 4 differs between them.
  uint8_t a = m.In(0x61), b = m.In(0x61);
  EXPECT_EQ(a & 0x0F, 0x0F);
  EXPECT_EQ(b & 0x0F, 0x0F);
  EXPECT_NE(a & 0x10, b & 0x10);  // the refresh bit toggles
  m.Out(0x43, 0xB6);
  m.Out(0x42, 0x34);
  m.Out(0x42, 0x12);
  // The counter comes back as it was loaded, low byte first: 1234h gives 34h and then 12h.
  EXPECT_EQ(m.In(0x42), 0x34);
  EXPECT_EQ(m.In(0x42), 0x12);
  // The status port shows the retrace on every other read.
  uint8_t s1 = m.In(0x3DA), s2 = m.In(0x3DA);
  // The exclusive or is 1 where the reads differ, so this demands that bits 0 and 3 both change
  // from one read to the next.
  EXPECT_EQ((s1 ^ s2) & 0x09, 0x09);
}

// --- Code page 437 and the dump --------------------------------------------------------------

uint32_t DecodeUtf8(const char* s, size_t n) {
  // Bytes are taken as unsigned so that values from 80h up do not turn negative in the shifts.
  // Lengths other than 1 and 2 are decoded as three bytes, and the marker bits are masked off
  // without being checked.
  const auto* u = reinterpret_cast<const uint8_t*>(s);
  if (n == 1) return u[0];
  if (n == 2) return ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
  // For E2 98 BA: 2 << 12 is 2000h, 18h << 6 is 600h, and 3Ah is added, giving 263Ah.
  return ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
}

TEST(Cp437, GlyphsAndTheirUtf8) {
  struct Case {
    uint8_t code;
    const char* utf8;
  };
  const Case cases[] = {
      {0x00, " "},
      {0x01, "\xE2\x98\xBA"},  // U+263A white smiling face
      {0x07, "\xE2\x80\xA2"},  // U+2022 bullet
      {0x0A, "\xE2\x97\x99"},  // U+25D9
      {0x1A, "\xE2\x86\x92"},  // U+2192 right arrow
      {0x41, "A"},
      {0x7F, "\xE2\x8C\x82"},  // U+2302 house
      {0x80, "\xC3\x87"},      // U+00C7
      {0x82, "\xC3\xA9"},      // U+00E9
      {0x9E, "\xE2\x82\xA7"},  // U+20A7 peseta
      {0xB3, "\xE2\x94\x82"},  // U+2502
      {0xC9, "\xE2\x95\x94"},  // U+2554
      {0xDB, "\xE2\x96\x88"},  // U+2588 full block
      {0xE1, "\xC3\x9F"},      // U+00DF sharp s
      {0xE6, "\xC2\xB5"},      // U+00B5 micro
      {0xF9, "\xE2\x88\x99"},  // U+2219
      {0xFE, "\xE2\x96\xA0"},  // U+25A0
      {0xFF, "\xC2\xA0"},      // U+00A0
  };
  for (const Case& c : cases) {
    std::string s;
    AppendCp437Utf8(&s, c.code);
    EXPECT_EQ(s, c.utf8) << int(c.code);
  }
  // Every code encodes as well-formed UTF-8 of its table entry; printable ASCII is itself.
  for (int c = 0; c < 256; ++c) {
    // Three bytes hold any code point below 10000h. No terminator is written into the comparison;
    // the returned length says how many bytes count.
    char bytes[3];
    size_t n = Cp437ToUtf8(static_cast<uint8_t>(c), bytes);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(DecodeUtf8(bytes, n), kCp437Unicode[c]) << c;
    if (c >= 0x20 && c < 0x7F) {
      EXPECT_EQ(kCp437Unicode[c], c);
    } else if (c != 0) {
      // Code 0 is left out because it is shown as a space, 20h. Code 7Fh does come here, as it
      // maps to 2302h.
      EXPECT_GE(kCp437Unicode[c], 0xA0) << c;  // no control code reaches a terminal
    }
  }
}

TEST(ScreenDump, ShowsModeCursorTextAndAttributes) {
  Machine m(Virtual());
  Int10(m, 0x0001);
  Int10(m, 0x0200, 0, 0, 0x0000);
  Int10(m, 0x0901, 0x001F, 1);
  Int10(m, 0x0200, 0, 0, 0x0001);
  Int10(m, 0x09B3, 0x0007, 3);
  Int10(m, 0x0200, 0, 0, 0x0126);
  // Four copies from row 1, column 38 split over the row end: two close row 1 and two open row 2,
  // in the text as well as in the attributes.
  Int10(m, 0x0982, 0x00F0, 4);
  Int10(m, 0x0200, 0, 0, 0x1805);
  // Bit 5 of the start line in CH hides the cursor and is not counted as part of the shape, hence
  // "shape 0-0 hidden" in the dump.
  Int10(m, 0x0100, 0, 0x2000);
  Int10(m, 0x1003, 0x0000);

  std::string want = "mode 01 40x25 page 0 cursor 24,5 shape 0-0 hidden intensity\n";
  want += "\xE2\x98\xBA\xE2\x94\x82\xE2\x94\x82\xE2\x94\x82\n";
  // Leading blanks are kept while trailing ones are dropped, so the untouched rows 3 to 24 come
  // out as 22 bare newlines. The attribute section is not trimmed and has two hex digits for each
  // of the 40 columns.
  want += std::string(38, ' ') + "\xC3\xA9\xC3\xA9\n";
  want += "\xC3\xA9\xC3\xA9\n";
  want += std::string(22, '\n');
  want += "attributes\n";
  want += "1F" + Repeat("07", 39) + "\n";
  want += Repeat("07", 38) + "F0F0\n";
  want += "F0F0" + Repeat("07", 38) + "\n";
  want += Repeat(Repeat("07", 40) + "\n", 22);
  EXPECT_EQ(DumpTextScreen(m), want);
}

TEST(ScreenDump, ShowsTheActivePageAndExtendedModes) {
  Machine m(Virtual());
  Int10(m, 0x4F02, 0x10A);
  Int10(m, 0x0501);
  Int10(m, 0x0200, 0x0100, 0, 0x0203);
  // BH=1 names the page and BL=4Eh the attribute. The page has to match the active one for the
  // screen reader to find the characters.
  Int10(m, 0x0948, 0x0100 | 0x4E, 2);
  TextScreen s;
  ReadTextScreen(m.arena(), &s);
  EXPECT_EQ(s.columns, 132);
  EXPECT_EQ(s.rows, 43);
  EXPECT_EQ(s.page, 1);
  EXPECT_EQ(s.cursor_row, 2);
  EXPECT_EQ(s.cursor_column, 3);
  std::string dump = DumpTextScreen(m);
  EXPECT_EQ(dump.substr(0, dump.find('\n')),
            "mode 54 vesa 010A 132x43 page 1 cursor 2,3 shape 6-7 visible blink");
  EXPECT_EQ(s.cells[2 * 132 + 3] & 0xFF, 'H');
  EXPECT_EQ(s.cells[2 * 132 + 4] >> 8, 0x4E);
  // Confirms the place in raw memory: page 1 starts 12288 bytes in, and row 2, column 3 is cell
  // 267 of the page, at byte 534.
  EXPECT_EQ(m.arena().Read8(0xB8000 + 12288 + (2 * 132 + 3) * 2), 'H');
}

// The text screen read back as each adapter's BIOS left it: the MDA and CGA keep no row count,
// and mode 7 lives at B000:0000.
TEST(TextScreenReader, ReadsWhatEachAdapterKeeps) {
  struct Case {
    const char* what;
    VideoAdapter adapter;
    uint16_t ax, bx;  // the mode set
    uint16_t columns, rows;
    bool mono;
  } cases[] = {
      {"VGA mode 3", VideoAdapter::kVga, 0x0003, 0, 80, 25, false},
      {"CGA mode 1", VideoAdapter::kCga, 0x0001, 0, 40, 25, false},
      {"MDA mode 7", VideoAdapter::kMda, 0x0007, 0, 80, 25, true},
      {"VESA 132x60", VideoAdapter::kVga, 0x4F02, 0x010C, 132, 60, false},
  };
  for (const Case& c : cases) {
    Machine m(Virtual());
    m.video().SetProfile(Profile(c.adapter, false));
    Int10(m, c.ax, c.bx);
    const uint32_t cells = uint32_t{c.columns} * c.rows;
    const uint32_t memory = c.mono ? kTextMemoryMono : kTextMemoryColour;
    // Written after the mode set, which would have cleared it. For 132 x 60 this is cell 7919, so
    // a reader with a wrong width, height or base address does not end on it.
    m.arena().Write16(memory + 2 * (cells - 1), 0x1F5A);  // the last cell
    TextScreen s;
    ReadTextScreen(m.arena(), &s);
    EXPECT_EQ(s.columns, c.columns) << c.what;
    EXPECT_EQ(s.rows, c.rows) << c.what;
    EXPECT_EQ(s.mono, c.mono) << c.what;
    // Must stop here on failure, since calling back() on an empty vector is undefined.
    ASSERT_EQ(s.cells.size(), cells) << c.what;
    EXPECT_EQ(s.cells.back(), 0x1F5A) << c.what;
  }
}

// A cursor the shape shows but the BIOS keeps below the last row: the terminal has nothing to
// show, the dump still says where it is and that its shape is visible.
TEST(TextScreenReader, KeepsTheCursorWhereTheBiosKeepsIt) {
  Machine m(Virtual());
  Int10(m, 0x0003);
  // Poked straight into the BIOS data area, so the position past row 24 is exactly what the reader
  // finds.
  m.arena().Write16(kBdaCursorPos, 0x1E02);  // row 30, column 2
  TextScreen s;
  ReadTextScreen(m.arena(), &s);
  EXPECT_EQ(s.cursor_row, 30);
  EXPECT_EQ(s.cursor_column, 2);
  EXPECT_FALSE(s.cursor_hidden);
  // Hidden describes the shape alone, while visible also needs a position on the screen. Row 30 of
  // 25 fails the second test although the shape is a normal one.
  EXPECT_FALSE(s.cursor_visible);
  std::string dump = DumpTextScreen(m);
  EXPECT_EQ(dump.substr(0, dump.find('\n')),
            "mode 03 80x25 page 0 cursor 30,2 shape 6-7 visible blink");

  // Back on the screen at row 1, column 2, so the shape set next is the sole reason for the cursor
  // not to be visible.
  m.arena().Write16(kBdaCursorPos, 0x0102);
  Int10(m, 0x0100, 0, 0x2607);  // hidden by its shape
  ReadTextScreen(m.arena(), &s);
  EXPECT_TRUE(s.cursor_hidden);
  EXPECT_FALSE(s.cursor_visible);
  // The start line was given as 26h; without the hiding bit 20h it is 6.
  EXPECT_EQ(s.cursor_start, 6);
  EXPECT_EQ(s.cursor_end, 7);
}

}  // namespace
}  // namespace machine
