// The few C library functions the compiler itself may call, even in
// freestanding code, for copies and clears of structures.
#include <cstddef>

extern "C" {

void* memset(void* dest, int value, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  while (count-- > 0) *d++ = static_cast<unsigned char>(value);
  return dest;
}

void* memcpy(void* dest, const void* src, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  while (count-- > 0) *d++ = *s++;
  return dest;
}

// The ranges may overlap, so the direction matters: upward when the destination is lower,
// otherwise from the last byte down. With dest one above src and count 3, bytes 2, 1, 0 move in
// that order, each read before it is overwritten.
void* memmove(void* dest, const void* src, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  if (d < s) {
    while (count-- > 0) *d++ = *s++;
  } else {
    while (count-- > 0) d[count] = s[count];
  }
  return dest;
}

// Bytes compare as unsigned, so 80h ranks above 7Fh; a zero count gives 0.
int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(a);
  const unsigned char* q = static_cast<const unsigned char*>(b);
  for (; count > 0; --count, ++p, ++q)
    if (*p != *q) return *p < *q ? -1 : 1;
  return 0;
}
}
