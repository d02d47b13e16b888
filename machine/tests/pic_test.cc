#include "machine/pic.h"

#include <gtest/gtest.h>

#include <string>

namespace machine {
namespace {

struct Recorder {
  Pic* pic;
  std::string log;
  bool eoi = true;
};

void Timer(void* c, Regs&) {
  auto* r = static_cast<Recorder*>(c);
  r->log += "T";
  if (r->eoi) r->pic->EndOfInterrupt();
}

void Keyboard(void* c, Regs&) {
  auto* r = static_cast<Recorder*>(c);
  r->log += r->pic->interrupts_enabled() ? "K+" : "K";
  r->pic->EndOfInterrupt();
}

TEST(Pic, PendingLinesWaitForTheGuardAndArriveInPriorityOrder) {
  Pic pic;
  Recorder rec{&pic, ""};
  pic.SetVector(0x08, {&Timer, &rec});
  pic.SetVector(0x09, {&Keyboard, &rec});
  {
    InterruptGuard guard(pic);
    pic.RaiseIrq(1);
    pic.RaiseIrq(0);
    pic.Deliver();  // a delivery point inside the guard delivers nothing
    EXPECT_EQ(rec.log, "");
    { InterruptGuard nested(pic); }
    EXPECT_EQ(rec.log, "") << "the inner guard must not turn interrupts on";
  }
  EXPECT_EQ(rec.log, "TK") << "handlers run with interrupts disabled, timer first";
  EXPECT_TRUE(pic.interrupts_enabled());
}

TEST(Pic, MaskedLinesAndLinesBelowOneInServiceWait) {
  Pic pic;
  Recorder rec{&pic, "", false};
  pic.SetVector(0x08, {&Timer, &rec});
  pic.SetVector(0x09, {&Keyboard, &rec});
  pic.RaiseIrq(0);
  pic.Deliver();
  EXPECT_EQ(rec.log, "T");
  pic.RaiseIrq(1);  // the timer never sent its end of interrupt
  pic.Deliver();
  EXPECT_EQ(rec.log, "T");
  pic.EndOfInterrupt();
  pic.set_mask(0x0002);
  pic.Deliver();
  EXPECT_EQ(rec.log, "T");
  EXPECT_TRUE(pic.IrqPending(1));
  pic.set_mask(0);
  pic.Deliver();
  EXPECT_EQ(rec.log, "TK");
}

void Chained(void* c, Regs& r) {
  auto* previous = static_cast<InterruptVector*>(c);
  r.bx = static_cast<uint16_t>(r.bx + 1);
  Pic::Call(*previous, r);
}

void Base(void*, Regs& r) {
  r.bx = static_cast<uint16_t>(r.bx * 10);
}

TEST(Pic, SoftwareInterruptsReachTheHandlerChain) {
  Pic pic;
  Regs r;
  pic.Int(0x60, r);  // an empty vector returns
  pic.SetVector(0x60, {&Base, nullptr});
  InterruptVector previous = pic.GetVector(0x60);
  pic.SetVector(0x60, {&Chained, &previous});
  r.bx = 4;
  pic.Int(0x60, r);
  EXPECT_EQ(r.bx, 50);
  EXPECT_EQ(Pic::VectorOfIrq(0), 0x08);
  EXPECT_EQ(Pic::VectorOfIrq(12), 0x74);
}

// A handler that runs a script: 'E' sends its end of interrupt, 'I' enables interrupts (a
// delivery point), a hex digit raises that line, 'D' is a delivery point. The log gets the
// line's letter on entry and '.' on return.
struct Scripted {
  Pic* pic;
  std::string* log;
  char letter;
  std::string script;
  static void Run(void* c, Regs&) {
    auto* self = static_cast<Scripted*>(c);
    *self->log += self->letter;
    for (char op : self->script) {
      if (op == 'E') {
        self->pic->EndOfInterrupt();
      } else if (op == 'I') {
        self->pic->Enable();
      } else if (op == 'D') {
        self->pic->Deliver();
      } else {
        self->pic->RaiseIrq(std::stoi(std::string(1, op), nullptr, 16));
      }
    }
    *self->log += '.';
  }
};

TEST(Pic, AHandlerThatEnablesInterruptsIsInterruptedOnlyByLinesThatOutrankIt) {
  struct Case {
    const char* name;
    int first;          // the line raised at task level
    const char* timer;  // line 0's script
    const char* keys;   // line 1's
    const char* com1;   // line 4's
    const char* mouse;  // line 12's
    const char* log;
  };
  const Case cases[] = {
      {"the keyboard inside a timer handler that ended its interrupt and enabled them", 0, "EI1D",
       "E", "E", "E", "TK.."},
      {"a timer still in service holds the keyboard back until its end", 0, "I1DE", "E", "E", "E",
       "T.K."},
      {"the timer outranks a keyboard handler that enabled interrupts", 1, "E", "I0DE", "E", "E",
       "KT.."},
      {"a handler that keeps interrupts off is not interrupted", 1, "E", "0DE", "E", "E", "K.T."},
      {"the slave's mouse outranks COM1", 4, "E", "E", "IcDE", "E", "CM.."},
      {"COM1 waits for the mouse", 12, "E", "E", "E", "I4DE", "M.C."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pic pic;
    std::string log;
    Scripted timer{&pic, &log, 'T', c.timer};
    Scripted keys{&pic, &log, 'K', c.keys};
    Scripted com1{&pic, &log, 'C', c.com1};
    Scripted mouse{&pic, &log, 'M', c.mouse};
    pic.SetVector(Pic::VectorOfIrq(0), {&Scripted::Run, &timer});
    pic.SetVector(Pic::VectorOfIrq(1), {&Scripted::Run, &keys});
    pic.SetVector(Pic::VectorOfIrq(4), {&Scripted::Run, &com1});
    pic.SetVector(Pic::VectorOfIrq(12), {&Scripted::Run, &mouse});
    pic.RaiseIrq(c.first);
    pic.Deliver();
    EXPECT_EQ(log, c.log);
    for (int irq = 0; irq < 16; ++irq) {
      EXPECT_FALSE(pic.InService(irq)) << irq;
      EXPECT_FALSE(pic.IrqPending(irq)) << irq;
    }
    EXPECT_TRUE(pic.interrupts_enabled());
  }
}

TEST(Pic, TheSlaveWaitsBehindItsCascadeLine) {
  Pic pic;
  std::string log;
  Scripted mouse{&pic, &log, 'M', ""};
  Scripted com1{&pic, &log, 'C', "E"};
  pic.SetVector(Pic::VectorOfIrq(12), {&Scripted::Run, &mouse});
  pic.SetVector(Pic::VectorOfIrq(4), {&Scripted::Run, &com1});
  // A masked line 2 masks every slave line.
  pic.set_mask(0x0004);
  pic.RaiseIrq(12);
  pic.Deliver();
  EXPECT_EQ(log, "");
  pic.set_mask(0);
  pic.Deliver();
  EXPECT_EQ(log, "M.");
  EXPECT_TRUE(pic.InService(12));
  EXPECT_TRUE(pic.InService(2)) << "the master serves the slave on its line 2";
  // Ended at the slave only: the master's line 2 is still in service and COM1 waits.
  pic.EndOfSlaveInterrupt();
  pic.RaiseIrq(4);
  pic.Deliver();
  EXPECT_EQ(log, "M.");
  pic.EndOfMasterInterrupt();
  pic.Deliver();
  EXPECT_EQ(log, "M.C.");
  // A request on line 2 arrives on the slave's line 9.
  pic.RaiseIrq(2);
  EXPECT_TRUE(pic.IrqPending(9));
  EXPECT_FALSE(pic.IrqPending(2));
}

}  // namespace
}  // namespace machine
