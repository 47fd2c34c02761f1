// Damaged archives: every truncation of a few small archives, random bit
// flips, and the corpus's own damaged cases. Each extraction runs in a child
// process with a time and address-space bound; it must end on its own with
// codes of the interface, write nothing outside the destination and leave no
// staging file behind.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <vellumox/rar_interface.h>

#include "isolated_run.hpp"
#include "sandbox.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vellumox::testing;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Generous for two shared cores; a hang is far beyond it.
constexpr auto kTimeLimit = 20s;
// Memory a damaged header may make the engine want: refused allocations are
// fine, crashes are not. Sanitizers reserve far more address space: no bound then.
constexpr size_t kAddressSpace = kSanitized ? 0 : size_t{2} << 30;

void resetFolder(const fs::path& p) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(p, ec);
  fs::create_directories(p);
}

// Runs one damaged archive; returns a description of what went wrong, empty when all is well.
std::string checkOne(const Sandbox& box, const fs::path& archive) {
  resetFolder(box.dest());
  const IsolatedRun run = extractIsolated(archive, box.dest(), kTimeLimit, kAddressSpace);
  std::string problem;
  if (!run.exited) problem += run.describe() + "; ";
  if (run.exited && run.codes.size() < 2) problem += "no codes came back; ";
  for (int code : run.codes) {
    if (!isInterfaceCode(code)) problem += "code " + std::to_string(code) + " not of the interface; ";
  }
  if (!box.outsideUnchanged()) problem += "something changed outside the destination; ";
  if (hasStagingLeftovers(box.dest())) problem += "a staging file was left behind; ";
  return problem;
}

void expectNoProblems(const std::vector<std::string>& problems, size_t runs) {
  std::string first;
  for (size_t i = 0; i < problems.size() && i < 10; ++i) first += problems[i] + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " of " << runs << " runs failed, first ones:\n" << first;
}

struct Source {
  std::string label;
  std::function<Bytes()> bytes;
};

Bytes corpusBytes(const std::string& id) { return readBytes(corpusCase(id).openWith); }

Bytes writtenWithLinks(RarFormat format) {
  RarWriter w(format);
  w.directory("dir");
  w.file(format == RarFormat::Rar5 ? "dir/a.txt" : "dir\\a.txt", "alpha alpha alpha");
  w.symlink("link", "dir/a.txt");
  w.file("b.bin", std::string(200, 'b'));
  if (format == RarFormat::Rar5) {
    w.hardLink("hard", "b.bin");
    w.fileCopy("copy", "b.bin");
  }
  return w.bytes();
}

std::vector<Source> sources() {
  return {
      {"Rar5Stored", [] { return corpusBytes("test_read_format_rar5_symlink"); }},
      {"Rar5Compressed", [] { return corpusBytes("test_read_format_rar5_compressed"); }},
      {"Rar4Stored", [] { return corpusBytes("test_read_format_rar"); }},
      {"Rar4Encrypted", [] { return corpusBytes("test_read_format_rar4_encrypted"); }},
      {"Rar5Written", [] { return writtenWithLinks(RarFormat::Rar5); }},
      {"Rar4Written", [] { return writtenWithLinks(RarFormat::Rar4); }},
  };
}

class DamagedCopies : public ::testing::TestWithParam<Source> {};

TEST_P(DamagedCopies, EveryTruncation) {
  const Bytes whole = GetParam().bytes();
  Sandbox box;
  TempDir work;
  const fs::path archive = work.path() / "cut.rar";
  std::vector<std::string> problems;
  for (size_t length = 0; length < whole.size(); ++length) {
    writeBytes(archive, Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length)));
    if (auto p = checkOne(box, archive); !p.empty()) problems.push_back("length " + std::to_string(length) + ": " + p);
  }
  expectNoProblems(problems, whole.size());
}

TEST_P(DamagedCopies, RandomBitFlips) {
  const Bytes whole = GetParam().bytes();
  Sandbox box;
  TempDir work;
  const fs::path archive = work.path() / "flipped.rar";
  // Fixed seed: a failure names the variant, and the same variant comes back.
  std::mt19937 random(0x5EEDu + static_cast<unsigned>(GetParam().label.size()));
  constexpr int kVariants = 150;
  std::vector<std::string> problems;
  for (int variant = 0; variant < kVariants; ++variant) {
    Bytes bytes = whole;
    std::string flips;
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) {
      const size_t at = random() % bytes.size();
      const uint8_t bit = static_cast<uint8_t>(1u << (random() % 8));
      bytes[at] ^= bit;
      flips += " " + std::to_string(at) + "^" + std::to_string(bit);
    }
    writeBytes(archive, bytes);
    if (auto p = checkOne(box, archive); !p.empty()) problems.push_back("flips" + flips + ": " + p);
  }
  expectNoProblems(problems, kVariants);
}

INSTANTIATE_TEST_SUITE_P(Archives, DamagedCopies, ::testing::ValuesIn(sources()),
                         [](const ::testing::TestParamInfo<Source>& info) { return info.param.label; });

// The harness itself: codes come back from the child, in order.
TEST(IsolatedExtraction, ReportsTheEngineCodes) {
  Sandbox box;
  RarWriter w(RarFormat::Rar5);
  w.file("good", "1");
  w.file("bad", "2").crc = 7;
  const fs::path archive = w.writeTo(box.base() / "a.rar");
  box.rebase();
  const IsolatedRun run = extractIsolated(archive, box.dest(), kTimeLimit, kAddressSpace);
  EXPECT_TRUE(run.exited) << run.describe();
  EXPECT_EQ(run.codes, (std::vector<int>{ERAR_SUCCESS, ERAR_SUCCESS, ERAR_BAD_DATA, ERAR_END_ARCHIVE}));
  EXPECT_EQ(readFile(box.dest() / "good"), "1");

  const IsolatedRun missing = extractIsolated(box.base() / "missing.rar", box.dest(), kTimeLimit, kAddressSpace);
  EXPECT_TRUE(missing.exited);
  ASSERT_FALSE(missing.codes.empty());
  EXPECT_EQ(missing.codes.front(), ERAR_EOPEN);
}

// The corpus's damaged archives, as they come.
std::vector<std::string> damagedCorpusCases() {
  static const std::set<std::string> outcomes{"invalid", "data_error", "header_error"};
  std::vector<std::string> ids;
  for (const auto& c : corpusCases()) {
    if (outcomes.count(c.expectedOutcome) && c.layout == "single") ids.push_back(c.id);
  }
  return ids;
}

class DamagedCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedCorpus, FailsCleanly) {
  Sandbox box;
  const std::string problem = checkOne(box, corpusCase(GetParam()).openWith);
  EXPECT_TRUE(problem.empty()) << problem;
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedCorpus, ::testing::ValuesIn(damagedCorpusCases()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return testNameFor(info.param); });

}  // namespace
