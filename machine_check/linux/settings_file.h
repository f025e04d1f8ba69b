// A settings file of the user's (rc.xml and the like) changed as an editor
// of care changes it: only a regular file of the user's own in a directory
// of the user's own, never through a link, read whole or not at all, and
// replaced by a complete copy written beside it, read back, fsynced and
// renamed over it. On any doubt nothing is changed.
#pragma once
#include <stddef.h>
#include <sys/types.h>

struct SettingsFile {
  int dir_fd = -1;
  char name[64];
  bool exists = false;
  // As read; the file is left alone if any of these changes meanwhile.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec mtime = {};
  mode_t mode = 0600;  // a new file's
  char* bytes = nullptr;
  size_t length = 0;
};

// Opens dir (which must exist) and reads dir/name when it is there; false
// on any doubt: a link, another owner, a file that is not regular, is
// read-only, is linked twice, is larger than max_size, or a read error.
bool ReadSettingsFile(const char* dir, const char* name, size_t max_size, SettingsFile& file);
// Replaces the file by bytes; false, with the file as it was, on any
// failure or when the file changed since it was read.
bool ReplaceSettingsFile(SettingsFile& file, const char* bytes, size_t length);
void CloseSettingsFile(SettingsFile& file);
