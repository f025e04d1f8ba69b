// CONPROBE: a test helper on the DOS console backend. Writes what the
// screen rules name (wrap after column 80, scroll from row 25, CR, LF, BS,
// BEL, a drawn tab), tries cursor moves off the screen, and writes through
// the console device "CON" between screen writes, then exits with 7. The
// DOSBox test reads the screen and the cursor it leaves.
#include "../../console/console.h"
#include "../../console/os_files.h"

void ProgramMain() {
  ClearScreen();
  Text long_row;
  TextClear(long_row);
  for (int i = 0; i < 85; ++i) TextAppendChar(long_row, 'A');
  WriteText(long_row);  // 80 on row 1, 5 on row 2
  WriteText("\t|\r\b\bxy\bZ\nL");
  MoveCursor(0, 5);
  MoveCursor(81, 1);
  MoveCursor(1, 26);
  WriteText("M");  // still after the L
  MoveCursor(80, 25);
  WriteText("E");  // column 80 of row 25: the screen scrolls up
  OsHandle con;
  if (OsCreate(MakeText("con"), con) == 0) OsWrite(con, reinterpret_cast<const uint8_t*>("con"), 3);
  WriteText("+\a");
  ExitProgram(7);
}
