// Decodes key strings for scripts: each line of standard input is the
// bytes of one key in hexadecimal; the answer line is the keyboard words
// the decoder gives for them (after the short wait), in hexadecimal.
#include <cstdio>
#include <cstring>

#include "console/linux/key_decoder.h"

int main() {
  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    KeyDecoder d;
    DecoderReset(d);
    uint16_t out[kMaxKeysPerStep];
    const char* sep = "";
    auto put = [&](int n) {
      for (int i = 0; i < n; ++i) {
        printf("%s%04x", sep, out[i]);
        sep = " ";
      }
    };
    unsigned byte = 0;
    for (const char* p = line; sscanf(p, "%2x", &byte) == 1; p += 2)
      put(DecodeByte(d, static_cast<uint8_t>(byte), out));
    if (DecoderPending(d)) put(DecodeTimeout(d, out));
    printf("\n");
  }
  return 0;
}
