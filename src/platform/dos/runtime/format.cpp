/*
 * Turns a printf format and its arguments into pieces of text and hands them to a sink as they
 * form, so no buffer for the whole text is needed. FormatText copies literal runs through and
 * parses what follows a '%' into a Conversion; the value then goes through EmitUnsigned and
 * EmitNumber, or through EmitText, which pad it. Emit is the one way to the sink and keeps the
 * running length. FormatToBuffer is the same path with a sink that stops storing when its buffer
 * is full. Nothing is kept between calls.
 */
#include "platform/dos/runtime/format.h"

namespace {

struct Conversion {
  bool left = false;      // '-'
  bool plus = false;      // '+'
  bool space = false;     // ' '
  bool alternate = false; // '#'
  bool zero = false;      // '0'
  int width = 0;
  int precision = -1; // -1: none given
};

// `length` counts what was handed to the sink, whether or not the sink kept it; snprintf's result
// rests on that.
struct Output {
  FormatSink sink;
  void *context;
  int length;
};

void Emit(Output &out, const char *text, std::size_t length) {
  if (length > 0) {
    out.sink(out.context, text, length);
    out.length += static_cast<int>(length);
  }
}

// Goes out in pieces of up to 16: a count of 40 gives 16, 16 and 8. Zero writes nothing, so
// callers pass their padding unchecked.
void Repeat(Output &out, char c, int count) {
  char run[16];
  for (auto &r : run) {
    r = c;
  }
  while (count > 0) {
    const int n = count < 16 ? count : 16;
    Emit(out, run, static_cast<std::size_t>(n));
    count -= n;
  }
}

// A negative limit means none. The limit is tested before the byte is read, so "%.3s" may be given
// three characters without a terminator.
std::size_t Length(const char *s, int limit) {
  std::size_t n = 0;
  while ((limit < 0 || n < static_cast<std::size_t>(limit)) && s[n] != '\0') {
    ++n;
  }
  return n;
}

// prefix ("-", "+", " ", "0x"), then zeros to the precision, then digits,
// padded to the width by spaces, or by zeros after the prefix.
void EmitNumber(Output &out, const Conversion &conv, const char *prefix, const char *digits,
                int digitCount) {
  // "%+8.3d" with 42: prefix 1, zeros 1, digits 2, so the body is 4 and the pad 4, giving "
  // +042".
  const int prefixLength = static_cast<int>(Length(prefix, -1));
  const int zeros = conv.precision > digitCount ? conv.precision - digitCount : 0;
  const int body = prefixLength + zeros + digitCount;
  const int pad = conv.width > body ? conv.width - body : 0;
  // '-' or a given precision overrides the '0' flag. The zeros follow the prefix: "%06d" with -42
  // gives "-00042".
  const bool zeroPad = conv.zero && !conv.left && conv.precision < 0;
  if (!conv.left && !zeroPad) {
    Repeat(out, ' ', pad);
  }
  Emit(out, prefix, static_cast<std::size_t>(prefixLength));
  Repeat(out, '0', zeros + (zeroPad ? pad : 0));
  Emit(out, digits, static_cast<std::size_t>(digitCount));
  if (conv.left) {
    Repeat(out, ' ', pad);
  }
}

void EmitUnsigned(Output &out, Conversion conv, unsigned long value, unsigned base, bool upper,
                  const char *sign) {
  // Octal is the longest form, under three digits a byte: 11 for 32 bits, where 12 fit.
  char digits[3 * sizeof(unsigned long)];
  int n = 0;
  // Precision 0 and the value 0: no digits at all.
  if (value != 0 || conv.precision != 0) {
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[sizeof digits];
    // The lowest digit comes first, hence the reversal below. The test stands at the end so that
    // the value 0 still yields one digit.
    do {
      reversed[n++] = set[value % base];
      value /= base;
    } while (value != 0);
    for (int i = 0; i < n; ++i) {
      digits[i] = reversed[n - 1 - i];
    }
  }
  const char *prefix = sign;
  // With 8 the digits are "10", so precision 3 gives "010". n == 0 is tested first because
  // digits[0] is not set then.
  if (conv.alternate && base == 8 && (n == 0 || digits[0] != '0') && conv.precision <= n) {
    // "%#o" shows a leading 0; a precision that adds zeros already does.
    conv.precision = n + 1;
  }
  // Zero gets no prefix: "%#x" with 0 prints "0".
  if (conv.alternate && base == 16 && n > 0 && !(n == 1 && digits[0] == '0')) {
    prefix = upper ? "0X" : "0x";
  }
  EmitNumber(out, conv, prefix, digits, n);
}

// The caller has already cut the text to its precision; just width and '-' count here.
void EmitText(Output &out, const Conversion &conv, const char *text, std::size_t length) {
  const int pad = conv.width > static_cast<int>(length) ? conv.width - static_cast<int>(length) : 0;
  if (!conv.left) {
    Repeat(out, ' ', pad);
  }
  Emit(out, text, length);
  if (conv.left) {
    Repeat(out, ' ', pad);
  }
}

// Picks the type that va_arg reads, which must match what the caller passed. Char and Short still
// arrive as int.
enum class Size { Char, Short, Int, Long, SizeT, PtrDiff };

} // namespace

