#include "repage.h"

#include "../console/console.h"
#include "../console/text_stream.h"

namespace {

constexpr int kPageLines = 66;
constexpr int kFirstCopied = 4;
constexpr int kLastCopied = 63;

TextStream messages;
TextStream input_document;
TextStream output_document;
// This run created (or emptied) NIMBO.60: from here on a failure deletes
// it. A NIMBO.60 that could not be created is not ours to delete.
bool output_created = false;

Text line;
// Wide: more than 32,767 pages still count right.
uint64_t full_pages = 0;
// How many characters the count on the screen takes: the nine spaces
// after "Pages processed:", then each count with its " of 42".
int count_shown = 9;

void Say(const char* text) { WriteStream(messages, text); }

void SayLine(const char* text) {
  WriteStream(messages, text);
  WriteStreamLineEnd(messages);
}

void SayLineEnd() { WriteStreamLineEnd(messages); }

void ShowIntroduction() {
  SayLineEnd();
  SayLine("NIMBO.DOC, as supplied, is formatted at a standard 66 lines per page.  REPAGE");
  SayLine("is a documentation format utility which creates a 60 lines per page version");
  SayLine("of NIMBO.DOC for laser and inkjet printers which require it.  The new file");
  SayLine("will be named NIMBO.60, which requires approximately 125K of free disk space.");
  SayLine("You can print the NIMBO documentation with the supplied PAPYRO.BAT utility.");
  SayLine("Do not continue if you plan to print on a standard 66 lines per page printer.");
  SayLineEnd();
  Say("Continue? [y/N] ");
}

bool Confirmed(const Text& answer) {
  if (answer.length == 0) return false;
  char first = answer.ch[0];
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  return first == 'Y';
}

// Backs up over exactly what the last count wrote (nine characters up to
// 999 pages), so that a wider count never leaves characters behind.
void ShowPageCount() {
  Text text;
  TextClear(text);
  for (int i = 0; i < count_shown; ++i) TextAppendChar(text, 8);
  const uint8_t start = text.length;
  TextAppendNumber(text, full_pages, 3);
  TextAppend(text, " of 42");
  count_shown = text.length - start;
  WriteStream(messages, text);
}

void CopyPages() {
  full_pages = 0;
  count_shown = 9;
  while (!StreamAtEnd(input_document)) {
    for (int page_line = 1; page_line <= kPageLines; ++page_line) {
      if (StreamAtEnd(input_document)) continue;
      ReadStreamLine(input_document, line);
      CheckIo("Error reading NIMBO.DOC");
      // Lines are read from page line 1 on until the document ends, so
      // the 66th completes a page: no count of lines read, no division.
      if (page_line == kPageLines) {
        ++full_pages;
        ShowPageCount();
      }
      if (page_line >= kFirstCopied && page_line <= kLastCopied) {
        WriteStreamLine(output_document, line);
        CheckIo("Error writing NIMBO.60");
      }
    }
  }
}

}  // namespace

void CheckIo(const char* message) {
  const uint16_t code = TakeIoResult();
  if (code == 0) return;
  SayLineEnd();
  Say(message);
  if (code == kDiskFull) Say(", disk full.");
  SayLineEnd();
  SayLineEnd();
  CloseStream(input_document);
  CloseStream(output_document);
  if (output_created) DeleteStream(output_document);
  ExitProgram(1);
}

void ProgramMain() {
  output_created = false;
  // Bound before anything else, so that every way out closes and deletes
  // only what this run opened.
  BindStream(input_document, "NIMBO.DOC");
  BindStream(output_document, "NIMBO.60");
  OpenConsoleDevice(messages);
  ClearScreen();
  ShowIntroduction();
  Text answer;
  ReadKeyboardLine(answer);
  if (!Confirmed(answer)) {
    SayLine("Aborted.");
    ExitProgram(1);
  }
  SayLineEnd();

  OpenStream(input_document);
  CheckIo("NIMBO.DOC not found.");
  CreateStream(output_document);
  CheckIo("Error creating file NIMBO.60");
  output_created = true;

  Say("Pages processed:         ");
  CopyPages();

  SayLine("    Done, NIMBO.60 is ready to print.");
  SayLineEnd();
  CloseStream(input_document);
  CheckIo("Error closing NIMBO.DOC");
  CloseStream(output_document);
  CheckIo("Error closing NIMBO.60");
  ExitProgram(0);
}
