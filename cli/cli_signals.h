// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Ctrl-C, SIGTERM, SIGHUP (the terminal closed) and SIGQUIT while the command line carries out
// its plan: the first asks the run to stop after the file in hand (a copy in hand is abandoned
// and its partial file removed), so the run can still report what it did; the second ends the
// process at once, removing a partial copy first. One the caller ignores stays ignored.

#include <atomic>

namespace ot::cli {

class StopOnSignals {
 public:
  // Takes the four signals over for its lifetime; one object at a time.
  StopOnSignals();
  // Gives them back their former handling.
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

  // The first signal that came, 0 while none has.
  [[nodiscard]] int signal() const;
  [[nodiscard]] bool requested() const { return signal() != 0; }
  // Where a copy announces the temporary file it is writing, for the second signal to remove.
  [[nodiscard]] std::atomic<const char*>& partial_copy();
  // Where copies waiting for their group's flush announce their temporary files, the same way.
  [[nodiscard]] std::atomic<const char*>* partial_group();
  [[nodiscard]] static constexpr std::size_t partial_group_size() { return 256; }
};

}  // namespace ot::cli
