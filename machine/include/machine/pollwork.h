// The signal by which a device tells the machine that its poll hook can have work.
#pragma once

namespace machine {

class Machine;

// A device's signal that its poll hook can have work (see AddPollHook). The machine counts the
// raised signals, so that a service point with none raised does not look at the hooks at all.
class PollWork {
 public:
  explicit PollWork(Machine& machine);
  ~PollWork() { Lower(); }
  PollWork(const PollWork&) = delete;
  PollWork& operator=(const PollWork&) = delete;

  void Raise() {
    if (!raised_) {
      raised_ = true;
      ++*raised_count_;
    }
  }
  void Lower() {
    if (raised_) {
      raised_ = false;
      --*raised_count_;
    }
  }
  bool raised() const { return raised_; }

 private:
  int* raised_count_;
  bool raised_ = false;
};

}  // namespace machine
