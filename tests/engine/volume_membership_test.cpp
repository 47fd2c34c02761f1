// A file offered for a missing volume must be that volume of this set; a wrong
// one is refused like a missing one. Opened at a later volume, the reason
// names the set's first volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "RAR.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"
#include "text/unicode.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;

// OpenArchive takes UTF-16 here while fs::path gives a narrow string, so the path's bytes are read
// as UTF-8 and converted.
std::u16string wide(const fs::path& p) { return engine::text::utf8ToUtf16(p.string()); }

// Repeatable test data. The seed shifts every byte, so entries with different seeds differ at each
// position, while the size leaves the start alone: a longer pattern with the same seed begins with
// the shorter one. For i = 7 and seed 1 the sum is 917 + 1 + 1 = 919, stored as 151.
std::string pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xFF);
  return s;
}

// Three entries over several volumes: `split` cuts entries at volume ends,
// otherwise each volume holds whole entries and nothing continues.
std::vector<fs::path> writeSet(const fs::path& dir, const std::string& stem, RarFormat format, bool split,
                               size_t firstSize = 0) {
  // 3000 bytes do not fit into a volume cut at 2000, so split entries run over into the next one.
  // A firstSize of 0 means a.txt gets this common size too.
  const size_t size = split ? 3000 : 2000;
  RarWriter w(format);
  w.file("a.txt", pattern(firstSize ? firstSize : size, 1));
  w.file("b.txt", pattern(size, 2));
  w.file("c.txt", pattern(size, 3));
  return w.writeVolumes(dir, stem, 2000);
}

// What one extraction reported. The errors hold non-zero codes in the order they came; without any
// error the reason keeps its default value.
struct Outcome {
  bool result = false;
  std::vector<int32_t> errors;
  TRARReason reason;  // LastReason() at the first error
  std::vector<std::string> asked;
  std::vector<TRARReason> notices;
};

// Extracts `archive`, answering each request for a volume with the next of `answers` (then cancelling).
Outcome extract(const fs::path& archive, const fs::path& dest, std::vector<fs::path> answers) {
  TRAR rar;
  Outcome run;
  rar.SetOnNextVolumeRequired([&](TRAR*, const std::string& required, std::string& offered, bool& cancel) {
    // The request is recorded before the answer is chosen, so the count is one ahead of the index.
    // With one answer, request 1 gets answers[0] and request 2 cancels, which leaves two names in
    // asked.
    run.asked.push_back(required);
    if (run.asked.size() > answers.size())
      cancel = true;
    else
      offered = answers[run.asked.size() - 1].string();
  });
  rar.OpenArchive(wide(archive));  // the listing stops at the missing volume without asking
  // Set after OpenArchive on purpose: the listing also runs into the missing volume, and its error
  // would otherwise be taken for the first error of the extraction.
  rar.SetOnError([&](TRAR* sender, int32_t code, TRAROperation) {
    if (code == 0) return;
    if (run.errors.empty()) run.reason = sender->LastReason();
    run.errors.push_back(code);
  });
  rar.SetOnNotice([&](TRAR*, const TRARReason& n) { run.notices.push_back(n); });
  run.result = rar.Extract(dest.string() + "/", true, nullptr);
  return run;
}

// Maps each regular file's path relative to dir, with forward slashes, to its SHA-256. Comparing
// two such maps checks names, contents and surplus files at once; empty folders do not show up.
std::map<std::string, std::string> filesIn(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The directory iterator throws on a folder that does not exist, and an extraction that wrote
  // nothing may not have created one.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_string()] = sha256OfFile(e.path());
  return out;
}

