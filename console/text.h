// Text: at most 255 8-bit characters; anything longer is cut.
#pragma once
#include <cstddef>
#include <cstdint>

struct Text {
  uint8_t length;
  char ch[255];
};

void TextClear(Text& text);
void TextAppend(Text& text, const char* s);
void TextAppend(Text& text, const Text& more);
void TextAppendChar(Text& text, char c);
Text MakeText(const char* s);
