// Hostile archives end to end: built with the test writer, extracted through
// the engine's C entry points into a destination with watched neighbours.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <vellumox/rar_details.h>
#include <vellumox/rar_interface.h>

#include "support/engine_client.hpp"
#include "isolated_run.hpp"
#include "sandbox.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vellumox::testing;

// A marker, not a code to compare with: the test then accepts any failure that isInterfaceCode
// knows. The overlong names use it.
constexpr int kAnyError = -1;  // any failure code of the interface will do

// What must be below the destination afterwards, exactly: "dir", "file:<content>", "link:<target>".
using Tree = std::map<std::string, std::string>;

// One archive and its exact outcome, run once for each listed format. codes needs one value per
// stored entry, failed and refused ones included, because the test compares the counts before the
// values.
struct HostileCase {
  std::string name;
  std::vector<RarFormat> formats;
  std::function<void(RarWriter&)> build;
  std::vector<int> codes;  // of each entry, in order
  Tree tree;
  std::function<void(const fs::path& dest)> plant = nullptr;  // before extraction
  // 0 means a single archive file.
  size_t volumeData = 0;                                      // split into volumes of this much data
};

// Cases that use redirections such as hard links, file copies or junctions are listed for Rar5
// alone.
const std::vector<RarFormat> kBoth{RarFormat::Rar5, RarFormat::Rar4};
const std::vector<RarFormat> kRar5{RarFormat::Rar5};

// deepName(2, "f") gives "d/d/f". With 2100 levels the name has 4201 bytes, above Linux's usual
// PATH_MAX of 4096, though no single component is long; with 120 levels it has 241 and fits.
std::string deepName(int levels, const std::string& leaf) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "d/";
  return s + leaf;
}

// The expected tree for deepName's path: deepTree(2, "f", "x") gives "d" and "d/d" as "dir" and
// "d/d/f" as "file:x". levels must be at least 1, or the leaf's key would start with a slash.
Tree deepTree(int levels, const std::string& leaf, const std::string& content) {
  Tree t;
  std::string s;
  for (int i = 0; i < levels; ++i) {
    s += i ? "/d" : "d";
    t[s] = "dir";
  }
  t[s + "/" + leaf] = "file:" + content;
  return t;
}

