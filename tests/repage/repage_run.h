// Whole REPAGE runs on the fake console and the fake directory.
#pragma once
#include <string>
#include <vector>

#include "console/text_stream.h"
#include "tests/fakes/fake_console.h"
#include "tests/fakes/fake_files.h"
#include "tests/repage/model.h"

// A fresh console, an empty directory, no pending code.
inline void FreshMachine() {
  ResetFakeConsole();
  ResetFakeFiles();
  TakeIoResult();
}

// Lines as ReadStreamLine gives them, until the end-of-file test says end
// (never more than the document has bytes); close_code is the code pending
// after the close.
inline std::vector<std::string> ReadDocumentLines(const std::string& document,
                                                  uint16_t& close_code) {
  FreshMachine();
  fake_files.files["DOC"].data = document;
  TextStream stream;
  BindStream(stream, "DOC");
  OpenStream(stream);
  std::vector<std::string> lines;
  Text line;
  while (!StreamAtEnd(stream) && lines.size() <= document.size()) {
    ReadStreamLine(stream, line);
    lines.emplace_back(line.ch, line.length);
  }
  CloseStream(stream);
  close_code = TakeIoResult();
  return lines;
}

// Types keys (each character one keystroke) and runs REPAGE to its exit.
inline int RunRepage(const std::string& keys = "y\r") {
  for (char c : keys) fake_console.keys.push_back(Key(c));
  return RunToExit(&ProgramMain);
}

// n lines, each "<prefix><number>" padded to width characters, with end.
inline std::string Lines(int n, const std::string& end = "\r\n", size_t width = 0) {
  std::string doc;
  for (int i = 1; i <= n; ++i) {
    std::string line = "line " + std::to_string(i);
    if (line.size() < width) line.append(width - line.size(), '.');
    doc += line + end;
  }
  return doc;
}
