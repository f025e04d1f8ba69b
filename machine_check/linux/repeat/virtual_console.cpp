// A Linux virtual console: KDKBDREP on the controlling terminal, which the
// kernel takes only on a virtual console and with CAP_SYS_TTY_CONFIG or
// from the console's owner.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "repeat.h"

bool SetConsoleRepeat(const RepeatSetting& setting, RepeatSession&) {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct kbd_repeat repeat;
  repeat.delay = setting.delay_ms;
  repeat.period = setting.interval_ms;
  const bool done = ioctl(fd, KDKBDREP, &repeat) == 0;
  close(fd);
  return done;
}
