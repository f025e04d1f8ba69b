// Turns the bytes a terminal sends into PC keystrokes: the BIOS keyboard
// word, scan code high and character low, character 0 for extended keys.
// Esc before any whole key (a character, Enter, Backspace, Tab, or a
// whole sequence) is Alt with that key, as terminals send Alt.
#pragma once
#include <cstdint>

struct KeyDecoder {
  uint8_t held[16];  // the key being read: an escape sequence or a UTF-8 character
  int count;         // bytes of it seen, held or not; past the held ones, one more at most
  int utf8_needed;   // total length of the UTF-8 character being read
  bool alt;          // an Esc came before it: the key is Alt with it
};

// One decoding step gives at most this many keys.
constexpr int kMaxKeysPerStep = 2;

// What an Alt combination gives where the PC keyboard has no code for it:
// an extended key whose scan code no program acts on.
constexpr uint16_t kNoPcKey = 0xFF00;

void DecoderReset(KeyDecoder& decoder);
// Feeds one byte; stores the keys it completes in out and returns their count.
int DecodeByte(KeyDecoder& decoder, uint8_t byte, uint16_t out[kMaxKeysPerStep]);
// True while a key is unfinished, so the caller should wait only a short
// time for its next byte before calling DecodeTimeout.
bool DecoderPending(const KeyDecoder& decoder);
// No further byte came in time: a lone Esc is the Esc key (two are Alt+Esc),
// Esc [ and Esc O are Alt+[ and Alt+O; anything else unfinished is dropped.
int DecodeTimeout(KeyDecoder& decoder, uint16_t out[kMaxKeysPerStep]);
