/*
 * Exercises the text-screen library against an emulated PC and checks what ends up in the emulated
 * memory, ports and BIOS state. A test calls Start, which builds a machine with a chosen display
 * adapter and initialises the C library and then the video library on it. Calls then go through
 * the function table, and results are read back from the text buffer at its linear address, or
 * from a dump of the whole screen compared with a golden file. Table-driven tests that need a new
 * machine for each case pair Start with an explicit TearDown inside the loop.
 */
#include "engine/vntvideo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "machine/machine.h"
#include "machine/screendump.h"
#include "machine/video.h"

namespace {

// Linear address of the colour text buffer: segment B800h times 16. With 80 columns, the cell at
// row 2, column 10 lies at 0xB8000 + (2 * 80 + 10) * 2.
constexpr uint32_t kColour = 0xB8000;

// Reads the file in binary mode, so its line ends are compared byte for byte. The environment
// variable replaces the folder; without it the files are looked up in "data" beside this source
// file.
std::string Golden(const std::string& name) {
  const char* dir = std::getenv("FARSCOPE_TESTDATA");
  std::string folder =
      dir != nullptr ? dir
                     : std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/data";
  std::ifstream in(folder + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // A missing file and an empty one look the same here. The failure is not fatal: the empty string
  // is still returned, and the caller's comparison goes on to print the actual screen.
  EXPECT_FALSE(s.str().empty()) << "golden file " << name << " missing";
  return s.str();
}

// What a write hook was called with.
struct HookCall {
  // The bytes are copied into a string, so a recorded call stays valid after the writer's own
  // buffer is gone.
  uint16_t row, column, count;
  std::string data;
  friend bool operator==(const HookCall&, const HookCall&) = default;
};
// A hook is a plain function without a context argument, so its calls have to be collected in a
// global. It outlives a test, which is why users clear it before they start counting.
std::vector<HookCall> g_calls;
// Takes exactly count bytes from data. For a repeated cell the library passes a pointer to the
// character-attribute pair with a count of 1, so only the character is recorded.
void RecordingHook(uint16_t row, uint16_t column, const void* data, uint16_t count) {
  g_calls.push_back({row, column, count, std::string(static_cast<const char*>(data), count)});
}

// A machine with a started program, the C library and the video library on it.
class VideoTest : public ::testing::Test {
 protected:
  // The order matters: VideoInit allocates its scratch block through the C library and asks the
  // BIOS about the adapter, so the machine, the program and the C library must be up first. A
  // failed ASSERT in here leaves only Start, not the test that called it.
  void Start(const machine::VideoProfile& profile = {}) {
    machine::MachineConfig cfg;
    // The beep test expects the clock to read exactly the same before and after calls that must
    // not wait, which a clock running on by itself could not promise.
    cfg.clock_mode = machine::ClockMode::kVirtual;
    m_ = std::make_unique<machine::Machine>(cfg);
    // The profile has to be in place before VideoInit, which settles the buffer segment and the
    // CGA waiting once, from the adapter it finds.
    m_->video().SetProfile(profile);
    m_->StartProgram("C:\\FARSCOPE.EXE", "");
    ASSERT_EQ(ClibInit(clib_storage_, nullptr), STATUS_SUCCESS);
    clib_ = ClibTable();
    // VideoInit is given no size and constructs its state directly in the storage, so the room is
    // checked before the call.
    ASSERT_LE(VideoStateSize(), sizeof video_storage_);
    ASSERT_EQ(VideoInit(video_storage_, clib_, nullptr), STATUS_SUCCESS);
    v_ = VideoTable();
  }
  // Runs in reverse order of Start: VideoShutdown frees its hooks and scratch block through the C
  // library, which must still be up. Loops call this by hand and the framework calls it once more
  // at the end; the null check turns that second call into nothing.
  void TearDown() override {
    if (m_ == nullptr) return;
    VideoShutdown();
    ClibShutdown();
    m_.reset();
  }

  void ExpectScreen(const char* golden) {
    std::string got = machine::DumpTextScreen(*m_);
    EXPECT_EQ(got, Golden(golden)) << "the screen is now:\n" << got;
  }
  // Returns the cell as a little-endian word, character in the low byte and attribute in the high
  // one: a 'k' in 0x1F reads as 0x1F6B. The column is not limited to the row, so Cell(0, n)
  // addresses the n-th cell of the buffer.
  uint16_t Cell(uint32_t row, uint32_t column, uint32_t columns = 80) {
    return m_->arena().Read16(kColour + (row * columns + column) * 2);
  }

  // Null while no machine is running; TearDown relies on this to tell whether there is anything to
  // shut down.
  std::unique_ptr<machine::Machine> m_;
  const VntClib* clib_ = nullptr;
  const VntVideo* v_ = nullptr;
  alignas(16) unsigned char clib_storage_[4096];
  alignas(16) unsigned char video_storage_[256];
};

TEST_F(VideoTest, WritesKeepOrSetAttributesAndRunIntoTheNextRows) {
  Start();
  const uint8_t a1F = 0x1F, a30 = 0x30, a5A = 0x5A;
  const uint8_t cells[] = {'A', 0x4E, 'B', 0x2F, 'C', 0x70};
  const uint8_t equals[] = {'=', 0x0E}, hash[] = {'#', 0x47};
  EXPECT_EQ(v_->VideoWriteCharStrAttr("Farscope", 8, 0, 0, &a1F), 0);
  // Lands on "scope" and replaces only the characters, so the row reads "Farkeeps", still in 0x1F.
  EXPECT_EQ(v_->VideoWriteCharStr("keeps", 5, 0, 3), 0);
  // The count is in bytes here, not cells: 6 bytes are three character-attribute pairs.
  EXPECT_EQ(v_->VideoWriteCellStr(cells, 6, 2, 10), 0);
  // Recolours columns 11 to 14, that is B, C and two blanks. The A at column 10 keeps 0x4E.
  EXPECT_EQ(v_->VideoWriteNAttr(&a5A, 4, 2, 11), 0);
  EXPECT_EQ(v_->VideoWriteNCell(equals, 20, 4, 30), 0);
  // The equals signs cover columns 30 to 49, so the stars at 48 and 49 take over their 0x0E while
  // the one at 50 stands in the default 0x07.
  EXPECT_EQ(v_->VideoWriteNChar("*", 3, 4, 48), 0);
  // Only two characters fit at columns 78 and 79 of row 6; the other eight continue at the start
  // of row 7.
  EXPECT_EQ(v_->VideoWriteCharStrAttr("0123456789", 10, 6, 78, &a30), 0);
  // The start is cell 24 * 80 + 70 = 1990 of 2000, so 10 of the 500 cells are written.
  EXPECT_EQ(v_->VideoWriteNCell(hash, 500, 24, 70), 0);     // stops at the buffer's end
  // Row 200 and column 300 become 24 and 79, where just the "e" fits. It replaces a hash and keeps
  // that cell's 0x47.
  EXPECT_EQ(v_->VideoWriteCharStr("end", 3, 200, 300), 0);  // clamped to the last cell
  EXPECT_EQ(v_->VideoSetCursorPos(12, 40), 0);
  ExpectScreen("writes.txt");

  char chars[16] = {};
  uint16_t count = 16;
  EXPECT_EQ(v_->VideoReadCharStr(chars, &count, 0, 0), 0);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(std::string(chars, 10), "Farkeeps  ");
  uint8_t back[7] = {};
  // An odd byte count ends in the middle of a cell: three whole cells and the character of the
  // fourth, without its attribute.
  uint16_t bytes = 7;
  EXPECT_EQ(v_->VideoReadCellStr(back, &bytes, 2, 10), 0);
  EXPECT_EQ(bytes, 7);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 7),
            (std::vector<uint8_t>{'A', 0x4E, 'B', 0x5A, 'C', 0x5A, ' '}));
}

