#include "session_bus.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "local_socket.h"
#include "paths.h"

namespace {

enum MessageType : uint8_t { kMethodCall = 1, kMethodReturn = 2, kError = 3, kSignal = 4 };
enum HeaderField : uint8_t {
  kPath = 1,
  kInterface = 2,
  kMember = 3,
  kReplySerial = 5,
  kDestination = 6,
  kSignature = 8,
};
constexpr size_t kMaxMessage = 4096;

void Put(BusBody& b, const void* data, size_t size) {
  if (b.size + size > sizeof b.bytes) {
    b.overflow = true;
    return;
  }
  memcpy(b.bytes + b.size, data, size);
  b.size += size;
}

void PutByte(BusBody& b, uint8_t value) { Put(b, &value, 1); }

void PutSignature(BusBody& b, const char* signature) {
  const size_t n = strlen(signature);
  PutByte(b, static_cast<uint8_t>(n));
  Put(b, signature, n + 1);
}

void Field(BusBody& b, HeaderField code, char type, const char* value) {
  BodyAlign(b, 8);
  PutByte(b, code);
  const char signature[2] = {type, '\0'};
  PutSignature(b, signature);
  if (type == 'g')
    PutSignature(b, value);
  else
    BodyString(b, value);
}

uint32_t Read32(const uint8_t* p, bool big_endian) {
  if (big_endian)
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[1]) << 8 | p[0];
}

size_t Aligned(size_t at, size_t alignment) { return (at + alignment - 1) / alignment * alignment; }

// Reads exactly size bytes before the call's deadline; out nullptr skips them.
bool Take(const SessionBus& bus, void* out, size_t size) {
  if (out != nullptr) return ReceiveAll(bus.fd, out, size, bus.deadline_ms);
  while (size > 0) {
    uint8_t scratch[256];
    const size_t want = size < sizeof scratch ? size : sizeof scratch;
    if (!ReceiveAll(bus.fd, scratch, want, bus.deadline_ms)) return false;
    size -= want;
  }
  return true;
}

struct Reply {
  uint8_t type;
  uint32_t reply_serial;
  bool big_endian;
  uint8_t body[64];  // the start of the body
  size_t body_size;
};

// Reads the next message; only its type, reply serial and the start of
// its body are kept.
bool ReadMessage(const SessionBus& bus, Reply& reply) {
  uint8_t fixed[16] = {};
  BusHeader header;
  if (!Take(bus, fixed, sizeof fixed) || !ParseBusHeader(fixed, header)) return false;
  reply.big_endian = header.big_endian;
  reply.type = header.type;
  uint8_t fields[kMaxMessage] = {};
  const size_t padded = Aligned(16 + header.fields_size, 8) - 16;
  if (!Take(bus, fields, padded) ||
      !ParseBusFields(fields, header.fields_size, header.big_endian, reply.reply_serial))
    return false;
  const uint32_t body_size = header.body_size;
  reply.body_size = body_size < sizeof reply.body ? body_size : sizeof reply.body;
  return Take(bus, reply.body, reply.body_size) && Take(bus, nullptr, body_size - reply.body_size);
}

// Messages bound for the bus, sent in one write.
struct Outgoing {
  uint8_t bytes[2048];
  size_t size = 0;
};

// Appends a message, its header and then its body, to out.
bool Append(SessionBus& bus, MessageType type, const BusMethodCall& message, Outgoing& out,
            uint32_t& serial) {
  const BusBody& body = *message.body;
  if (body.overflow) return false;
  serial = ++bus.serial;
  BusBody m;
  const uint8_t fixed[4] = {'l', type, 0, 1};
  Put(m, fixed, sizeof fixed);
  BodyU32(m, static_cast<uint32_t>(body.size));
  BodyU32(m, serial);
  const BodyArray fields = BodyBeginArray(m, 8);
  Field(m, kPath, 'o', message.path);
  if (message.interface != nullptr) Field(m, kInterface, 's', message.interface);
  Field(m, kMember, 's', message.member);
  if (message.destination != nullptr) Field(m, kDestination, 's', message.destination);
  if (message.signature != nullptr && message.signature[0] != '\0')
    Field(m, kSignature, 'g', message.signature);
  BodyEndArray(m, fields);
  BodyAlign(m, 8);
  if (m.overflow || out.size + m.size + body.size > sizeof out.bytes) return false;
  memcpy(out.bytes + out.size, m.bytes, m.size);
  memcpy(out.bytes + out.size + m.size, body.bytes, body.size);
  out.size += m.size + body.size;
  return true;
}

constexpr int kMaxCalls = 4;

