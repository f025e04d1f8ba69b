#include "text.h"

void TextClear(Text& text) { text.length = 0; }

void TextAppendChar(Text& text, char c) {
  if (text.length < sizeof text.ch) text.ch[text.length++] = c;
}

void TextAppend(Text& text, const char* s) {
  while (*s != '\0') TextAppendChar(text, *s++);
}

void TextAppend(Text& text, const Text& more) {
  for (int i = 0; i < more.length; ++i) TextAppendChar(text, more.ch[i]);
}

Text MakeText(const char* s) {
  Text text;
  TextClear(text);
  TextAppend(text, s);
  return text;
}
