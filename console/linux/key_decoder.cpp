#include "key_decoder.h"

#include "cp437.h"

namespace {

constexpr uint8_t kEsc = 0x1B;

// Modifier bits as xterm counts them (its parameter is 1 + these). Meta,
// where a terminal reports it apart, sits where the PC's Alt key is.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

// The PC's keyboard words for a key: alone, with Shift, with Ctrl, with
// Alt (enhanced keyboard). Where several modifiers are down the PC looks
// at Alt first, then Ctrl, then Shift. The cursor and editing keys are the
// grey ones, which Shift leaves as they are.
struct PcKey {
  uint16_t plain, shift, ctrl, alt;
};

enum KeyName {
  kUp,
  kDown,
  kRight,
  kLeft,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kCenter,  // keypad 5 without Num Lock
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kTab,
  kBackspace,
  kEnter,
  kEscape,
  kPadEnter,
  kPadStar,
  kPadMinus,
  kPadPlus,
  kPadSlash,
  kUnknown,
};

const PcKey kKeys[kUnknown] = {
    {0x4800, 0x4800, 0x8D00, 0x9800},                                      // Up
    {0x5000, 0x5000, 0x9100, 0xA000},                                      // Down
    {0x4D00, 0x4D00, 0x7400, 0x9D00},                                      // Right
    {0x4B00, 0x4B00, 0x7300, 0x9B00},                                      // Left
    {0x4700, 0x4700, 0x7700, 0x9700},                                      // Home
    {0x4F00, 0x4F00, 0x7500, 0x9F00},                                      // End
    {0x4900, 0x4900, 0x8400, 0x9900},                                      // PgUp
    {0x5100, 0x5100, 0x7600, 0xA100},                                      // PgDn
    {0x5200, 0x5200, 0x9200, 0xA200},                                      // Ins
    {0x5300, 0x5300, 0x9300, 0xA300},                                      // Del
    {0x4C00, 0x4C00, 0x8F00, kNoPcKey}, {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},   {0x3D00, 0x5600, 0x6000, 0x6A00},
    {0x3E00, 0x5700, 0x6100, 0x6B00},   {0x3F00, 0x5800, 0x6200, 0x6C00},
    {0x4000, 0x5900, 0x6300, 0x6D00},   {0x4100, 0x5A00, 0x6400, 0x6E00},
    {0x4200, 0x5B00, 0x6500, 0x6F00},   {0x4300, 0x5C00, 0x6600, 0x7000},
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // Tab
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},  // Backspace
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},  // Enter
    {0x011B, 0x011B, 0x011B, 0x0100},  // Esc
    {0x1C0D, 0x1C0D, 0x1C0A, 0xA600},  // keypad Enter, * - + /
    {0x372A, 0x372A, 0x9600, 0x3700},   {0x4A2D, 0x4A2D, 0x8E00, 0x4A00},
    {0x4E2B, 0x4E2B, 0x9000, 0x4E00},   {0x352F, 0x352F, 0x9500, 0xA400},
};

uint16_t Word(KeyName name, int bits) {
  const PcKey& k = kKeys[name];
  if (bits & kAlt) return k.alt;
  if (bits & kCtrl) return k.ctrl;
  if (bits & kShift) return k.shift;
  return k.plain;
}

// Scan code of the US keyboard key that types each character 20h-7Eh,
// shifted or not, for Alt with it.
const uint8_t kCharacterScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,
};

uint16_t Plain(uint8_t c) {
  switch (c) {
    case 0: return 0x0300;  // Ctrl-@
    case 8:
    case 0x7F: return Word(kBackspace, 0);  // whichever byte the terminal sends
    case 9: return Word(kTab, 0);
    case 13: return Word(kEnter, 0);
    case kEsc: return Word(kEscape, 0);
    default: return c;
  }
}

// Alt with the key that sends byte c (below 80h).
uint16_t Alt(uint8_t c) {
  switch (c) {
    case 8:
    case 0x7F: return Word(kBackspace, kAlt);
    case 9: return Word(kTab, kAlt);
    case 13: return Word(kEnter, kAlt);
    case kEsc: return Word(kEscape, kAlt);
    case ' ': return 0x3920;  // the PC's Alt+Space is a space
    default: break;
  }
  if (c < 0x20) return kNoPcKey;  // Ctrl+Alt with a letter: nothing on the PC
  const uint8_t scan = kCharacterScan[c - 0x20];
  // The digit row's Alt codes are apart from its scan codes.
  const int code = scan <= 0x0D ? scan + 0x76 : scan;
  return static_cast<uint16_t>(code << 8);
}

