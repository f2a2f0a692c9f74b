#include "tools/boardinit/BootProgress.h"

#include <cstdio>
#include <unistd.h>

namespace boardinit {

namespace {

// Looking at the clock costs; a stuck device makes millions of accesses.
constexpr uint64_t kAccessesBetweenLooks = 4096;
constexpr auto kQuiet = std::chrono::seconds(1);

}  // namespace

BootProgress::BootProgress(sim::Machine& machine, std::string what, std::function<std::string()> extra)
    : machine_(machine), what_(std::move(what)), extra_(std::move(extra)) {
  // Observers that come later (the training driver's, a scripted call's)
  // hand every access on to this one.
  if (isatty(STDERR_FILENO) == 0) return;
  active_ = true;
  start_ = last_ = std::chrono::steady_clock::now();
  machine_.SetAccessObserver([this](const sim::Access&) {
    if (++accesses_ % kAccessesBetweenLooks == 0) Tick();
  });
}

BootProgress::~BootProgress() {
  if (!active_) return;
  machine_.SetAccessObserver(nullptr);
  if (printed_) std::fprintf(stderr, "\r\033[K");
}

void BootProgress::Tick() {
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kQuiet || now - last_ < kQuiet) return;
  last_ = now;
  printed_ = true;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line = what_ + ": virtual time " + std::to_string(machine_.Clock().NowNs() / 1000000) + " ms, " +
                     std::to_string(accesses_) + " accesses";
  if (extra_) line += ", " + extra_();
  std::fprintf(stderr, "\r\033[Kboardinit: %s (%.0f s)", line.c_str(), seconds);
  std::fflush(stderr);
}

}  // namespace boardinit