TEST_F(VideoTest, ReadsStopAtTheBufferEnd) {
  Start();
  char chars[100];
  // The count goes in as the room in the buffer and comes back as the number read. From cell 24 *
  // 80 + 75 = 1995 only 5 cells remain.
  uint16_t count = 100;
  EXPECT_EQ(v_->VideoReadCharStr(chars, &count, 24, 75), 0);
  EXPECT_EQ(count, 5);
  uint8_t cells[300];
  uint16_t bytes = 300;
  EXPECT_EQ(v_->VideoReadCellStr(cells, &bytes, 99, 99), 0);  // the last cell
  EXPECT_EQ(bytes, 2);
  EXPECT_EQ(cells[0], ' ');
  EXPECT_EQ(cells[1], 0x07);
}

// Every writer given a count far beyond the screen: the cells up to the buffer's end are
// written, nothing behind it.
// Strings with an attribute are written in blocks of cells (four, eight or sixteen, the last block
// ending at the string's end): every length around a block's edge,
// from even and odd columns, sets exactly its own cells and leaves the cells after it alone.
TEST_F(VideoTest, StringsWithAnAttributeSetEachCellOfEveryLength) {
  Start();
  std::string text;
  // Steps of 7 modulo 94 go through all 94 characters from 0x21 to 0x7E before one repeats.
  // Neighbours therefore differ, and a block stored one cell off cannot pass unnoticed; a blank
  // never occurs in the text.
  for (int i = 0; i < 200; ++i) text += static_cast<char>(0x21 + (i * 7) % 0x5E);
  const uint16_t lengths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  12, 14, 15, 16,  17,
                              18, 19, 20, 30, 31, 32, 33, 47, 48, 79, 80, 81, 160, 200};
  for (uint16_t column : {0, 1, 7}) {
    for (uint16_t length : lengths) {
      // Resets the cells to 0x0720, which the checks on both sides of the string depend on;
      // otherwise the previous, longer or shorter string would still be there.
      v_->VideoClearScreen();
      // Stays within 0x10 to 0x6F, so it never equals the blank's 0x07, and it changes with the
      // length. Length 200 gives 0x10 + 200 % 96 = 0x18.
      const uint8_t attribute = static_cast<uint8_t>(0x10 + length % 0x60);
      ASSERT_EQ(v_->VideoWriteCharStrAttr(text.data(), length, 3, column, &attribute), 0);
      // Starting in row 3 guarantees a cell in front of the string even from column 0. The longest
      // string ends at cell 247 + 200 = 447, well inside the buffer, so a cell behind it exists as
      // well.
      const uint32_t first = 3 * 80u + column;
      for (uint32_t i = 0; i < length; ++i) {
        ASSERT_EQ(Cell(0, first + i), (attribute << 8) | static_cast<uint8_t>(text[i]))
            << "length " << length << " from column " << column << ", cell " << i;
      }
      EXPECT_EQ(Cell(0, first + length), 0x0720) << "length " << length << " column " << column;
      EXPECT_EQ(Cell(0, first - 1), 0x0720) << "length " << length << " column " << column;
    }
  }
}

// A repeated cell is laid eight or sixteen cells to a store (two stores to a round), or as words
// first and then copied over in growing blocks: every count around those edges sets exactly its
// own cells.
TEST_F(VideoTest, RepeatedCellsFillEveryCount) {
  Start();
  const uint16_t counts[] = {1,  2,  3,  4,  5,  7,  8,  9,  15, 16, 17, 23, 24,  25,
                             31, 32, 33, 47, 48, 49, 63, 64, 65, 80, 81, 97, 1000};
  for (uint16_t column : {0, 1, 7}) {
    for (uint16_t count : counts) {
      v_->VideoClearScreen();
      // Character and attribute both follow the count, so remains of another fill would show. For
      // 1000 cells this is 'M' (1000 % 26 = 12) in 0x38 (0x10 + 1000 % 96).
      const uint8_t cell[2] = {static_cast<uint8_t>('A' + count % 26),
                               static_cast<uint8_t>(0x10 + count % 0x60)};
      ASSERT_EQ(v_->VideoWriteNCell(cell, count, 3, column), 0);
      const uint32_t first = 3 * 80u + column;
      for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(Cell(0, first + i), (cell[1] << 8) | cell[0])
            << "count " << count << " from column " << column << ", cell " << i;
      }
      // Overlapping stores must end exactly at the last cell. For 1000 cells from column 7 the
      // first untouched one is cell 1247.
      EXPECT_EQ(Cell(0, first + count), 0x0720) << "count " << count << " column " << column;
      EXPECT_EQ(Cell(0, first - 1), 0x0720) << "count " << count << " column " << column;
    }
  }
}

