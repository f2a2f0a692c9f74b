// Every pool allocation and every HOB creation of every scenario's boot,
// failed one at a time: the boot still completes, nothing crashes, the main
// sequence still reaches its end, nothing is published that a sound boot
// does not publish, and a failed HOB costs that HOB alone, except where its
// loss withholds what depends on it (no default store, no converted copy).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "board/PlatformInfo.h"
#include "frame/DefaultStore.h"
#include "memory/MemoryConfig.h"
#include "memory/MemoryTypeInformation.h"
#include "records/PolicyRecords.h"
#include "sim/foundation/Guid.h"
#include "sim/scenario/MachineDescription.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

std::vector<std::string> ScenarioFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(BOARDINIT_SOURCE_DIR "/scenarios")) {
    if (entry.path().extension() == ".toml") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One scenario, read once, and the platform it boots on.
class ScenarioBoots {
 public:
  explicit ScenarioBoots(const std::string& file) {
    auto loaded = sim::scenario::LoadMachineDescription(file);
    if (auto* error = std::get_if<sim::scenario::DescriptionError>(&loaded)) {
      ADD_FAILURE() << error->Format();
      return;
    }
    scenario_ = std::get<sim::scenario::Scenario>(std::move(loaded));
    loaded_ = true;
  }
  bool Loaded() const { return loaded_; }

  // The boot with no fault of its own; the hook decides at each fault point.
  sim::BootOutcome Boot(std::function<bool(sim::FaultPoint, uint32_t)> hook) {
    sim::FoundationConfig foundation = scenario_.foundation;
    foundation.fail_allocation_at = 0;
    foundation.fail_hob_creation_at = 0;
    platform_ = MakePlatform(scenario_.machine, foundation);
    auto applied = sim::scenario::ApplyScenario(scenario_, platform_->machine, platform_->foundation);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(applied));
    platform_->machine.SetTimeBudget(120ull * 1000000000ull);
    platform_->machine.Trace().SetCapacity(0);  // what is published is checked, not the accesses
    platform_->foundation.SetFaultPointHook(std::move(hook));
    return platform_->Boot(scenario_.plan);
  }
  sim::host::HostPlatform& Platform() { return *platform_; }

 private:
  sim::scenario::Scenario scenario_;
  bool loaded_ = false;
  std::unique_ptr<sim::host::HostPlatform> platform_;
};

bool ResetPpiInstalled(const sim::Foundation& f) {
  for (const auto& ppi : f.Ppis()) {
    if (sim::KnownGuidName(ppi.guid) == "EFI_PEI_RESET_PPI") return true;
  }
  return false;
}

// What a boot published, pool blocks aside: HOBs by type, GUID and length, PPIs by GUID.
using Published = std::multiset<std::string>;

Published PublishedHobs(sim::host::HostPlatform& p) {
  Published hobs;
  for (const auto& hob : p.foundation.Hobs()) {
    if (hob.type == EFI_HOB_TYPE_MEMORY_POOL || hob.type == EFI_HOB_TYPE_END_OF_HOB_LIST) continue;
    std::string key = std::to_string(hob.type) + "/" + std::to_string(hob.length);
    if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION) {
      EFI_GUID name;
      p.memory.Read(hob.address + 8, &name, sizeof name);
      key += "/" + sim::FormatGuid(name);
    }
    hobs.insert(key);
  }
  return hobs;
}

Published PublishedPpis(const sim::Foundation& f) {
  Published ppis;
  for (const auto& ppi : f.Ppis()) {
    if (ppi.by_module) ppis.insert(sim::FormatGuid(ppi.guid));
  }
  return ppis;
}

Published Minus(const Published& a, const Published& b) {
  Published rest;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(rest, rest.end()));
  return rest;
}

std::string Describe(const Published& set) {
  std::string text;
  for (const auto& item : set) text += " " + item;
  return text.empty() ? " (none)" : text;
}

// HOBs whose loss withholds others: without the platform information record no
// default store is published; without the store HOB there is nothing to convert.
bool Withholds(const std::string& lost, const std::string& dependent) {
  auto named = [](const std::string& key, const EFI_GUID& guid) {
    return key.find(sim::FormatGuid(guid)) != std::string::npos;
  };
  const bool dependent_is_store = named(dependent, AuthenticatedStoreGuid) || named(dependent, PlainStoreGuid);
  if (named(lost, PlatformInfoHobGuid)) return dependent_is_store;
  if (named(lost, AuthenticatedStoreGuid)) return named(dependent, PlainStoreGuid);
  return false;
}

