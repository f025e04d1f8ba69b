// A settings file of the session's user, rewritten as a careful editor
// does: only a regular file of the user's own that the user may write (the
// user here is the one the program runs as), never through a link but one
// of the user's own to a file of the user's under the home directory (as
// dotfile managers make them), read whole, and replaced by a complete copy
// written beside it, read back, synced and renamed over it. On any doubt
// (a read error, a file that changes meanwhile, one too large, a link, a
// file with a second name, a FIFO, a file read-only or of someone else's)
// nothing is changed. A lock file and the new copy are removed if the
// program is ended meanwhile; a copy whose writer was killed (named with
// its PID and host) is removed by the next rewrite of the file.
#pragma once
#include <stddef.h>

// The new content under construction.
struct SettingsText {
  char* bytes;
  size_t size;
  size_t capacity;
};
// Writes the new content from the old into out (old_size 0 and exists false
// for a file not there yet); false leaves the file as it is.
using SettingsEdit = bool (*)(const char* old_bytes, size_t old_size, bool exists,
                              SettingsText& out, void* context);

struct SettingsRewrite {
  const char* path = nullptr;
  SettingsEdit edit = nullptr;
  void* context = nullptr;
  size_t growth = 1024;  // how many bytes the new content may add to the old
  bool create = true;    // a missing file is made, with new_mode
  unsigned new_mode = 0600;
  // path.lock held meanwhile, made and given up as Qt's QLockFile does (a
  // lock of a process that is gone taken over); a lock that stays held
  // past a short wait leaves the file as it is.
  bool lock = false;
};

// True when the file holds the new content (written, or already so).
bool RewriteSettingsFile(const SettingsRewrite& rewrite);

// A file read whole for its settings only (links followed, no FIFO or
// device, at most kMaxSettingsFile bytes), into a buffer to free(); false
// when it is missing (exists false) or on any doubt.
bool ReadSettingsFile(const char* path, char** bytes, size_t* size, bool* exists);

// $XDG_CONFIG_HOME/relative (an absolute XDG_CONFIG_HOME only), or
// $HOME/.config/relative; false if it does not fit or HOME is unset.
bool UserConfigPath(char* out, size_t size, const char* relative);

// The largest file read; a larger one is left as it is.
constexpr size_t kMaxSettingsFile = 1 << 20;