// A final letter: the key and the modifiers it implies. rxvt sends Shift
// and Ctrl with an arrow as its letter in lower case, in CSI and SS3.
KeyName FromLetter(uint8_t final_byte, bool ss3, int& bits) {
  switch (final_byte) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'E':
    case 'G': return kCenter;
    case 'P': return kF1;
    case 'Q': return kF2;
    case 'R': return kF3;
    case 'S': return kF4;
    case 'a':
    case 'b':
    case 'c':
    case 'd': bits |= ss3 ? kCtrl : kShift; return static_cast<KeyName>(kUp + (final_byte - 'a'));
    default: break;
  }
  if (!ss3) {
    if (final_byte == 'Z') {  // Shift-Tab
      bits |= kShift;
      return kTab;
    }
    return kUnknown;
  }
  // PuTTY's F5-F12 in its VT100+ mode.
  if (final_byte >= 'T' && final_byte <= '[') return static_cast<KeyName>(kF5 + final_byte - 'T');
  // The keypad in application mode, read as the PC's keypad without Num Lock.
  switch (final_byte) {
    case 'M': return kPadEnter;
    case 'j': return kPadStar;
    case 'm': return kPadMinus;
    case 'k':
    case 'l': return kPadPlus;  // l: the VT100's comma, in the place of the PC's +
    case 'o': return kPadSlash;
    case 'n': return kDel;
    case 'p': return kIns;
    case 'q': return kEnd;
    case 'r': return kDown;
    case 's': return kPgDn;
    case 't': return kLeft;
    case 'u': return kCenter;
    case 'v': return kRight;
    case 'w': return kHome;
    case 'x': return kUp;
    case 'y': return kPgUp;
    default: return kUnknown;
  }
}

// CSI number ~. F13-F20 (25~ to 34~) are Shift+F3 to Shift+F10 where
// terminals send them (rxvt and the Linux console, whose Shift+F1 and
// Shift+F2 are F11 and F12).
KeyName FromNumber(int number, int& bits) {
  switch (number) {
    case 1:
    case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4:
    case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: return kF1;
    case 12: return kF2;
    case 13: return kF3;
    case 14: return kF4;
    case 15: return kF5;
    case 17: return kF6;
    case 18: return kF7;
    case 19: return kF8;
    case 20: return kF9;
    case 21: return kF10;
    case 23: return kF11;
    case 24: return kF12;
    default: break;
  }
  const int shifted[8] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 8; ++i) {
    if (number == shifted[i]) {
      bits |= kShift;
      return static_cast<KeyName>(kF3 + i);
    }
  }
  return kUnknown;
}

// Only digits after Esc [: rxvt's $ then ends the sequence (Shift with
// the key), where elsewhere $ would be an intermediate byte.
bool OnlyDigits(const KeyDecoder& d) {
  if (d.count < 3 || d.count > static_cast<int>(sizeof d.held)) return false;
  for (int i = 2; i < d.count; ++i)
    if (d.held[i] < '0' || d.held[i] > '9') return false;
  return true;
}

// A finished CSI or SS3 sequence: held[0] is Esc, held[1] '[' or 'O',
// then parameter bytes, then the final byte. Gives 0 for keys we do not
// know, which are swallowed.
uint16_t Finish(const KeyDecoder& d, uint8_t final_byte) {
  if (d.count > static_cast<int>(sizeof d.held)) return 0;  // too long to be a key
  int bits = d.alt ? kAlt : 0;
  const bool ss3 = d.held[1] == 'O';
  if (!ss3 && d.count == 3 && d.held[2] == '[') {
    // The Linux console's F1-F5: Esc [ [ A..E.
    if (final_byte >= 'A' && final_byte <= 'E')
      return Word(static_cast<KeyName>(kF1 + final_byte - 'A'), bits);
    return 0;
  }
  if (!ss3 && d.count == 3 && d.held[2] == 'O') {
    // Terminology 1.0's Home and End: Esc [ O H, Esc [ O F.
    const KeyName name = FromLetter(final_byte, true, bits);
    return name == kUnknown ? 0 : Word(name, bits);
  }
  int params[2] = {0, 0};
  int n = 0;
  for (int i = 2; i < d.count; ++i) {
    const uint8_t b = d.held[i];
    if (b >= '0' && b <= '9') {
      if (n < 2 && params[n] < 1000) params[n] = params[n] * 10 + (b - '0');
    } else if (b == ';') {
      ++n;
    } else {
      return 0;  // private markers, intermediates: reports and modes, not keys
    }
  }
  // With a letter, some terminals give the modifier alone (Esc O 5 C, Esc [ 5 D).
  const bool tilde =
      !ss3 && (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@');
  const int modifier = n == 0 && !tilde ? params[0] : params[1];
  if (modifier > 1) {
    const int given = modifier - 1;
    bits |= given & (kShift | kAlt | kCtrl);
    if (given & kMeta) bits |= kAlt;
  }
  KeyName name = kUnknown;
  if (!tilde) {
    name = FromLetter(final_byte, ss3, bits);
  } else {
    // rxvt's own finals: $ Shift, ^ Ctrl, @ Ctrl+Shift.
    if (final_byte != '~' && n > 0) return 0;
    if (final_byte == '$' || final_byte == '@') bits |= kShift;
    if (final_byte == '^' || final_byte == '@') bits |= kCtrl;
    name = FromNumber(params[0], bits);
  }
  return name == kUnknown ? 0 : Word(name, bits);
}

int Emit(uint16_t key, uint16_t out[], int n) {
  out[n] = key;
  return n + 1;
}

// Counted up to one past what is held: a sequence that long is no key,
// however long it goes on.
void Hold(KeyDecoder& d, uint8_t byte) {
  constexpr int kHeld = sizeof d.held;
  if (d.count < kHeld) d.held[d.count] = byte;
  if (d.count <= kHeld) ++d.count;
}

// The first byte of a key; d.alt says whether an Esc came before it.
int DecodeIdle(KeyDecoder& d, uint8_t byte, uint16_t out[], int n) {
  if (byte == kEsc) {
    Hold(d, byte);
    return n;
  }
  if (byte >= 0xC2 && byte <= 0xF4) {
    d.utf8_needed = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    Hold(d, byte);
    return n;
  }
  const bool alt = d.alt;
  d.alt = false;
  if (byte < 0x80) return Emit(alt ? Alt(byte) : Plain(byte), out, n);
  return n;  // a stray continuation or invalid byte: nothing
}

}  // namespace

