// Safe writing of extracted entries, exercised directly (no archive involved).
#include "output/output_tree.hpp"
#include "output/staged_file.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <vellumox/rar_interface.h>

#include "sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using vellumox::engine::EntryKind;
using vellumox::engine::EntryMetadata;
using vellumox::engine::OutputFile;
using vellumox::engine::OutputProblem;
using vellumox::engine::OutputTree;
using vellumox::testing::hasStagingLeftovers;
using vellumox::testing::readFile;
using vellumox::testing::Sandbox;
using vellumox::testing::writeFile;

// The umask can only be read by setting it, so 022 goes in for a moment and the old value is put
// straight back. It belongs to the whole process. Expected modes are masked with it: with a umask
// of 022, 0777 becomes 0755 while 0640 stays 0640.
mode_t currentUmask() {
  const mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

// Uses lstat, so a symlink at `p` is described itself and not its target. The struct starts
// zeroed: when the call fails, the test is marked failed but goes on with zeros instead of
// leftover stack contents.
struct stat lstatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Runs the whole life of one entry: create, write, commit. The first code that isn't ERAR_SUCCESS
// is returned, so a caller can't tell at which step an entry was refused. An early return destroys
// `file` uncommitted, which drops what was written so far.
int writeEntry(OutputTree& tree, std::string_view name, const std::string& data, const EntryMetadata& meta = {}) {
  std::unique_ptr<OutputFile> file;
  if (const int rc = tree.createFile(name, file); rc != ERAR_SUCCESS) return rc;
  if (const int rc = file->write(reinterpret_cast<const uint8_t*>(data.data()), data.size()); rc != ERAR_SUCCESS)
    return rc;
  return file->commit(meta);
}

// The target means different things by kind in the tests below: a symlink's is relative to the
// folder holding the link ("../file.txt" for "d/l"), while a hard link's or copy's names a file
// from the root of the tree ("dir/file.txt").
EntryMetadata link(EntryKind kind, std::string target) {
  EntryMetadata m;
  m.kind = kind;
  m.linkTarget = std::move(target);
  return m;
}

// ---- Stored names -------------------------------------------------------

struct NameCase {
  // A std::string and not a char pointer, because some cases hold a NUL in the middle and are
  // built with an explicit length.
  std::string stored;
  std::string expected;  // empty: nothing left, refused
};

class SanitizeTest : public ::testing::TestWithParam<NameCase> {};

// An empty `expected` turns the case round: sanitize() must then return no path at all, not an
// empty one.
TEST_P(SanitizeTest, KeepsNamesBelowTheRoot) {
  const auto& c = GetParam();
  const auto got = OutputTree::sanitize(c.stored);
  if (c.expected.empty()) {
    // The dereference in the message runs only when the expectation fails, which is just when
    // `got` holds a path.
    EXPECT_FALSE(got.has_value()) << got->string();
  } else {
    // Must be an ASSERT: going on after a failure would dereference an empty optional on the next
    // line.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->generic_string(), c.expected);
  }
}

// A ".." is dropped, not resolved against the part before it: "a/../../b" gives "a/b", not "b".
// Backslashes separate like slashes. A leading drive goes ("c:x" gives "x"), but a colon further
// in stays ("a/b:c"). A NUL ends the name, so the 11 characters "ok\0/../../x" give "ok". Names
// that merely begin with dots, "..." and "..a", are ordinary.
INSTANTIATE_TEST_SUITE_P(
    Names, SanitizeTest,
    ::testing::Values(NameCase{"dir/file.txt", "dir/file.txt"}, NameCase{"/etc/passwd", "etc/passwd"},
                      NameCase{"//etc//passwd", "etc/passwd"}, NameCase{"../../etc/passwd", "etc/passwd"},
                      NameCase{"a/../../b", "a/b"}, NameCase{"./a/./b/.", "a/b"},
                      NameCase{"C:\\Windows\\x.dll", "Windows/x.dll"}, NameCase{"c:x", "x"}, NameCase{"C:", ""},
                      NameCase{"C:..\\..\\x", "x"}, NameCase{"\\\\server\\share\\x", "server/share/x"},
                      NameCase{"\\\\?\\C:\\x", "x"}, NameCase{"a\\..\\..\\b", "a/b"},
                      NameCase{std::string("ok\0/../../x", 11), "ok"}, NameCase{std::string("\0abc", 4), ""},
                      NameCase{"", ""}, NameCase{"/", ""}, NameCase{"..", ""}, NameCase{"../..", ""},
                      NameCase{"a/b:c", "a/b:c"}, NameCase{"...", "..."}, NameCase{"..a", "..a"}));

// ---- Files --------------------------------------------------------------

TEST(OutputTreeFiles, WritesContentModeAndTimes) {
  Sandbox box;
  OutputTree tree(box.dest());
  EntryMetadata meta;
  meta.unixMode = 0104755;  // set-uid must not survive
  meta.modificationTime = {1'555'533'112, 123'456'789};
  meta.accessTime = {1'000, 500};
  // One odd byte in an otherwise uniform 300 KiB makes a block written twice, left out or out of
  // place show up in the comparison, which a run of equal bytes could hide.
  std::string big(300 * 1024, 'x');
  big[12345] = 'y';
  ASSERT_EQ(writeEntry(tree, "a/b/big.bin", big, meta), ERAR_SUCCESS);
  const struct stat st = lstatOf(box.dest() / "a/b/big.bin");  // before reading moves the access time
  EXPECT_EQ(readFile(box.dest() / "a/b/big.bin"), big);
  // The mask 07777 keeps the set-uid, set-gid and sticky bits in the comparison. With a umask of
  // 022 the stored 0104755 must come out as exactly 0755; a surviving set-uid bit would read
  // 04755.
  EXPECT_EQ(st.st_mode & 07777, 0755 & ~currentUmask());
  EXPECT_EQ(st.st_mtim.tv_sec, 1'555'533'112);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789);
  EXPECT_EQ(st.st_atim.tv_sec, 1'000);
  EXPECT_EQ(st.st_atim.tv_nsec, 500);
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
}

TEST(OutputTreeFiles, ModesFromWindowsAttributes) {
  Sandbox box;
  OutputTree tree(box.dest());
  struct Case {
    const char* name;
    std::optional<uint32_t> unix;
    std::optional<uint32_t> windows;
    mode_t expected;
  };
  // The two Windows values differ in their lowest bit alone, and that bit takes the write
  // permissions away: 0644 becomes 0444. Without any attributes the result is 0644. The Unix cases
  // lose their special bits: 01777 comes out as 0777 and 02750 as 0750, each before the umask.
  for (const Case& c : {Case{"plain", std::nullopt, 0x20, 0644}, Case{"readonly", std::nullopt, 0x21, 0444},
                        Case{"none", std::nullopt, std::nullopt, 0644}, Case{"sticky", 01777, std::nullopt, 0777},
                        Case{"setgid", 02750, std::nullopt, 0750}}) {
    EntryMetadata meta;
    meta.unixMode = c.unix;
    meta.windowsAttributes = c.windows;
    ASSERT_EQ(writeEntry(tree, c.name, "data", meta), ERAR_SUCCESS) << c.name;
    EXPECT_EQ(lstatOf(box.dest() / c.name).st_mode & 07777, c.expected & ~currentUmask()) << c.name;
  }
}

// Both ways of keeping a file out of sight until it is complete: unnamed
// (O_TMPFILE), and a temporary name where the file system cannot do that.
class OutputTreeStaging : public ::testing::TestWithParam<bool> {
 protected:
  // The switch is global, not part of a tree, so it is set before the test body builds its
  // OutputTree.
  void SetUp() override { vellumox::engine::output::allowUnnamedFiles(GetParam()); }
  // Back to unnamed files whatever the parameter was, or tests running later in the same process
  // would inherit the setting of the last case.
  void TearDown() override { vellumox::engine::output::allowUnnamedFiles(true); }
};

// Bool() yields false and true; the generator turns them into readable test name suffixes in place
// of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Ways, OutputTreeStaging, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "TemporaryName"; });

TEST_P(OutputTreeStaging, NotVisibleUnderItsNameBeforeCommit) {
  Sandbox box;
  OutputTree tree(box.dest());
  writeFile(box.dest() / "old.txt", "old");
  // One name is free and one is taken, because a new file and an overwrite must both stay hidden
  // until commit().
  for (const char* name : {"new.txt", "old.txt"}) {
    std::unique_ptr<OutputFile> file;
    ASSERT_EQ(tree.createFile(name, file), ERAR_SUCCESS);
    const std::string data(200 * 1024, 'd');  // beyond the write buffer: on disk already
    ASSERT_EQ(file->write(reinterpret_cast<const uint8_t*>(data.data()), data.size()), ERAR_SUCCESS);
    // Before the commit, "new.txt" must not exist and "old.txt" must. The std::string makes this a
    // comparison of text; two char pointers would compare addresses.
    EXPECT_EQ(fs::exists(box.dest() / name), name == std::string("old.txt")) << name;
    if (fs::exists(box.dest() / name)) {
      EXPECT_EQ(readFile(box.dest() / name), "old");
    }
    ASSERT_EQ(file->commit({}), ERAR_SUCCESS);
    EXPECT_EQ(readFile(box.dest() / name), data) << name;
  }
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
}

TEST_P(OutputTreeStaging, UncommittedFileLeavesNothingAndKeepsTheOldOne) {
  Sandbox box;
  OutputTree tree(box.dest());
  writeFile(box.dest() / "kept.txt", "old");
  // Three situations in turn: an existing file, a free name in the root, and a free name in a
  // folder that has to be made first. The folder "sub" itself may stay behind; the checks below
  // are about files.
  for (const char* name : {"kept.txt", "fresh.txt", "sub/fresh.txt"}) {
    std::unique_ptr<OutputFile> file;
    ASSERT_EQ(tree.createFile(name, file), ERAR_SUCCESS);
    ASSERT_EQ(file->write(reinterpret_cast<const uint8_t*>("partial"), 7), ERAR_SUCCESS);
    file.reset();  // e.g. a checksum mismatch
  }
  EXPECT_EQ(readFile(box.dest() / "kept.txt"), "old");
  EXPECT_FALSE(fs::exists(box.dest() / "fresh.txt"));
  EXPECT_FALSE(fs::exists(box.dest() / "sub/fresh.txt"));
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
}

TEST_P(OutputTreeStaging, ReplacesFilesAndLinksButNeverFolders) {
  Sandbox box;
  OutputTree tree(box.dest());
  writeFile(box.dest() / "file", "old");
  // Seen from the destination the link leads to a file in the canary folder outside it. Writing
  // through the link would alter that file, which outsideUnchanged() at the end would report.
  fs::create_symlink("../canary/passwd", box.dest() / "link");
  fs::create_directory(box.dest() / "folder");
  EXPECT_EQ(writeEntry(tree, "file", "new"), ERAR_SUCCESS);
  EXPECT_EQ(writeEntry(tree, "link", "new"), ERAR_SUCCESS);
  EXPECT_EQ(writeEntry(tree, "folder", "new"), ERAR_ECREATE);
  // Opening a FIFO for writing normally waits for a reader, so code that opened it as the target
  // would hang here. The entry has to be refused and the FIFO left as it was.
  ASSERT_EQ(::mkfifo((box.dest() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(writeEntry(tree, "fifo", "new"), ERAR_ECREATE);
  // symlink_status looks at the name itself. With plain status, a link leading to something of the
  // right kind would pass as well.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(box.dest() / "fifo")));
  EXPECT_EQ(readFile(box.dest() / "file"), "new");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.dest() / "link")));
  EXPECT_EQ(readFile(box.dest() / "link"), "new");
  EXPECT_TRUE(fs::is_directory(box.dest() / "folder"));
  EXPECT_TRUE(box.outsideUnchanged());
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
}

TEST_P(OutputTreeStaging, DanglingLinkIsReplacedNotCreatedThrough) {
  // A free name is created in place; a link whose target does not exist yet
  // must still count as taken, or the file would appear outside.
  Sandbox box;
  OutputTree tree(box.dest());
  fs::create_symlink("../outside/planted", box.dest() / "dangling");
  fs::create_symlink("../outside/planted", box.dest() / "dangling-too");
  // The first round drops the entry before commit, the second commits it. Both work on the same
  // link, so the second also shows that the failed attempt left the name usable.
  for (int failOnce : {1, 0}) {
    std::unique_ptr<OutputFile> entry;
    ASSERT_EQ(tree.createFile("dangling", entry), ERAR_SUCCESS);
    ASSERT_EQ(entry->write(reinterpret_cast<const uint8_t*>("new"), 3), ERAR_SUCCESS);
    if (failOnce) {
      entry.reset();  // a failed overwrite keeps what was there, the link
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(box.dest() / "dangling")));
    } else {
      ASSERT_EQ(entry->commit({}), ERAR_SUCCESS);
    }
  }
  std::unique_ptr<OutputFile> file;
  // The static entry point takes a full path and needs no tree, so the rule for dangling links is
  // checked there separately, on a link of its own.
  ASSERT_EQ(OutputTree::createFileAt(box.dest() / "dangling-too", file), ERAR_SUCCESS);
  ASSERT_EQ(file->write(reinterpret_cast<const uint8_t*>("abc"), 3), ERAR_SUCCESS);
  ASSERT_EQ(file->commit({}), ERAR_SUCCESS);
  for (const char* name : {"dangling", "dangling-too"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.dest() / name))) << name;
  }
  EXPECT_EQ(readFile(box.dest() / "dangling"), "new");
  // Both links name this file. It would come into being if either creation had followed its link,
  // since opening a dangling link with O_CREAT creates the target.
  EXPECT_FALSE(fs::exists(box.outside() / "planted"));
  EXPECT_TRUE(box.outsideUnchanged());
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
}

TEST_P(OutputTreeStaging, ModeGivenAtCreationOrCorrectedAtCommit) {
  // The mode announced at creation saves a chmod; a different one at commit still wins,
  // on the fresh path and on the overwrite path alike.
  Sandbox box;
  OutputTree tree(box.dest());
  writeFile(box.dest() / "existing", "old");
  struct Case {
    const char* name;
    std::optional<uint32_t> planned;  // nullopt: nothing announced
    uint32_t committed;
  };
  // "readonly" shows that 0444 doesn't get in the way of writing the data: permissions are checked
  // when a file is opened, not at each write. "changed" announces 0644 and commits 0600, which
  // must win. "existing" was written above, so it takes the overwrite path.
  for (const Case& c : {Case{"same", 0640, 0640}, Case{"readonly", 0444, 0444}, Case{"changed", 0644, 0600},
                        Case{"unannounced", std::nullopt, 0751}, Case{"existing", 0640, 0640}}) {
    EntryMetadata planned;
    planned.unixMode = c.planned;
    EntryMetadata committed;
    committed.unixMode = c.committed;
    std::unique_ptr<OutputFile> file;
    // A null pointer stands for nothing announced, which differs from passing metadata whose mode
    // is empty.
    ASSERT_EQ(tree.createFile(c.name, file, c.planned ? &planned : nullptr), ERAR_SUCCESS) << c.name;
    ASSERT_EQ(file->write(reinterpret_cast<const uint8_t*>("data"), 4), ERAR_SUCCESS) << c.name;
    ASSERT_EQ(file->commit(committed), ERAR_SUCCESS) << c.name;
    EXPECT_EQ(lstatOf(box.dest() / c.name).st_mode & 07777, c.committed & ~currentUmask()) << c.name;
    EXPECT_EQ(readFile(box.dest() / c.name), "data") << c.name;
  }
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
}

// Linux lists one folder per thread under /proc/self/task. Callers compare with a count taken
// earlier and not with 1, since the process may have other threads already, such as those of a
// sanitizer's runtime.
size_t threadsOfThisProcess() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Writes `count` files below `prefix` (every seventh with a mode other than
// the one announced, every eleventh over an existing file) and checks each.
void writeManyAndCheck(OutputTree& tree, const fs::path& dest, const std::string& prefix, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    // Every third file goes to the root, the others into five folders: 3 gives "f3", 7 gives
    // "d2/f7". Folders therefore alternate constantly instead of being filled one after another.
    const std::string name = prefix + (i % 3 ? "d" + std::to_string(i % 5) + "/" : "") + "f" + std::to_string(i);
    // By this time the folder exists already: "d1/f11" needs "d1", which file 1 made. The old file
    // is placed just before creation, so the tree meets it as a name newly taken.
    if (i % 11 == 0) writeFile(dest / name, "old");
    EntryMetadata planned;
    planned.unixMode = 0644;
    EntryMetadata meta;
    // Multiples of 7 commit 0600 although 0644 was announced, so a file made ahead with the
    // announced mode has to be corrected.
    meta.unixMode = i % 7 ? 0644 : 0600;
    meta.modificationTime = {1'500'000'000 + i, i};
    std::unique_ptr<OutputFile> file;
    // A failing ASSERT leaves this helper only, not the calling test, which then goes on to its
    // own checks.
    ASSERT_EQ(tree.createFile(name, file, &planned), ERAR_SUCCESS) << name;
    // The content starts with the file's own name and its length varies by 0 to 12 characters, so
    // a file that received another one's data, or a tail of it, doesn't compare equal.
    const std::string data = name + std::string(i % 13, '#');
    ASSERT_EQ(file->write(reinterpret_cast<const uint8_t*>(data.data()), data.size()), ERAR_SUCCESS) << name;
    ASSERT_EQ(file->commit(meta), ERAR_SUCCESS) << name;
    const struct stat st = lstatOf(dest / name);
    EXPECT_EQ(readFile(dest / name), data) << name;
    EXPECT_EQ(st.st_mode & 07777, (i % 7 ? 0644 : 0600) & ~currentUmask()) << name;
    EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000 + i) << name;
  }
}

size_t regularFilesBelow(const fs::path& root) {
  size_t n = 0;
  // Adds 0 or 1 per entry. is_regular_file() follows links, so a link to a file would count as
  // well; the trees counted here are filled with plain files and folders.
  for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
  return n;
}

// A run of many files takes unnamed files made ahead on a thread of the
// tree's own: they come out as files made on the spot do, in the root and in
// folders, over old files, with the mode of their entry; the ones never
// taken leave nothing, and the thread ends with the run.
TEST_P(OutputTreeStaging, ManyFilesComeOutAsFewDo) {
  Sandbox box;
  // Taken before the tree exists, so a thread started at any time by the tree counts as an extra
  // one.
  const size_t before = threadsOfThisProcess();
  {
    OutputTree tree(box.dest());
    tree.allowFilesMadeAhead(true);
    writeManyAndCheck(tree, box.dest(), "", 400);
    // One extra thread when files are unnamed, none when they get temporary names. This has to be
    // read before finish(), which ends the thread.
    EXPECT_EQ(threadsOfThisProcess(), before + (GetParam() ? 1 : 0)) << "files are made ahead only where unnamed";
    ASSERT_EQ(tree.finish(), ERAR_SUCCESS);
    // The tree is still in scope here, so it is finish() that must have ended the thread, not the
    // destructor.
    EXPECT_EQ(threadsOfThisProcess(), before) << "the thread ends with the run";
  }
  // Overwritten files don't add to the count, so 400 writes give exactly 400 files. More would
  // mean that files made ahead and never taken had been left behind under some name.
  EXPECT_EQ(regularFilesBelow(box.dest()), 400u);
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
  EXPECT_TRUE(box.outsideUnchanged());
}

// Work handed out for files made ahead names the folder it was made for:
// the same one for the whole run, however many folders come and go.
TEST(OutputTreeFiles, FilesAreMadeAheadInOneFolderForTheRun) {
  Sandbox box;
  OutputTree tree(box.dest());
  tree.allowFilesMadeAhead(true);
  EXPECT_EQ(tree.filesMadeAheadIn(), nullptr) << "not before a run of files";
  // Twenty files are enough for the tree to see a run and begin making files ahead; before them
  // the folder is still null.
  writeManyAndCheck(tree, box.dest(), "", 20);
  const auto first = tree.filesMadeAheadIn();
  ASSERT_NE(first, nullptr);
  // A hundred new folders, each used once, push the tree through many changes of folder. The one
  // used for making files ahead must still be the same afterwards.
  for (unsigned folder = 0; folder < 100; ++folder)
    ASSERT_EQ(writeEntry(tree, "many/d" + std::to_string(folder) + "/f", "x"), ERAR_SUCCESS) << folder;
  EXPECT_EQ(tree.filesMadeAheadIn(), first);
  // Turning the feature off gives up the folder at once, without waiting for finish().
  tree.allowFilesMadeAhead(false);
  EXPECT_EQ(tree.filesMadeAheadIn(), nullptr);
}

// Opens without O_CREAT, as the files written here are provided by the kernel. The text goes out
// in a single write because an ID map has to arrive whole; a short write counts as failure, and so
// does an error reported at close.
bool writeTo(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// A folder on another mount below the root cannot take a file made in the
// root (links stay within a mount): its files are made on the spot. Needs a
// mount namespace of its own, made in a child process.
TEST(OutputTreeFiles, AFolderOnAnotherMountGetsFilesOfItsOwn) {
  Sandbox box;
  // Made before the fork, so the mount point is there for the child to mount on.
  fs::create_directories(box.dest() / "mnt");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The IDs are read before unshare(): inside a new user namespace with no mapping yet, getuid()
    // and getgid() return the overflow ID instead of the real one.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // The order matters, and && stops at the first step that fails. The new user namespace gives
    // the right to mount; "1000 1000 1" maps one ID onto itself; setgroups must be denied before
    // an unprivileged process may write gid_map. Making all mounts private keeps the tmpfs from
    // spreading to the parent's namespace.
    const bool mounted = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                         writeTo("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
                         writeTo("/proc/self/setgroups", "deny") &&
                         writeTo("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1") &&
                         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         ::mount("tmpfs", (box.dest() / "mnt").c_str(), "tmpfs", 0, nullptr) == 0;
    // 77 tells the parent that the environment doesn't allow the test, apart from 1 for a failed
    // check. _exit skips destructors and exit handlers, so the child's copies of the parent's
    // objects are not torn down.
    if (!mounted) ::_exit(77);
    OutputTree tree(box.dest());
    tree.allowFilesMadeAhead(true);
    // The first batch gets files made ahead going in the root; the second then needs files on the
    // other mount while that run is under way.
    writeManyAndCheck(tree, box.dest(), "", 40);
    writeManyAndCheck(tree, box.dest(), "mnt/", 40);
    // Failures recorded in the child stay in its memory, so they are folded into the exit status.
    // The files on the tmpfs must be counted here too, since that mount is not visible to the
    // parent.
    const bool ok = !::testing::Test::HasFailure() && tree.finish() == ERAR_SUCCESS &&
                    regularFilesBelow(box.dest() / "mnt") == 40 && !hasStagingLeftovers(box.dest());
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status, so a crash is caught here before the status is
  // read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the files on the other mount came out wrong (see the child's output)";
}

TEST(OutputTreeFiles, ExplicitDestinationReplacesALinkWithoutWritingThroughIt) {
  Sandbox box;
  fs::create_symlink("../canary/passwd", box.dest() / "named.txt");
  std::unique_ptr<OutputFile> file;
  ASSERT_EQ(OutputTree::createFileAt(box.dest() / "named.txt", file), ERAR_SUCCESS);
  ASSERT_EQ(file->write(reinterpret_cast<const uint8_t*>("abc"), 3), ERAR_SUCCESS);
  ASSERT_EQ(file->commit({}), ERAR_SUCCESS);
  EXPECT_EQ(readFile(box.dest() / "named.txt"), "abc");
  EXPECT_TRUE(box.outsideUnchanged());
  // A folder of that name is in the way, found when the file would take its name.
  ASSERT_EQ(OutputTree::createFileAt(box.dest(), file), ERAR_SUCCESS);
  // createFileAt() accepted the folder's path, as the line above asserts, so the conflict surfaces
  // at commit and the reason is asked of the file, not of a tree.
  EXPECT_EQ(file->commit({}), ERAR_ECREATE);
  EXPECT_EQ(file->problem().kind, OutputProblem::Kind::InTheWay);
  EXPECT_TRUE(fs::is_directory(box.dest()));
  // Without a tree and without a file there is no object to ask for the reason, so it comes back
  // through this parameter.
  OutputProblem problem;
  EXPECT_EQ(OutputTree::createFileAt(box.dest() / "..", file, nullptr, &problem), ERAR_ECREATE);
  // `file` still held the object from the step before. A refused creation must clear it, or a
  // caller could carry on with the wrong file.
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(problem.kind, OutputProblem::Kind::UnsafeName);
}

// ---- Hostile names ------------------------------------------------------

struct HostileName {
  std::string stored;
  int code;
  // Empty for refused names, which skips the content check; the checks on the outside and on
  // leftovers run in either case.
  std::string landsAt;  // below dest, when written
};

class HostileNameTest : public ::testing::TestWithParam<HostileName> {};

TEST_P(HostileNameTest, NeverWritesOutside) {
  const auto& c = GetParam();
  Sandbox box;
  {
    // The inner scope destroys the tree before the folder is examined, so anything its destructor
    // does is part of what gets checked.
    OutputTree tree(box.dest());
    EXPECT_EQ(writeEntry(tree, c.stored, "payload"), c.code);
    // A refused entry must not spoil the run: finish() reports success even when the entry before
    // it failed.
    EXPECT_EQ(tree.finish(), ERAR_SUCCESS);
  }
  if (!c.landsAt.empty()) {
    EXPECT_EQ(readFile(box.dest() / c.landsAt), "payload");
  }
  EXPECT_TRUE(box.outsideUnchanged());
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
}

// Names that climb are moved below the destination and written, so "../canary/passwd" lands in a
// new "canary" folder inside it. Refusal is for names with nothing left, or with a part over the
// limit: NAME_MAX characters are accepted, one more is not. The 22 characters with a NUL after "a"
// end up as a file named "a".
INSTANTIATE_TEST_SUITE_P(Names, HostileNameTest,
                         ::testing::Values(HostileName{"/tmp/abs.txt", ERAR_SUCCESS, "tmp/abs.txt"},
                                           HostileName{"../canary/passwd", ERAR_SUCCESS, "canary/passwd"},
                                           HostileName{"../../../../../../../../tmp/x", ERAR_SUCCESS, "tmp/x"},
                                           HostileName{"C:\\..\\canary\\passwd", ERAR_SUCCESS, "canary/passwd"},
                                           HostileName{"..\\outside\\x", ERAR_SUCCESS, "outside/x"},
                                           HostileName{std::string("a\0/../../canary/passwd", 22), ERAR_SUCCESS, "a"},
                                           HostileName{"..", ERAR_ECREATE, ""}, HostileName{"", ERAR_ECREATE, ""},
                                           HostileName{std::string(NAME_MAX + 1, 'n'), ERAR_ECREATE, ""},
                                           HostileName{std::string(NAME_MAX, 'n'), ERAR_SUCCESS,
                                                       std::string(NAME_MAX, 'n')}));

// Every refusal says why, for the reason a person reads.
TEST(OutputTreeNames, RefusalsSayWhy) {
  Sandbox box;
  OutputTree tree(box.dest());
  writeFile(box.dest() / "plain", "x");
  fs::create_directory_symlink("../canary", box.dest() / "evil");
  // Grows by 11 characters until PATH_MAX is reached: with 4096 that is 373 rounds, or 4103
  // characters. Each part is only 10 long, so it is the total length that gets refused, not a
  // single name.
  std::string tooDeep;
  while (tooDeep.size() < PATH_MAX) tooDeep += "abcdefghij/";
  const struct {
    std::string name;
    OutputProblem::Kind kind;
  } cases[] = {
      {std::string(NAME_MAX + 1, 'n'), OutputProblem::Kind::NameTooLong},
      {tooDeep + "f", OutputProblem::Kind::NameTooLong},
      {"..", OutputProblem::Kind::UnsafeName},
      {"plain/x", OutputProblem::Kind::InTheWay},
      {"evil/x", OutputProblem::Kind::InTheWay},
  };
  for (const auto& c : cases) {
    std::unique_ptr<OutputFile> file;
    EXPECT_EQ(tree.createFile(c.name, file), ERAR_ECREATE) << c.name;
    // problem() describes the latest call, so it has to be read before the next creation replaces
    // it.
    EXPECT_EQ(tree.problem().kind, c.kind) << c.name;
  }
  EXPECT_EQ(tree.makeDirectory("plain", {}), ERAR_ECREATE);
  EXPECT_EQ(tree.problem().kind, OutputProblem::Kind::InTheWay);
  // outputName() is static and knows no destination: it judges the name alone. It gives the
  // relative name an entry would be written under, or an empty string when the name itself would
  // be refused, here for ".." and for an overlong last part.
  EXPECT_EQ(OutputTree::outputName("../../etc/hostname"), "etc/hostname");
  EXPECT_EQ(OutputTree::outputName(".."), "");
  EXPECT_EQ(OutputTree::outputName("d/" + std::string(NAME_MAX + 1, 'n')), "");
}

TEST(OutputTreeNames, DeepFoldersUpToPathMax) {
  Sandbox box;
  OutputTree tree(box.dest());
  std::string deep;
  // 200 levels take only 400 characters, well under PATH_MAX, so depth by itself is no reason to
  // refuse.
  for (int i = 0; i < 200; ++i) deep += "d/";
  EXPECT_EQ(writeEntry(tree, deep + "f", "deep"), ERAR_SUCCESS);
  EXPECT_EQ(readFile(box.dest() / (deep + "f")), "deep");

  std::string tooDeep;
  while (tooDeep.size() < PATH_MAX) tooDeep += "abcdefghij/";
  EXPECT_EQ(writeEntry(tree, tooDeep + "f", "x"), ERAR_ECREATE);
  EXPECT_EQ(tree.makeDirectory(tooDeep, {}), ERAR_ECREATE);
  // The length must be checked before any folder is made. Creating the levels one by one until the
  // limit is hit would leave this first one behind.
  EXPECT_FALSE(fs::exists(box.dest() / "abcdefghij"));
}

// ---- Links planted earlier ----------------------------------------------

TEST(OutputTreeLinks, PreExistingLinkInTheDestinationIsNotFollowed) {
  Sandbox box;
  fs::create_directory_symlink("../canary", box.dest() / "evil");
  fs::create_directory(box.dest() / "real");
  fs::create_directory_symlink("real", box.dest() / "inner");  // even pointing inside
  OutputTree tree(box.dest());
  // "passwd" exists in the canary folder and "new" doesn't, so both an overwrite and a creation
  // through the link are tried.
  EXPECT_EQ(writeEntry(tree, "evil/passwd", "owned"), ERAR_ECREATE);
  EXPECT_EQ(writeEntry(tree, "evil/new", "owned"), ERAR_ECREATE);
  EXPECT_EQ(tree.makeDirectory("evil/sub", {}), ERAR_ECREATE);
  // The target lies inside the destination, yet the path is refused all the same: the rule is that
  // no folder on the way may be a link, wherever it leads.
  EXPECT_EQ(writeEntry(tree, "inner/x", "owned"), ERAR_ECREATE);
  EXPECT_EQ(tree.makeLink("evil/l", link(EntryKind::Symlink, "x")), ERAR_ECREATE);
  EXPECT_EQ(tree.makeLink("evil/h", link(EntryKind::HardLink, "real")), ERAR_ECREATE);
  EXPECT_EQ(tree.finish(), ERAR_SUCCESS);
  EXPECT_TRUE(box.outsideUnchanged());
  EXPECT_TRUE(fs::is_empty(box.dest() / "real"));
}

TEST(OutputTreeLinks, LinkFromTheSameArchiveThenAFileThroughIt) {
  Sandbox box;
  OutputTree tree(box.dest());
  ASSERT_EQ(tree.makeDirectory("sub", {}), ERAR_SUCCESS);
  ASSERT_EQ(tree.makeLink("a", link(EntryKind::Symlink, "sub")), ERAR_SUCCESS);
  // The link itself was allowed, as its target stays inside. That doesn't make it usable as a
  // folder for later entries.
  EXPECT_EQ(writeEntry(tree, "a/passwd", "owned"), ERAR_ECREATE);
  EXPECT_TRUE(fs::is_empty(box.dest() / "sub"));
  // A later file of the same name replaces the link itself.
  EXPECT_EQ(writeEntry(tree, "a", "file"), ERAR_SUCCESS);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(box.dest() / "a")));
  EXPECT_TRUE(box.outsideUnchanged());
}

struct SymlinkCase {
  std::string name;
  std::string target;
  bool allowed;
  // Left empty when the link text is created as stored. It is filled where separators are
  // converted: "..\\x" becomes "../x".
  std::string created = {};  // when it differs from target
};

class SymlinkTargetTest : public ::testing::TestWithParam<SymlinkCase> {};

TEST_P(SymlinkTargetTest, OnlyTargetsInsideTheRoot) {
  const auto& c = GetParam();
  Sandbox box;
  OutputTree tree(box.dest());
  // Symlinks and junctions must obey the same rule, so both go through the same name in turn.
  for (EntryKind kind : {EntryKind::Symlink, EntryKind::Junction}) {
    // A refused link is left out without failing: the tree says why.
    EXPECT_EQ(tree.makeLink(c.name, link(kind, c.target)), ERAR_SUCCESS);
    // The result is dereferenced unchecked, so the name in a case must have something left after
    // sanitizing.
    const fs::path at = box.dest() / *OutputTree::sanitize(c.name);
    if (c.allowed) {
      EXPECT_EQ(tree.problem().kind, OutputProblem::Kind::None);
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(at)));
      EXPECT_EQ(fs::read_symlink(at).string(), c.created.empty() ? c.target : c.created);
      // Frees the name, so the second kind doesn't just find the link made by the first.
      fs::remove(at);
    } else {
      EXPECT_EQ(tree.problem().kind, OutputProblem::Kind::LinkOutside);
      EXPECT_EQ(tree.problem().detail, c.target);
      // Looks at the name itself: exists() on the plain path follows links, and would miss a
      // refused link that was created but dangles.
      EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
    }
  }
  EXPECT_TRUE(box.outsideUnchanged());
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
}

