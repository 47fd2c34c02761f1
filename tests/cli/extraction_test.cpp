// extract and test: byte-exact output for both generations, volume sets and
// names outside ASCII; the default folder, --flat, selected entries, the
// overwrite modes, and the test command's temporary folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli_process.hpp"
#include "support/corpus.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {
namespace fs = std::filesystem;

const char* const kExtractable[] = {
    "test_read_format_rar",                      // RAR 4, stored, a symlink
    "test_read_format_rar_compress_best",        // RAR 4, LZ
    "test_read_format_rar_multivolume",          // RAR 4 volume set, PPMd then LZ across four volumes
    "test_read_format_rar5_multiple_files",      // RAR 5, compressed
    "test_read_format_rar5_multiarchive_solid",  // RAR 5 volume set, solid
    "test_read_format_rar_unicode",              // RAR 4 Unicode names
    "test_read_format_rar5_unicode",             // RAR 5 names outside the BMP
};

void ExpectTreeMatches(const CorpusCase& c, const fs::path& Root) {
  for (const CorpusEntry& e : c.entries) {
    SCOPED_TRACE(e.path);
    const fs::path p = Root / e.path;
    if (e.type == "dir") {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(p)));
    } else if (e.type == "symlink") {
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(p)));
      if (e.linkTarget) {
        EXPECT_EQ(fs::read_symlink(p).string(), *e.linkTarget);
      }
    } else if (e.type == "file") {
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
      EXPECT_EQ(fs::file_size(p), e.size);
      if (e.sha256) {
        EXPECT_EQ(sha256OfFile(p), *e.sha256);
      }
    }
  }
}

class CliExtraction : public ::testing::TestWithParam<const char*> {};

TEST_P(CliExtraction, OutputIsByteExact) {
  const CorpusCase& c = corpusCase(GetParam());
  TempDir dir;
  const CliResult r = RunCli({"extract", "-o", (dir.path() / "out").string(), c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "") << "quiet without a terminal";
  ExpectTreeMatches(c, dir.path() / "out");
}

TEST_P(CliExtraction, TestCommandPassesAndLeavesNothingBehind) {
  const CorpusCase& c = corpusCase(GetParam());
  TempDir tmp;
  const CliResult r = RunCli({"test", c.openWith.string()}, {{"TMPDIR", tmp.path().string()}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("intact"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, CliExtraction, ::testing::ValuesIn(kExtractable),
                         [](const auto& info) { return testNameFor(info.param); });

// A copy of a volume set in a folder of its own, for runs that change it or write beside it.
fs::path CopyVolumes(const CorpusCase& c, const fs::path& Folder) {
  for (const fs::path& v : c.volumes) fs::copy_file(v, Folder / v.filename());
  return Folder / c.openWith.filename();
}

TEST(CliExtract, DefaultFolderIsTheArchiveNameWithoutVolumeNumber) {
  const CorpusCase& c = corpusCase("test_read_format_rar_multivolume");
  TempDir dir;
  const fs::path first = CopyVolumes(c, dir.path());
  const CliResult r = RunCli({"extract", first.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectTreeMatches(c, dir.path() / "test_read_format_rar_multivolume");
}

TEST(CliExtract, FlatPutsEveryFileIntoTheDestinationItself) {
  const CorpusCase& c = corpusCase("test_read_format_rar_unicode");
  TempDir dir;
  const CliResult r = RunCli({"extract", "--flat", "-o", dir.path().string(), c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const CorpusEntry& e : c.entries) {
    if (e.type != "file") continue;
    const fs::path p = dir.path() / fs::path(e.path).filename();
    ASSERT_TRUE(fs::is_regular_file(p)) << p;
    if (e.sha256) {
      EXPECT_EQ(sha256OfFile(p), *e.sha256);
    }
  }
  for (const auto& item : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(item.is_directory()) << "no folders with --flat: " << item.path();
}

TEST(CliExtract, NamedEntriesAndFoldersSelectOnlyThemselves) {
  const CorpusCase& c = corpusCase("test_read_format_rar_multivolume");
  TempDir dir;
  const CliResult r = RunCli({"extract", "-o", dir.path().string(), c.openWith.string(), "testdir/", "testlink"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(dir.path()))
    found.push_back(fs::relative(item.path(), dir.path()).string());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found,
            (std::vector<std::string>{"testdir", "testdir/LibarchiveAddingTest.html", "testdir/test.txt", "testlink"}));

  const CliResult missing = RunCli({"extract", "-o", dir.path().string(), c.openWith.string(), "nothing/here"});
  EXPECT_EQ(missing.exitCode, 9);
  EXPECT_NE(missing.err.find("\"nothing/here\""), std::string::npos) << missing.err;
}

TEST(CliExtract, OverwriteModesDecideAboutExistingFiles) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_multiple_files");
  const CorpusEntry& entry = c.entries.front();
  ASSERT_EQ(entry.type, "file");
  TempDir dir;
  const fs::path target = dir.path() / entry.path;
  fs::create_directories(target.parent_path());

  struct Case {
    std::vector<std::string> mode;
    bool replaced;
  };
  const Case cases[] = {{{}, false}, {{"--overwrite", "never"}, false}, {{"--overwrite=always"}, true}};
  for (const Case& k : cases) {
    WriteFile(target, "mine");
    std::vector<std::string> args{"extract", "-o", dir.path().string()};
    args.insert(args.end(), k.mode.begin(), k.mode.end());
    args.push_back(c.openWith.string());
    const CliResult r = RunCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (k.replaced)
      EXPECT_EQ(sha256OfFile(target), *entry.sha256);
    else
      EXPECT_EQ(ReadFile(target), "mine");
    // The other entries are written either way.
    for (size_t i = 1; i < c.entries.size(); ++i)
      if (c.entries[i].sha256) {
        EXPECT_EQ(sha256OfFile(dir.path() / c.entries[i].path), *c.entries[i].sha256);
      }
  }

  // Asking needs a terminal; the tests run without one.
  WriteFile(target, "mine");
  const CliResult ask = RunCli({"extract", "--overwrite", "ask", "-o", dir.path().string(), c.openWith.string()});
  EXPECT_EQ(ask.exitCode, 1);
  EXPECT_EQ(ReadFile(target), "mine");
}

}  // namespace
}  // namespace vellumox::testing
