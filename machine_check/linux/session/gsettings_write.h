// GSettings keys written through libgio, in a child process killed at a
// deadline: GLib's g_settings_sync() waits for dconf's writer without one,
// and its worker threads would otherwise live in the program.
#pragma once
#include <stdint.h>

struct GSettingsValue {
  const char* key;
  char type;  // 'b' boolean, 'u' uint32, 'i' int32: the key's type in its schema
  long long value;
};

// Sets the keys of the schema, all of them or none, and waits until the
// backend has them; false if the schema or a key is missing, a value is
// refused, or the deadline (NowMs()'s clock) passes first.
bool WriteGSettings(const char* schema, const GSettingsValue* values, int count,
                    int64_t deadline_ms);

// How long a write may take: loading libgio, the bus and dconf's writer.
constexpr int kGSettingsMs = 500;
