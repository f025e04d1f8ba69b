// libFuzzer target: any document through the reader and the whole run,
// against the model. The first byte repeats the rest, so that inputs grow
// into many pages.
#include <cstdlib>

#include "tests/repage/model.h"
#include "tests/repage/repage_run.h"

namespace {

void Require(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string part(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string doc;
  for (int i = 0; i <= data[0] % 16; ++i) doc += part;

  uint16_t close_code = 0;
  const std::vector<std::string> lines = ReadDocumentLines(doc, close_code);
  Require(close_code == 0);
  Require(lines == ModelLines(doc));

  const ModelResult model = ModelRepage(doc);
  FreshMachine();
  fake_files.files["NIMBO.DOC"].data = doc;
  Require(RunRepage() == 0);
  Require(FakeFileData("NIMBO.60") && *FakeFileData("NIMBO.60") == model.output);
  Require(ScreenRow(11) == ModelProgressRow(model.full_pages));
  return 0;
}
