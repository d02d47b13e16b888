/*
 * Drives a HeadlessControl on a machine with a virtual clock, both by passing lines straight to
 * Run and by writing them to a named pipe that it reads while the machine is serviced. Results are
 * checked from the program's side, through int 16h for keys and int 33h for the mouse, while files
 * are read back and compared with the machine's own screen. The tests call ServicePoint between a
 * command and the check of its input, since the devices need those turns to pass it on.
 */
#include "machine/headless.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "machine/pngdump.h"
#include "machine/screendump.h"
#include "machine/video.h"

namespace machine {
namespace {

MachineConfig Virtual() {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  return cfg;
}

// The process id keeps test runs going on at the same time from sharing a file.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (name + std::to_string(getpid()))).string();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Regs Call(Machine& m, uint8_t vector, uint16_t ax, uint16_t bx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  m.Int(vector, r);
  return r;
}

// The next key the BIOS holds (int 16h AH=01h), or 0 for none.
uint16_t WaitingKey(Machine& m) {
  // The service points let queued codes reach the BIOS. AH=01h only looks at the key, with the
  // zero flag set when there is none; AH=00h then removes it, and is called only when a key is
  // there because it would wait for one.
  for (int i = 0; i < 50; ++i) m.ServicePoint();
  const Regs r = Call(m, 0x16, 0x0100);
  if ((r.flags & Regs::kZero) != 0) return 0;
  return Call(m, 0x16, 0x0000).ax;
}

// Each command reaches its device: keys the keyboard controller (one at a time, as the BIOS
// takes them), points and buttons the mouse driver (a text screen's cells are 8x16 pixels), and
// the pictures their files, whole.
TEST(HeadlessControl, CommandsReachTheKeyboardTheMouseAndTheFiles) {
  Machine m(Virtual());
  HeadlessControl control(m, "/dev/null");
  ASSERT_TRUE(control.ok());
  std::string error;
  // 1E and 30 press the keys, 9E and b0 (the same codes with bit 7 set) release them. The BIOS
  // returns the scan code in the high byte and the character in the low one, so 1E gives 1E61.
  ASSERT_TRUE(control.Run("keys 1E 9E 30 b0", &error)) << error;
  EXPECT_EQ(WaitingKey(m), 0x1E61);  // a
  EXPECT_EQ(WaitingKey(m), 0x3062);  // b
  EXPECT_EQ(WaitingKey(m), 0);

  Call(m, 0x33, 0x0000);
  ASSERT_TRUE(control.Run("point 403 250", &error)) << error;
  ASSERT_TRUE(control.Run("buttons 1", &error)) << error;
  m.ServicePoint();
  // Positions snap to cells: 403 / 8 is column 50, reported as 50 * 8 = 400, and 250 / 16 is row
  // 15, reported as 15 * 8 = 120, because the driver counts 8 units to a text row.
  Regs at = Call(m, 0x33, 0x0003);
  EXPECT_EQ(at.bx, 1);
  EXPECT_EQ(at.cx, 400);  // column 50
  EXPECT_EQ(at.dx, 120);  // row 15
  const std::string text_path = TempPath("farscope-control-text-");
  ASSERT_TRUE(control.Run("text " + text_path, &error)) << error;
  EXPECT_EQ(ReadAll(text_path), DumpTextScreen(m));
  EXPECT_FALSE(control.Run("png " + text_path, &error));
  EXPECT_EQ(error, "png: the screen is in text mode");

  // 640x480 in 256 colours: the first point is a position.
  Call(m, 0x10, 0x4F02, 0x101);
  Call(m, 0x33, 0x0000);
  Call(m, 0x33, 0x0007);
  // Function 8 takes the lowest row in CX and the highest in DX, which Call cannot pass. Row 470
  // must lie within this range to be reported unchanged.
  Regs limits;
  limits.ax = 0x0008;
  limits.dx = 479;
  m.Int(0x33, limits);
  ASSERT_TRUE(control.Run("point 620 470", &error)) << error;
  m.ServicePoint();
  at = Call(m, 0x33, 0x0003);
  EXPECT_EQ(at.dx, 470);
  // One coloured point in the top row gives the picture something besides background to compare.
  m.arena().Write8(0xA0000 + 3, 0x0C);
  const std::string png_path = TempPath("farscope-control-png-");
  ASSERT_TRUE(control.Run("png " + png_path, &error)) << error;
  const std::string png = ReadAll(png_path);
  RgbImage written;
  ASSERT_TRUE(DecodePng(std::vector<uint8_t>(png.begin(), png.end()), &written));
  GraphicsScreen screen;
  ASSERT_TRUE(m.video().ReadGraphics(&screen));
  EXPECT_EQ(written, GraphicsPicture(screen));
  // No partial file may stay beside the finished picture.
  EXPECT_FALSE(std::filesystem::exists(png_path + ".part"));
  std::remove(text_path.c_str());
  std::remove(png_path.c_str());
  EXPECT_FALSE(control.Run("png /nonexistent-folder/x.png", &error));
  EXPECT_EQ(error, "the picture cannot be written");
}

TEST(HeadlessControl, MalformedLinesAreRefusedWithTheirReason) {
  Machine m(Virtual());
  HeadlessControl control(m, "/dev/null");
  struct Case {
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"keys", "keys needs 1 to 64 set-1 codes"},
      {"keys 1G", "a key code is 1 or 2 hex digits"},
      {"keys 100", "a key code is 1 or 2 hex digits"},
      {"point 1", "point needs X and Y (0 to 4095)"},
      {"point 4096 0", "point needs X and Y (0 to 4095)"},
      {"point -1 2", "point needs X and Y (0 to 4095)"},
      {"point 1 2 3", "point needs X and Y (0 to 4095)"},
      {"buttons 8", "buttons needs a mask (0 to 7)"},
      {"buttons", "buttons needs a mask (0 to 7)"},
      {"text", "png and text need a file"},
      {"png a b", "png and text need a file"},
      {"click 1 2", "not a command: keys, point, buttons, png or text"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(control.Run(c.line, &error)) << c.line;
    EXPECT_EQ(error, c.reason) << c.line;
  }
  // 65 codes are one more than a line may hold. A blank line, by contrast, is accepted and does
  // nothing.
  std::string keys = "keys";
  for (int i = 0; i < 65; ++i) keys += " 1E";
  std::string error;
  EXPECT_FALSE(control.Run(keys, &error));
  EXPECT_TRUE(control.Run("   ", &error));
}

// Through a named pipe: lines cut across writes are put together, an overlong line and a bad
// one are skipped, and the writer going away ends nothing.
TEST(HeadlessControl, LinesComeThroughAPipeInPieces) {
  const std::string fifo = TempPath("farscope-control-fifo-");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Machine m(Virtual());
  HeadlessControl control(m, fifo);
  ASSERT_TRUE(control.ok());
  // Opening a pipe for writing without blocking fails while nobody has it open for reading, so the
  // control must exist before this line.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  auto pump = [&] {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      m.ServicePoint();
    }
  };
  auto write_text = [&](const std::string& text) {
    // A failed assertion here leaves only the lambda, not the test, and skips the pump.
    ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    pump();
  };
  write_text("ke");
  // This completes the first command, adds a line of 300 characters and an unknown command, and
  // ends in the middle of the next keys line, which the last write finishes.
  write_text("ys 1E 9E\n" + std::string(300, 'x') + "\nfrob\nkeys 30");
  write_text(" B0\n");
  close(writer);
  pump();
  // Just the two good lines left keys, in the order they were sent.
  EXPECT_EQ(WaitingKey(m), 0x1E61);
  EXPECT_EQ(WaitingKey(m), 0x3062);
  EXPECT_EQ(WaitingKey(m), 0);
  std::remove(fifo.c_str());
}

// At the program's end a headless run in a text mode leaves its screen's dump where the settings'
// [screen] text names it.
TEST(HeadlessControl, AHeadlessRunLeavesItsLastTextScreen) {
  const std::string path = TempPath("farscope-exit-text-");
  std::string want;
  // The statement runs in a child process, since Exit ends the process. The path is made before
  // it, so parent and child use the same file.
  EXPECT_EXIT(
      {
        MachineConfig cfg = Virtual();
        cfg.screen_text = path;
        Machine m(cfg);
        m.arena().Write8(kTextMemoryColour, 'Z');
        m.Exit(0);
      },
      testing::ExitedWithCode(0), "");
  const std::string dump = ReadAll(path);
  EXPECT_EQ(dump.substr(0, 8), "mode 03 ");
  // The Z in the top left cell stands alone on its line, so the dump leaves out the blanks after
  // it.
  EXPECT_NE(dump.find("\nZ\n"), std::string::npos);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace machine
