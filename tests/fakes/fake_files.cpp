/*
 * Carries out the Os file calls on a map of named files and a list of open handles, both held in
 * one global that tests set up and inspect. Apart from console writes, each call passes through
 * Planned, which counts and logs it and may replace it with an error before any file changes. Open
 * and create yield an index into the list, through which reads, writes and closes find their file
 * again. State lasts until ResetFakeFiles, so without it one test's files and planned failures
 * reach the next.
 */
#include "fake_files.h"

#include <algorithm>

#include "console/platform_console.h"

FakeFiles fake_files;

namespace {

constexpr uint16_t kNotFound = 2;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kBadHandle = 6;

std::string NameOf(const Text& name) { return std::string(name.ch, name.length); }

// Ignores case, so "con" matches, but only as the whole name: "CON.TXT" is a file.
bool IsConsole(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper == "CON";
}

const char* OpName(FileOp op) {
  switch (op) {
    case FileOp::kOpenRead: return "open";
    case FileOp::kCreate: return "create";
    case FileOp::kRead: return "read";
    case FileOp::kWrite: return "write";
    case FileOp::kClose: return "close";
    case FileOp::kDelete: return "delete";
  }
  return "?";
}

// Counts the operation and says whether it is to fail, and with what.
uint16_t Planned(FileOp op, const std::string& name) {
  // Counted and logged before the outcome is chosen, so a failed call takes a number too. With
  // fail_at 3, calls 1 and 2 pass and call 3 fails; fail_onwards extends that to 4 and up.
  const int n = ++fake_files.operations;
  fake_files.log.push_back(std::string(OpName(op)) + " " + name);
  if (fake_files.fail_at > 0 &&
      (n == fake_files.fail_at || (fake_files.fail_onwards && n > fake_files.fail_at)))
    return fake_files.fail_code;
  if (fake_files.fail) return fake_files.fail(op, name);
  return 0;
}

FakeOpen* Handle(OsHandle handle) {
  if (handle < 0 || static_cast<size_t>(handle) >= fake_files.handles.size()) return nullptr;
  FakeOpen& h = fake_files.handles[handle];
  return h.open ? &h : nullptr;
}

// Closed slots are not reused, so an old handle stays invalid instead of reaching a later file.
OsHandle NewHandle(const FakeOpen& h) {
  fake_files.handles.push_back(h);
  fake_files.handles.back().open = true;
  return static_cast<OsHandle>(fake_files.handles.size() - 1);
}

}  // namespace

void ResetFakeFiles() { fake_files = FakeFiles(); }

const std::string* FakeFileData(const std::string& name) {
  auto it = fake_files.files.find(name);
  if (it == fake_files.files.end() || it->second.directory) return nullptr;
  return &it->second.data;
}

uint16_t OsOpenRead(const Text& text, OsHandle& handle) {
  const std::string name = NameOf(text);
  if (const uint16_t code = Planned(FileOp::kOpenRead, name)) return code;
  FakeOpen h;
  h.name = name;
  h.console = IsConsole(name);
  if (!h.console) {
    auto it = fake_files.files.find(name);
    if (it == fake_files.files.end()) return kNotFound;
    if (it->second.directory) return kAccessDenied;
  }
  handle = NewHandle(h);
  return 0;
}

uint16_t OsCreate(const Text& text, OsHandle& handle) {
  const std::string name = NameOf(text);
  if (const uint16_t code = Planned(FileOp::kCreate, name)) return code;
  FakeOpen h;
  h.name = name;
  h.console = IsConsole(name);
  h.output = true;
  if (!h.console) {
    // Indexing adds an empty file under a new name; an existing one is emptied below.
    FakeFile& f = fake_files.files[name];
    if (f.directory) return kAccessDenied;
    f.data.clear();
  }
  handle = NewHandle(h);
  return 0;
}

uint16_t OsRead(OsHandle handle, uint8_t* buffer, uint16_t size, uint16_t& got) {
  got = 0;
  FakeOpen* h = Handle(handle);
  if (const uint16_t code = Planned(FileOp::kRead, h ? h->name : "?")) return code;
  if (h == nullptr || h->output || h->console) return kBadHandle;
  const std::string* data = FakeFileData(h->name);
  if (data == nullptr) return kBadHandle;
  // Clamping the position keeps the subtraction from wrapping when the file was emptied after
  // being read. A 300-byte file read 128 bytes at a time gives 128, 128, 44 and then 0, which is
  // success, not an error.
  const size_t n = std::min<size_t>(size, data->size() - std::min(h->position, data->size()));
  std::copy_n(data->data() + h->position, n, buffer);
  h->position += n;
  got = static_cast<uint16_t>(n);
  return 0;
}

uint16_t OsWrite(OsHandle handle, const uint8_t* buffer, uint16_t size) {
  FakeOpen* h = Handle(handle);
  // Screen output leaves before Planned, so it neither shifts the operation numbers nor enters the
  // log.
  if (h != nullptr && h->console) {
    if (fake_files.console_writes_fail) return kAccessDenied;
    PlatformWriteScreen(buffer, size);
    return 0;
  }
  if (const uint16_t code = Planned(FileOp::kWrite, h ? h->name : "?")) return code;
  if (h == nullptr || !h->output) return kBadHandle;
  std::string& data = fake_files.files[h->name].data;
  // With 100 bytes free, a write of 128 stores 100, leaves 0 free and returns kDiskFull.
  const uint64_t fits = std::min<uint64_t>(size, fake_files.free_space);
  data.append(reinterpret_cast<const char*>(buffer), fits);
  fake_files.free_space -= fits;
  return fits < size ? kDiskFull : 0;
}

uint16_t OsClose(OsHandle handle) {
  FakeOpen* h = Handle(handle);
  if (const uint16_t code = Planned(FileOp::kClose, h ? h->name : "?")) {
    if (h) h->open = false;  // DOS frees the handle even when the close fails
    return code;
  }
  if (h == nullptr) return kBadHandle;
  h->open = false;
  return 0;
}

uint16_t OsDelete(const Text& text) {
  const std::string name = NameOf(text);
  if (const uint16_t code = Planned(FileOp::kDelete, name)) return code;
  auto it = fake_files.files.find(name);
  if (it == fake_files.files.end()) return kNotFound;
  if (it->second.directory) return kAccessDenied;
  fake_files.files.erase(it);
  return 0;
}
