// Code page 437 glyphs against Python's cp437 codec (80h-FFh, generated at
// build time) and the PC's pictures for the control bytes.
#include "console/linux/cp437.h"

#include <gtest/gtest.h>

namespace {

const uint32_t kPythonCp437High[128] = {
#include "cp437_python.inc"
};

TEST(Cp437, HighHalfMatchesPython) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    EXPECT_EQ(Cp437Glyph(static_cast<uint8_t>(b)), kPythonCp437High[b - 0x80]) << std::hex << b;
    EXPECT_EQ(Cp437FromUnicode(kPythonCp437High[b - 0x80]), b) << std::hex << b;
  }
}

TEST(Cp437, LowHalf) {
  for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(Cp437Glyph(static_cast<uint8_t>(b)), uint32_t(b));
  const struct {
    uint8_t byte;
    uint32_t glyph;
  } pictures[] = {{0x00, 0x0020}, {0x01, 0x263A}, {0x03, 0x2665}, {0x07, 0x2022},
                  {0x09, 0x25CB}, {0x0D, 0x266A}, {0x10, 0x25BA}, {0x1A, 0x2192},
                  {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x7F, 0x2302}};
  for (const auto& p : pictures) EXPECT_EQ(Cp437Glyph(p.byte), p.glyph) << int(p.byte);
  EXPECT_EQ(Cp437FromUnicode('a'), -1);  // ASCII is typed as itself, not looked up
  EXPECT_EQ(Cp437FromUnicode(0x20AC), -1);
}

TEST(Cp437, Utf8Encoding) {
  const struct {
    uint32_t cp;
    const char* utf8;
  } cases[] = {{0x41, "A"},
               {0xE9, "\xc3\xa9"},
               {0x7FF, "\xdf\xbf"},
               {0x800, "\xe0\xa0\x80"},
               {0x2591, "\xe2\x96\x91"},
               {0xFFFF, "\xef\xbf\xbf"}};
  for (const auto& c : cases) {
    char out[3];
    const int n = EncodeUtf8(c.cp, out);
    EXPECT_EQ(std::string(out, n), c.utf8) << std::hex << c.cp;
  }
}

}  // namespace
