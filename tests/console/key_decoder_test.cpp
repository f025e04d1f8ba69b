// Terminal bytes to PC keystrokes (the BIOS keyboard word: scan code high,
// character low; character 0 for an extended key).
#include "console/linux/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/linux/cp437.h"

namespace {

using Keys = std::vector<uint16_t>;

constexpr uint16_t Ext(int scan) { return static_cast<uint16_t>(scan << 8); }
constexpr uint16_t kEsc = 0x011B;

// Feeds the bytes in one go, then lets the short wait for more run out.
Keys Decode(const std::string& bytes, bool then_timeout = true) {
  KeyDecoder d;
  DecoderReset(d);
  Keys keys;
  uint16_t out[kMaxKeysPerStep];
  for (char b : bytes) {
    const int n = DecodeByte(d, static_cast<uint8_t>(b), out);
    keys.insert(keys.end(), out, out + n);
  }
  if (then_timeout && DecoderPending(d)) {
    const int n = DecodeTimeout(d, out);
    keys.insert(keys.end(), out, out + n);
  }
  EXPECT_FALSE(then_timeout && DecoderPending(d));
  return keys;
}

struct Case {
  const char* bytes;  // "\e" written as \x1b
  Keys keys;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(Decode(c.bytes), c.keys);
  }
}

TEST(KeyDecoder, OrdinaryKeys) {
  Check({
      {"a", {'a'}},
      {"Z", {'Z'}},
      {"\r", {0x1C0D}},
      {"\x7f", {0x0E08}},  // Backspace as most terminals send it
      {"\x08", {0x0E08}},
      {"\t", {0x0F09}},
      {"\x03", {0x0003}},  // Ctrl-C
      {"\x04", {0x0004}},
      {"\x13", {0x0013}},  // Ctrl-S
      {"\x1a", {0x001A}},  // Ctrl-Z
      {"\x1b", {kEsc}},    // alone, after the wait
      {"\x1b\x1b", {kEsc, kEsc}},
      {"\x1b!", {kEsc, '!'}},
      {"\x1b\r", {kEsc, 0x1C0D}},
  });
  EXPECT_EQ(Decode(std::string(1, '\0')), Keys{Ext(3)});  // Ctrl-@
}

TEST(KeyDecoder, CursorAndEditingKeys) {
  Check({
      {"\x1b[A", {Ext(72)}},
      {"\x1b[B", {Ext(80)}},
      {"\x1b[C", {Ext(77)}},
      {"\x1b[D", {Ext(75)}},
      {"\x1bOA", {Ext(72)}},
      {"\x1bOB", {Ext(80)}},
      {"\x1bOC", {Ext(77)}},
      {"\x1bOD", {Ext(75)}},
      // Every Home and End a terminal sends.
      {"\x1b[H", {Ext(71)}},
      {"\x1bOH", {Ext(71)}},
      {"\x1b[1~", {Ext(71)}},
      {"\x1b[7~", {Ext(71)}},
      {"\x1b[F", {Ext(79)}},
      {"\x1bOF", {Ext(79)}},
      {"\x1b[4~", {Ext(79)}},
      {"\x1b[8~", {Ext(79)}},
      {"\x1b[2~", {Ext(82)}},  // Ins
      {"\x1b[3~", {Ext(83)}},  // Del
      {"\x1b[5~", {Ext(73)}},  // PgUp
      {"\x1b[6~", {Ext(81)}},  // PgDn
      {"\x1b[Z", {Ext(15)}},   // Shift-Tab
  });
}

TEST(KeyDecoder, FunctionKeys) {
  Check({
      {"\x1bOP", {Ext(59)}},
      {"\x1bOQ", {Ext(60)}},
      {"\x1bOR", {Ext(61)}},
      {"\x1bOS", {Ext(62)}},
      {"\x1b[11~", {Ext(59)}},
      {"\x1b[12~", {Ext(60)}},
      {"\x1b[13~", {Ext(61)}},
      {"\x1b[14~", {Ext(62)}},
      {"\x1b[15~", {Ext(63)}},
      {"\x1b[17~", {Ext(64)}},
      {"\x1b[18~", {Ext(65)}},
      {"\x1b[19~", {Ext(66)}},
      {"\x1b[20~", {Ext(67)}},
      {"\x1b[21~", {Ext(68)}},
      {"\x1b[23~", {Ext(133)}},
      {"\x1b[24~", {Ext(134)}},
      // The Linux console's F1-F5.
      {"\x1b[[A", {Ext(59)}},
      {"\x1b[[B", {Ext(60)}},
      {"\x1b[[C", {Ext(61)}},
      {"\x1b[[D", {Ext(62)}},
      {"\x1b[[E", {Ext(63)}},
  });
}

TEST(KeyDecoder, Modifiers) {
  Check({
      {"\x1b[1;2A", {Ext(72)}},    // Shift-Up: the PC has no code of its own
      {"\x1b[1;5C", {Ext(116)}},   // Ctrl-Right
      {"\x1b[1;5D", {Ext(115)}},   // Ctrl-Left
      {"\x1b[1;3C", {Ext(157)}},   // Alt-Right
      {"\x1b[1;7C", {Ext(157)}},   // Ctrl-Alt-Right: Alt wins
      {"\x1bO5C", {Ext(116)}},     // modifier first, in SS3
      {"\x1b[1;5H", {Ext(119)}},   // Ctrl-Home
      {"\x1b[1;5F", {Ext(117)}},   // Ctrl-End
      {"\x1b[5;5~", {Ext(132)}},   // Ctrl-PgUp
      {"\x1b[6;5~", {Ext(118)}},   // Ctrl-PgDn
      {"\x1b[3;3~", {Ext(163)}},   // Alt-Del
      {"\x1b[1;2P", {Ext(84)}},    // Shift-F1
      {"\x1b[1;5P", {Ext(94)}},    // Ctrl-F1
      {"\x1b[1;3P", {Ext(104)}},   // Alt-F1
      {"\x1b[15;2~", {Ext(88)}},   // Shift-F5
      {"\x1b[21;5~", {Ext(103)}},  // Ctrl-F10
      {"\x1b[23;2~", {Ext(135)}},  // Shift-F11
      {"\x1b[24;3~", {Ext(140)}},  // Alt-F12
  });
}

