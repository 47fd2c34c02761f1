// extract and test: byte-exact output for both generations, volume sets and
// names outside ASCII; the default folder for every kind of archive name,
// --flat, selected entries and wildcards, the overwrite modes, standard output.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "cli_process.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {
namespace fs = std::filesystem;

// Each name is a corpus id and runs through both CliExtraction tests below.
const char* const kExtractable[] = {
    "test_read_format_rar",                      // RAR 4, stored, a symlink
    "test_read_format_rar_compress_best",        // RAR 4, LZ
    "test_read_format_rar_multivolume",          // RAR 4 volume set, PPMd then LZ across four volumes
    "test_read_format_rar5_multiple_files",      // RAR 5, compressed
    "test_read_format_rar5_multiarchive_solid",  // RAR 5 volume set, solid
    "test_read_format_rar_unicode",              // RAR 4 Unicode names
    "test_read_format_rar5_unicode",             // RAR 5 names outside the BMP
};

// Compares the listed entries with what lies under root. Files that are on disk but not in the
// list go unnoticed here, and entries of another type are passed over. A failed ASSERT leaves only
// this function, so the calling test goes on.
void expectTreeMatches(const CorpusCase& c, const fs::path& root) {
  for (const CorpusEntry& e : c.entries) {
    SCOPED_TRACE(e.path);
    const fs::path p = root / e.path;
    if (e.type == "dir") {
      // symlink_status does not follow links, so a link to a folder cannot pass for a folder, nor
      // a link to a file for a file.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(p)));
    } else if (e.type == "symlink") {
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(p)));
      // The link target and the checksum are optional in the corpus and are compared only where
      // they are given.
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

// Lists files, folders and links by their path relative to root. The iterator gives no fixed
// order, hence the sort; it does not enter linked folders, so a link counts as one item.
std::vector<std::string> treeOf(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(root))
    found.push_back(fs::relative(item.path(), root).string());
  std::sort(found.begin(), found.end());
  return found;
}

class CliExtraction : public ::testing::TestWithParam<const char*> {};

