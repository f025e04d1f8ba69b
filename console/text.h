// Text: at most 255 8-bit characters; anything longer is cut.
#pragma once
#include <cstddef>
#include <cstdint>

struct Text {
  uint8_t length;
  char ch[255];
};

inline void TextClear(Text& text) { text.length = 0; }
void TextAppend(Text& text, const char* s);
void TextAppendChar(Text& text, char c);
// value in decimal, right-aligned in width characters (wider in full).
// Without 64-bit division, which needs a runtime helper on 16-bit targets.
void TextAppendNumber(Text& text, uint64_t value, int width);
Text MakeText(const char* s);
