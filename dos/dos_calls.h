// DOS and machine services shared by the DOS backends and the DOS test
// helpers. One small function per service; every register a service reads
// or changes is named, so the compiler keeps nothing in it across the call.
#pragma once
#include <cstdint>

struct FarPointer {
  uint16_t offset;
  uint16_t segment;
};

// INT 21h AH=35h: an interrupt vector.
inline FarPointer DosGetVector(uint8_t number) {
  FarPointer p;
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %1\n\t"
      "popw %%es"
      : "=b"(p.offset), "=r"(p.segment)
      : "a"(static_cast<uint16_t>(0x3500 | number))
      : "cc", "memory");
  return p;
}

// INT 21h AH=25h: sets an interrupt vector.
inline void DosSetVector(uint8_t number, FarPointer p) {
  asm volatile(
      "pushw %%ds\n\t"
      "movw %2, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      : "a"(static_cast<uint16_t>(0x2500 | number)), "d"(p.offset), "b"(p.segment)
      : "cc", "memory");
}

// The interrupt vector table itself, interrupts off: for where DOS takes
// no call, as inside a critical error.
inline void SetVectorInTable(uint8_t number, FarPointer p) {
  asm volatile(
      "pushfw\n\t"
      "cli\n\t"
      "movw %3, %%fs\n\t"
      "movw %1, %%fs:(%0)\n\t"
      "movw %2, %%fs:2(%0)\n\t"
      "popfw"
      :
      : "r"(static_cast<uint32_t>(number) * 4), "r"(p.offset), "r"(p.segment),
        "r"(static_cast<uint16_t>(0))
      : "memory");
}

// Our own code segment, for vectors that point into this program.
inline uint16_t CodeSegment() {
  uint16_t cs;
  asm volatile("movw %%cs, %0" : "=r"(cs));
  return cs;
}

inline FarPointer FarPointerTo(void (*handler)()) {
  return FarPointer{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler)), CodeSegment()};
}

// INT 21h AH=4Ch: ends the program with an exit code.
[[noreturn]] inline void DosTerminate(uint8_t status) {
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | status)) : "cc", "memory");
  __builtin_unreachable();
}

// A DOS call's result: 0, or the error code in AX when the carry flag is
// set (never 0 then).
inline uint16_t DosErrorCode(bool failed, uint16_t ax) {
  if (!failed) return 0;
  return ax == 0 ? 0xFFFF : ax;
}

// INT 21h AH=3Eh: closes a handle. The DOS error code, or 0.
inline uint16_t DosCloseHandle(uint16_t handle) {
  uint16_t ax = 0x3E00;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "b"(handle) : "memory");
  return DosErrorCode(failed, ax);
}

// INT 21h AH=41h: deletes the file named (NUL-terminated). The DOS error
// code, or 0.
inline uint16_t DosDeleteFile(const char* name) {
  uint16_t ax = 0x4100;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "d"(name) : "memory");
  return DosErrorCode(failed, ax);
}

// A byte anywhere in the first megabyte, through FS, which compiled code
// never uses.
inline uint8_t PeekByte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile(
      "movw %1, %%fs\n\t"
      "movb %%fs:(%2), %0"
      : "=q"(value)
      : "r"(segment), "r"(static_cast<uint32_t>(offset))
      : "memory");
  return value;
}

inline uint16_t PeekWord(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile(
      "movw %1, %%fs\n\t"
      "movw %%fs:(%2), %0"
      : "=r"(value)
      : "r"(segment), "r"(static_cast<uint32_t>(offset))
      : "memory");
  return value;
}
