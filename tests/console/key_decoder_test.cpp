// Terminal bytes to PC keystrokes (the BIOS keyboard word: scan code high,
// character low; character 0 for an extended key).
#include "console/linux/key_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/linux/cp437.h"

namespace {

using Keys = std::vector<uint16_t>;

constexpr uint16_t Ext(int scan) { return static_cast<uint16_t>(scan << 8); }
constexpr uint16_t kEsc = 0x011B;

// A key both programs pass over: an extended key whose scan code is not
// one of the 59..132 that the speed test turns into a key code (and
// line input takes no extended key). Never a character, never 0.
bool Ignored(uint16_t key) {
  const int scan = key >> 8;
  return (key & 0xFF) == 0 && scan != 0 && (scan < 59 || scan > 132);
}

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
      {"\x1b[OH", {Ext(71)}},  // Terminology 1.0
      {"\x1b[OF", {Ext(79)}},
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
      // PuTTY's F5-F12 in its VT100+ mode.
      {"\x1bOT", {Ext(63)}},
      {"\x1bOZ", {Ext(133)}},
      {"\x1bO[", {Ext(134)}},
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
      {"\x1b[1;2A", {Ext(72)}},  // Shift-Up: the PC has no code of its own
      {"\x1b[1;2C", {Ext(77)}},  // Shift-Right moves like Right
      {"\x1b[1;2D", {Ext(75)}},   {"\x1b[1;5C", {Ext(116)}},  // Ctrl-Right
      {"\x1b[1;5D", {Ext(115)}},                              // Ctrl-Left
      {"\x1b[1;3C", {Ext(157)}},                              // Alt-Right
      {"\x1b[1;7C", {Ext(157)}},                              // Ctrl-Alt-Right: Alt wins
      {"\x1bO5C", {Ext(116)}},                                // modifier alone, in SS3
      {"\x1b[5D", {Ext(115)}},                                // and in CSI (older terminals)
      {"\x1b[1;9C", {Ext(157)}},                              // Meta, where the PC has Alt
      {"\x1b[1;10A", {Ext(152)}},                             // Meta+Shift
      {"\x1b[1;5H", {Ext(119)}},                              // Ctrl-Home
      {"\x1b[1;5F", {Ext(117)}},                              // Ctrl-End
      {"\x1b[5;5~", {Ext(132)}},                              // Ctrl-PgUp
      {"\x1b[6;5~", {Ext(118)}},                              // Ctrl-PgDn
      {"\x1b[3;3~", {Ext(163)}},                              // Alt-Del
      {"\x1b[1;2P", {Ext(84)}},                               // Shift-F1
      {"\x1b[1;5P", {Ext(94)}},                               // Ctrl-F1
      {"\x1b[1;3P", {Ext(104)}},                              // Alt-F1
      {"\x1b[15;2~", {Ext(88)}},                              // Shift-F5
      {"\x1b[21;5~", {Ext(103)}},                             // Ctrl-F10
      {"\x1b[23;2~", {Ext(135)}},                             // Shift-F11
      {"\x1b[24;3~", {Ext(140)}},                             // Alt-F12
  });
}