// The memory configuration fills the policy-block table and is skipped with
// it, and with it the two HOBs it builds.
bool WithheldWithPolicy(const Published& withheld_ppis, const std::string& hob) {
  auto named = [&](const EFI_GUID& guid) { return hob.find(sim::FormatGuid(guid)) != std::string::npos; };
  return withheld_ppis.count(sim::FormatGuid(EarlySiliconPolicyGuid)) != 0 &&
         (named(MemoryTypeInformationGuid) || named(GraphicsPresentHobGuid));
}

// The lost HOBs that neither another lost HOB nor a withheld policy accounts for.
Published Unexplained(const Published& lost, const Published& withheld_ppis) {
  Published rest;
  for (const auto& hob : lost) {
    const bool explained =
        WithheldWithPolicy(withheld_ppis, hob) ||
        std::any_of(lost.begin(), lost.end(), [&](const std::string& other) { return Withholds(other, hob); });
    if (!explained) rest.insert(hob);
  }
  return rest;
}

bool HasGuidHob(const Published& hobs, const EFI_GUID& guid) {
  return std::any_of(hobs.begin(), hobs.end(),
                     [&](const std::string& key) { return key.find(sim::FormatGuid(guid)) != std::string::npos; });
}

// How a boot that failed one fault point ended and what it published.
struct PointOutcome {
  bool ran = false;  // a child handed its outcome back
  std::string ended;  // how a child that handed nothing back ended
  bool faulted = false;
  std::string stop_detail;
  bool reset_ppi = false;
  Published hobs;
  Published ppis;
};

std::string Encode(const PointOutcome& o) {
  std::string text = std::string("F ") + (o.faulted ? "1" : "0") + "\nR " + (o.reset_ppi ? "1" : "0") + "\n";
  std::string detail = o.stop_detail;
  std::replace(detail.begin(), detail.end(), '\n', ' ');
  text += "D " + detail + "\n";
  for (const auto& hob : o.hobs) text += "H " + hob + "\n";
  for (const auto& ppi : o.ppis) text += "P " + ppi + "\n";
  return text;
}

PointOutcome Decode(const std::string& text) {
  PointOutcome o;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() < 2) continue;
    const std::string value = line.substr(2);
    switch (line[0]) {
      case 'F': o.faulted = value == "1"; o.ran = true; break;
      case 'R': o.reset_ppi = value == "1"; break;
      case 'D': o.stop_detail = value; break;
      case 'H': o.hobs.insert(value); break;
      case 'P': o.ppis.insert(value); break;
      default: break;
    }
  }
  return o;
}

// The boot that fails fault point n runs as the clean boot does up to that
// point, so it is not booted from the start: the clean boot forks at each
// point it passes, the child fails the point and finishes the boot from
// there, and hands back what it published. A stuck device early in the
// boot is then waited out once, not once per point.
class ForkedFaultPoints {
 public:
  // Runs the clean boot; a child never returns from it.
  sim::BootOutcome CleanBoot(ScenarioBoots& boots) {
    sim::BootOutcome outcome;
    try {
      outcome = boots.Boot([this](sim::FaultPoint point, uint32_t n) { return AtPoint(point, n); });
    } catch (const std::exception& e) {
      if (child_fd_ < 0) throw;
      outcome.stopped = true;
      outcome.stop_detail = std::string("exception: ") + e.what();
    }
    if (child_fd_ >= 0) HandBack(outcome, boots.Platform());
    return outcome;
  }
  const PointOutcome& At(sim::FaultPoint point, uint32_t n) { return outcomes_[{point, n}]; }

 private:
  bool AtPoint(sim::FaultPoint point, uint32_t n) {
    if (child_fd_ >= 0) return false;  // a child fails one point only
    int fds[2];
    if (pipe(fds) != 0) {
      outcomes_[{point, n}].ended = "no pipe";
      return false;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      child_fd_ = fds[1];
      return true;
    }
    close(fds[1]);
    PointOutcome& o = outcomes_[{point, n}];
    if (pid < 0) {
      close(fds[0]);
      o.ended = "no fork";
      return false;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    o = Decode(text);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      o.ran = false;
      o.ended = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return false;
  }

  [[noreturn]] void HandBack(const sim::BootOutcome& b, sim::host::HostPlatform& platform) {
    PointOutcome o;
    o.faulted = b.stopped && b.stop_reason == sim::StopReason::Fault;
    o.stop_detail = b.stop_detail;
    o.reset_ppi = ResetPpiInstalled(platform.foundation);
    o.hobs = PublishedHobs(platform);
    o.ppis = PublishedPpis(platform.foundation);
    const std::string text = Encode(o);
    for (size_t at = 0; at < text.size();) {
      const ssize_t put = write(child_fd_, text.data() + at, text.size() - at);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) _exit(3);
      at += static_cast<size_t>(put);
    }
    _exit(0);  // nothing of the test process runs on in the child
  }

