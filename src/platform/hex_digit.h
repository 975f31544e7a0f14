// The value of one hexadecimal digit, for every reader of hexadecimal text
// (the program's number scan, the simulated PC's settings and line files).
// Plain arithmetic that reaches no machine, like the civil calendar.
#pragma once

// 0 to 15 for 0-9, a-f and A-F; -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}
