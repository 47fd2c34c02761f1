// Volume sets: naming, opening the next volume, asking for a missing one.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/corpus.hpp"
#include "support/engine_client.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"
#include "volume/volume_names.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;
using engine::nextVolumeNameNew;
using engine::nextVolumeNameOld;

TEST(VolumeNames, FollowTheSetsNumbering) {
  const std::pair<const char*, const char*> newStyle[] = {
      {"a.part1.rar", "a.part2.rar"},
      {"a.part09.rar", "a.part10.rar"},
      {"a.part0099.rar", "a.part0100.rar"},
      {"a.part99.rar", "a.part100.rar"},
      {"dir.1/a.part1.rar", "dir.1/a.part2.rar"},
  };
  // The number keeps its width, leading zeros included, until it overflows: part09 becomes part10,
  // and part99 grows to part100. Digits in a folder name such as dir.1 stay untouched.
  for (const auto& [from, to] : newStyle) EXPECT_EQ(nextVolumeNameNew(from), to) << from;
  const std::pair<const char*, const char*> oldStyle[] = {
      {"a.rar", "a.r00"}, {"a.r00", "a.r01"}, {"a.r09", "a.r10"}, {"a.r99", "a.s00"}, {"A.RAR", "A.R00"},
  };
  // Old names start at .rar, go on with .r00 and count two digits; after 99 the letter moves on,
  // so a.r99 leads to a.s00. Upper case is kept.
  for (const auto& [from, to] : oldStyle) EXPECT_EQ(nextVolumeNameOld(from), to) << from;
  // Back to the first volume, from a later one.
  const std::tuple<const char*, bool, const char*> first[] = {
      {"a.part3.rar", true, "a.part1.rar"},
      {"a.part010.rar", true, "a.part001.rar"},
      {"a.r04", false, "a.rar"},
      {"A.S01", false, "A.RAR"},
      {"x.2/a.r00", true, "x.2/a.rar"},
      {"a.part2.rar", false, "a.part1.rar"},
      {"a.rar", false, ""},
  };
  // The flag does not overrule what the name shows: a.part2.rar with false still leads to
  // a.part1.rar, and a.r00 with true to a.rar. Width is kept here too, from part010 to part001.
  for (const auto& [from, newNumbering, to] : first) EXPECT_EQ(engine::firstVolumeName(from, newNumbering), to) << from;
}

// A copy of a three-volume set whose middle volume has been moved away.
class MissingVolume : public ::testing::Test {
 protected:
  // Copies the set so that the corpus stays untouched, then renames volume 2 to a name outside the
  // numbering. After that it can be reached only if a callback names it. The first corpus entry
  // must have a hash, as it is dereferenced unchecked by the test.
  void SetUp() override {
    const CorpusCase& c = corpusCase("test_rar_multivolume_single_file");
    expected_ = *c.entries.at(0).sha256;
    for (const auto& v : c.volumes) fs::copy_file(v, tmp_.path() / v.filename());
    first_ = tmp_.path() / c.volumes[0].filename();
    missing_ = tmp_.path() / c.volumes[1].filename();
    moved_ = tmp_.path() / "elsewhere.rar";
    fs::rename(missing_, moved_);
    out_ = tmp_.path() / "out";
  }

  // Extracts the one entry; returns its code.
  int extract(EngineHandle& handle) {
    // The header has to be read before the entry can be processed. A failed read is reported, but
    // the code of process is still returned.
    ListedEntry entry;
    EXPECT_EQ(handle.readHeader(entry), 0);
    return handle.process(RAR_EXTRACT, out_.c_str());
  }

  // Used both to hash the finished file and to check that a failed extraction left none behind.
  fs::path entryOnDisk() const { return out_ / "LibarchiveAddingTest.html"; }

  TempDir tmp_;
  std::string expected_;
  fs::path first_, missing_, moved_, out_;
};

TEST_F(MissingVolume, TheCallbackIsAskedAndItsAnswerIsUsed) {
  EngineHandle handle(first_, RAR_OM_EXTRACT);
  ASSERT_TRUE(handle.opened());
  handle.onVolume = [&](std::string& name, int kind) {
    // The name is passed in and out: it arrives as the volume wanted and is replaced by the one to
    // open. Other kinds are announcements and leave it alone.
    if (kind == RAR_VOL_ASK) name = moved_.string();
    return 0;
  };
  EXPECT_EQ(extract(handle), 0);
  // One question for a set of three volumes: after elsewhere.rar the third is still found by
  // itself. Two switches follow from that, hence the two notices below.
  ASSERT_EQ(handle.volumeRequests.size(), 1u);
  EXPECT_EQ(handle.volumeRequests[0], missing_.string());
  // Each switch is announced, with the name actually opened.
  ASSERT_EQ(handle.volumeNotices.size(), 2u);
  EXPECT_EQ(handle.volumeNotices[0], moved_.string());
  EXPECT_EQ(sha256OfFile(entryOnDisk()), expected_);
}