// Climbing is measured from where the link lands. "d/e/l" is two folders deep, so "../../x/y"
// stays inside; "d/l" is one deep, so "../../canary" leaves. The stored name "../../l" lands in
// the root, where a single ".." is too much. "x/.." is refused although counting the steps ends at
// the root and not above it.
INSTANTIATE_TEST_SUITE_P(
    Targets, SymlinkTargetTest,
    ::testing::Values(SymlinkCase{"l", "file.txt", true}, SymlinkCase{"d/l", "../file.txt", true},
                      SymlinkCase{"d/e/l", "../../x/y", true}, SymlinkCase{"d/l", "./x/./y", true},
                      SymlinkCase{"d/l", "..\\x", true, "../x"}, SymlinkCase{"l", "../canary/passwd", false},
                      SymlinkCase{"d/l", "../../canary", false}, SymlinkCase{"l", "/etc/passwd", false},
                      SymlinkCase{"l", "/", false}, SymlinkCase{"l", "\\\\server\\share", false},
                      SymlinkCase{"l", "C:\\Windows", false}, SymlinkCase{"l", "\\??\\C:\\x", false},
                      SymlinkCase{"l", "", false}, SymlinkCase{"l", std::string("a\0/../..", 8), false},
                      SymlinkCase{"d/l", "x/../..", false}, SymlinkCase{"l", "x/..", false},
                      SymlinkCase{"../../l", "../canary", false}));

