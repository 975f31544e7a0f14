// Software interrupts as the DOS build makes them: the registers go in and
// come back through one record, with the flags. The stubs are in
// runtime/entry.S, one per interrupt number.
#pragma once

#include <cstdint>

struct DosRegs {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  std::uint16_t ds = 0; // 0: the program's own segment (filled in by Regs)
  std::uint16_t es = 0;
  std::uint16_t flags = 0;
};

extern "C" {
void CallInt10(DosRegs *r); // video BIOS
void CallInt15(DosRegs *r); // AT system services
void CallInt16(DosRegs *r); // keyboard BIOS
void CallInt1A(DosRegs *r); // time of day and RTC
void CallInt21(DosRegs *r); // DOS
void CallInt2F(DosRegs *r); // multiplex
}

// The segment that holds code, data and stack.
inline std::uint16_t ProgramSegment() {
  std::uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

// A register record with AX set and DS and ES on the program's segment, so
// that a near pointer in DX, BX, SI or DI names the program's own memory.
inline DosRegs Regs(std::uint16_t ax) {
  DosRegs r;
  r.ax = ax;
  r.ds = ProgramSegment();
  r.es = r.ds;
  return r;
}

inline bool Carry(const DosRegs &r) {
  return (r.flags & 1u) != 0;
}

// A near pointer as the 16-bit offset that a register carries.
inline std::uint16_t Offset(const void *p) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

inline std::uint16_t High(std::uint32_t value) {
  return static_cast<std::uint16_t>(value >> 16);
}

inline std::uint16_t Low(std::uint32_t value) {
  return static_cast<std::uint16_t>(value);
}

// A byte or a word of memory outside the program's segment, in one read: a
// word that an interrupt updates is never seen half old and half new.
template <class T> inline T Peek(std::uint16_t segment, std::uint16_t offset) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2);
  T value;
  asm volatile("movw %w1, %%fs\n\tmov %%fs:(%k2), %0"
               : "=q"(value)
               : "r"(segment), "r"(std::uint32_t{offset})
               : "memory");
  return value;
}

inline std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset) {
  return Peek<std::uint8_t>(segment, offset);
}

inline std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset) {
  return Peek<std::uint16_t>(segment, offset);
}