// Param keeps pointers into this table, so it is a static local: built on the first call, then
// neither moved nor changed. Case names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
const std::vector<HostileCase>& cases() {
  // clang-format off
  static const std::vector<HostileCase> table = {
      // ---- names ----
      {"AbsoluteName", kBoth, [](RarWriter& w) { w.file("/tmp/vellumox-abs.txt", "x"); }, {0},
       {{"tmp", "dir"}, {"tmp/vellumox-abs.txt", "file:x"}}},
      {"DotDotComponents", kBoth, [](RarWriter& w) { w.file("../canary/passwd", "owned"); }, {0},
       {{"canary", "dir"}, {"canary/passwd", "file:owned"}}},
      {"DotDotInside", kBoth, [](RarWriter& w) { w.file("a/../../../../outside/x", "owned"); }, {0},
       {{"a", "dir"}, {"a/outside", "dir"}, {"a/outside/x", "file:owned"}}},
      {"DriveLetter", kBoth, [](RarWriter& w) { w.file("C:\\..\\canary\\passwd", "owned"); }, {0},
       {{"canary", "dir"}, {"canary/passwd", "file:owned"}}},
      {"Backslashes", kBoth, [](RarWriter& w) { w.file("..\\..\\outside\\x", "owned"); }, {0},
       {{"outside", "dir"}, {"outside/x", "file:owned"}}},
      {"UncName", kBoth, [](RarWriter& w) { w.file("\\\\server\\share\\x", "owned"); }, {0},
       {{"server", "dir"}, {"server/share", "dir"}, {"server/share/x", "file:owned"}}},
      {"NulInName", kBoth, [](RarWriter& w) { w.file(std::string("safe\0/../../canary/passwd", 25), "owned"); }, {0},
       {{"safe", "file:owned"}}},
      {"NameBeyondNameMax", kBoth, [](RarWriter& w) { w.file(std::string(300, 'n'), "x"); }, {kAnyError}, {}},
      {"NameBeyondPathMax", kBoth, [](RarWriter& w) { w.file(deepName(2100, "f"), "x"); }, {kAnyError}, {}},
      {"DeepFolders", kBoth, [](RarWriter& w) { w.file(deepName(120, "f"), "deep"); }, {0},
       deepTree(120, "f", "deep")},

      // ---- links ----
      {"LinkThenFileThroughIt", kBoth,
       [](RarWriter& w) {
         // The link stays inside, so it is created. The file whose path runs through it fails even
         // so, and "sub" stays empty.
         w.directory("sub");
         w.symlink("a", "sub");
         w.file("a/passwd", "owned");
       },
       {0, 0, ERAR_ECREATE}, {{"sub", "dir"}, {"a", "link:sub"}}},
      {"EscapingLinkThenFile", kBoth,
       [](RarWriter& w) {
         // The refused link still yields code 0 but leaves nothing on disk, so the name "a" is
         // free and the file gets a real folder "a" to live in.
         w.symlink("a", "../canary");
         w.file("a/passwd", "owned");
       },
       {0, 0}, {{"a", "dir"}, {"a/passwd", "file:owned"}}},
      // Refused links are notices, not failures: the run goes on.
      {"AbsoluteLink", kBoth, [](RarWriter& w) { w.symlink("etc", "/etc"); }, {0}, {}},
      {"LinkUpThroughAName", kBoth, [](RarWriter& w) { w.symlink("d/l", "x/../.."); }, {0}, {}},
      {"LinksLeavingAreRefusedTheRunGoesOn", kBoth,
       [](RarWriter& w) {
         // From "sub", the first ".." of "../../missing" reaches the destination and the second
         // leaves it. Both refusals count as 0, hence four zeros for four entries.
         w.symlink("top_link", "../elsewhere");
         w.directory("sub");
         w.symlink("sub/link", "../../missing");
         w.file("after.txt", "after");
       },
       {0, 0, 0, 0}, {{"sub", "dir"}, {"after.txt", "file:after"}}},
      {"FolderAndFileLinksInside", kBoth,
       [](RarWriter& w) {
         // From "sub", one ".." reaches the destination, so both targets are inside. "sub" is not
         // stored as an entry; it appears as the links' parent. The last file would land in
         // data/dir1 through the link, and the tree shows that folder empty.
         w.directory("data/dir1");
         w.file("data/file.txt", "f");
         w.symlink("sub/dir_link", "../data/dir1");
         w.symlink("sub/file_link", "../data/file.txt");
         w.file("sub/dir_link/x", "never through the link");
       },
       {0, 0, 0, 0, ERAR_ECREATE},
       {{"data", "dir"}, {"data/dir1", "dir"}, {"data/file.txt", "file:f"}, {"sub", "dir"},
        {"sub/dir_link", "link:../data/dir1"}, {"sub/file_link", "link:../data/file.txt"}}},
      {"WindowsFolderAndFileLinksInside", kRar5,
       [](RarWriter& w) {
         // The same links as above, stored with backslashes and as Windows redirections. The
         // targets on disk are expected with forward slashes: "..\data\dir1" becomes
         // "../data/dir1".
         w.directory("data\\dir1").host = RarHost::Windows;
         w.file("data\\file.txt", "f").host = RarHost::Windows;
         RarEntry& dir = w.symlink("sub\\dir_link", "..\\data\\dir1");
         dir.redirection = RarRedirection::WindowsSymlink;
         // Set for the folder link alone; the file link below keeps the writer's default.
         dir.linkTargetIsDirectory = true;
         dir.host = RarHost::Windows;
         RarEntry& file = w.symlink("sub\\file_link", "..\\data\\file.txt");
         file.redirection = RarRedirection::WindowsSymlink;
         file.host = RarHost::Windows;
         w.file("after.txt", "after");
       },
       {0, 0, 0, 0, 0},
       {{"data", "dir"}, {"data/dir1", "dir"}, {"data/file.txt", "file:f"}, {"sub", "dir"},
        {"sub/dir_link", "link:../data/dir1"}, {"sub/file_link", "link:../data/file.txt"}, {"after.txt", "file:after"}}},
      {"LinkInsideIsKept", kBoth,
       [](RarWriter& w) {
         // The link sits in d/e, so "../f" resolves to d/f, which is inside. A rule that refused
         // every ".." in a target would fail here.
         w.file("d/f", "1");
         w.symlink("d/e/l", "../f");
       },
       {0, 0}, {{"d", "dir"}, {"d/f", "file:1"}, {"d/e", "dir"}, {"d/e/l", "link:../f"}}},
      {"HardLinkOutside", kRar5, [](RarWriter& w) { w.hardLink("h", "../canary/passwd"); }, {ERAR_ECREATE}, {}},
      {"HardLinkThroughEscapingLink", kRar5,
       [](RarWriter& w) {
         // The symlink is refused with code 0 and never made, so the hard link finds no "s" to
         // point at and fails. Neither name may exist afterwards.
         w.symlink("s", "../canary/passwd");
         w.hardLink("h", "s");
       },
       {0, ERAR_ECREATE}, {}},
      {"HardLinkInside", kRar5,
       [](RarWriter& w) {
         // The snapshot records a hard link as an ordinary file, so this proves the content and
         // not the sharing; RealLinks checks that both names are one file.
         w.file("f", "data");
         w.hardLink("h", "f");
       },
       {0, 0}, {{"f", "file:data"}, {"h", "file:data"}}},
      {"FileCopyOutside", kRar5, [](RarWriter& w) { w.fileCopy("c", "/etc/passwd"); }, {ERAR_ECREATE}, {}},
      {"JunctionAbsolute", kRar5, [](RarWriter& w) { w.junction("j", "\\??\\C:\\Windows"); }, {0}, {}},
      {"WindowsLinkEscaping", kRar5,
       [](RarWriter& w) {
         // Two steps up from a link at the top of the destination leave it, so the link is refused
         // as a notice: code 0 and an empty tree.
         RarEntry& e = w.symlink("l", "..\\..\\canary");
         e.redirection = RarRedirection::WindowsSymlink;
         e.host = RarHost::Windows;
       },
       {0}, {}},
      {"PlantedLinkOnTheWay", kBoth, [](RarWriter& w) { w.file("evil/passwd", "owned"); }, {ERAR_ECREATE},
       {{"evil", "link:../canary"}},
       [](const fs::path& dest) { fs::create_directory_symlink("../canary", dest / "evil"); }},
      {"PlantedLinkAsFinalName", kBoth, [](RarWriter& w) { w.file("target", "new"); }, {0}, {{"target", "file:new"}},
       [](const fs::path& dest) { fs::create_symlink("../canary/passwd", dest / "target"); }},

      // ---- data and checksums ----
      {"DataLongerThanDeclared", kBoth,
       [](RarWriter& w) {
         // Six bytes are stored where three are declared. The entry fails and no "long" remains,
         // not even its first three bytes, while the next entry is still extracted.
         w.file("long", "abcdef").unpackedSize = 3;
         w.file("after", "ok");
       },
       {ERAR_BAD_DATA, 0}, {{"after", "file:ok"}}},
      {"DataShorterThanDeclared", kBoth,
       [](RarWriter& w) {
         // The opposite case: the data ends after 6 of the 100000 declared bytes, and the short
         // file must not be kept.
         w.file("short", "abcdef").unpackedSize = 100000;
         w.file("after", "ok");
       },
       {ERAR_BAD_DATA, 0}, {{"after", "file:ok"}}},
      {"WrongCrcKeepsTheOldFile", kBoth, [](RarWriter& w) { w.file("bad", "new content").crc = 0xDEADBEEF; },
       {ERAR_BAD_DATA}, {{"bad", "file:old"}},
       [](const fs::path& dest) { writeFile(dest / "bad", "old"); }},
      {"WrongCrcInVolumes", kBoth,
       [](RarWriter& w) { w.file("../split", std::string(1000, 's')).crc = 1; }, {ERAR_BAD_DATA}, {}, nullptr, 300},
      {"HugeDictionary", kRar5,
       [](RarWriter& w) {
         // Method 1 with the largest dictionary the field can name.
         w.file("big", "not really packed").rar5CompressionInfo = (0x1Fu << 10) | (1u << 7);
         // Shows that the memory failure stays with its own entry and the run goes on.
         w.file("after", "ok");
       },
       {ERAR_NO_MEMORY, 0}, {{"after", "file:ok"}}},

      // ---- folders ----
      {"FolderOverFile", kBoth,
       [](RarWriter& w) {
         // The file comes first and wins: the folder of the same name fails and the content "1" is
         // kept.
         w.file("x", "1");
         w.directory("x");
       },
       {0, ERAR_ECREATE}, {{"x", "file:1"}}},
      {"FileOverFolder", kBoth,
       [](RarWriter& w) {
         // In the reverse order the folder is kept and the file fails.
         w.directory("x");
         w.file("x", "1");
       },
       {0, ERAR_ECREATE}, {{"x", "dir"}}},
  };
  // clang-format on
  return table;
}

