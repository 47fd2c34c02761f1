// Going on after a failed entry (ContinueAfterErrors): damaged packed data
// costs only its own entry in a non-solid archive, a damaged header costs only
// the entry it describes, and a solid archive keeps what comes before the
// damage and whatever decodes cleanly after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "RAR.hpp"
#include "io/byte_order.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"
#include "text/unicode.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;

// Where each block of an archive lies: enough of both formats to aim damage.
struct Span {
  uint64_t header = 0;  // offset of the header
  uint64_t data = 0;    // offset of the data area
  uint64_t dataSize = 0;
  bool file = false;  // a file header (not main, service or end)
};

uint64_t vint(const Bytes& b, size_t& p) {
  uint64_t v = 0;
  for (unsigned shift = 0; p < b.size() && shift < 64; shift += 7) {
    const uint8_t c = b[p++];
    v |= uint64_t{c & 0x7Fu} << shift;
    if (!(c & 0x80)) break;
  }
  return v;
}

std::vector<Span> blocks(const Bytes& b) {
  std::vector<Span> out;
  if (b.size() > 8 && b[6] == 0x01) {  // RAR 5
    for (size_t p = 8; p + 7 < b.size();) {
      Span s;
      s.header = p;
      size_t q = p + 4;
      const uint64_t size = vint(b, q);
      const size_t end = q + size;
      const uint64_t type = vint(b, q);
      const uint64_t flags = vint(b, q);
      if (flags & 1) vint(b, q);
      s.dataSize = (flags & 2) ? vint(b, q) : 0;
      s.data = end;
      s.file = type == 2;
      out.push_back(s);
      p = end + s.dataSize;
    }
  } else {  // RAR 4, after the 7-byte marker
    for (size_t p = 7; p + 7 <= b.size();) {
      Span s;
      s.header = p;
      const uint16_t flags = engine::load16(b.data() + p + 3);
      const size_t size = engine::load16(b.data() + p + 5);
      if (flags & 0x8000) s.dataSize = engine::load32(b.data() + p + 7);
      s.data = p + size;
      s.file = b[p + 2] == 0x74;
      out.push_back(s);
      p += size + s.dataSize;
    }
  }
  return out;
}

struct Salvage {
  bool result = true;
  std::set<std::string> written;  // files on disk after the run
  std::set<std::string> failed;   // entries OnError named
  int errors = 0;
};

Salvage extractAll(const fs::path& archive, const fs::path& dest, bool continuing, bool testing = false) {
  TRAR rar;
  Salvage s;
  rar.SetContinueAfterErrors(continuing);
  rar.SetReadMultiVolumeToEnd(true);
  rar.SetOnError([&](TRAR* sender, int32_t code, TRAROperation) {
    if (code == 0) return;
    ++s.errors;
    s.failed.insert(sender->LastReason().Entry);
  });
  rar.OpenArchive(engine::text::utf8ToUtf16(archive.string()));
  s.errors = 0;  // the extraction's own
  s.failed.clear();
  fs::create_directories(dest);
  s.result = testing ? rar.Test(nullptr) : rar.Extract(dest.string(), true, nullptr);
  for (const auto& e : fs::recursive_directory_iterator(dest))
    if (e.is_regular_file()) s.written.insert(fs::relative(e.path(), dest).generic_string());
  return s;
}

// Files of a clean extraction, by name and content.
std::map<std::string, std::string> contents(const fs::path& dest) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dest))
    if (e.is_regular_file()) out[fs::relative(e.path(), dest).generic_string()] = sha256OfFile(e.path());
  return out;
}

size_t sameAs(const std::map<std::string, std::string>& reference, const fs::path& dest) {
  size_t same = 0;
  for (const auto& [name, sum] : contents(dest)) same += reference.count(name) && reference.at(name) == sum;
  return same;
}

class BenchArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = benchDir() / "r4_normal_src_unicode.rar";
    if (!fs::exists(source_)) GTEST_SKIP() << "bench archives not present";
    original_ = readBytes(source_);
    const Salvage clean = extractAll(source_, tmp_.path() / "clean", false);
    ASSERT_TRUE(clean.result);
    reference_ = contents(tmp_.path() / "clean");
    ASSERT_EQ(reference_.size(), 106u);
  }
  fs::path damaged(const Bytes& bytes) {
    const fs::path p = tmp_.path() / "damaged.rar";
    writeBytes(p, bytes);
    return p;
  }
  TempDir tmp_;
  fs::path source_;
  Bytes original_;
  std::map<std::string, std::string> reference_;
};

