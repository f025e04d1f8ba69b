// libFuzzer target: any bytes from the terminal through the key decoder.
// The first byte says after how many bytes the short wait runs out (0:
// never), as a slow link splits what it sends. Every key out must be one
// a PC keyboard gives, and nothing may be left pending after the wait.
#include <cstdint>
#include <cstdlib>

#include "console/linux/key_decoder.h"

namespace {

void Require(bool ok) {
  if (!ok) abort();
}

// A character with the scan code of a key that types it: only these
// keys' words carry both (the rest of the characters come as typed, with
// scan code 0, as the decoder gives them).
bool KeyTypes(uint8_t scan, uint8_t ch) {
  switch (scan) {
    case 0x01: return ch == 0x1B;                // Esc
    case 0x0E: return ch == 0x08 || ch == 0x7F;  // Backspace, Ctrl+Backspace
    case 0x0F: return ch == 0x09;                // Tab
    case 0x1C: return ch == 0x0D || ch == 0x0A;  // Enter, Ctrl+Enter (keypad's too)
    case 0x35: return ch == '/';                 // keypad /
    case 0x37: return ch == '*';                 // keypad *
    case 0x39: return ch == ' ';                 // Alt+Space
    case 0x4A: return ch == '-';                 // keypad -
    case 0x4E: return ch == '+';                 // keypad +
    default: return false;
  }
}

// The BIOS keyboard words of the enhanced keyboard: a character, or an
// extended key (character 0) with one of its scan codes, 01h to A6h, or
// the decoder's word for an Alt combination the PC has none for.
bool PcKeyWord(uint16_t key) {
  const uint8_t scan = key >> 8, ch = key & 0xFF;
  if (ch == 0) return (scan >= 0x01 && scan <= 0xA6) || key == kNoPcKey;
  return scan == 0 || KeyTypes(scan, ch);
}

void Take(const uint16_t* out, int n) {
  Require(n >= 0 && n <= kMaxKeysPerStep);
  for (int i = 0; i < n; ++i) Require(PcKeyWord(out[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t wait_every = data[0];
  KeyDecoder* d = new KeyDecoder;  // on the heap: a write past it is seen
  DecoderReset(*d);
  uint16_t* out = new uint16_t[kMaxKeysPerStep];
  for (size_t i = 1; i < size; ++i) {
    Take(out, DecodeByte(*d, data[i], out));
    if (wait_every != 0 && i % wait_every == 0 && DecoderPending(*d))
      Take(out, DecodeTimeout(*d, out));
  }
  Take(out, DecodeTimeout(*d, out));
  Require(!DecoderPending(*d));
  delete[] out;
  delete d;
  return 0;
}
