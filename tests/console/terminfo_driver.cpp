// What the terminal backend reads in the terminfo database, for scripts:
// one line for each type named on the command line, "unknown", or the
// form of each string the screen sends ("cup=ansi clear=other csr=absent").
#include <cstdio>

#include "console/linux/terminal.h"

namespace {

const char* Name(StringForm f) {
  return f == StringForm::kAnsi ? "ansi" : f == StringForm::kOther ? "other" : "absent";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const TerminfoScreen t = ReadTerminfo(argv[i]);
    if (!t.known)
      puts("unknown");
    else
      printf("cup=%s clear=%s csr=%s\n", Name(t.cursor_address), Name(t.clear_screen),
             Name(t.change_scroll_region));
  }
  return 0;
}
