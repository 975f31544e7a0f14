// The command line: options over the loaded defaults, the banner, the
// settings report, the save of "-d" and the usage text.
#pragma once

#include <cstdint>

// Loads the defaults, applies the options left to right (lower-casing the
// argument texts in place), derives the line pattern, prints the banner and
// (verbose) the settings report, saves on "-d" and, when help was asked for,
// shows the usage text and ends the process with status 0.
void ParseCommandLine(std::int16_t argc, char **argv);

// Applies one argument (already lower-cased) to Settings; prints the option
// error for one that is no option.
void ApplyArgument(const char *argument);

void ShowUsage();
void ShowSettings();
void ShowBanner();

const char *OnOff(std::int16_t flag);