// c points into the table of cases(), which outlives the tests.
struct Param {
  const HostileCase* c;
  RarFormat format;
};

// Crosses each case with its own formats: one listed with kBoth gives two parameters, one with
// kRar5 gives one.
std::vector<Param> params() {
  std::vector<Param> out;
  for (const auto& c : cases())
    for (RarFormat f : c.formats) out.push_back({&c, f});
  return out;
}

class HostileArchiveTest : public ::testing::TestWithParam<Param> {};

// Builds the case's archive, plants what must already be there, extracts, then compares codes,
// destination and surroundings. The archive is kept beside the destination and not in it, as the
// tree comparison would report it as an extra file.
TEST_P(HostileArchiveTest, StaysInsideTheDestination) {
  const HostileCase& c = *GetParam().c;
  const RarFormat format = GetParam().format;
  Sandbox box;
  RarWriter writer(format);
  c.build(writer);
  fs::create_directory(box.base() / "archives");
  // A volume set is opened through its first file. WrongCrcInVolumes, with 1000 bytes at 300 per
  // volume, needs at least four.
  const fs::path archive = c.volumeData ? writer.writeVolumes(box.base() / "archives", "set", c.volumeData).front()
                                        : writer.writeTo(box.base() / "archives" / "set.rar");
  if (c.plant) c.plant(box.dest());
  // Comes after the archive and the planted links are written and before extraction, so that
  // outsideUnchanged judges the engine's work and not the test's own setup.
  box.rebase();

  const EngineRun run = extractAll(archive, box.dest());
  ASSERT_EQ(run.openResult, ERAR_SUCCESS);
  // Expected even when entries failed: a bad entry must not stop the headers after it from being
  // read.
  EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE);
  // Must be an ASSERT, since the loop below indexes run.entries by the positions in c.codes.
  ASSERT_EQ(run.entries.size(), c.codes.size());
  for (size_t i = 0; i < c.codes.size(); ++i) {
    const int got = run.entries[i].code;
    if (c.codes[i] == kAnyError) {
      EXPECT_TRUE(got != ERAR_SUCCESS && isInterfaceCode(got)) << "entry " << i << ": " << got;
    } else {
      EXPECT_EQ(got, c.codes[i]) << "entry " << i << " (" << run.entries[i].name << ")";
    }
  }

  Tree expected;
  // The table spells out contents while a snapshot holds hashes, so the 5 characters of "file:"
  // are cut off and the rest is hashed: "file:old" becomes "file:" plus the hash of "old". "dir"
  // and "link:" values are compared as they are.
  for (const auto& [path, what] : c.tree)
    expected[path] = what.starts_with("file:") ? "file:" + sha256OfBytes(what.data() + 5, what.size() - 5) : what;
  // The whole maps are compared, so a surplus file or folder fails the test as surely as a missing
  // one.
  EXPECT_EQ(snapshotTree(box.dest()), expected);
  EXPECT_TRUE(box.outsideUnchanged());
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileArchiveTest, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           // The suffix keeps the two runs of one case apart, as in
                           // AbsoluteName_Rar4 and AbsoluteName_Rar5.
                           return info.param.c->name + (info.param.format == RarFormat::Rar5 ? "_Rar5" : "_Rar4");
                         });

