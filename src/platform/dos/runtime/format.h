// Formatted output as the C library's printf family does it, for the DOS
// runtime: conversions d i u o x X c s p %, flags - + space # 0, width and
// precision (also as *), lengths hh h l z t. It calls the machine for
// nothing, so the host's tests compare it with the host's printf.
#pragma once

#include <cstdarg>
#include <cstddef>

// Receives each piece of the text as it is formed.
using FormatSink = void (*)(void *context, const char *text, std::size_t length);

// Formats `format` with `args` into `sink`; returns the length of the text.
int FormatText(FormatSink sink, void *context, const char *format, std::va_list args);

// Into `buffer` of `size` bytes, always ended by a 0x00 when size > 0; the
// result is the length the whole text has, as snprintf gives it.
int FormatToBuffer(char *buffer, std::size_t size, const char *format, std::va_list args);