TEST_F(VideoTest, OverLongCountsStopAtTheEndOfTheBuffer) {
  struct Case {
    const char* name;
    uint16_t row, column;
    uint32_t first;  // first cell written
  };
  // The expected start is the clamped position times the width: 24 * 80 + 10 = 1930, and 300,300
  // becomes the last cell, 1999.
  const Case positions[] = {{"from 0,0", 0, 0, 0},
                            {"from the last cell", 24, 79, 1999},
                            {"from beyond the screen", 300, 300, 1999},
                            {"from 24,10", 24, 10, 1930}};
  // As long as the largest count a writer accepts, so the sources really hold what the calls
  // announce. They are static because they are large and are never changed.
  static std::vector<char> text(0xFFFF, 'x');
  static std::vector<uint8_t> cells(0xFFFF, 'y');
  const uint8_t attr = 0x2E, cell[2] = {'z', 0x2E};
  struct Writer {
    const char* name;
    int kind;
    uint8_t character, attribute;  // 0: unchanged
  };
  // The cell string consists of 'y' bytes throughout, so 'y' is expected as the attribute too. A
  // zero marks the half of the cell which that writer must leave alone.
  const Writer writers[] = {{"CharStrAttr", 0, 'x', 0x2E}, {"CharStr", 1, 'x', 0},
                            {"CellStr", 2, 'y', 'y'},      {"NAttr", 3, 0, 0x2E},
                            {"NCell", 4, 'z', 0x2E},       {"NChar", 5, 'x', 0}};
  for (const Writer& w : writers) {
    for (const Case& c : positions) {
      // A new machine for each pairing of writer and position gives a blank screen, so unchanged
      // halves are known to be a space and 0x07.
      Start();
      // The first byte behind 80 x 25 cells. It is still inside the buffer's 32 KB window, so only
      // the limit of rows times columns keeps the 64 marker bytes intact.
      const uint32_t after = kColour + 4000;
      for (uint32_t i = 0; i < 64; ++i) m_->arena().Write8(after + i, 0xA5);
      switch (w.kind) {
        case 0:
          v_->VideoWriteCharStrAttr(text.data(), 0xFFFF, c.row, c.column, &attr);
          break;
        case 1:
          v_->VideoWriteCharStr(text.data(), 0xFFFF, c.row, c.column);
          break;
        case 2:
          // Here 0xFFFF counts bytes, an odd number, and has to be cut to two bytes for each
          // remaining cell.
          v_->VideoWriteCellStr(cells.data(), 0xFFFF, c.row, c.column);
          break;
        case 3:
          v_->VideoWriteNAttr(&attr, 0xFFFF, c.row, c.column);
          break;
        case 4:
          v_->VideoWriteNCell(cell, 0xFFFF, c.row, c.column);
          break;
        case 5:
          v_->VideoWriteNChar("x", 0xFFFF, c.row, c.column);
          break;
      }
      const std::string what = std::string(w.name) + " " + c.name;
      for (uint32_t i = 0; i < 64; ++i) {
        ASSERT_EQ(m_->arena().Read8(after + i), 0xA5) << what << " byte " << i;
      }
      const uint8_t* screen = m_->arena().At(kColour, 4000);
      uint8_t ch = w.character != 0 ? w.character : ' ';
      uint8_t at = w.attribute != 0 ? w.attribute : 0x07;
      // Whatever the start, an over-long write has to reach the last cell of the screen as well as
      // stop there.
      EXPECT_EQ(screen[1999 * 2], ch) << what;
      EXPECT_EQ(screen[1999 * 2 + 1], at) << what;
      EXPECT_EQ(screen[c.first * 2], ch) << what;
      // A write from cell 0 has no cell before it to look at.
      if (c.first > 0) {
        EXPECT_EQ(screen[(c.first - 1) * 2 + 1], 0x07) << what;
      }
      TearDown();
    }
  }
}

TEST_F(VideoTest, TheFourScrollsMoveTheirRectangles) {
  Start();
  // Each tenth column holds the row's letter and the others hold the last digit of their column,
  // so both vertical and horizontal moves can be read off the dump.
  for (uint16_t row = 0; row < 25; ++row) {
    char line[80];
    for (int c = 0; c < 80; ++c)
      line[c] = c % 10 == 0 ? static_cast<char>('A' + row) : static_cast<char>('0' + c % 10);
    v_->VideoWriteCharStr(line, 80, row, 0);
  }
  // Each scroll has its own fill and its own rectangle, and the rectangles do not overlap, so one
  // golden file shows all four results independently.
  const uint8_t dots[] = {'.', 0x1F}, plus[] = {'+', 0x2F}, lt[] = {'<', 0x4F}, gt[] = {'>', 0x5F};
  // Rows 3 to 5 move to 1 to 3, and rows 4 and 5 are filled with dots in columns 0 to 8.
  EXPECT_EQ(v_->VideoScrollUp(1, 0, 5, 8, 2, dots), 0);
  EXPECT_EQ(v_->VideoScrollDown(1, 10, 5, 18, 1, plus), 0);
  EXPECT_EQ(v_->VideoScrollLeft(8, 20, 10, 30, 3, lt), 0);
  EXPECT_EQ(v_->VideoScrollRight(8, 40, 10, 50, 4, gt), 0);
  ExpectScreen("scrolls.txt");
}

TEST_F(VideoTest, ScrollEdgesAndCounts) {
  struct Case {
    const char* name;
    int direction;  // 0 up, 1 down, 2 left, 3 right
    uint16_t top, left, bottom, right, count;
    // Expected character at (row, column) afterwards; rows start as 'a' + row, all columns.
    std::vector<std::pair<std::pair<int, int>, char>> probes;
  };
  // Rows hold 'a' onwards. Down by 2 within rows 20 to 24 puts the 'u' of row 20 in row 22 and the
  // 'w' of row 22 in row 24, while column 69 lies outside and keeps its 'w'. A count larger than
  // the rectangle is cut to its size, so shifting five columns by 40 fills them all. Whole-width
  // scrolls move as one span, the others row by row, so both ways are covered.
  const Case cases[] = {
      {"the whole screen up by one with -1 edges",
       0,
       0,
       0,
       kVideoEdge,
       kVideoEdge,
       1,
       {{{0, 0}, 'b'}, {{23, 79}, 'y'}, {{24, 0}, '-'}, {{24, 79}, '-'}}},
      {"all lines (-1) clear the screen",
       0,
       0,
       0,
       kVideoEdge,
       kVideoEdge,
       0xFFFF,
       {{{0, 0}, '-'}, {{12, 40}, '-'}, {{24, 79}, '-'}}},
      {"lines 0 do nothing", 1, 0, 0, 24, 79, 0, {{{0, 0}, 'a'}, {{24, 79}, 'y'}}},
      {"edges beyond the screen are its edges",
       1,
       20,
       70,
       300,
       300,
       2,
       {{{20, 70}, '-'}, {{21, 79}, '-'}, {{22, 70}, 'u'}, {{24, 79}, 'w'}, {{22, 69}, 'w'}}},
      {"an inverted rectangle does nothing", 0, 10, 10, 5, 20, 1, {{{5, 10}, 'f'}, {{9, 10}, 'j'}}},
      {"columns beyond the width clear the rectangle",
       2,
       3,
       5,
       4,
       9,
       40,
       {{{3, 5}, '-'}, {{4, 9}, '-'}, {{3, 4}, 'd'}, {{4, 10}, 'e'}}},
      {"right by one at the screen's right edge",
       3,
       0,
       78,
       0,
       kVideoEdge,
       1,
       {{{0, 78}, '-'}, {{0, 79}, 'a'}, {{1, 78}, 'b'}}},
  };
  for (const Case& c : cases) {
    Start();
    for (uint16_t row = 0; row < 25; ++row) {
      const char ch[1] = {static_cast<char>('a' + row)};
      v_->VideoWriteNChar(ch, 80, row, 0);
    }
    // An attribute other than the default lets the probes tell filled cells from moved ones.
    const uint8_t fill[] = {'-', 0x70};
    switch (c.direction) {
      case 0:
        v_->VideoScrollUp(c.top, c.left, c.bottom, c.right, c.count, fill);
        break;
      case 1:
        v_->VideoScrollDown(c.top, c.left, c.bottom, c.right, c.count, fill);
        break;
      case 2:
        v_->VideoScrollLeft(c.top, c.left, c.bottom, c.right, c.count, fill);
        break;
      case 3:
        v_->VideoScrollRight(c.top, c.left, c.bottom, c.right, c.count, fill);
        break;
    }
    for (const auto& p : c.probes) {
      uint16_t cell = Cell(p.first.first, p.first.second);
      EXPECT_EQ(static_cast<char>(cell & 0xFF), p.second)
          << c.name << " at " << p.first.first << "," << p.first.second;
      // Moved cells must bring their 0x07 along, and vacated cells must take the fill's 0x70, not
      // just its character.
      EXPECT_EQ(cell >> 8, p.second == '-' ? 0x70 : 0x07) << c.name;
    }
    TearDown();
  }
}