// Each wrong file is refused and asked for again; the right one, offered next, completes the set.
TEST(VolumeMembership, AWrongFileIsRefusedLikeAMissingOne) {
  struct Candidate {
    const char* name;
    std::function<fs::path(const fs::path& dir, RarFormat, bool split)> make;
    // Set for the candidate that is told apart by the size of a continuing entry, 3100 bytes
    // against 3000. In a set of whole entries nothing continues, so there would be no size to
    // compare.
    bool splitOnly = false;
  };
  const Candidate candidates[] = {
      {"a later volume of the set", [](const fs::path& d, RarFormat, bool) { return d / "set.part3.rar"; }},
      {"the first volume again", [](const fs::path& d, RarFormat, bool) { return d / "set.part1.rar"; }},
      {"an archive of its own",
       [](const fs::path& d, RarFormat f, bool) {
         // With whole entries, this b.txt has the same name, size and bytes as the set's own
         // second entry. A matching entry must not be enough to pass for the missing volume.
         RarWriter w(f);
         w.file("b.txt", pattern(2000, 2));
         return w.writeTo(d / "single.rar");
       }},
      {"the same volume of another set, whose continuing entry has another size",
       [](const fs::path& d, RarFormat f, bool split) { return writeSet(d, "other", f, split, 3100).at(1); }, true},
      {"a later volume of another set",
       [](const fs::path& d, RarFormat f, bool split) { return writeSet(d, "other", f, split).at(2); }},
      {"not an archive",
       [](const fs::path& d, RarFormat, bool) {
         // The temporary stream is destroyed at the end of this statement, so the text is written
         // and the file closed before its path is returned.
         std::ofstream(d / "notes.txt") << "not a volume";
         return d / "notes.txt";
       }},
  };
  for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
    for (const bool split : {false, true}) {
      for (const Candidate& c : candidates) {
        // Leaves 22 combinations: for each of the two formats, five candidates with whole entries
        // and six with split ones.
        if (c.splitOnly && !split) continue;
        SCOPED_TRACE(std::string(format == RarFormat::Rar4 ? "RAR 4, " : "RAR 5, ") +
                     (split ? "split entries: " : "whole entries: ") + c.name);
        TempDir tmp;
        const auto volumes = writeSet(tmp.path(), "set", format, split);
        // Volume 2 is moved away below and volume 3 serves as a wrong answer, so a shorter set
        // could not carry the test.
        ASSERT_GE(volumes.size(), 3u);
        const fs::path offered = c.make(tmp.path(), format, split);
        TempDir reference;
        // The reference comes from the intact set and must be taken before volume 2 is moved. The
        // empty answer list makes any request for a volume cancel the run.
        ASSERT_TRUE(extract(volumes.front(), reference.path(), {}).result);
        const auto expected = filesIn(reference.path());
        ASSERT_EQ(expected.size(), 3u);

        const fs::path moved = tmp.path() / "moved.rar";
        // Takes volume 2 away from the name the numbering leads to, so the extraction has to ask
        // for it.
        fs::rename(volumes.at(1), moved);
        // One wrong answer, then a cancel. This run and the completed one below use separate
        // folders, so nothing left here can count as a result there.
        const Outcome refused = extract(volumes.front(), tmp.path() / "refused", {offered});
        EXPECT_FALSE(refused.result);
        ASSERT_FALSE(refused.errors.empty());
        EXPECT_EQ(refused.errors.front(), ERAR_EOPEN) << "refused like a missing volume";
        EXPECT_EQ(refused.reason.Kind, RAR_REASON_WRONG_VOLUME) << refused.reason.Text;
        // The reason counts volumes from 1, so the file at index 1 is volume 2. Detail carries the
        // path that was offered, not the name that was asked for.
        EXPECT_EQ(refused.reason.Volume, 2u);
        EXPECT_EQ(refused.reason.Detail, offered.string());
        EXPECT_EQ(refused.asked.size(), 2u) << "asked again after the wrong file";

        // The wrong file comes first again and the real volume second, which shows that a refusal
        // leaves the extraction able to go on. The comparison below would also reveal data taken
        // from the wrong file.
        const Outcome completed = extract(volumes.front(), tmp.path() / "out", {offered, moved});
        EXPECT_TRUE(completed.result) << completed.reason.Text;
        EXPECT_EQ(filesIn(tmp.path() / "out"), expected);
      }
    }
  }
}

// Only positive evidence refuses a file: a volume whose first header is damaged is
// still read, and salvage goes on past the damage into the rest of the set.
TEST(VolumeMembership, ADamagedVolumeIsNoWrongOne) {
  for (const RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
    SCOPED_TRACE(format == RarFormat::Rar4 ? "RAR 4" : "RAR 5");
    TempDir tmp;
    const auto volumes = writeSet(tmp.path(), "set", format, true);
    Bytes second = readBytes(volumes.at(1));
    const auto name = std::search(second.begin(), second.end(), std::begin("a.txt"), std::end("a.txt") - 1);
    // The next step writes through this iterator, so the test has to stop here if the name is not
    // found in the volume.
    ASSERT_NE(name, second.end());
    *name ^= 0x20;  // the continuing part's header no longer checks out
    // The damaged volume keeps its own name and place, so it is opened by the set's numbering
    // without a question being asked.
    writeBytes(volumes.at(1), second);

    TRAR rar;
    std::vector<TRARReason> reasons;
    // Extraction has to carry on after the damaged entry; otherwise it could not reach c.txt,
    // which is checked at the end.
    rar.SetContinueAfterErrors(true);
    rar.SetOnError([&](TRAR* sender, int32_t code, TRAROperation) {
      if (code) reasons.push_back(sender->LastReason());
    });
    rar.OpenArchive(wide(volumes.front()));
    // The handler was already set while the archive was opened. Dropping what the listing reported
    // leaves the reasons of the extraction alone for the check below.
    reasons.clear();
    EXPECT_FALSE(rar.Extract((tmp.path() / "out").string() + "/", true, nullptr));
    for (const TRARReason& r : reasons) EXPECT_NE(r.Kind, RAR_REASON_WRONG_VOLUME) << r.Text;
    // c.txt lies behind the damaged part, so its full 3000 bytes show that the volumes after the
    // damage were read.
    EXPECT_EQ(sha256OfFile(tmp.path() / "out" / "c.txt"), sha256OfBytes(pattern(3000, 3).data(), 3000));
  }
}

