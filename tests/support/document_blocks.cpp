/*
 * Loads a document of the project, cuts a marked code block out of it and sets option values in
 * such text. DocumentBlock joins the first two steps; WithValue takes and returns plain text, so
 * its calls can be chained to set several options. A file, block or key that is not found ends in
 * an exception.
 */
#include "document_blocks.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

std::string DocumentText(const std::string &document) {
  std::ifstream in(std::string(LWCLK_SOURCE_DIR) + "/" + document);
  if (!in) {
    throw std::runtime_error("cannot read " + document);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string MarkedBlock(const std::string &text, const std::string &name,
                        const std::string &document) {
  std::istringstream in(text);
  const std::string marker = "<!-- block: " + name + " -->";
  std::string line;
  bool marked = false;
  while (std::getline(in, line)) {
    const std::size_t indent = line.find_first_not_of(' ');
    // Blank lines are passed over, even between the marker and its fence.
    if (indent == std::string::npos) {
      continue;
    }
    // The marker must fill the rest of the line; a trailing space already prevents the match.
    if (line.compare(indent, std::string::npos, marker) == 0) {
      marked = true;
      continue;
    }
    if (!marked) {
      continue;
    }
    // The line after the marker opens the block.
    if (line.compare(indent, 3, "```") != 0) {
      break;
    }
    std::string block;
    while (std::getline(in, line)) {
      // Lines indented less than the fence are kept as they are.
      if (line.compare(0, indent, std::string(indent, ' ')) == 0) {
        line.erase(0, indent);
      }
      if (line.rfind("```", 0) == 0) {
        return block;
      }
      block += line + "\n";
    }
    // The text ended before a closing fence: no partial block is returned.
    break;
  }
  throw std::runtime_error(document + " has no code block marked \"" + name + "\"" +
                           (marked ? " (the marker is not followed by a fenced block)" : ""));
}

std::string DocumentBlock(const std::string &document, const std::string &name) {
  return MarkedBlock(DocumentText(document), name, document);
}

std::string WithValue(const std::string &text, const std::string &key, const std::string &value) {
  std::string out = text;
  bool found = false;
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    // The key counts only as a whole word. Setting "poll" to 6 in "minpoll 4 poll 4" skips the
    // match inside "minpoll" and gives "minpoll 4 poll 6".
    const bool starts = at == 0 || out[at - 1] == ' ' || out[at - 1] == '\n';
    const std::size_t after = at + key.size();
    if (!starts || after >= out.size() || out[after] != ' ') {
      continue;
    }
    const std::size_t end = out.find_first_of(" \n", after + 1);
    out.replace(after + 1, (end == std::string::npos ? out.size() : end) - after - 1, value);
    found = true;
  }
  if (!found) {
    throw std::runtime_error("no option " + key + " in: " + text);
  }
  return out;
}
