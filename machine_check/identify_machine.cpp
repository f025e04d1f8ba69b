/*
 * Turns the model and submodel bytes already in a report into a description and two flags, one for
 * a machine expected to work and one for doubt about that. The model picks the case, and for some
 * models the submodel refines it. Flags that a case does not set keep the values the caller left
 * in them, so they must hold their defaults beforehand.
 */
#include "machine_report.h"

namespace {

void Describe(MachineReport& report, const char* description) {
  report.description = MakeText(description);
}

void DescribeExpected(MachineReport& report, const char* description) {
  Describe(report, description);
  report.expected_to_work = true;
}

// Doubt is raised on top of the expectation, so both flags end up true here.
void DescribeMayWork(MachineReport& report, const char* description) {
  DescribeExpected(report, description);
  report.uncertain = true;
}

}  // namespace

void IdentifyMachine(MachineReport& report) {
  switch (report.model) {
    case 0xF8:
      if (report.submodel == 0x00)
        DescribeExpected(report, "IBM PS/2 Model 70.");
      else if (report.submodel == 0x01)
        DescribeExpected(report, "IBM PS/2 Model 80.");
      else
        DescribeMayWork(report, "IBM PS/2 Models 70 & 80, except the submodel bit.");
      break;
    case 0xF9: Describe(report, "IBM PC Convertible"); break;
    case 0xFA:
      if (report.submodel == 0x00)
        DescribeExpected(report, "IBM PS/2 Model 30.");
      else
        DescribeMayWork(report, "IBM PS/2 Model 30, except the submodel bit.");
      break;
    case 0xFB: Describe(report, "later model IBM PC/XT."); break;
    case 0xFC:
      // The AT family works unless it is one of the two known exceptions.
      report.expected_to_work = true;
      // Submodels 00h and 02h take the expectation back; 03h, for one, falls to the default and is
      // marked uncertain.
      switch (report.submodel) {
        case 0x00:
          Describe(report, "06-10-85 era IBM PC/AT.");
          report.expected_to_work = false;
          break;
        case 0x01: Describe(report, "11-15-85 era IBM PC/AT."); break;
        case 0x02:
          Describe(report, "IBM PC/XT-286.");
          report.expected_to_work = false;
          break;
        case 0x04: Describe(report, "IBM PS/2 Model 50."); break;
        case 0x05: Describe(report, "IBM PS/2 Model 60."); break;
        default:
          DescribeMayWork(report, "IBM PC/AT original, except perhaps the submodel byte.");
          break;
      }
      break;
    case 0xFD: Describe(report, "IBM PCjr."); break;
    case 0xFE: Describe(report, "early model IBM PC/XT or IBM Portable PC."); break;
    case 0xFF: Describe(report, "early IBM PC \"Classic\"."); break;
    // Only the description is set for an unmatched model.
    default: Describe(report, "(no official IBM ID match)."); break;
  }
}
