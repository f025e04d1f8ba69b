/*
 * Reads the monotonic clock in whole milliseconds, dropping any remainder.
 */
#include "deadline.h"

#include <time.h>

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
