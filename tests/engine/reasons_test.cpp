// The engine's details extension through the component: every failure a
// person can meet says what happened, and no reason ever holds the password.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "RAR.hpp"
#include "support/corpus.hpp"
#include "support/rar_encryption.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"
#include "text/unicode.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;

// Opens damaged, encrypted and otherwise odd archives through TRAR and checks the errors, reasons,
// notices and listed entry fields it reports. run() collects what the callbacks deliver into an
// Outcome, and the kCases table feeds one parameterised test, each row building its own archive in
// a fresh folder. The later tests set callbacks on TRAR themselves to look at listed entries or to
// compare testing with extraction. Unless told otherwise, run() answers password requests with
// this constant, so a search for it in the reason texts reveals a leak.
constexpr const char* kPassword = "Sekr3t-Passw0rd";

std::u16string wide(const fs::path& p) { return engine::text::utf8ToUtf16(p.string()); }

// The seed is added to each byte, so files made with seeds 1, 2 and 3 differ at every position and
// cannot be mistaken for one another.
std::string pattern(size_t size, int seed = 0) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xFF);
  return s;
}

// Where a failure shows: the listing, the extraction, or the test operation.
enum class Pass { Open, Extract, Test };

// errors and reasons grow together, one element each per failure, so the same index in both
// describes the same OnError call. last is read after the whole run instead.
struct Outcome {
  std::vector<std::pair<int, TRAROperation>> errors;
  std::vector<TRARReason> reasons;  // LastReason() inside each OnError call
  std::vector<TRARReason> notices;
  TRARReason last;
  bool result = false;
};

Outcome run(const fs::path& archive, Pass pass, const fs::path& dest, const std::string& password = kPassword) {
  TRAR rar;
  Outcome out;
  rar.SetOnError([&](TRAR* sender, int32_t code, TRAROperation op) {
    // The callback can also arrive with code 0, which is no failure and would otherwise put an
    // empty case in front of the real one.
    if (code == 0) return;
    out.errors.emplace_back(code, op);
    out.reasons.push_back(sender->LastReason());
  });
  rar.SetOnNotice([&](TRAR*, const TRARReason& n) { out.notices.push_back(n); });
  rar.SetOnPasswordRequired([&](TRAR*, bool, const std::string&, std::string& answer, bool&) { answer = password; });
  // The callbacks are set before this call because opening already lists the entries and may ask
  // for a password or report an error.
  out.result = rar.OpenArchive(wide(archive));
  EXPECT_TRUE(rar.HasDetails());
  if (pass != Pass::Open && out.result) {
    // Keeps only the notices of the operation itself. Errors are not cleared, so one from the
    // opening would stay in front.
    out.notices.clear();
    out.result = pass == Pass::Test ? rar.Test(nullptr) : rar.Extract(dest.string(), true, nullptr);
  }
  out.last = rar.LastReason();
  return out;
}

// at() throws for an offset past the end, so a bad offset ends the test instead of writing outside
// the buffer.
std::string flipByteAt(const fs::path& file, size_t offset) {
  Bytes bytes = readBytes(file);
  bytes.at(offset) ^= 0x55;
  writeBytes(file, bytes);
  return file.string();
}

// Gives the first match. Callers add to or subtract from the result without testing for npos, so
// the needle must be present in the archive in plain form.
size_t find(const Bytes& haystack, const std::string& needle) {
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  return it == haystack.end() ? std::string::npos : static_cast<size_t>(it - haystack.begin());
}

struct Case {
  // Also becomes the test's name once other characters are turned into underscores, so two names
  // must still differ after that.
  const char* name;
  // Writes the archive into the folder and returns the path to open.
  std::function<fs::path(const fs::path&)> make;
  Pass pass;
  int code;
  unsigned kind;
  const char* text;     // a part of the reason's text
  unsigned volume = 0;  // the volume the reason names; 0: not checked
};

// 9000 bytes of data in all, enough to spread over five volumes of 2000 bytes. It returns a
// writer, not bytes, so that a case can add entries or split the archive before writing.
RarWriter threeFiles(RarFormat format) {
  RarWriter w(format);
  w.file("a.txt", pattern(3000, 1));
  w.file("b.txt", pattern(3000, 2));
  w.file("c.txt", pattern(3000, 3));
  return w;
}

