// The defaults block: the settings as text inside the program file, loaded
// at start and rewritten in the file by "-d".
#pragma once

#include <cstddef>
#include <cstdint>

#include "control/settings.h"

// 260 bytes of text, its 0x00, the hyphen line and its 0x00.
extern const char DefaultsBlock[281];

constexpr std::size_t MarkerLength = 20;

// The marker line that opens the block. It is assembled at run time so that
// the block itself stays its only occurrence in the program file.
void MakeMarkerLine(char out[MarkerLength]);

// Parses a block text into the twelve settings. At the first character that
// does not match, the parse stops silently: the settings read so far keep
// their new values, the rest their old ones.
void ParseDefaultsText(const char *text, SettingsRecord *settings);

// Loads Settings from the block in the program's memory.
void LoadDefaults();

// Writes the block text for `settings` and its closing 0x00 into out, which
// holds at least DefaultsTextCapacity bytes; returns the text's length
// (260 for values that fit five columns, up to 272).
constexpr std::size_t DefaultsTextCapacity = MarkerLength + 12 * 21 + 1;
std::size_t FormatDefaultsText(char *out, const SettingsRecord &settings);

// Finds the first marker line in a program image and rewrites the block
// there from `settings`. Returns 1 when it did, 0 when the image holds no
// marker with room behind it for the block and its 0x00 (then the image is
// unchanged).
std::int16_t RewriteDefaultsImage(std::uint8_t *image, std::size_t length,
                                  const SettingsRecord &settings);

// Rewrites the block inside "lwclk.exe" in the current directory from
// Settings. On failure it prints one "Error: " line and ends the process
// with status 1, leaving the file as it was.
void SaveDefaults();
