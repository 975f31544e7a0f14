// The search-and-rewrite of "-d" on an arbitrary program image. The image
// lies in a heap buffer of exactly its size, so any read or write outside it
// is caught. Input: 24 bytes of settings (two each, in key order), 3 bytes
// that may plant a marker line at a chosen place (possibly cut off by the
// end), then the image.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "control/defaults_block.h"
#include "fuzz_check.h"

static std::uint16_t Field(const std::uint8_t *p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 27) {
    return 0;
  }
  SettingsRecord settings{};
  for (std::int16_t i = 0; i < SettingCount; ++i) {
    *SettingSlot(&settings, SettingTable[i]) = Field(data + 2 * i);
  }
  const bool plant = (data[24] & 1) != 0;
  const std::size_t plantAt = static_cast<std::size_t>(data[25] | data[26] << 8);
  data += 27;
  size -= 27;

  std::vector<std::uint8_t> original(data, data + size);
  char marker[MarkerLength];
  MakeMarkerLine(marker);
  if (plant && size > 0) {
    const std::size_t at = plantAt % size;
    std::memcpy(original.data() + at, marker, std::min(MarkerLength, size - at));
  }

  std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[size]);
  if (size > 0) {
    std::memcpy(image.get(), original.data(), size);
  }
  const std::int16_t rewritten = RewriteDefaultsImage(image.get(), size, settings);

  // The first whole marker line is the block; it is rewritten only when the
  // new text and its 0x00 fit before the end.
  char text[DefaultsTextCapacity];
  const std::size_t textLength = FormatDefaultsText(text, settings);
  std::size_t first = size;
  for (std::size_t p = 0; p + MarkerLength <= size; ++p) {
    if (std::memcmp(original.data() + p, marker, MarkerLength) == 0) {
      first = p;
      break;
    }
  }
  const bool fits = first < size && size - first >= textLength + 1;
  FuzzRequire(rewritten == (fits ? 1 : 0), "rewritten exactly when a block fits");
  if (!fits) {
    FuzzRequire(size == 0 || std::memcmp(image.get(), original.data(), size) == 0,
                "an image without room for a block is unchanged");
    return 0;
  }
  FuzzRequire(std::memcmp(image.get(), original.data(), first) == 0, "nothing before changes");
  FuzzRequire(std::memcmp(image.get() + first, text, textLength + 1) == 0, "the new block");
  const std::size_t after = first + textLength + 1;
  FuzzRequire(std::memcmp(image.get() + after, original.data() + after, size - after) == 0,
              "nothing after changes");

  SettingsRecord reread = PoisonedSettings(4242);
  ParseDefaultsText(reinterpret_cast<const char *>(image.get() + first), &reread);
  FuzzRequire(SameTwelveSettings(settings, reread), "the rewritten block loads the settings");
  return 0;
}