// Sends the method calls in one write and reads until each has its reply,
// whatever else the bus sends meanwhile: the first before the deadline of
// the call under way, each later one before a deadline of its own from the
// reply before it. True when every reply is a return, not an error; the
// start of the body of the last one read is in reply.
bool CallAll(SessionBus& bus, const BusMethodCall* calls, int count, Reply& reply) {
  if (count < 1 || count > kMaxCalls) return false;
  Outgoing out;
  uint32_t serials[kMaxCalls];
  for (int i = 0; i < count; ++i)
    if (!Append(bus, kMethodCall, calls[i], out, serials[i])) return false;
  if (!SendAll(bus.fd, out.bytes, out.size, bus.deadline_ms)) return false;
  bool answered[kMaxCalls] = {};
  for (int left = count; left > 0;) {
    if (NowMs() >= bus.deadline_ms || !ReadMessage(bus, reply)) return false;
    if (reply.type != kMethodReturn && reply.type != kError) continue;
    for (int i = 0; i < count; ++i) {
      if (answered[i] || reply.reply_serial != serials[i]) continue;
      if (reply.type != kMethodReturn) return false;
      answered[i] = true;
      --left;
      bus.deadline_ms = ConversationDeadline();
    }
  }
  return true;
}

bool Call(SessionBus& bus, const char* destination, const char* path, const char* interface,
          const char* member, const char* signature, const BusBody& body, Reply& reply) {
  const BusMethodCall call = {destination, path, interface, member, signature, &body};
  return CallAll(bus, &call, 1, reply);
}

// A call to the bus itself.
bool CallBus(SessionBus& bus, const char* member, const char* signature, const BusBody& body,
             Reply& reply) {
  return Call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", member,
              signature, body, reply);
}

// unix:path=... or unix:abstract=..., with %XX escapes, in the address
// list; the first one, into out (a leading '@' for abstract).
bool SocketOfAddress(const char* address, char* out, size_t size) {
  for (const char* entry = address; entry != nullptr && *entry != '\0';) {
    const char* end = strchr(entry, ';');
    const size_t length = end != nullptr ? static_cast<size_t>(end - entry) : strlen(entry);
    if (length > 5 && memcmp(entry, "unix:", 5) == 0) {
      for (const char* key = entry + 5; key < entry + length;) {
        const char* comma = static_cast<const char*>(memchr(key, ',', entry + length - key));
        const char* key_end = comma != nullptr ? comma : entry + length;
        const char* value = nullptr;
        size_t used = 0;
        if (key_end - key > 5 && memcmp(key, "path=", 5) == 0) value = key + 5;
        if (key_end - key > 9 && memcmp(key, "abstract=", 9) == 0) {
          value = key + 9;
          out[used++] = '@';
        }
        if (value != nullptr) {
          for (const char* c = value; c < key_end; ++c) {
            if (used + 1 >= size) return false;
            unsigned hex = 0;
            if (*c == '%' && key_end - c >= 3 && sscanf(c + 1, "%2x", &hex) == 1) {
              out[used++] = static_cast<char>(hex);
              c += 2;
            } else {
              out[used++] = *c;
            }
          }
          out[used] = '\0';
          return true;
        }
        key = key_end + 1;
      }
    }
    entry = end != nullptr ? end + 1 : nullptr;
  }
  return false;
}

}  // namespace

bool ParseBusHeader(const uint8_t (&fixed)[16], BusHeader& header) {
  header.big_endian = fixed[0] == 'B';
  if (!header.big_endian && fixed[0] != 'l') return false;
  header.type = fixed[1];
  header.body_size = Read32(fixed + 4, header.big_endian);
  header.fields_size = Read32(fixed + 12, header.big_endian);
  return header.fields_size <= kMaxMessage && header.body_size <= kMaxMessage;
}

bool ParseBusFields(const uint8_t* fields, size_t fields_size, bool big_endian,
                    uint32_t& reply_serial) {
  reply_serial = 0;
  for (size_t at = 0; at + 4 <= fields_size;) {
    const uint8_t code = fields[at];
    const uint8_t signature_size = fields[at + 1];
    if (signature_size != 1) return false;
    const char type = static_cast<char>(fields[at + 2]);
    at += 4;  // code, signature length, type, nul
    if (type == 'g') {
      if (at >= fields_size) return false;
      at += fields[at] + 2u;
    } else if (type == 'u') {
      at = Aligned(at, 4);
      if (at + 4 > fields_size) return false;
      if (code == kReplySerial) reply_serial = Read32(fields + at, big_endian);
      at += 4;
    } else if (type == 's' || type == 'o') {
      at = Aligned(at, 4);
      if (at + 4 > fields_size) return false;
      at += 4 + static_cast<size_t>(Read32(fields + at, big_endian)) + 1;
    } else {
      return false;  // no other types in the fields the bus sends
    }
    if (at > fields_size) return false;  // a value past the fields' end
    at = Aligned(at, 8);
  }
  return true;
}

