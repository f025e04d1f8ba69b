// Sets the key repeat as keyprobe's firmware backend does, for the tests of
// the service order: given a delay code and a rate code, prints the service
// that took the setting and the milliseconds it took.
#include <stdio.h>
#include <stdlib.h>

#include "console/linux/terminal.h"
#include "machine_check/linux/firmware_linux.h"
#include "machine_check/linux/session/local_socket.h"
#include "machine_check/linux/repeat/repeat.h"
#include "machine_check/linux/typematic_codes.h"

// No terminal: the signal handlers only remove what is marked and end.
int tty = -1;
ScreenModel screen;

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: repeat_driver DELAY-CODE RATE-CODE\n");
    return 2;
  }
  const uint8_t delay = static_cast<uint8_t>(strtol(argv[1], nullptr, 0));
  const uint8_t rate = static_cast<uint8_t>(strtol(argv[2], nullptr, 0));
  const RepeatSetting setting = {TypematicDelayMs(delay), TypematicIntervalMs(rate),
                                 TypematicRateTenths(rate)};
  const char* const names[] = {"none", "sway",    "hyprland", "gnome",    "kde",
                               "x11",  "console", "wayfire",  "labwc",    "river",
                               "phoc", "xfce",    "mate",     "cinnamon", "niri"};
  if (!InstallSignalHandlers()) return 2;
  const int64_t start = NowMs();
  const RepeatService used = ApplyRepeat(setting);
  printf("%s %lld\n", names[static_cast<int>(used)], static_cast<long long>(NowMs() - start));
  return 0;
}
