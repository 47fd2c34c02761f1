// Opening and listing: the whole header walk through the entry points, with
// the archive comment read into a small buffer, every entry skipped, and a
// volume set listed once more with its split parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive_run.hpp"
#include "memory_limit.hpp"

using namespace vellumox;

namespace {

fuzz::WorkFolder& work() {
  static fuzz::WorkFolder folder;
  return folder;
}

void checkRecord(const RARHeaderDataEx& h) {
  // Names come back terminated inside their arrays.
  if (!std::memchr(h.FileName, 0, sizeof h.FileName) || !std::memchr(h.ArcName, 0, sizeof h.ArcName)) std::abort();
  bool wideEnds = false;
  for (rar_wchar c : h.FileNameW) wideEnds = wideEnds || c == 0;
  if (!wideEnds) std::abort();
}

void walk(const std::filesystem::path& file, unsigned mode) {
  char comment[256];
  fuzz::OpenArchive archive(file, mode, comment, sizeof comment);
  if (!archive.handle()) return;
  auto header = std::make_unique<RARHeaderDataEx>();
  for (int i = 0; i < fuzz::kMaxEntries; ++i) {
    *header = RARHeaderDataEx{};
    const int code = RARReadHeaderEx(archive.handle(), header.get());
    fuzz::expectInterfaceCode(code);
    if (code != ERAR_SUCCESS) return;
    checkRecord(*header);
    const int skip = RARProcessFile(archive.handle(), RAR_SKIP, nullptr, nullptr);
    fuzz::expectInterfaceCode(skip);
    if (skip != ERAR_SUCCESS) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setEngineMemoryLimit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = work().path() / "input.rar";
  fuzz::writeInput(file, data, size);
  walk(file, RAR_OM_LIST);
  // Split parts are listed only in this mode; the walk differs for volume sets.
  if (size > 12 && (data[10] & 1)) walk(file, RAR_OM_LIST_INCSPLIT);
  return 0;
}