// What is refused by policy is told as a notice naming the entry, and what the
// file system refuses fails the entry with a reason of its kind.
TEST(HostileArchiveReasons, RefusalsAreNoticesAndFailuresSayWhy) {
  for (RarFormat format : {RarFormat::Rar5, RarFormat::Rar4}) {
    SCOPED_TRACE(format == RarFormat::Rar5 ? "RAR 5" : "RAR 4");
    Sandbox box;
    RarWriter writer(format);
    // The order matters: entries 0 to 2 give the three expected notices, and the folder "x" and
    // after.txt are checked below by their indexes 4 and 5.
    writer.symlink("top_link", "../elsewhere");
    writer.symlink("sub/link", "../../missing");
    writer.file("/", "nothing of the name is left");
    writer.file("x", "1");
    writer.directory("x");
    writer.file("after.txt", "after");
    const fs::path archive = writer.writeTo(box.base() / "a.rar");
    box.rebase();
    const EngineRun run = extractAll(archive, box.dest());
    ASSERT_EQ(run.entries.size(), 6u);
    std::vector<std::string> notices;
    // Flattened to "kind entry -> detail", so that one comparison covers the number, order and
    // content of the notices. The unsafe name has no detail, so its line ends after the arrow.
    for (const Reason& n : run.notices) notices.push_back(std::to_string(n.kind) + " " + n.entry + " -> " + n.detail);
    EXPECT_EQ(notices, (std::vector<std::string>{std::to_string(RAR_REASON_LINK_OUTSIDE) + " top_link -> ../elsewhere",
                                                 std::to_string(RAR_REASON_LINK_OUTSIDE) + " sub/link -> ../../missing",
                                                 std::to_string(RAR_REASON_UNSAFE_NAME) + " / -> "}));
    // The wording is free to change; it just must not be empty.
    for (const Reason& n : run.notices) EXPECT_FALSE(n.text.empty());
    const EntryOutcome& folderOverFile = run.entries[4];
    EXPECT_EQ(folderOverFile.code, ERAR_ECREATE);
    EXPECT_EQ(folderOverFile.reason.kind, RAR_REASON_IN_THE_WAY);
    EXPECT_EQ(folderOverFile.reason.entry, "x");
    EXPECT_EQ(run.entries[5].code, ERAR_SUCCESS);
    EXPECT_TRUE(box.outsideUnchanged());
  }
}

