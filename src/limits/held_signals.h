// The signals that end a run by request (SIGTERM, SIGINT, SIGHUP), held back
// while a run changes the facility and the database together: a run ended
// between the two would leave containers in the facility that the database
// does not know. The run asks whether one has come, stops at a point where
// what it did can be stored, stores it, and the signal then takes effect.
#pragma once

#include <signal.h>

// Blocks the three signals for its lifetime; the destructor restores the
// mask, and a signal that came meanwhile is delivered then (its default
// action ends the process). One at a time, on the main thread.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // Whether one of the held signals has come.
  [[nodiscard]] bool pending() const;

 private:
  sigset_t held_{};
  sigset_t previous_{};
};
