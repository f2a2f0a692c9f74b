// The virtual-time timeline of the module's named steps in the host build:
// the module library is compiled with function instrumentation, and entries
// and exits of registered functions are recorded against the machine's clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"

namespace sim::host {

struct StepEvent {
  std::string name;
  bool enter;
  uint64_t time_ns;
  unsigned depth;
};

class StepTimeline {
 public:
  // Starts recording named steps against machine's clock (one timeline at a time).
  explicit StepTimeline(const Machine& machine);
  ~StepTimeline();
  StepTimeline(const StepTimeline&) = delete;
  StepTimeline& operator=(const StepTimeline&) = delete;

  const std::vector<StepEvent>& Events() const { return events_; }

  // Called from the instrumentation hooks.
  void Record(const void* function, bool enter);

 private:
  const Machine& machine_;
  std::vector<StepEvent> events_;
  unsigned depth_ = 0;
};

// Names a module function as a step of the timeline.
void NameStep(const void* function, const std::string& name);
// Registers the module's well-known steps.
void NameModuleSteps();
// The names of the module's steps, for a backend that finds them by name.
std::vector<std::string> ModuleStepNames();

}  // namespace sim::host
