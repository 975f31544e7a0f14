#include <cstring>

#include "control/defaults_block.h"

std::int16_t RewriteDefaultsImage(std::uint8_t *image, std::size_t length,
                                  const SettingsRecord &settings) {
  char marker[MarkerLength];
  MakeMarkerLine(marker);
  char text[DefaultsTextCapacity];
  const std::size_t textLength = FormatDefaultsText(text, settings);

  for (std::size_t pos = 0; pos < length && length - pos >= MarkerLength; ++pos) {
    if (image[pos] != '#' || std::memcmp(image + pos, marker, MarkerLength) != 0) {
      continue;
    }
    // Only the first marker is the block; one without room for the new text
    // and its 0x00 is no block at all.
    if (length - pos < textLength + 1) {
      return 0;
    }
    std::memcpy(image + pos, text, textLength + 1);
    return 1;
  }
  return 0;
}
