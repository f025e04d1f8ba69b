#include "gsettings_write.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "../../console/linux/retry.h"

namespace {

void Dup2(int from, int to) {
  RetryOnEintr([&] { return dup2(from, to); });
}

struct Gio {
  void* (*source_get_default)();
  void* (*source_lookup)(void*, const char*, int);
  int (*schema_has_key)(void*, const char*);
  void (*schema_unref)(void*);
  void* (*settings_new)(const char*);
  int (*set_boolean)(void*, const char*, int);
  int (*set_int)(void*, const char*, int);
  int (*set_uint)(void*, const char*, unsigned);
  void (*sync)();
  void (*object_unref)(void*);
};

template <typename T>
bool Find(void* lib, const char* name, T& function) {
  function = reinterpret_cast<T>(dlsym(lib, name));
  return function != nullptr;
}

// libgio stays loaded: GLib cannot be unloaded, and its threads live on.
bool LoadGio(Gio& g) {
  void* lib = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  return lib != nullptr &&
         Find(lib, "g_settings_schema_source_get_default", g.source_get_default) &&
         Find(lib, "g_settings_schema_source_lookup", g.source_lookup) &&
         Find(lib, "g_settings_schema_has_key", g.schema_has_key) &&
         Find(lib, "g_settings_schema_unref", g.schema_unref) &&
         Find(lib, "g_settings_new", g.settings_new) &&
         Find(lib, "g_settings_set_boolean", g.set_boolean) &&
         Find(lib, "g_settings_set_int", g.set_int) &&
         Find(lib, "g_settings_set_uint", g.set_uint) && Find(lib, "g_settings_sync", g.sync) &&
         Find(lib, "g_object_unref", g.object_unref);
}

// g_settings_new() ends the program on a schema it does not know, and a
// missing key is a critical message: both are checked first.
bool HasKeys(const Gio& g, const char* schema_id, const GSettingsKey* keys, int count) {
  void* source = g.source_get_default();
  if (source == nullptr) return false;
  void* schema = g.source_lookup(source, schema_id, 1);
  if (schema == nullptr) return false;
  bool all = true;
  for (int i = 0; i < count; ++i) all = all && g.schema_has_key(schema, keys[i].name);
  g.schema_unref(schema);
  return all;
}

bool Set(const Gio& g, void* settings, const GSettingsKey& key) {
  switch (key.type) {
    case 'b': return g.set_boolean(settings, key.name, key.value != 0);
    case 'i': return g.set_int(settings, key.name, key.value);
    case 'u':
      return key.value >= 0 && g.set_uint(settings, key.name, static_cast<unsigned>(key.value));
  }
  return false;
}

bool Apply(const Gio& g, const char* schema, const GSettingsKey* keys, int count) {
  if (!HasKeys(g, schema, keys, count)) return false;
  void* settings = g.settings_new(schema);
  if (settings == nullptr) return false;
  bool done = true;
  for (int i = 0; i < count && done; ++i) done = Set(g, settings, keys[i]);
  g.sync();  // the writes have reached dconf when this returns
  g.object_unref(settings);
  return done;
}

}  // namespace

bool WriteGSettings(const char* schema, const GSettingsKey* keys, int count) {
  static Gio gio;
  static const bool loaded = LoadGio(gio);
  if (!loaded) return false;
  // GLib's worker threads start here and keep the signal mask they start
  // with: blocked, so that the terminal's signals still reach this thread.
  // GLib's own warnings would land on the screen: standard error goes to
  // /dev/null meanwhile.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  const int saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_stderr >= 0 && null >= 0) Dup2(null, 2);
  const bool done = Apply(gio, schema, keys, count);
  if (saved_stderr >= 0) {
    Dup2(saved_stderr, 2);
    close(saved_stderr);
  }
  if (null >= 0) close(null);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return done;
}