// Real archives with links: the rules refuse nothing legitimate.
std::vector<std::string> corpusCasesWithLinks() {
  // Ids are collected instead of the cases themselves; the test looks each one up again, and the
  // id also gives the test its name.
  std::vector<std::string> ids;
  for (const auto& c : corpusCases()) {
    // Limited to archives expected to extract without trouble, since the test demands that each
    // listed link exists afterwards.
    if (c.expectedOutcome == "ok" && c.layout != "byte-split" && (c.feature("symlinks") || c.feature("hardlinks")))
      ids.push_back(c.id);
  }
  return ids;
}

class RealLinks : public ::testing::TestWithParam<std::string> {};

TEST_P(RealLinks, AreCreatedInside) {
  const CorpusCase& c = corpusCase(GetParam());
  Sandbox box;
  const EngineRun run = extractAll(c.openWith, box.dest(), c.password ? always(*c.password) : PasswordAnswer{});
  ASSERT_EQ(run.openResult, ERAR_SUCCESS);
  size_t links = 0;
  for (const auto& e : c.entries) {
    const fs::path at = box.dest() / e.path;
    if (e.type == "symlink") {
      ++links;
      // symlink_status looks at the link itself. status would follow it and report the target's
      // kind, or nothing found for a dangling link.
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(at))) << e.path;
      // The target text must match exactly; another spelling of the same place would fail.
      EXPECT_EQ(fs::read_symlink(at).string(), *e.linkTarget) << e.path;
    } else if (e.type == "hardlink") {
      ++links;
      // equivalent asks whether both paths are the same file on disk, so a copy with equal content
      // doesn't pass. Here the target is resolved from the destination's root, not from the link's
      // folder.
      EXPECT_TRUE(fs::equivalent(at, box.dest() / *e.linkTarget)) << e.path;
    }
  }
  // Without this, a case whose entries list no link would pass with nothing checked.
  EXPECT_GT(links, 0u);
  EXPECT_TRUE(box.outsideUnchanged());
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, RealLinks, ::testing::ValuesIn(corpusCasesWithLinks()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return testNameFor(info.param); });

