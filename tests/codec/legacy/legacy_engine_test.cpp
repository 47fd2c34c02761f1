// The oldest methods through the engine's C entry points: the 1.5 archive's
// compressed comment comes back as its text, and the 1.5 and 2.0 entries are
// checked (CRC32 inside the engine) by a test-mode pass.
#include <gtest/gtest.h>

#include <string>

#include <vellumox/rar_interface.h>

#include "support/corpus.hpp"

extern "C" {
void* RAR_CALL RAROpenArchiveEx(RAROpenArchiveDataEx* data);
int RAR_CALL RARCloseArchive(void* handle);
int RAR_CALL RARReadHeaderEx(void* handle, RARHeaderDataEx* header);
int RAR_CALL RARProcessFile(void* handle, int operation, char* destPath, char* destName);
}

namespace vellumox::testing {
namespace {

struct Opened {
  void* handle = nullptr;
  RAROpenArchiveDataEx data{};
  char comment[1024] = {};

  Opened(const std::string& path, unsigned mode) : name_(path) {
    data.ArcName = name_.data();
    data.OpenMode = mode;
    data.CmtBuf = comment;
    data.CmtBufSize = sizeof comment;
    handle = RAROpenArchiveEx(&data);
  }
  ~Opened() {
    if (handle) RARCloseArchive(handle);
  }

 private:
  std::string name_;
};

TEST(LegacyEngine, CompressedOldCommentIsRead) {
  const CorpusCase& c = corpusCase("rarfile/rar15-comment");
  Opened a(c.openWith.string(), RAR_OM_LIST);
  ASSERT_NE(a.handle, nullptr);
  ASSERT_EQ(a.data.CmtState, unsigned{RAR_CMT_READ});
  std::string text(a.comment, a.data.CmtSize);
  if (!text.empty() && text.back() == '\0') text.pop_back();
  EXPECT_EQ(text, c.raw["archive_comment"]["text"].get<std::string>());
}

TEST(LegacyEngine, EntriesPassTheEnginesChecksum) {
  for (const char* id : {"rarfile/rar15-comment", "rarfile/rar2-unix-owner"}) {
    SCOPED_TRACE(id);
    Opened a(corpusCase(id).openWith.string(), RAR_OM_EXTRACT);
    ASSERT_NE(a.handle, nullptr);
    RARHeaderDataEx header{};
    int entries = 0;
    while (RARReadHeaderEx(a.handle, &header) == 0) {
      EXPECT_EQ(RARProcessFile(a.handle, RAR_TEST, nullptr, nullptr), 0) << header.FileName;
      ++entries;
    }
    EXPECT_EQ(entries, static_cast<int>(corpusCase(id).entries.size()));
  }
}

}  // namespace
}  // namespace vellumox::testing
