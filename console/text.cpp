#include "text.h"

void TextClear(Text& text) { text.length = 0; }

void TextAppendChar(Text& text, char c) {
  if (text.length < sizeof text.ch) text.ch[text.length++] = c;
}

void TextAppend(Text& text, const char* s) {
  while (*s != '\0') TextAppendChar(text, *s++);
}

Text MakeText(const char* s) {
  Text text;
  TextClear(text);
  TextAppend(text, s);
  return text;
}

void TextAppendNumber(Text& text, uint64_t value, int width) {
  char digits[20];
  int count = 0;
  for (int place = 19; place >= 0; --place) {
    uint64_t power = 1;
    for (int i = 0; i < place; ++i) power *= 10;
    char digit = '0';
    while (value >= power) {  // at most nine times
      value -= power;
      ++digit;
    }
    if (digit != '0' || count > 0 || place == 0) digits[count++] = digit;
  }
  for (int i = count; i < width; ++i) TextAppendChar(text, ' ');
  for (int i = 0; i < count; ++i) TextAppendChar(text, digits[i]);
}
