/*
 * Checks at the console whether the keyboard's repeat can be sped up: it reads two identification
 * bytes, prints a verdict, then lets the user try both speeds. One file-wide report carries the
 * results from step to step, so identification has to come before the printed verdict. The speed
 * test is the same cursor exercise run twice with a rate change between, steered by key codes that
 * merge plain and extended keys.
 */
#include "keyprobe.h"

#include "../console/console.h"
#include "firmware.h"
#include "hex_byte.h"
#include "machine_report.h"

namespace {

constexpr int16_t kEnter = 13;
constexpr int16_t kCtrlD = 4;
constexpr int16_t kCtrlS = 19;
// Extended keys arrive as 100 plus the scan code: 75 gives 175 here, and 77 gives 177 for the
// right arrow.
constexpr int16_t kLeftArrow = 175;
constexpr int16_t kRightArrow = 177;

constexpr uint8_t kDelay500ms = 1;
constexpr uint8_t kRate30cps = 0x00;
constexpr uint8_t kRate10_9cps = 0x0B;  // the keyboard's power-on rate

MachineReport report;

void Line(const char* text) {
  WriteText(text);
  WriteLineEnd();
}

void ShowStartUpScreen() {
  ClearScreen();
  WriteLineEnd();
  Line("KeyProbe V1.0       Copyright (C) 1992 Quillfeather Software. Freely copyable.");
  WriteLineEnd();
  Line("This program determines if a typematic rate accelerator, such as NIMBO is");
  Line("capable of employing, will work on this computer.  Unfortunately, computer");
  Line("model determination is not entirely precise, and not all models accelerate");
  Line("properly.  Hence, this test.  If this test fails and freezes your keyboard,");
  Line("just reboot the machine.  No permanent harm will be done.");
  WriteLineEnd();
}

void ShowReport() {
  WriteText("Your system shows a Model byte of ");
  WriteText(HexByte(report.model));
  WriteText(" hex, and a Submodel byte of ");
  WriteText(HexByte(report.submodel));
  WriteText(" hex.");
  WriteLineEnd();
  WriteText("The ID matches the ");
  WriteText(report.description);
  WriteLineEnd();
  if (!report.expected_to_work)
    Line("The typematic rate accelerator is NOT expected to work on this system.");
  else if (report.uncertain)
    Line("The accelerator may work if this is a late model IBM PC/AT or PS/2 compatible.");
  else
    Line("The typematic rate accelerator is expected to work on this system.");
  WriteLineEnd();
}

void SpeedTest() {
  WriteText("Press any key to begin the speedup test.");
  int16_t code;
  uint8_t character;
  // The key itself is ignored, but ReadKeyCode takes both bytes of an extended key, so no second
  // byte is left for CursorRun.
  ReadKeyCode(code, character);
  CursorRun(
      MakeText("Hold down the right cursor. This is normal speed. Press [Enter] for fast speed."),
      1, 14, 79);
  SetTypematic(kDelay500ms, kRate30cps);
  CursorRun(
      MakeText("Hold down the right cursor again. This should be fast. Press [Enter] when done."),
      1, 14, 79);
  // Set before the closing text, so that the fast rate does not outlast the exercise.
  SetTypematic(kDelay500ms, kRate10_9cps);
  WriteLineEnd();
  WriteLineEnd();
  Line("If this test was a success, you can safely use the typematic rate accelerator.");
  WriteLineEnd();
  Line("If the test failed, and this is an early AT or AT compatible, a BIOS upgrade");
  Line("may resolve the problem.");
  WriteLineEnd();
}

}  // namespace

void ReadKeyCode(int16_t& code, uint8_t& character) {
  character = ReadKeystroke();
  if (character != 0) {
    code = character;
    return;
  }
  // A zero first byte announces an extended key, and its scan code follows. 59 becomes 159 and 132
  // becomes 232; 133 becomes 0, which CursorRun ignores.
  const uint8_t scan = ReadKeystroke();
  code = static_cast<int16_t>(scan >= 59 && scan <= 132 ? 100 + scan : 0);
}

void CursorRun(const Text& prompt, int column, int row, int16_t max_offset) {
  MoveCursor(column, row);
  WriteText(prompt);
  int16_t offset = 0;
  for (;;) {
    MoveCursor(column + offset, row);
    int16_t code;
    uint8_t character;
    ReadKeyCode(code, character);
    if (code == kLeftArrow || code == kCtrlS) {
      // The offset stays within 0 to max_offset: from column 1 with 79, the cursor covers columns
      // 1 to 80 and stops at either end.
      if (offset > 0) --offset;
    } else if (code == kRightArrow || code == kCtrlD) {
      if (offset < max_offset) ++offset;
    }
    if (code == kEnter) return;
  }
}

void ProgramMain() {
  report = MachineReport{};
  ShowStartUpScreen();
  ReadIdentificationBytes(report.model, report.submodel);
  IdentifyMachine(report);
  ShowReport();
  SpeedTest();
  ExitProgram(0);
}
