// A-law expansion table, checked code by code against spandsp's G.711 decoder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/dsp/alaw.h"
#include "core/state/driver_state.h"

extern "C" {
#include <spandsp.h>
}

namespace cardcore {
namespace {

TEST(AlawTableTest, EveryCodeMatchesTheReferenceDecoder) {
  for (int i = 0; i < 256; ++i) g_driver.alaw_table[i] = 0;
  BuildAlawTable();
  for (int code = 0; code < 256; ++code) {
    const int16_t reference = alaw_to_linear(static_cast<uint8_t>(code));
    EXPECT_EQ(g_driver.alaw_table[code], reference) << "code 0x" << std::hex << code;
    EXPECT_EQ(AlawToLinear(static_cast<uint8_t>(code)), reference) << "code 0x" << std::hex << code;
  }
}

TEST(AlawTableTest, KnownCodesAndSymmetry) {
  struct { uint8_t code; int16_t value; } cases[] = {
      {0xD5, 8}, {0x55, -8}, {0xAA, 32256}, {0x2A, -32256}, {0x80, 5504}, {0x00, -5504},
  };
  for (const auto& k : cases) EXPECT_EQ(AlawToLinear(k.code), k.value) << std::hex << int(k.code);
  for (int code = 0; code < 256; ++code) {
    const int a = AlawToLinear(static_cast<uint8_t>(code));
    const int b = AlawToLinear(static_cast<uint8_t>(code ^ 0x80));
    EXPECT_EQ(a, -b) << "code 0x" << std::hex << code;
    EXPECT_GE(std::abs(a), 8) << "code 0x" << std::hex << code;
    EXPECT_LE(std::abs(a), 32256) << "code 0x" << std::hex << code;
  }
}

}  // namespace
}  // namespace cardcore
