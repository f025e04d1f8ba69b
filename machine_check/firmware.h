// The PC firmware as the machine check sees it. One implementation per
// platform; the tests supply a fake.
#pragma once
#include <cstdint>

// The model byte at F000:FFFE, then the byte after it at F000:FFFF.
void ReadIdentificationBytes(uint8_t& model, uint8_t& submodel);
// The keyboard's typematic delay and rate, in the AT keyboard's codes.
// Nothing is reported back.
void SetTypematic(uint8_t delay_code, uint8_t rate_code);
