// One rule for system calls that a signal interrupts (EINTR): call again.
// Every Linux backend uses it, so no call forgets it.
#pragma once
#include <errno.h>

// The result of call(), called again while it fails with EINTR; errno is
// as the last call left it.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}
