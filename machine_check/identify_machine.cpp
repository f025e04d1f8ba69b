#include "machine_report.h"

namespace {

void Set(MachineReport& report, const char* description) {
  report.description = MakeText(description);
}

void Expected(MachineReport& report, const char* description) {
  Set(report, description);
  report.expected_to_work = true;
}

void May(MachineReport& report, const char* description) {
  Expected(report, description);
  report.uncertain = true;
}

}  // namespace

void IdentifyMachine(MachineReport& report) {
  switch (report.model) {
    case 0xF8:
      if (report.submodel == 0x00)
        Expected(report, "IBM PS/2 Model 70.");
      else if (report.submodel == 0x01)
        Expected(report, "IBM PS/2 Model 80.");
      else
        May(report, "IBM PS/2 Models 70 & 80, except the submodel bit.");
      break;
    case 0xF9: Set(report, "IBM PC Convertible"); break;
    case 0xFA:
      if (report.submodel == 0x00)
        Expected(report, "IBM PS/2 Model 30.");
      else
        May(report, "IBM PS/2 Model 30, except the submodel bit.");
      break;
    case 0xFB: Set(report, "later model IBM PC/XT."); break;
    case 0xFC:
      // The AT family works unless it is one of the two known exceptions.
      report.expected_to_work = true;
      switch (report.submodel) {
        case 0x00:
          Set(report, "06-10-85 era IBM PC/AT.");
          report.expected_to_work = false;
          break;
        case 0x01: Set(report, "11-15-85 era IBM PC/AT."); break;
        case 0x02:
          Set(report, "IBM PC/XT-286.");
          report.expected_to_work = false;
          break;
        case 0x04: Set(report, "IBM PS/2 Model 50."); break;
        case 0x05: Set(report, "IBM PS/2 Model 60."); break;
        default: May(report, "IBM PC/AT original, except perhaps the submodel byte."); break;
      }
      break;
    case 0xFD: Set(report, "IBM PCjr."); break;
    case 0xFE: Set(report, "early model IBM PC/XT or IBM Portable PC."); break;
    case 0xFF: Set(report, "early IBM PC \"Classic\"."); break;
    default: Set(report, "(no official IBM ID match)."); break;
  }
}
