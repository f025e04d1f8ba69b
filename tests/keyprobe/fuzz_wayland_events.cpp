// libFuzzer target: the Wayland client's event parser on bytes a
// compositor sends: each message split off within the bytes, a damaged
// header refused, each global's arguments read within its own message
// (handed over in a buffer of the message's size for the sanitizer).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "machine_check/linux/session/wayland_client.h"

namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "property failed: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  size_t at = 0;
  for (;;) {
    WaylandEvent event;
    const size_t left = size - at;
    const long n = WaylandSplit(bytes.data() + at, left, event);
    uint32_t word = 0;
    if (left >= 8) memcpy(&word, bytes.data() + at + 4, 4);
    const size_t length = word >> 16;
    if (n < 0) {
      Require(left >= 8 && (length < 8 || length % 4 != 0 || length > 4096),
              "only a damaged header refused");
      return 0;
    }
    if (n == 0) {
      Require(left < 8 || length > left, "more bytes needed only for a message not all there");
      return 0;
    }
    Require(static_cast<size_t>(n) == length && length <= left, "a message within the bytes");
    Require(length >= 8 && length % 4 == 0 && length <= 4096,
            "a length in whole words, at most 4096");
    Require(event.body == bytes.data() + at + 8 && event.size == length - 8,
            "its body after its header");
    const std::vector<uint8_t> body(event.body, event.body + event.size);
    WaylandGlobal global;
    if (WaylandParseGlobal(body.data(), body.size(), global)) {
      const size_t name = strlen(global.interface);
      Require(name < sizeof global.interface, "the interface's name kept whole");
      uint32_t string_length = 0;
      memcpy(&string_length, body.data() + 4, 4);
      Require(string_length > name && 8 + ((string_length + 3) & ~3u) + 4 <= body.size(),
              "a global's arguments within its message");
    }
    at += static_cast<size_t>(n);
  }
}