TEST_F(VideoTest, FiftyLinesAndBackWithSaveAndRestore) {
  Start();
  const uint8_t a1F = 0x1F, a30 = 0x30, a5A = 0x5A;
  const uint8_t cells[] = {'A', 0x4E, 'B', 0x2F, 'C', 0x70};
  const uint8_t equals[] = {'=', 0x0E}, hash[] = {'#', 0x47};
  // Draws the same screen as the first test, so the same golden file can confirm the restore
  // further down.
  v_->VideoWriteCharStrAttr("Farscope", 8, 0, 0, &a1F);
  v_->VideoWriteCharStr("keeps", 5, 0, 3);
  v_->VideoWriteCellStr(cells, 6, 2, 10);
  v_->VideoWriteNAttr(&a5A, 4, 2, 11);
  v_->VideoWriteNCell(equals, 20, 4, 30);
  v_->VideoWriteNChar("*", 3, 4, 48);
  v_->VideoWriteCharStrAttr("0123456789", 10, 6, 78, &a30);
  v_->VideoWriteNCell(hash, 500, 24, 70);
  v_->VideoWriteCharStr("end", 3, 200, 300);
  v_->VideoSetCursorPos(12, 40);

  VideoScreenSave save;
  ASSERT_EQ(v_->VideoSaveScreen(&save), 0);
  // 80 * 25 cells of two bytes.
  EXPECT_EQ(save.buffer_size, 4000);
  EXPECT_EQ(save.mode.rows, 25);
  EXPECT_EQ(save.cursor_row, 12);
  EXPECT_EQ(save.cursor_column, 40);
  EXPECT_EQ(save.cursor.start_line, 6);
  EXPECT_EQ(save.cursor.end_line, 7);
  EXPECT_TRUE(m_->arena().Contains(save.buffer, save.buffer_size));  // a heap block

  // Copying the saved record keeps its full size, so VideoSetMode honours the changed row count
  // instead of only choosing a BIOS mode.
  VideoModeInfo fifty = save.mode;
  fifty.rows = 50;
  ASSERT_EQ(v_->VideoSetMode(&fifty), 0);
  const uint8_t a1E = 0x1E, a70 = 0x70;
  // Stays on row 49 only if the library has recorded the new geometry; with 25 rows it would be
  // clamped to row 24.
  v_->VideoWriteCharStrAttr("row 49", 6, 49, 0, &a1E);
  v_->VideoWriteCharStrAttr("50 lines", 8, 0, 72, &a70);
  VideoCursorInfo shape = {3, 7, 1, 0};
  v_->VideoSetCursorType(&shape);
  // A nonzero value turns blinking off.
  VideoState intensity = {sizeof(VideoState), kVideoStateBlink, 1, 0, nullptr};
  v_->VideoSetState(&intensity);
  v_->VideoSetCursorPos(49, 6);
  ExpectScreen("fifty.txt");

  // The current mode differs from the saved one, so the mode is set first and the cells are
  // written last. The other order would lose them, as setting the mode clears the screen.
  EXPECT_EQ(v_->VideoRestoreScreen(&save), 0);
  ExpectScreen("writes.txt");
  EXPECT_EQ(save.buffer, nullptr);  // freed and cleared
  EXPECT_EQ(save.buffer_size, 0);
  // The mode is asked from the BIOS, so this confirms the machine itself is back at 25 rows and
  // not merely the library's record.
  VideoModeInfo now{};
  v_->VideoGetMode(&now);
  EXPECT_EQ(now.rows, 25);
}

TEST_F(VideoTest, SaveRestoreAndFreeWithoutABuffer) {
  Start();
  VideoScreenSave save;
  // Junk in the record shows that freeing clears it even when there is no buffer and an error is
  // returned.
  std::memset(&save, 0x55, sizeof save);
  save.buffer = nullptr;
  EXPECT_EQ(v_->VideoFreeScreen(&save), ERR_NO_MEMORY);
  EXPECT_EQ(save.buffer_size, 0);  // cleared all the same
  // A record that holds no cells restores nothing, not even its zeroed mode.
  const uint8_t a = 0x1F;
  v_->VideoWriteCharStrAttr("kept", 4, 0, 0, &a);
  EXPECT_EQ(v_->VideoRestoreScreen(&save), ERR_NO_MEMORY);
  // The cleared record has 0 colour bits, which VideoSetMode would take as mode 7; still being in
  // mode 3 proves it was not applied.
  EXPECT_EQ(m_->video().mode(), 3);
  EXPECT_EQ(Cell(0, 0), 0x1F6B);

  // Out of heap: the save fails, the record holds no buffer.
  std::vector<void*> blocks;
  while (void* b = clib_->ClibMallocFar(16384)) blocks.push_back(b);
  while (void* b = clib_->ClibMallocFar(256)) blocks.push_back(b);
  // The two loops above leave no room even for 256 bytes, so the 4000 bytes of a screen cannot be
  // allocated.
  EXPECT_EQ(v_->VideoSaveScreen(&save), ERR_NO_MEMORY);
  EXPECT_EQ(save.buffer, nullptr);
  // The mode is recorded before the buffer is allocated, so it is filled in although the save
  // fails.
  EXPECT_EQ(save.mode.columns, 80);
  for (void* b : blocks) clib_->ClibFree(b);
  ASSERT_EQ(v_->VideoSaveScreen(&save), 0);
  EXPECT_EQ(v_->VideoFreeScreen(&save), 0);
  // The first free cleared the buffer pointer, so a repeated call finds nothing to free and
  // reports it.
  EXPECT_EQ(v_->VideoFreeScreen(&save), ERR_NO_MEMORY);
}

