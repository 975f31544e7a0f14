#include "control/number_scan.h"

#include "platform/hex_digit.h"

bool IsScanSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int DigitValue(char c, int base) {
  const int d = HexDigitValue(c);
  return d < base ? d : -1;
}

std::int16_t ScanNumber(const char **text, int base, std::uint16_t *value) {
  const char *p = *text;
  while (IsScanSpace(*p)) {
    ++p;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // "0x" counts as a prefix only when a digit follows; otherwise the 0 is the number.
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2], 16) >= 0) {
    p += 2;
  }
  if (DigitValue(*p, base) < 0) {
    return 0;
  }
  // Unsigned arithmetic wraps modulo 2^16 by definition: the stored value is
  // the number modulo 2^16 however many digits it has.
  std::uint16_t n = 0;
  for (int d; (d = DigitValue(*p, base)) >= 0; ++p) {
    n = static_cast<std::uint16_t>(n * base + d);
  }
  if (negative) {
    n = static_cast<std::uint16_t>(0u - n);
  }
  *value = n;
  *text = p;
  return 1;
}