void BodyAlign(BusBody& body, size_t alignment) {
  static const uint8_t zeros[8] = {};
  Put(body, zeros, Aligned(body.size, alignment) - body.size);
}

void BodyU32(BusBody& body, uint32_t value) {
  BodyAlign(body, 4);
  const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                         static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  Put(body, le, sizeof le);
}

void BodyString(BusBody& body, const char* text) {
  const size_t n = strlen(text);
  BodyU32(body, static_cast<uint32_t>(n));
  Put(body, text, n + 1);
}

void BodyBytes(BusBody& body, const void* bytes, size_t size) { Put(body, bytes, size); }

BodyArray BodyBeginArray(BusBody& body, size_t element_alignment) {
  BodyU32(body, 0);
  BodyArray array;
  array.length_at = body.size - 4;
  BodyAlign(body, element_alignment);
  array.first = body.size;
  return array;
}

void BodyEndArray(BusBody& body, const BodyArray& array) {
  if (body.overflow) return;
  // The length leaves out the padding before the first element.
  const uint32_t length = static_cast<uint32_t>(body.size - array.first);
  const uint8_t le[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  memcpy(body.bytes + array.length_at, le, sizeof le);
}

bool BusOpen(SessionBus& bus) {
  bus.fd = -1;
  bus.serial = 0;
  bus.deadline_ms = ConversationDeadline();  // connect, log in, Hello
  char path[kMaxPath];
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') {
    if (!SocketOfAddress(address, path, sizeof path)) return false;
  } else if (!JoinPath(path, sizeof path, getenv("XDG_RUNTIME_DIR"), "bus")) {
    return false;
  }
  bus.fd = ConnectLocal(path);
  if (bus.fd < 0) return false;
  // EXTERNAL authentication: our uid in hex-encoded decimal.
  char uid[16], request[64];
  const int uid_length = snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(geteuid()));
  int n = snprintf(request, sizeof request, "%cAUTH EXTERNAL ", '\0');
  for (int i = 0; i < uid_length; ++i)
    n += snprintf(request + n, sizeof request - static_cast<size_t>(n), "%02x",
                  static_cast<unsigned char>(uid[i]));
  n += snprintf(request + n, sizeof request - static_cast<size_t>(n), "\r\n");
  if (!SendAll(bus.fd, request, static_cast<size_t>(n), bus.deadline_ms)) {
    BusClose(bus);
    return false;
  }
  // "OK <server guid>\r\n"; the server sends nothing more before BEGIN.
  char line[128] = {};
  size_t got = 0;
  while (got < 2 || line[got - 2] != '\r' || line[got - 1] != '\n') {
    const ssize_t r = got < sizeof line
                          ? ReceiveSome(bus.fd, line + got, sizeof line - got, bus.deadline_ms)
                          : -1;
    if (r <= 0) {
      BusClose(bus);
      return false;
    }
    got += static_cast<size_t>(r);
  }
  Reply reply;
  const BusBody none = {};
  if (memcmp(line, "OK ", 3) != 0 || !SendAll(bus.fd, "BEGIN\r\n", 7, bus.deadline_ms) ||
      !CallBus(bus, "Hello", nullptr, none, reply)) {
    BusClose(bus);
    return false;
  }
  return true;
}

void BusClose(SessionBus& bus) {
  if (bus.fd >= 0) close(bus.fd);
  bus.fd = -1;
}

bool BusNameHasOwner(SessionBus& bus, const char* name) {
  if (bus.fd < 0) return false;
  bus.deadline_ms = ConversationDeadline();
  BusBody body;
  BodyString(body, name);
  Reply reply;
  return CallBus(bus, "NameHasOwner", "s", body, reply) && reply.body_size >= 4 &&
         Read32(reply.body, reply.big_endian) == 1;
}

bool BusSignal(SessionBus& bus, const char* path, const char* interface, const char* member,
               const char* signature, const BusBody& body) {
  if (bus.fd < 0) return false;
  bus.deadline_ms = ConversationDeadline();  // the signal and the call after it
  const BusMethodCall message = {nullptr, path, interface, member, signature, &body};
  Outgoing out;
  uint32_t serial = 0;
  if (!Append(bus, kSignal, message, out, serial) ||
      !SendAll(bus.fd, out.bytes, out.size, bus.deadline_ms))
    return false;
  // The bus handles messages in order: once it answers a later call, the
  // signal has gone out to those listening for it.
  Reply reply;
  const BusBody none = {};
  return CallBus(bus, "GetId", nullptr, none, reply);
}

bool BusCallAll(SessionBus& bus, const BusMethodCall* calls, int count) {
  if (bus.fd < 0) return false;
  bus.deadline_ms = ConversationDeadline();
  Reply reply;
  return CallAll(bus, calls, count, reply);
}
