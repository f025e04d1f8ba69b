// The pure parts of the machine check: the identification table's flags
// and HexByte.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "machine_check/hex_byte.h"
#include "machine_check/machine_report.h"

namespace {

std::string Str(const Text& t) { return std::string(t.ch, t.length); }

enum class Verdict { kExpected, kMay, kNot };

// Every byte pair gets one of the table's descriptions, with that row's
// verdict in the two flags, on row 11 without wrapping; the bytes stay.
// Which row a given pair gets is KeyProbeRun.IdentificationTable's to say.
TEST(IdentifyMachine, EveryBytePairGetsARowOfTheTable) {
  const std::map<std::string, Verdict> rows = {
      {"IBM PS/2 Model 70.", Verdict::kExpected},
      {"IBM PS/2 Model 80.", Verdict::kExpected},
      {"IBM PS/2 Models 70 & 80, except the submodel bit.", Verdict::kMay},
      {"IBM PC Convertible", Verdict::kNot},
      {"IBM PS/2 Model 30.", Verdict::kExpected},
      {"IBM PS/2 Model 30, except the submodel bit.", Verdict::kMay},
      {"later model IBM PC/XT.", Verdict::kNot},
      {"06-10-85 era IBM PC/AT.", Verdict::kNot},
      {"11-15-85 era IBM PC/AT.", Verdict::kExpected},
      {"IBM PC/XT-286.", Verdict::kNot},
      {"IBM PS/2 Model 50.", Verdict::kExpected},
      {"IBM PS/2 Model 60.", Verdict::kExpected},
      {"IBM PC/AT original, except perhaps the submodel byte.", Verdict::kMay},
      {"IBM PCjr.", Verdict::kNot},
      {"early model IBM PC/XT or IBM Portable PC.", Verdict::kNot},
      {"early IBM PC \"Classic\".", Verdict::kNot},
      {"(no official IBM ID match).", Verdict::kNot},
  };
  std::set<std::string> seen;
  for (int m = 0; m < 256; ++m) {
    for (int s = 0; s < 256; ++s) {
      MachineReport report{};
      report.model = static_cast<uint8_t>(m);
      report.submodel = static_cast<uint8_t>(s);
      IdentifyMachine(report);
      const std::string description = Str(report.description);
      const auto row = rows.find(description);
      ASSERT_NE(row, rows.end()) << std::hex << m << "/" << s << ": " << description;
      seen.insert(description);
      ASSERT_EQ(report.expected_to_work, row->second != Verdict::kNot) << description;
      ASSERT_EQ(report.uncertain, row->second == Verdict::kMay) << description;
      ASSERT_EQ(report.model, m);
      ASSERT_EQ(report.submodel, s);
      // Row 11 holds "The ID matches the " and the description without wrapping.
      ASSERT_LE(19 + report.description.length, 80);
    }
  }
  EXPECT_EQ(seen.size(), rows.size()) << "every row is reached";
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