const Case kCases[] = {
    {"a text file is not a RAR archive",
     [](const fs::path& d) {
       // The temporary stream closes at the end of the statement, so the text is on disk before
       // the path is returned.
       std::ofstream(d / "notes.rar") << "just some text, no archive";
       return d / "notes.rar";
     },
     Pass::Open, 99, RAR_REASON_NOT_RAR, "not a RAR archive"},
    {"an empty file is not a RAR archive",
     [](const fs::path& d) {
       std::ofstream(d / "empty.rar");
       return d / "empty.rar";
     },
     Pass::Open, 99, RAR_REASON_NOT_RAR, "empty"},
    {"cut inside an entry's data: the entry fails as truncated, not damaged",
     [](const fs::path& d) {
       Bytes bytes = threeFiles(RarFormat::Rar5).bytes();
       // Keeps c.txt's header whole and under 1000 of its 3000 data bytes, so the listing still
       // works and the entry itself runs short.
       bytes.resize(find(bytes, "c.txt") + 1000);
       writeBytes(d / "cut.rar", bytes);
       return d / "cut.rar";
     },
     Pass::Extract, ERAR_BAD_DATA, RAR_REASON_TRUNCATED, "ends early"},
    {"cut between entries: extraction ends with a truncation failure",
     [](const fs::path& d) {
       Bytes bytes = threeFiles(RarFormat::Rar5).bytes();
       // Built only to measure where c.txt's header begins: the size of this archive less its end
       // block is the length the first two entries take up.
       RarWriter two(RarFormat::Rar5);
       two.file("a.txt", pattern(3000, 1));
       two.file("b.txt", pattern(3000, 2));
       // The first two entries without the end block (8 bytes) that follows them.
       const Bytes prefix = two.bytes();
       bytes.resize(prefix.size() - 8);
       // Proves the measured length: the cut archive must match the two-file one byte for byte, or
       // the cut would not lie between entries.
       EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), prefix.begin()));
       writeBytes(d / "cut.rar", bytes);
       return d / "cut.rar";
     },
     Pass::Extract, ERAR_BAD_ARCHIVE, RAR_REASON_TRUNCATED, "ends early"},
    {"a RAR 4 archive cut inside its data, tested",
     [](const fs::path& d) {
       Bytes bytes = threeFiles(RarFormat::Rar4).bytes();
       bytes.resize(find(bytes, "b.txt") + 500);
       writeBytes(d / "cut4.rar", bytes);
       return d / "cut4.rar";
     },
     Pass::Test, ERAR_BAD_DATA, RAR_REASON_TRUNCATED, "ends early"},
    {"cut inside a RAR 5 header",
     [](const fs::path& d) {
       Bytes bytes = threeFiles(RarFormat::Rar5).bytes();
       // Three bytes before the name, so the header has begun but its name is missing. That makes
       // it a broken archive, not a broken entry.
       bytes.resize(find(bytes, "b.txt") - 3);
       writeBytes(d / "cut.rar", bytes);
       return d / "cut.rar";
     },
     Pass::Extract, ERAR_BAD_ARCHIVE, RAR_REASON_TRUNCATED, "inside a header"},
    {"cut inside a RAR 4 header",
     [](const fs::path& d) {
       Bytes bytes = threeFiles(RarFormat::Rar4).bytes();
       bytes.resize(find(bytes, "b.txt") - 3);
       writeBytes(d / "cut4.rar", bytes);
       return d / "cut4.rar";
     },
     Pass::Extract, ERAR_BAD_ARCHIVE, RAR_REASON_TRUNCATED, "inside a header"},
    {"the last volume cut in its data",
     [](const fs::path& d) {
       const auto parts = threeFiles(RarFormat::Rar5).writeVolumes(d, "set", 2000);
       // The case expects the reason to name volume 5, which is right only if the set has exactly
       // five parts.
       EXPECT_EQ(parts.size(), 5u);
       fs::resize_file(parts.back(), fs::file_size(parts.back()) - 300);
       return parts.front();
     },
     Pass::Extract, ERAR_BAD_DATA, RAR_REASON_TRUNCATED, "volume 5 ends early", 5},
    {"a middle volume cut in the data of an entry that continues",
     [](const fs::path& d) {
       const auto parts = threeFiles(RarFormat::Rar4).writeVolumes(d, "set", 2000);
       // Index 1 is volume 2. The failure is expected from the opening, unlike the cut in the last
       // volume, which shows during extraction.
       fs::resize_file(parts.at(1), fs::file_size(parts.at(1)) - 300);
       return parts.front();
     },
     Pass::Open, ERAR_BAD_DATA, RAR_REASON_TRUNCATED, "volume 2 ends early", 2},
    {"a middle volume cut inside a header",
     [](const fs::path& d) {
       const auto parts = threeFiles(RarFormat::Rar5).writeVolumes(d, "set", 2000);
       Bytes bytes = readBytes(parts.at(1));
       // b.txt starts in the second volume, so its name is looked for there and the cut falls
       // inside its header.
       bytes.resize(find(bytes, "b.txt") - 3);
       writeBytes(parts.at(1), bytes);
       return parts.front();
     },
     Pass::Extract, ERAR_BAD_ARCHIVE, RAR_REASON_TRUNCATED, "volume 2 ends early", 2},
    {"a wrong checksum",
     [](const fs::path& d) {
       RarWriter w = threeFiles(RarFormat::Rar5);
       RarEntry e;
       e.name = "bad.txt";
       e.data = "content";
       // A given checksum that does not belong to the content. The entry's header stays valid, so
       // the failure comes from checking the data.
       e.crc = 0x12345678;
       w.add(e);
       return w.writeTo(d / "crc.rar");
     },
     Pass::Extract, ERAR_BAD_DATA, RAR_REASON_CHECKSUM, "checksum"},
    {"a damaged file header",
     [](const fs::path& d) {
       const fs::path p = threeFiles(RarFormat::Rar4).writeTo(d / "hdr.rar");
       // A plain RAR 4 file header has its name at offset 32, so this hits offset 22, in the file
       // time. The sizes stay right and only the header's own checksum can tell.
       flipByteAt(p, find(readBytes(p), "b.txt") - 10);
       return p;
     },
     Pass::Extract, ERAR_BAD_DATA, RAR_REASON_DAMAGED_HEADER, "header"},
    {"a wrong password, known from the check value",
     [](const fs::path& d) {
       RarWriter w(RarFormat::Rar5);
       RarEntry e;
       e.name = "secret.txt";
       e.data = pattern(500);
       // run() answers with kPassword, which is not the password used here.
       w.add(encryptedEntry(RarFormat::Rar5, e, RarEncryption{"the-right-one"}));
       return w.writeTo(d / "enc.rar");
     },
     Pass::Extract, ERAR_BAD_DATA, RAR_REASON_WRONG_PASSWORD, "wrong password"},
    {"a missing volume",
     [](const fs::path& d) {
       RarWriter w = threeFiles(RarFormat::Rar5);
       const auto parts = w.writeVolumes(d, "set", 2000);
       // Removed after the whole set was written, so the first volume still says that more
       // follows.
       fs::remove(parts.at(1));
       return parts.front();
     },
     Pass::Extract, ERAR_EOPEN, RAR_REASON_VOLUME_MISSING, "volume 2"},
    {"an unknown compression method",
     [](const fs::path& d) {
       RarWriter w(RarFormat::Rar5);
       // The low bits hold the algorithm version and bit 7 starts the method: 5 | 128 is 133,
       // version 5 with method 1. The data is no packed stream, so the refusal has to come before
       // any decoding.
       w.file("new.bin", "not really packed").rar5CompressionInfo = 5 | (1u << 7);  // algorithm version 5
       return w.writeTo(d / "new.rar");
     },
     Pass::Extract, ERAR_UNKNOWN_FORMAT, RAR_REASON_UNSUPPORTED, "method"},
    {"a dictionary above the memory limit",
     [](const fs::path& d) {
       RarWriter w(RarFormat::Rar5);
       // 15 at bit 10 means 128 KiB shifted left by 15, the 4096 MiB that the expected text names.
       w.file("huge.bin", "x").rar5CompressionInfo = (uint64_t{3} << 7) | (uint64_t{15} << 10);  // 4 GiB
       return w.writeTo(d / "huge.rar");
     },
     Pass::Extract, ERAR_NO_MEMORY, RAR_REASON_NO_MEMORY, "4096 MiB dictionary"},
};