TEST(KeyDecoder, AltKeys) {
  Check({
      {"\x1b"
       "a",
       {Ext(30)}},
      {"\x1b"
       "A",
       {Ext(30)}},
      {"\x1bz", {Ext(44)}},
      {"\x1bq", {Ext(16)}},
      {"\x1bm", {Ext(50)}},
      {"\x1b"
       "1",
       {Ext(120)}},
      {"\x1b"
       "9",
       {Ext(128)}},
      {"\x1b"
       "0",
       {Ext(129)}},
      {"\x1b-", {Ext(130)}},
      {"\x1b=", {Ext(131)}},
      // Alt-[ and Alt-O start sequences; only the wait tells them apart.
      {"\x1b[", {Ext(26)}},
      {"\x1bO", {Ext(24)}},
  });
  for (char c = 'a'; c <= 'z'; ++c) {
    const Keys k = Decode(std::string("\x1b") + c);
    ASSERT_EQ(k.size(), 1u) << c;
    EXPECT_EQ(k[0] & 0xFF, 0) << c;
    EXPECT_EQ(k, Decode(std::string("\x1b") + static_cast<char>(c - 32))) << c;
  }
}

// Sequences that are not keys vanish whole, and the key after them stays.
TEST(KeyDecoder, UnknownSequencesSwallowed) {
  Check({
      {"\x1b[99~x", {'x'}},
      {"\x1b[?1;2cx", {'x'}},  // a device attributes report
      {"\x1b[>0;95;0cx", {'x'}},
      {"\x1b[200~x", {'x'}},  // bracketed paste start
      {"\x1b[1;5Xx", {'x'}},
      {"\x1bOxy", {'y'}},
      {"\x1b[[Zx", {'x'}},
      {"\x1b[1234567890123456789012345~x", {'x'}},  // longer than any key
      {"\x1b[1;5C\x1b[99~\x1b[D", {Ext(116), Ext(75)}},
      // A control byte breaks a sequence off and counts on its own.
      {"\x1b[1\r", {0x1C0D}},
      {"\x1b[\x1b[C", {Ext(77)}},
  });
}

// A sequence split over several reads: nothing until its last byte.
TEST(KeyDecoder, SplitSequences) {
  const struct {
    std::string bytes;
    uint16_t key;
  } cases[] = {
      {"\x1b[C", Ext(77)},  {"\x1b[1;5C", Ext(116)}, {"\x1b[24~", Ext(134)},
      {"\x1b[[B", Ext(60)}, {"\xc3\xa9", 0x82},      {"\xe2\x96\x91", 0xB0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    KeyDecoder d;
    DecoderReset(d);
    uint16_t out[kMaxKeysPerStep];
    for (size_t i = 0; i + 1 < c.bytes.size(); ++i) {
      ASSERT_EQ(DecodeByte(d, static_cast<uint8_t>(c.bytes[i]), out), 0) << "byte " << i;
      ASSERT_TRUE(DecoderPending(d));
    }
    ASSERT_EQ(DecodeByte(d, static_cast<uint8_t>(c.bytes.back()), out), 1);
    EXPECT_EQ(out[0], c.key);
    EXPECT_FALSE(DecoderPending(d));
  }
  // Cut off by the wait: an unfinished sequence is dropped.
  EXPECT_EQ(Decode("\x1b[1;5"), Keys{});
  EXPECT_EQ(Decode("\xe2\x96"), Keys{});
}

TEST(KeyDecoder, Utf8ToCodePage437) {
  Check({
      {"\xc3\xa9", {0x82}},      // é
      {"\xc3\x87", {0x80}},      // Ç
      {"\xc3\xbc", {0x81}},      // ü
      {"\xc2\xa3", {0x9C}},      // £
      {"\xc3\x9f", {0xE1}},      // ß
      {"\xe2\x96\x91", {0xB0}},  // ░
      {"\xe2\x94\x80", {0xC4}},  // ─
      {"\xc2\xa0", {0xFF}},      // no-break space
      {"\xe2\x82\xac"
       "a",
       {'a'}},  // €: not in the PC's set
      {"\xf0\x9f\x98\x80"
       "a",
       {'a'}},  // an emoji
      {"\xc3"
       "a",
       {'a'}},  // broken off
      {"\xa9"
       "a",
       {'a'}},  // a stray continuation byte
      {"\xff\xfe"
       "a",
       {'a'}},  // never in UTF-8
      {"\xc3\xa9\xc3\xa9", {0x82, 0x82}},
  });
  // Whatever the PC draws in 80h-FFh can be typed.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char utf8[3];
    const int n = EncodeUtf8(Cp437Glyph(static_cast<uint8_t>(b)), utf8);
    EXPECT_EQ(Decode(std::string(utf8, n)), Keys{static_cast<uint16_t>(b)}) << std::hex << b;
  }
}

}  // namespace