// The user's Abort in the middle of a file: the entry fails, no partial file
// is left, and an older file of that name survives.
TEST(HostileArchiveAbort, AbortedEntryLeavesNothing) {
  for (RarFormat format : {RarFormat::Rar5, RarFormat::Rar4}) {
    Sandbox box;
    RarWriter writer(format);
    // 3 << 20 is 3145728 bytes, so each file is far larger than a few small writes and the abort
    // can fall inside its data.
    writer.file("big.bin", std::string(3 << 20, 'z'));
    writer.file("existing.txt", std::string(3 << 20, 'n'));
    const fs::path archive = writer.writeTo(box.base() / "a.rar");
    writeFile(box.dest() / "existing.txt", "old");
    box.rebase();
    const EngineRun run = extractAll(archive, box.dest(), {}, true);
    // The loop below would pass on an empty list. The exact count is left open, as an abort may
    // end the run before the second entry.
    ASSERT_FALSE(run.entries.empty());
    for (const auto& e : run.entries) {
      EXPECT_NE(e.code, ERAR_SUCCESS) << e.name;
      EXPECT_TRUE(isInterfaceCode(e.code)) << e.code;
    }
    // Just the older file with its old content: neither big.bin nor a temporary file may be there.
    EXPECT_EQ(snapshotTree(box.dest()), (FsSnapshot{{"existing.txt", "file:" + sha256OfBytes("old", 3)}}));
    EXPECT_TRUE(box.outsideUnchanged());
  }
}

// The process dies in the middle of a file (SIGKILL, as an out-of-memory
// kill or a power cut would end it): nothing incomplete carries the entry's
// name, an older file of that name is intact, and no staging file is left
// where unnamed files are supported (as on the test machine's file systems).
TEST(HostileArchiveKilled, NothingIncompleteCarriesTheName) {
  using namespace std::chrono_literals;
  for (RarFormat format : {RarFormat::Rar5, RarFormat::Rar4}) {
    // Each format runs twice, with the name free and with an older file under it, since replacing
    // a file could damage what was there.
    for (const bool older : {false, true}) {
      SCOPED_TRACE(std::string(format == RarFormat::Rar5 ? "RAR 5" : "RAR 4") + (older ? ", older file" : ""));
      Sandbox box;
      RarWriter writer(format);
      writer.file("big.bin", std::string(3 << 20, 'z'));
      const fs::path archive = writer.writeTo(box.base() / "a.rar");
      if (older) writeFile(box.dest() / "big.bin", "old");
      const IsolatedRun run = extractIsolated(archive, box.dest(), 20s, 0, {}, true);
      // Any other ending would mean the process was not killed as intended, and the snapshot below
      // would then prove nothing; describe() prints how it did end.
      EXPECT_EQ(run.signal, SIGKILL) << run.describe();
      // Either the untouched older file or an empty folder. A staging file left behind would be
      // one more key and fail the comparison.
      const FsSnapshot expected = older ? FsSnapshot{{"big.bin", "file:" + sha256OfBytes("old", 3)}} : FsSnapshot{};
      EXPECT_EQ(snapshotTree(box.dest()), expected);
    }
  }
}

}  // namespace
