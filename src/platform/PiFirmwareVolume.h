// Firmware volume, firmware file and section headers (PI volume 3).
#pragma once

#include "platform/PiBase.h"

// Both types are one byte wide because the packed headers below store them in a single byte. The
// two handles are plain VOID pointers, so the compiler does not catch a volume handle passed where
// a file handle belongs.
typedef UINT8 EFI_FV_FILETYPE;
typedef UINT8 EFI_SECTION_TYPE;
typedef VOID* EFI_PEI_FV_HANDLE;
typedef VOID* EFI_PEI_FILE_HANDLE;

// A wildcard for searches, not a type that a stored file carries.
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_ALL = 0x00;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEIM = 0x06;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FFS_PAD = 0xF0;

// State bits are set one after another as a file is written, and the highest one set gives the
// state. On a volume with erase polarity 1 they are stored inverted: 0xF8 stands for 0x07, whose
// highest bit is data valid.
constexpr UINT8 EFI_FILE_HEADER_CONSTRUCTION = 0x01;
constexpr UINT8 EFI_FILE_HEADER_VALID = 0x02;
constexpr UINT8 EFI_FILE_DATA_VALID = 0x04;
constexpr UINT8 EFI_FILE_MARKED_FOR_UPDATE = 0x08;
constexpr UINT8 EFI_FILE_DELETED = 0x10;
constexpr UINT8 EFI_FILE_HEADER_INVALID = 0x20;

// With this attribute IntegrityCheckFile is a real checksum of the file's data; without it the
// field holds the fixed value 0xAA.
constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;
constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;

constexpr UINT32 EFI_FVB2_ERASE_POLARITY = 0x00000800;
// Stored little-endian, so the bytes in the volume read 5F 46 56 48.
constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"

constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
constexpr EFI_SECTION_TYPE EFI_SECTION_PEI_DEPEX = 0x1B;
constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
constexpr EFI_SECTION_TYPE EFI_SECTION_GUID_DEFINED = 0x02;

// Further file types, attributes, section types and volume attributes, for
// the tools that write and read volumes.
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_SECURITY_CORE = 0x03;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEI_CORE = 0x04;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DXE_CORE = 0x05;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER = 0x08;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_APPLICATION = 0x09;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;

constexpr UINT8 FFS_ATTRIB_LARGE_FILE = 0x01;
constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02;
constexpr UINT8 FFS_ATTRIB_FIXED = 0x04;
// A three-bit code, taken by shifting right by 3: attributes 0x18 give code 3. The code selects an
// entry of a table of alignments and is not itself an exponent; FFS_ATTRIB_DATA_ALIGNMENT_2
// switches to the table of larger ones.
constexpr UINT8 FFS_ATTRIB_DATA_ALIGNMENT = 0x38;

constexpr EFI_SECTION_TYPE EFI_SECTION_COMPRESSION = 0x01;
constexpr EFI_SECTION_TYPE EFI_SECTION_TE = 0x12;
constexpr EFI_SECTION_TYPE EFI_SECTION_DXE_DEPEX = 0x13;
constexpr EFI_SECTION_TYPE EFI_SECTION_VERSION = 0x14;
constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
constexpr EFI_SECTION_TYPE EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
constexpr EFI_SECTION_TYPE EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;

// When set, the contents must go through the handler named by the section's GUID before they can
// be read as sections.
constexpr UINT16 EFI_GUIDED_SECTION_PROCESSING_REQUIRED = 0x01;
constexpr UINT16 EFI_GUIDED_SECTION_AUTH_STATUS_VALID = 0x02;

// Dependency-expression opcodes a PEI module may use.
constexpr UINT8 EFI_DEP_PUSH = 0x02;
// Expressions are postfix and run on a stack. PUSH is followed by a 16-byte GUID, so PUSH A, PUSH
// B, AND, END takes 17 + 17 + 1 + 1 = 36 bytes.
constexpr UINT8 EFI_DEP_AND = 0x03;
constexpr UINT8 EFI_DEP_OR = 0x04;
constexpr UINT8 EFI_DEP_NOT = 0x05;
constexpr UINT8 EFI_DEP_TRUE = 0x06;
constexpr UINT8 EFI_DEP_FALSE = 0x07;
constexpr UINT8 EFI_DEP_END = 0x08;

