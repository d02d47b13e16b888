// The window front end's parts that need no display: the fonts, the text screen's picture, the
// keys' scan codes and the snapshot format.
#include "machine/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/video.h"
#include "machine/windowfont.h"

namespace machine {
namespace {

// The glyphs of the VGA's fonts, row by row, as the PC's ROM has them: characters whose code page
// 437 glyph is not their ASCII meaning (01h the face, C9h a double corner, B0h a shade) show that
// each code took the glyph of its code page 437 character.
TEST(WindowFontTest, GlyphsAreThoseOfCodePage437) {
  // One byte per scan line from the top down, bit 7 the leftmost pixel: 10h in the A is its tip,
  // "...#....".
  struct Case {
    uint8_t code;
    std::vector<uint8_t> rows16;
    std::vector<uint8_t> rows8;
  };
  const Case cases[] = {
      {'A',
       {0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00,
        0x00},
       {0x30, 0x78, 0xCC, 0xCC, 0xFC, 0xCC, 0xCC, 0x00}},
      {0x01,
       {0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD, 0x99, 0x81, 0x81, 0x7E, 0x00, 0x00, 0x00,
        0x00},
       {0x7E, 0x81, 0xA5, 0x81, 0xBD, 0x99, 0x81, 0x7E}},
      {0xC9,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x30, 0x37, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36, 0x36,
        0x36},
       {0x00, 0x00, 0x3F, 0x30, 0x37, 0x36, 0x36, 0x36}},
      {0xB0,
       {0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11, 0x44, 0x11,
        0x44},
       {0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88}},
      {' ', std::vector<uint8_t>(16, 0), std::vector<uint8_t>(8, 0)},
  };
  for (const Case& c : cases) {
    // The code is widened to int because a stream prints a uint8_t as a raw character, which for
    // 01h would be unreadable.
    SCOPED_TRACE(testing::Message() << "code " << std::hex << int{c.code});
    // The glyph is copied into a vector so that a mismatch prints all of its rows and not just a
    // pointer.
    EXPECT_EQ(std::vector<uint8_t>(kWindowFont8x16[c.code], kWindowFont8x16[c.code] + 16),
              c.rows16);
    EXPECT_EQ(std::vector<uint8_t>(kWindowFont8x8[c.code], kWindowFont8x8[c.code] + 8), c.rows8);
  }
}

// Every code but the blanks (00h, 20h, FFh) draws something, in both fonts.
TEST(WindowFontTest, EveryOtherCodeHasAGlyph) {
  for (int code = 0; code < 256; ++code) {
    if (code == 0x00 || code == 0x20 || code == 0xFF) continue;
    bool ink16 = false, ink8 = false;
    // The loop takes its row count from the array's type, 16 here and 8 below. The comparison
    // binds before |=, so one non-zero row is enough to set the flag.
    for (uint8_t row : kWindowFont8x16[code]) ink16 |= row != 0;
    for (uint8_t row : kWindowFont8x8[code]) ink8 |= row != 0;
    EXPECT_TRUE(ink16 && ink8) << "code " << code;
  }
}

// The VGA's sixteen text colours as its BIOS sets them up.
constexpr uint32_t kVgaColours[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                      0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                      0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The clock is virtual and no front end is chosen, so a test gets a machine with a BIOS and a
// video adapter but no window.
MachineConfig Headless() {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  return cfg;
}

TEST(WindowLookTest, ColoursGoThroughThePaletteAndTheDac) {
  Machine m(Headless());
  // The second argument is a time in milliseconds that only the blink phases are checked against.
  // The look is a reading of the adapter at the call, so it is taken anew after each BIOS call
  // below.
  const TextLook look = TextLookOf(m.video(), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(look.colours[i], kVgaColours[i]) << i;
  EXPECT_EQ(look.char_height, 16);
  // DAC register 20 (where palette register 6 points) set to 3Fh, 20h, 01h; then palette register
  // 1 pointed at DAC register 4 (red, 2Ah).
  Regs r;
  // Function 10h, subfunction 10h sets one DAC register: BX is its number, DH the red, CH the
  // green and CL the blue, 6 bits each. That is why red sits in the high byte of DX while green
  // and blue share CX.
  r.ax = 0x1010;
  r.bx = 20;
  r.dx = 0x3F00;
  r.cx = 0x2001;
  m.Int(0x10, r);
  // Subfunction 00h sets one palette register: BL is the register and BH its value, so 0401h makes
  // colour 1 look up DAC register 4. Colour 1 turns red without any change to the DAC.
  r.ax = 0x1000;
  r.bx = 0x0401;
  m.Int(0x10, r);
  const TextLook changed = TextLookOf(m.video(), 0);
  EXPECT_EQ(changed.colours[6], 0xFF8204u);  // 6 bits widened: 3Fh FFh, 20h 82h, 01h 04h
  EXPECT_EQ(changed.colours[1], 0xAA0000u);
  // The 8x8 font of 50 lines.
  r.ax = 0x1112;
  // BL names the font block to load, here block 0. The character height is expected to follow the
  // loaded font, from 16 down to 8.
  r.bx = 0;
  m.Int(0x10, r);
  EXPECT_EQ(TextLookOf(m.video(), 0).char_height, 8);
  // Blinking text shows for 267 ms, the cursor for 133 ms.
  EXPECT_TRUE(TextLookOf(m.video(), 266).blink_phase);
  // Each phase is checked at its last lit millisecond and at the first dark one, so a limit moved
  // by a single millisecond fails.
  EXPECT_FALSE(TextLookOf(m.video(), 267).blink_phase);
  EXPECT_TRUE(TextLookOf(m.video(), 132).cursor_phase);
  EXPECT_FALSE(TextLookOf(m.video(), 133).cursor_phase);
}

// A colour text screen with every cell the same. A cell holds the attribute in its high byte and
// the character in its low byte, so 0720h is a grey blank on black. There must be exactly columns
// * rows cells, or DrawTextScreen shows black. With blink set, bit 7 of an attribute means
// blinking and not a bright background.
TextScreen Screen(uint16_t columns, uint16_t rows, uint16_t fill) {
  TextScreen s;
  s.mode = 3;
  s.columns = columns;
  s.rows = rows;
  s.cells.assign(size_t{columns} * rows, fill);
  s.blink = true;
  return s;
}

// A look built by hand, so that the drawing tests depend on no machine, palette or DAC. The phases
// keep the defaults of TextLook unless a test sets them.
TextLook Look(uint8_t char_height = 16) {
  TextLook look;
  std::copy(std::begin(kVgaColours), std::end(kVgaColours), look.colours);
  look.char_height = char_height;
  return look;
}

// One cell's pixels as '#' (foreground) and '.' (background) rows, checking that only the two
// colours appear.
std::vector<std::string> CellArt(const WindowPicture& p, int column, int row, int height,
                                 uint32_t fg, uint32_t bg) {
  std::vector<std::string> art;
  for (int y = 0; y < height; ++y) {
    std::string line;
    for (int x = 0; x < 8; ++x) {
      // A cell is 8 pixels wide and `height` tall: column 5, row 2 at height 16 starts at pixel
      // 40, 32.
      const uint32_t px = p.at(column * 8 + x, row * height + y);
      // The foreground is compared first, so when both colours are equal every matching pixel
      // becomes '#'. MonochromeAttributes counts on this for its invisible attributes.
      line += px == fg ? '#' : px == bg ? '.' : '?';
    }
    art.push_back(line);
  }
  return art;
}

TEST(WindowDrawTest, CellsTakeTheirGlyphAndAttributeColours) {
  struct Case {
    const char* what;
    uint16_t cell;
    bool blink_mode, blink_phase;
    uint32_t fg, bg;
    bool ink;  // the glyph shows
  };
  // The low four bits of the attribute pick the foreground and the high bits the background. 8Eh
  // shows both uses of bit 7: in blink mode it is left out of the background, which is colour 0,
  // black; otherwise the background is colour 8, 555555h. The foreground is colour 14, yellow,
  // either way.
  const Case cases[] = {
      {"white on blue", 0x1F41, true, true, 0xFFFFFF, 0x0000AA, true},
      {"brown on black", 0x0641, true, true, 0xAA5500, 0x000000, true},
      {"blinking, shown", 0x8E41, true, true, 0xFFFF55, 0x000000, true},
      {"blinking, hidden", 0x8E41, true, false, 0xFFFF55, 0x000000, false},
      {"bit 7 a bright background", 0x8E41, false, false, 0xFFFF55, 0x555555, true},
  };
  const std::vector<std::string> letter_a = {"........", "........", "...#....", "..###...",
                                             ".##.##..", "##...##.", "##...##.", "#######.",
                                             "##...##.", "##...##.", "##...##.", "##...##.",
                                             "........", "........", "........", "........"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextScreen s = Screen(80, 25, 0x0720);
    s.blink = c.blink_mode;
    s.cells[2 * 80 + 5] = c.cell;
    TextLook look = Look();
    look.blink_phase = c.blink_phase;
    WindowPicture p;
    DrawTextScreen(s, look, &p);
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 400);
    // In the dark phase the glyph vanishes but its background stays, so the art is all dots and
    // not black by accident: a pixel of a third colour would show as '?'.
    EXPECT_EQ(CellArt(p, 5, 2, 16, c.fg, c.bg),
              c.ink ? letter_a : std::vector<std::string>(16, "........"));
    // The blank cell beside it: grey on black, no ink.
    EXPECT_EQ(CellArt(p, 6, 2, 16, 0xAAAAAA, 0x000000), std::vector<std::string>(16, "........"));
  }
}

TEST(WindowDrawTest, TheCursorCoversItsShapesScanLines) {
  struct Case {
    const char* what;
    // Scan lines within the cell, counted from 0 at the top, both ends included.
    uint8_t start, end;
    bool hidden, phase;
    int first, last;  // rows drawn, -1: none
  };
  const Case cases[] = {
      {"the underline cursor", 14, 15, false, true, 14, 15},
      {"a block", 0, 15, false, true, 0, 15},
      {"in its dark phase", 14, 15, false, false, -1, -1},
      {"hidden by its shape", 14, 15, true, true, -1, -1},
      {"start below end: none, as on the VGA", 15, 3, false, true, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Yellow on blue blanks: a blank has no ink of its own, so each '#' found in the cell comes
    // from the cursor, which takes the cell's foreground colour.
    TextScreen s = Screen(80, 25, 0x1E20);
    // The bottom right cell, where a swapped row and column or a position one too far cannot go
    // unnoticed.
    s.cursor_column = 79;
    s.cursor_row = 24;
    s.cursor_start = c.start;
    s.cursor_end = c.end;
    s.cursor_hidden = c.hidden;
    s.cursor_visible = !c.hidden;
    TextLook look = Look();
    look.cursor_phase = c.phase;
    WindowPicture p;
    DrawTextScreen(s, look, &p);
    const std::vector<std::string> art = CellArt(p, 79, 24, 16, 0xFFFF55, 0x0000AA);
    // With first and last at -1 no y passes the second comparison, so the whole cell is expected
    // blank.
    for (int y = 0; y < 16; ++y) {
      EXPECT_EQ(art[y], y >= c.first && y <= c.last ? "########" : "........") << "row " << y;
    }
  }
}

TEST(WindowDrawTest, MonochromeAttributes) {
  struct Case {
    uint8_t attribute;
    uint32_t fg, bg;
    bool ink, underline;
  };
  // Monochrome attributes are not two colour numbers: 01h would be blue on a colour screen but is
  // grey and underlined here. Bit 3 brightens, 70h is reversed, and 00h and 88h show nothing, both
  // colours being black.
  const Case cases[] = {
      {0x07, 0xAAAAAA, 0, true, false}, {0x0F, 0xFFFFFF, 0, true, false},
      {0x01, 0xAAAAAA, 0, true, true},  {0x09, 0xFFFFFF, 0, true, true},
      {0x70, 0, 0xAAAAAA, true, false}, {0x00, 0, 0, false, false},
      {0x88, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << std::hex << int{c.attribute});
    TextScreen s = Screen(80, 25, 0x0720);
    s.mode = 7;
    s.mono = true;
    s.cells[0] = static_cast<uint16_t>(c.attribute << 8 | 0xDB);  // the full block
    WindowPicture p;
    DrawTextScreen(s, Look(), &p);
    const std::vector<std::string> art = CellArt(p, 0, 0, 16, c.fg, c.bg);
    for (int y = 0; y < 16; ++y) {
      // A row shows the foreground where the glyph has pixels or, for an underlined attribute, on
      // the last scan line. For the invisible attributes `line` is false, yet '#' is expected,
      // because CellArt cannot tell equal colours apart.
      const bool line = c.ink && (kWindowFont8x16[0xDB][y] != 0 || (c.underline && y == 15));
      EXPECT_EQ(art[y], line ? "########" : (c.fg == c.bg ? "########" : "........"))
          << "row " << y;
    }
  }
}

TEST(WindowDrawTest, EightLineCharactersUseTheSmallFont) {
  TextScreen s = Screen(80, 50, 0x0720);
  // The last cell, number 3999, whose pixels start at 632, 392. Fifty rows of 8 lines give the
  // same 400 lines as 25 rows of 16.
  s.cells[49 * 80 + 79] = 0x0741;
  WindowPicture p;
  DrawTextScreen(s, Look(8), &p);
  ASSERT_EQ(p.width, 640);
  ASSERT_EQ(p.height, 400);
  EXPECT_EQ(CellArt(p, 79, 49, 8, 0xAAAAAA, 0),
            (std::vector<std::string>{"..##....", ".####...", "##..##..", "##..##..", "######..",
                                      "##..##..", "##..##..", "........"}));
}

// A graphics mode, and screens whose geometry does not add up, are drawn black at the last size.
TEST(WindowDrawTest, NothingToShowIsBlack) {
  WindowPicture p;
  // This first drawing gives the picture its size, 40 * 8 = 320 by 25 * 16 = 400. The later calls
  // must keep it, so the same picture is passed each time.
  DrawTextScreen(Screen(40, 25, 0x1F41), Look(), &p);
  ASSERT_EQ(p.width, 320);
  // Each screen fails in one way: the first is left at its defaults, the second has 1999 cells for
  // 80 x 25, and the third has the right 2000 cells but would be 8000 pixels wide.
  TextScreen graphics;
  TextScreen short_cells = Screen(80, 25, 0x1F41);
  short_cells.cells.pop_back();
  TextScreen too_wide = Screen(1000, 2, 0x1F41);
  for (const TextScreen* s : {&graphics, &short_cells, &too_wide}) {
    DrawTextScreen(*s, Look(), &p);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 400);
    EXPECT_EQ(p.pixels, std::vector<uint32_t>(320 * 400, 0));
  }
  // A picture that was never drawn has no last size, so it gets that of an 80 x 25 screen.
  WindowPicture fresh;
  DrawTextScreen(graphics, Look(), &fresh);
  EXPECT_EQ(fresh.width, 640);
  EXPECT_EQ(fresh.height, 400);
}

TEST(WindowKeysTest, KeysSendTheirSetOneCodes) {
  struct Case {
    const char* what;
    int scancode;
    bool pressed;
    uint8_t modifiers;
    std::vector<uint8_t> codes;
  };
  // A release is the press code with 80h added, 1Eh giving 9Eh, and the gray keys put E0h before
  // it. Pause sends press and release together when it goes down and nothing when it comes up.
  // Print Screen wraps itself in a made-up left Shift (E0h 2Ah), which is left out when Shift is
  // really held. An empty list means that the program sees nothing of the key.
  const Case cases[] = {
      {"A pressed", SDL_SCANCODE_A, true, 0, {0x1E}},
      {"A released", SDL_SCANCODE_A, false, 0, {0x9E}},
      {"Z", SDL_SCANCODE_Z, true, 0, {0x2C}},
      {"0", SDL_SCANCODE_0, true, 0, {0x0B}},
      {"F10", SDL_SCANCODE_F10, true, 0, {0x44}},
      {"F11", SDL_SCANCODE_F11, false, 0, {0xD7}},
      {"left Shift", SDL_SCANCODE_LSHIFT, true, 0, {0x2A}},
      {"right Ctrl released", SDL_SCANCODE_RCTRL, false, 0, {0xE0, 0x9D}},
      {"right Alt", SDL_SCANCODE_RALT, true, 0, {0xE0, 0x38}},
      {"Up", SDL_SCANCODE_UP, true, 0, {0xE0, 0x48}},
      {"Delete released", SDL_SCANCODE_DELETE, false, 0, {0xE0, 0xD3}},
      {"keypad Enter", SDL_SCANCODE_KP_ENTER, true, 0, {0xE0, 0x1C}},
      {"keypad 7", SDL_SCANCODE_KP_7, true, 0, {0x47}},
      {"keypad /", SDL_SCANCODE_KP_DIVIDE, true, 0, {0xE0, 0x35}},
      {"Pause", SDL_SCANCODE_PAUSE, true, 0, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
      {"Pause released", SDL_SCANCODE_PAUSE, false, 0, {}},
      {"Ctrl+Pause is Break", SDL_SCANCODE_PAUSE, true, kModCtrl, {0xE0, 0x46, 0xE0, 0xC6}},
      {"Print Screen", SDL_SCANCODE_PRINTSCREEN, true, 0, {0xE0, 0x2A, 0xE0, 0x37}},
      {"Print Screen released", SDL_SCANCODE_PRINTSCREEN, false, 0, {0xE0, 0xB7, 0xE0, 0xAA}},
      {"Shift+Print Screen", SDL_SCANCODE_PRINTSCREEN, true, kModShift, {0xE0, 0x37}},
      {"Alt+Print Screen is SysReq", SDL_SCANCODE_PRINTSCREEN, true, kModAlt, {0x54}},
      {"the Windows key", SDL_SCANCODE_LGUI, true, 0, {}},
      {"the menu key", SDL_SCANCODE_APPLICATION, true, 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowKeyCodes(c.scancode, c.pressed, c.modifiers), c.codes) << c.what;
  }
}

TEST(WindowSnapshotTest, PpmBytes) {
  WindowPicture p;
  p.width = 2;
  p.height = 1;
  p.pixels = {0xFF8000, 0x0000AA};
  // The length is given because the pixel bytes contain zeros, at which a plain C string would
  // end: 11 bytes of header and 2 * 3 of pixels make 17. Each pixel is written red, green, blue.
  const std::string expected("P6\n2 1\n255\n\xFF\x80\x00\x00\x00\xAA", 17);
  ASSERT_EQ(EncodePpm(p), expected);
  WindowPicture back;
  ASSERT_TRUE(DecodePpm(expected, &back));
  EXPECT_EQ(back.width, 2);
  EXPECT_EQ(back.height, 1);
  EXPECT_EQ(back.pixels, p.pixels);
}

TEST(WindowSnapshotTest, MalformedPpmIsRefused) {
  // Exactly the pixels of a 2 x 1 picture, so that a case using them whole is refused for its
  // header or its extra byte and not for missing data.
  const std::string pixels(6, '\x01');
  // The 5000 wide case carries all of its 15000 bytes, so only its size can refuse it. The
  // twenty-digit width does not fit in 64 bits, and the reader must refuse it rather than wrap
  // round. The last case ends before its height.
  const std::string cases[] = {
      "",
      "P5\n2 1\n255\n" + pixels,        // grey, not colour
      "P6\n2 1\n255\n" + pixels + "x",  // a byte too many
      "P6\n2 1\n255\n" + pixels.substr(1),
      "P6\n2 1\n65535\n" + pixels,
      "P6\n0 1\n255\n",
      "P6\n5000 1\n255\n" + std::string(15000, '\0'),
      "P6\n99999999999999999999 1\n255\n",
      "P62 1\n255\n" + pixels,  // no space after the magic
      "P6\n2 1\n255" + pixels,  // none after the maximum
      "P6\n2\n",
  };
  for (const std::string& c : cases) {
    WindowPicture p;
    // PrintToString escapes the zeros and control bytes, which would garble the message.
    EXPECT_FALSE(DecodePpm(c, &p)) << testing::PrintToString(c);
  }
}

// Mode 13h through the adapter's view: each pixel's byte through the DAC, 6 bits widened to 8.
TEST(WindowDrawTest, GraphicsPixelsGoThroughTheDac) {
  Machine m(Headless());
  Regs r;
  r.ax = 0x0013;
  m.Int(0x10, r);
  r.ax = 0x1010;  // DAC register 200: 3Fh, 20h, 01h
  r.bx = 200;
  r.dx = 0x3F00;
  r.cx = 0x2001;
  m.Int(0x10, r);
  // Mode 13h has one byte a pixel and 320 bytes a row from A0000h, so this is offset 63999, the
  // last of the 64000 pixels.
  m.arena().Write8(0xA0000 + 199 * 320 + 319, 200);  // the last pixel
  m.arena().Write8(0xA0000 + 1 * 320 + 2, 4);        // x 2, y 1: the EGA red of DAC register 4
  GraphicsScreen screen;
  // The screen is read only after the DAC and the pixels are set, and drawing then works from what
  // was read.
  ASSERT_TRUE(m.video().ReadGraphics(&screen));
  WindowPicture p;
  DrawGraphicsScreen(screen, &p);
  ASSERT_EQ(p.width, 320);
  ASSERT_EQ(p.height, 200);
  EXPECT_EQ(p.at(319, 199), 0xFF8204u);
  EXPECT_EQ(p.at(2, 1), 0xAA0000u);
  // A pixel nobody wrote is 0 after the mode was set, and DAC register 0 is black.
  EXPECT_EQ(p.at(0, 0), 0u);

  // Rows shorter than the width, or a screen beyond 4096 pixels, show nothing.
  GraphicsScreen short_rows = screen;
  // One byte less than the 320 pixels of a row. Each copy changes a single field of a screen that
  // was just drawn correctly, so that field alone makes it black.
  short_rows.bytes_per_line = 319;
  GraphicsScreen too_tall = screen;
  too_tall.height = 5000;
  for (const GraphicsScreen* s : {&short_rows, &too_tall}) {
    DrawGraphicsScreen(*s, &p);
    EXPECT_EQ(p.width, 320);
    // The picture keeps the 320 x 200 of the good drawing above; the vector's length also checks
    // the height, and its zeros that no old pixel is left.
    EXPECT_EQ(p.pixels, std::vector<uint32_t>(320 * 200, 0));
  }
}

}  // namespace
}  // namespace machine
