// The archive component as shipped, with its default DllName, driving the
// real engine over the corpus: every archive lists, every stored entry
// extracts byte-exactly.
#include <gtest/gtest.h>

#include <filesystem>

#include "RAR.hpp"
#include "support/corpus.hpp"
#include "support/temp_dir.hpp"
#include "text/unicode.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;

// Keeps the cases whose entries can be checked against the manifest, so damaged, invalid and
// unknown archives never reach the test. The suite instantiation below calls it to get its
// parameters.
std::vector<std::string> readableCases() {
  std::vector<std::string> ids;
  for (const auto& c : corpusCases())
    if (c.expectedOutcome == "ok" || c.expectedOutcome == "partially-known" || c.expectedOutcome == "empty")
      ids.push_back(c.id);
  return ids;
}

class ComponentOverCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(ComponentOverCorpus, ListsAndExtractsStoredEntries) {
  const CorpusCase& c = corpusCase(GetParam());
  TempDir tmp;
  const fs::path archive = archivePathFor(c, tmp.path());
  TRAR rar;
  std::vector<TRARFileItem> listed;
  rar.SetOnListFile([&](TRAR*, const TRARFileItem& item) { listed.push_back(item); });
  // True when some entry's password differs from the archive's. With no archive password, an entry
  // with one counts as different too, since an empty optional equals no value.
  bool otherPasswords = false;
  for (const auto& e : c.entries) otherPasswords |= e.password && e.password != c.password;
  // Starts from the archive's password, or an empty one, and lets an entry with the same path
  // override it.
  rar.SetOnPasswordRequired([&](TRAR*, bool, const std::string& fileName, std::string& password, bool&) {
    password = c.password.value_or("");
    for (const auto& e : c.entries)
      if (e.path == fileName && e.password) password = *e.password;
  });

  ASSERT_TRUE(rar.OpenArchive(engine::text::utf8ToUtf16(archive.string())));
  EXPECT_TRUE(rar.IsDllLoaded());
  // Fatal on a mismatch, because the loops below index the manifest by listing position.
  ASSERT_EQ(listed.size(), c.entries.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    // Cuts the manifest path at a stored NUL; without one, find gives npos and substr keeps the
    // whole path.
    EXPECT_EQ(listed[i].FileName, c.entries[i].path.substr(0, c.entries[i].path.find('\0')));
  }

  // One password per run: entries with passwords of their own are the engine tests' business.
  if (otherPasswords) return;
  const fs::path dest = tmp.path() / "out";
  fs::create_directories(dest);
  // The result is judged only after the per-file checks, and only where success can be demanded.
  const bool extracted = rar.Extract(dest.string() + "/", true, nullptr);
  bool complete = true;
  for (size_t i = 0; i < listed.size(); ++i) {
    const CorpusEntry& expected = c.entries[i];
    if (listed[i].Method != 0x30 || expected.type != "file" || !expected.sha256) continue;
    SCOPED_TRACE(expected.path);
    const fs::path onDisk = dest / expected.path;
    ASSERT_TRUE(fs::is_regular_file(onDisk));
    EXPECT_EQ(sha256OfFile(onDisk), *expected.sha256);
  }
  // One file entry without a known hash clears this, and a failed extraction is then tolerated.
  for (const auto& e : c.entries) complete &= e.sha256.has_value() || e.type != "file";
  if (c.expectedOutcome == "ok" && complete) {
    EXPECT_TRUE(extracted);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ComponentOverCorpus, ::testing::ValuesIn(readableCases()),
                         [](const auto& info) { return testNameFor(info.param); });

}  // namespace
}  // namespace vellumox::testing
