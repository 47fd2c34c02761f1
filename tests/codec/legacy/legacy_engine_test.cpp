// The oldest methods through the engine's C entry points: the 1.5 archive's
// compressed comment comes back as its text, and the 1.5 and 2.0 entries are
// checked (CRC32 inside the engine) by a test-mode pass.
#include <gtest/gtest.h>

#include <string>

#include "support/corpus.hpp"
#include "support/engine_client.hpp"

namespace vellumox::testing {
namespace {

TEST(LegacyEngine, CompressedOldCommentIsRead) {
  const CorpusCase& c = corpusCase("rarfile/rar15-comment");
  EngineHandle a(c.openWith, RAR_OM_LIST);
  ASSERT_TRUE(a.opened());
  ASSERT_EQ(a.commentState(), unsigned{RAR_CMT_READ});
  std::string text = a.commentBytes();
  if (!text.empty() && text.back() == '\0') text.pop_back();
  EXPECT_EQ(text, c.raw["archive_comment"]["text"].get<std::string>());
}

TEST(LegacyEngine, EntriesPassTheEnginesChecksum) {
  for (const char* id : {"rarfile/rar15-comment", "rarfile/rar2-unix-owner"}) {
    SCOPED_TRACE(id);
    EngineHandle a(corpusCase(id).openWith, RAR_OM_EXTRACT);
    ASSERT_TRUE(a.opened());
    ListedEntry header;
    int entries = 0;
    while (a.readHeader(header) == 0) {
      EXPECT_EQ(a.process(RAR_TEST), 0) << header.name;
      ++entries;
    }
    EXPECT_EQ(entries, static_cast<int>(corpusCase(id).entries.size()));
  }
}

}  // namespace
}  // namespace vellumox::testing
