#include "platform/dos/runtime/heap.h"

namespace {

constexpr std::uint32_t InUse = 1;
constexpr std::size_t HeaderBytes = 4;

std::uint32_t *HeaderAt(std::uintptr_t address) {
  return reinterpret_cast<std::uint32_t *>(address);
}

std::uintptr_t Length(std::uintptr_t block) {
  return *HeaderAt(block) & ~InUse;
}

bool Free(std::uintptr_t block) {
  return (*HeaderAt(block) & InUse) == 0;
}

// Joins each run of free blocks into one, and hands a free last block back
// to the arena's top.
void Tidy(HeapArena &arena) {
  std::uintptr_t last = 0;
  for (std::uintptr_t block = arena.begin; block < arena.top; block += Length(block)) {
    while (Free(block) && block + Length(block) < arena.top && Free(block + Length(block))) {
      *HeaderAt(block) += static_cast<std::uint32_t>(Length(block + Length(block)));
    }
    last = block;
  }
  if (last != 0 && Free(last)) {
    arena.top = last;
  }
}

} // namespace

void *HeapAllocate(HeapArena &arena, std::size_t size) {
  // Rounded up to the alignment with the header in front; a size so large
  // that this wraps cannot fit anyway.
  const std::size_t need = (size + HeaderBytes + 3) & ~std::size_t{3};
  if (need < size || need > arena.limit - arena.begin) {
    return nullptr;
  }
  for (std::uintptr_t block = arena.begin; block < arena.top; block += Length(block)) {
    if (!Free(block) || Length(block) < need) {
      continue;
    }
    // A remainder too small to hold a header and 4 bytes stays in the block.
    if (Length(block) - need >= HeaderBytes + 4) {
      *HeaderAt(block + need) = static_cast<std::uint32_t>(Length(block) - need);
      *HeaderAt(block) = static_cast<std::uint32_t>(need);
    }
    *HeaderAt(block) |= InUse;
    return reinterpret_cast<void *>(block + HeaderBytes);
  }
  if (need > arena.limit - arena.top || !arena.grow(arena.top + need)) {
    return nullptr;
  }
  const std::uintptr_t block = arena.top;
  *HeaderAt(block) = static_cast<std::uint32_t>(need) | InUse;
  arena.top += need;
  return reinterpret_cast<void *>(block + HeaderBytes);
}

void HeapRelease(HeapArena &arena, void *pointer) {
  if (pointer == nullptr) {
    return;
  }
  *HeaderAt(reinterpret_cast<std::uintptr_t>(pointer) - HeaderBytes) &= ~InUse;
  Tidy(arena);
}
