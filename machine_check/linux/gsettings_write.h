// GSettings keys written through libgio loaded at run time, as a desktop's
// own settings panel writes them; the desktop's daemon or compositor
// follows them live.
#pragma once

struct GSettingsKey {
  const char* name;
  char type;  // 'b', 'i' or 'u', as the schema declares the key
  int value;
};

// Sets every key of the schema, or none when the schema or one of the keys
// is not installed; true once they have reached the settings backend.
bool WriteGSettings(const char* schema, const GSettingsKey* keys, int count);