class Reasons : public ::testing::TestWithParam<Case> {};

TEST_P(Reasons, SayWhatHappened) {
  const Case& c = GetParam();
  TempDir tmp;
  const fs::path archive = c.make(tmp.path());
  const Outcome out = run(archive, c.pass, tmp.path() / "out");
  EXPECT_FALSE(out.result);
  // Stops the test here, since front() on an empty vector is undefined; reasons is then filled as
  // well.
  ASSERT_FALSE(out.errors.empty());
  EXPECT_EQ(out.errors.front().first, c.code);
  // The first failure is judged, because a later one may be a consequence of it.
  const TRARReason& r = out.reasons.front();
  EXPECT_EQ(r.Kind, c.kind) << r.Text;
  EXPECT_EQ(r.Code, c.code);
  EXPECT_NE(r.Text.find(c.text), std::string::npos) << r.Text;
  EXPECT_EQ(r.Text.find(kPassword), std::string::npos);
  if (c.pass == Pass::Test) {
    EXPECT_EQ(out.errors.front().second, roTest);
  }
  if (c.volume) {
    // For volume 5 the detail has to contain "set.part5.rar", following the base name "set" the
    // cases pass to writeVolumes.
    EXPECT_EQ(r.Volume, c.volume);
    EXPECT_NE(r.Detail.find("set.part" + std::to_string(c.volume) + ".rar"), std::string::npos) << r.Detail;
  }
  // This row leaves its volume field at 0, so the check above skips it and the volume is verified
  // here.
  if (c.kind == RAR_REASON_VOLUME_MISSING) {
    EXPECT_EQ(r.Volume, 2u);
    EXPECT_NE(r.Detail.find("set.part2.rar"), std::string::npos);
  }
  // Left out are failures of the archive as a whole, of a header or of a volume, where there may
  // be no entry to name.
  if (c.pass == Pass::Extract && c.kind != RAR_REASON_VOLUME_MISSING && c.code != ERAR_BAD_ARCHIVE &&
      c.kind != RAR_REASON_DAMAGED_HEADER) {
    EXPECT_FALSE(r.Entry.empty()) << "an entry's failure names the entry";
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, Reasons, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  // Test names may hold only letters, digits and underscores. The cast matters because isalnum is
  // undefined for negative char values.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(TruncatedListing, WarnsWithANoticeAndStillLists) {
  TempDir tmp;
  Bytes bytes = threeFiles(RarFormat::Rar5).bytes();
  bytes.resize(find(bytes, "c.txt") + 1000);
  writeBytes(tmp.path() / "cut.rar", bytes);
  // The destination stays empty because a run that only opens never uses it. The same cut is an
  // error when extracting, but only a notice when listing.
  const Outcome out = run(tmp.path() / "cut.rar", Pass::Open, {});
  EXPECT_TRUE(out.result) << "every header could be read";
  ASSERT_EQ(out.notices.size(), 1u);
  EXPECT_EQ(out.notices[0].Kind, RAR_REASON_TRUNCATED);
}

// Passwords never reach a reason: wrong ones, right ones, in headers and in entries.
TEST(Secrets, NoReasonOrNoticeHoldsThePassword) {
  TempDir tmp;
  for (RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
    RarWriter w(format);
    RarEntry e;
    e.name = "secret.txt";
    e.data = pattern(800);
    w.add(encryptedEntry(format, e, RarEncryption{"the-right-one"}));
    const fs::path plain = w.writeTo(tmp.path() / "p.rar");
    const fs::path sealed = tmp.path() / "h.rar";
    // Takes an archive whose entry is already encrypted and encrypts its headers as well, so the
    // password is needed both for listing and for the data.
    writeBytes(sealed, encryptHeaders(format, w.bytes(), RarEncryption{"the-right-one"}));
    for (const fs::path& archive : {plain, sealed}) {
      for (const Pass pass : {Pass::Open, Pass::Extract, Pass::Test}) {
        const Outcome out = run(archive, pass, tmp.path() / "out", kPassword);
        std::vector<TRARReason> all = out.reasons;
        all.insert(all.end(), out.notices.begin(), out.notices.end());
        // The last reason is added because it can be read after the run even when no error or
        // notice delivered it.
        all.push_back(out.last);
        for (const TRARReason& r : all) {
          for (const std::string* field : {&r.Text, &r.Detail, &r.Entry})
            EXPECT_EQ(field->find(kPassword), std::string::npos) << *field;
        }
      }
    }
  }
}

// The facts the classic record cannot hold, from real archives.
TEST(EntryDetails, RealArchivesShowKindsHashesTimesAndDictionaries) {
  // An empty entry name stands for the first item listed; an empty link target means the item must
  // have none.
  struct Expect {
    const char* corpus;
    const char* entry;
    TRAREntryKind kind;
    std::string linkTarget;
    bool blake2;
    uint64_t dictionary;  // 0: not checked
  };
  const Expect cases[] = {
      {"test_read_format_rar5_symlink", "symlink.txt", ekSymbolicLink, "file.txt", false, 0},
      {"test_read_format_rar5_symlink", "dirlink", ekSymbolicLink, "dir", false, 0},
      {"test_read_format_rar5_hardlink", "hardlink.txt", ekHardLink, "file.txt", false, 0},
      {"test_read_format_rar5_blake2", "", ekFile, "", true, 0},
      {"test_read_format_rar5_solid_encrypted", "a.txt", ekFile, "", false, uint64_t{32} << 20},
  };
  for (const Expect& x : cases) {
    SCOPED_TRACE(x.corpus);
    const CorpusCase& c = corpusCase(x.corpus);
    TempDir tmp;
    TRAR rar;
    std::vector<TRARFileItem> items;
    rar.SetOnListFile([&](TRAR*, const TRARFileItem& item) { items.push_back(item); });
    rar.SetOnPasswordRequired(
        [&](TRAR*, bool, const std::string&, std::string& p, bool&) { p = c.password.value_or(""); });
    ASSERT_TRUE(rar.OpenArchive(wide(archivePathFor(c, tmp.path()))));
    const TRARFileItem* item = nullptr;
    // Keeps the first match. The pointer into items stays valid because the vector no longer grows
    // once the archive is open.
    for (const auto& i : items)
      if (std::string(x.entry).empty() || i.FileName == x.entry) item = item ? item : &i;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Kind, x.kind);
    EXPECT_EQ(item->LinkTarget, x.linkTarget);
    // The hash is 32 bytes and is given as 64 hex digits; it must be empty for entries without
    // one.
    EXPECT_EQ(item->Blake2sp.size(), x.blake2 ? 64u : 0u);
    if (x.dictionary) {
      EXPECT_EQ(item->DictionaryBytes, x.dictionary);
    }
    EXPECT_EQ(item->Format, 5u);
    EXPECT_EQ(item->Volume, 1u);
    EXPECT_EQ(item->OutputName, item->FileName);
  }
}

