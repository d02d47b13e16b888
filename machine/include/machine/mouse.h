// The mouse driver (int 33h) and the pointing device behind it.
//
// The device is a PS/2 mouse on IRQ 12 (vector 74h). The host side (a front end or a test) feeds
// it reports: relative motion in mickeys, an absolute position, or a new button state. Each report
// waits in the device until IRQ 12 is delivered at a delivery point; the driver's IRQ 12 handler
// then takes one report, moves the pointer within its limits, sends the end of interrupt and calls
// the program's event handler when the report's events meet the handler's event mask, with the
// registers a mouse driver passes: AX condition mask, BX buttons, CX and DX position, SI and DI
// the motion counters.
//
// Driver functions: 0000h reset and status, 0001h/0002h show and hide the pointer (a text-mode
// pointer that inverts the attribute of the cell under it), 0003h position and buttons, 0004h set
// position, 0007h/0008h horizontal and vertical limits, 000Ch event handler, 000Fh mickeys per
// 8 pixels, 001Ah speed and double-speed threshold, 0021h software reset, 0026h maximum virtual
// coordinates. In text modes positions are reported in whole cells (multiples of the cell size).
//
// Without a mouse the int 33h vector is empty, as a PC without a mouse driver has a null far
// pointer there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "machine/pic.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr int kMouseIrq = 12;
inline constexpr uint8_t kMouseVector = 0x33;

// Condition-mask bits of the event handler (AX) and of function 000Ch's event mask (CX).
inline constexpr uint16_t kMouseCondMove = 0x01;
inline constexpr uint16_t kMouseCondLeftDown = 0x02;
inline constexpr uint16_t kMouseCondLeftUp = 0x04;
inline constexpr uint16_t kMouseCondRightDown = 0x08;
inline constexpr uint16_t kMouseCondRightUp = 0x10;
inline constexpr uint16_t kMouseCondMiddleDown = 0x20;
inline constexpr uint16_t kMouseCondMiddleUp = 0x40;

// Button bits (BX).
inline constexpr uint16_t kMouseButtonLeft = 0x01;
inline constexpr uint16_t kMouseButtonRight = 0x02;
inline constexpr uint16_t kMouseButtonMiddle = 0x04;

// Reports that may wait in the device; further reports are dropped until the driver catches up.
inline constexpr size_t kMouseReportQueue = 256;

class Mouse {
 public:
  explicit Mouse(Machine& machine);
  ~Mouse();
  Mouse(const Mouse&) = delete;
  Mouse& operator=(const Mouse&) = delete;

  // Whether the PC has a mouse with its driver loaded. Switching it off empties the int 33h
  // vector, gives IRQ 12 back to the BIOS and drops waiting reports; switching it on installs the
  // driver afresh (as after function 0000h).
  bool present() const { return present_; }
  void set_present(bool on);
  // Buttons the mouse has (2 or 3), as function 0000h reports them.
  int button_count() const { return button_count_; }
  void set_button_count(int count);

  // Host input. Each call is one report of the device and raises IRQ 12; the report reaches the
  // driver at the next delivery point. Ignored without a mouse.
  void InjectMove(int dx, int dy);    // relative motion in mickeys (y grows downwards)
  void InjectPosition(int x, int y);  // the pointer goes to this point of the virtual screen
  void InjectButtons(uint16_t mask);  // the new state of all buttons (kMouseButton* bits)
  // A text cell (0-based column and row of the current text mode): InjectPosition at the cell's
  // top-left pixel, for front ends that see the mouse in character cells.
  void InjectCell(int column, int row);

  // The event handler and its event mask. A program sets them with int 33h AX=000Ch: CX the
  // mask, ES:DX the handler's far address, which the driver far-calls from its interrupt
  // (Machine::CallFarEntryFromInterrupt) with the event registers; 0000:0000 removes it. The
  // machine's own front ends and tests give a native routine here instead, called like an interrupt
  // handler.
  void SetEventHandler(uint16_t mask, InterruptVector handler);

