/*
 * Checks the teletype output of Console by reading character cells back from the arena's text
 * memory and the cursor bytes from the BIOS data area. Two tests hand Console the machine's own
 * Pic and the third a bare one, so both ways of reaching the screen are covered.
 */
#include "machine/console.h"

#include <gtest/gtest.h>

#include "machine/machine.h"

namespace machine {
namespace {

std::string Row(Arena& a, int row, int count) {
  std::string s;
  // Cells are two bytes apart: row 1, column 2 is read at offset (80 + 2) * 2 = 164.
  for (int c = 0; c < count; ++c)
    s += static_cast<char>(a.Read8(kTextMemoryColour + (row * 80 + c) * 2));
  return s;
}

TEST(Console, TeletypeWritesIntoTextMemoryAndMirrorsPrintableText) {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  Machine m(cfg);
  Console c(m.arena(), m.pic(), nullptr);
  c.Write("Hello\r\nab\bc\x07\x01\xB3 end\r\n");
  EXPECT_EQ(Row(m.arena(), 0, 5), "Hello");
  EXPECT_EQ(Row(m.arena(), 1, 8), "ac\x01\xB3 end");
  EXPECT_EQ(m.arena().Read8(kBdaCursorPos + 1), 2);  // row
  EXPECT_EQ(m.arena().Read8(kBdaCursorPos), 0);      // column
  EXPECT_EQ(c.mirrored(), "Hello\nabc? end\n");
}

TEST(Console, TheScreenScrollsAtTheBottom) {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  Machine m(cfg);
  Console c(m.arena(), m.pic(), nullptr);
  for (int i = 0; i < 30; ++i) {
    char line[8];
    std::snprintf(line, sizeof line, "L%02d\r\n", i);
    c.Write(line);
  }
  // After 30 line feeds the cursor would stand on row 30; the last row is 24, so six lines have
  // scrolled off.
  EXPECT_EQ(Row(m.arena(), 0, 3), "L06");
  EXPECT_EQ(Row(m.arena(), 23, 3), "L29");
  EXPECT_EQ(Row(m.arena(), 24, 3), "   ");
  EXPECT_EQ(m.arena().Read8(kBdaCursorPos + 1), 24);
}

TEST(Console, WithoutAVideoBiosItsOwnTeletypeWritesTheScreen) {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  Machine m(cfg);
  Pic bare;  // no int 10h handler
  Console c(m.arena(), bare, nullptr);
  c.Write("ab\r\ncd");
  EXPECT_EQ(Row(m.arena(), 0, 2), "ab");
  EXPECT_EQ(Row(m.arena(), 1, 2), "cd");
  EXPECT_EQ(m.arena().Read8(kBdaCursorPos), 2);
}

}  // namespace
}  // namespace machine
