// An independent model of REPAGE's reading and page selection, written
// with whole strings rather than blocks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The lines of a document as read: ends at CR LF, CR or LF; the document
// ends at its first Ctrl-Z; a line keeps its first 255 characters.
inline std::vector<std::string> ModelLines(const std::string& document) {
  const std::string doc = document.substr(0, document.find('\x1a'));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < doc.size()) {
    const size_t end = doc.find_first_of("\r\n", at);
    const size_t stop = end == std::string::npos ? doc.size() : end;
    lines.push_back(doc.substr(at, std::min<size_t>(stop - at, 255)));
    if (end == std::string::npos) break;
    at = doc.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
  }
  return lines;
}

struct ModelResult {
  std::string output;  // NIMBO.60
  uint64_t full_pages;
};

inline ModelResult ModelRepage(const std::string& document) {
  const std::vector<std::string> lines = ModelLines(document);
  ModelResult r{"", lines.size() / 66};
  for (size_t i = 0; i < lines.size(); ++i)
    if (i % 66 >= 3 && i % 66 <= 62) r.output += lines[i] + "\r\n";
  return r;
}

// Row 11 of a completed run (counts below 1000).
inline std::string ModelProgressRow(uint64_t full_pages) {
  std::string count = "         ";
  if (full_pages > 0) {
    count = std::to_string(full_pages);
    count = std::string(3 - count.size(), ' ') + count + " of 42";
  }
  return "Pages processed:" + count + "    Done, NIMBO.60 is ready to print.";
}