  // What the driver holds, for front ends and tests.
  int x() const { return x_; }
  int y() const { return y_; }
  uint16_t buttons() const { return buttons_; }
  bool pointer_visible() const { return cursor_count_ >= 0; }
  // How often a program hid the pointer (int 33h AX=0002h) since the machine started.
  uint32_t hide_calls() const { return hide_calls_; }
  uint16_t event_mask() const { return event_mask_; }
  bool has_event_handler() const {
    return handler_.proc != nullptr || !(handler_entry_ == FarPtr{});
  }
  size_t reports_waiting() const { return reports_.size(); }
  // The driver's virtual screen in the current video mode (function 0026h gives these less 1).
  void VirtualScreen(int* width, int* height) const;
  // Whether the driver has a table for the current video mode (the text modes and the standard
  // graphics modes); in the others its virtual screen is the one the limits last gave it.
  bool KnowsScreen() const;

 private:
  struct Report {
    bool absolute;
    bool buttons_only;
    int dx, dy;  // mickeys, or the target position when absolute
    uint16_t buttons;
  };

  static void Int33(void* context, Regs& regs);
  static void Irq12(void* context, Regs& regs);
  void Function(Regs& regs);
  void ResetDriver();
  void Queue(const Report& report);
  void TakeReport();
  void Clamp();
  int ReportedX() const;
  int ReportedY() const;
  bool TextMode(uint8_t* mode) const;
  // The virtual screen of the current mode from the driver's table; false for a mode it has no
  // table for.
  bool TableScreen(int* width, int* height) const;
  void CellSize(int* width, int* height) const;
  void DrawPointer();
  void ErasePointer();
  void InstallVectors();
  void RemoveVectors();

  Machine& machine_;
  bool present_ = false;
  int button_count_ = 3;
  InterruptVector previous_irq_;
  InterruptVector handler_;
  FarPtr handler_entry_;  // the far address 000Ch gave, when no native handler is set
  uint16_t event_mask_ = 0;

  int x_ = 0, y_ = 0;
  int min_x_ = 0, max_x_ = 639, min_y_ = 0, max_y_ = 199;
  int last_width_ = 640, last_height_ = 200;  // the virtual screen of a mode without a table entry
  uint16_t buttons_ = 0;
  uint16_t mickeys_x_ = 0, mickeys_y_ = 0;  // running motion counters (SI, DI)
  int ratio_x_ = 8, ratio_y_ = 16;          // mickeys per 8 pixels
  int speed_x_ = 50, speed_y_ = 50;         // sensitivity, 50 = motion as the ratio says
  int threshold_ = 64;                      // double-speed threshold, mickeys per second (kept)
  int rest_x_ = 0, rest_y_ = 0;             // motion below one pixel carried to the next report
  int cursor_count_ = -1;                   // 0 visible, below 0 hidden
  uint32_t hide_calls_ = 0;

  // The text-mode pointer as drawn: where, the cell's word before and the word written.
  bool drawn_ = false;
  uint32_t drawn_linear_ = 0;
  uint16_t drawn_saved_ = 0, drawn_value_ = 0;

  std::deque<Report> reports_;
};

// A front end's host pointer over its picture of the screen as the mouse driver's reports (the
// window's, and a headless run's control). In a text mode the driver is given the cell, in a
// graphics mode it has a table for the point of its virtual screen, and a program that asks the
// driver for the position finds the host's pointer there. In the other graphics modes (the VESA
// modes) the driver knows no screen, so a program follows the motion counters instead, a mickey
// a pixel, from the position the driver last reported: the first report in such a mode places
// the driver's pointer at the point, and each later one is the motion to the next point at a
// mickey a pixel, so that the program's pointer stays with the host's (the driver's own position
// then moves by its mickeys-per-pixel ratio).
class PointerFeed {
 public:
  // The host pointer at (x, y) of a picture of `width` by `height` pixels (clamped to it);
  // `columns` and `rows` are those of the text screen shown, 0 in a graphics mode. Nothing is
  // reported when the pointer stays where it was last reported.
  void MoveTo(Mouse& mouse, int x, int y, int width, int height, int columns, int rows);

 private:
  // What the last report was given in: the picture, the text screen and the kind of report.
  struct Screen {
    int width, height, columns, rows;
    bool relative;
    bool operator==(const Screen&) const = default;
  };
  bool known_ = false;
  Screen screen_{};
  int x_ = 0, y_ = 0;  // the last report's cell or point
};

}  // namespace machine
