// Entry names that carry control characters are printed escaped wherever they
// appear, so that a name can never rewrite the terminal: the table, failure
// messages, the progress line and the questions on a terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli_process.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {
namespace fs = std::filesystem;

struct HostileName {
  const char* stored;
  const char* shown;
};

const HostileName kNames[] = {
    {"bell\a.txt", "bell\\a.txt"},
    {"esc\x1b[31mred.txt", "esc\\033[31mred.txt"},
    {"cr\rover.txt", "cr\\rover.txt"},
    {"nl\nline.txt", "nl\\nline.txt"},
    {"c1\xc2\x9b"
     "31m.txt",
     "c1\\302\\23331m.txt"},                                    // the one-character escape introducer
    {"bidi\xe2\x80\xaetxt.exe", "bidi\\342\\200\\256txt.exe"},  // reverses what follows on screen
    {"back\\slash.txt", "back\\\\slash.txt"},                   // so that an escape cannot be faked
};

fs::path hostileArchive(const fs::path& dir, bool withDamagedEntry) {
  RarWriter w(RarFormat::Rar5);
  for (const HostileName& name : kNames) w.file(name.stored, "x");
  if (withDamagedEntry) w.file("bad\x1b]0;title\a.txt", "damaged").crc = 1;
  return w.writeTo(dir / "hostile.rar");
}

// Nothing that a terminal would act on, other than line ends and the progress
// line's own "carriage return, clear line".
void expectNoRawControls(std::string text) {
  for (size_t at; (at = text.find("\r\x1b[K")) != std::string::npos;) text.erase(at, 4);
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    EXPECT_TRUE(lineEnd || (c >= 0x20 && c != 0x7F)) << "raw byte " << int(c) << " at " << i << " in:\n" << text;
    EXPECT_FALSE(c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9F)
        << "raw C1 control at " << i;
    EXPECT_NE(text.substr(i, 3), "\xe2\x80\xae") << "raw direction override at " << i;
  }
}

TEST(CliNames, TableEscapesControlCharacters) {
  TempDir dir;
  const CliResult r = runCli({"list", hostileArchive(dir.path(), false).string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const HostileName& name : kNames)
    EXPECT_NE(r.out.find(std::string("  ") + name.shown + "\n"), std::string::npos) << name.shown;
  expectNoRawControls(r.out);
}

TEST(CliNames, FailureMessagesEscapeTheEntryName) {
  TempDir dir;
  const CliResult r =
      runCli({"extract", "-o", (dir.path() / "out").string(), hostileArchive(dir.path(), true).string()});
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.err.find("\"bad\\033]0;title\\a.txt\""), std::string::npos) << r.err;
  expectNoRawControls(r.err);
}

TEST(CliNames, ProgressLineAndQuestionsOnATerminalEscapeNames) {
  TempDir dir;
  const fs::path archive = hostileArchive(dir.path(), false);
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  writeFile(out / kNames[1].stored, "mine");

  TerminalChild child({"extract", "-o", out.string(), archive.string()});
  ASSERT_TRUE(child.waitFor("[q]uit: ")) << child.screen();
  child.type("n\n");
  EXPECT_EQ(child.wait(), 0) << child.screen();
  EXPECT_NE(child.screen().find(std::string("\"") + (out / kNames[1].shown).string() + "\" exists"), std::string::npos)
      << child.screen();
  expectNoRawControls(child.screen());
  EXPECT_EQ(readFile(out / kNames[1].stored), "mine");
}

}  // namespace
}  // namespace vellumox::testing
