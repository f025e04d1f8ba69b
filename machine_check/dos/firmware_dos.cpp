// The PC firmware under DOS: the identification bytes read straight from
// the ROM, the typematic rate through the keyboard BIOS.
#include "../../dos/dos_calls.h"
#include "../firmware.h"

void ReadIdentificationBytes(uint8_t& model, uint8_t& submodel) {
  // PeekByte is volatile asm: the model byte is read first.
  model = PeekByte(0xF000, 0xFFFE);
  submodel = PeekByte(0xF000, 0xFFFF);
}

// INT 16h AX=0305h: BH = delay code, BL = rate code; returns nothing.
void SetTypematic(uint8_t delay_code, uint8_t rate_code) {
  const uint16_t bx = static_cast<uint16_t>(delay_code << 8 | rate_code);
  uint16_t ax = 0x0305;
  asm volatile("int $0x16" : "+a"(ax) : "b"(bx) : "cc", "memory");
}
