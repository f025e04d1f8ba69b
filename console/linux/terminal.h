// What the files of the Linux terminal backend share among themselves; no
// other code includes this.
#pragma once
#include <signal.h>
#include <stddef.h>
#include <termios.h>

#include "screen_model.h"
#include "terminfo_entry.h"

// The controlling terminal, /dev/tty, open from the start to the end.
extern int tty;
// The PC screen the programs write to; the terminal shows its rows 1-25.
extern ScreenModel screen;

// terminal_session.cpp: takes the terminal at start (or ends the program
// with a one-line message and status 1).
void TakeTerminal();

// terminfo.cpp: what the installed terminfo database says of a terminal
// type (nothing known, when ncurses would find no entry for it).
TerminfoScreen ReadTerminfo(const char* term);

// screen_output.cpp: a clear model of the screen; on a taller terminal a
// scroll region of rows 1-25, or without one (with_region false) the top
// 25 rows drawn again whenever the screen scrolls.
void StartScreen(bool taller, bool with_region);
// Writes what the current call produced, in one write; after a stop, the
// whole screen from the model instead.
void FlushScreen();

// signal_safe.cpp: what runs in signal handlers.
extern volatile sig_atomic_t break_requested;   // the Ctrl-Break key was pressed
extern int break_pipe[2];                       // wakes a wait for keys when it is
extern volatile sig_atomic_t writing;           // a screen write is under way
extern volatile sig_atomic_t os_break_noted;    // an OS break came during it
extern volatile sig_atomic_t stop_noted;        // a stop came during it: its signal
extern volatile sig_atomic_t redraw_requested;  // continued after a stop
extern volatile sig_atomic_t resize_noted;      // the terminal's size may have changed
// The modes to give back and to take again, and whether a scroll region
// of rows 1-25 is set on a taller terminal; set by TakeTerminal.
extern struct termios saved_mode;
extern struct termios raw_mode;
extern bool region_set;
// The terminal is smaller than the screen: it shows only the lines that
// say so (screen_output.cpp), and the model alone follows the program.
extern bool too_small;
void NoteTerminalTaken();
// Stops the program (SIGTTIN) while it is not its terminal's foreground
// process group, as a job-control program does. False when it cannot be
// brought there: the kernel dropped the stop (an orphaned process group)
// or the terminal is gone. Runs with every signal blocked.
bool WaitForForeground();
// xterm's "Alt sends Esc" mode (1036), which makes the terminals that
// send Alt as a set eighth bit send Esc before the key instead: saved and
// set while the terminal is ours, put back as it was when it is given back.
constexpr char kAltSendsEscOn[] = "\x1b[?1036s\x1b[?1036h";
constexpr char kAltSendsEscBack[] = "\x1b[?1036r";
// All the handlers, checked.
bool InstallSignalHandlers();
// Esc [ row ; column H, without stdio.
constexpr size_t kCursorPositionMax = 8;
size_t CursorPositionSequence(char* buf, int row, int column);
// The program's own way out: leaves the scroll region, puts the cursor
// where the program left it and gives the terminal its mode back; once,
// whichever way out comes first.
void GiveTerminalBackAtExit();
