// The memory functions of the DOS runtime, which the compiler also calls for
// copies of records. Plain loops: the build keeps the compiler from turning
// them back into calls of themselves (-fno-tree-loop-distribute-patterns).
#include <cstring>

extern "C" {

void *memcpy(void *to, const void *from, std::size_t length) noexcept {
  auto *d = static_cast<unsigned char *>(to);
  const auto *s = static_cast<const unsigned char *>(from);
  while (length-- > 0) {
    *d++ = *s++;
  }
  return to;
}

void *memmove(void *to, const void *from, std::size_t length) noexcept {
  auto *d = static_cast<unsigned char *>(to);
  const auto *s = static_cast<const unsigned char *>(from);
  if (d < s) {
    while (length-- > 0) {
      *d++ = *s++;
    }
  } else {
    while (length-- > 0) {
      d[length] = s[length];
    }
  }
  return to;
}

void *memset(void *to, int value, std::size_t length) noexcept {
  auto *d = static_cast<unsigned char *>(to);
  while (length-- > 0) {
    *d++ = static_cast<unsigned char>(value);
  }
  return to;
}

int memcmp(const void *a, const void *b, std::size_t length) noexcept {
  const auto *p = static_cast<const unsigned char *>(a);
  const auto *q = static_cast<const unsigned char *>(b);
  for (; length > 0; --length, ++p, ++q) {
    if (*p != *q) {
      return *p < *q ? -1 : 1;
    }
  }
  return 0;
}
}
