#include "text.h"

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
  // The powers of ten up to the number's first digit, by multiplying, then
  // each digit by subtracting: at most nine times a place.
  constexpr uint64_t kLargestPower = 10000000000000000000ull;
  uint64_t power[20];
  power[0] = 1;
  int places = 1;
  while (power[places - 1] < kLargestPower && power[places - 1] * 10 <= value) {
    power[places] = power[places - 1] * 10;
    ++places;
  }
  for (int i = places; i < width; ++i) TextAppendChar(text, ' ');
  for (int place = places - 1; place >= 0; --place) {
    char digit = '0';
    for (; value >= power[place]; value -= power[place]) ++digit;
    TextAppendChar(text, digit);
  }
}