TEST(OutputTreeLinks, HardLinksAndCopiesOnlyOfFilesInside) {
  Sandbox box;
  OutputTree tree(box.dest());
  EntryMetadata meta;
  meta.unixMode = 0640;
  ASSERT_EQ(writeEntry(tree, "dir/file.txt", "content", meta), ERAR_SUCCESS);
  ASSERT_EQ(tree.makeLink("escape", link(EntryKind::Symlink, "dir")), ERAR_SUCCESS);
  fs::create_symlink("../canary/passwd", box.dest() / "planted");

  EXPECT_EQ(tree.makeLink("hard", link(EntryKind::HardLink, "dir/file.txt")), ERAR_SUCCESS);
  // Equal inode numbers prove a true hard link; equal content alone would also fit a copy.
  EXPECT_EQ(lstatOf(box.dest() / "hard").st_ino, lstatOf(box.dest() / "dir/file.txt").st_ino);
  EXPECT_EQ(tree.makeLink("hard", link(EntryKind::HardLink, "dir/file.txt")), ERAR_SUCCESS);  // again
  EntryMetadata copy = link(EntryKind::FileCopy, "/dir/file.txt");
  // Differs from the source's 0640, which shows that a copy takes the mode of its own entry and
  // not that of the file copied.
  copy.unixMode = 0600;
  EXPECT_EQ(tree.makeLink("other/copy", copy), ERAR_SUCCESS);
  EXPECT_EQ(readFile(box.dest() / "other/copy"), "content");
  EXPECT_NE(lstatOf(box.dest() / "other/copy").st_ino, lstatOf(box.dest() / "dir/file.txt").st_ino);
  EXPECT_EQ(lstatOf(box.dest() / "other/copy").st_mode & 0777, 0600 & ~currentUmask());

  for (EntryKind kind : {EntryKind::HardLink, EntryKind::FileCopy}) {
    // Beyond paths that lead outside, this refuses a link as the source ("planted"), a real file
    // reached through a link ("escape/file.txt"), a folder and a missing file. Unlike a refused
    // symlink, which is left out with ERAR_SUCCESS, each of these is an error: there is no content
    // to provide.
    for (const char* target : {"../canary/passwd", "/etc/passwd", "planted", "escape/file.txt", "dir", "missing", ""}) {
      EXPECT_EQ(tree.makeLink("bad", link(kind, target)), ERAR_ECREATE) << target;
      EXPECT_FALSE(fs::exists(fs::symlink_status(box.dest() / "bad"))) << target;
    }
  }
  EXPECT_EQ(tree.makeLink("dir", link(EntryKind::HardLink, "dir/file.txt")), ERAR_ECREATE);  // a folder is there
  EXPECT_TRUE(box.outsideUnchanged());
  EXPECT_FALSE(hasStagingLeftovers(box.dest()));
}

