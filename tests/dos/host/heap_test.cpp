// The DOS runtime's heap bookkeeping, over an array on the host: the arena
// grows only as far as the growth callback allows, as DOS's memory block.
#include <cstdint>
#include <gtest/gtest.h>

#include "platform/dos/runtime/heap.h"

namespace {

alignas(4) unsigned char Memory[4096];
std::uintptr_t Allowed = 0; // the highest top the "DOS block" may reach
int Growths = 0;

bool Grow(std::uintptr_t newTop) {
  ++Growths;
  return newTop <= Allowed;
}

HeapArena Arena(std::size_t allowed) {
  const auto begin = reinterpret_cast<std::uintptr_t>(Memory);
  Allowed = begin + allowed;
  Growths = 0;
  return HeapArena{begin, begin, begin + sizeof Memory, Grow};
}

std::uintptr_t At(const void *p) {
  return reinterpret_cast<std::uintptr_t>(p);
}

TEST(DosRuntimeHeap, BlocksAreAlignedApartAndWithinTheArena) {
  HeapArena arena = Arena(sizeof Memory);
  void *a = HeapAllocate(arena, 1);
  void *b = HeapAllocate(arena, 13);
  void *c = HeapAllocate(arena, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  for (const void *p : {a, b, c}) {
    EXPECT_EQ(At(p) % 4, 0u);
    EXPECT_GE(At(p), arena.begin);
    EXPECT_LE(At(p), arena.top);
  }
  EXPECT_GE(At(b), At(a) + 1);
  EXPECT_GE(At(c), At(b) + 13);
}

TEST(DosRuntimeHeap, WhatTheBlockCannotGrowToIsNoMemory) {
  HeapArena arena = Arena(1000);
  EXPECT_EQ(HeapAllocate(arena, 2000), nullptr);
  EXPECT_EQ(arena.top, arena.begin) << "a refused growth takes nothing";
  EXPECT_NE(HeapAllocate(arena, 900), nullptr);
  EXPECT_EQ(HeapAllocate(arena, 200), nullptr);
  // Sizes that would wrap the arithmetic, or pass the segment, are refused
  // without asking.
  const int asked = Growths;
  EXPECT_EQ(HeapAllocate(arena, SIZE_MAX), nullptr);
  EXPECT_EQ(HeapAllocate(arena, SIZE_MAX - 2), nullptr);
  EXPECT_EQ(HeapAllocate(arena, sizeof Memory), nullptr);
  EXPECT_EQ(Growths, asked);
}

TEST(DosRuntimeHeap, FreedSpaceIsJoinedReusedAndGivenBackAtTheTop) {
  HeapArena arena = Arena(sizeof Memory);
  void *a = HeapAllocate(arena, 100);
  void *b = HeapAllocate(arena, 100);
  void *c = HeapAllocate(arena, 100);
  const std::uintptr_t top = arena.top;
  HeapRelease(arena, a);
  HeapRelease(arena, b);
  // a and b together hold 200 bytes and more: reused without growing.
  const int asked = Growths;
  void *d = HeapAllocate(arena, 200);
  EXPECT_EQ(d, a);
  EXPECT_EQ(Growths, asked);
  EXPECT_EQ(arena.top, top);
  HeapRelease(arena, c);
  HeapRelease(arena, d);
  EXPECT_EQ(arena.top, arena.begin) << "all free: the arena is empty again";
  HeapRelease(arena, nullptr);
  // The program's one allocation: the whole program file, then freed.
  for (int round = 0; round < 3; ++round) {
    void *image = HeapAllocate(arena, 3000);
    ASSERT_NE(image, nullptr);
    HeapRelease(arena, image);
    EXPECT_EQ(arena.top, arena.begin);
  }
}

TEST(DosRuntimeHeap, ASplitLeavesAUsableRest) {
  HeapArena arena = Arena(sizeof Memory);
  void *big = HeapAllocate(arena, 400);
  void *guard = HeapAllocate(arena, 4);
  HeapRelease(arena, big);
  void *small = HeapAllocate(arena, 100);
  void *rest = HeapAllocate(arena, 280);
  EXPECT_EQ(small, big);
  EXPECT_GT(At(rest), At(small));
  EXPECT_LT(At(rest), At(guard)) << "the rest of the freed block was used";
}

} // namespace