TEST_F(MissingVolume, RefusalStopsWithOpenErrorAndLeavesNoFile) {
  EngineHandle handle(first_, RAR_OM_EXTRACT);
  ASSERT_TRUE(handle.opened());
  // A negative answer to the question refuses the volume; announcements are still answered with 0.
  handle.onVolume = [](std::string&, int kind) { return kind == RAR_VOL_ASK ? -1 : 0; };
  EXPECT_EQ(extract(handle), ERAR_EOPEN);
  EXPECT_FALSE(fs::exists(entryOnDisk()));
  // The handle must still close normally after the failed extraction.
  EXPECT_EQ(handle.close(), 0);
}

TEST_F(MissingVolume, NoCallbackFailsWithOpenError) {
  EngineHandle handle(first_, RAR_OM_EXTRACT, /*withCallback=*/false);
  ASSERT_TRUE(handle.opened());
  // With nobody to ask, the result is the same as after a refusal.
  EXPECT_EQ(extract(handle), ERAR_EOPEN);
  EXPECT_FALSE(fs::exists(entryOnDisk()));
}

TEST_F(MissingVolume, AnswersNamingMissingFilesDoNotLoopForever) {
  EngineHandle handle(first_, RAR_OM_EXTRACT);
  ASSERT_TRUE(handle.opened());
  int asked = 0;
  // Keeps answering 0 with a new, missing name each time.
  handle.onVolume = [&](std::string& name, int kind) {
    if (kind == RAR_VOL_ASK) name = (tmp_.path() / ("nowhere" + std::to_string(++asked) + ".rar")).string();
    return 0;
  };
  // The answers are nowhere1.rar, nowhere2.rar and so on, so no name repeats and the engine has to
  // give up by itself. The test accepts one to ten questions rather than fixing the number.
  EXPECT_EQ(extract(handle), ERAR_EOPEN);
  EXPECT_GE(asked, 1);
  EXPECT_LE(asked, 10);
  // The same missing name again ends the questions at once.
  EngineHandle again(first_, RAR_OM_EXTRACT);
  int repeats = 0;
  again.onVolume = [&](std::string&, int kind) {
    // Adds 1 for a question and 0 for an announcement. The name is left as it came, so the answer
    // is the missing volume itself.
    repeats += kind == RAR_VOL_ASK;
    return 0;
  };
  ListedEntry entry;
  ASSERT_EQ(again.readHeader(entry), 0);
  EXPECT_EQ(again.process(RAR_EXTRACT, out_.c_str()), ERAR_EOPEN);
  EXPECT_EQ(repeats, 1);
}

TEST_F(MissingVolume, ListingStopsAtTheMissingVolume) {
  const EngineRun listing = listAll(first_);
  EXPECT_EQ(listing.failure(), ERAR_EOPEN);
  // The entry starts in the first volume, so it is listed before the missing second one ends the
  // listing.
  EXPECT_EQ(listing.entries.size(), 1u);
}

// "name.rar", "name.r00", "name.r01": the older naming, for both generations.
TEST(OldVolumeNames, SplitEntriesContinueThroughThem) {
  for (RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
    TempDir tmp;
    RarWriter w(format);
    std::string content(5000, 'v');
    // Replaces the uniform fill with a repeating alphabet, so that most lost, doubled or swapped
    // pieces change the hash; position 27, for instance, holds b.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    w.file("first.txt", "before the split");
    w.file("split.txt", content);
    w.file("last.txt", "after the split");
    const auto written = w.writeVolumes(tmp.path(), "set", 2000);
    // 5000 bytes cut at 2000 need at least three volumes, so split.txt has to pass through a
    // middle one.
    ASSERT_GE(written.size(), 3u);
    const std::vector<std::string> oldNames = {"old.rar", "old.r00", "old.r01", "old.r02", "old.r03", "old.r04"};
    ASSERT_LE(written.size(), oldNames.size());
    // The first file becomes old.rar, the second old.r00, and so on. The written names are gone
    // afterwards, so the older numbering is the one way through the set.
    for (size_t i = 0; i < written.size(); ++i) fs::rename(written[i], tmp.path() / oldNames[i]);

    const EngineRun listing = listAll(tmp.path() / "old.rar");
    EXPECT_EQ(listing.failure(), 0);
    const auto& listed = listing.entries;
    // A split entry counts once, however many volumes hold a part of it.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].name, "last.txt");

    EngineHandle handle(tmp.path() / "old.rar", RAR_OM_EXTRACT);
    const fs::path out = tmp.path() / "out";
    ListedEntry entry;
    while (handle.readHeader(entry) == 0) EXPECT_EQ(handle.process(RAR_EXTRACT, out.c_str()), 0) << entry.name;
    EXPECT_EQ(sha256OfFile(out / "split.txt"), sha256OfBytes(content.data(), content.size()));
    // No question was asked, so the volumes were all found by their older names.
    EXPECT_TRUE(handle.volumeRequests.empty());
  }
}

}  // namespace
}  // namespace vellumox::testing
