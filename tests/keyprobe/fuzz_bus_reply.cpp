// libFuzzer target: the bus's reply parser on bytes a peer sends. The
// fields are handed over in a buffer of their own size, so that a read
// past them is the sanitizer's to see; a damaged field (one running past
// the fields) is refused, as a walk of the fields by the wire format says.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "machine_check/linux/session/session_bus.h"

namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "property failed: %s\n", what);
  abort();
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at, bool big) {
  return big ? (uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 |
                b[at + 3])
             : (uint32_t{b[at + 3]} << 24 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 1]} << 8 |
                b[at]);
}

// The fields as the wire format lays them out: structs at multiples of 8,
// a code, a one-type signature, a value aligned to its type. The reply
// serial, or -1 for fields that are damaged or of a type not read.
long long Walk(const std::vector<uint8_t>& f, bool big) {
  long long serial = 0;
  for (size_t at = 0; at + 4 <= f.size(); at = (at + 7) / 8 * 8) {
    const uint8_t code = f[at];
    if (f[at + 1] != 1) return -1;
    const char type = static_cast<char>(f[at + 2]);
    at += 4;
    if (type == 'g') {
      if (at >= f.size()) return -1;
      at += 1 + f[at] + 1;
    } else if (type == 'u' || type == 's' || type == 'o') {
      at = (at + 3) / 4 * 4;
      if (at + 4 > f.size()) return -1;
      const uint32_t value = U32(f, at, big);
      at += 4;
      if (type == 'u' && code == 5) serial = value;
      if (type != 'u') at += uint64_t{value} + 1;
    } else {
      return -1;
    }
    if (at > f.size()) return -1;
  }
  return serial;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  uint8_t fixed[16];
  memcpy(fixed, data, sizeof fixed);
  BusHeader header;
  if (!ParseBusHeader(fixed, header)) {
    Require(
        (data[0] != 'l' && data[0] != 'B') || header.fields_size > 4096 || header.body_size > 4096,
        "a header refused only for its byte order or a size too large");
    return 0;
  }
  Require(header.fields_size <= 4096 && header.body_size <= 4096, "sizes bounded");
  const size_t n = header.fields_size < size - 16 ? header.fields_size : size - 16;
  const std::vector<uint8_t> fields(data + 16, data + 16 + n);
  uint32_t serial = 7;
  const bool ok = ParseBusFields(fields.data(), fields.size(), header.big_endian, serial);
  const long long walked = Walk(fields, header.big_endian);
  Require(ok == (walked >= 0), "damaged fields refused, whole ones read");
  if (ok) Require(serial == walked, "the reply serial read");
  return 0;
}
