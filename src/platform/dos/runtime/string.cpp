// The string functions of the DOS runtime.
#include <cstring>

extern "C" {

std::size_t strlen(const char *text) noexcept {
  std::size_t n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  return n;
}

// Compared as unsigned char, as the library does.
int strcmp(const char *a, const char *b) noexcept {
  const auto *p = reinterpret_cast<const unsigned char *>(a);
  const auto *q = reinterpret_cast<const unsigned char *>(b);
  while (*p != '\0' && *p == *q) {
    ++p;
    ++q;
  }
  return *p < *q ? -1 : *p > *q ? 1 : 0;
}
}
