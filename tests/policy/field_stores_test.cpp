// Constant field-store tables go into the image packed; applied, each form
// writes exactly its field and nothing around it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/FieldStores.h"

namespace {

struct Row {
  UINT16 Offset;
  UINT8 Width;
  UINT8 Count;
  UINT32 Value;
  constexpr UINT8 Repeat() const { return Count; }
};

// One row of each form, between bytes that must stay 0xEE; the last lies
// at the top of the 13-bit offset range.
constexpr Row kRows[] = {
    {0x0002, 1, 1, 0x5A},        {0x0004, 2, 1, 0xBEEF},     {0x0008, 4, 1, 0x12345678},
    {0x0010, 4, 1, 0x0000007F},  {0x0018, 4, 1, 0x0000C0DE}, {0x0020, 4, 1, 0},
    {0x0028, 1, 5, 0xA5},        {0x0030, 2, 1, 0x0042},     {0x1FFC, 4, 1, 0xFED00000},
};

TEST(FieldStores, EachFormWritesItsFieldAndNoOtherByte) {
  std::vector<UINT8> record(0x2000, 0xEE);
  ApplyFieldStores(record.data(), Packed<kRows>);
  std::vector<UINT8> expected(0x2000, 0xEE);
  auto put = [&](UINT32 at, std::vector<UINT8> bytes) {
    for (UINT8 b : bytes) expected[at++] = b;
  };
  put(0x0002, {0x5A});
  put(0x0004, {0xEF, 0xBE});
  put(0x0008, {0x78, 0x56, 0x34, 0x12});
  put(0x0010, {0x7F, 0, 0, 0});
  put(0x0018, {0xDE, 0xC0, 0, 0});
  put(0x0020, {0, 0, 0, 0});
  put(0x0028, {0xA5, 0xA5, 0xA5, 0xA5, 0xA5});
  put(0x0030, {0x42, 0});
  put(0x1FFC, {0, 0, 0xD0, 0xFE});
  EXPECT_EQ(record, expected);
}

}  // namespace
