// Code page 437, the PC's character set, against Unicode.
#pragma once
#include <cstdint>

// The glyph the PC draws for a byte (control bytes included).
uint32_t Cp437Glyph(uint8_t byte);
// The byte of 80h-FFh that stands for a typed character, or -1.
int Cp437FromUnicode(uint32_t code_point);
// UTF-8 of a code point below 10000h; returns the byte count.
int EncodeUtf8(uint32_t code_point, char out[3]);