// A CAP bit says that a setting can be changed, the matching STATUS bit how it stands now.
constexpr UINT32 EFI_FVB2_READ_DISABLED_CAP = 0x00000001;
constexpr UINT32 EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
constexpr UINT32 EFI_FVB2_READ_STATUS = 0x00000004;
constexpr UINT32 EFI_FVB2_WRITE_DISABLED_CAP = 0x00000008;
constexpr UINT32 EFI_FVB2_WRITE_ENABLED_CAP = 0x00000010;
constexpr UINT32 EFI_FVB2_WRITE_STATUS = 0x00000020;
constexpr UINT32 EFI_FVB2_LOCK_CAP = 0x00000040;
constexpr UINT32 EFI_FVB2_LOCK_STATUS = 0x00000080;
constexpr UINT32 EFI_FVB2_STICKY_WRITE = 0x00000200;
constexpr UINT32 EFI_FVB2_MEMORY_MAPPED = 0x00000400;
constexpr UINT32 EFI_FVB2_READ_LOCK_CAP = 0x00001000;
constexpr UINT32 EFI_FVB2_READ_LOCK_STATUS = 0x00002000;
constexpr UINT32 EFI_FVB2_WRITE_LOCK_CAP = 0x00004000;
constexpr UINT32 EFI_FVB2_WRITE_LOCK_STATUS = 0x00008000;
// Mask, then shift right by 16: 0x000C0000 gives 12, an alignment of 4 KiB.
constexpr UINT32 EFI_FVB2_ALIGNMENT = 0x001F0000;  // log2 of the volume's alignment
constexpr UINT32 EFI_FVB2_WEAK_ALIGNMENT = 0x80000000;

constexpr UINT8 EFI_FVH_REVISION = 0x02;

// {8C8CE578-8A3D-4F1C-9935-896185C32DD3}: files of up to 16 MiB.
constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
// {5473C07A-3DCB-4DCA-BD6F-1E9689E7349A}: large files allowed.
constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM3_GUID = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

#pragma pack(push, 1)

// One run of equal-sized blocks. An entry with both fields zero ends the map: 64 KiB in 4 KiB
// blocks is {16, 0x1000}, {0, 0}.
struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  UINT32 Attributes;
  // Counts the whole block map with its terminator, so it exceeds sizeof this struct: one run
  // gives 56 + 8 + 8 = 72 bytes.
  UINT16 HeaderLength;
  // Chosen so that the 16-bit words of the header add up to zero.
  UINT16 Checksum;
  // Counted from the start of the volume; zero means there is no extended header.
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64, "FV header with one block-map entry");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48, "FV header");

struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  // Makes the header's bytes sum to zero with State and IntegrityCheckFile counted as zero, so
  // State can advance without a new checksum.
  UINT8 IntegrityCheckHeader;
  UINT8 IntegrityCheckFile;
  EFI_FV_FILETYPE Type;
  UINT8 Attributes;
  UINT8 Size[3];
  UINT8 State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24, "FFS file header");

// Size includes this header but not the padding behind the section. The next section starts at a
// multiple of 4: after a size of 0x15 it lies at offset 0x18.
struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "section header");

// The first 24 bytes match EFI_FFS_FILE_HEADER, so a reader can look at Attributes through the
// short header before choosing this one.
struct EFI_FFS_FILE_HEADER2 {
  EFI_GUID Name;
  UINT8 IntegrityCheckHeader;
  UINT8 IntegrityCheckFile;
  EFI_FV_FILETYPE Type;
  UINT8 Attributes;
  UINT8 Size[3];  // zero: ExtendedSize holds the size
  UINT8 State;
  UINT64 ExtendedSize;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32, "large FFS file header");

struct EFI_COMMON_SECTION_HEADER2 {
  UINT8 Size[3];  // 0xFFFFFF: ExtendedSize holds the size
  EFI_SECTION_TYPE Type;
  UINT32 ExtendedSize;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8, "large section header");

// Follows the common section header of a GUID-defined section.
struct EFI_GUID_DEFINED_SECTION_FIELDS {
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;  // from the start of the section
  UINT16 Attributes;
};
static_assert(sizeof(EFI_GUID_DEFINED_SECTION_FIELDS) == 20, "GUID-defined section fields");

struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "volume extended header");

struct EFI_FIRMWARE_VOLUME_EXT_ENTRY {
  UINT16 ExtEntrySize;
  UINT16 ExtEntryType;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_ENTRY) == 4, "volume extended header entry");

#pragma pack(pop)

// Size bytes run from low to high: {0x34, 0x12, 0x01} gives 0x011234. The markers 0 and 0xFFFFFF
// come back unchanged, so callers must test for the extended forms themselves.
inline UINT32 Ffs24BitSize(const UINT8 Size[3]) {
  return (UINT32)Size[0] | ((UINT32)Size[1] << 8) | ((UINT32)Size[2] << 16);
}
