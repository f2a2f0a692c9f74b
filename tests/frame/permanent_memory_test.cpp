/*
 * Checks the callback that runs when permanent memory is installed: it sets cache types through
 * the cache PPI, then builds a CPU HOB and, outside S3 resume, HOB pairs for the fixed MMIO
 * windows and flash. A test passes resource descriptors to MemoryOnly, boots, and reads the
 * recorded cache calls or the HOB list. ModuleHobs separates the callback's HOBs from those the
 * foundation added earlier. The boot mode affects both halves, since it selects which descriptors
 * count towards the top of memory and whether MMIO HOBs are built.
 */
#include "frame/PermanentMemory.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;
using sim::ResourceDescriptor;

constexpr uint32_t kSystem = EFI_RESOURCE_SYSTEM_MEMORY;
constexpr uint32_t kReserved = EFI_RESOURCE_MEMORY_RESERVED;

// Permanent memory appears without the main sequence having run, so the
// boot mode is the one the foundation starts with.
sim::BootPlan MemoryOnly(std::vector<EFI_HOB_RESOURCE_DESCRIPTOR> resources, bool cache = true) {
  sim::BootPlan plan;
  plan.variables = sim::VariableService::Never;
  plan.permanent_memory = true;
  // The foundation publishes these as resource HOBs ahead of the callback. Tests that use
  // ModuleHobs have to pass their number along.
  plan.resources = std::move(resources);
  plan.cache.present = cache;
  return plan;
}

std::unique_ptr<sim::host::HostPlatform> PlatformIn(EFI_BOOT_MODE mode, const sim::MachineConfig& machine = {}) {
  sim::FoundationConfig foundation;
  foundation.boot_mode = mode;
  return MakePlatform(machine, foundation);
}

// In every row gap_base plus gap_length equals write_back_length. For example, a LowTop of
// 0x8F800000 rounds up to a Top of 0x90000000, leaving a gap of 0x800000.
struct CachingCase {
  const char* name;
  EFI_BOOT_MODE mode;
  std::vector<EFI_HOB_RESOURCE_DESCRIPTOR> resources;
  uint64_t write_back_length;  // Top
  uint64_t gap_base;           // LowTop
  uint64_t gap_length;         // Top - LowTop
};

// The top is capped once LowTop reaches 0xF0000000. 0xEFFFF000 still rounds to 0xF0000000 with a
// gap of 0x1000, but 0xF0000000 itself gives a top of 0xE0000000 and no gap.
class MemoryCaching : public ::testing::TestWithParam<CachingCase> {};

TEST_P(MemoryCaching, FlashIsWriteProtectedMemoryWriteBackAndTheRoundingGapUncacheable) {
  const CachingCase& c = GetParam();
  auto p = PlatformIn(c.mode);
  const auto outcome = p->Boot(MemoryOnly(c.resources));
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  const sim::CachePpiRecord& cache = *outcome.cache;

  // The three range changes belong to one update, opened before the first and committed after the
  // last. The count is the same in every row, so the third call is made even when the gap is
  // empty.
  const std::vector<std::string> order = {"BeginUpdate", "SetRangeType", "SetRangeType", "SetRangeType",
                                          "CommitUpdate"};
  ASSERT_EQ(cache.calls.size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(cache.calls[i].member, order[i]) << i;
    EXPECT_EQ(cache.calls[i].self, cache.interface) << "each member gets the interface it was found at";
  }
  // The index is that of the recorded call: 1 to 3 are the ranges, while 0 and 4 are the begin and
  // commit calls, whose range fields mean nothing here.
  const auto range = [&](size_t i) {
    return sim::CacheRange{cache.calls[i].base, cache.calls[i].length, cache.calls[i].type};
  };
  // Type 5 is write-protected, 6 write-back and 0 uncacheable. The flash range ends exactly at 4
  // GiB: 0xFF700000 + 0x900000 = 0x100000000.
  EXPECT_EQ(range(1), (sim::CacheRange{0xFF700000, 0x900000, 5}));
  EXPECT_EQ(range(2), (sim::CacheRange{0, c.write_back_length, 6}));
  // The gap lies inside the write-back range just set, so it has to come later to take its part
  // back to uncacheable.
  EXPECT_EQ(range(3), (sim::CacheRange{c.gap_base, c.gap_length, 0}));
}