// The same with real sets made by others: their own volumes are taken, a later one is not.
TEST(VolumeMembership, RealSetsTakeTheirOwnVolumesOnly) {
  for (const char* name : {"test_rar_multivolume_multiple_files", "test_read_format_rar5_multiarchive_solid"}) {
    SCOPED_TRACE(name);
    const CorpusCase& c = corpusCase(name);
    ASSERT_GE(c.volumes.size(), 3u);
    TempDir tmp;
    // Works on copies, because the next steps rename a volume and the corpus has to stay as it is.
    for (const auto& v : c.volumes) fs::copy_file(v, tmp.path() / v.filename());
    const fs::path first = tmp.path() / c.volumes[0].filename();
    const fs::path moved = tmp.path() / "moved.rar";
    fs::rename(tmp.path() / c.volumes[1].filename(), moved);
    const fs::path later = tmp.path() / c.volumes[2].filename();

    const Outcome refused = extract(first, tmp.path() / "refused", {later});
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.reason.Kind, RAR_REASON_WRONG_VOLUME) << refused.reason.Text;
    EXPECT_EQ(refused.reason.Detail, later.string());

    const Outcome completed = extract(first, tmp.path() / "out", {later, moved});
    EXPECT_TRUE(completed.result) << completed.reason.Text;
    const auto files = filesIn(tmp.path() / "out");
    for (const auto& e : c.entries) {
      // Entries without a known hash, and those that are not plain files, have no content to
      // compare.
      if (!e.sha256 || e.type != "file") continue;
      // The count check keeps at() from throwing for a file that was not extracted, so the failure
      // still names the entry.
      EXPECT_EQ(files.count(e.path) ? files.at(e.path) : "", *e.sha256) << e.path;
    }
  }
}

// Opened at a later volume: the entry that begins before it names the first volume, in both passes.
TEST(VolumeMembership, AMiddleVolumeNamesTheFirst) {
  // One set to open in the middle. A plain function pointer is enough for make because the lambdas
  // below capture nothing.
  struct Set {
    const char* name;
    fs::path (*make)(const fs::path& dir);  // writes the set into `dir`, returns its second volume
    // The file name that is deleted and then expected in the reason. The real RAR 5 set numbers
    // with two digits, so its expected name ends in part01, not part1.
    const char* first;
  };
  const Set sets[] = {
      {"RAR 4, written", [](const fs::path& d) { return writeSet(d, "set", RarFormat::Rar4, true).at(1); },
       "set.part1.rar"},
      {"RAR 5, written", [](const fs::path& d) { return writeSet(d, "set", RarFormat::Rar5, true).at(1); },
       "set.part1.rar"},
      {"RAR 4, real",
       [](const fs::path& d) {
         const auto& volumes = corpusCase("test_rar_multivolume_multiple_files").volumes;
         for (const auto& v : volumes) fs::copy_file(v, d / v.filename());
         return d / volumes.at(1).filename();
       },
       "test_rar_multivolume_multiple_files.part1.rar"},
      {"RAR 5, real",
       [](const fs::path& d) {
         const auto& volumes = corpusCase("test_read_format_rar5_multiarchive_solid").volumes;
         for (const auto& v : volumes) fs::copy_file(v, d / v.filename());
         return d / volumes.at(1).filename();
       },
       "test_read_format_rar5_multiarchive_solid.part01.rar"},
  };
  for (const Set& s : sets) {
    SCOPED_TRACE(s.name);
    TempDir tmp;
    fs::create_directory(tmp.path() / "set");
    const fs::path middle = s.make(tmp.path() / "set");
    // With the first volume gone it cannot be found on disk; its name has to be derived from the
    // volume that is opened.
    fs::remove(tmp.path() / "set" / s.first);

    TRAR rar;
    std::vector<TRARReason> notices;
    // Has to be set before OpenArchive, since the notice checked below is raised during that call.
    rar.SetOnNotice([&](TRAR*, const TRARReason& n) { notices.push_back(n); });
    EXPECT_TRUE(rar.OpenArchive(wide(middle))) << "the later volumes are read on";
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front().Kind, RAR_REASON_NOT_FIRST_VOLUME);
    EXPECT_EQ(notices.front().Detail, (tmp.path() / "set" / s.first).string());

    TRARReason reason;
    int32_t code = 0;
    rar.SetOnError([&](TRAR* sender, int32_t c, TRAROperation) {
      // Zero codes are no errors, and after the first real one later errors must not replace the
      // code or its reason.
      if (c == 0 || code != 0) return;
      code = c;
      reason = sender->LastReason();
    });
    // What was a notice while opening is an error here: the data of the entry that began in the
    // deleted volume cannot be complete.
    EXPECT_FALSE(rar.Extract((tmp.path() / "out").string() + "/", true, nullptr));
    EXPECT_EQ(code, ERAR_BAD_DATA);
    EXPECT_EQ(reason.Kind, RAR_REASON_NOT_FIRST_VOLUME) << reason.Text;
    EXPECT_EQ(reason.Detail, (tmp.path() / "set" / s.first).string());
    EXPECT_FALSE(reason.Entry.empty());
    EXPECT_NE(reason.Text.find(s.first), std::string::npos) << reason.Text;
  }
}

}  // namespace
}  // namespace vellumox::testing
