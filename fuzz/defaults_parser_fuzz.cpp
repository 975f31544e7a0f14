// The defaults-block parser on arbitrary text. Whatever it reads, the block
// written from those settings must read back to exactly the same settings,
// in a text of the size the program file has room for.
#include <cstdint>
#include <cstring>
#include <string>

#include "control/defaults_block.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // std::string keeps a 0x00 after the bytes: the parser reads up to the first one.
  const std::string text(reinterpret_cast<const char *>(data), size);
  SettingsRecord parsed = PoisonedSettings(0x5a5a);
  ParseDefaultsText(text.c_str(), &parsed);

  char block[DefaultsTextCapacity];
  const std::size_t length = FormatDefaultsText(block, parsed);
  FuzzRequire(length >= 260 && length < DefaultsTextCapacity, "block length");
  FuzzRequire(std::strlen(block) == length, "block ends with its 0x00");

  SettingsRecord reread = PoisonedSettings(-12345);
  ParseDefaultsText(block, &reread);
  FuzzRequire(SameTwelveSettings(parsed, reread), "a written block reads back the same");
  return 0;
}
