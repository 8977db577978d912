// SPDX-License-Identifier: MIT
// The signals that end a run by request (SIGTERM, SIGINT, SIGHUP), held back
// while a run changes the facility and the database together: a run ended
// between the two would leave containers in the facility that the database
// does not know. The run asks whether one has come, stops at a point where
// what it did can be stored, stores it, and the signal then takes effect.
#pragma once

#include <signal.h>

// Catches the three signals for its lifetime (a signal ignored when it
// starts stays ignored); the destructor puts the earlier handling back and
// raises the first signal that came, whose default action ends the process.
// One at a time, on the main thread.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // Whether one of the held signals has come. A flag, not a system call: it
  // is asked once per id.
  [[nodiscard]] bool pending() const;

 private:
  struct sigaction previous_[3]{};
  bool caught_[3]{};
};
