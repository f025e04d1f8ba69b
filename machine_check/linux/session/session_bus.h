// Just enough of the D-Bus wire protocol to ask the session bus whether a
// name is owned and to send a signal, each call with a deadline of its own
// (checked on every message, whatever arrives).
#pragma once
#include <stddef.h>
#include <stdint.h>

struct SessionBus {
  int fd = -1;
  uint32_t serial = 0;
  int64_t deadline_ms = 0;  // of the call under way: each call sets its own
};

// The fixed start of a message a peer sends: false for a byte order not
// D-Bus's or a part larger than any message read here.
struct BusHeader {
  bool big_endian;
  uint8_t type;
  uint32_t body_size;
  uint32_t fields_size;
};
bool ParseBusHeader(const uint8_t (&fixed)[16], BusHeader& header);
// The header fields (exactly size bytes, after the fixed start): the reply
// serial (0 when there is none); false for a damaged field.
bool ParseBusFields(const uint8_t* fields, size_t size, bool big_endian, uint32_t& reply_serial);

// Connects to DBUS_SESSION_BUS_ADDRESS (or $XDG_RUNTIME_DIR/bus), logs in
// and says Hello; false if the bus does not answer in time.
bool BusOpen(SessionBus& bus);
void BusClose(SessionBus& bus);
bool BusNameHasOwner(SessionBus& bus, const char* name);

// A message body under construction, in little-endian D-Bus marshalling.
struct BusBody {
  uint8_t bytes[512];
  size_t size = 0;
  bool overflow = false;
};
void BodyAlign(BusBody& body, size_t alignment);
void BodyU32(BusBody& body, uint32_t value);
void BodyString(BusBody& body, const char* text);
void BodyBytes(BusBody& body, const void* bytes, size_t size);
// An array under construction: where its length goes, where its first
// element starts.
struct BodyArray {
  size_t length_at;
  size_t first;
};
BodyArray BodyBeginArray(BusBody& body, size_t element_alignment);
void BodyEndArray(BusBody& body, const BodyArray& array);

// Sends a signal with the given body and its signature, and waits until
// the bus has taken it.
bool BusSignal(SessionBus& bus, const char* path, const char* interface, const char* member,
               const char* signature, const BusBody& body);

// One method call of several sent together.
struct BusMethodCall {
  const char* destination;
  const char* path;
  const char* interface;
  const char* member;
  const char* signature;
  const BusBody* body;
};
// Calls several methods that make one setting: all of them are sent, in
// one write, before any reply is waited for, so that a peer that answers
// late still gets them all. True when each answers with a return, the
// first within a deadline, each later one within one of its own from the
// reply before it (a peer handling them in turn has the time for each).
bool BusCallAll(SessionBus& bus, const BusMethodCall* calls, int count);