TEST(EntryDetails, TimesPastTheDosRangeAndUnsafeNames) {
  TempDir tmp;
  RarWriter w(RarFormat::Rar5);
  // DOS times end in 2107, so this one fits only the wider field. The 500 ns on top must come back
  // apart from the seconds, as checked below.
  w.file("future.txt", "x").mtimeNs = int64_t{4449513600} * 1000000000 + 500;  // 2111-01-01
  w.file("../../escape.txt", "y");
  w.file("/", "z");
  TRAR rar;
  std::vector<TRARFileItem> items;
  rar.SetOnListFile([&](TRAR*, const TRARFileItem& item) { items.push_back(item); });
  ASSERT_TRUE(rar.OpenArchive(wide(w.writeTo(tmp.path() / "t.rar"))));
  // The entry whose name is refused is still listed; only its output name is empty.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].HasModificationTime);
  EXPECT_EQ(items[0].ModificationTime, 4449513600);
  EXPECT_EQ(items[0].ModificationTimeNs, 500u);
  EXPECT_EQ(items[1].OutputName, "escape.txt") << "where the engine will write it";
  EXPECT_EQ(items[2].OutputName, "") << "a name the engine refuses";
}

// Testing decodes and verifies every entry and writes nothing, anywhere, with
// the events and codes of an extraction (its errors reported with roTest).
TEST(TestOperation, VerifiesWithoutWritingWithTheEventsOfAnExtraction) {
  TempDir tmp;
  RarWriter w = threeFiles(RarFormat::Rar5);
  RarEntry bad;
  bad.name = "bad.txt";
  bad.data = "content";
  bad.crc = 1;
  w.add(bad);
  // The directory and the link follow the bad entry, so they are reached only if the run goes on
  // after the error.
  w.directory("dir");
  w.symlink("dir/link", "../a.txt");
  const fs::path archive = w.writeTo(tmp.path() / "t.rar");

  struct Events {
    std::vector<std::pair<int32_t, TRAROperation>> errors;
    std::vector<std::string> progress;  // "name done/total" of each OnProgress
    bool result = false;
  };
  // Both passes share this code and differ only in the final call, so a difference in events comes
  // from the operation itself.
  const auto pass = [&](bool testing) {
    TRAR rar;
    Events ev;
    rar.SetOnError([&](TRAR*, int32_t code, TRAROperation op) {
      if (code) ev.errors.emplace_back(code, op);
    });
    rar.SetOnProgress([&](TRAR*, const std::u16string& name, uint64_t, uint64_t, uint64_t total, uint64_t done) {
      ev.progress.push_back(engine::text::utf16ToUtf8(name) + " " + std::to_string(done) + "/" + std::to_string(total));
    });
    // Without this the run would stop at bad.txt and never get to the directory and the link.
    rar.SetContinueAfterErrors(true);
    EXPECT_TRUE(rar.OpenArchive(wide(archive)));
    ev.result = testing ? rar.Test(nullptr) : rar.Extract((tmp.path() / "out").string() + "/", true, nullptr);
    // The reason must still name the failed entry after later ones have gone through.
    EXPECT_EQ(rar.LastReason().Entry, "bad.txt");
    return ev;
  };

  const Events extracted = pass(false);
  const fs::path cwd = fs::current_path();
  fs::create_directory(tmp.path() / "work");
  // The test pass gets no destination, so a file written to a relative path would land in this
  // empty folder and be noticed.
  fs::current_path(tmp.path() / "work");
  const Events tested = pass(true);
  // Restored before the checks, because the current folder belongs to the whole process and an
  // ASSERT below may leave the test early.
  fs::current_path(cwd);

  EXPECT_FALSE(tested.result);
  EXPECT_EQ(tested.result, extracted.result);
  EXPECT_EQ(tested.errors, (std::vector<std::pair<int32_t, TRAROperation>>{{ERAR_BAD_DATA, roTest}}));
  ASSERT_EQ(extracted.errors.size(), 1u);
  // Only the codes are compared, since the operation differs: roTest is expected for the test pass
  // alone.
  EXPECT_EQ(tested.errors[0].first, extracted.errors[0].first);
  // Compares names, done and total values in order, so the test pass must report the same steps as
  // the extraction.
  EXPECT_EQ(tested.progress, extracted.progress);
  EXPECT_TRUE(fs::is_empty(tmp.path() / "work"));
  for (const auto& e : fs::recursive_directory_iterator(tmp.path())) {
    // The extraction ran earlier into the same temporary folder, so its output is allowed beside
    // the archive and the work folder; anything else came from testing.
    const bool known = e.path() == archive || e.path() == tmp.path() / "work" ||
                       e.path().string().starts_with((tmp.path() / "out").string());
    EXPECT_TRUE(known) << "written by the test pass: " << e.path();
  }
}

}  // namespace
}  // namespace vellumox::testing
