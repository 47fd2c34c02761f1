// Extracts an archive through the component with ContinueAfterErrors on, the
// way a salvaging front end does, and names each failed entry on standard
// error. Driven by salvage.py beside it; the command line takes its place
// once it salvages by itself.
//
//   salvage_extract ARCHIVE DEST
#include <cstdio>
#include <string>

#include "RAR.hpp"
#include "TextCodec.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: salvage_extract ARCHIVE DEST\n");
    return 1;
  }
  TRAR rar;
  rar.SetContinueAfterErrors(true);
  rar.SetReadMultiVolumeToEnd(true);
  int failures = 0;
  rar.SetOnError([&](TRAR* sender, int32_t code, TRAROperation) {
    if (code == 0) return;
    ++failures;
    const TRARReason& why = sender->LastReason();
    std::fprintf(stderr, "%s: %s (%d)\n", why.Entry.empty() ? "archive" : why.Entry.c_str(), why.Text.c_str(), code);
  });
  rar.OpenArchive(vellumox::ansiToWide(argv[1]));
  const bool ok = rar.Extract(argv[2], true, nullptr);
  std::fprintf(stderr, "%d failures\n", failures);
  return ok ? 0 : 2;
}
