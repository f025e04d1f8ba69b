// Just enough of the Wayland wire protocol to list a compositor's globals,
// bind some and hear one object's answer, every wait bounded by the
// conversation's deadline. Messages are in the host's byte order.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct WaylandGlobal {
  uint32_t name;
  uint32_t version;
  char interface[64];
};

struct WaylandClient {
  int fd = -1;
  int64_t deadline_ms = 0;
  uint32_t next_id = 2;  // 1 is the display
  uint32_t registry = 0;
  WaylandGlobal globals[48];
  int global_count = 0;
  // Bytes read past the last whole message.
  uint8_t pending[4096];
  size_t pending_size = 0;
};

// The compositor's socket: WAYLAND_DISPLAY, a path of its own or a name in
// XDG_RUNTIME_DIR; false when unset or too long.
bool WaylandSocketPath(char* out, size_t size);
// A compositor accepts connections there.
bool WaylandReachable();
// An event as a compositor sends it, split from the bytes read.
struct WaylandEvent {
  uint32_t object;
  uint16_t opcode;
  const uint8_t* body;  // in the bytes split
  size_t size;
};
// The whole message at the start of bytes into event: its length, 0 while
// more bytes are needed, -1 for a damaged header (a length not a multiple
// of 4, shorter than a header or longer than any message read here).
long WaylandSplit(const uint8_t* bytes, size_t size, WaylandEvent& event);
// wl_registry.global's arguments (name, interface, version); false for a
// damaged one or an interface name longer than we keep.
bool WaylandParseGlobal(const uint8_t* body, size_t size, WaylandGlobal& global);

// Connects to WAYLAND_DISPLAY and reads the compositor's globals; false if
// it does not answer before the deadline.
bool WaylandOpen(WaylandClient& client, int64_t deadline_ms);
void WaylandClose(WaylandClient& client);
// The global with this interface, or nullptr.
const WaylandGlobal* WaylandFind(const WaylandClient& client, const char* interface);
// Binds a global at the given version; the new object's id, or 0.
uint32_t WaylandBind(WaylandClient& client, const WaylandGlobal& global, uint32_t version);

// A request under construction: its arguments in wire order.
struct WaylandMessage {
  uint8_t bytes[512];
  size_t size = 8;  // after the header
  bool overflow = false;
};
void MessageU32(WaylandMessage& m, uint32_t value);
void MessageString(WaylandMessage& m, const char* text);
bool WaylandSend(WaylandClient& client, uint32_t object, uint16_t opcode, WaylandMessage& m);

// Reads events until one for the object arrives; its opcode, or -1 on a
// protocol error, a lost connection or the deadline.
int WaylandAwait(WaylandClient& client, uint32_t object);
