// Salvage: extraction and test go on after a failed entry, name every failed
// entry with its reason, and end with the exit code of the worst failure;
// --stop-on-error stops at the first one. Damaged copies are made here: a few
// bytes flipped in the data of one entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "cli_process.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {
namespace fs = std::filesystem;

// The tests rely on order and content. Index 2, c.txt, is the entry that gets damaged, with two
// entries before it and two after to show what survives. Each text is distinct, so a byte search
// for it finds the data of its own file, and dir/b.txt makes extraction create a folder.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"a.txt", "alpha alpha alpha"}, {"dir/b.txt", "bravo bravo bravo"}, {"c.txt", "charlie charlie"},
    {"d.txt", "delta delta delta"}, {"e.txt", "echo echo echo echo"},
};

// Writes the archive with a byte flipped inside the stored data `victim`, so
// only that entry's checksum fails.
fs::path writeWithDataFlipped(const RarWriter& w, const std::string& victim, const fs::path& file) {
  // Works on finished bytes, so the checksum already in the header still describes the original
  // data.
  Bytes bytes = w.bytes();
  const auto at = std::search(bytes.begin(), bytes.end(), victim.begin(), victim.end());
  EXPECT_NE(at, bytes.end());
  // EXPECT does not end the function, hence the guard against writing past the end. The flip
  // changes one letter's case and no length: in "charlie charlie" the r at index 3 (0x72) becomes
  // R (0x52).
  if (at != bytes.end()) at[3] ^= 0x20;
  writeBytes(file, bytes);
  return file;
}

// Five stored files; the data of c.txt has a byte flipped.
fs::path damagedArchive(RarFormat format, const fs::path& dir) {
  RarWriter w(format);
  for (const auto& [name, data] : kFiles) w.file(name, data);
  return writeWithDataFlipped(w, kFiles[2].second, dir / "damaged.rar");
}

// The same five files, cut off in the middle of c.txt's data.
fs::path truncatedArchive(RarFormat format, const fs::path& dir) {
  RarWriter w(format);
  for (const auto& [name, data] : kFiles) w.file(name, data);
  Bytes bytes = w.bytes();
  const std::string& victim = kFiles[2].second;
  const auto at = std::search(bytes.begin(), bytes.end(), victim.begin(), victim.end());
  EXPECT_NE(at, bytes.end());
  // Keeps the first four of the 15 data bytes, "char", and drops everything behind them, d.txt and
  // e.txt included. The header of c.txt stays whole and still announces 15.
  bytes.erase(at + 4, bytes.end());
  const fs::path file = dir / "truncated.rar";
  writeBytes(file, bytes);
  return file;
}

// The same five files, the header of c.txt damaged (a byte of its stored name changed).
fs::path damagedHeaderArchive(RarFormat format, const fs::path& dir) {
  RarWriter w(format);
  for (const auto& [name, data] : kFiles) w.file(name, data);
  Bytes bytes = w.bytes();
  const std::string name = kFiles[2].first;
  // None of the five texts contains "c.txt", so the first match is the name in the header.
  const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  EXPECT_NE(at, bytes.end());
  // Turns the c (0x63) into b (0x62). The name keeps its length and the blocks behind it stay in
  // place, but the header no longer agrees with its checksum.
  at[0] ^= 0x01;
  const fs::path file = dir / "header.rar";
  writeBytes(file, bytes);
  return file;
}

// Lists everything below root as relative paths. Directory iteration has no defined order, so the
// result is sorted to be comparable with a literal list. Links to folders are listed but not
// entered, which is the iterator's default.
std::vector<std::string> treeOf(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(root))
    found.push_back(item.path().lexically_relative(root).string());
  std::sort(found.begin(), found.end());
  return found;
}

// The parameter is the archive generation; each test writes its own archive in that format into a
// fresh temporary folder.
class CliSalvage : public ::testing::TestWithParam<RarFormat> {};

