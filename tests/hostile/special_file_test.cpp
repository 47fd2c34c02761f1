// Special files (FIFOs, sockets, devices) where the engine expects a regular
// file: as the archive, as a later volume, at an entry's final name. Each is
// refused at once; nothing ever waits on one. Every run is in a child process
// with a time bound, so a blocked open shows as a failure, not a hung test.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <vellumox/rar_interface.h>

#include "isolated_run.hpp"
#include "sandbox.hpp"
#include "support/rar_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vellumox::testing;
using namespace std::chrono_literals;

constexpr auto kTimeLimit = 10s;

void makeFifo(const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0) << at; }

// A listening socket stays in the file system until the folder goes.
void makeSocket(const fs::path& at) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(at.native().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, at.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(SpecialFiles, AFifoGivenAsTheArchiveIsNotOpened) {
  Sandbox box;
  makeFifo(box.base() / "a.rar");
  const IsolatedRun run = extractIsolated(box.base() / "a.rar", box.dest(), kTimeLimit, 0);
  ASSERT_TRUE(run.exited) << run.describe();
  ASSERT_FALSE(run.codes.empty());
  EXPECT_EQ(run.codes.front(), ERAR_EOPEN);
}

// The next volume's name is taken by a FIFO: it counts as missing (the
// driver refuses to name another), and the split entry fails.
TEST(SpecialFiles, AFifoNamedLikeTheNextVolumeIsMissing) {
  for (RarFormat format : {RarFormat::Rar5, RarFormat::Rar4}) {
    Sandbox box;
    RarWriter w(format);
    w.file("split.bin", std::string(3000, 's'));
    const std::vector<fs::path> volumes = w.writeVolumes(box.base(), "set", 1000);
    ASSERT_GE(volumes.size(), 2u);
    fs::remove(volumes[1]);
    makeFifo(volumes[1]);
    const IsolatedRun run = extractIsolated(volumes[0], box.dest(), kTimeLimit, 0);
    ASSERT_TRUE(run.exited) << run.describe();
    ASSERT_GE(run.codes.size(), 2u);
    EXPECT_EQ(run.codes[0], ERAR_SUCCESS);
    EXPECT_EQ(run.codes[1], ERAR_EOPEN);
    EXPECT_FALSE(fs::exists(box.dest() / "split.bin"));
  }
}

// Something special at an entry's final name is in the way: the entry fails
// with the create code, the special file stays, and later entries are written.
TEST(SpecialFiles, AtAnEntrysNameTheyAreInTheWay) {
  const struct {
    const char* kind;
    void (*make)(const fs::path&);
  } kinds[] = {{"fifo", makeFifo}, {"socket", makeSocket}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    Sandbox box;
    RarWriter w(RarFormat::Rar5);
    w.file("taken.txt", "new");
    w.file("after.txt", "after");
    const fs::path archive = w.writeTo(box.base() / "a.rar");
    k.make(box.dest() / "taken.txt");
    const IsolatedRun run = extractIsolated(archive, box.dest(), kTimeLimit, 0);
    ASSERT_TRUE(run.exited) << run.describe();
    EXPECT_EQ(run.codes, (std::vector<int>{ERAR_SUCCESS, ERAR_ECREATE, ERAR_SUCCESS, ERAR_END_ARCHIVE}));
    struct stat st {};
    ASSERT_EQ(::lstat((box.dest() / "taken.txt").c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile(box.dest() / "after.txt"), "after");
    EXPECT_FALSE(hasStagingLeftovers(box.dest()));
  }
}

}  // namespace
