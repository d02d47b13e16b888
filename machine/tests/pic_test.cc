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

}  // namespace
}  // namespace machine
