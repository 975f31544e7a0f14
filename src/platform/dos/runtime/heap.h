// The heap of the DOS runtime as plain bookkeeping over a range of
// addresses, so that the host's tests can run it over an array.
#pragma once

#include <cstddef>
#include <cstdint>

// Blocks lie end to end from `begin` to `top`, each behind a 4-byte word
// that holds its length (header included) and, in bit 0, whether it is in
// use. The arena grows at `top`, up to `limit`, as far as `grow` allows.
struct HeapArena {
  std::uintptr_t begin;
  std::uintptr_t top;
  std::uintptr_t limit;
  bool (*grow)(std::uintptr_t newTop); // may the arena reach newTop?
};

// A block of at least `size` bytes, aligned to 4; nullptr when the arena
// cannot hold it.
void *HeapAllocate(HeapArena &arena, std::size_t size);

// Gives a block back; nullptr is ignored. The free space at the top is
// given back to the arena.
void HeapRelease(HeapArena &arena, void *block);
