// The pure parts of the machine check: the identification table's flags
// and HexByte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "machine_check/hex_byte.h"
#include "machine_check/machine_report.h"

namespace {

std::string Str(const Text& t) { return std::string(t.ch, t.length); }

// Flags per model byte, for every submodel value: the verdict comes from
// these two alone.
TEST(IdentifyMachine, FlagsForEveryByte) {
  for (int m = 0; m < 256; ++m) {
    for (int s = 0; s < 256; ++s) {
      MachineReport report{};
      report.model = static_cast<uint8_t>(m);
      report.submodel = static_cast<uint8_t>(s);
      IdentifyMachine(report);
      bool expected = false, uncertain = false;
      switch (m) {
        case 0xF8:
          expected = true;
          uncertain = s > 0x01;
          break;
        case 0xFA:
          expected = true;
          uncertain = s != 0x00;
          break;
        case 0xFC:
          expected = s != 0x00 && s != 0x02;
          uncertain = s == 0x03 || s >= 0x06;
          break;
        default: break;
      }
      ASSERT_EQ(report.expected_to_work, expected) << std::hex << m << "/" << s;
      ASSERT_EQ(report.uncertain, uncertain) << std::hex << m << "/" << s;
      ASSERT_EQ(report.model, m);
      ASSERT_EQ(report.submodel, s);
      ASSERT_GT(report.description.length, 0);
      // Row 11 holds "The ID matches the " and the description without wrapping.
      ASSERT_LE(19 + report.description.length, 80);
    }
  }
  MachineReport longest{};
  longest.model = 0xFC;
  longest.submodel = 0x03;
  IdentifyMachine(longest);
  EXPECT_EQ(longest.description.length, 53);
}

TEST(HexByte, EveryValue) {
  for (int v = 0; v < 256; ++v) {
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", v);
    ASSERT_EQ(Str(HexByte(static_cast<uint8_t>(v))), expected);
  }
  EXPECT_EQ(Str(HexByte(0xFC)), "FC");
  EXPECT_EQ(Str(HexByte(0x0B)), "0B");
  EXPECT_EQ(Str(HexByte(0x00)), "00");
}

}  // namespace