// Esc before a character is Alt with the key that types it, shifted or
// not, on the US keyboard: its scan code, or the Alt code of the digit row.
TEST(KeyDecoder, AltWithEveryCharacterKey) {
  const struct {
    int alt_code;  // of the row's first key
    const char* keys;
    const char* shifted;
  } rows[] = {
      {0x78, "1234567890-=", "!@#$%^&*()_+"},  // Alt+1 .. Alt+= : 78h..83h
      {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
      {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
      {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
  };
  int seen = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(strlen(row.keys), strlen(row.shifted));
    for (size_t i = 0; row.keys[i]; ++i) {
      for (const char c : {row.keys[i], row.shifted[i]}) {
        SCOPED_TRACE(std::string("Alt+") + c);
        EXPECT_EQ(Decode(std::string("\x1b") + c), Keys{Ext(row.alt_code + static_cast<int>(i))});
        ++seen;
      }
    }
  }
  EXPECT_EQ(seen, 94);                       // every printable character but the space
  EXPECT_EQ(Decode("\x1b "), Keys{0x3920});  // the PC's Alt+Space types a space
}

TEST(KeyDecoder, AltWithOtherKeys) {
  Check({
      {"\x1b\r", {Ext(0x1C)}},    // Alt+Enter: not Enter
      {"\x1b\x7f", {Ext(0x0E)}},  // Alt+Backspace
      {"\x1b\x08", {Ext(0x0E)}},
      {"\x1b\t", {Ext(0xA5)}},    // Alt+Tab
      {"\x1b\x1b", {Ext(0x01)}},  // Alt+Esc
      {"\x1b\x1b\x1b", {Ext(0x01), kEsc}},
      {"\x1b\x1b"
       "a",
       {Ext(0x01), 'a'}},
      // Alt-[ and Alt-O start sequences; only the wait tells them apart.
      {"\x1b[", {Ext(0x1A)}},
      {"\x1bO", {Ext(0x18)}},
      {"\x1b\x1b[", {Ext(0x01), Ext(0x1A)}},
      {"\x1b\x1bO", {Ext(0x01), Ext(0x18)}},
      // Alt with a whole sequence, as rxvt sends it, or with a modifier too.
      {"\x1b\x1b[C", {Ext(0x9D)}},
      {"\x1b\x1b[D", {Ext(0x9B)}},
      {"\x1b\x1b[A", {Ext(0x98)}},
      {"\x1b\x1b[B", {Ext(0xA0)}},
      {"\x1b\x1bOC", {Ext(0x9D)}},
      {"\x1b\x1b[c", {Ext(0x9D)}},  // with Shift: Alt wins
      {"\x1b\x1bOd", {Ext(0x9B)}},  // with Ctrl: Alt wins
      {"\x1b\x1b[1;5C", {Ext(0x9D)}},
      {"\x1b\x1b[7~", {Ext(0x97)}},  // Home
      {"\x1b\x1b[8~", {Ext(0x9F)}},  // End
      {"\x1b\x1b[5~", {Ext(0x99)}},
      {"\x1b\x1b[6~", {Ext(0xA1)}},
      {"\x1b\x1b[2~", {Ext(0xA2)}},
      {"\x1b\x1b[3$", {Ext(0xA3)}},
      {"\x1b\x1bOP", {Ext(0x68)}},    // F1
      {"\x1b\x1b[21~", {Ext(0x71)}},  // F10
      {"\x1b\x1b[24~", {Ext(0x8C)}},  // F12
      {"\x1b\x1b[[A", {Ext(0x68)}},
      {"\x1b\x1b[Z", {Ext(0xA5)}},  // Alt+Shift+Tab
      {"\x1b\x1bOM", {Ext(0xA6)}},  // keypad Enter
      // Alt with a sequence that is no key is nothing, and the Esc goes with it.
      {"\x1b\x1b[99~x", {'x'}},
  });
}

// Where the PC has no code for the Alt combination the key is one the
// programs pass over: never a character that would be typed or act.
TEST(KeyDecoder, AltWithoutPcCode) {
  const char* const cases[] = {
      "\x1b\x01",      // Ctrl+Alt+A
      "\x1b\x1a",      // Ctrl+Alt+Z
      "\x1b\x1f",      // Ctrl+Alt+_
      "\x1b\n",        // Ctrl+Alt+J, Alt+Ctrl+Enter
      "\x1b\xc3\xa9",  // Alt+é
      "\x1b\x1b[E",    // Alt with the keypad's 5
      "\x1b\x1bOu",
  };
  for (const char* bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    const Keys keys = Decode(bytes);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(Ignored(keys[0])) << std::hex << keys[0];
  }
  EXPECT_TRUE(Ignored(Decode(std::string("\x1b\0", 2)).at(0)));
  EXPECT_EQ(Decode("\x1b\xe2\x82\xac"
                   "a"),
            Keys{'a'});  // Alt+€: no PC character, nothing
}

// rxvt's cursor and editing keys with Shift and Ctrl.
TEST(KeyDecoder, RxvtModifiedKeys) {
  Check({
      // Shift with an arrow: lower case after CSI, the PC's plain arrow.
      {"\x1b[a", {Ext(72)}},
      {"\x1b[b", {Ext(80)}},
      {"\x1b[c", {Ext(77)}},
      {"\x1b[d", {Ext(75)}},
      // Ctrl with an arrow: lower case after SS3.
      {"\x1bOa", {Ext(141)}},
      {"\x1bOb", {Ext(145)}},
      {"\x1bOc", {Ext(116)}},
      {"\x1bOd", {Ext(115)}},
      // $ Shift, ^ Ctrl, @ Ctrl+Shift, after the key's number.
      {"\x1b[2$", {Ext(82)}},
      {"\x1b[3$", {Ext(83)}},
      {"\x1b[5$", {Ext(73)}},
      {"\x1b[6$", {Ext(81)}},
      {"\x1b[7$", {Ext(71)}},
      {"\x1b[8$", {Ext(79)}},
      {"\x1b[2^", {Ext(146)}},
      {"\x1b[3^", {Ext(147)}},
      {"\x1b[5^", {Ext(132)}},
      {"\x1b[6^", {Ext(118)}},
      {"\x1b[7^", {Ext(119)}},
      {"\x1b[8^", {Ext(117)}},
      {"\x1b[7@", {Ext(119)}},
      {"\x1b[3@", {Ext(147)}},
      // Function keys: Shift+F1 and Shift+F2 are F11 and F12 there, then
      // F13..F20 are Shift+F3..Shift+F10.
      {"\x1b[25~", {Ext(86)}},
      {"\x1b[26~", {Ext(87)}},
      {"\x1b[28~", {Ext(88)}},
      {"\x1b[29~", {Ext(89)}},
      {"\x1b[31~", {Ext(90)}},
      {"\x1b[32~", {Ext(91)}},
      {"\x1b[33~", {Ext(92)}},
      {"\x1b[34~", {Ext(93)}},
      {"\x1b[23$", {Ext(135)}},  // Shift+F11
      {"\x1b[24$", {Ext(136)}},
      {"\x1b[11^", {Ext(94)}},  // Ctrl+F1
      {"\x1b[21^", {Ext(103)}},
      {"\x1b[24^", {Ext(138)}},
      {"\x1b[25^", {Ext(96)}},  // Ctrl+Shift+F3: Ctrl wins
      {"\x1b[23@", {Ext(137)}},
      // The key after them is read on its own.
      {"\x1b[2$x", {Ext(82), 'x'}},
      {"\x1b[c\x1b[c\r", {Ext(77), Ext(77), 0x1C0D}},
  });
}

// The keypad in application mode (some terminals start in it): the PC's
// keypad without Num Lock, and its Enter and operators.
TEST(KeyDecoder, ApplicationKeypad) {
  Check(
      {
          {"\x1bOM", {0x1C0D}},  // Enter
          {"\x1bOj", {0x372A}},  // *
          {"\x1bOk", {0x4E2B}},  // +
          {"\x1bOm", {0x4A2D}},  // -
          {"\x1bOo", {0x352F}},  // /
          {"\x1bOn", {Ext(83)}}, {"\x1bOp", {Ext(82)}}, {"\x1bOq", {Ext(79)}},
          {"\x1bOr", {Ext(80)}}, {"\x1bOs", {Ext(81)}}, {"\x1bOt", {Ext(75)}},
          {"\x1bOu", {Ext(76)}},  // 5: the PC's enhanced keyboard gives 4C00h
          {"\x1bOv", {Ext(77)}}, {"\x1bOw", {Ext(71)}}, {"\x1bOx", {Ext(72)}},
          {"\x1bOy", {Ext(73)}}, {"\x1bOE", {Ext(76)}}, {"\x1b[E", {Ext(76)}},
          {"\x1b[G", {Ext(76)}},  // the Linux console's 5
      });
}

// A human's Esc, then a key after the wait: two keys.
TEST(KeyDecoder, EscThenWait) {
  for (const char* after : {"\r", "a", "\x1b[C"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(after)));
    KeyDecoder d;
    DecoderReset(d);
    uint16_t out[kMaxKeysPerStep];
    ASSERT_EQ(DecodeByte(d, 0x1B, out), 0);
    ASSERT_EQ(DecodeTimeout(d, out), 1);
    EXPECT_EQ(out[0], kEsc);
    Keys rest;
    for (const char* p = after; *p; ++p) {
      const int n = DecodeByte(d, static_cast<uint8_t>(*p), out);
      rest.insert(rest.end(), out, out + n);
    }
    EXPECT_EQ(rest, Decode(after, false));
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
      {"\x1bOzy", {'y'}},
      {"\x1b[1;2$yx", {'x'}},  // a mode report: there $ is an intermediate byte
      {"\x1b[?2;1$yx", {'x'}},
      {"\x1b[[Zx", {'x'}},
      {"\x1b[1234567890123456789012345~x", {'x'}},  // longer than any key
      // A number too large for any key, that would wrap round to one (2^32
      // + 3: Del): no key either.
      {"\x1b[4294967299~x", {'x'}},
      {"\x1b[00000000000003~x", {Ext(83), 'x'}},  // leading zeros are no size
      {"\x1b[000000000000033~x", {'x'}},          // but one byte more than a key's is too long
      {"\x1b[1;5C\x1b[99~\x1b[D", {Ext(116), Ext(75)}},
      // A control byte breaks a sequence off and counts on its own.
      {"\x1b[1\r", {0x1C0D}},
      {"\x1b[\x1b[C", {Ext(77)}},
  });
}