TEST_F(VideoTest, TtyGoesThroughTheBiosTeletypeNotStandardError) {
  Start();
  g_calls.clear();
  VideoWriteHook hook = RecordingHook;
  ASSERT_EQ(v_->VideoAddHook(hook), 0);
  // Five characters fit up to column 79 and "fgh" wraps to the last row, where the line feed then
  // scrolls the screen. The backspace steps back onto the "e" of "line", which the "E" replaces.
  v_->VideoSetCursorPos(23, 75);
  const char text[] = "abcdefgh\r\nline\bE\a";
  testing::internal::CaptureStderr();
  EXPECT_EQ(v_->VideoWriteTty(text, sizeof text - 1), 0);
  // An empty text returns before the hooks are called, so the single recorded call below belongs
  // to the first write.
  EXPECT_EQ(v_->VideoWriteTty(text, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ExpectScreen("tty.txt");
  ASSERT_EQ(g_calls.size(), 1u);
  // The hook is told where the cursor stood before the text went out, not where it ended up.
  EXPECT_EQ(g_calls[0].row, 23);
  EXPECT_EQ(g_calls[0].column, 75);
  EXPECT_EQ(g_calls[0].data, std::string(text, sizeof text - 1));
  ASSERT_EQ(m_->video().tones().size(), 1u);  // the bell
  EXPECT_EQ(m_->video().tones()[0].frequency_hz, 896u);
}

TEST_F(VideoTest, HooksSeeEachWriteAsDesigned) {
  Start();
  VideoWriteHook hook = RecordingHook;
  ASSERT_EQ(v_->VideoAddHook(hook), 0);
  // Adding the same hook again succeeds but makes no second entry, otherwise each count below
  // would double.
  ASSERT_EQ(v_->VideoAddHook(hook), 0);  // listed once
  const uint8_t attr = 0x1F, cells[] = {'p', 1, 'q', 2}, cell[] = {'c', 3};
  struct Case {
    const char* name;
    int kind;
    std::vector<HookCall> want;
  };
  // Strings report one call with the clamped start and the number of characters that fit, while
  // cell strings and repeated writes report one call per cell. From 24,78 only two of nine cells
  // fit, giving columns 78 and 79; "ZZZ" at 99,99 shrinks to one character at 24,79.
  const Case cases[] = {
      {"CharStr: once, start and count", 0, {{3, 4, 3, "abc"}}},
      {"CharStrAttr: once", 1, {{3, 4, 3, "abc"}}},
      {"CellStr: once a cell, its character", 2, {{3, 4, 1, "p"}, {3, 5, 1, "q"}}},
      {"NCell: once a cell, the cell", 3, {{3, 4, 1, "c"}, {3, 5, 1, "c"}}},
      {"NChar: once a cell", 4, {{3, 4, 1, "n"}, {3, 5, 1, "n"}}},
      {"NAttr: none", 5, {}},
      {"ClearScreen: none", 6, {}},
      {"clamped: the cells actually written", 7, {{24, 79, 1, "Z"}}},
      {"clamped cells keep counting columns", 8, {{24, 78, 1, "c"}, {24, 79, 1, "c"}}},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    switch (c.kind) {
      case 0:
        v_->VideoWriteCharStr("abc", 3, 3, 4);
        break;
      case 1:
        v_->VideoWriteCharStrAttr("abc", 3, 3, 4, &attr);
        break;
      case 2:
        v_->VideoWriteCellStr(cells, 4, 3, 4);
        break;
      case 3:
        v_->VideoWriteNCell(cell, 2, 3, 4);
        break;
      case 4:
        v_->VideoWriteNChar("n", 2, 3, 4);
        break;
      case 5:
        v_->VideoWriteNAttr(&attr, 2, 3, 4);
        break;
      case 6:
        v_->VideoClearScreen();
        break;
      case 7:
        v_->VideoWriteCharStr("ZZZ", 3, 99, 99);
        break;
      case 8:
        v_->VideoWriteNCell(cell, 9, 24, 78);
        break;
    }
    EXPECT_EQ(g_calls.size(), c.want.size()) << c.name;
    // Bounded by both lists, since a mismatch in their sizes does not stop the test.
    for (size_t i = 0; i < g_calls.size() && i < c.want.size(); ++i) {
      EXPECT_TRUE(g_calls[i] == c.want[i]) << c.name << " call " << i << ": " << g_calls[i].row
                                           << "," << g_calls[i].column << " " << g_calls[i].data;
    }
  }
  EXPECT_EQ(v_->VideoRemoveHook(hook), 0);
  // The hook is no longer listed, which also shows that adding it twice left only one entry to
  // remove.
  EXPECT_EQ(v_->VideoRemoveHook(hook), ENG_EVENT_IDLE);
  g_calls.clear();
  v_->VideoWriteCharStr("abc", 3, 0, 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(VideoTest, CursorShapeThroughTheBios) {
  Start();
  struct Case {
    VideoCursorInfo set;
    uint16_t bda;  // start line high, end line low
    const char* shape;
    VideoCursorInfo got;
  };
  const Case cases[] = {
      {{6, 7, 1, 0}, 0x0607, "shape 6-7 visible", {6, 7, 1, 0}},
      {{0x1D, 0x1F, 1, 0}, 0x0D0F, "shape 13-15 visible", {13, 15, 1, 0}},  // low 4 bits
      {{3, 7, 1, kVideoCursorHidden}, 0x2007, "shape 0-7 hidden", {3, 7, 1, kVideoCursorHidden}},
      {{2, 5, 1, 0}, 0x0205, "shape 2-5 visible", {2, 5, 1, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v_->VideoSetCursorType(&c.set), 0);
    // The end line is the byte at 0x460 and the start line the one after it, so the word has the
    // start in its high byte.
    EXPECT_EQ(m_->arena().Read16(0x460), c.bda) << c.shape;
    std::string dump = machine::DumpTextScreen(*m_);
    EXPECT_NE(dump.substr(0, dump.find('\n')).find(c.shape), std::string::npos)
        << dump.substr(0, 80);
    VideoCursorInfo got{};
    EXPECT_EQ(v_->VideoGetCursorType(&got), 0);
    EXPECT_EQ(got.start_line, c.got.start_line) << c.shape;
    EXPECT_EQ(got.end_line, c.got.end_line) << c.shape;
    EXPECT_EQ(got.width, c.got.width) << c.shape;
    EXPECT_EQ(got.attribute, c.got.attribute) << c.shape;
  }
  uint16_t row = 9, column = 9;
  EXPECT_EQ(v_->VideoSetCursorPos(30, 100), 0);  // clamped to the screen
  EXPECT_EQ(v_->VideoGetCursorPos(&row, &column), 0);
  EXPECT_EQ(row, 24);
  EXPECT_EQ(column, 79);
}

TEST_F(VideoTest, ModesSetAndReported) {
  struct Case {
    const char* name;
    bool vesa;
    // The initialisers run: size, type, colour bits, columns, rows, horizontal and vertical
    // resolution. A size of 12 is the full record; with 7 the rows and columns are not used.
    VideoModeInfo set;
    Status status;
    uint8_t bios_mode;  // afterwards
    VideoModeInfo got;
  };
  // The resolution is columns * 8 by rows * character height: 43 rows of 8 lines give 344, 25 rows
  // of 16 give 400. The VESA modes come back with type 0 because their BIOS numbers, such as 0x55,
  // are above the range the type is derived from. A refused mode must still report 80x25 in mode
  // 3.
  const Case cases[] = {
      {"80x25", true, {12, 1, 4, 80, 25, 0, 0}, 0, 3, {12, 1, 4, 80, 25, 640, 400}},
      {"40x25", true, {12, 1, 4, 40, 25, 0, 0}, 0, 1, {12, 1, 4, 40, 25, 320, 400}},
      {"80x25 burst off", true, {12, 5, 4, 80, 25, 0, 0}, 0, 2, {12, 5, 4, 80, 25, 640, 400}},
      {"40x25 burst off", true, {12, 5, 4, 40, 25, 0, 0}, 0, 0, {12, 5, 4, 40, 25, 320, 400}},
      {"80x43", true, {12, 1, 4, 80, 43, 0, 0}, 0, 3, {12, 1, 4, 80, 43, 640, 344}},
      {"80x50", true, {12, 1, 4, 80, 50, 0, 0}, 0, 3, {12, 1, 4, 80, 50, 640, 400}},
      {"monochrome", true, {12, 0, 1, 80, 25, 0, 0}, 0, 7, {12, 0, 1, 80, 25, 640, 400}},
      {"132x25", true, {12, 1, 4, 132, 25, 0, 0}, 0, 0x55, {12, 0, 4, 132, 25, 1056, 400}},
      {"132x43", true, {12, 1, 4, 132, 43, 0, 0}, 0, 0x54, {12, 0, 4, 132, 43, 1056, 344}},
      {"80x60", true, {12, 1, 4, 80, 60, 0, 0}, 0, 0x58, {12, 0, 4, 80, 60, 640, 480}},
      {"132x25 without VESA",
       false,
       {12, 1, 4, 132, 25, 0, 0},
       ERR_INVALID_MODE,
       3,
       {12, 1, 4, 80, 25, 640, 400}},
      {"30 rows x 100 columns",
       true,
       {12, 1, 4, 100, 30, 0, 0},
       ERR_INVALID_MODE,
       3,
       {12, 1, 4, 80, 25, 640, 400}},
      {"a short record sets the BIOS mode",
       true,
       {7, 1, 4, 40, 0, 0, 0},
       0,
       1,
       {12, 1, 4, 40, 25, 320, 400}},
  };
  for (const Case& c : cases) {
    machine::VideoProfile p;
    p.vesa = c.vesa;
    Start(p);
    EXPECT_EQ(v_->VideoSetMode(&c.set), c.status) << c.name;
    EXPECT_EQ(m_->video().mode(), c.bios_mode) << c.name;
    VideoModeInfo got{};
    EXPECT_EQ(v_->VideoGetMode(&got), 0);
    EXPECT_EQ(std::memcmp(&got, &c.got, sizeof got), 0)
        << c.name << ": " << got.size << " type " << int(got.type) << " bits "
        << int(got.colour_bits) << " " << got.columns << "x" << got.rows << " "
        << got.horizontal_resolution << "x" << got.vertical_resolution;
    // The library writes where the mode has its cells: the last cell of the screen.
    v_->VideoWriteCharStr("!", 1, 999, 999);
    // Taken from the reported mode, so it checks that the library's geometry agrees with the BIOS:
    // cell 999 for 40x25, cell 1999 where the mode was refused.
    uint32_t last = uint32_t{got.columns} * got.rows - 1;
    // (The buffer is chosen by the display at start-up: the colour one here, in mode 7 too.)
    EXPECT_EQ(m_->arena().Read8(kColour + last * 2), '!') << c.name;
    TearDown();
  }
}

TEST_F(VideoTest, ARefusedModeLeavesTheRecordedGeometry) {
  machine::VideoProfile p;
  // Leaves 132x25 as the only VESA text mode. The library knows a number for 132x50, so the
  // refusal has to come from the BIOS call itself.
  p.text_modes = {{0x109, 0x55, 132, 25, 9, 16}};  // the adapter lacks 132x50
  Start(p);
  VideoModeInfo info = {12, 1, 4, 132, 50, 0, 0};
  EXPECT_EQ(v_->VideoSetMode(&info), ERR_INVALID_MODE);
  EXPECT_EQ(m_->video().mode(), 3);
  // With 80 columns, row 1 starts at byte 160; had the refused 132 columns been recorded, it would
  // start at byte 264.
  v_->VideoWriteCharStr("!", 1, 1, 0);
  EXPECT_EQ(Cell(1, 0) & 0xFF, '!');  // still 80 columns
}

TEST_F(VideoTest, RecordOnlyModeTakesRowsAndColumns) {
  Start();
  machine::Regs r;
  r.ax = 0x0001;  // the caller set 40x25 itself
  m_->Int(0x10, r);
  // This size makes VideoSetMode store the rows and columns without calling the BIOS to set a
  // mode.
  VideoModeInfo info = {kVideoModeRecordOnly, 0, 0, 40, 25, 0, 0};
  EXPECT_EQ(v_->VideoSetMode(&info), 0);
  v_->VideoWriteCharStr("!", 1, 1, 0);
  // With 40 columns, row 1 starts at byte 80, and the last cell, 999, lies at byte 1998 with its
  // attribute at 1999.
  EXPECT_EQ(m_->arena().Read8(kColour + 80), '!');
  v_->VideoWriteCharStr("?", 1, 99, 99);
  EXPECT_EQ(m_->arena().Read8(kColour + 1999), 0x07);
  EXPECT_EQ(m_->arena().Read8(kColour + 1998), '?');
}

TEST_F(VideoTest, CgaAndMonochromeAdapters) {
  // A CGA: 25 rows only, writes wait for the retrace with interrupts off.
  Start({machine::VideoAdapter::kCga});
  VideoModeInfo info = {12, 1, 4, 80, 25, 0, 0};
  EXPECT_EQ(v_->VideoSetMode(&info), 0);
  info.rows = 43;
  EXPECT_EQ(v_->VideoSetMode(&info), ERR_INVALID_MODE);
  struct Poll {
    int reads = 0;
    bool interrupts_seen = false;
  };
  // The port handler captures nothing, so it can reach the counters only through a static. It is
  // reset right after, because a static would keep its values if the test ran again.
  static Poll poll;
  poll = Poll{};
  // A status port that never shows the retrace: every piece waits its 8 polls and goes on.
  m_->MapPorts(
      0x3DA, 1,
      [](void*, uint16_t) -> uint8_t {
        ++poll.reads;
        if (machine::Machine::Current().pic().interrupts_enabled()) poll.interrupts_seen = true;
        return 0;
      },
      nullptr, nullptr);
  const uint8_t cell[] = {'c', 0x1E};
  v_->VideoWriteNCell(cell, 1000, 0, 0);  // 2000 bytes: 7 pieces
  // 2000 bytes in pieces of 300 make six full ones and one of 200, each after 8 unsuccessful
  // polls.
  EXPECT_EQ(poll.reads, 7 * 8);
  EXPECT_FALSE(poll.interrupts_seen);
  EXPECT_EQ(Cell(0, 0), 0x1E63);
  // The thousandth cell, 12 * 80 + 39 = 999, is the last one written.
  EXPECT_EQ(Cell(12, 39), 0x1E63);
  EXPECT_EQ(Cell(12, 40), 0x0720);
  const uint8_t fill[] = {' ', 0x07};
  poll.reads = 0;
  // The row moves onto itself one cell to the right, so its pieces have to be taken from the end
  // backwards. The move and the fill each wait for themselves.
  v_->VideoScrollRight(0, 0, 0, 79, 1, fill);  // 158 bytes moved, 2 filled: 2 pieces
  EXPECT_EQ(poll.reads, 2 * 8);
  EXPECT_EQ(Cell(0, 0), 0x0720);
  EXPECT_EQ(Cell(0, 79), 0x1E63);
  TearDown();

  // A monochrome adapter: mode 7 and the buffer at B000:0000.
  Start({machine::VideoAdapter::kMda});
  v_->VideoWriteCharStr("mono", 4, 1, 0);
  // Row 1, column 0 in the monochrome buffer. The colour address must not receive the text, which
  // shows the segment was chosen from the adapter.
  EXPECT_EQ(m_->arena().Read8(0xB0000 + 160), 'm');
  EXPECT_NE(m_->arena().Read8(kColour + 160), 'm');
  info = {12, 0, 1, 80, 25, 0, 0};
  EXPECT_EQ(v_->VideoSetMode(&info), 0);
  VideoModeInfo got{};
  v_->VideoGetMode(&got);
  EXPECT_EQ(got.colour_bits, 1);
  EXPECT_EQ(got.rows, 25);
  // Characters are 14 lines high on this adapter, giving 350.
  EXPECT_EQ(got.vertical_resolution, 25 * 14);
}

TEST_F(VideoTest, DisplayConfigurationByAdapter) {
  struct Case {
    const char* name;
    machine::VideoAdapter adapter;
    bool mono, vesa;
    uint32_t memory_kb;
    // Adapter class, display class and memory in bytes, in this order.
    VideoDisplayConfig want;
  };
  // Without VESA the size comes in units of 64 KB from the EGA information call, so 128 KB is 2 *
  // 65536. With VESA on a VGA the controller's own block count replaces it. The CGA and MDA sizes
  // are fixed at 16384 and 4096.
  const Case cases[] = {
      {"VGA colour, VESA", machine::VideoAdapter::kVga, false, true, 1024, {3, 3, 1048576}},
      {"VGA colour", machine::VideoAdapter::kVga, false, false, 256, {3, 3, 262144}},
      {"VGA monochrome", machine::VideoAdapter::kVga, true, false, 256, {3, 0, 262144}},
      {"EGA colour", machine::VideoAdapter::kEga, false, false, 128, {2, 2, 131072}},
      {"EGA monochrome", machine::VideoAdapter::kEga, true, false, 256, {2, 0, 262144}},
      {"CGA", machine::VideoAdapter::kCga, false, false, 16, {1, 1, 16384}},
      {"MDA", machine::VideoAdapter::kMda, false, false, 4, {0, 0, 4096}},
  };
  for (const Case& c : cases) {
    machine::VideoProfile p;
    p.adapter = c.adapter;
    p.monochrome_display = c.mono;
    p.vesa = c.vesa;
    p.memory_kb = c.memory_kb;
    Start(p);
    VideoDisplayConfig got{};
    EXPECT_EQ(v_->VideoGetConfig(&got), 0);
    EXPECT_EQ(got.adapter_class, c.want.adapter_class) << c.name;
    EXPECT_EQ(got.display_class, c.want.display_class) << c.name;
    EXPECT_EQ(got.memory_bytes, c.want.memory_bytes) << c.name;
    // The monochrome display class selects the monochrome buffer.
    v_->VideoWriteCharStr("#", 1, 0, 0);
    EXPECT_EQ(m_->arena().Read8(c.want.display_class == 0 ? 0xB0000 : kColour), '#') << c.name;
    TearDown();
  }
}

TEST_F(VideoTest, StatesSetAndGet) {
  Start();
  machine::Video& bios = m_->video();
  // Index 0x13 masked with 0x0F selects palette register 3.
  VideoState palette = {sizeof(VideoState), kVideoStatePalette, 0x13, 0x2A, nullptr};
  EXPECT_EQ(v_->VideoSetState(&palette), 0);  // index: the low 4 bits
  EXPECT_EQ(bios.palette(3), 0x2A);
  VideoState border = {sizeof(VideoState), kVideoStateBorder, 0x09, 0, nullptr};
  EXPECT_EQ(v_->VideoSetState(&border), 0);
  EXPECT_EQ(bios.overscan(), 0x09);
  // The value is inverted on its way to the BIOS: 1 switches blinking off and 0 switches it on.
  VideoState blink = {sizeof(VideoState), kVideoStateBlink, 1, 0, nullptr};
  EXPECT_EQ(v_->VideoSetState(&blink), 0);
  EXPECT_FALSE(bios.blink());
  blink.value1 = 0;
  EXPECT_EQ(v_->VideoSetState(&blink), 0);
  EXPECT_TRUE(bios.blink());
  uint8_t triple[3] = {40, 20, 10};  // red, blue, green
  VideoState dac = {sizeof(VideoState), kVideoStateDac, 0x21, 0, triple};
  EXPECT_EQ(v_->VideoSetState(&dac), 0);
  uint8_t rgb[3];
  bios.Dac(0x21, rgb);
  // The record holds red, blue, green while the adapter reports red, green, blue, so the last two
  // values change places.
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{40, 10, 20}));
  VideoState other = {sizeof(VideoState), kVideoStateNone, 0, 0, nullptr};
  EXPECT_EQ(v_->VideoSetState(&other), 0);
  // A type the library does not handle gives status 1 instead of one of the named errors.
  other.type = 4;
  EXPECT_EQ(v_->VideoSetState(&other), 1);

  VideoState got = {sizeof(VideoState), kVideoStateBorder, 0, 0, nullptr};
  EXPECT_EQ(v_->VideoGetState(&got), 0);
  EXPECT_EQ(got.value1, 0x09);
  // Blinking is not read back: the query overwrites the 7 with 0 whatever the adapter does.
  got = {sizeof(VideoState), kVideoStateBlink, 7, 0, nullptr};
  EXPECT_EQ(v_->VideoGetState(&got), 0);
  EXPECT_EQ(got.value1, 0);
  // A palette query succeeds but leaves both values as the caller set them.
  got = {sizeof(VideoState), kVideoStatePalette, 5, 6, nullptr};
  EXPECT_EQ(v_->VideoGetState(&got), 0);
  EXPECT_EQ(got.value1, 5);
  EXPECT_EQ(got.value2, 6);
  for (uint16_t type : {uint16_t{3}, uint16_t{4}, uint16_t{5}}) {
    got.type = type;
    EXPECT_EQ(v_->VideoGetState(&got), 1) << type;
  }
}

TEST_F(VideoTest, BeepSoundsTheSpeaker) {
  Start();
  machine::Video& bios = m_->video();
  struct Case {
    uint16_t frequency, duration;
    uint32_t hz;
    uint64_t at_least_us;
  };
  // The short beep waits 10 ms. At 10 Hz the divisor would be 119318, which is held at 65535, and
  // 1193180 / 65535 gives the 18 Hz expected.
  const Case cases[] = {{440, kVideoBeepShort, 440, 10000},
                        {460, 150, 460, 150000},
                        {860, 150, 860, 150000},
                        {10, 1, 18, 1000}};
  for (const Case& c : cases) {
    bios.ClearTones();
    m_->clock().ReleaseTimeSlice();  // start on a timer tick
    EXPECT_EQ(v_->VideoBeep(c.frequency, c.duration), 0);
    ASSERT_EQ(bios.tones().size(), 1u) << c.frequency;
    const machine::Video::Tone& t = bios.tones()[0];
    EXPECT_EQ(t.frequency_hz, c.hz);
    // The wait ends at the first clock reading (a timer tick, 55 ms) past the duration.
    EXPECT_GE(t.duration_us, c.at_least_us) << c.frequency;
    EXPECT_LE(t.duration_us, c.at_least_us + 55000) << c.frequency;
    EXPECT_FALSE(bios.speaker_sounding());
  }
  EXPECT_EQ(bios.tones()[0].divisor, 65535u);  // 10 Hz is below what the timer can make

  // A sustained tone sounds on after the call, with no time spent, until it is silenced.
  bios.ClearTones();
  uint64_t started = m_->clock().NowMicros();
  EXPECT_EQ(v_->VideoBeep(860, kVideoBeepSustained), 0);
  // The sustained beep returns before any delay and leaves the speaker switched on, so the clock
  // must not have moved at all.
  EXPECT_EQ(m_->clock().NowMicros(), started);
  EXPECT_TRUE(bios.speaker_sounding());
  // The test lets 100 ms pass by itself; the tone's length is then checked once the speaker has
  // been silenced.
  m_->clock().Advance(100000);
  EXPECT_EQ(v_->VideoBeep(0, 0), 0);
  EXPECT_FALSE(bios.speaker_sounding());
  ASSERT_EQ(bios.tones().size(), 1u);
  EXPECT_EQ(bios.tones()[0].frequency_hz, 860u);
  EXPECT_GE(bios.tones()[0].duration_us, 100000u);

  // Frequency 0 only switches the speaker off.
  m_->Out(0x61, static_cast<uint8_t>(m_->In(0x61) | 3));
  EXPECT_TRUE(bios.speaker_sounding());
  uint64_t before = m_->clock().NowMicros();
  // The duration is ignored when the frequency is 0, so no time may pass.
  EXPECT_EQ(v_->VideoBeep(0, 1000), 0);
  EXPECT_FALSE(bios.speaker_sounding());
  EXPECT_EQ(m_->clock().NowMicros(), before);
}

TEST_F(VideoTest, NullArgumentsAreRefused) {
  // Needs no machine, because the pointers are checked before anything else is touched.
  EXPECT_EQ(VideoInit(nullptr, nullptr, nullptr), ERR_NULL_POINTER);
  Start();
  EXPECT_EQ(v_->VideoGetMode(nullptr), ERR_NULL_POINTER);
  // The count is checked before the pointer, so writing nothing from null succeeds.
  EXPECT_EQ(v_->VideoWriteCharStr(nullptr, 0, 0, 0), 0);
  EXPECT_EQ(v_->VideoWriteCharStr(nullptr, 1, 0, 0), ERR_NULL_POINTER);
  // The shared string writer takes a null attribute to mean "keep the attributes", so this entry
  // point has to refuse it itself.
  EXPECT_EQ(v_->VideoWriteCharStrAttr("a", 1, 0, 0, nullptr), ERR_NULL_POINTER);
  EXPECT_EQ(v_->VideoScrollUp(0, 0, 1, 1, 1, nullptr), ERR_NULL_POINTER);
  VideoState dac = {sizeof(VideoState), kVideoStateDac, 1, 0, nullptr};
  EXPECT_EQ(v_->VideoSetState(&dac), ERR_NULL_POINTER);
}

}  // namespace
