// VIDMODE: a test helper that sets the video mode given in hex on its
// command line (VIDMODE 13), so that a program starts in that mode.
#include <cstdint>

#include "../../dos/dos_calls.h"

extern "C" void DosMain();

void DosMain() {
  // The command tail: its length at 80h of the PSP, the text after it.
  const uint16_t psp = CodeSegment();
  const int length = PeekByte(psp, 0x80);
  uint16_t mode = 0;
  for (int i = 0; i < length; ++i) {
    const uint8_t c = PeekByte(psp, static_cast<uint16_t>(0x81 + i));
    if (c >= '0' && c <= '9') mode = static_cast<uint16_t>(mode << 4 | (c - '0'));
    if (c >= 'A' && c <= 'F') mode = static_cast<uint16_t>(mode << 4 | (c - 'A' + 10));
    if (c >= 'a' && c <= 'f') mode = static_cast<uint16_t>(mode << 4 | (c - 'a' + 10));
  }
  uint16_t ax = mode & 0xFF;
  asm volatile("int $0x10" : "+a"(ax) : : "cc", "memory");
  DosTerminate(0);
}
