// One compiled terminfo entry (either format, 16- or 32-bit numbers), read
// as ncurses reads it: what it says of the three strings the screen sends.
// A pure function of the entry's bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

// A string is absent, or the very form the screen sends (ANSI: CSI row ;
// column H, CSI 2J and CSI H, CSI 1 ; 25 r), or some other form.
enum class StringForm : uint8_t { kAbsent, kAnsi, kOther };

struct TerminfoScreen {
  bool known;                       // false: ncurses would not read the entry
  StringForm cursor_address;        // cup
  StringForm clear_screen;          // clear
  StringForm change_scroll_region;  // csr
};

TerminfoScreen ReadTerminfoEntry(const uint8_t* entry, size_t size);

// The largest part of a file ncurses reads as an entry.
constexpr size_t kTerminfoReadLimit = 32769;

// A quick dump of an entry ("hex:1A01..." or "b64:GgEN..."), which ncurses
// takes in place of a directory, decoded into out (room for
// kTerminfoReadLimit bytes): the length ncurses reads of it, or 0 for none.
size_t DecodeQuickDump(const char* s, uint8_t* out);
// Whether name is one of the entry's names (the fields of its names
// section, between the |s, as ncurses reads them). For a known entry.
bool TerminfoEntryNamed(const uint8_t* entry, size_t size, const char* name);
