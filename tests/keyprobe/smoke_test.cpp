/*
 * Runs the whole program once on a fake console, with fixed identification bytes and a typematic
 * setter that does nothing, and checks the verdict on row 11.
 */
#include <gtest/gtest.h>

#include "console/console.h"
#include "machine_check/firmware.h"
#include "tests/fakes/fake_console.h"

void ReadIdentificationBytes(uint8_t& model, uint8_t& submodel) {
  model = 0xFC;
  submodel = 0x01;
}
void SetTypematic(uint8_t, uint8_t) {}

TEST(Smoke, WholeRun) {
  ResetFakeConsole();
  fake_console.keys = {Key('x'), Key('\r'), Key('\r')};
  EXPECT_EQ(RunToExit(ProgramMain), 0);
  EXPECT_EQ(ScreenRow(11), "The ID matches the 11-15-85 era IBM PC/AT.");
}