void DecoderReset(KeyDecoder& decoder) {
  decoder.count = 0;
  decoder.utf8_needed = 0;
  decoder.alt = false;
}

bool DecoderPending(const KeyDecoder& decoder) { return decoder.count > 0; }

int DecodeByte(KeyDecoder& d, uint8_t byte, uint16_t out[kMaxKeysPerStep]) {
  int n = 0;
  if (d.count == 0) return DecodeIdle(d, byte, out, n);

  if (d.held[0] != kEsc) {  // inside a UTF-8 character
    if ((byte & 0xC0) != 0x80) {
      DecoderReset(d);  // broken: drop it (and an Alt before it), the byte starts afresh
      return DecodeIdle(d, byte, out, n);
    }
    Hold(d, byte);
    if (d.count < d.utf8_needed) return n;
    uint32_t cp = d.held[0] & (0xFF >> (d.utf8_needed + 1));
    for (int i = 1; i < d.utf8_needed; ++i) cp = (cp << 6) | (d.held[i] & 0x3F);
    const bool alt = d.alt;
    DecoderReset(d);
    const int c = Cp437FromUnicode(cp);
    if (c < 0) return n;  // not a character the PC has
    // Alt with a character off the US keyboard: nothing the PC has a code for.
    return Emit(alt ? kNoPcKey : static_cast<uint16_t>(c), out, n);
  }

  if (d.count == 1) {  // after an Esc
    if (byte == '[' || byte == 'O') {
      Hold(d, byte);
      return n;
    }
    if (d.alt) {
      // Esc Esc and no sequence: Alt+Esc, and the byte starts afresh.
      DecoderReset(d);
      n = Emit(Word(kEscape, kAlt), out, n);
      return DecodeIdle(d, byte, out, n);
    }
    // The Esc is Alt with the key that starts with this byte.
    DecoderReset(d);
    d.alt = true;
    return DecodeIdle(d, byte, out, n);
  }

  // Inside CSI or SS3: parameters and intermediates until a final byte.
  if (d.held[1] == '[' && d.count == 2 && (byte == '[' || byte == 'O')) {
    Hold(d, byte);  // Esc [ [ and Esc [ O: the next byte is final
    return n;
  }
  if ((byte >= 0x40 && byte <= 0x7E) || (byte == '$' && d.held[1] == '[' && OnlyDigits(d))) {
    const uint16_t key = Finish(d, byte);
    DecoderReset(d);
    return key == 0 ? n : Emit(key, out, n);
  }
  if (byte >= 0x20 && byte <= 0x3F && !(d.count == 3 && (d.held[2] == '[' || d.held[2] == 'O'))) {
    Hold(d, byte);
    return n;
  }
  // A control byte breaks the sequence off: drop it, keep the byte.
  DecoderReset(d);
  return DecodeIdle(d, byte, out, n);
}

int DecodeTimeout(KeyDecoder& d, uint16_t out[kMaxKeysPerStep]) {
  int n = 0;
  if (d.count > 0 && d.count <= 2 && d.held[0] == kEsc) {
    // Esc Esc is Alt+Esc; Esc Esc [ is taken as Alt+Esc, Alt+[.
    if (d.alt) n = Emit(Word(kEscape, kAlt), out, n);
    if (d.count == 1 && !d.alt) n = Emit(Word(kEscape, 0), out, n);
    if (d.count == 2) n = Emit(Alt(d.held[1]), out, n);  // Alt+[ or Alt+O
  }
  DecoderReset(d);
  return n;
}
