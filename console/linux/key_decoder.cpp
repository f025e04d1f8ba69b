#include "key_decoder.h"

#include "cp437.h"

namespace {

constexpr uint8_t kEsc = 0x1B;

// PC scan codes of an extended key: plain (and shifted, where the PC does
// not tell them apart), with Shift, with Ctrl, with Alt.
struct ExtendedKey {
  uint8_t plain, shift, ctrl, alt;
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
  kUnknown,
};

const ExtendedKey kExtended[kUnknown] = {
    {72, 72, 141, 152},   {80, 80, 145, 160},   {77, 77, 116, 157}, {75, 75, 115, 155},
    {71, 71, 119, 151},   {79, 79, 117, 159},   {73, 73, 132, 153}, {81, 81, 118, 161},
    {82, 82, 146, 162},   {83, 83, 147, 163},   {59, 84, 94, 104},  {60, 85, 95, 105},
    {61, 86, 96, 106},    {62, 87, 97, 107},    {63, 88, 98, 108},  {64, 89, 99, 109},
    {65, 90, 100, 110},   {66, 91, 101, 111},   {67, 92, 102, 112}, {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
};

// Scan codes of the letters a..z and the digits 1..9, 0 (for Alt keys).
const uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

uint16_t Extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }

// modifier is the xterm parameter: 1 + (Shift 1, Alt 2, Ctrl 4).
uint16_t ExtendedWithModifier(KeyName name, int modifier) {
  const ExtendedKey& k = kExtended[name];
  const int bits = modifier > 1 ? modifier - 1 : 0;
  if (bits & 2) return Extended(k.alt);
  if (bits & 4) return Extended(k.ctrl);
  if (bits & 1) return Extended(k.shift);
  return Extended(k.plain);
}

uint16_t Plain(uint8_t c) {
  switch (c) {
    case 0: return Extended(3);  // Ctrl-@
    case 8:
    case 0x7F: return 0x0E08;  // Backspace, whichever byte the terminal sends
    case 9: return 0x0F09;
    case 13: return 0x1C0D;
    case kEsc: return 0x011B;
    default: return c;
  }
}

uint16_t Alt(uint8_t c) {
  if (c >= 'a' && c <= 'z') return Extended(kLetterScan[c - 'a']);
  if (c >= 'A' && c <= 'Z') return Extended(kLetterScan[c - 'A']);
  if (c >= '1' && c <= '9') return Extended(static_cast<uint8_t>(120 + c - '1'));
  if (c == '0') return Extended(129);
  if (c == '-') return Extended(130);
  if (c == '=') return Extended(131);
  return 0;
}

KeyName FromFinal(uint8_t final_byte) {
  switch (final_byte) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF2;
    case 'R': return kF3;
    case 'S': return kF4;
    default: return kUnknown;
  }
}

KeyName FromTilde(int number) {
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
    default: return kUnknown;
  }
}

// A finished CSI or SS3 sequence: held[0] is Esc, held[1] '[' or 'O',
// then parameter bytes, then the final byte. Gives 0 for keys we do not
// know, which are swallowed.
uint16_t Finish(const KeyDecoder& d, uint8_t final_byte) {
  if (d.count > static_cast<int>(sizeof d.held)) return 0;  // too long to be a key
  if (d.held[1] == '[' && d.count == 3 && d.held[2] == '[') {
    // The Linux console's F1-F5: Esc [ [ A..E.
    if (final_byte >= 'A' && final_byte <= 'E')
      return Extended(kExtended[kF1 + final_byte - 'A'].plain);
    return 0;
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
  const int modifier = params[1];
  if (final_byte == '~' && d.held[1] == '[') {
    const KeyName name = FromTilde(params[0]);
    return name == kUnknown ? 0 : ExtendedWithModifier(name, modifier);
  }
  if (final_byte == 'Z' && d.held[1] == '[') return Extended(15);  // Shift-Tab
  const KeyName name = FromFinal(final_byte);
  if (name == kUnknown) return 0;
  // Some terminals put the modifier first in SS3 (Esc O 5 C).
  return ExtendedWithModifier(name, d.held[1] == 'O' && n == 0 ? params[0] : modifier);
}

int Emit(uint16_t key, uint16_t out[], int n) {
  out[n] = key;
  return n + 1;
}

void Hold(KeyDecoder& d, uint8_t byte) {
  if (d.count < static_cast<int>(sizeof d.held)) d.held[d.count] = byte;
  ++d.count;
}

int DecodeIdle(KeyDecoder& d, uint8_t byte, uint16_t out[], int n) {
  if (byte == kEsc) {
    Hold(d, byte);
    return n;
  }
  if (byte < 0x80) return Emit(Plain(byte), out, n);
  if (byte >= 0xC2 && byte <= 0xF4) {
    d.utf8_needed = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    Hold(d, byte);
  }
  return n;  // a stray continuation or invalid byte: nothing
}

}  // namespace

void DecoderReset(KeyDecoder& decoder) {
  decoder.count = 0;
  decoder.utf8_needed = 0;
}

bool DecoderPending(const KeyDecoder& decoder) { return decoder.count > 0; }

int DecodeByte(KeyDecoder& d, uint8_t byte, uint16_t out[kMaxKeysPerStep]) {
  int n = 0;
  if (d.count == 0) return DecodeIdle(d, byte, out, n);

  if (d.held[0] != kEsc) {  // inside a UTF-8 character
    if ((byte & 0xC0) != 0x80) {
      DecoderReset(d);  // broken: drop it, the byte starts afresh
      return DecodeIdle(d, byte, out, n);
    }
    Hold(d, byte);
    if (d.count < d.utf8_needed) return n;
    uint32_t cp = d.held[0] & (0xFF >> (d.utf8_needed + 1));
    for (int i = 1; i < d.utf8_needed; ++i) cp = (cp << 6) | (d.held[i] & 0x3F);
    DecoderReset(d);
    const int c = Cp437FromUnicode(cp);
    return c < 0 ? n : Emit(static_cast<uint16_t>(c), out, n);
  }

  if (d.count == 1) {  // after a lone Esc
    if (byte == '[' || byte == 'O') {
      Hold(d, byte);
      return n;
    }
    DecoderReset(d);
    const uint16_t alt = Alt(byte);
    if (alt != 0) return Emit(alt, out, n);
    n = Emit(Plain(kEsc), out, n);  // Esc, then the byte on its own
    return DecodeIdle(d, byte, out, n);
  }

  // Inside CSI or SS3: parameters and intermediates until a final byte.
  if (d.held[1] == '[' && d.count == 2 && byte == '[') {
    Hold(d, byte);  // Esc [ [ : the next byte is final
    return n;
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    const uint16_t key = Finish(d, byte);
    DecoderReset(d);
    return key == 0 ? n : Emit(key, out, n);
  }
  if (byte >= 0x20 && byte <= 0x3F && !(d.count == 3 && d.held[2] == '[')) {
    Hold(d, byte);
    return n;
  }
  // A control byte breaks the sequence off: drop it, keep the byte.
  DecoderReset(d);
  return DecodeIdle(d, byte, out, n);
}

int DecodeTimeout(KeyDecoder& d, uint16_t out[kMaxKeysPerStep]) {
  int n = 0;
  if (d.count == 1 && d.held[0] == kEsc) n = Emit(Plain(kEsc), out, n);
  if (d.count == 2 && d.held[0] == kEsc)
    n = Emit(d.held[1] == '[' ? Extended(26) : Alt('o'), out, n);  // Alt-[, Alt-O
  DecoderReset(d);
  return n;
}