// Starts at 1 MiB, the lowest start that counts, and ends at 2 GiB: 0x100000 + 0x7FF00000 =
// 0x80000000.
const EFI_HOB_RESOURCE_DESCRIPTOR kTwoGiB = ResourceDescriptor(kSystem, 0x3C07, 0x100000, 0x7FF00000);

// LowTop is 1 MiB plus the lengths of the descriptors that count, and Top is LowTop rounded up to
// 256 MiB. System memory counts from a start of 1 MiB upwards, with attributes 0x0007 as well as
// 0x3C07. Reserved memory counts with 0x3C07 on a normal boot and with 0x3C03 on S3. On S3, memory
// above 4 GiB is subtracted: 0x80000000 - 0x10000000 = 0x70000000. If more is subtracted than
// there is, as in the last row, the top falls back to 0xE0000000.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MemoryCaching,
    ::testing::Values(
        CachingCase{"one_descriptor_to_2g", BOOT_WITH_FULL_CONFIGURATION, {kTwoGiB}, 0x80000000, 0x80000000, 0},
        CachingCase{"top_not_on_256m",
                    BOOT_WITH_FULL_CONFIGURATION,
                    {ResourceDescriptor(kSystem, 0x0007, 0x100000, 0x8F700000)},
                    0x90000000,
                    0x8F800000,
                    0x800000},
        CachingCase{"reserved_3c07_counts_on_normal_boot",
                    BOOT_WITH_FULL_CONFIGURATION,
                    {kTwoGiB, ResourceDescriptor(kReserved, 0x3C07, 0x80000000, 0x800000)},
                    0x90000000,
                    0x80800000,
                    0xF800000},
        CachingCase{"reserved_3c07_ignored_on_s3",
                    BOOT_ON_S3_RESUME,
                    {kTwoGiB, ResourceDescriptor(kReserved, 0x3C07, 0x80000000, 0x800000)},
                    0x80000000,
                    0x80000000,
                    0},
        CachingCase{"reserved_3c03_counts_on_s3",
                    BOOT_ON_S3_RESUME,
                    {kTwoGiB, ResourceDescriptor(kReserved, 0x3C03, 0x80000000, 0x800000)},
                    0x90000000,
                    0x80800000,
                    0xF800000},
        CachingCase{"reserved_3c03_ignored_on_normal_boot",
                    BOOT_WITH_FULL_CONFIGURATION,
                    {kTwoGiB, ResourceDescriptor(kReserved, 0x3C03, 0x80000000, 0x800000)},
                    0x80000000,
                    0x80000000,
                    0},
        CachingCase{"reserved_other_attributes_never_count",
                    BOOT_ON_S3_RESUME,
                    {kTwoGiB, ResourceDescriptor(kReserved, 0x3C01, 0x80000000, 0x800000),
                     ResourceDescriptor(kReserved, 0x3C07 | 0x8000, 0x80800000, 0x800000)},
                    0x80000000,
                    0x80000000,
                    0},
        CachingCase{"other_resource_types_never_count",
                    BOOT_WITH_FULL_CONFIGURATION,
                    {kTwoGiB, ResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, 0x3C07, 0x80000000, 0x800000),
                     ResourceDescriptor(EFI_RESOURCE_FIRMWARE_DEVICE, 0x3C07, 0x80800000, 0x800000)},
                    0x80000000,
                    0x80000000,
                    0},
        CachingCase{"start_below_1m_ignored_even_if_it_reaches_above",
                    BOOT_WITH_FULL_CONFIGURATION,
                    {kTwoGiB, ResourceDescriptor(kSystem, 0x3C07, 0x80000, 0x10000000)},
                    0x80000000,
                    0x80000000,
                    0},
        CachingCase{"memory_above_4g_ignored_on_normal_boot",
                    BOOT_WITH_FULL_CONFIGURATION,
                    {kTwoGiB, ResourceDescriptor(kSystem, 0x3C07, 0x100000000ull, 0x10000000)},
                    0x80000000,
                    0x80000000,
                    0},
        CachingCase{"memory_above_4g_lowers_the_top_on_s3",
                    BOOT_ON_S3_RESUME,
                    {kTwoGiB, ResourceDescriptor(kSystem, 0x3C07, 0x100000000ull, 0x10000000)},
                    0x70000000,
                    0x70000000,
                    0},
        CachingCase{"several_descriptors_add_up",
                    BOOT_WITH_FULL_CONFIGURATION,
                    {ResourceDescriptor(kSystem, 0x3C07, 0x0, 0xA0000),
                     ResourceDescriptor(kSystem, 0x3C07, 0x100000, 0x3FF00000),
                     ResourceDescriptor(kSystem, 0x3C07, 0x40000000, 0x1000000)},
                    0x50000000,
                    0x41000000,
                    0xF000000},
        // Below 0xF0000000 the rounding works, whatever the top.
        CachingCase{"top_just_below_f0000000",
                    BOOT_WITH_FULL_CONFIGURATION,
                    {ResourceDescriptor(kSystem, 0x3C07, 0x100000, 0xEFEFF000)},
                    0xF0000000,
                    0xEFFFF000,
                    0x1000},
        // From 0xF0000000 on, no real layout: memory is write-back up to the
        // PCI Express window at 0xE0000000 and nothing above it is touched.
        CachingCase{"top_at_f0000000_ends_at_the_pci_window",
                    BOOT_WITH_FULL_CONFIGURATION,
                    {ResourceDescriptor(kSystem, 0x3C07, 0x100000, 0xEFF00000)},
                    0xE0000000,
                    0xE0000000,
                    0},
        CachingCase{"top_above_f0000000_ends_at_the_pci_window",
                    BOOT_WITH_FULL_CONFIGURATION,
                    {ResourceDescriptor(kSystem, 0x3C07, 0x100000, 0xF0000000)},
                    0xE0000000,
                    0xE0000000,
                    0},
        CachingCase{"top_beyond_4g_ends_at_the_pci_window",
                    BOOT_WITH_FULL_CONFIGURATION,
                    {ResourceDescriptor(kSystem, 0x3C07, 0x100000, 0x100000000ull)},
                    0xE0000000,
                    0xE0000000,
                    0},
        CachingCase{"s3_high_memory_beyond_the_low_top_ends_at_the_pci_window",
                    BOOT_ON_S3_RESUME,
                    {kTwoGiB, ResourceDescriptor(kSystem, 0x3C07, 0x100000000ull, 0x100000000ull)},
                    0xE0000000,
                    0xE0000000,
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing cache PPI skips just the caching half. The failed lookup is checked in the log to show
// that the callback did get as far as asking for it.
TEST(PermanentMemory, WithoutTheCachePpiCachingIsUntouchedAndTheHobsAreStillBuilt) {
  auto p = PlatformIn(BOOT_WITH_FULL_CONFIGURATION);
  const auto outcome = p->Boot(MemoryOnly({kTwoGiB}, /*cache=*/false));
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  const long located = LogIndex(p->foundation, "LocatePpi", "CachePpi");
  ASSERT_GE(located, 0);
  EXPECT_EQ(p->foundation.Log()[located].status, EFI_NOT_FOUND);
  EXPECT_EQ(LogIndex(p->foundation, "CachePpi.BeginUpdate"), -1);
  int cpu = 0, mmio = 0;
  // Counts over the whole list, not just the callback's part, so an allocation HOB from elsewhere
  // would also change the total. Eight stands for seven windows and the flash.
  for (const auto& hob : p->foundation.Hobs()) {
    cpu += hob.type == EFI_HOB_TYPE_CPU;
    mmio += hob.type == EFI_HOB_TYPE_MEMORY_ALLOCATION;
  }
  EXPECT_EQ(cpu, 1);
  EXPECT_EQ(mmio, 8);
}

// The HOBs the callback created: everything after the last resource the
// foundation added for permanent memory.
std::vector<sim::Foundation::HobView> ModuleHobs(sim::host::HostPlatform& p, size_t foundation_resources) {
  // foundation_resources has to equal the number of resource HOBs up to the end of the
  // foundation's own. Too small a number lets foundation HOBs into the result; too large a number
  // swallows the callback's first ones.
  std::vector<sim::Foundation::HobView> out;
  size_t seen = 0;
  for (const auto& hob : p.foundation.Hobs()) {
    if (seen < foundation_resources) {
      // HOBs of other types are dropped here as well without being counted, so whatever precedes
      // the last foundation resource is left out.
      seen += hob.type == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;
      continue;
    }
    if (hob.type != EFI_HOB_TYPE_END_OF_HOB_LIST) out.push_back(hob);
  }
  return out;
}

// reported_bits is what the machine would answer. The rows without the address leaf report 46 but
// expect 36, so a value taken from the leaf anyway would be noticed.
struct CpuCase {
  const char* name;
  uint32_t max_extended_leaf;
  uint8_t reported_bits;
  uint8_t expected_width;
  bool reads_address_leaf;
};

class CpuHob : public ::testing::TestWithParam<CpuCase> {};

// The address width is read only if the highest extended leaf is at least 0x80000008; otherwise 36
// is used. 0x80000007 is the nearest value that still falls back.
TEST_P(CpuHob, CarriesTheAddressWidthAndSixteenIoBits) {
  const CpuCase& c = GetParam();
  sim::MachineConfig machine;
  machine.cpuid_max_extended_leaf = c.max_extended_leaf;
  machine.physical_address_bits = c.reported_bits;
  auto p = PlatformIn(BOOT_WITH_FULL_CONFIGURATION, machine);
  p->Boot(MemoryOnly({kTwoGiB}));
  const auto hobs = ModuleHobs(*p, 1);
  ASSERT_FALSE(hobs.empty());
  ASSERT_EQ(hobs[0].type, EFI_HOB_TYPE_CPU) << "the CPU HOB comes first";
  EXPECT_EQ(hobs[0].length, 16u);
  // The eight bytes after the generic header are the memory width, the I/O width and six reserved
  // bytes, which have to be zero.
  const auto bytes = p->memory.ReadBytes(hobs[0].address + 8, 8);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{c.expected_width, 16, 0, 0, 0, 0, 0, 0}));
  // CPUID accesses are traced with the leaf as address. The count covers the whole boot, so a
  // second read of the leaf fails too.
  EXPECT_EQ(Accesses(p->machine, Space::CpuId, Op::Read, 0x80000008).size(), c.reads_address_leaf ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ExtendedLeaves, CpuHob,
    ::testing::Values(CpuCase{"address_leaf_present", 0x80000008, 39, 39, true},
                      CpuCase{"address_leaf_beyond", 0x8000001F, 46, 46, true},
                      CpuCase{"address_leaf_absent", 0x80000007, 46, 36, false},
                      CpuCase{"no_extended_leaves", 0x00000000, 46, 36, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PermanentMemory, DescribesTheSevenWindowsAndFlashAsSixteenAlternatingHobs) {
  auto p = PlatformIn(BOOT_WITH_FULL_CONFIGURATION);
  p->Boot(MemoryOnly({kTwoGiB}));
  const auto hobs = ModuleHobs(*p, 1);
  ASSERT_EQ(hobs.size(), 17u) << "the CPU HOB and sixteen more";
  // Order matters, as entry i is compared with the i-th HOB pair. The last entry is the flash, the
  // same range that the caching step makes write-protected.
  const std::pair<uint64_t, uint64_t> windows[] = {
      {0xE0000000, 0x10000000}, {0xFEC00000, 0x1000}, {0xFEE00000, 0x1000}, {0xFED10000, 0x8000},
      {0xFED18000, 0x1000},     {0xFED19000, 0x1000}, {0xFED84000, 0x1000}, {0xFF700000, 0x900000},
  };
  const EFI_GUID zero{};
  for (size_t i = 0; i < 8; ++i) {
    // Index 0 is the CPU HOB, so pair i sits at 1 + 2i and 2 + 2i; the last pair, i = 7, takes 15
    // and 16.
    const auto& resource_view = hobs[1 + 2 * i];
    const auto& allocation_view = hobs[2 + 2 * i];
    ASSERT_EQ(resource_view.type, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) << i;
    ASSERT_EQ(allocation_view.type, EFI_HOB_TYPE_MEMORY_ALLOCATION) << i;
    const auto resource = GuestRead<EFI_HOB_RESOURCE_DESCRIPTOR>(p->memory, resource_view.address);
    EXPECT_TRUE(sim::operator==(resource.Owner, zero));
    EXPECT_EQ(resource.ResourceType, EFI_RESOURCE_MEMORY_MAPPED_IO);
    // 0x403 combines present (0x1), initialized (0x2) and uncacheable (0x400).
    EXPECT_EQ(resource.ResourceAttribute, 0x403u);
    EXPECT_EQ(resource.PhysicalStart, windows[i].first) << i;
    EXPECT_EQ(resource.ResourceLength, windows[i].second) << i;
    const auto allocation = GuestRead<EFI_HOB_MEMORY_ALLOCATION>(p->memory, allocation_view.address);
    EXPECT_TRUE(sim::operator==(allocation.AllocDescriptor.Name, zero));
    EXPECT_EQ(allocation.AllocDescriptor.MemoryBaseAddress, windows[i].first) << i;
    EXPECT_EQ(allocation.AllocDescriptor.MemoryLength, windows[i].second) << i;
    // Memory type 11 is memory-mapped I/O, matching the resource type of the HOB before it.
    EXPECT_EQ(allocation.AllocDescriptor.MemoryType, 11u);
    // The last four bytes of the 48-byte HOB are reserved: 8 of header, 16 of name, 8 of base, 8
    // of length and 4 of type come before them. They are read raw to show that they were cleared.
    EXPECT_EQ(p->memory.ReadBytes(allocation_view.address + 44, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
  }
}

TEST(PermanentMemory, S3ResumeCachesAndBuildsTheCpuHobButNoMmioHob) {
  auto p = PlatformIn(BOOT_ON_S3_RESUME);
  const auto outcome = p->Boot(MemoryOnly({kTwoGiB}));
  // Five calls are the begin, three ranges and the commit, so resume gets the full caching update.
  EXPECT_EQ(outcome.cache->calls.size(), 5u);
  const auto hobs = ModuleHobs(*p, 1);
  ASSERT_EQ(hobs.size(), 1u);
  EXPECT_EQ(hobs[0].type, EFI_HOB_TYPE_CPU);
  // Leaving out the MMIO HOBs is a normal outcome on resume, and the callback still has to report
  // success.
  const long returned = LogIndex(p->foundation, "NotifyReturned", "EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI");
  ASSERT_GE(returned, 0);
  EXPECT_EQ(p->foundation.Log()[returned].status, EFI_SUCCESS);
}

TEST(PermanentMemory, ACpuHobThatCannotBeCreatedIsSkippedAndTheRestFollows) {
  // Creations before permanent memory: only the early PCH stage's TCO status
  // HOB (no main sequence); the CPU HOB is the second.
  sim::FoundationConfig foundation;
  // Just the second creation fails and later ones succeed, so a callback that gave up after the
  // CPU HOB would leave the list empty.
  foundation.fail_hob_creation_at = 2;
  auto p = MakePlatform({}, foundation);
  const auto outcome = p->Boot(MemoryOnly({kTwoGiB}));
  ASSERT_FALSE(outcome.stopped) << outcome.stop_detail;
  const auto hobs = ModuleHobs(*p, 1);
  // Sixteen is the usual seventeen less the CPU HOB, and the first one left is the resource half
  // of the first pair.
  ASSERT_EQ(hobs.size(), 16u);
  EXPECT_EQ(hobs[0].type, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR);
}

}  // namespace
