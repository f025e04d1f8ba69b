// GNOME (mutter): the GSettings keys its settings panel writes, through
// libgio loaded at run time; mutter passes them on to Wayland clients.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "../../console/linux/retry.h"
#include "repeat_services.h"

namespace {

void Dup2(int from, int to) {
  RetryOnEintr([&] { return dup2(from, to); });
}

constexpr char kSchema[] = "org.gnome.desktop.peripherals.keyboard";

struct Gio {
  void* (*source_get_default)();
  void* (*source_lookup)(void*, const char*, int);
  int (*schema_has_key)(void*, const char*);
  void (*schema_unref)(void*);
  void* (*settings_new)(const char*);
  int (*set_boolean)(void*, const char*, int);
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
         Find(lib, "g_settings_set_uint", g.set_uint) && Find(lib, "g_settings_sync", g.sync) &&
         Find(lib, "g_object_unref", g.object_unref);
}

// g_settings_new() ends the program on a schema it does not know, and a
// missing key is a critical message: both are checked first.
bool HasSchema(const Gio& g) {
  void* source = g.source_get_default();
  if (source == nullptr) return false;
  void* schema = g.source_lookup(source, kSchema, 1);
  if (schema == nullptr) return false;
  const bool keys = g.schema_has_key(schema, "repeat") && g.schema_has_key(schema, "delay") &&
                    g.schema_has_key(schema, "repeat-interval");
  g.schema_unref(schema);
  return keys;
}

bool Apply(const Gio& g, const RepeatSetting& setting) {
  if (!HasSchema(g)) return false;
  void* settings = g.settings_new(kSchema);
  if (settings == nullptr) return false;
  const bool done =
      g.set_boolean(settings, "repeat", 1) &&
      g.set_uint(settings, "delay", static_cast<unsigned>(setting.delay_ms)) &&
      g.set_uint(settings, "repeat-interval", static_cast<unsigned>(setting.interval_ms));
  g.sync();  // the writes have reached dconf when this returns
  g.object_unref(settings);
  return done;
}

// Loaded on the first call, without a function-local static: its guard
// would bring in the C++ runtime library for one flag.
Gio gio;
enum class Load { kNotTried, kLoaded, kFailed } load = Load::kNotTried;

}  // namespace

bool SetGnomeRepeat(const RepeatSetting& setting) {
  if (load == Load::kNotTried) load = LoadGio(gio) ? Load::kLoaded : Load::kFailed;
  if (load != Load::kLoaded) return false;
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
  const bool done = Apply(gio, setting);
  if (saved_stderr >= 0) {
    Dup2(saved_stderr, 2);
    close(saved_stderr);
  }
  if (null >= 0) close(null);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return done;
}
