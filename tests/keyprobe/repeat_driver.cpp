// Sets the key repeat as keyprobe's firmware backend does, for the tests of
// the service order: given a delay code and a rate code, prints the service
// that took the setting and the milliseconds it took; given --list, the
// services in the order they are tried.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/linux/terminal.h"
#include "machine_check/linux/repeat/repeat.h"
#include "machine_check/linux/session/deadline.h"
#include "machine_check/linux/typematic_codes.h"

// No terminal: the signal handlers only remove what is marked and end.
int tty = -1;
ScreenModel screen;

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--list") == 0) {
    for (int i = 0; RepeatServiceName(i) != nullptr; ++i) printf("%s\n", RepeatServiceName(i));
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: repeat_driver DELAY-CODE RATE-CODE\n");
    return 2;
  }
  const uint8_t delay = static_cast<uint8_t>(strtol(argv[1], nullptr, 0));
  const uint8_t rate = static_cast<uint8_t>(strtol(argv[2], nullptr, 0));
  const RepeatSetting setting = {TypematicDelayMs(delay), TypematicIntervalMs(rate),
                                 TypematicRateTenths(rate)};
  if (!InstallSignalHandlers()) return 2;
  const int64_t start = NowMs();
  const char* used = ApplyRepeat(setting);
  printf("%s %lld\n", used != nullptr ? used : "none", static_cast<long long>(NowMs() - start));
  return 0;
}
