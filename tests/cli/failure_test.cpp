// Failures: each ends with its documented exit code and a message that names
// the archive; passwords never appear in any output.
#include <gtest/gtest.h>

#include "cli_process.hpp"
#include "support/corpus.hpp"
#include "support/rar_writer.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {
namespace fs = std::filesystem;

// Checks the exit code, the archive name in quotes and the given words, both anywhere in the error
// output. EXPECT lets one call report more than one mismatch.
void expectFailure(const CliResult& r, int exitCode, const std::string& archive, const std::string& words) {
  EXPECT_EQ(r.exitCode, exitCode) << r.err;
  EXPECT_NE(r.err.find("\"" + archive + "\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
}

TEST(CliFailure, MissingArchiveCannotBeOpened) {
  TempDir dir;
  const std::string name = (dir.path() / "absent.rar").string();
  // The three commands that open an archive must agree on the code and the words.
  for (const char* command : {"list", "extract", "test"})
    expectFailure(runCli({command, name}), 2, name, "no such file");
}

TEST(CliFailure, WhatIsNoArchiveIsCalledSo) {
  TempDir dir;
  // Three things that carry the extension without being an archive: a text, an empty file and a
  // folder.
  const std::string text = writeFile(dir.path() / "notes.rar", "just some text, no archive\n").string();
  const std::string empty = writeFile(dir.path() / "empty.rar", "").string();
  const std::string folder = (dir.path() / "folder.rar").string();
  fs::create_directory(folder);
  for (const std::string& name : {text, empty, folder}) {
    for (const char* command : {"list", "extract", "test"}) {
      SCOPED_TRACE(name + " " + command);
      // The current folder is the temporary one, so a default folder made by extract would not
      // land where the tests run.
      const CliResult r = runCli({command, name}, {{}, dir.path()});
      expectFailure(r, 2, name, "not a RAR archive");
      EXPECT_EQ(r.err.find("engine"), std::string::npos) << "the engine is fine: " << r.err;
    }
  }
}

TEST(CliFailure, MissingMiddleVolumeIsNamed) {
  const CorpusCase& c = corpusCase("test_read_format_rar_multivolume");
  // With at least three volumes, the one at index 1 is neither the first nor the last.
  ASSERT_GE(c.volumes.size(), 3u);
  TempDir dir;
  // The set is copied because one volume is deleted next, and the corpus must stay whole for the
  // other tests.
  for (const fs::path& v : c.volumes) fs::copy_file(v, dir.path() / v.filename());
  const fs::path missing = dir.path() / c.volumes[1].filename();
  fs::remove(missing);
  const std::string first = (dir.path() / c.openWith.filename()).string();

  for (const char* command : {"list", "extract", "test"}) {
    SCOPED_TRACE(command);
    // The message has to name two files: the archive as it was given and the volume that is
    // absent.
    expectFailure(runCli({command, first}), 3, first, missing.filename().string());
  }
}

TEST(CliFailure, ALaterVolumeStartsFromTheFirstOrNamesIt) {
  const CorpusCase& c = corpusCase("test_read_format_rar_multivolume");
  TempDir dir;
  for (const fs::path& v : c.volumes) fs::copy_file(v, dir.path() / v.filename());
  const std::string first = (dir.path() / c.volumes[0].filename()).string();
  const std::string second = (dir.path() / c.volumes[1].filename()).string();

  // The run is given the second volume but must extract the complete set, with a note that quotes
  // the first one.
  const CliResult started = runCli({"extract", "-o", (dir.path() / "out").string(), second});
  EXPECT_EQ(started.exitCode, 0) << started.err;
  EXPECT_NE(started.err.find("starting from the first, \"" + first + "\""), std::string::npos) << started.err;
  for (const CorpusEntry& e : c.entries)
    if (e.type == "file" && e.sha256) {
      EXPECT_EQ(sha256OfFile(dir.path() / "out" / e.path), *e.sha256) << e.path;
    }

  // The same call can no longer fall back on the first volume, so it ends with 3 and names both
  // files.
  fs::remove(first);
  for (const char* command : {"list", "test"}) {
    SCOPED_TRACE(command);
    expectFailure(runCli({command, second}), 3, second, "the first volume, \"" + first + "\", is missing");
  }
}

TEST(CliFailure, WriteFailuresExitWithSixAndNameTheEntry) {
  TempDir dir;
  // Compressed entries of 4 KiB under a limit of 1 KiB a file, as on a full disk.
  const std::string compressed = corpusCase("test_read_format_rar5_multiple_files").openWith.string();
  // The folder is still created; the entries fail when their data passes 1024 bytes, and what was
  // written of them must be gone afterwards.
  const CliResult full =
      runCli({"extract", "-o", (dir.path() / "full").string(), compressed}, {{}, {}, /*fileSizeLimit=*/1024});
  expectFailure(full, 6, compressed, "entry \"test1.bin\"");
  EXPECT_TRUE(fs::is_empty(dir.path() / "full")) << "no partial file is left";

  // A folder where a file or a link belongs, and a file where a folder belongs.
  RarWriter blocking(RarFormat::Rar4);
  blocking.file("slot.txt", "slot");
  blocking.file("docs/a.txt", "a");
  blocking.symlink("link", "ok.txt");  // its target, kept in the data, is unknown to the listing
  blocking.file("ok.txt", "ok");
  const std::string blockingName = blocking.writeTo(dir.path() / "blocking.rar").string();
  const fs::path blocked = dir.path() / "blocked";
  // Folders stand where the file and the link should go, and below a file stands where the folder
  // "docs" is needed.
  fs::create_directories(blocked / "slot.txt");
  fs::create_directories(blocked / "link");
  writeFile(blocked / "docs", "mine");
  const CliResult inTheWay = runCli({"extract", "-o", blocked.string(), blockingName});
  // The helper checks one of the three messages together with the exit code; the other two are
  // searched for separately.
  expectFailure(inTheWay, 6, blockingName, "entry \"slot.txt\": a folder of that name is in the way");
  EXPECT_NE(inTheWay.err.find("entry \"docs/a.txt\": a file is in the way of its folder"), std::string::npos)
      << inTheWay.err;
  EXPECT_NE(inTheWay.err.find("entry \"link\": a folder of that name is in the way"), std::string::npos)
      << "no refusal for safety: " << inTheWay.err;
  EXPECT_EQ(inTheWay.err.find("not full"), std::string::npos) << "the disk is not the matter: " << inTheWay.err;
  // Neither the file in the way nor the entry after it may suffer from the failures.
  EXPECT_EQ(readFile(blocked / "docs"), "mine");
  EXPECT_EQ(readFile(blocked / "ok.txt"), "ok");

  RarWriter w(RarFormat::Rar5);
  // 300 letters and ".txt" make 304 bytes, more than the 255 that common Linux file systems allow
  // for one name.
  w.file(std::string(300, 'n') + ".txt", "long");
  w.file("ok.txt", "ok");
  const std::string longName = w.writeTo(dir.path() / "long.rar").string();
  const CliResult tooLong = runCli({"extract", "-o", (dir.path() / "long").string(), longName});
  // Only the end of the name is looked for, so the check does not depend on how its beginning is
  // shown.
  expectFailure(tooLong, 6, longName, "nnnn.txt\"");
  EXPECT_EQ(readFile(dir.path() / "long" / "ok.txt"), "ok");
}

TEST(CliFailure, WrongOrMissingPassword) {
  TempDir dir;
  const std::string secret = "Wr0ng-S3cret-Phrase";
  // The file ends with a carriage return and a line feed, while the searches below use the bare
  // phrase, so they would find it with or without a line end.
  const fs::path passwordFile = writeFile(dir.path() / "pw", secret + "\r\n");
  // Encrypted data with a check value (RAR 5), encrypted headers (RAR 5 and
  // RAR 4), and encrypted data without one (RAR 4).
  for (const char* id : {"test_read_format_rar5_encrypted", "test_read_format_rar5_encrypted_filenames",
                         "test_read_format_rar4_encrypted_filenames", "test_read_format_rar4_solid_encrypted"}) {
    SCOPED_TRACE(id);
    const std::string archive = corpusCase(id).openWith.string();
    const CliResult wrong =
        runCli({"extract", "--password-file", passwordFile.string(), "-o", (dir.path() / id).string(), archive});
    expectFailure(wrong, 4, archive, "password");
    EXPECT_EQ(wrong.err.find(secret), std::string::npos) << "the password must never be printed";
    EXPECT_EQ(wrong.out.find(secret), std::string::npos);

    // Without any password the exit code is the same 4, but the message must point to the option
    // that supplies one.
    expectFailure(runCli({"test", archive}), 4, archive, "--password-file");
  }
}

TEST(CliFailure, RightPasswordFromAFileExtracts) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_encrypted_filenames");
  TempDir dir;
  // Only the first line is the password; the archive could not be opened if the second were taken
  // along.
  const fs::path passwordFile = writeFile(dir.path() / "pw", *c.password + "\nsecond line ignored\n");
  const CliResult r = runCli(
      {"extract", "--password-file", passwordFile.string(), "-o", (dir.path() / "out").string(), c.openWith.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const CorpusEntry& e : c.entries) {
    if (e.type == "file" && e.sha256) {
      EXPECT_EQ(sha256OfFile(dir.path() / "out" / e.path), *e.sha256) << e.path;
    }
  }
}

TEST(CliFailure, DamagedArchivesReportCorruptDataWithTheReason) {
  struct Case {
    const char* id;
    const char* words;
  };
  // The rows share exit code 5, and the words tell the kinds of damage apart.
  const Case cases[] = {
      {"test_read_format_rar5_bad_tables", "damaged"},  // damaged compressed data
      {"test_read_format_rar_invalid1", "ends early"},  // an entry whose data is cut off
      {"test_read_format_rar5_dirdata", "damaged"},     // a damaged header
      {"test_read_format_rar_overflow", "cannot unpack"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.id);
    const std::string archive = corpusCase(k.id).openWith.string();
    TempDir tmp;
    // The temporary and the current folder are the same empty one, so anything written to either
    // would show.
    const CliResult r = runCli({"test", archive}, {{{"TMPDIR", tmp.path().string()}}, tmp.path()});
    expectFailure(r, 5, archive, k.words);
    EXPECT_EQ(r.err.find("password"), std::string::npos) << "nothing is encrypted: " << r.err;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "testing writes nothing";
  }
}

TEST(CliFailure, ADictionaryAboveTheMemoryLimitSaysHowToRaiseIt) {
  // A 4 MiB dictionary. Its "packed" data is no such thing: once the limit
  // lets the entry through, it fails as damaged.
  TempDir dir;
  RarWriter w(RarFormat::Rar5);
  // The field is set on the entry just added, before writeTo produces the archive. A 5 in the bits
  // from 10 upward means 128 KiB doubled five times, which is the 4 MiB.
  w.file("big.bin", "not really packed").rar5CompressionInfo = (uint64_t{3} << 7) | (uint64_t{5} << 10);
  const std::string archive = w.writeTo(dir.path() / "big.rar").string();
  struct Case {
    const char* limit;
    int exitCode;
    const char* words;
  };
  // 1 MiB is below the 4 MiB needed, so the limit stops the entry with 8. With 8 MiB it gets
  // through and fails on its data with 5.
  const Case cases[] = {
      {"1", 8, "raise the engine's limit with VELLUMOX_MEMORY_LIMIT_MB"},
      {"8", 5, "damaged"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.limit);
    CliSetup setup;
    // The variable is set only in the child, so the limit of one case does not reach the next or
    // other tests.
    setup.environment["VELLUMOX_MEMORY_LIMIT_MB"] = k.limit;
    const CliResult r = runCli({"test", archive}, setup);
    expectFailure(r, k.exitCode, archive, k.words);
  }
}

TEST(CliFailure, UsageErrors) {
  const std::string archive = corpusCase("test_read_format_rar").openWith.string();
  // Besides missing and unknown words, the rows hold options given to the wrong command, pairs
  // that exclude each other, a password on the command line and a password file that does not
  // exist. They use a real archive, so a failure to open it cannot be the cause.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", archive},
      {"list"},
      {"extract", "--password", "x", archive},
      {"extract", "-p", "x", archive},
      {"list", "--overwrite", "sometimes", archive},
      {"list", "--flat", archive},
      {"test", "--json", archive},
      {"extract", "--password-file", "/nonexistent/pw", archive},
      {"test", "--stdout", archive},
      {"extract", "-O", "-o", "out", archive},
      {"list", "--json", "--comment", archive},
  };
  for (const auto& args : cases) {
    const CliResult r = runCli(args);
    EXPECT_EQ(r.exitCode, 1) << ::testing::PrintToString(args) << r.err;
    // Wrong usage must point to the help on the error output, whereas the help itself goes to
    // standard output with exit code 0.
    EXPECT_NE(r.err.find("--help"), std::string::npos);
  }
  const CliResult help = runCli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
  const CliResult version = runCli({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // output begins with the program name.
  EXPECT_EQ(version.out.rfind("vellumox-cli ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace vellumox::testing
