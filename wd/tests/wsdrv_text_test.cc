// Text-mode screen commands and video modes: a scenario painted exactly as its golden screen,
// the cursor rules, the mode list offered to the server, mode setting and the speaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/timing.h"
#include "engine/vntvideo.h"
#include "machine/machine.h"
#include "pd/stack.h"
#include "wdharness.h"

namespace {

std::string Golden(const std::string& name) {
  const char* dir = std::getenv("FARSCOPE_TESTDATA");
  std::string folder =
      dir != nullptr ? dir
                     : std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/data";
  std::ifstream in(folder + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << "golden file " << name << " missing";
  return s.str();
}

Bytes Stream(void (*build)(WdWriter*)) {
  static uint8_t buffer[8192];
  WdWriter w;
  WdWriterInit(&w, buffer, sizeof buffer);
  build(&w);
  return Bytes(buffer, buffer + w.length);
}

struct Text {
  WdHarness h;
  bool Start(const WdHarnessOptions& o = {}) {
    return h.Start(o) == STATUS_SUCCESS && h.Handshake();
  }
  // Started, with `display` as the display driver on channel 9.
  bool StartWithDisplay(TestVd* display) {
    if (!Start()) return false;
    h.AddVd(display, 9, false);
    h.GiveChannelTable();
    return true;
  }
  void Run(const Bytes& stream) {
    h.ServerSend(stream);
    h.PollAll(8);
  }
  void Cursor(uint16_t* row, uint16_t* column) { VideoTable()->VideoGetCursorPos(row, column); }
};

// A small screen a server might paint: a title bar, a framed box, text with attributes,
// scrolled regions and the cursor placed at the end.
void Scenario(WdWriter* w) {
  WdPutClearScreen(w, 0x17);
  WdPutRepeatCell(w, 80, 0, 0, ' ', 0x70);
  WdPutTextStringAttr(w, 0, 2, 0x70, "Farscope - APPSRV1", 18);
  WdPutRepeatCell(w, 1, 3, 10, 0xC9, 0x1F);
  WdPutRepeatCell(w, 40, 3, 11, 0xCD, 0x1F);
  WdPutRepeatCell(w, 1, 3, 51, 0xBB, 0x1F);
  for (uint8_t row = 4; row < 8; ++row) {
    WdPutRepeatCell(w, 1, row, 10, 0xBA, 0x1F);
    WdPutRepeatCell(w, 1, row, 51, 0xBA, 0x1F);
  }
  WdPutRepeatCell(w, 1, 8, 10, 0xC8, 0x1F);
  WdPutRepeatCellLong(w, 40, 8, 11, 0xCD, 0x1F);
  WdPutRepeatCell(w, 1, 8, 51, 0xBC, 0x1F);
  WdPutSetAttribute(w, 0x1E);
  WdPutSetCursorPos(w, 5, 13);
  WdPutTextString(w, "Welcome to the server", 21);
  WdPutSetCursorRow(w, 6);
  WdPutSetCursorColumn(w, 13);
  WdPutSetAttribute(w, 0x1A);
  WdPutTextString(w, "green", 5);
  WdPutTextString(w, "!", 1);
  // A region below the box: three lines, scrolled up once and left by two.
  WdPutTextStringAttr(w, 11, 0, 0x17, "line one", 8);
  WdPutTextStringAttr(w, 12, 0, 0x17, "line two", 8);
  WdPutTextStringAttr(w, 13, 0, 0x17, "line three", 10);
  WdScrollRect rect{11, 0, 13, 20, '-', 0x17, 1};
  WdPutScrollRect(w, WDCMD_SCROLL_UP_RECT, rect);
  WdPutScrollCount(w, WDCMD_SCROLL_LEFT_COUNT, 2);
  WdPutClearLineEnd(w, 20, 70, 0x4F);
  WdPutTextStringAttr(w, 24, 0, 0x30, "F1=Help", 7);
  WdPutSetCursorPos(w, 22, 4);
  WdPutCursorSize(w, 50);
}

TEST(WsdrvText, ScenarioPaintsTheGoldenScreen) {
  Text t;
  ASSERT_TRUE(t.Start());
  t.Run(Stream(Scenario));
  std::string screen = t.h.Screen();
  EXPECT_EQ(screen, Golden("text_scenario.txt")) << "the screen is now:\n" << screen;
}

// The recorded session of the benchmarks (the test server's screens scenario) leaves the screen
// it left when it was recorded, however the transport cuts the stream: the whole receive path's
// output, pinned against changes made for speed. (Recording the stream again means writing this
// screen again.)
TEST(WsdrvText, RecordedSessionLeavesItsScreen) {
  const Bytes stream = ScreenCommandsOfRecording(WSDRV_RECORDINGS "/screens-server.bin");
  ASSERT_FALSE(stream.empty());
  const std::string golden = Golden("recorded_screens.txt");
  for (size_t chunk : {size_t{510}, size_t{1}, size_t{4096}}) {
    Text t;
    ASSERT_TRUE(t.Start());
    t.h.loop.Queue(stream, chunk);
    t.h.loop.DeliverAll();
    std::string screen = t.h.Screen();
    EXPECT_EQ(screen, golden) << "cut into chunks of " << chunk << ", the screen is now:\n"
                              << screen;
  }
}

TEST(WsdrvText, CursorRules) {
  Text t;
  ASSERT_TRUE(t.Start());
  uint16_t row = 0, column = 0;
  // A string that would run past the last cell stops there; the cursor goes to the last cell.
  t.Run({WDCMD_SET_CURSOR_POS, 24, 78, WDCMD_TEXT_STRING, 5, 'a', 'b', 'c', 'd', 'e'});
  t.Cursor(&row, &column);
  EXPECT_EQ(row, 24);
  EXPECT_EQ(column, 79);
  // Row and column commands keep the other coordinate.
  t.Run({WDCMD_SET_CURSOR_POS, 3, 7, WDCMD_SET_CURSOR_ROW, 9});
  t.Cursor(&row, &column);
  EXPECT_EQ(row, 9);
  EXPECT_EQ(column, 7);
  t.Run({WDCMD_SET_CURSOR_COLUMN, 60});
  t.Cursor(&row, &column);
  EXPECT_EQ(row, 9);
  EXPECT_EQ(column, 60);
  // A string with its own position leaves the cursor where it was.
  t.Run({WDCMD_TEXT_STRING_ATTR, 5, 0, 0, 0x07, 'h', 'i'});
  t.Cursor(&row, &column);
  EXPECT_EQ(row, 9);
  EXPECT_EQ(column, 60);
  // An empty string changes nothing.
  t.Run({WDCMD_TEXT_STRING, 0});
  t.Cursor(&row, &column);
  EXPECT_EQ(column, 60);
}

// The cursor after a string at the cursor, around the end of a row and of the screen (80 x 25):
// a string that ends on the row's last column stays on the row, one that reaches the row's end
// goes on to the next row, and none goes beyond the last cell.
TEST(WsdrvText, TheCursorFollowsTheStringAcrossRows) {
  struct Case {
    uint8_t row, column, length;
    uint16_t row_after, column_after;
  };
  const Case cases[] = {
      {3, 10, 5, 3, 15},   {3, 75, 4, 3, 79},  {3, 75, 5, 4, 0},    {3, 78, 10, 4, 8},
      {0, 0, 80, 1, 0},    {3, 0, 200, 5, 40}, {24, 70, 9, 24, 79}, {24, 70, 10, 24, 79},
      {24, 79, 1, 24, 79}, {23, 79, 1, 24, 0},
  };
  Text t;
  ASSERT_TRUE(t.Start());
  for (const Case& c : cases) {
    // Built at its full size first: g++ 12 at -O3 warns falsely on growing a vector made from a
    // list.
    Bytes stream(5u + c.length, 'x');
    const uint8_t head[] = {WDCMD_SET_CURSOR_POS, c.row, c.column, WDCMD_TEXT_STRING, c.length};
    std::copy(std::begin(head), std::end(head), stream.begin());
    t.Run(stream);
    uint16_t row = 0, column = 0;
    t.Cursor(&row, &column);
    EXPECT_EQ(row, c.row_after) << int{c.row} << "," << int{c.column} << " + " << int{c.length};
    EXPECT_EQ(column, c.column_after)
        << int{c.row} << "," << int{c.column} << " + " << int{c.length};
  }
}

TEST(WsdrvText, CursorSize) {
  struct Case {
    uint8_t percent;
    const char* shape;
  };
  // Mode 3 has 16-line cells: the start line is h - h * p / 100 (rounded down), the end h - 1.
  const Case cases[] = {
      {0, "hidden"},       {100, "shape 0-15"}, {50, "shape 8-15"},
      {250, "shape 0-15"}, {25, "shape 12-15"}, {75, "shape 4-15"},
      {10, "shape 15-15"}, {99, "shape 1-15"},  {60, "shape 7-15"},
  };
  for (const Case& c : cases) {
    Text t;
    ASSERT_TRUE(t.Start());
    t.Run({WDCMD_CURSOR_SIZE, c.percent});
    std::string first = t.h.Screen().substr(0, t.h.Screen().find('\n'));
    EXPECT_NE(first.find(c.shape), std::string::npos) << int(c.percent) << ": " << first;
  }
}

TEST(WsdrvText, ScrollCommandsKeepTheRegion) {
  Text t;
  ASSERT_TRUE(t.Start());
  t.Run({WDCMD_CLEAR_SCREEN,
         0x07,
         WDCMD_TEXT_STRING_ATTR,
         4,
         0,
         0,
         0x07,
         'A',
         WDCMD_TEXT_STRING_ATTR,
         4,
         1,
         0,
         0x07,
         'B',
         WDCMD_TEXT_STRING_ATTR,
         4,
         2,
         0,
         0x07,
         'C'});
  // Scroll rows 0..2 up by one (A goes), then down by one with the same region (count 1).
  t.Run({WDCMD_SCROLL_UP_RECT, 0, 0, 2, 0, '*', 0x07, 1, WDCMD_SCROLL_DOWN});
  std::string screen = t.h.Screen();
  size_t line1 = screen.find('\n') + 1;
  EXPECT_EQ(screen.substr(line1, 6), "*\nB\nC\n") << screen;
  t.Run({WDCMD_SCROLL_DOWN_COUNT, 2});
  screen = t.h.Screen();
  EXPECT_EQ(screen.substr(line1, 6), "*\n*\n*\n") << screen;
}

TEST(WsdrvText, ModesOfferedAndSet) {
  struct Case {
    const char* what;
    bool vesa;
    std::vector<uint16_t> vesa_modes;
    const char* rom_signature;
    uint16_t rom_offset;
    std::vector<uint16_t> want_columns;
  };
  const Case cases[] = {
      {"VESA with all",
       true,
       {0x108, 0x109, 0x10A, 0x10B, 0x10C},
       nullptr,
       0,
       {40, 80, 80, 80, 80, 132, 132, 132}},
      {"VESA without 109h",
       true,
       {0x108, 0x10A, 0x10B},
       nullptr,
       0,
       {40, 80, 80, 80, 80, 132, 132}},
      {"no VESA, no chipset", false, {}, nullptr, 0, {40, 80, 80, 80}},
      {"no VESA, PARADISE", false, {}, "PARADISE", 0x2D, {40, 80, 80, 80, 100, 132, 132, 132}},
      {"no VESA, ATI", false, {}, "ATI VGA", 0xC0, {40, 80, 80, 80, 132, 132}},
  };
  for (const Case& c : cases) {
    WdHarness h;
    WdHarnessOptions o;
    o.video.vesa = c.vesa;
    o.video.text_modes.clear();
    for (const machine::VideoTextMode& m : machine::DefaultVesaTextModes()) {
      for (uint16_t v : c.vesa_modes) {
        if (m.vesa_mode == v) o.video.text_modes.push_back(m);
      }
    }
    ASSERT_EQ(h.Start(o), STATUS_SUCCESS);
    if (c.rom_signature != nullptr) {
      machine::Arena& arena = h.machine().arena();
      for (size_t i = 0; c.rom_signature[i] != '\0'; ++i) {
        arena.Write8(0xC0000 + c.rom_offset + static_cast<uint32_t>(i),
                     static_cast<uint8_t>(c.rom_signature[i]));
      }
    }
    Bytes record(1024);
    DriverModuleInfoRequest request{record.data(), 1024};
    ASSERT_EQ(ModuleTable()->ModuleCallProc(&h.wd, kWdProcModuleInfo, &request), STATUS_SUCCESS);
    WdModuleInfo info{};
    ASSERT_TRUE(WdModuleInfoDecode(record.data(), WdGetU16(record.data()), &info));
    std::vector<uint16_t> columns;
    for (uint16_t i = 0; i < info.video_mode_count; ++i) {
      columns.push_back(info.video_modes[i].columns);
    }
    EXPECT_EQ(columns, c.want_columns) << c.what;
  }
}

TEST(WsdrvText, SetVideoModeAndTheDisplayDriver) {
  Text t;
  TestVd display;
  ASSERT_TRUE(t.StartWithDisplay(&display));
  t.Run({WDCMD_SET_VIDEO_MODE, 3, 0, 0});
  EXPECT_EQ(t.h.machine().video().rows(), 50);
  t.Run({WDCMD_SET_VIDEO_MODE, 5, 0, 0});  // VESA 109h: 132 x 25
  EXPECT_EQ(t.h.machine().video().columns(), 132);
  EXPECT_FALSE(t.h.machine().video().blink());  // background intensity
  t.Run({WDCMD_SET_VIDEO_MODE, 9, 0, 0});       // no such mode: nothing changes
  EXPECT_EQ(t.h.machine().video().columns(), 132);
  t.Run({WDCMD_GRAPHICS_MODE, 1, 0});
  EXPECT_EQ(display.CountSets(VDINFO_ACTIVATE), 1);
  t.Run({WDCMD_TEXT_MODE, 0});
  EXPECT_EQ(display.CountSets(VDINFO_DEACTIVATE), 1);
  t.Run({WDCMD_TEXT_MODE, 0});  // the display is no longer active
  EXPECT_EQ(display.CountSets(VDINFO_DEACTIVATE), 1);
  EXPECT_EQ(t.h.machine().video().columns(), 132);
}

// The screen's geometry is kept between commands and taken afresh after every mode change: a
// mode set by the server in the middle of a chunk, the display driver's time with the screen
// (when another may set any mode) and the mode WSDRV takes back at its end. A 5-character string
// from row 24, column 78 shows which geometry the cursor arithmetic used.
TEST(WsdrvText, TheScreenGeometryFollowsEveryModeChange) {
  Text t;
  TestVd display;
  ASSERT_TRUE(t.StartWithDisplay(&display));
  const Bytes probe = {WDCMD_SET_CURSOR_POS, 24, 78, WDCMD_TEXT_STRING, 5, 'a', 'b', 'c', 'd', 'e'};
  auto then = [&probe](Bytes before) {
    before.insert(before.end(), probe.begin(), probe.end());
    return before;
  };
  struct Step {
    const char* what;
    Bytes stream;
    std::function<void()> aside;  // what happens beside the stream, before it
    uint16_t row, column;         // the cursor after it
  };
  VideoModeInfo fifty{};
  fifty.size = kVideoModeInfoSize;
  fifty.colour_bits = 4;
  fifty.columns = 80;
  fifty.rows = 50;
  const Step steps[] = {
      {"80 x 25 from the start", probe, nullptr, 24, 79},
      {"80 x 50 set in the same chunk", then({WDCMD_SET_VIDEO_MODE, 3, 0, 0}), nullptr, 25, 3},
      {"132 x 25", then({WDCMD_SET_VIDEO_MODE, 5, 0, 0}), nullptr, 24, 83},
      {"the display driver's screen", then({WDCMD_GRAPHICS_MODE, 0}), nullptr, 24, 83},
      {"another sets 80 x 50 while the display has the screen", probe,
       [&] { VideoTable()->VideoSetMode(&fifty); }, 25, 3},
      {"the screen taken back in 132 x 25", then({WDCMD_TEXT_MODE, 0}), nullptr, 24, 83},
  };
  for (const Step& s : steps) {
    if (s.aside) s.aside();
    t.Run(s.stream);
    uint16_t row = 0, column = 0;
    t.Cursor(&row, &column);
    EXPECT_EQ(row, s.row) << s.what;
    EXPECT_EQ(column, s.column) << s.what;
  }
}

// The engine's VNTVIDEO with every VideoBeep call recorded on its way through.
std::vector<std::pair<uint16_t, uint16_t>> g_beeps;
Status RecordedBeep(uint16_t frequency_hz, uint16_t duration_ms) {
  g_beeps.emplace_back(frequency_hz, duration_ms);
  return VideoTable()->VideoBeep(frequency_hz, duration_ms);
}

TEST(WsdrvText, TheBeepStartsAndStopsThroughVntvideo) {
  VntVideo video = *VideoTable();
  video.VideoBeep = RecordedBeep;
  WdHarnessOptions options;
  options.video_table = &video;
  Text t;
  ASSERT_TRUE(t.Start(options));
  g_beeps.clear();
  t.h.ServerSend({WDCMD_BEEP, 0xB8, 0x01, 0x64, 0x00});  // 440 Hz, 100 ms
  EXPECT_EQ(t.h.Poll(), kWdEventBeep);
  ASSERT_EQ(g_beeps.size(), 1u);
  EXPECT_EQ(g_beeps[0], std::make_pair(uint16_t{440}, kVideoBeepSustained));
  UtilDelayMs(200);
  t.h.Poll();
  ASSERT_EQ(g_beeps.size(), 2u);
  EXPECT_EQ(g_beeps[1].first, 0) << "silenced at a later poll";
  // A new beep while one sounds stops the first.
  t.h.ServerSend({WDCMD_BEEP, 0xB8, 0x01, 0x64, 0x00, WDCMD_BEEP, 0x70, 0x03, 0x64, 0x00});
  t.h.Poll();
  ASSERT_EQ(g_beeps.size(), 5u);
  EXPECT_EQ(g_beeps[3].first, 0);
  EXPECT_EQ(g_beeps[4], std::make_pair(uint16_t{880}, kVideoBeepSustained));
  t.h.Close();
}

TEST(WsdrvText, BeepRunsWhilePollingGoesOn) {
  Text t;
  ASSERT_TRUE(t.Start());
  t.h.machine().video().ClearTones();
  uint32_t before = UtilMsSinceMidnight();
  t.h.ServerSend({WDCMD_BEEP, 0xB8, 0x01, 0xF4, 0x01});  // 440 Hz, 500 ms
  EXPECT_EQ(t.h.Poll(), kWdEventBeep);
  EXPECT_LT(UtilElapsedMs(before, UtilMsSinceMidnight()), 100u);
  EXPECT_TRUE(t.h.machine().video().speaker_sounding());
  EXPECT_EQ(t.h.Poll(), ENG_EVENT_IDLE);  // reported once
  UtilDelayMs(600);
  t.h.Poll();
  EXPECT_FALSE(t.h.machine().video().speaker_sounding());
  ASSERT_EQ(t.h.machine().video().tones().size(), 1u);
  EXPECT_EQ(t.h.machine().video().tones()[0].frequency_hz, 440u);
}

}  // namespace