// ---- Folders ------------------------------------------------------------

TEST(OutputTreeFolders, TimesAndModesAppliedAtFinishDeepestFirst) {
  Sandbox box;
  OutputTree tree(box.dest());
  EntryMetadata outer;
  // 040000 is the directory type bit as Unix stores it in a mode; the permissions are the 0700
  // below it.
  outer.unixMode = 040700;
  outer.modificationTime = {1'000'000'000, 0};
  EntryMetadata inner;
  inner.unixMode = 040555;  // read-only: files still go in before finish()
  inner.modificationTime = {1'100'000'000, 1};
  ASSERT_EQ(tree.makeDirectory("outer", outer), ERAR_SUCCESS);
  ASSERT_EQ(tree.makeDirectory("outer/inner", inner), ERAR_SUCCESS);
  // Creating a file changes the modification time of its folder, and 0555 would keep an ordinary
  // user from creating one at all. Both are reasons why the folder's metadata has to wait until
  // finish().
  ASSERT_EQ(writeEntry(tree, "outer/inner/f", "x"), ERAR_SUCCESS);
  ASSERT_EQ(writeEntry(tree, "outer/g", "x"), ERAR_SUCCESS);
  writeFile(box.dest() / "plain", "x");
  EXPECT_EQ(tree.makeDirectory("plain", {}), ERAR_ECREATE);  // a file is there
  EXPECT_EQ(tree.makeDirectory("/", {}), ERAR_SUCCESS);      // the root itself
  ASSERT_EQ(tree.finish(), ERAR_SUCCESS);

  const struct stat o = lstatOf(box.dest() / "outer");
  const struct stat i = lstatOf(box.dest() / "outer/inner");
  EXPECT_EQ(o.st_mode & 07777, 0700 & ~currentUmask());
  EXPECT_EQ(i.st_mode & 07777, 0555 & ~currentUmask());
  EXPECT_EQ(o.st_mtim.tv_sec, 1'000'000'000);
  EXPECT_EQ(i.st_mtim.tv_sec, 1'100'000'000);
  EXPECT_EQ(i.st_mtim.tv_nsec, 1);
}

// Folders reached once are kept open for the entries after them: a folder
// put back in use after others, below one already open, or replaced by a
// link meanwhile is still the real folder, never the link's target.
TEST(OutputTreeFolders, FoldersReachedEarlierAreNeverSwappedForALink) {
  Sandbox box;
  OutputTree tree(box.dest());
  ASSERT_EQ(tree.makeDirectory("a/b", {}), ERAR_SUCCESS);
  ASSERT_EQ(writeEntry(tree, "a/b/1", "1"), ERAR_SUCCESS);
  // Leaves "a/b" for another folder, so the writes that follow have to return to it and then go
  // one level below it.
  ASSERT_EQ(writeEntry(tree, "c/2", "2"), ERAR_SUCCESS);
  ASSERT_EQ(writeEntry(tree, "a/b/d/3", "3"), ERAR_SUCCESS);
  ASSERT_EQ(writeEntry(tree, "a/b/4", "4"), ERAR_SUCCESS);
  EXPECT_EQ(readFile(box.dest() / "a/b/d/3"), "3");
  EXPECT_EQ(readFile(box.dest() / "a/b/4"), "4");
  // The archive cannot put anything in place of a folder it wrote into.
  EXPECT_EQ(tree.makeLink("a/b", link(EntryKind::Symlink, "../c")), ERAR_ECREATE);
  EXPECT_EQ(writeEntry(tree, "a/b", "file"), ERAR_ECREATE);

  // Someone else swaps the folder for a link out of the destination.
  fs::rename(box.dest() / "a/b", box.dest() / "moved");
  fs::create_directory_symlink("../../canary", box.dest() / "a/b");
  EXPECT_EQ(writeEntry(tree, "a/b/5", "5"), ERAR_SUCCESS);
  EXPECT_EQ(writeEntry(tree, "a/b/d/6", "6"), ERAR_SUCCESS);
  EXPECT_EQ(readFile(box.dest() / "moved/5"), "5");
  EXPECT_EQ(readFile(box.dest() / "moved/d/6"), "6");
  EXPECT_TRUE(box.outsideUnchanged());
  // Also lets go of the folders kept open. The write after it has to walk the path afresh and
  // meets the link.
  ASSERT_EQ(tree.finish(), ERAR_SUCCESS);
  // Once the run is over, the link is what the path holds: it is refused.
  EXPECT_EQ(writeEntry(tree, "a/b/7", "owned"), ERAR_ECREATE);
  EXPECT_TRUE(box.outsideUnchanged());
}

// Neither "new" nor "deeper" exists beforehand. Whether they are made by the constructor or by the
// first entry is left open; they have to be there once an entry is written.
TEST(OutputTreeFolders, MissingRootIsCreated) {
  Sandbox box;
  OutputTree tree(box.dest() / "new/deeper");
  EXPECT_EQ(writeEntry(tree, "f", "x"), ERAR_SUCCESS);
  EXPECT_EQ(readFile(box.dest() / "new/deeper/f"), "x");
}

// A committed file is finished: a second commit or a late write must return its own error code
// instead of crashing or reaching the file, whose size stays 0. Committing without any write is
// valid and gives an empty file.
TEST(OutputTreeFiles, ErrorsAfterAFailureAreCodes) {
  Sandbox box;
  OutputTree tree(box.dest());
  std::unique_ptr<OutputFile> file;
  ASSERT_EQ(tree.createFile("f", file), ERAR_SUCCESS);
  ASSERT_EQ(file->commit({}), ERAR_SUCCESS);
  EXPECT_EQ(file->commit({}), ERAR_ECLOSE);
  EXPECT_EQ(file->write(reinterpret_cast<const uint8_t*>("x"), 1), ERAR_EWRITE);
  EXPECT_EQ(fs::file_size(box.dest() / "f"), 0u);
}

}  // namespace
