/*
 * Turns a byte into text by nibble: 0Ah gives "0A".
 */
#include "hex_byte.h"

Text HexByte(uint8_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  Text text;
  TextClear(text);
  TextAppendChar(text, kDigits[value >> 4]);
  TextAppendChar(text, kDigits[value & 0x0F]);
  return text;
}
