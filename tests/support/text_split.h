// A text cut into its lines or its words, for the tests that read files.
#pragma once

#include <string>
#include <vector>

// The lines of `text`, each without its "\n" (a last line without one
// is left out).
std::vector<std::string> Lines(const std::string &text);

// The words of `text`, as white space separates them.
std::vector<std::string> Words(const std::string &text);
