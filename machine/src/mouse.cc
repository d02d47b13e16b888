#include "machine/mouse.h"

#include <algorithm>

#include "machine/machine.h"
#include "machine/video.h"

namespace machine {
namespace {

// The text pointer: the character stays, the attribute is inverted (screen mask FFFFh, cursor
// mask 7700h).
constexpr uint16_t kCursorXor = 0x7700;

// The virtual screen of the standard graphics modes; text modes follow the rows in the BIOS
// data area.
struct ModeScreen {
  uint8_t mode;
  int width, height;
};
constexpr ModeScreen kGraphicsScreens[] = {
    {0x04, 640, 200}, {0x05, 640, 200}, {0x06, 640, 200}, {0x0D, 640, 200}, {0x0E, 640, 200},
    {0x0F, 640, 350}, {0x10, 640, 350}, {0x11, 640, 480}, {0x12, 640, 480}, {0x13, 640, 200},
};

bool StandardScreen(uint8_t mode, int* width, int* height) {
  for (const ModeScreen& s : kGraphicsScreens) {
    if (s.mode == mode) {
      *width = s.width;
      *height = s.height;
      return true;
    }
  }
  return false;
}

}  // namespace

Mouse::Mouse(Machine& machine) : machine_(machine) {
  previous_irq_ = machine_.pic().GetVector(Pic::VectorOfIrq(kMouseIrq));
  set_present(true);
}

Mouse::~Mouse() {
  set_present(false);
}

void Mouse::set_present(bool on) {
  if (on == present_) return;
  if (on) {
    present_ = true;
    InstallVectors();
    ResetDriver();
  } else {
    ErasePointer();
    RemoveVectors();
    reports_.clear();
    handler_ = {};
    handler_entry_ = {};
    event_mask_ = 0;
    present_ = false;
  }
}

void Mouse::set_button_count(int count) {
  button_count_ = count == 2 ? 2 : 3;
}

void Mouse::InstallVectors() {
  machine_.pic().SetVector(kMouseVector, {&Mouse::Int33, this});
  machine_.pic().SetVector(Pic::VectorOfIrq(kMouseIrq), {&Mouse::Irq12, this});
}

void Mouse::RemoveVectors() {
  Pic& pic = machine_.pic();
  // Only vectors that still lead here are given back; a program that chained onto them keeps
  // its own.
  InterruptVector mine{&Mouse::Int33, this};
  if (pic.GetVector(kMouseVector) == mine) pic.SetVector(kMouseVector, {});
  InterruptVector irq{&Mouse::Irq12, this};
  if (pic.GetVector(Pic::VectorOfIrq(kMouseIrq)) == irq) {
    pic.SetVector(Pic::VectorOfIrq(kMouseIrq), previous_irq_);
  }
}

void Mouse::SetEventHandler(uint16_t mask, InterruptVector handler) {
  event_mask_ = mask;
  handler_ = handler;
  handler_entry_ = {};
}

bool Mouse::TextMode(uint8_t* mode) const {
  uint8_t m = machine_.arena().Read8(kBdaVideoMode) & 0x7F;
  if (mode != nullptr) *mode = m;
  return m <= 3 || m == 7;
}

bool Mouse::TableScreen(int* width, int* height) const {
  uint8_t mode = 0;
  if (TextMode(&mode)) {
    int rows = machine_.arena().Read8(kBdaVideoRows) + 1;
    if (rows < 2) rows = 25;
    *width = 640;
    *height = rows * 8;
    return true;
  }
  // A VESA graphics mode leaves mode 13h's number in the BIOS data area; the driver asks the
  // video BIOS for the VESA mode (as function 4F03h tells it) and has no table for it.
  return machine_.video().vesa_mode() == 0 && StandardScreen(mode, width, height);
}

void Mouse::VirtualScreen(int* width, int* height) const {
  if (TableScreen(width, height)) return;
  // Modes the driver has no table for (the VESA modes): the screen the program last gave it
  // through the limits.
  *width = last_width_;
  *height = last_height_;
}

bool Mouse::KnowsScreen() const {
  int width = 0, height = 0;
  return TableScreen(&width, &height);
}

void Mouse::CellSize(int* width, int* height) const {
  int columns = machine_.arena().Read16(kBdaVideoColumns);
  if (columns <= 0) columns = 80;
  *width = std::max(1, 640 / columns);
  *height = 8;
}

int Mouse::ReportedX() const {
  if (!TextMode(nullptr)) return x_;
  int cw = 8, ch = 8;
  CellSize(&cw, &ch);
  return x_ / cw * cw;
}

int Mouse::ReportedY() const {
  if (!TextMode(nullptr)) return y_;
  return y_ / 8 * 8;
}

void Mouse::Clamp() {
  x_ = std::clamp(x_, min_x_, max_x_);
  y_ = std::clamp(y_, min_y_, max_y_);
}

void Mouse::ResetDriver() {
  ErasePointer();
  int w = 640, h = 200;
  VirtualScreen(&w, &h);
  last_width_ = w;
  last_height_ = h;
  min_x_ = 0;
  max_x_ = w - 1;
  min_y_ = 0;
  max_y_ = h - 1;
  x_ = w / 2;
  y_ = h / 2;
  cursor_count_ = -1;
  event_mask_ = 0;
  handler_ = {};
  handler_entry_ = {};
  ratio_x_ = 8;
  ratio_y_ = 16;
  speed_x_ = 50;
  speed_y_ = 50;
  threshold_ = 64;
  rest_x_ = 0;
  rest_y_ = 0;
}

void Mouse::Int33(void* context, Regs& regs) {
  static_cast<Mouse*>(context)->Function(regs);
}

void Mouse::Function(Regs& r) {
  switch (r.ax) {
    case 0x0000:  // reset and status
    case 0x0021:  // software reset
      ResetDriver();
      r.ax = 0xFFFF;
      r.bx = static_cast<uint16_t>(button_count_ == 2 ? 0xFFFF : 3);
      break;
    case 0x0001:  // show the pointer
      if (cursor_count_ < 0) ++cursor_count_;
      DrawPointer();
      break;
    case 0x0002:  // hide the pointer
      ErasePointer();
      --cursor_count_;
      ++hide_calls_;
      break;
    case 0x0003:  // position and buttons
      r.bx = buttons_;
      r.cx = static_cast<uint16_t>(ReportedX());
      r.dx = static_cast<uint16_t>(ReportedY());
      break;
    case 0x0004:  // set the position
      x_ = static_cast<int16_t>(r.cx);
      y_ = static_cast<int16_t>(r.dx);
      Clamp();
      DrawPointer();
      break;
    case 0x0007:    // horizontal limits
    case 0x0008: {  // vertical limits
      int lo = static_cast<int16_t>(r.cx), hi = static_cast<int16_t>(r.dx);
      if (lo > hi) std::swap(lo, hi);
      if (r.ax == 0x0007) {
        min_x_ = lo;
        max_x_ = hi;
      } else {
        min_y_ = lo;
        max_y_ = hi;
      }
      // In a mode without a table entry the limits the program sets are its screen.
      if (!KnowsScreen()) {
        last_width_ = max_x_ + 1;
        last_height_ = max_y_ + 1;
      }
      Clamp();
      DrawPointer();
      break;
    }
    case 0x000C:  // event handler: the mask in CX, the routine's far address in ES:DX
      event_mask_ = r.cx;
      handler_ = {};
      handler_entry_ = FarPtr{r.es, r.dx};
      break;
    case 0x000F:  // mickeys per 8 pixels
      if (r.cx != 0) ratio_x_ = std::min<int>(r.cx, 0x7FFF);
      if (r.dx != 0) ratio_y_ = std::min<int>(r.dx, 0x7FFF);
      break;
    case 0x001A:  // speed and double-speed threshold
      speed_x_ = std::min<int>(r.bx, 100);
      speed_y_ = std::min<int>(r.cx, 100);
      threshold_ = r.dx;
      break;
    case 0x0026: {  // maximum virtual coordinates
      int w = 640, h = 200;
      VirtualScreen(&w, &h);
      r.bx = 0;
      r.cx = static_cast<uint16_t>(w - 1);
      r.dx = static_cast<uint16_t>(h - 1);
      break;
    }
    default:  // functions this driver does not have leave the registers as they are
      break;
  }
}

void Mouse::Queue(const Report& report) {
  if (!present_) return;
  if (reports_.size() >= kMouseReportQueue) return;
  reports_.push_back(report);
  machine_.pic().RaiseIrq(kMouseIrq);
}

void Mouse::InjectMove(int dx, int dy) {
  Queue({false, false, dx, dy, 0});
}

void Mouse::InjectPosition(int x, int y) {
  Queue({true, false, x, y, 0});
}

void Mouse::InjectButtons(uint16_t mask) {
  Queue({false, true, 0, 0, mask});
}

void Mouse::InjectCell(int column, int row) {
  int cw = 8, ch = 8;
  CellSize(&cw, &ch);
  InjectPosition(column * cw, row * ch);
}

void Mouse::Irq12(void* context, Regs&) {
  auto* self = static_cast<Mouse*>(context);
  self->TakeReport();
}

void Mouse::TakeReport() {
  Pic& pic = machine_.pic();
  if (reports_.empty()) {
    pic.EndOfInterrupt();
    return;
  }
  Report rep = reports_.front();
  reports_.pop_front();

  uint16_t cond = 0;
  const int old_x = x_, old_y = y_;
  if (rep.buttons_only) {
    const uint16_t valid = button_count_ == 2 ? 0x03 : 0x07;
    const uint16_t now = rep.buttons & valid;
    const uint16_t changed = now ^ buttons_;
    static const uint16_t kDown[3] = {kMouseCondLeftDown, kMouseCondRightDown,
                                      kMouseCondMiddleDown};
    static const uint16_t kUp[3] = {kMouseCondLeftUp, kMouseCondRightUp, kMouseCondMiddleUp};
    for (int b = 0; b < 3; ++b) {
      if (changed & (1u << b)) cond |= (now & (1u << b)) ? kDown[b] : kUp[b];
    }
    buttons_ = now;
  } else {
    int mx = 0, my = 0;
    if (rep.absolute) {
      // A position from the host: the pointer goes there, and the counters move by the mickeys
      // that distance stands for.
      x_ = rep.dx;
      y_ = rep.dy;
      Clamp();
      mx = (x_ - old_x) * ratio_x_ / 8;
      my = (y_ - old_y) * ratio_y_ / 8;
    } else {
      mx = rep.dx;
      my = rep.dy;
      // Pixels = mickeys * 8 / ratio, scaled by the speed; fractions carry to the next report.
      rest_x_ += mx * 8 * speed_x_ / 50;
      rest_y_ += my * 8 * speed_y_ / 50;
      const int px = rest_x_ / ratio_x_, py = rest_y_ / ratio_y_;
      rest_x_ -= px * ratio_x_;
      rest_y_ -= py * ratio_y_;
      x_ += px;
      y_ += py;
      Clamp();
    }
    mickeys_x_ = static_cast<uint16_t>(mickeys_x_ + mx);
    mickeys_y_ = static_cast<uint16_t>(mickeys_y_ + my);
    if (mx != 0 || my != 0 || x_ != old_x || y_ != old_y) cond |= kMouseCondMove;
    if (x_ != old_x || y_ != old_y) DrawPointer();
  }

  // The driver acknowledges the interrupt before it calls the program, so that the program's
  // handler runs with the controller free.
  pic.EndOfInterrupt();
  if (!reports_.empty()) pic.RaiseIrq(kMouseIrq);

  const uint16_t events = cond & event_mask_;
  if (events != 0 && has_event_handler()) {
    Regs ev;
    ev.ax = events;
    ev.bx = buttons_;
    ev.cx = static_cast<uint16_t>(ReportedX());
    ev.dx = static_cast<uint16_t>(ReportedY());
    ev.si = mickeys_x_;
    ev.di = mickeys_y_;
    if (handler_.proc != nullptr) {
      Pic::Call(handler_, ev);
    } else {
      machine_.CallFarEntryFromInterrupt(handler_entry_, ev);
    }
  }
}

void Mouse::DrawPointer() {
  ErasePointer();
  if (!present_ || cursor_count_ < 0) return;
  uint8_t mode = 0;
  if (!TextMode(&mode)) return;  // graphics programs draw their own pointer
  Arena& a = machine_.arena();
  int columns = a.Read16(kBdaVideoColumns);
  if (columns <= 0) columns = 80;
  int rows = a.Read8(kBdaVideoRows) + 1;
  int cw = 8, ch = 8;
  CellSize(&cw, &ch);
  const int col = std::min(x_ / cw, columns - 1);
  const int row = std::min(y_ / ch, rows - 1);
  if (col < 0 || row < 0) return;
  const uint32_t base = (mode == 7 ? kTextMemoryMono : kTextMemoryColour) + a.Read16(kBdaPageStart);
  const uint32_t linear = base + static_cast<uint32_t>(row * columns + col) * 2;
  drawn_saved_ = a.Read16(linear);
  drawn_value_ = drawn_saved_ ^ kCursorXor;
  a.Write16(linear, drawn_value_);
  drawn_linear_ = linear;
  drawn_ = true;
}

void Mouse::ErasePointer() {
  if (!drawn_) return;
  drawn_ = false;
  Arena& a = machine_.arena();
  // A cell the program rewrote while the pointer was on it keeps what the program wrote.
  if (a.Read16(drawn_linear_) == drawn_value_) a.Write16(drawn_linear_, drawn_saved_);
}

void PointerFeed::MoveTo(Mouse& mouse, int x, int y, int width, int height, int columns, int rows) {
  if (width <= 0 || height <= 0) return;
  x = std::clamp(x, 0, width - 1);
  y = std::clamp(y, 0, height - 1);
  const bool text = columns > 0 && rows > 0;
  const Screen screen{width, height, columns, rows, !text && !mouse.KnowsScreen()};
  int virtual_width = 0, virtual_height = 0;
  mouse.VirtualScreen(&virtual_width, &virtual_height);
  if (text) {
    x = x / 8;
    y = y / std::max(1, height / rows);
  } else if (!screen.relative) {
    x = x * virtual_width / width;
    y = y * virtual_height / height;
  }
  const bool same_screen = known_ && screen == screen_;
  if (same_screen && x == x_ && y == y_) return;
  if (text) {
    mouse.InjectCell(x, y);
  } else if (!screen.relative) {
    mouse.InjectPosition(x, y);
  } else if (same_screen) {
    mouse.InjectMove(x - x_, y - y_);
  } else {
    mouse.InjectPosition(x * virtual_width / width, y * virtual_height / height);
  }
  known_ = true;
  screen_ = screen;
  x_ = x;
  y_ = y;
}

}  // namespace machine