  int child_fd_ = -1;
  std::map<std::pair<sim::FaultPoint, uint32_t>, PointOutcome> outcomes_;
};

class FaultInjection : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultInjection, EveryAllocationAndHobCreationMayFail) {
  ScenarioBoots boots(GetParam());
  ASSERT_TRUE(boots.Loaded());
  ForkedFaultPoints points;
  const sim::BootOutcome clean = points.CleanBoot(boots);
  sim::host::HostPlatform& platform = boots.Platform();
  ASSERT_FALSE(clean.stopped && clean.stop_reason == sim::StopReason::Fault) << clean.stop_detail;
  const bool reaches_end = ResetPpiInstalled(platform.foundation);
  const uint32_t allocations = platform.foundation.Allocations();
  const uint32_t creations = platform.foundation.HobCreations();
  std::printf("%s: %u pool allocations, %u HOB creations\n", std::filesystem::path(GetParam()).filename().c_str(),
              allocations, creations);
  RecordProperty("pool_allocations", allocations);
  RecordProperty("hob_creations", creations);

  const Published clean_hobs = PublishedHobs(platform);
  const Published clean_ppis = PublishedPpis(platform.foundation);

  for (uint32_t k = 1; k <= allocations; ++k) {
    const PointOutcome& b = points.At(sim::FaultPoint::Allocation, k);
    ASSERT_TRUE(b.ran) << "allocation " << k << ": the boot " << b.ended;
    ASSERT_FALSE(b.faulted) << "allocation " << k << ": " << b.stop_detail;
    if (reaches_end) EXPECT_TRUE(b.reset_ppi) << "allocation " << k;
    EXPECT_EQ(Minus(b.hobs, clean_hobs), Published{}) << "allocation " << k << ": HOBs a sound boot does not build";
    const Published& ppis = b.ppis;
    EXPECT_EQ(Minus(ppis, clean_ppis), Published{}) << "allocation " << k;
    // A record or descriptor that cannot be allocated withholds its own PPI; the later ones are still published.
    EXPECT_LE(Minus(clean_ppis, ppis).size(), 1u)
        << "allocation " << k << " withheld more than one PPI:" << Describe(Minus(clean_ppis, ppis));
  }
  for (uint32_t k = 1; k <= creations; ++k) {
    const PointOutcome& b = points.At(sim::FaultPoint::HobCreation, k);
    ASSERT_TRUE(b.ran) << "HOB creation " << k << ": the boot " << b.ended;
    ASSERT_FALSE(b.faulted) << "HOB creation " << k << ": " << b.stop_detail;
    if (reaches_end) EXPECT_TRUE(b.reset_ppi) << "HOB creation " << k;
    const Published& hobs = b.hobs;
    EXPECT_EQ(Minus(hobs, clean_hobs), Published{}) << "HOB creation " << k << ": HOBs a sound boot does not build";
    // A HOB that cannot be created is skipped and the rest go on.
    const Published& ppis = b.ppis;
    const Published lost = Minus(clean_hobs, hobs);
    EXPECT_LE(Unexplained(lost, Minus(clean_ppis, ppis)).size(), 1u)
        << "HOB creation " << k << " cost more than one HOB:" << Describe(lost);
    // On boots that convert, a converted copy never outlives the store it was converted from.
    if (HasGuidHob(clean_hobs, AuthenticatedStoreGuid) && HasGuidHob(hobs, PlainStoreGuid)) {
      EXPECT_TRUE(HasGuidHob(hobs, AuthenticatedStoreGuid)) << "HOB creation " << k << ": a copy without its store";
    }
    // Pool allocations are HOB creations too: a policy record or descriptor
    // that cannot be had withholds that one policy, and no PPI appears that a sound boot lacks.
    EXPECT_EQ(Minus(ppis, clean_ppis), Published{}) << "HOB creation " << k;
    EXPECT_LE(Minus(clean_ppis, ppis).size(), 1u) << "HOB creation " << k << " withheld more than one PPI";
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultInjection, ::testing::ValuesIn(ScenarioFiles()), [](const auto& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
