/*
 * Builds HOBs through the firmware helpers and checks them by walking the list with the search
 * helpers, by reading the raw headers, or by asking the simulated foundation. The builders append
 * to one list in the foundation's heap, and pool allocations are carved from that same list. Each
 * test creates its own platform and so starts without the HOBs of the others. The failure cases
 * cover refused creation, a full heap and a damaged list.
 */
#include <cstring>

#include "platform/BaseMemory.h"
#include "platform/FirmwareServices.h"
#include "support/Fixture.h"

namespace {

using namespace testing_support;

constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kGuidB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {8, 7, 6, 5, 4, 3, 2, 1}};

TEST(HobHelpers, GuidDataHobHasHeaderNameAndCopiedData) {
  auto p = MakePlatform();
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t* body = static_cast<uint8_t*>(BuildGuidDataHob(&kGuidA, data, sizeof data));
  ASSERT_NE(body, nullptr);
  // The builder returns the data, not the HOB. The 24 bytes before it are the 8-byte generic
  // header and the 16-byte GUID.
  const auto* hob = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(body - 24);
  EXPECT_EQ(hob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(hob->Header.HobLength, 40u) << "24 + 10 rounded up to 8 as the foundation does";
  EXPECT_TRUE(CompareGuid(&hob->Name, &kGuidA));
  EXPECT_EQ(std::memcmp(body, data, sizeof data), 0);
}

TEST(HobHelpers, FirstAndNextGuidHobWalkTheListInOrder) {
  auto p = MakePlatform();
  EXPECT_EQ(GetFirstGuidHob(&kGuidA), nullptr);
  const uint32_t one = 1, two = 2, three = 3;
  BuildGuidDataHob(&kGuidA, &one, 4);
  BuildGuidDataHob(&kGuidB, &two, 4);
  BuildGuidDataHob(&kGuidA, &three, 4);

  void* first = GetFirstGuidHob(&kGuidA);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*static_cast<uint32_t*>(GetGuidHobData(first)), 1u);
  // The search includes the HOB it is given, so it must start one past the previous match; passing
  // first itself would find it again. The kGuidB HOB in between is skipped.
  void* second = GetNextGuidHob(&kGuidA, HobNext(static_cast<EFI_HOB_GENERIC_HEADER*>(first)));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*static_cast<uint32_t*>(GetGuidHobData(second)), 3u);
  EXPECT_EQ(GetNextGuidHob(&kGuidA, HobNext(static_cast<EFI_HOB_GENERIC_HEADER*>(second))), nullptr);
  // The size comes from the rounded HOB length: 24 + 4 = 28 becomes 32, less 24 leaves 8. A reader
  // cannot recover the exact size that was passed in.
  EXPECT_EQ(GetGuidHobDataSize(first), 8u) << "4 data bytes, padded to the 8-byte HOB granule";
}

TEST(HobHelpers, ResourceAndAllocationHobsCarryTheFixedTypeAndAttributes) {
  auto p = MakePlatform();
  // Callers supply only base and length; the type, attributes and zero owner or name checked below
  // are filled in by the builders.
  BuildResourceDescriptorHob(0xFED10000, 0x8000);
  BuildMemoryAllocationHob(0xFED10000, 0x8000);
  BuildCpuHob(39, 16);

  auto* resource = static_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(GetNextHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, GetHobList()));
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->ResourceType, EFI_RESOURCE_MEMORY_MAPPED_IO);
  EXPECT_EQ(resource->ResourceAttribute, 0x403u);
  EXPECT_EQ(resource->PhysicalStart, 0xFED10000u);
  EXPECT_EQ(resource->ResourceLength, 0x8000u);
  const EFI_GUID zero{};
  EXPECT_TRUE(CompareGuid(&resource->Owner, &zero));

  auto* allocation = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(GetNextHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, GetHobList()));
  ASSERT_NE(allocation, nullptr);
  EXPECT_EQ(allocation->AllocDescriptor.MemoryType, 11u);
  EXPECT_EQ(allocation->AllocDescriptor.MemoryBaseAddress, 0xFED10000u);
  EXPECT_EQ(allocation->AllocDescriptor.MemoryLength, 0x8000u);
  EXPECT_TRUE(CompareGuid(&allocation->AllocDescriptor.Name, &zero));
  for (uint8_t b : allocation->AllocDescriptor.Reserved) EXPECT_EQ(b, 0);

  auto* cpu = static_cast<EFI_HOB_CPU*>(GetNextHob(EFI_HOB_TYPE_CPU, GetHobList()));
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->SizeOfMemorySpace, 39);
  EXPECT_EQ(cpu->SizeOfIoSpace, 16);
  for (uint8_t b : cpu->Reserved) EXPECT_EQ(b, 0);
}

