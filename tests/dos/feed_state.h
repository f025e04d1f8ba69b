// What the resident key feeder keeps, read back by the screen dumper from
// the feeder's segment after the program under test has ended.
#pragma once
#include <cstdint>

constexpr uint16_t kFeedQuery = 0xFEED;      // INT 16h AX: where is the state?
constexpr uint16_t kFeedSignature = 0x4B46;  // AX answered to the query
constexpr uint16_t kFeedBarrier = 0xFFFF;    // script item: wait for a key wait
constexpr uint16_t kFeedBreak = 0xFFFE;      // script item: press Ctrl-Break
constexpr uint16_t kFeedDosBreak = 0xFFFD;   // script item: DOS raises INT 23h
constexpr int kFeedMaxItems = 400;
constexpr int kFeedMaxLog = 300;
constexpr int kFeedVectors = 5;
constexpr uint8_t kFeedVectorNumbers[kFeedVectors] = {0x1B, 0x23, 0x24, 0x16, 0x1C};

enum FeedEvent : uint16_t {
  kEventRead = 1,       // a = BIOS cursor word (row high, column low), b = reads so far
  kEventTypematic = 2,  // a = BX of INT 16h AX=0305h, b = reads so far
};

struct FeedLogEntry {
  uint16_t kind, a, b;
};

// A fault raised from inside a DOS call, as DOS raises it: a break (INT
// 23h) or a critical error (INT 24h) at the Nth call of one INT 21h
// function (of those on a handle, only calls on files count). Calls made
// after the program under test has ended do not count.
struct FeedTrigger {
  uint16_t vector;    // 23h or 24h; 0: none
  uint16_t function;  // AH
  uint16_t at;        // the call that raises it, from 1
  uint16_t allowed;   // INT 24h: the allowed-actions bits of AH
  uint16_t seen;      // calls counted
  uint16_t fired;
  uint16_t answer;      // INT 24h: AL as the handler answered
  uint16_t kept;        // INT 24h: the handler kept SS, SP, DS, ES, BX, CX, DX
  uint16_t given_back;  // INT 24h: bit i: vector kFeedVectorNumbers[i] was as before the
                        // program when the handler answered (i = 0 to 2)
};

struct FeedState {
  uint16_t vector_offset[kFeedVectors];  // as they were once the feeder was in
  uint16_t vector_segment[kFeedVectors];
  FeedTrigger trigger;
  uint16_t count, next, reads, log_count;
  FeedLogEntry log[kFeedMaxLog];
  uint16_t items[kFeedMaxItems];
};