TEST_F(BenchArchive, DamagedDataCostsOnlyItsEntry) {
  Bytes bytes = original_;
  // A few bytes in the middle of the largest entry's packed data.
  Span biggest;
  for (const Span& s : blocks(bytes))
    if (s.file && s.dataSize > biggest.dataSize) biggest = s;
  ASSERT_GT(biggest.dataSize, 1000u);
  for (uint64_t i = 0; i < 4; ++i) bytes[biggest.data + biggest.dataSize / 2 + i * 7] ^= 0xA5;
  const fs::path archive = damaged(bytes);

  const Salvage stopping = extractAll(archive, tmp_.path() / "stop", false);
  EXPECT_FALSE(stopping.result);
  EXPECT_EQ(stopping.errors, 1);

  const Salvage going = extractAll(archive, tmp_.path() / "on", true);
  EXPECT_FALSE(going.result);
  EXPECT_EQ(going.errors, 1);
  EXPECT_EQ(going.failed.size(), 1u);
  EXPECT_EQ(sameAs(reference_, tmp_.path() / "on"), 105u);
  EXPECT_EQ(going.written.size(), 105u) << "the damaged entry leaves no file";
  EXPECT_GT(going.written.size(), stopping.written.size());

  const Salvage tested = extractAll(archive, tmp_.path() / "test", true, true);
  EXPECT_EQ(tested.errors, 1);
  EXPECT_TRUE(tested.written.empty());
}

TEST_F(BenchArchive, DamagedFileHeaderCostsOnlyItsEntry) {
  struct Case {
    const char* name;
    size_t offsetInHeader;  // from the header's start: 0 is its checksum, 5 its size field
  };
  const Case cases[] = {{"checksum", 0}, {"name", 40}, {"size field", 5}};
  std::vector<Span> files;
  for (const Span& s : blocks(original_))
    if (s.file) files.push_back(s);
  ASSERT_GT(files.size(), 100u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = original_;
    bytes[files[files.size() / 2].header + c.offsetInHeader] ^= 0x5A;
    const fs::path archive = damaged(bytes);
    const fs::path out = tmp_.path() / (std::string("hdr-") + c.name);
    const Salvage going = extractAll(archive, out, true);
    EXPECT_FALSE(going.result);
    EXPECT_GE(sameAs(reference_, out), 105u) << "one entry lost at most";
  }
}

// A solid archive: what precedes the damage comes out; after it, whatever
// still decodes and passes its checksum, and nothing that does not.
TEST(SolidSalvage, KeepsWhatPrecedesTheDamageAndWhatVerifiesAfterIt) {
  for (const char* id :
       {"test_read_format_rar5_solid", "test_read_format_rar5_multiple_files_solid", "rarfile/rar3-solid"}) {
    SCOPED_TRACE(id);
    const CorpusCase& c = corpusCase(id);
    TempDir tmp;
    const fs::path clean = archivePathFor(c, tmp.path());
    Bytes bytes = readBytes(clean);
    std::vector<Span> files;
    for (const Span& s : blocks(bytes))
      if (s.file && s.dataSize > 0) files.push_back(s);
    ASSERT_GE(files.size(), 2u);
    const Span& second = files[1];
    for (uint64_t i = 0; i < 3; ++i) bytes[second.data + second.dataSize / 2 + i] ^= 0xFF;
    const fs::path archive = tmp.path() / "damaged.rar";
    writeBytes(archive, bytes);

    const Salvage going = extractAll(archive, tmp.path() / "on", true);
    EXPECT_FALSE(going.result);
    std::map<std::string, std::string> expected;
    for (const auto& e : c.entries)
      if (e.type == "file" && e.sha256) expected[e.path] = *e.sha256;
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(going.written.count(c.entries.front().path)) << "the entry before the damage";
    EXPECT_FALSE(going.written.count(c.entries[1].path)) << "the damaged entry";
    // Whatever is on disk is right: a solid entry that cannot be verified is not kept.
    for (const auto& name : going.written) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(expected.count(name));
      EXPECT_EQ(sha256OfFile(tmp.path() / "on" / name), expected[name]);
    }
  }
}

// Written archives: a damaged header in each format, with neighbours on both sides.
TEST(HeaderSalvage, WrittenArchivesLoseOnlyTheDamagedEntry) {
  for (RarFormat format : {RarFormat::Rar4, RarFormat::Rar5}) {
    SCOPED_TRACE(format == RarFormat::Rar4 ? "RAR 4" : "RAR 5");
    TempDir tmp;
    RarWriter w(format);
    for (int i = 0; i < 9; ++i) w.file("f" + std::to_string(i) + ".txt", std::string(1000 + i * 37, char('a' + i)));
    Bytes bytes = w.bytes();
    std::vector<Span> files;
    for (const Span& s : blocks(bytes))
      if (s.file) files.push_back(s);
    ASSERT_EQ(files.size(), 9u);
    // Three damaged headers, the first and the last among them.
    for (size_t k : {size_t{0}, size_t{4}, size_t{8}}) bytes[files[k].header + 1] ^= 0x40;
    const fs::path archive = tmp.path() / "d.rar";
    writeBytes(archive, bytes);
    const Salvage going = extractAll(archive, tmp.path() / "on", true);
    EXPECT_EQ(going.written, (std::set<std::string>{"f1.txt", "f2.txt", "f3.txt", "f5.txt", "f6.txt", "f7.txt"}));
    EXPECT_EQ(going.errors, 3) << "each damaged header is reported once";
  }
}

}  // namespace
}  // namespace vellumox::testing
