// The image's own 64-bit arithmetic and memory helpers, exercised on the
// host against the compiler's native operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

extern "C" {
// The calling convention must agree with the definitions: on 32-bit x86 a stdcall callee pops its
// own arguments, so a mismatch would leave the caller's stack pointer wrong.
__attribute__((stdcall)) uint64_t __aulldiv(uint64_t dividend, uint64_t divisor);
__attribute__((stdcall)) uint64_t __aullrem(uint64_t dividend, uint64_t divisor);
__attribute__((stdcall)) int64_t __alldiv(int64_t dividend, int64_t divisor);
__attribute__((stdcall)) int64_t __allrem(int64_t dividend, int64_t divisor);
__attribute__((stdcall)) uint64_t __allmul(uint64_t a, uint64_t b);
// These carry names of their own, so the test can use the std:: versions beside them to prepare
// and compare buffers.
void* _memset(void* buffer, int value, size_t length);
void* _memcpy(void* destination, const void* source, size_t length);
void* _memmove(void* destination, const void* source, size_t length);
}

namespace {

TEST(CompilerRuntime, UnsignedDivideMatchesNative) {
  // The pairs cover a divisor larger than the dividend (quotient 0, remainder the dividend),
  // divisors with the top bit set, and divisors on both sides of the 32-bit limit. The last pair
  // divides exactly into 0x100000000, a quotient that does not fit in 32 bits.
  const uint64_t cases[][2] = {{0, 1},
                               {1, 1},
                               {0xFFFFFFFFFFFFFFFFull, 1},
                               {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
                               {0xFFFFFFFFFFFFFFFFull, 0x8000000000000000ull},
                               {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull},
                               {2400000000ull * 10, 1000000},
                               {0x123456789ABCDEFull, 0x100000000ull},
                               {0xFFFFFFFF00000000ull, 0xFFFFFFFFull}};
  for (const auto& c : cases) {
    EXPECT_EQ(__aulldiv(c[0], c[1]), c[0] / c[1]) << c[0] << " / " << c[1];
    EXPECT_EQ(__aullrem(c[0], c[1]), c[0] % c[1]) << c[0] << " % " << c[1];
  }
  // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    const uint64_t a = random();
    // The shift of 0 to 63 bits varies the divisor's length; unshifted values would nearly all be
    // above 32 bits. It can also leave 0, which is skipped because native division by zero is
    // undefined.
    const uint64_t b = random() >> (random() % 64);
    if (b == 0) continue;
    ASSERT_EQ(__aulldiv(a, b), a / b);
    ASSERT_EQ(__aullrem(a, b), a % b);
  }
}

TEST(CompilerRuntime, SignedDivideTruncatesTowardZero) {
  // The remainder takes the dividend's sign: -7 / 2 gives -3 and -1, while 7 / -2 gives -3 and 1.
  // The list starts at INT64_MIN + 1 because INT64_MIN / -1 overflows in the native expression.
  const int64_t cases[][2] = {{7, 2}, {-7, 2}, {7, -2}, {-7, -2}, {INT64_MIN + 1, -1}, {-1, INT64_MAX}, {0, -5}};
  for (const auto& c : cases) {
    EXPECT_EQ(__alldiv(c[0], c[1]), c[0] / c[1]) << c[0] << " / " << c[1];
    EXPECT_EQ(__allrem(c[0], c[1]), c[0] % c[1]) << c[0] << " % " << c[1];
  }
}

// Expected values are literals because there is no native result to compare with: the quotient is
// all ones and the remainder is the dividend.
TEST(CompilerRuntime, ZeroDivisorGivesDefinedValueInsteadOfFault) {
  EXPECT_EQ(__aulldiv(12345, 0), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(__aullrem(12345, 0), 12345u);
}

TEST(CompilerRuntime, MultiplyKeepsLow64Bits) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 1000; ++i) {
    const uint64_t a = random(), b = random();
    ASSERT_EQ(__allmul(a, b), a * b);
  }
}

TEST(CompilerRuntime, MemoryHelpers) {
  uint8_t buffer[64];
  std::memset(buffer, 0xEE, sizeof buffer);
  // Only the low byte of the fill value counts, so 0x1A5 stores 0xA5. The 0xEE bytes on either
  // side reveal a write outside the 10 requested.
  EXPECT_EQ(_memset(buffer + 3, 0x1A5, 10), buffer + 3);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(buffer[i], (i >= 3 && i < 13) ? 0xA5 : 0xEE) << i;

  uint8_t source[16], destination[16] = {};
  for (int i = 0; i < 16; ++i) source[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(_memcpy(destination, source, 16), destination);
  EXPECT_EQ(std::memcmp(destination, source, 16), 0);

  // Overlapping moves in both directions keep the data intact.
  uint8_t overlap[16];
  for (int i = 0; i < 16; ++i) overlap[i] = static_cast<uint8_t>(i);
  // Source bytes 0-7 and destination bytes 4-11 share 4-7; a plain ascending copy would overwrite
  // those before reading them.
  _memmove(overlap + 4, overlap, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(overlap[4 + i], i);
  for (int i = 0; i < 16; ++i) overlap[i] = static_cast<uint8_t>(i);
  // Here the destination lies below the source, so a descending copy would be the one that
  // destroys unread bytes.
  _memmove(overlap, overlap + 4, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(overlap[i], i + 4);
}

}  // namespace
