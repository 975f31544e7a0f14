// Reading integers the way a formatted scan reads them, with a defined
// result for numbers that do not fit 16 bits.
#pragma once

#include <cstdint>

// Skips white space at *text, then reads an optionally signed number in
// base 10 or 16 (base 16 takes an optional 0x or 0X in front of its digits).
// The number ends at the first character that cannot continue it. It is
// stored modulo 2^16, as a 16-bit machine stores it: 70000 becomes 4464,
// -1 becomes 0xffff. Returns 1 and moves *text past the number, or returns
// 0 and leaves both untouched when no number can be read.
std::int16_t ScanNumber(const char **text, int base, std::uint16_t *value);

// White space as a formatted scan skips it.
bool IsScanSpace(char c);
