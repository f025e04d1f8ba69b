// Turns the bytes a terminal sends into PC keystrokes: the BIOS keyboard
// word, scan code high and character low, character 0 for extended keys.
#pragma once
#include <cstdint>

struct KeyDecoder {
  uint8_t held[16];  // an unfinished escape sequence or UTF-8 character
  int count;         // bytes of it seen, held or not
  int utf8_needed;   // total length of the UTF-8 character being read
};

// One decoding step gives at most this many keys.
constexpr int kMaxKeysPerStep = 2;

void DecoderReset(KeyDecoder& decoder);
// Feeds one byte; stores the keys it completes in out and returns their count.
int DecodeByte(KeyDecoder& decoder, uint8_t byte, uint16_t out[kMaxKeysPerStep]);
// True while a sequence is unfinished, so the caller should wait only a
// short time for its next byte before calling DecodeTimeout.
bool DecoderPending(const KeyDecoder& decoder);
// No further byte came in time: a lone Esc is the Esc key, anything
// else unfinished is dropped.
int DecodeTimeout(KeyDecoder& decoder, uint16_t out[kMaxKeysPerStep]);