TEST(HobHelpers, FailedCreationYieldsNullAndNothingIsWritten) {
  sim::FoundationConfig config;
  // Makes the first creation request fail, which is the BuildGuidDataHob call below. The search
  // afterwards shows that no partial HOB was left in the list.
  config.fail_hob_creation_at = 1;
  auto p = MakePlatform({}, config);
  const uint32_t value = 7;
  EXPECT_EQ(BuildGuidDataHob(&kGuidA, &value, 4), nullptr);
  EXPECT_EQ(GetFirstGuidHob(&kGuidA), nullptr);
  // An oversized GUID HOB cannot be expressed in a 16-bit length.
  EXPECT_EQ(BuildGuidHob(&kGuidA, 0x10000), nullptr);
}

TEST(HobHelpers, FullHobListFailsCleanly) {
  sim::FoundationConfig config;
  config.heap_size = 512;
  auto p = MakePlatform({}, config);
  uint8_t data[64] = {};
  int built = 0;
  while (BuildGuidDataHob(&kGuidA, data, sizeof data) != nullptr) ++built;
  // 56 + 5 * 88 + 8 = 504, so a sixth HOB of 24 + 64 bytes has only 8 bytes left and is refused.
  // The loop above depends on that null to end.
  EXPECT_EQ(built, 5) << "56-byte hand-off HOB, five 88-byte HOBs and the 8-byte end HOB fill 504 of 512 bytes";
  // The list is still well formed and ends where it should.
  auto hobs = p->foundation.Hobs();
  ASSERT_FALSE(hobs.empty());
  EXPECT_EQ(hobs.back().type, EFI_HOB_TYPE_END_OF_HOB_LIST);
  // The hand-off HOB, the five built here and the end HOB.
  EXPECT_EQ(hobs.size(), 7u);
}

TEST(HobHelpers, ZeroPoolIsZeroedAndCarvedFromTheHobList) {
  auto p = MakePlatform();
  const uint32_t before = p->foundation.HeapUsed();
  auto* buffer = static_cast<uint8_t*>(AllocateZeroPool(100));
  ASSERT_NE(buffer, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(buffer[i], 0) << i;
  // 8 + 100 = 108, rounded up to 112. The buffer directly follows its 8-byte header, as the last
  // check confirms.
  EXPECT_EQ(p->foundation.HeapUsed() - before, 112u) << "pool HOB header + 100 bytes, rounded to 8";
  auto* pool = static_cast<EFI_HOB_GENERIC_HEADER*>(GetNextHob(EFI_HOB_TYPE_MEMORY_POOL, GetHobList()));
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(pool) + 8, buffer);
}

TEST(HobHelpers, WalkStopsAtZeroLengthHob) {
  auto p = MakePlatform();
  const uint32_t value = 1;
  void* data = BuildGuidDataHob(&kGuidA, &value, 4);
  ASSERT_NE(data, nullptr);
  auto* header = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(static_cast<uint8_t*>(data) - 24);
  // With its type changed, the damaged HOB matches neither search below, so both must try to step
  // past it. A length of 0 would lead back to the same HOB for ever, so the walk has to give up
  // and return null.
  header->HobType = EFI_HOB_TYPE_MEMORY_POOL;
  header->HobLength = 0;  // a damaged list must not make the walk spin
  EXPECT_EQ(GetFirstGuidHob(&kGuidA), nullptr);
  EXPECT_EQ(GetNextHob(EFI_HOB_TYPE_CPU, GetHobList()), nullptr);
}

}  // namespace
