// malloc and free of the DOS runtime. The heap lies above the stack, in the
// part of the program's 64 KiB segment that DOS has not given it yet: each
// growth asks DOS to enlarge the program's memory block (int 21h 4Ah), so
// that "no memory" is DOS's own answer.
#include <cstdlib>

#include "platform/dos/dos_calls.h"
#include "platform/dos/runtime/heap.h"
#include "platform/dos/runtime/program_segment_prefix.h"

extern "C" char __heap_start[];

// The top of the 64 KiB segment, less a paragraph so that an offset never
// wraps.
constexpr std::uintptr_t SegmentLimit = 0xfff0;

static bool GrowMemoryBlock(std::uintptr_t newTop) {
  const std::uint16_t psp = ProgramSegmentPrefix();
  DosRegs r = Regs(0x4a00);
  r.es = psp;
  r.bx = static_cast<std::uint16_t>(ProgramSegment() - psp + (newTop + 15) / 16);
  CallInt21(&r);
  return !Carry(r);
}

static HeapArena Arena = {0, 0, SegmentLimit, GrowMemoryBlock};

extern "C" {

void *malloc(std::size_t size) {
  if (Arena.begin == 0) {
    Arena.begin = reinterpret_cast<std::uintptr_t>(__heap_start);
    Arena.top = Arena.begin;
  }
  return HeapAllocate(Arena, size);
}

void free(void *block) {
  HeapRelease(Arena, block);
}
}
