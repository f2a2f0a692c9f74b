// Hand-off block layouts (PI volume 3). Packed so that the firmware build
// (8-byte aligned UINT64) and the host build (4-byte aligned UINT64) agree.
#pragma once

#include "platform/PiBase.h"

constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
// Marks a block to be stepped over by its length; the list goes on behind it.
constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

constexpr UINT32 EFI_RESOURCE_SYSTEM_MEMORY = 0x00;
constexpr UINT32 EFI_RESOURCE_MEMORY_MAPPED_IO = 0x01;
constexpr UINT32 EFI_RESOURCE_IO = 0x02;
constexpr UINT32 EFI_RESOURCE_FIRMWARE_DEVICE = 0x03;
constexpr UINT32 EFI_RESOURCE_MEMORY_MAPPED_IO_PORT = 0x04;
constexpr UINT32 EFI_RESOURCE_MEMORY_RESERVED = 0x05;

// Flags to be ORed together: present, initialized and tested memory has 0x07 in these bits.
constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_PRESENT = 0x00000001;
constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_INITIALIZED = 0x00000002;
constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_TESTED = 0x00000004;
constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE = 0x00000400;

#pragma pack(push, 1)

// HobLength includes this header, and adding it to the block's address gives the next block.
// Lengths are multiples of 8, which keeps each block 8-byte aligned; a walk ends at
// EFI_HOB_TYPE_END_OF_HOB_LIST.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header");

// The first block of the list. Free memory lies between EfiFreeMemoryBottom and EfiFreeMemoryTop,
// and the list grows upwards into it, so these addresses change as blocks are added.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PHIT HOB");
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom) == 40, "PHIT HOB");

// The data follows Name directly. Its size is HobLength - 24 including padding: 10 bytes of data
// make 34, rounded up to 40, so a reader sees 16.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB data starts 24 bytes in");

struct EFI_HOB_MEMORY_ALLOCATION_HEADER {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  // Takes one of the Efi memory type values from PiBase.h, not an EFI_RESOURCE value.
  UINT32 MemoryType;
  UINT8 Reserved[4];
};

struct EFI_HOB_MEMORY_ALLOCATION {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48, "memory-allocation HOB");
static_assert(offsetof(EFI_HOB_MEMORY_ALLOCATION, AllocDescriptor.MemoryType) == 40,
              "memory-allocation HOB");

struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  UINT32 ResourceType;
  UINT32 ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48, "resource-descriptor HOB");
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32, "resource-descriptor HOB");

// Both sizes are address widths in bits, not byte counts: a SizeOfMemorySpace of 36 means 64 GiB.
struct EFI_HOB_CPU {
  EFI_HOB_GENERIC_HEADER Header;
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
};
static_assert(sizeof(EFI_HOB_CPU) == 16, "CPU HOB");

// Only the header is declared; the pool's bytes start right behind it.
struct EFI_HOB_MEMORY_POOL {
  EFI_HOB_GENERIC_HEADER Header;
};

#pragma pack(pop)
