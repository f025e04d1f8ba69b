// Files through DOS (INT 21h). DOS knows "CON" itself: its writes go
// through the console driver to the BIOS cursor the screen code uses.
#include "../../dos/dos_calls.h"
#include "../os_files.h"
#include "dos_break.h"

namespace {

constexpr uint16_t kTooManyOpen = 4;

// DOS wants the name with a NUL at the end.
struct Name {
  char ch[256];
};

Name Terminated(const Text& text) {
  Name name;
  for (int i = 0; i < text.length; ++i) name.ch[i] = text.ch[i];
  name.ch[text.length] = '\0';
  return name;
}

// AX is the handle or count, or the error code when the carry flag is set.
uint16_t Result(uint16_t ax, bool failed, uint16_t& value) {
  if (!failed) value = ax;
  return DosErrorCode(failed, ax);
}

// INT 21h AH=3Dh: open an existing file, read only.
uint16_t DosOpen(const char* name, uint16_t& handle) {
  uint16_t ax = 0x3D00;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "d"(name) : "memory");
  return Result(ax, failed, handle);
}

// INT 21h AH=3Ch: create or truncate, normal attributes.
uint16_t DosCreate(const char* name, uint16_t& handle) {
  uint16_t ax = 0x3C00;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "c"(0), "d"(name) : "memory");
  return Result(ax, failed, handle);
}

// INT 21h AH=3Fh: read; AX is the count read.
uint16_t DosRead(uint16_t handle, uint8_t* buffer, uint16_t size, uint16_t& got) {
  uint16_t ax = 0x3F00;
  bool failed;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(failed)
               : "b"(handle), "c"(size), "d"(buffer)
               : "memory");
  return Result(ax, failed, got);
}

// INT 21h AH=40h: write; AX is the count written.
uint16_t DosWrite(uint16_t handle, const uint8_t* buffer, uint16_t size, uint16_t& written) {
  uint16_t ax = 0x4000;
  bool failed;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(failed)
               : "b"(handle), "c"(size), "d"(buffer)
               : "memory");
  return Result(ax, failed, written);
}

// INT 21h AX=4400h: bit 7 of DX says the handle is a character device.
bool DosIsDevice(uint16_t handle) {
  uint16_t ax = 0x4400, dx = 0;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "=d"(dx), "=@ccc"(failed) : "b"(handle) : "memory");
  return !failed && (dx & 0x80) != 0;
}

}  // namespace

uint16_t OsOpenRead(const Text& name, OsHandle& handle) {
  const Name n = Terminated(name);
  uint16_t h = 0;
  const uint16_t code = DosOpen(n.ch, h);
  if (code == 0) handle = static_cast<OsHandle>(h);
  return code;
}

uint16_t OsCreate(const Text& name, OsHandle& handle) {
  // A file DOS's break could not remove is not made at all.
  if (!DosBreakHasRoom()) return kTooManyOpen;
  const Name n = Terminated(name);
  uint16_t h = 0;
  const uint16_t code = DosCreate(n.ch, h);
  if (code != 0) return code;
  // Marked at once: a break may come in the very next call.
  DosBreakRemoveOnBreak(h, n.ch);
  if (DosIsDevice(h)) DosBreakUnmark(h);
  handle = static_cast<OsHandle>(h);
  return 0;
}

uint16_t OsRead(OsHandle handle, uint8_t* buffer, uint16_t size, uint16_t& got) {
  got = 0;
  return DosRead(static_cast<uint16_t>(handle), buffer, size, got);
}

uint16_t OsWrite(OsHandle handle, const uint8_t* buffer, uint16_t size) {
  // A write of nothing would truncate the file in DOS.
  if (size == 0) return 0;
  uint16_t written = 0;
  const uint16_t h = static_cast<uint16_t>(handle);
  uint16_t code = DosWrite(h, buffer, size, written);
  // Only a disk can be full; the console device may take less at once.
  if (code == 0 && written < size && !DosIsDevice(h)) code = kDiskFull;
  if (code != 0) DosBreakWriteFailed(h);
  return code;
}

uint16_t OsClose(OsHandle handle) {
  const uint16_t h = static_cast<uint16_t>(handle);
  const uint16_t code = DosCloseHandle(h);
  DosBreakClosed(h, code == 0);
  return code;
}

uint16_t OsDelete(const Text& name) {
  const Name n = Terminated(name);
  const uint16_t code = DosDeleteFile(n.ch);
  DosBreakKeep(n.ch);
  return code;
}
