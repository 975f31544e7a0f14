// The code blocks that the documents mark for the tests: a fenced block
// right after a line `<!-- block: NAME -->`. The tests that run the time
// daemons and lwclkd's units take their configuration from there, so that
// what a user copies from the documents is what the tests ran.
#pragma once

#include <string>

// The text of `document` (a path under the project's root, such as
// "README.md"). Throws std::runtime_error where it cannot be read.
std::string DocumentText(const std::string &document);

// The lines of the fenced block marked NAME in the Markdown `text`, each
// ending in a newline, the fence's own indentation taken off. Throws
// std::runtime_error naming `document` and the block where there is no
// such block.
std::string MarkedBlock(const std::string &text, const std::string &name,
                        const std::string &document);

// MarkedBlock of the document's text.
std::string DocumentBlock(const std::string &document, const std::string &name);

// `text` with the word after the word `key` set to `value`, at each place
// the key stands as a word of its own. Throws std::runtime_error where it
// stands nowhere: a document that dropped the option the test sets.
std::string WithValue(const std::string &text, const std::string &key, const std::string &value);
