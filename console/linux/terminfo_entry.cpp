// A compiled entry read step by step as ncurses' own reader does, so that
// an entry it refuses is unknown here too, and a string it drops (one no
// NUL ends inside the string table) is absent here too.
#include "terminfo_entry.h"

#include <string.h>

namespace {

// Indexes in an entry's table of strings.
constexpr int kChangeScrollRegion = 3, kClearScreen = 5, kClearToEnd = 7, kCursorAddress = 10,
              kCursorHome = 12;
// Magic numbers: numbers of 16 bits, and of 32 bits.
constexpr int kMagic16 = 0432, kMagic32 = 01036;
// The sizes ncurses allows.
constexpr int kMaxNames = 512;
constexpr int kMaxEntry16 = 4096, kMaxEntry32 = 32768;

int Short(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The entry's bytes, taken in order; a take past the end takes what is left.
struct Cursor {
  const uint8_t* bytes;
  size_t size;
  size_t at;
  // Takes n bytes; true when all n were there.
  bool Take(size_t n) {
    const size_t left = size - at;
    at += n < left ? n : left;
    return n <= left;
  }
  void EvenBoundary(long value) {
    if (value % 2 != 0) Take(1);
  }
};

// The string at offset in a table of size bytes, or nothing: absent,
// cancelled, outside the table, or with no NUL before its end.
const char* StringAt(int offset, const uint8_t* table, int size) {
  if (offset < 0 || offset >= size) return nullptr;
  const void* nul = memchr(table + offset, '\0', static_cast<size_t>(size - offset));
  return nul != nullptr ? reinterpret_cast<const char*>(table + offset) : nullptr;
}

// The string as the terminal gets it, without its padding ($<5>, $<2*/>),
// which only delays: taken apart as ncurses' tputs does. False when it
// does not fit in out.
bool WithoutPadding(const char* s, char* out, size_t room) {
  size_t n = 0;
  while (*s != '\0') {
    if (s[0] == '$' && s[1] == '<' && (IsDigit(s[2]) || s[2] == '.') && strchr(s + 2, '>')) {
      s += 2;
      while (IsDigit(*s)) ++s;
      if (*s == '.') {
        ++s;
        while (IsDigit(*s)) ++s;
      }
      while (*s == '*' || *s == '/') ++s;
      if (*s != '\0') ++s;  // the '>', or what stands in its place
      continue;
    }
    if (n + 1 >= room) return false;
    out[n++] = *s++;
  }
  out[n] = '\0';
  return true;
}

bool OneOf(const char* s, const char* const* forms, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (strcmp(s, forms[i]) == 0) return true;
  return false;
}

// Parameters counted from 1 (%i, once however often it comes before them),
// row then column, in decimal with no width; CSI as Esc [ or as the one
// byte 9Bh; final is the sequence's last byte.
StringForm ParameterForm(const char* s, char final) {
  char bare[64];
  size_t n = 0;
  bool counted_from_1 = false, parameters = false;
  for (; *s != '\0' && n + 2 < sizeof bare; ++s) {
    if (s[0] == '%' && s[1] == 'i' && !parameters) {
      counted_from_1 = true;
      ++s;
      continue;
    }
    if (s[0] == '%' && s[1] == 'p') parameters = true;
    if (s[0] == '%' && s[1] != '\0') bare[n++] = *s++;  // %% is no %i
    bare[n++] = *s;
  }
  if (*s != '\0' || !counted_from_1) return StringForm::kOther;
  bare[n] = '\0';
  const char forms[2][16] = {
      {'\x1b', '[', '%', 'p', '1', '%', 'd', ';', '%', 'p', '2', '%', 'd', final},
      {'\x9b', '%', 'p', '1', '%', 'd', ';', '%', 'p', '2', '%', 'd', final}};
  return strcmp(bare, forms[0]) == 0 || strcmp(bare, forms[1]) == 0 ? StringForm::kAnsi
                                                                    : StringForm::kOther;
}

StringForm CursorAddressForm(const char* s) { return ParameterForm(s, 'H'); }
StringForm ScrollRegionForm(const char* s) { return ParameterForm(s, 'r'); }

// One control sequence: CSI, parameters, final byte; its length, or 0.
size_t Sequence(const char* s, char* params, size_t room, char* final) {
  size_t at;
  if (s[0] == '\x1b' && s[1] == '[')
    at = 2;
  else if (s[0] == '\x9b')
    at = 1;
  else
    return 0;
  const size_t len = strspn(s + at, "0123456789;");
  if (len >= room || s[at + len] == '\0') return 0;
  memcpy(params, s + at, len);
  params[len] = '\0';
  *final = s[at + len];
  return at + len + 1;
}

// Home and erase the whole screen, in either order, or erase alone (the
// screen sends its own home); home then erase below is the same.
StringForm ClearForm(const char* s) {
  enum Kind { kHome, kEraseAll, kEraseBelow, kElse };
  Kind kinds[2];
  int count = 0;
  while (*s != '\0') {
    char params[8];
    char final;
    const size_t n = Sequence(s, params, sizeof params, &final);
    if (n == 0 || count == 2) return StringForm::kOther;
    s += n;
    const char* const home[] = {"", ";", "1;1"};
    const char* const below[] = {"", "0"};
    Kind kind = kElse;
    if (final == 'H' && OneOf(params, home, 3))
      kind = kHome;
    else if (final == 'J' && strcmp(params, "2") == 0)
      kind = kEraseAll;
    else if (final == 'J' && OneOf(params, below, 2))
      kind = kEraseBelow;
    kinds[count++] = kind;
  }
  const bool ansi =
      (count == 1 && kinds[0] == kEraseAll) ||
      (count == 2 && kinds[0] == kHome && (kinds[1] == kEraseAll || kinds[1] == kEraseBelow)) ||
      (count == 2 && kinds[0] == kEraseAll && kinds[1] == kHome);
  return ansi ? StringForm::kAnsi : StringForm::kOther;
}

// The string without its padding, in a buffer of room bytes; nothing for
// one too long for any of the forms.
const char* Bare(const char* s, char* out, size_t room) {
  return s != nullptr && WithoutPadding(s, out, room) ? out : nullptr;
}

StringForm FormOf(const char* s, StringForm (*form)(const char*)) {
  if (s == nullptr) return StringForm::kAbsent;
  char bare[64];
  return Bare(s, bare, sizeof bare) != nullptr ? form(bare) : StringForm::kOther;
}

// Clearing as the screen does it: the entry's clear, or else its home and
// its clear to the end of the screen, one after the other.
StringForm ClearingForm(const char* clear, const char* home, const char* to_end) {
  const StringForm form = FormOf(clear, ClearForm);
  if (form == StringForm::kAnsi || home == nullptr || to_end == nullptr) return form;
  char both[64], second[64];
  if (Bare(home, both, sizeof both) == nullptr || Bare(to_end, second, sizeof second) == nullptr)
    return StringForm::kOther;
  const size_t first = strlen(both), rest = strlen(second);
  if (first + rest >= sizeof both) return StringForm::kOther;
  memcpy(both + first, second, rest + 1);
  return ClearForm(both);
}

// The extended part (names of the entry's own capabilities) after the
// standard one: the screen needs nothing of it, but ncurses refuses the
// whole entry when it is damaged.
bool ExtendedPartReads(Cursor& c, int max_entry, int number_size) {
  const uint8_t* header = c.bytes + c.at;
  if (!c.Take(10)) return true;  // none
  bool any = false;
  for (int i = 0; i < 5; ++i) any = any || Short(header + 2 * static_cast<size_t>(i)) > 0;
  if (!any) return true;  // none
  const int bools = Short(header), numbers = Short(header + 2), strings = Short(header + 4),
            usage = Short(header + 6), table = Short(header + 8);
  const int names = bools + numbers + strings;
  if (names >= max_entry / 2 || usage >= max_entry || table >= max_entry || bools < 0 ||
      numbers < 0 || strings < 0 || usage < 0 || table < 0)
    return false;
  if (bools != 0 && !c.Take(static_cast<size_t>(bools))) return false;
  c.EvenBoundary(bools);
  if (numbers != 0 && !c.Take(static_cast<size_t>(numbers) * number_size)) return false;
  if (strings + names >= max_entry / 2) return false;
  if (strings + names != 0 && !c.Take(2 * static_cast<size_t>(strings + names))) return false;
  return table == 0 || c.Take(static_cast<size_t>(table));
}

}  // namespace

TerminfoScreen ReadTerminfoEntry(const uint8_t* entry, size_t size) {
  TerminfoScreen none = {false, StringForm::kAbsent, StringForm::kAbsent, StringForm::kAbsent};
  if (size > kTerminfoReadLimit) size = kTerminfoReadLimit;
  Cursor c = {entry, size, 0};
  if (!c.Take(12)) return none;
  const int magic = Short(entry);
  if (magic != kMagic16 && magic != kMagic32) return none;
  const int number_size = magic == kMagic32 ? 4 : 2;
  const int max_entry = magic == kMagic32 ? kMaxEntry32 : kMaxEntry16;
  const int names = Short(entry + 2), bools = Short(entry + 4), numbers = Short(entry + 6),
            strings = Short(entry + 8), table_size = Short(entry + 10);
  if (names < 0 || bools < 0 || numbers < 0 || strings < 0 || table_size < 0 ||
      strings * 2 >= max_entry)
    return none;
  // Names beyond the first 512 bytes are read as what follows them; a cut
  // names section is no fault.
  c.Take(static_cast<size_t>(names < kMaxNames ? names : kMaxNames));
  if (!c.Take(static_cast<size_t>(bools))) return none;
  c.EvenBoundary(static_cast<long>(names) + bools);
  if (!c.Take(static_cast<size_t>(numbers) * number_size)) return none;
  const char *cup = nullptr, *clear = nullptr, *csr = nullptr, *home = nullptr, *to_end = nullptr;
  if (strings != 0) {
    const uint8_t* offsets = entry + c.at;
    if (!c.Take(2 * static_cast<size_t>(strings))) return none;
    const uint8_t* table = entry + c.at;
    if (!c.Take(static_cast<size_t>(table_size))) return none;
    auto string = [&](int index) {
      return index < strings
                 ? StringAt(Short(offsets + 2 * static_cast<size_t>(index)), table, table_size)
                 : nullptr;
    };
    cup = string(kCursorAddress);
    clear = string(kClearScreen);
    csr = string(kChangeScrollRegion);
    home = string(kCursorHome);
    to_end = string(kClearToEnd);
  }
  c.EvenBoundary(table_size);
  if (!ExtendedPartReads(c, max_entry, number_size)) return none;
  return {true, FormOf(cup, CursorAddressForm), ClearingForm(clear, home, to_end),
          FormOf(csr, ScrollRegionForm)};
}

namespace {

// Four characters of base64 (the URL-safe alphabet or the other): their
// values in bits (64 for '='), and how many bytes ncurses counts for
// them, or -1 for a character of neither.
int Base64Group(const char*& s, int bits[4]) {
  int count = 3;
  for (int j = 0; j < 4; ++j) {
    const char c = *s++;
    if (c >= 'A' && c <= 'Z')
      bits[j] = c - 'A';
    else if (c >= 'a' && c <= 'z')
      bits[j] = 26 + (c - 'a');
    else if (c >= '0' && c <= '9')
      bits[j] = 52 + (c - '0');
    else if (c == '-' || c == '+')
      bits[j] = 62;
    else if (c == '_' || c == '/')
      bits[j] = 63;
    else if (c == '=') {
      bits[j] = 64;
      --count;
    } else
      return -1;  // the NUL too: nothing is read past it
  }
  return count;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr size_t kMaxQuickDump = 32768;

}  // namespace

size_t DecodeQuickDump(const char* s, uint8_t* out) {
  size_t written = 0;
  if (strncmp(s, "b64:", 4) == 0) {
    size_t counted = 0;
    for (s += 4; *s != '\0';) {
      int bits[4];
      const int count = Base64Group(s, bits);
      if (count < 0 || static_cast<size_t>(count) + written >= kMaxQuickDump) return 0;
      counted += static_cast<size_t>(count);
      out[written++] = static_cast<uint8_t>(bits[0] << 2 | bits[1] >> 4);
      if (bits[2] < 64) {
        out[written++] = static_cast<uint8_t>(bits[1] << 4 | bits[2] >> 2);
        if (bits[3] < 64) out[written++] = static_cast<uint8_t>(bits[2] << 6 | bits[3]);
      }
    }
    return counted;
  }
  if (strncmp(s, "hex:", 4) == 0) {
    for (s += 4; *s != '\0'; s += 2) {
      const int high = HexDigit(s[0]);
      const int low = high < 0 ? -1 : HexDigit(s[1]);
      if (low < 0 || written >= kMaxQuickDump) return 0;
      out[written++] = static_cast<uint8_t>(high << 4 | low);
    }
    return written;
  }
  return 0;
}

bool TerminfoEntryNamed(const uint8_t* entry, size_t size, const char* name) {
  if (size < 12) return false;
  size_t length = static_cast<size_t>(Short(entry + 2));
  if (length > static_cast<size_t>(kMaxNames)) length = kMaxNames;
  if (length > size - 12) length = size - 12;
  const char* names = reinterpret_cast<const char*>(entry + 12);
  const void* nul = memchr(names, '\0', length);
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - names);
  const size_t want = strlen(name);
  for (size_t at = 0; at <= length;) {
    const void* bar = memchr(names + at, '|', length - at);
    const size_t end =
        bar != nullptr ? static_cast<size_t>(static_cast<const char*>(bar) - names) : length;
    if (end - at == want && memcmp(names + at, name, want) == 0) return true;
    at = end + 1;
  }
  return false;
}