// Sequences longer than any string could hold (a paste of gigabytes): no
// key, and the key after them stays. Fed byte by byte, never held whole.
TEST(KeyDecoder, EndlessSequences) {
  const struct {
    const char* before;
    char repeated;
    uint64_t times;  // past 2^31: no count of them may wrap
    const char* after;
    Keys keys;
  } cases[] = {
      {"\x1b[", '1', (uint64_t{1} << 31) + 10, "~x", {'x'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.before) + c.repeated + c.after));
    KeyDecoder d;
    DecoderReset(d);
    Keys keys;
    uint16_t out[kMaxKeysPerStep];
    auto feed = [&](uint8_t b) {
      const int n = DecodeByte(d, b, out);
      keys.insert(keys.end(), out, out + n);
    };
    for (const char* p = c.before; *p; ++p) feed(static_cast<uint8_t>(*p));
    uint64_t stray = 0;  // keys from the repeated bytes, counted apart: the loop stays quick
    for (uint64_t i = 0; i < c.times; ++i)
      stray += DecodeByte(d, static_cast<uint8_t>(c.repeated), out) != 0 ? 1 : 0;
    EXPECT_EQ(stray, 0);
    for (const char* p = c.after; *p; ++p) feed(static_cast<uint8_t>(*p));
    EXPECT_EQ(keys, c.keys);
    EXPECT_FALSE(DecoderPending(d));
  }
}

// A sequence split over several reads: nothing until its last byte.
TEST(KeyDecoder, SplitSequences) {
  const struct {
    std::string bytes;
    uint16_t key;
  } cases[] = {
      {"\x1b[C", Ext(77)},        {"\x1b[1;5C", Ext(116)}, {"\x1b[24~", Ext(134)},
      {"\x1b[[B", Ext(60)},       {"\xc3\xa9", 0x82},      {"\xe2\x96\x91", 0xB0},
      {"\x1b\x1b[C", Ext(0x9D)},  {"\x1b\r", Ext(0x1C)},   {"\x1b[2$", Ext(82)},
      {"\x1b\xc3\xa9", kNoPcKey},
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
