/*
 * Holds one conversation with a Wayland compositor over a local socket. Requests are built behind
 * eight bytes reserved for their header, and received bytes gather in the client's pending buffer
 * until a whole event can be cut off. WaylandOpen comes first, since it sets the socket, deadline
 * and registry id the rest relies on. Globals are recorded only while WaylandAwait runs, so
 * WaylandFind knows just those announced by the last wait.
 */
#include "wayland_client.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "local_socket.h"
#include "paths.h"

namespace {

constexpr uint32_t kDisplay = 1;
constexpr uint16_t kDisplaySync = 0, kDisplayGetRegistry = 1;
// Requests and events are numbered apart, so 0 is sync when sent to the display and error when
// heard from it.
constexpr uint16_t kDisplayError = 0;
constexpr uint16_t kRegistryGlobal = 0, kRegistryBind = 0;

// Rounds up to the wire's four-byte units: 5 gives 8, 8 stays 8.
size_t Padded(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// The next whole message into body (at most size bytes after its header);
// false on a lost connection, the deadline, or a message too long to be
// one we read.
bool NextMessage(WaylandClient& c, uint32_t& object, uint16_t& opcode, uint8_t* body,
                 size_t& size) {
  for (;;) {
    if (NowMs() >= c.deadline_ms) return false;  // also when events keep coming
    WaylandEvent event;
    const long length = WaylandSplit(c.pending, c.pending_size, event);
    if (length < 0 || (length == 0 && c.pending_size == sizeof c.pending)) return false;
    if (length > 0) {
      // size comes in as the room in body and leaves as the bytes used.
      if (event.size > size) return false;
      object = event.object;
      opcode = event.opcode;
      size = event.size;
      // event.body points into pending, so it must be copied before the move overwrites it.
      memcpy(body, event.body, size);
      memmove(c.pending, c.pending + length, c.pending_size - static_cast<size_t>(length));
      c.pending_size -= static_cast<size_t>(length);
      return true;
    }
    const ssize_t n = ReceiveSome(c.fd, c.pending + c.pending_size,
                                  sizeof c.pending - c.pending_size, c.deadline_ms);
    if (n <= 0) return false;
    c.pending_size += static_cast<size_t>(n);
  }
}

// A string argument at body[at]: its text, NUL-terminated within the
// message, and where the next argument starts.
const char* StringAt(const uint8_t* body, size_t size, size_t& at) {
  if (at + 4 > size) return nullptr;
  uint32_t length;
  memcpy(&length, body + at, 4);
  // The length counts the NUL, so 0 means a null string, refused here. The check above keeps the
  // subtraction from wrapping.
  if (length == 0 || length > size - at - 4 || body[at + 4 + length - 1] != '\0') return nullptr;
  const char* text = reinterpret_cast<const char*>(body + at + 4);
  at += 4 + Padded(length);
  return text;
}

}  // namespace

long WaylandSplit(const uint8_t* bytes, size_t size, WaylandEvent& event) {
  if (size < 8) return 0;
  uint32_t header[2];
  memcpy(header, bytes, sizeof header);
  const size_t length = header[1] >> 16;
  // A message longer than pending could never be completed there, so it is refused at once.
  if (length < 8 || length % 4 != 0 || length > sizeof WaylandClient().pending) return -1;
  if (size < length) return 0;
  event.object = header[0];
  event.opcode = static_cast<uint16_t>(header[1] & 0xFFFF);
  event.body = bytes + 8;
  event.size = length - 8;
  return static_cast<long>(length);
}

bool WaylandParseGlobal(const uint8_t* body, size_t size, WaylandGlobal& g) {
  // Skips the name, read once the string has checked out. For "wl_seat" the string takes 4 + 8
  // bytes, putting the version at 16.
  size_t at = 4;
  const char* interface = StringAt(body, size, at);
  if (interface == nullptr || at + 4 > size || strlen(interface) >= sizeof g.interface)
    return false;
  memcpy(&g.name, body, 4);
  memcpy(&g.version, body + at, 4);
  memcpy(g.interface, interface, strlen(interface) + 1);
  return true;
}

void MessageU32(WaylandMessage& m, uint32_t value) {
  if (m.size + 4 > sizeof m.bytes) {
    m.overflow = true;
    return;
  }
  memcpy(m.bytes + m.size, &value, 4);
  m.size += 4;
}

void MessageString(WaylandMessage& m, const char* text) {
  const size_t length = strlen(text) + 1;
  // Checked for length and text together, so a string that does not fit leaves no stray length
  // behind.
  if (m.size + 4 + Padded(length) > sizeof m.bytes) {
    m.overflow = true;
    return;
  }
  MessageU32(m, static_cast<uint32_t>(length));
  memset(m.bytes + m.size, 0, Padded(length));
  memcpy(m.bytes + m.size, text, length);
  m.size += Padded(length);
}

bool WaylandSend(WaylandClient& c, uint32_t object, uint16_t opcode, WaylandMessage& m) {
  if (m.overflow) return false;
  // The size includes the header: get_registry with its one argument is 12 bytes, giving
  // 000C0001h.
  const uint32_t header[2] = {object, static_cast<uint32_t>(m.size) << 16 | opcode};
  memcpy(m.bytes, header, sizeof header);
  return SendAll(c.fd, m.bytes, m.size, c.deadline_ms);
}

int WaylandAwait(WaylandClient& c, uint32_t object) {
  for (;;) {
    uint32_t from;
    uint16_t opcode;
    uint8_t body[sizeof c.pending];
    size_t size = sizeof body;
    if (!NextMessage(c, from, opcode, body, size)) return -1;
    if (from == kDisplay && opcode == kDisplayError) return -1;
    if (from == object) return opcode;
    // The count is tested before the slot is written. A damaged global leaves its slot for the
    // next, and those past 48 are dropped.
    if (from == c.registry && opcode == kRegistryGlobal && c.global_count < 48 &&
        WaylandParseGlobal(body, size, c.globals[c.global_count]))
      ++c.global_count;
  }
}

bool WaylandSocketPath(char* out, size_t size) {
  const char* name = getenv("WAYLAND_DISPLAY");
  if (name == nullptr || name[0] == '\0') return false;
  if (name[0] != '/') return JoinPath(out, size, getenv("XDG_RUNTIME_DIR"), name);
  if (strlen(name) >= size) return false;
  memcpy(out, name, strlen(name) + 1);
  return true;
}

bool WaylandReachable() {
  char path[kMaxPath];
  return WaylandSocketPath(path, sizeof path) && LocalAccepts(path);
}

// Expects a fresh client: ids, globals and pending bytes of an earlier connection are not cleared.
bool WaylandOpen(WaylandClient& c, int64_t deadline_ms) {
  c.deadline_ms = deadline_ms;
  char path[kMaxPath];
  if (!WaylandSocketPath(path, sizeof path)) return false;
  c.fd = ConnectLocal(path);
  if (c.fd < 0) return false;
  // The registry's globals all arrive before the answer to a sync sent
  // after it.
  WaylandMessage get_registry, sync;
  c.registry = c.next_id++;
  MessageU32(get_registry, c.registry);
  const uint32_t callback = c.next_id++;
  MessageU32(sync, callback);
  // Opcode 0 from the callback is its done event.
  if (WaylandSend(c, kDisplay, kDisplayGetRegistry, get_registry) &&
      WaylandSend(c, kDisplay, kDisplaySync, sync) && WaylandAwait(c, callback) == 0)
    return true;
  WaylandClose(c);
  return false;
}

void WaylandClose(WaylandClient& c) {
  if (c.fd >= 0) close(c.fd);
  c.fd = -1;
}

const WaylandGlobal* WaylandFind(const WaylandClient& c, const char* interface) {
  // The first announced wins when several share an interface. The pointer is into the client.
  for (int i = 0; i < c.global_count; ++i)
    if (strcmp(c.globals[i].interface, interface) == 0) return &c.globals[i];
  return nullptr;
}

// The lower version is bound: asking 5 of a global offering 3 gives 3. A nonzero id means only
// that the request was sent; a refusal shows as -1 from a later WaylandAwait.
uint32_t WaylandBind(WaylandClient& c, const WaylandGlobal& global, uint32_t version) {
  const uint32_t id = c.next_id++;
  WaylandMessage bind;
  MessageU32(bind, global.name);
  MessageString(bind, global.interface);
  MessageU32(bind, version < global.version ? version : global.version);
  MessageU32(bind, id);
  return WaylandSend(c, c.registry, kRegistryBind, bind) ? id : 0;
}
