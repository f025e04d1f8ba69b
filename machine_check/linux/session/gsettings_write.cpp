/*
 * Writes a group of GSettings keys through libgio, which is loaded at run time inside a child
 * process. WriteGSettings packs its arguments into a Request and hands it to RunInChild; the child
 * resolves the functions, checks the schema and keys, sets the values as one delayed change,
 * applies it and syncs. The outcome comes back only as Write's bool, and the one deadline covers
 * the whole sequence, loading included.
 */
#include "gsettings_write.h"

#include <dlfcn.h>

#include "child_process.h"

namespace {

// Objects are void* and gboolean is int here, so no GLib header is needed to build.
struct Gio {
  void* (*source_get_default)();
  void* (*source_lookup)(void*, const char*, int);
  int (*schema_has_key)(void*, const char*);
  void (*schema_unref)(void*);
  void* (*settings_new)(const char*);
  int (*set_boolean)(void*, const char*, int);
  int (*set_uint)(void*, const char*, unsigned);
  int (*set_int)(void*, const char*, int);
  void (*delay)(void*);
  void (*apply)(void*);
  void (*sync)();
  void (*object_unref)(void*);
};

// T is deduced from the field passed in, so each symbol is cast to the signature Gio declares for
// it.
template <typename T>
bool Find(void* lib, const char* name, T& function) {
  function = reinterpret_cast<T>(dlsym(lib, name));
  return function != nullptr;
}

bool LoadGio(Gio& g) {
  // The handle is not closed on success, because the pointers in g lead into the library until the
  // child ends.
  void* lib = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  return lib != nullptr &&
         Find(lib, "g_settings_schema_source_get_default", g.source_get_default) &&
         Find(lib, "g_settings_schema_source_lookup", g.source_lookup) &&
         Find(lib, "g_settings_schema_has_key", g.schema_has_key) &&
         Find(lib, "g_settings_schema_unref", g.schema_unref) &&
         Find(lib, "g_settings_new", g.settings_new) &&
         Find(lib, "g_settings_set_boolean", g.set_boolean) &&
         Find(lib, "g_settings_set_uint", g.set_uint) &&
         Find(lib, "g_settings_set_int", g.set_int) && Find(lib, "g_settings_delay", g.delay) &&
         Find(lib, "g_settings_apply", g.apply) && Find(lib, "g_settings_sync", g.sync) &&
         Find(lib, "g_object_unref", g.object_unref);
}

struct Request {
  const char* schema;
  const GSettingsValue* values;
  int count;
};

// g_settings_new() ends the process on a schema it does not know, and a
// missing key is a critical message: both are checked first.
bool HasKeys(const Gio& g, const Request& r) {
  void* source = g.source_get_default();
  if (source == nullptr) return false;
  // The 1 makes the lookup recursive, so parent sources are searched too; the reference it returns
  // is released below.
  void* schema = g.source_lookup(source, r.schema, 1);
  if (schema == nullptr) return false;
  bool keys = true;
  for (int i = 0; i < r.count; ++i) keys = keys && g.schema_has_key(schema, r.values[i].key);
  g.schema_unref(schema);
  return keys;
}

// In the child: the keys in one change, then the wait for the backend.
bool Write(void* context) {
  const Request& r = *static_cast<const Request*>(context);
  Gio g;
  if (!LoadGio(g) || !HasKeys(g, r)) return false;
  void* settings = g.settings_new(r.schema);
  if (settings == nullptr) return false;
  g.delay(settings);  // all keys reach the backend together
  bool done = true;
  // The first refused value ends the loop; apply is then skipped, and the values already set are
  // dropped with the settings object.
  for (int i = 0; i < r.count && done; ++i) {
    const GSettingsValue& v = r.values[i];
    if (v.type == 'b')
      done = g.set_boolean(settings, v.key, v.value != 0) != 0;
    else if (v.type == 'u')
      done = g.set_uint(settings, v.key, static_cast<unsigned>(v.value)) != 0;
    else if (v.type == 'i')
      done = g.set_int(settings, v.key, static_cast<int>(v.value)) != 0;
    else
      done = false;
  }
  if (done) g.apply(settings);
  g.sync();  // the writes have reached the backend when this returns
  g.object_unref(settings);
  return done;
}

}  // namespace

bool WriteGSettings(const char* schema, const GSettingsValue* values, int count,
                    int64_t deadline_ms) {
  Request r = {schema, values, count};
  // r can live on this stack: the child works on its forked copy.
  return RunInChild(Write, &r, deadline_ms);
}