TEST_P(CliExtraction, OutputIsByteExact) {
  const CorpusCase& c = corpusCase(GetParam());
  TempDir dir;
  // The folder "out" does not exist yet, so the program has to create it.
  const CliResult r = runCli({"extract", "-o", (dir.path() / "out").string(), c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "") << "quiet without a terminal";
  expectTreeMatches(c, dir.path() / "out");
}

TEST_P(CliExtraction, TestCommandPassesAndLeavesNothingBehind) {
  const CorpusCase& c = corpusCase(GetParam());
  TempDir tmp;
  // The temporary folder and the current folder are the same empty one, so a file left in either
  // place fails the check below.
  const CliResult r = runCli({"test", c.openWith.string()}, {{{"TMPDIR", tmp.path().string()}}, tmp.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("intact"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, CliExtraction, ::testing::ValuesIn(kExtractable),
                         [](const auto& info) { return testNameFor(info.param); });

// The same single archive is copied under each name, so only the name can change the folder. For
// example, "photos.part01.rar" loses both the extension and the part number, while
// "Holiday.2024.RAR" keeps its inner dot.
TEST(CliExtract, DefaultFolderIsNamedAfterTheArchiveInTheCurrentFolder) {
  const fs::path single = corpusCase("test_read_format_rar5_multiple_files").openWith;
  struct Case {
    const char* archiveName;
    const char* folder;
  };
  const Case cases[] = {
      {"photos.rar", "photos"},
      {"photos.part01.rar", "photos"},
      {"photos.exe", "photos"},
      {"comic.cbr", "comic"},
      {"backup.r00", "backup"},
      {"backup.rar.001", "backup"},
      {"Holiday.2024.RAR", "Holiday.2024"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.archiveName);
    TempDir work;
    // The archive lies in a read-only folder; the current folder is elsewhere.
    const fs::path shelf = work.path() / "shelf";
    fs::create_directories(shelf);
    fs::copy_file(single, shelf / k.archiveName);
    // Extracting beside the archive instead of into the current folder would meet a folder without
    // write permission.
    fs::permissions(shelf, fs::perms::owner_read | fs::perms::owner_exec);
    const CliResult r = runCli({"extract", (shelf / k.archiveName).string()}, {{}, work.path()});
    // The permissions come back before the assertion, because a failed ASSERT returns at once and
    // would leave a folder whose contents cannot be deleted.
    fs::permissions(shelf, fs::perms::owner_all);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectTreeMatches(corpusCase("test_read_format_rar5_multiple_files"), work.path() / k.folder);
  }

  // Without an extension, the archive itself has the folder's name.
  TempDir work;
  // The file "backup" already takes the name the folder would get, so the result goes to
  // "backup-1".
  fs::copy_file(single, work.path() / "backup");
  const CliResult r = runCli({"extract", "backup"}, {{}, work.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectTreeMatches(corpusCase("test_read_format_rar5_multiple_files"), work.path() / "backup-1");
}

TEST(CliExtract, FlatPutsEveryFileIntoTheDestinationItself) {
  const CorpusCase& c = corpusCase("test_read_format_rar_unicode");
  TempDir dir;
  const CliResult r = runCli({"extract", "--flat", "-o", dir.path().string(), c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const CorpusEntry& e : c.entries) {
    if (e.type != "file") continue;
    // Only the last part of the path counts: an entry "docs/a.txt" is looked for as "a.txt".
    const fs::path p = dir.path() / fs::path(e.path).filename();
    ASSERT_TRUE(fs::is_regular_file(p)) << p;
    if (e.sha256) {
      EXPECT_EQ(sha256OfFile(p), *e.sha256);
    }
  }
  for (const auto& item : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(item.is_directory()) << "no folders with --flat: " << item.path();
}

TEST(CliExtract, PatternsSelectNamesFoldersAndWildcards) {
  TempDir work;
  // The archive has a folder entry for "docs" but none for "img", so "img" has to be created for
  // the file in it.
  RarWriter w(RarFormat::Rar5);
  w.directory("docs");
  w.file("docs/a.txt", "a");
  w.file("docs/b.html", "b");
  w.file("notes.txt", "n");
  w.file("img/x[1].png", "x");
  w.symlink("link", "notes.txt");
  w.directory("empty");
  const std::string archive = w.writeTo(work.path() / "mixed.rar").string();
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> tree;
  };
  // Each row gives the arguments after the archive name and the complete sorted tree they must
  // produce. A folder name selects what is in it, and an exclusion wins over a selection: "d?cs"
  // matches "docs" with both its files, then "*.html" takes out "docs/b.html". With exclusions
  // alone, what they do not match is extracted, including the empty folder.
  const Case cases[] = {
      {{"docs/", "link"}, {"docs", "docs/a.txt", "docs/b.html", "link"}},
      {{"*.txt"}, {"docs", "docs/a.txt", "notes.txt"}},  // "*" crosses folders
      {{"img/x[1].png"}, {"img", "img/x[1].png"}},       // a name is its own pattern
      {{"d?cs", "--exclude", "*.html"}, {"docs", "docs/a.txt"}},
      {{"--exclude", "docs", "--exclude", "img", "--exclude", "link"}, {"empty", "notes.txt"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.arguments));
    TempDir dir;
    std::vector<std::string> args{"extract", "-o", dir.path().string(), archive};
    args.insert(args.end(), k.arguments.begin(), k.arguments.end());
    const CliResult r = runCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // In the first row "link" points to "notes.txt", which is not selected, so the link has no
    // target on disk but is still listed.
    EXPECT_EQ(treeOf(dir.path()), k.tree);
  }

  TempDir dir;
  // One pattern matches and the other does not: the exit code is 9, and the message quotes the
  // pattern without a match.
  const CliResult missing = runCli({"extract", "-o", dir.path().string(), archive, "link", "nothing/here"});
  EXPECT_EQ(missing.exitCode, 9);
  EXPECT_NE(missing.err.find("\"nothing/here\""), std::string::npos) << missing.err;
  EXPECT_EQ(treeOf(dir.path()), std::vector<std::string>{"link"}) << "what matches is still extracted";
}

TEST(CliExtract, OverwriteModesDecideAndTheSummaryCountsThem) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_multiple_files");
  // The first entry is the one that meets an existing file. It must be a file, since its checksum
  // is compared further down.
  const CorpusEntry& entry = c.entries.front();
  ASSERT_EQ(entry.type, "file");
  struct Case {
    std::vector<std::string> mode;
    const char* inPlace;  // "mine" or "archive"
    bool renamedCopy;
    const char* summary;
  };
  const Case cases[] = {
      {{}, "archive", false, "1 existing file replaced"},  // without a terminal: replace, and say so
      {{"--overwrite", "always"}, "archive", false, "1 existing file replaced"},
      {{"--overwrite=never"}, "mine", false, "1 existing file kept"},
      {{"--overwrite", "rename"}, "mine", true, "1 file extracted under a numbered name"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.mode));
    TempDir dir;
    const fs::path target = dir.path() / entry.path;
    fs::create_directories(target.parent_path());
    // The text differs from the entry's content, so reading the target shows which of the two
    // survived.
    writeFile(target, "mine");
    std::vector<std::string> args{"extract", "-o", dir.path().string()};
    args.insert(args.end(), k.mode.begin(), k.mode.end());
    args.push_back(c.openWith.string());
    const CliResult r = runCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(k.summary), std::string::npos) << r.err;
    // The conversion to std::string compares the text; two plain char pointers would compare
    // addresses.
    if (k.inPlace == std::string("mine"))
      EXPECT_EQ(readFile(target), "mine");
    else
      EXPECT_EQ(sha256OfFile(target), *entry.sha256);
    // The number goes between stem and extension, so "a.bin" would become "a-1.bin". Where the
    // mode does not rename, the copy must be absent.
    const fs::path copy = target.parent_path() / (target.stem().string() + "-1" + target.extension().string());
    EXPECT_EQ(fs::exists(copy), k.renamedCopy);
    if (k.renamedCopy) {
      EXPECT_EQ(sha256OfFile(copy), *entry.sha256);
    }
    // Starts at 1 because the first entry was checked above. The mode must not affect entries that
    // meet nothing.
    for (size_t i = 1; i < c.entries.size(); ++i)
      if (c.entries[i].sha256) {
        EXPECT_EQ(sha256OfFile(dir.path() / c.entries[i].path), *c.entries[i].sha256) << "the others are written";
      }
  }

  // Asking needs a terminal; the tests run without one.
  TempDir dir;
  const CliResult ask = runCli({"extract", "--overwrite", "ask", "-o", dir.path().string(), c.openWith.string()});
  // The run is refused before a single entry is written.
  EXPECT_EQ(ask.exitCode, 1);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A folder the run creates holds nothing at first, but an entry can still meet
// a file of the run itself: the same name twice, or the same name under --flat.
TEST(CliExtract, EntriesMeetingInAFreshFolderFollowTheOverwriteMode) {
  TempDir dir;
  RarWriter w(RarFormat::Rar5);
  // The order matters: the second "same.txt" meets the first in any mode, while the two
  // "other.txt" meet only when --flat removes their folders.
  w.file("same.txt", "first");
  w.file("a/other.txt", "other");
  w.file("same.txt", "second");
  w.file("b/other.txt", "b's");
  const fs::path archive = w.writeTo(dir.path() / "twice.rar");
  struct Case {
    std::vector<std::string> options;
    const char* same;  // what same.txt holds afterwards
    const char* other;
    const char* summary;
  };
  // Without --flat there is one clash, so the summary counts 1; with it there are two, so it
  // counts 2. "never" keeps the entry that came first in the archive, "always" the one that came
  // last.
  const Case cases[] = {
      {{"--overwrite", "always"}, "second", "b's", "1 existing file replaced"},
      {{"--overwrite", "never"}, "first", "b's", "1 existing file kept"},
      {{"--overwrite", "never", "--flat"}, "first", "other", "2 existing files kept"},
      {{"--overwrite", "always", "--flat"}, "second", "b's", "2 existing files replaced"},
  };
  int run = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.options));
    // The number gives each case its own folder, so no case meets files of the one before. Both
    // "out1" and "new" are missing when the run starts.
    const fs::path out = dir.path() / ("out" + std::to_string(++run)) / "new";
    std::vector<std::string> args{"extract", "-o", out.string()};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back(archive.string());
    const CliResult r = runCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(k.summary), std::string::npos) << r.err;
    EXPECT_EQ(readFile(out / "same.txt"), k.same);
    // This works only while --flat is the last option in the rows that use it.
    const bool flat = k.options.back() == "--flat";
    EXPECT_EQ(readFile(out / (flat ? "other.txt" : "b/other.txt")), k.other);
  }

  // The question comes for the second copy, and "no" keeps the first.
  const fs::path asked = dir.path() / "asked";
  // Only "same.txt" clashes without --flat, so a single answer is enough for the run to finish.
  TerminalChild child({"extract", "--overwrite", "ask", "-o", asked.string(), archive.string()});
  // The answer is typed only after the question is on the screen.
  ASSERT_TRUE(child.waitFor("Replace it")) << child.screen();
  child.type("n\n");
  EXPECT_EQ(child.wait(), 0) << child.screen();
  EXPECT_EQ(readFile(asked / "same.txt"), "first");
  EXPECT_NE(child.screen().find("1 existing file kept"), std::string::npos) << child.screen();

  // A folder created on the way does not make the destination new: "fresh/.." is an old one.
  RarWriter once(RarFormat::Rar5);
  once.file("same.txt", "archive's");
  const fs::path onceArchive = once.writeTo(dir.path() / "once.rar");
  const fs::path old = dir.path() / "old";
  fs::create_directories(old);
  writeFile(old / "same.txt", "mine");
  const CliResult r =
      runCli({"extract", "--overwrite", "never", "-o", (old / "fresh" / "..").string(), onceArchive.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(old / "same.txt"), "mine");
  EXPECT_NE(r.err.find("1 existing file kept"), std::string::npos) << r.err;
}

TEST(CliExtract, RenameNumbersNameClashesUnderFlat) {
  TempDir dir;
  RarWriter w(RarFormat::Rar5);
  w.file("a/notes.txt", "first");
  w.file("b/notes.txt", "second");
  w.file("c/notes.txt", "third");
  w.file("c/README", "readme");
  const fs::path archive = w.writeTo(dir.path() / "clash.rar");
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  // This file is there before the run, unlike the clashes between the three "notes.txt", which
  // arise within it.
  writeFile(out / "README", "mine");

  const CliResult r = runCli({"extract", "--flat", "--overwrite", "rename", "-o", out.string(), archive.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(out / "notes.txt"), "first");
  EXPECT_EQ(readFile(out / "notes-1.txt"), "second");
  EXPECT_EQ(readFile(out / "notes-2.txt"), "third");
  EXPECT_EQ(readFile(out / "README"), "mine");
  // A name without an extension gets the number at its end.
  EXPECT_EQ(readFile(out / "README-1"), "readme");
  // The sort goes by character code: capitals come before small letters, and "-" before ".", which
  // puts "notes-1.txt" ahead of "notes.txt".
  EXPECT_EQ(treeOf(out), (std::vector<std::string>{"README", "README-1", "notes-1.txt", "notes-2.txt", "notes.txt"}))
      << "no scratch folder is left behind";
  // Two of the notes and the README were numbered, which makes 3; the first "notes.txt" kept its
  // name.
  EXPECT_NE(r.err.find("3 files extracted under a numbered name"), std::string::npos) << r.err;
}

TEST(CliExtract, StdoutCarriesTheSelectedFilesInArchiveOrder) {
  TempDir dir;
  RarWriter w(RarFormat::Rar4);
  // "b.txt" is stored first, so output in alphabetical order would fail the test.
  w.file("b.txt", "bravo\n");
  w.directory("docs");
  w.file("docs/a.txt", "alpha\n");
  w.file("docs/skip.bin", "binary");
  const fs::path archive = w.writeTo(dir.path() / "mixed.rar");

  const CliResult r =
      runCli({"extract", "-O", archive.string(), "*.txt"}, {{{"TMPDIR", dir.path().string()}}, dir.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The contents follow each other with nothing in between, and "docs/skip.bin" is left out by the
  // pattern.
  EXPECT_EQ(r.out, "bravo\nalpha\n");
  // The temporary and the current folder are both this one, so only the archive itself may be in
  // it.
  EXPECT_EQ(treeOf(dir.path()), std::vector<std::string>{"mixed.rar"}) << "nothing is written to disk";
}

}  // namespace
}  // namespace vellumox::testing