int FormatText(FormatSink sink, void *context, const char *format, std::va_list args) {
  Output out{sink, context, 0};
  const char *p = format;
  while (*p != '\0') {
    if (*p != '%') {
      const char *run = p;
      while (*p != '\0' && *p != '%') {
        ++p;
      }
      Emit(out, run, static_cast<std::size_t>(p - run));
      continue;
    }
    // Kept so that an unknown conversion can be printed from its '%' on.
    const char *start = p++;
    Conversion conv;
    // Flags come in any order and may repeat. A '0' is a flag just here: in "%010d" the first sets
    // `zero`, the second belongs to the width 10.
    for (;; ++p) {
      if (*p == '-') {
        conv.left = true;
      } else if (*p == '+') {
        conv.plus = true;
      } else if (*p == ' ') {
        conv.space = true;
      } else if (*p == '#') {
        conv.alternate = true;
      } else if (*p == '0') {
        conv.zero = true;
      } else {
        break;
      }
    }
    if (*p == '*') {
      conv.width = va_arg(args, int);
      if (conv.width < 0) { // a negative width is the '-' flag
        conv.left = true;
        conv.width = -conv.width;
      }
      ++p;
    } else {
      for (; *p >= '0' && *p <= '9'; ++p) {
        conv.width = conv.width * 10 + (*p - '0');
      }
    }
    if (*p == '.') {
      ++p;
      // A '.' without digits means precision 0, so "%.s" prints nothing.
      conv.precision = 0;
      if (*p == '*') {
        conv.precision = va_arg(args, int);
        if (conv.precision < 0) { // as if none were given
          conv.precision = -1;
        }
        ++p;
      } else {
        for (; *p >= '0' && *p <= '9'; ++p) {
          conv.precision = conv.precision * 10 + (*p - '0');
        }
      }
    }
    Size size = Size::Int;
    if (*p == 'h') {
      ++p;
      size = Size::Short;
      if (*p == 'h') {
        ++p;
        size = Size::Char;
      }
    } else if (*p == 'l') {
      ++p;
      size = Size::Long;
    } else if (*p == 'z') {
      ++p;
      size = Size::SizeT;
    } else if (*p == 't') {
      ++p;
      size = Size::PtrDiff;
    }
    const char conversion = *p;
    // The terminator is not stepped over, so a format that ends inside a conversion still ends the
    // outer loop.
    if (conversion != '\0') {
      ++p;
    }
    switch (conversion) {
    case 'd':
    case 'i': {
      long value = 0;
      switch (size) {
      case Size::Char:
        // The cast undoes the promotion to int: "%hhd" with 300 prints 44.
        value = static_cast<signed char>(va_arg(args, int));
        break;
      case Size::Short:
        value = static_cast<short>(va_arg(args, int));
        break;
      case Size::Int:
        value = va_arg(args, int);
        break;
      case Size::Long:
        value = va_arg(args, long);
        break;
      case Size::SizeT:
      case Size::PtrDiff:
        value = static_cast<long>(va_arg(args, std::ptrdiff_t));
        break;
      }
      // The magnitude in unsigned arithmetic, where the most negative value
      // has one too.
      const unsigned long magnitude =
          value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
      // '+' wins over ' '. The unsigned conversions pass "" instead, so both flags have no effect
      // there.
      const char *sign = value < 0 ? "-" : conv.plus ? "+" : conv.space ? " " : "";
      EmitUnsigned(out, conv, magnitude, 10, false, sign);
      break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      unsigned long value = 0;
      switch (size) {
      case Size::Char:
        value = static_cast<unsigned char>(va_arg(args, unsigned));
        break;
      case Size::Short:
        value = static_cast<unsigned short>(va_arg(args, unsigned));
        break;
      case Size::Int:
        value = va_arg(args, unsigned);
        break;
      case Size::Long:
        value = va_arg(args, unsigned long);
        break;
      case Size::SizeT:
      case Size::PtrDiff:
        value = static_cast<unsigned long>(va_arg(args, std::size_t));
        break;
      }
      const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
      EmitUnsigned(out, conv, value, base, conversion == 'X', "");
      break;
    }
    case 'c': {
      const char c = static_cast<char>(va_arg(args, int));
      // The length is given as 1, not measured, so a 0x00 character is written too.
      EmitText(out, conv, &c, 1);
      break;
    }
    case 's': {
      const char *text = va_arg(args, const char *);
      if (text == nullptr) {
        text = "(null)";
      }
      EmitText(out, conv, text, Length(text, conv.precision));
      break;
    }
    case 'p': {
      Conversion hex = conv;
      hex.alternate = true;
      // Width and '-' still apply. A null pointer prints as "0", since zero takes no prefix.
      EmitUnsigned(out, hex, reinterpret_cast<unsigned long>(va_arg(args, void *)), 16, false, "");
      break;
    }
    case '%':
      Emit(out, "%", 1);
      break;
    // No value is taken from `args` here. A lone '%' at the end, as in "50%", prints as itself.
    default:
      // Not a conversion this runtime knows: the text stands as written.
      Emit(out, start, static_cast<std::size_t>(p - start));
      break;
    }
  }
  return out.length;
}

namespace {

struct BufferTarget {
  char *buffer;
  std::size_t size; // room for text, the 0x00 excluded
  std::size_t used;
};

// What does not fit is dropped without a sign to the caller; Emit counts it all the same.
void ToBuffer(void *context, const char *text, std::size_t length) {
  auto *target = static_cast<BufferTarget *>(context);
  for (std::size_t i = 0; i < length && target->used < target->size; ++i) {
    target->buffer[target->used++] = text[i];
  }
}

} // namespace

int FormatToBuffer(char *buffer, std::size_t size, const char *format, std::va_list args) {
  // Size 4 and "%d" with 12345: room for 3, so the buffer holds "123" and its 0x00, and the result
  // is 5. With size 0 the buffer is not touched and may be null.
  BufferTarget target{buffer, size > 0 ? size - 1 : 0, 0};
  const int length = FormatText(ToBuffer, &target, format, args);
  if (size > 0) {
    buffer[target.used] = '\0';
  }
  return length;
}