TEST_P(CliSalvage, ExtractionGoesOnAfterADamagedEntry) {
  TempDir dir;
  const fs::path archive = damagedArchive(GetParam(), dir.path());
  const fs::path out = dir.path() / "out";
  const CliResult r = runCli({"extract", "-o", out.string(), archive.string()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  for (size_t i = 0; i < kFiles.size(); ++i) {
    SCOPED_TRACE(kFiles[i].first);
    // The damaged entry must leave no file behind, while d.txt and e.txt after it show that the
    // run went on.
    if (i == 2)
      EXPECT_FALSE(fs::exists(out / kFiles[i].first)) << "a file that fails its check is removed";
    else
      EXPECT_EQ(readFile(out / kFiles[i].first), kFiles[i].second);
  }
  EXPECT_NE(r.err.find("entry \"c.txt\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4 of 5 files extracted; 1 failed"), std::string::npos) << r.err;
}

TEST_P(CliSalvage, StopOnErrorStopsAtTheFirstFailure) {
  TempDir dir;
  const fs::path archive = damagedArchive(GetParam(), dir.path());
  const fs::path out = dir.path() / "out";
  const CliResult r = runCli({"extract", "--stop-on-error", "-o", out.string(), archive.string()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_EQ(readFile(out / "a.txt"), kFiles[0].second);
  EXPECT_EQ(readFile(out / "dir/b.txt"), kFiles[1].second);
  for (const char* later : {"c.txt", "d.txt", "e.txt"}) EXPECT_FALSE(fs::exists(out / later)) << later;
  EXPECT_NE(r.err.find("2 of 5 files extracted; 1 failed; the run stopped before the end"), std::string::npos) << r.err;
}

TEST_P(CliSalvage, TestReportsEveryDamagedEntry) {
  TempDir dir;
  const fs::path archive = damagedArchive(GetParam(), dir.path());
  const CliResult r = runCli({"test", archive.string()}, {{{"TMPDIR", dir.path().string()}}, dir.path()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  // Standard output is kept for the good result, so it has to stay empty here; the failure and the
  // counts go to standard error.
  EXPECT_EQ(r.out, "") << "no claim of intact files";
  EXPECT_NE(r.err.find("entry \"c.txt\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4 of 5 files intact; 1 failed"), std::string::npos) << r.err;
}

// Missing data must be told apart from wrong data. Extraction gets the two files before the cut.
// The listing has a whole header for c.txt, but the file is too short for the data that header
// announces, and it has to say so.
TEST_P(CliSalvage, ATruncatedArchiveEndsEarlyAlsoInTheListing) {
  TempDir dir;
  const fs::path archive = truncatedArchive(GetParam(), dir.path());
  const fs::path out = dir.path() / "out";
  const CliResult r = runCli({"extract", "-o", out.string(), archive.string()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("ends early"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("checksum"), std::string::npos) << "the data is missing, not wrong: " << r.err;
  EXPECT_EQ(readFile(out / "a.txt"), kFiles[0].second);
  EXPECT_EQ(readFile(out / "dir/b.txt"), kFiles[1].second);
  EXPECT_FALSE(fs::exists(out / "c.txt"));

  const CliResult listed = runCli({"list", archive.string()});
  EXPECT_EQ(listed.exitCode, 5) << listed.err;
  EXPECT_NE(listed.err.find("ends early"), std::string::npos) << "the listing warns too: " << listed.err;
  EXPECT_NE(listed.out.find("  a.txt\n"), std::string::npos) << listed.out;
}

TEST_P(CliSalvage, ADamagedHeaderCostsOnlyItsEntry) {
  TempDir dir;
  const fs::path archive = damagedHeaderArchive(GetParam(), dir.path());
  const fs::path out = dir.path() / "out";
  const CliResult r = runCli({"extract", "-o", out.string(), archive.string()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  EXPECT_NE(r.err.find("header"), std::string::npos) << r.err;
  for (size_t i = 0; i < kFiles.size(); ++i) {
    SCOPED_TRACE(kFiles[i].first);
    if (i == 2) {
      EXPECT_FALSE(fs::exists(out / kFiles[i].first));
      continue;
    }
    EXPECT_EQ(readFile(out / kFiles[i].first), kFiles[i].second);
    EXPECT_EQ(r.err.find("entry \"" + kFiles[i].first + "\""), std::string::npos) << "an intact entry is blamed";
  }
  // No "of 5" here, unlike with damaged data: an entry whose header cannot be read cannot be
  // counted, so the summary claims no total.
  EXPECT_NE(r.err.find("4 files extracted; parts of the archive could not be read"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("replaced"), std::string::npos) << r.err;
}

TEST_P(CliSalvage, NumberedNamesAfterAFailedEntryAndCountsOfWhatWasWritten) {
  // gen.py clashes with a file in the destination and waits for the pass
  // under numbered names; the data of c.txt is damaged.
  struct Case {
    const char* label;
    std::vector<std::string> options;
    const char* existing;  // in the destination before the run
    bool numbered;         // the existing file's name, numbered, holds the archive's copy
    const char* summary;
  };
  // Entries run in the order a.txt, gen.py, c.txt, e.txt. In the first case a.txt and e.txt come
  // out directly and gen.py afterwards as gen-1.py, which makes 3 of 4. When the run stops at
  // c.txt, only a.txt has been written. In the last case a.txt, gen.py and e.txt have no clash,
  // and c.txt fails its check, so no c-1.txt may appear.
  const Case cases[] = {
      {"salvage", {}, "gen.py", true, "3 of 4 files extracted; 1 failed; 1 file extracted under a numbered name\n"},
      // The pass under numbered names never starts: gen.py is no file extracted.
      {"stop",
       {"--stop-on-error"},
       "gen.py",
       false,
       "1 of 4 files extracted; 1 failed; the run stopped before the end\n"},
      {"the clash is the damaged entry", {}, "c.txt", false, "3 of 4 files extracted; 1 failed\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    TempDir dir;
    RarWriter w(GetParam());
    w.file("a.txt", "alpha alpha alpha");
    w.file("gen.py", "print('generated')");
    w.file("c.txt", "charlie charlie");
    w.file("e.txt", "echo echo echo echo");
    const fs::path archive = writeWithDataFlipped(w, "charlie charlie", dir.path() / "damaged.rar");
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    writeFile(out / k.existing, "mine");

    std::vector<std::string> args{"extract", "--overwrite", "rename", "-o", out.string()};
    // The case's options go in before the archive's path, which stays the last argument.
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back(archive.string());
    const CliResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(readFile(out / k.existing), "mine");
    const fs::path name(k.existing);
    // The number goes between stem and extension: gen.py becomes gen-1.py.
    const fs::path numbered = out / (name.stem().string() + "-1" + name.extension().string());
    EXPECT_EQ(fs::exists(numbered), k.numbered) << r.err;
    if (k.numbered) {
      EXPECT_EQ(readFile(numbered), "print('generated')");
    }
    // The colon in front and the line end inside the summary pin both ends, so an additional or
    // missing clause fails the match.
    EXPECT_NE(r.err.find(": " + std::string(k.summary)), std::string::npos) << r.err;
    // Looks at the names directly in the destination; rfind with position 0 is a prefix test.
    EXPECT_FALSE(std::any_of(fs::directory_iterator(out), fs::directory_iterator(), [](const auto& item) {
      return item.path().filename().string().rfind(".vellumox-", 0) == 0;
    })) << "no scratch folder is left behind";
  }
}

TEST(CliSalvageBench, ADamagedEntryCostsOnlyItself) {
  // The middle of a real archive of 106 compressed files (not solid).
  TempDir dir;
  const fs::path intact = benchDir() / "r4_normal_src_unicode.rar";
  Bytes bytes = readBytes(intact);
  // XOR with 0xFF changes every bit, so all four bytes are certain to differ. The expected counts
  // hold only while the middle of this archive lies in the data of a single file.
  for (size_t i = 0; i < 4; ++i) bytes[bytes.size() / 2 + i] ^= 0xFF;
  const fs::path damaged = dir.path() / "damaged.rar";
  writeBytes(damaged, bytes);

  // The intact archive is extracted with the same program to give the content that the salvaged
  // files are measured against.
  ASSERT_EQ(runCli({"extract", "-o", (dir.path() / "reference").string(), intact.string()}).exitCode, 0);
  const CliResult r = runCli({"extract", "-o", (dir.path() / "salvaged").string(), damaged.string()});
  EXPECT_EQ(r.exitCode, 5) << r.err;
  size_t files = 0;
  size_t recovered = 0;
  for (const auto& item : fs::recursive_directory_iterator(dir.path() / "reference")) {
    if (!item.is_regular_file()) continue;
    ++files;
    const fs::path copy = dir.path() / "salvaged" / fs::relative(item.path(), dir.path() / "reference");
    // A file counts as recovered only if it exists and has the same SHA-256 as its reference; one
    // that was written with wrong content is not counted.
    if (fs::is_regular_file(copy) && sha256OfFile(copy) == sha256OfFile(item.path())) ++recovered;
  }
  EXPECT_EQ(files, 106u);
  EXPECT_EQ(recovered, 105u) << r.err;
  EXPECT_NE(r.err.find("105 of 106 files extracted; 1 failed"), std::string::npos) << r.err;
}

// An entry that would lead out of the destination is refused, not failed: with refusals alone the
// exit code is 11, and the entries around them are still extracted. Runs both formats in a loop of
// its own, not through the fixture.
TEST(CliSalvage, RefusedEntriesExitElevenAndCostOnlyThemselves) {
  for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
    SCOPED_TRACE(format == RarFormat::Rar4 ? "Rar4" : "Rar5");
    TempDir dir;
    RarWriter w(format);
    w.file("a.txt", "alpha");
    w.symlink("escape", "../../outside");  // RAR 4 keeps the target in the data: unknown to the listing
    w.file("..", "nothing below the destination can carry this name");
    w.symlink("inside", "a.txt");
    w.file("z.txt", "zulu");
    const fs::path archive = w.writeTo(dir.path() / "hostile.rar");
    // The destination sits two levels down, so that an entry written one level up would land in
    // box and show in the tree comparison. The archive itself lies outside box and does not
    // disturb that list.
    const fs::path out = dir.path() / "box" / "out";
    const CliResult r = runCli({"extract", "-o", out.string(), archive.string()});
    EXPECT_EQ(r.exitCode, 11) << r.err;
    EXPECT_EQ(readFile(out / "a.txt"), "alpha");
    EXPECT_EQ(readFile(out / "z.txt"), "zulu") << "the run goes on after a refused entry";
    EXPECT_EQ(fs::read_symlink(out / "inside"), "a.txt");
    // symlink_status looks at the link itself. A plain exists would follow it to a target that is
    // not there and report false even if the link had been created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "escape")));
    EXPECT_EQ(treeOf(dir.path() / "box"), (std::vector<std::string>{"out", "out/a.txt", "out/inside", "out/z.txt"}));
    EXPECT_NE(r.err.find("entry \"escape\": not created: a link"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("entry \"..\": not extracted"), std::string::npos) << r.err;
    // Links count as files in the summary: a.txt, inside and z.txt make the three, and the link
    // "escape" and the entry ".." are the two refused.
    EXPECT_NE(r.err.find("3 of 5 files extracted; 2 refused for safety"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("writable"), std::string::npos) << "nothing is wrong with the destination: " << r.err;
  }
}

TEST_P(CliSalvage, TheSummaryNamesEveryFailedRefusedAndKeptEntry) {
  // c.txt is damaged, "escape" leads out of the destination, keep.txt is in
  // the destination already; --overwrite never keeps it.
  TempDir dir;
  RarWriter w(GetParam());
  w.file("a.txt", "alpha alpha alpha");
  w.file("c.txt", "charlie charlie");
  w.symlink("escape", "../../outside");
  w.file("keep.txt", "the archive's");
  const fs::path archive = writeWithDataFlipped(w, "charlie charlie", dir.path() / "mixed.rar");
  // The four entries each fall into a different group: a.txt extracted, c.txt failed, "escape"
  // refused, keep.txt kept.
  const std::string counts = "1 of 4 files extracted; 1 failed; 1 refused for safety; 1 existing file kept\n";
  // Quiet drops the progress and the line of a run that succeeds, never the names of what failed.
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "default");
    // Each round gets its own destination; in a shared one the second round would find a.txt
    // already there and the counts would change.
    const fs::path out = dir.path() / (quiet ? "quiet" : "default");
    fs::create_directories(out);
    writeFile(out / "keep.txt", "mine");
    const std::vector<std::string> block = {
        "  failed:  \"c.txt\": ",  // the engine's words follow
        "  refused: \"escape\": not created: a link",
        "  kept:    \"" + (out / "keep.txt").string() + "\": already there, and --overwrite never keeps it\n",
    };
    std::vector<std::string> args{"extract", "--overwrite", "never", "-o", out.string(), archive.string()};
    // Goes in right behind the command word, which has to stay first.
    if (quiet) args.insert(args.begin() + 1, "-q");
    const CliResult r = runCli(args);
    // With a failed and a refused entry in one run, the failure's 5 decides the exit code, not the
    // 11 that refusals alone give.
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(readFile(out / "keep.txt"), "mine");
    const std::string countLine = "\"" + archive.string() + "\": " + counts;
    const size_t summary = r.err.find(countLine);
    ASSERT_NE(summary, std::string::npos) << r.err;
    EXPECT_LT(r.err.find("entry \"c.txt\""), summary) << "told as it happens, too: " << r.err;
    // From here on the position moves line by line, and each expected text has to start exactly
    // there. That proves the order and rules out any line in between.
    size_t from = summary + countLine.size();
    for (const std::string& line : block) {
      const size_t found = r.err.find(line, from);
      EXPECT_EQ(found, from) << "one line each, failures first, kept files last: " << line << "\n" << r.err;
      // Skips the rest of the line, of which only the beginning is given above. The min keeps a
      // missing line end from wrapping npos + 1 round to 0; the position lands behind the end
      // instead, and the check after the loop fails.
      from = std::min(r.err.find('\n', found), r.err.size()) + 1;
    }
    EXPECT_EQ(from, r.err.size()) << "the block ends the output: " << r.err;
  }

  // A run that succeeds: its kept files named too, and nothing at all when quiet.
  const fs::path intact = w.writeTo(dir.path() / "intact.rar");
  const fs::path out = dir.path() / "default";
  // Reuses the destination of the first round, which already has a.txt, so nothing is extracted
  // and one file is kept. The pattern a.txt leaves the refused link out, which allows exit code 0.
  const CliResult clean = runCli({"extract", "--overwrite", "never", "-o", out.string(), intact.string(), "a.txt"});
  EXPECT_EQ(clean.exitCode, 0) << clean.err;
  EXPECT_NE(clean.err.find("0 files extracted; 1 existing file kept\n  kept:    \"" + (out / "a.txt").string() +
                           "\": already there"),
            std::string::npos)
      << clean.err;
  const CliResult quiet =
      runCli({"extract", "-q", "--overwrite", "never", "-o", out.string(), intact.string(), "a.txt"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// Where each file header lies in an archive, in archive order (folders
// included), as the bench's salvage measurement finds them.
struct FileBlock {
  // Offset of the block's first byte, which is where its stored checksum begins in both formats.
  size_t header;
  // Offset just behind the header, where the packed data starts.
  size_t data;
  uint64_t dataSize;
};

// Reads a RAR 5 variable-length number: seven bits a byte, lowest first, with the high bit set
// while more follow. The bytes 96 01 give 0x16 + (1 << 7) = 150. Moves p behind the number, and
// stops after ten bytes or at the end of the buffer with what it has so far.
uint64_t vint(const Bytes& b, size_t& p) {
  uint64_t value = 0;
  for (int shift = 0; p < b.size() && shift < 64; shift += 7) {
    const uint8_t c = b[p++];
    value |= uint64_t{c & 0x7Fu} << shift;
    if (!(c & 0x80)) break;
  }
  return value;
}

// Hops from block to block by the sizes in the headers, without checking checksums, so it is meant
// for intact archives that begin with the signature at offset 0.
std::vector<FileBlock> fileBlocks(const Bytes& b) {
  std::vector<FileBlock> out;
  // The two signatures agree in their first six bytes. The seventh is 1 for RAR 5, whose signature
  // is 8 bytes long, and 0 for RAR 4 with 7; hence the different starting offsets below.
  if (b[6] == 1) {  // RAR 5
    for (size_t p = 8; p + 7 < b.size();) {
      // Skips the four-byte checksum.
      size_t q = p + 4;
      const uint64_t size = vint(b, q);
      // The size counts from the byte behind the size field itself, and reading that field has
      // already moved q there.
      const size_t end = q + size;
      const uint64_t kind = vint(b, q);
      const uint64_t flags = vint(b, q);
      // Bit 0 says that the size of an extra area comes next. Its value is not needed, but it has
      // to be read to reach the data size behind it.
      if (flags & 1) vint(b, q);
      const uint64_t data = (flags & 2) ? vint(b, q) : 0;
      if (kind == 2) out.push_back({p, end, data});
      // Blocks of other kinds may carry data as well, so the step over it applies to all of them,
      // not just to file headers.
      p = end + data;
    }
  } else {  // RAR 4
    for (size_t p = 7; p + 7 <= b.size();) {
      // A RAR 4 block starts with a two-byte checksum, one byte of type, then flags and header
      // size as little-endian pairs. This size counts from the start of the block, checksum
      // included.
      const unsigned flags = b[p + 3] | b[p + 4] << 8;
      const unsigned size = b[p + 5] | b[p + 6] << 8;
      // Flag 0x8000 says that a four-byte data size follows at offset 7. The top byte is widened
      // before its shift, because shifting it as an int could reach the sign bit.
      const uint64_t data =
          (flags & 0x8000) ? (b[p + 7] | b[p + 8] << 8 | b[p + 9] << 16 | uint64_t{b[p + 10]} << 24) : 0;
      // 0x74 is the type of a file header in RAR 4.
      if (b[p + 2] == 0x74) out.push_back({p, p + size, data});
      p += size + data;
    }
  }
  return out;
}

TEST(CliSalvageBench, DamagedCopiesOfRealArchives) {
  // Non-solid: only the damaged entry is lost. Solid: every entry before it
  // comes out, and whatever follows either decodes right or is not written.
  struct Case {
    const char* archive;
    const char* damage;  // "data": bytes flipped in the middle of the largest entry; "header": its checksum
    bool solid;
  };
  const Case cases[] = {
      {"r4_normal_src_unicode.rar", "header", false},
      {"r5_best_testcases.rar", "header", false},
      {"r5_solid_loc_b.rar", "data", true},
      {"r5_solid_loc_b.rar", "header", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.archive) + " " + k.damage);
    TempDir dir;
    const fs::path intact = benchDir() / k.archive;
    // Names and kinds come from the intact archive, since a damaged header may hide its entry from
    // a listing of the copy.
    const nlohmann::json entries = nlohmann::json::parse(runCli({"list", "--json", intact.string()}).out).at("entries");
    Bytes bytes = readBytes(intact);
    const std::vector<FileBlock> blocks = fileBlocks(bytes);
    // Entry i and block i have to be the same entry, because the victim is chosen among the blocks
    // and looked up among the entries.
    ASSERT_EQ(blocks.size(), entries.size());
    size_t victim = blocks.size() / 2;
    if (std::string(k.damage) == "data") {
      // The largest entry leaves the most room around its middle for the four changed bytes, which
      // lie 7 apart and so span 22 bytes.
      victim = std::max_element(blocks.begin(), blocks.end(),
                                [](const FileBlock& a, const FileBlock& b) { return a.dataSize < b.dataSize; }) -
               blocks.begin();
      for (size_t i = 0; i < 4; ++i) bytes[blocks[victim].data + blocks[victim].dataSize / 2 + i * 7] ^= 0xA5;
    } else {
      // Hits the stored checksum, not the fields it covers: the header's content is still right
      // but no longer verifies. The second byte belongs to the checksum in both formats, be it two
      // or four bytes long.
      bytes[blocks[victim].header + 1] ^= 0x5A;
    }
    const fs::path damaged = dir.path() / k.archive;
    writeBytes(damaged, bytes);

    ASSERT_EQ(runCli({"extract", "-o", (dir.path() / "reference").string(), intact.string()}).exitCode, 0);
    const CliResult r = runCli({"extract", "-o", (dir.path() / "salvaged").string(), damaged.string()});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    size_t files = 0;
    size_t recovered = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      // Folders and links are left out of the counts, but i still moves on, so it keeps matching
      // the victim's index.
      if (entries[i].at("Kind") != "file") continue;
      const std::string name = entries[i].at("FileName").get<std::string>();
      SCOPED_TRACE(name);
      ++files;
      const fs::path copy = dir.path() / "salvaged" / name;
      const bool present = fs::is_regular_file(copy);
      if (present) {
        // Applies to every file present, also to those behind the damage in a solid archive: a
        // file may be absent, but never wrong.
        ASSERT_EQ(sha256OfFile(copy), sha256OfFile(dir.path() / "reference" / name)) << "a wrong file was written";
        ++recovered;
      }
      if (i == victim) {
        EXPECT_FALSE(present) << "the damaged entry";
      } else if (!k.solid || i < victim) {
        EXPECT_TRUE(present) << r.err;
      }
    }
    // Where a header is lost, so is the count of what lay there: no total is claimed.
    const std::string summary = ": " + std::to_string(recovered) +
                                (std::string(k.damage) == "data" ? " of " + std::to_string(files) + " files extracted; "
                                                                 : " files extracted; ");
    EXPECT_NE(r.err.find(summary), std::string::npos) << summary << "\n" << r.err;
  }
}

TEST(CliTest, WritesNothingAndNeedsNoSpace) {
  // Files of 4 KiB under a limit of 1 KiB a file: a test that extracted
  // somewhere would fail (the limit leaves room for the captured output).
  const CorpusCase& c = corpusCase("test_read_format_rar5_multiple_files");
  TempDir dir;
  const CliResult r =
      runCli({"test", c.openWith.string()}, {{{"TMPDIR", dir.path().string()}}, dir.path(), /*fileSizeLimit=*/1024});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("all intact"), std::string::npos) << r.out;
  // The folder was also the run's TMPDIR, so a temporary file left behind would show here.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Formats, CliSalvage, ::testing::Values(RarFormat::Rar4, RarFormat::Rar5),
                         [](const auto& info) { return info.param == RarFormat::Rar4 ? "Rar4" : "Rar5"; });

}  // namespace
}  // namespace vellumox::testing
