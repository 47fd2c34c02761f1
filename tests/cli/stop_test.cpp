// Every way a run can be stopped ends the same: exit code 7, the entry in
// progress removed, and the terminal as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

#include "cli_process.hpp"
#include "support/corpus.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One entry that unpacks to 241 MB from a tiny archive: long enough to stop halfway.
fs::path bigArchive() { return benchDir() / "r4_ppmd_synth.rar"; }

// Whether the child has a file open below `folder`: files are written
// unnamed until complete, so the open descriptor shows the writing, not a name.
bool writesBelow(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (!ec && target.string().starts_with(folder.string() + "/")) return true;
  }
  return false;
}

bool waitForWriting(pid_t pid, const fs::path& folder) {
  for (int i = 0; i < 3000; ++i) {
    if (writesBelow(pid, folder)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Regular files below `folder`: what a stopped run left under any name.
std::vector<fs::path> filesBelow(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& item : fs::recursive_directory_iterator(folder, ec))
    if (item.is_regular_file(ec)) files.push_back(item.path());
  return files;
}

TEST(CliStop, SignalsStopLikeAnInterruptAndRemoveThePartialFile) {
  struct Case {
    int signal;
    const char* cause;
  };
  for (const Case& k :
       {Case{SIGINT, "interrupted"}, Case{SIGTERM, "terminated"}, Case{SIGHUP, "hung up"}, Case{SIGQUIT, "quit"}}) {
    SCOPED_TRACE(k.cause);
    TempDir dir;
    const fs::path out = dir.path() / "out";
    CliChild child({"extract", "-o", out.string(), bigArchive().string()});
    ASSERT_TRUE(waitForWriting(child.pid(), out)) << "the extraction never started";
    kill(child.pid(), k.signal);
    const CliResult r = child.wait();
    EXPECT_EQ(r.exitCode, 7) << r.err;
    EXPECT_NE(r.err.find(k.cause), std::string::npos) << r.err;
    EXPECT_TRUE(filesBelow(out).empty()) << "the partial file is removed";
  }
}

TEST(CliStop, ClosedOutputPipeStops) {
  TempDir dir;
  CliChild child({"extract", "-O", bigArchive().string()}, {{{"TMPDIR", dir.path().string()}}, dir.path()});
  char some[4096];
  ASSERT_GT(read(child.outputFd(), some, sizeof some), 0);
  child.closeOutput();
  const CliResult r = child.wait();
  EXPECT_EQ(r.exitCode, 7) << r.err;
  EXPECT_NE(r.err.find("output pipe was closed"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.path())) << "the temporary folder is removed";
}

TEST(CliStop, InterruptAtThePasswordPromptRestoresTheTerminal) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_encrypted_filenames");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    TerminalChild child({"list", c.openWith.string()});
    ASSERT_TRUE(child.waitFor("Password for")) << child.screen();
    std::this_thread::sleep_for(50ms);  // the prompt is written before echo goes off
    EXPECT_FALSE(child.echoOn()) << "the password is typed without echo";
    if (signal == SIGINT)
      child.type("\x03");  // Ctrl-C, as the terminal sends it
    else
      kill(child.pid(), signal);
    EXPECT_EQ(child.wait(), 7) << child.screen();
    EXPECT_TRUE(child.echoOn()) << "echo is back on";
  }
}

}  // namespace
}  // namespace vellumox::testing
