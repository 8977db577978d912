// SPDX-License-Identifier: MIT
#include "limits/held_signals.h"

namespace {

constexpr int kHeld[3] = {SIGTERM, SIGINT, SIGHUP};

// The first held signal that came; 0 while none has.
volatile sig_atomic_t arrived = 0;

void remember(int signal) {
  if (arrived == 0) {
    arrived = signal;
  }
}

}  // namespace

HeldSignals::HeldSignals() {
  arrived = 0;
  struct sigaction catcher {};
  catcher.sa_handler = remember;
  catcher.sa_flags = SA_RESTART;  // the facility's calls go on undisturbed
  sigemptyset(&catcher.sa_mask);
  for (int i = 0; i < 3; ++i) {
    if (sigaction(kHeld[i], nullptr, &previous_[i]) == 0 && previous_[i].sa_handler != SIG_IGN) {
      caught_[i] = sigaction(kHeld[i], &catcher, nullptr) == 0;
    }
  }
}

HeldSignals::~HeldSignals() {
  for (int i = 0; i < 3; ++i) {
    if (caught_[i]) {
      sigaction(kHeld[i], &previous_[i], nullptr);
    }
  }
  if (const int signal = arrived; signal != 0) {
    raise(signal);
  }
}

bool HeldSignals::pending() const { return arrived != 0; }
