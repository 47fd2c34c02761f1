// The file system under the destination fails: it is full, mounted
// read-only, or the folder may not be written. Whatever the entry's method,
// the entry gets the create or write code, no partial file is left, and the
// entries after it are still tried.
//
// Small file systems are mounted in a private mount namespace of the test
// process (as root, or through a user namespace otherwise), so nothing is
// left mounted when it ends.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <vellumox/rar_details.h>
#include <vellumox/rar_interface.h>

#include "isolated_run.hpp"
#include "sandbox.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vellumox::testing;
using namespace std::chrono_literals;

bool writeText(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// Mounts made from here on are this process's own.
bool enterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class SmallFileSystem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { usable_ = enterPrivateMountNamespace(); }
  void SetUp() override {
    if (!usable_) GTEST_SKIP() << "no private mount namespace here: cannot mount a small file system";
  }
  // A tmpfs of `size` bytes (rounded to pages) on `at`, with extra mount flags.
  void mountTmpfs(const fs::path& at, const std::string& size, unsigned long flags = 0) {
    fs::create_directories(at);
    ASSERT_EQ(::mount("tmpfs", at.c_str(), "tmpfs", flags, ("size=" + size).c_str()), 0) << at;
  }

 private:
  static inline bool usable_ = false;
};

struct FullDiskCase {
  std::string label;
  std::function<fs::path(const fs::path& dir)> archive;
  std::string bigEntry;  // the entry that cannot fit
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.label; }

fs::path writtenArchive(RarFormat format, const fs::path& dir) {
  RarWriter w(format);
  w.file("big.bin", std::string(300 * 1024, 'b'));
  w.file("small.txt", "ok");
  return w.writeTo(dir / "stored.rar");
}

std::vector<FullDiskCase> fullDiskCases() {
  return {
      {"StoredRar5", [](const fs::path& d) { return writtenArchive(RarFormat::Rar5, d); }, "big.bin"},
      {"StoredRar4", [](const fs::path& d) { return writtenArchive(RarFormat::Rar4, d); }, "big.bin"},
      {"CompressedRar5", [](const fs::path&) { return corpusCase("test_read_format_rar5_arm").openWith; },
       "elf-Linux-ARMv7-ls"},
      {"CompressedRar29", [](const fs::path&) { return corpusCase("test_read_format_rar_binary_data").openWith; },
       "random_data.bin"},
  };
}

class FullDisk : public SmallFileSystem, public ::testing::WithParamInterface<FullDiskCase> {};

// The entry that meets the full disk fails with the write code, whether
// the data is stored or decoded; nothing of it stays behind.
TEST_P(FullDisk, IsAWriteErrorForEveryMethod) {
  const FullDiskCase& c = GetParam();
  Sandbox box;
  const fs::path archive = c.archive(box.base());
  mountTmpfs(box.dest(), "16k");
  const EngineRun run = extractAll(archive, box.dest());
  ASSERT_EQ(run.openResult, ERAR_SUCCESS);
  EXPECT_EQ(run.endCode, ERAR_END_ARCHIVE);
  bool met = false;
  for (const auto& e : run.entries) {
    if (e.name != c.bigEntry) continue;
    met = true;
    EXPECT_EQ(e.code, ERAR_EWRITE) << e.name;
    EXPECT_EQ(e.reason.kind, RAR_REASON_DISK_FULL);
    EXPECT_EQ(e.reason.systemError, ENOSPC);
    EXPECT_EQ(e.reason.entry, e.name);
    EXPECT_NE(e.reason.text.find(std::strerror(ENOSPC)), std::string::npos) << e.reason.text;
  }
  EXPECT_TRUE(met);
  EXPECT_FALSE(fs::exists(box.dest() / c.bigEntry));
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
  ::umount2(box.dest().c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Methods, FullDisk, ::testing::ValuesIn(fullDiskCases()),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) { return info.param.label; });

// The space a failed entry took is given back: a small entry after it fits.
TEST_F(SmallFileSystem, OneFullEntryCostsOnlyItself) {
  Sandbox box;
  const fs::path archive = writtenArchive(RarFormat::Rar5, box.base());
  mountTmpfs(box.dest(), "16k");
  const EngineRun run = extractAll(archive, box.dest());
  ASSERT_EQ(run.entries.size(), 2u);
  EXPECT_EQ(run.entries[0].code, ERAR_EWRITE);
  EXPECT_EQ(run.entries[1].code, ERAR_SUCCESS);
  EXPECT_EQ(readFile(box.dest() / "small.txt"), "ok");
  ::umount2(box.dest().c_str(), MNT_DETACH);
}

TEST_F(SmallFileSystem, ReadOnlyIsACreateError) {
  Sandbox box;
  RarWriter w(RarFormat::Rar5);
  w.file("a.txt", "a");
  w.file("d/b.txt", "b");
  const fs::path archive = w.writeTo(box.base() / "a.rar");
  mountTmpfs(box.dest(), "1m", MS_RDONLY);
  const EngineRun run = extractAll(archive, box.dest());
  ASSERT_EQ(run.entries.size(), 2u);
  for (const EntryOutcome& e : run.entries) {
    EXPECT_EQ(e.code, ERAR_ECREATE) << e.name;
    EXPECT_EQ(e.reason.kind, RAR_REASON_READ_ONLY) << e.name;
    EXPECT_EQ(e.reason.entry, e.name);
  }
  ::umount2(box.dest().c_str(), MNT_DETACH);
}

// A destination the user may not write into; as root, the extraction runs
// as another user so the permission bits count.
TEST(WritePermission, DeniedIsACreateError) {
  Sandbox box;
  RarWriter w(RarFormat::Rar5);
  w.file("a.txt", "a");
  w.file("d/b.txt", "b");
  const fs::path archive = w.writeTo(box.base() / "a.rar");
  fs::permissions(box.base(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(box.dest(),
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
  const bool root = ::geteuid() == 0;
  const IsolatedRun run = extractIsolated(archive, box.dest(), 20s, 0, [root] {
    return !root || (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                     ::setresuid(65534, 65534, 65534) == 0);
  });
  ASSERT_TRUE(run.exited) << run.describe();
  EXPECT_EQ(run.codes, (std::vector<int>{ERAR_SUCCESS, ERAR_ECREATE, ERAR_ECREATE, ERAR_END_ARCHIVE}));
  EXPECT_TRUE(fs::is_empty(box.dest()));
  fs::permissions(box.dest(), fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace
