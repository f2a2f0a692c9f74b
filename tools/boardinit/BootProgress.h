// Feedback during a long boot: on standard error, when it is a terminal, one
// line rewritten about once a second with the virtual time reached and the
// accesses made (and what the caller adds, such as instructions executed);
// nothing when standard error is a file or a pipe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/machine/Machine.h"

namespace boardinit {

class BootProgress {
 public:
  // `extra` adds text to the line (read on the boot's own thread).
  BootProgress(sim::Machine& machine, std::string what, std::function<std::string()> extra = {});
  ~BootProgress();
  BootProgress(const BootProgress&) = delete;
  BootProgress& operator=(const BootProgress&) = delete;

 private:
  void Tick();

  sim::Machine& machine_;
  std::string what_;
  std::function<std::string()> extra_;
  bool active_ = false;
  bool printed_ = false;
  uint64_t accesses_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace boardinit
