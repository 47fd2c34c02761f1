// Extract: entry selection, targets, replace decisions, errors and abort.
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "PathStyle.hpp"
#include "RAR_DLL.hpp"
#include "TextCodec.hpp"
#include "scripted_fixture.hpp"

namespace archive_test {
namespace {

using scripted::Entry;
using scripted::Pass;
using scripted::ProcessCall;
using scripted::Script;
using scripted::Step;

// The 64-bit operand matters: 5 * GiB is 5,368,709,120, which no longer fits 32 bits, so a size
// cut to its low half shows up in the tests.
constexpr uint64_t GiB = uint64_t{1} << 30;

// Drives listing and extraction against a scripted engine. The passes of a Script are played in
// order, the first by Open while it lists and the second by Extract, so a test spoils only the
// second pass to leave the listing intact.
class Extraction : public ComponentTest {
 protected:
  // slashed is built from out, which works because out is declared first and members are
  // initialised in declaration order.
  Extraction() : out((dir.path() / "out").string()), slashed(out + "/") { std::filesystem::create_directory(out); }

  // Lists the entries, forgets what the listing did, and returns the extraction's result.
  bool Run(const Script& Script, bool RestoreFolders, const std::vector<std::u16string>* FileList,
           const std::string& Path) {
    // EXPECT instead of ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns bool. Extract therefore runs even when the listing failed.
    EXPECT_TRUE(Open(Script));
    // The two offsets must be taken after Open and before Extract. Log() and Processes() cut the
    // record at them, so taking them earlier would mix the listing's calls into the expectations.
    listed = Record().log.size();
    listedProcesses = Record().processes.size();
    errors.clear();
    return rar.Extract(Path, RestoreFolders, FileList);
  }
  // Process calls made by the extraction pass only.
  std::vector<ProcessCall> Processes() const {
    // A test that calls Open and Extract itself has to set listedProcesses by hand, or the
    // listing's calls are returned too.
    return {Record().processes.begin() + static_cast<std::ptrdiff_t>(listedProcesses), Record().processes.end()};
  }
  std::vector<std::string> Log() const {
    return {Record().log.begin() + static_cast<std::ptrdiff_t>(listed), Record().log.end()};
  }
  // Creates the parent folders first, since ofstream does not, and replaces the content of a file
  // that is already there.
  void MakeFile(const std::string& Path, const std::string& Content) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream(Path) << Content;
  }

  std::string out;
  std::string slashed;
  size_t listed = 0;
  size_t listedProcesses = 0;
};

// The three helpers spell out the ways the engine is called. With folders kept, it gets a folder
// and a null name; without them, a complete target name and a null folder; an entry left out by
// the file list gets null for both.
ProcessCall Extracted(const std::string& entry, const std::string& path) { return {entry, RAR_EXTRACT, path, {}}; }
ProcessCall ExtractedTo(const std::string& entry, const std::string& name) { return {entry, RAR_EXTRACT, {}, name}; }
ProcessCall Skipped(const std::string& entry) { return {entry, RAR_SKIP, {}, {}}; }

// The order of the calls counts as well as their content. A null and an empty destination are
// different values here, because the fields are optionals.
MATCHER_P(SameCalls, expected, "") {
  // Has to come first: the loop indexes expected with arg's positions and would run past its end
  // if arg were longer.
  if (arg.size() != expected.size()) return false;
  for (size_t i = 0; i < arg.size(); ++i) {
    const ProcessCall &a = arg[i], &e = expected[i];
    if (a.entry != e.entry || a.operation != e.operation || a.destPath != e.destPath || a.destName != e.destName) {
      *result_listener << "call " << i << " differs: entry " << a.entry << " op " << a.operation << " path "
                       << a.destPath.value_or("null") << " name " << a.destName.value_or("null");
      return false;
    }
  }
  return true;
}

TEST_F(Extraction, EveryEntryIsExtractedWithoutFileList) {
  const Script script = Entries({FileEntry("a.txt"), FileEntry("sub/b.txt")});
  // The same path with and without its final slash must lead to the same destination, with exactly
  // one slash at the end.
  for (const std::string& path : {out, slashed}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(Run(script, true, nullptr, path));
    EXPECT_THAT(Processes(),
                SameCalls(std::vector<ProcessCall>{Extracted("a.txt", slashed), Extracted("sub/b.txt", slashed)}));
    EXPECT_EQ(Log().front(), "open 1");
    EXPECT_EQ(Log().back(), "close");
    EXPECT_TRUE(errors.empty());
  }
}

TEST_F(Extraction, FileListSelectsExactNames) {
  // Each of the other names differs from the wanted one in a single way: upper case in the folder,
  // the folder missing, or extra characters at the end. A match that ignored case, compared last
  // components or compared prefixes would extract one of them.
  const Script script = Entries({FileEntry("docs/readme.txt"), FileEntry("Docs/readme.txt"), FileEntry("readme.txt"),
                                 FileEntry("docs/readme.txt.bak")});
  const std::vector<std::u16string> one{u"docs/readme.txt"};
  ASSERT_TRUE(Run(script, true, &one, out));
  EXPECT_THAT(Processes(),
              SameCalls(std::vector<ProcessCall>{Extracted("docs/readme.txt", slashed), Skipped("Docs/readme.txt"),
                                                 Skipped("readme.txt"), Skipped("docs/readme.txt.bak")}));

  // An empty list is not the same as a null one: null selects every entry, empty selects none.
  const std::vector<std::u16string> none;
  ASSERT_TRUE(Run(script, true, &none, out));
  for (const ProcessCall& call : Processes()) EXPECT_EQ(call.operation, RAR_SKIP) << call.entry;
}

TEST_F(Extraction, NonUtf8NamesStillMatchTheirOwnList) {
  const std::string raw = "caf\xe9.txt";  // a Latin-1 byte, not UTF-8
  // The list is made with the codec the component's names are compared in, where the stray byte
  // 0xE9 becomes the lone unit 0xDCE9. The engine must still be given the raw byte, as the
  // expected call shows.
  const std::vector<std::u16string> list{vellumox::ansiToWide(raw)};
  ASSERT_TRUE(Run(Entries({FileEntry(raw)}), true, &list, out));
  EXPECT_THAT(Processes(), SameCalls(std::vector<ProcessCall>{Extracted(raw, slashed)}));
}

// A folder is recognised by its attribute or by its header flags, either being enough, so one
// entry of each kind is used. Neither reaches the engine when folders are not restored.
TEST_F(Extraction, WithoutFoldersEveryFileLandsInThePathAndDirectoriesAreLeftOut) {
  Entry folder = FileEntry("a/b", 0, 0);
  folder.attr = 0x10;
  Entry folderByBits = FileEntry("a/c", 0, 0);
  folderByBits.flags = RHDF_DIRECTORY;
  ASSERT_TRUE(Run(Entries({folder, folderByBits, FileEntry("a/b/c.txt")}), false, nullptr, out));
  EXPECT_THAT(Processes(), SameCalls(std::vector<ProcessCall>{ExtractedTo("a/b/c.txt", slashed + "c.txt")}));
  // Four reads for three entries: the last one finds the end of the archive. Two reads in a row
  // show a folder passed over without a process call. A process line gives the operation, the
  // folder and the name.
  EXPECT_EQ(Log(), (std::vector<std::string>{"open 1", "callback", "read", "read", "read",
                                             "process 2 null \"" + slashed + "c.txt\"", "read", "close"}));
}

// Keeps copies, so that both sides can be checked after the handler has returned.
struct ReplaceSeen {
  TRARReplaceData existing, incoming;
};

TEST_F(Extraction, ReplaceSidesDescribeTargetAndEntry) {
  std::vector<ReplaceSeen> seen;
  rar.SetOnReplace([&](TRAR*, const TRARReplaceData& existing, const TRARReplaceData& incoming, TRARReplace& action) {
    // The action arrives set to overwrite, so a handler that leaves it alone lets the file be
    // replaced.
    EXPECT_EQ(action, rrOverwrite);
    seen.push_back({existing, incoming});
  });
  MakeFile(slashed + "c.txt", "1234567");
  Entry e = FileEntry("a/b/c.txt", 5 * GiB);
  // Packed from the top as years since 1980, month, day, hour, minute and two-second steps: 41
  // gives 2021 and 15 gives 30 seconds.
  e.fileTime = (41u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (45u << 5) | 15u;  // 2021-06-15 13:45:30
  for (bool restore : {false, true}) {
    SCOPED_TRACE(restore);
    seen.clear();
    // The 7-byte c.txt stays in place during the second round. If the component looked at the bare
    // name while restoring folders, the size would come out as 7 instead of 2.
    if (restore) MakeFile(slashed + "a/b/c.txt", "12");
    ASSERT_TRUE(Run(Entries({e}), restore, nullptr, out));
    ASSERT_EQ(seen.size(), 1u);
    const std::string target = slashed + (restore ? "a/b/c.txt" : "c.txt");
    EXPECT_EQ(seen[0].existing.FileName, target);
    EXPECT_EQ(seen[0].existing.Size, restore ? 2 : 7);
    EXPECT_EQ(seen[0].existing.Time, FileDateOf(target));
    // Without this, the comparison before it would also hold if both times were 0.
    EXPECT_GT(seen[0].existing.Time, 0);
    // The incoming name follows the folder setting too: the entry's whole name when folders are
    // restored, its last component otherwise.
    EXPECT_EQ(seen[0].incoming.FileName, restore ? "a/b/c.txt" : "c.txt");
    EXPECT_EQ(seen[0].incoming.Size, int64_t(5 * GiB));
    // Days since 30 December 1899 with the time as a fraction: 44362 is 15 June 2021, and 13:45:30
    // is 49,530 of 86,400 seconds, about 0.573.
    EXPECT_DOUBLE_EQ(seen[0].incoming.Time, 44362 + (13 * 3600 + 45 * 60 + 30) / 86400.0);
  }
}

// Only x.txt has something in its way, so y.txt shows whether the pass goes on after the decision.
// A skip answered by the handler still hands the engine the folder, unlike a skip caused by the
// file list, which passes null. Cancel ends the pass with false but reports no error.
TEST_F(Extraction, ReplaceDecisions) {
  struct Case {
    const char* name;
    bool handler;
    TRARReplace answer;
    bool targetIsFolder;
    bool result;
    std::vector<ProcessCall> calls;
  };
  const Case cases[] = {
      {"no handler: extracted again",
       false,
       rrOverwrite,
       false,
       true,
       {Extracted("x.txt", ""), Extracted("y.txt", "")}},
      {"overwrite", true, rrOverwrite, false, true, {Extracted("x.txt", ""), Extracted("y.txt", "")}},
      {"skip keeps the path", true, rrSkip, false, true, {{"x.txt", RAR_SKIP, "", {}}, Extracted("y.txt", "")}},
      {"cancel stops before the engine is called", true, rrCancel, false, false, {}},
      {"a folder in the way is not offered",
       true,
       rrCancel,
       true,
       true,
       {Extracted("x.txt", ""), Extracted("y.txt", "")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, because x.txt is a file in some and a folder in another, and one
    // cannot be created over the other.
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    if (c.targetIsFolder)
      std::filesystem::create_directory(slashed + "x.txt");
    else
      MakeFile(slashed + "x.txt", "old");
    int asked = 0;
    // The handler refers to locals of this round, so it must be set again, or removed, in every
    // round before Run.
    if (c.handler)
      rar.SetOnReplace([&](TRAR*, const TRARReplaceData&, const TRARReplaceData&, TRARReplace& action) {
        ++asked;
        action = c.answer;
      });
    else
      rar.SetOnReplace(nullptr);
    EXPECT_EQ(Run(Entries({FileEntry("x.txt"), FileEntry("y.txt")}), true, nullptr, out), c.result);
    std::vector<ProcessCall> expected = c.calls;
    // A call that holds a path gets the fixture's folder, and a null path stays null. The table
    // thus only says whether a path is passed.
    for (ProcessCall& call : expected)
      if (call.destPath) call.destPath = slashed;
    EXPECT_THAT(Processes(), SameCalls(expected));
    // One question at most: y.txt has no file in its way, and a folder named x.txt raises none.
    EXPECT_EQ(asked, c.handler && !c.targetIsFolder ? 1 : 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Log().back(), "close");
  }
}

TEST_F(Extraction, OldTargetGetsTimeZeroAndIsExtracted) {
  MakeFile(slashed + "old.txt", "x");
  // 1973 lies before 1980, where DOS dates begin, so the existing side has no time to offer. Time
  // 0 must not be taken for a missing file: the question is still asked.
  const timeval times[2] = {{100000000, 0}, {100000000, 0}};  // 1973
  ASSERT_EQ(utimes((slashed + "old.txt").c_str(), times), 0);
  TRARReplaceData existing;
  // Leaves the action untouched, which means overwrite.
  rar.SetOnReplace([&](TRAR*, const TRARReplaceData& e, const TRARReplaceData&, TRARReplace&) { existing = e; });
  ASSERT_TRUE(Run(Entries({FileEntry("old.txt")}), true, nullptr, out));
  EXPECT_EQ(existing.FileName, slashed + "old.txt");
  EXPECT_EQ(existing.Time, 0);
  EXPECT_THAT(Processes(), SameCalls(std::vector<ProcessCall>{Extracted("old.txt", slashed)}));
}

// The code must reach the handler unchanged, once, and end the pass.
TEST_F(Extraction, EngineErrorsAreReportedAndEndTheLoop) {
  for (int code : {ERAR_BAD_DATA, ERAR_BAD_ARCHIVE, ERAR_ECREATE, ERAR_EWRITE, ERAR_UNKNOWN}) {
    SCOPED_TRACE(code);
    Pass pass;
    pass.steps = {StepFor(FileEntry("a")), StepFor(FileEntry("b")), StepFor(FileEntry("c"))};
    Pass extraction = pass;
    // Set on the copy only, so the listing still succeeds. Failing the second of three entries
    // shows both sides: the first is extracted, and two calls in all prove that the third is never
    // tried.
    extraction.steps[1].processResult = code;
    Script script;
    script.passes = {pass, extraction};
    EXPECT_FALSE(Run(script, true, nullptr, out));
    EXPECT_EQ(errors, (std::vector<ErrorCall>{{code, roListFiles}}));
    EXPECT_EQ(Processes().size(), 2u);
  }
}

// A failed header read does not keep the entry from being handled. When that handling makes no
// engine call, because of a cancel or a left-out folder, the same code is reported a second time.
// HeaderErrorStillHandlesTheEntryOnce is the counterpart, where an engine call follows and one
// report remains.
TEST_F(Extraction, HeaderErrorWithoutEngineCallIsReportedTwice) {
  struct Case {
    const char* name;
    Entry entry;
    bool restore;
    TRARReplace answer;
  };
  Entry folder = FileEntry("dir", 0, 0);
  folder.flags = RHDF_DIRECTORY;
  const Case cases[] = {{"cancelled entry", FileEntry("x.txt"), true, rrCancel},
                        {"directory without folders", folder, false, rrOverwrite}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Raises the replace question in the first case only. Nothing exists under the folder's name,
    // so the second case never uses its answer.
    MakeFile(slashed + "x.txt", "old");
    rar.SetOnReplace(
        [&](TRAR*, const TRARReplaceData&, const TRARReplaceData&, TRARReplace& action) { action = c.answer; });
    Pass pass;
    pass.steps = {StepFor(c.entry)};
    Pass extraction = pass;
    extraction.steps[0].readResult = ERAR_BAD_DATA;
    Script script;
    script.passes = {pass, extraction};
    EXPECT_FALSE(Run(script, c.restore, nullptr, out));
    EXPECT_EQ(errors, (std::vector<ErrorCall>{{12, roListFiles}, {12, roListFiles}}));
    EXPECT_TRUE(Processes().empty());
  }
}

TEST_F(Extraction, HeaderErrorStillHandlesTheEntryOnce) {
  Pass pass;
  pass.steps = {StepFor(FileEntry("a")), StepFor(FileEntry("b"))};
  Pass extraction = pass;
  // The entry whose header failed is still passed to the engine, but the pass ends there: b is not
  // processed, and the result is false although the engine call itself went well.
  extraction.steps[0].readResult = ERAR_BAD_ARCHIVE;
  Script script;
  script.passes = {pass, extraction};
  EXPECT_FALSE(Run(script, true, nullptr, out));
  EXPECT_EQ(errors, (std::vector<ErrorCall>{{13, roListFiles}}));
  EXPECT_THAT(Processes(), SameCalls(std::vector<ProcessCall>{Extracted("a", slashed)}));
}

// An archive without entries counts as success. Its single read is the one that finds the end.
TEST_F(Extraction, CleanPassAndEmptyArchive) {
  ASSERT_TRUE(Run(Entries({}), true, nullptr, out));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Log(), (std::vector<std::string>{"open 1", "callback", "read", "close"}));
}

TEST_F(Extraction, CloseErrorFailsEvenACleanPass) {
  Pass pass;
  pass.steps = {StepFor(FileEntry("a"))};
  Pass extraction = pass;
  // The entry itself extracts without trouble, so the false result comes from closing alone. The
  // operation reported is roInitArchive, where errors from reading or extracting entries carry
  // roListFiles.
  extraction.closeResult = ERAR_ECLOSE;
  Script script;
  script.passes = {pass, extraction};
  EXPECT_FALSE(Run(script, true, nullptr, out));
  EXPECT_EQ(errors, (std::vector<ErrorCall>{{17, roInitArchive}}));
}

TEST_F(Extraction, OpenFailureIsReportedAsCantOpen) {
  Pass extraction;
  extraction.openFails = true;
  Script script;
  // The plain first pass lets the listing succeed, so the failure belongs to reopening. No close
  // may follow in the log, as there is no handle to close.
  script.passes = {Pass{}, extraction};
  EXPECT_FALSE(Run(script, true, nullptr, out));
  EXPECT_EQ(errors, (std::vector<ErrorCall>{{99, roInitArchive}}));
  EXPECT_EQ(Log(), (std::vector<std::string>{"open 1"}));
}

// The archive is opened before the empty path ends the extraction, so it has to be closed again.
// The caller learns of it from the false result alone, since no error is reported.
TEST_F(Extraction, EmptyPathWritesNothingAndClosesTheArchive) {
  EXPECT_FALSE(Run(Entries({FileEntry("a")}), true, nullptr, ""));
  EXPECT_EQ(Log(), (std::vector<std::string>{"open 1", "close"}));
  EXPECT_TRUE(errors.empty());
}

// Flags add up over both passes: solid comes from the listing, locked from the extraction, and
// both hold afterwards. The comment is replaced instead, so "first" is gone once the second pass
// finds none.
TEST_F(Extraction, ReopeningSetsFlagsWithoutClearingAndRereadsTheComment) {
  Pass listing;
  listing.archiveFlags = ROADF_SOLID;
  listing.cmtState = RAR_CMT_READ;
  listing.comment = "first";
  Pass extraction;
  extraction.archiveFlags = ROADF_LOCK;
  extraction.cmtState = RAR_CMT_NONE;
  Script script;
  script.passes = {listing, extraction};
  ASSERT_TRUE(Run(script, true, nullptr, out));
  const TRARArchiveInformation& info = rar.ArchiveInformation();
  EXPECT_TRUE(info.Solid());
  EXPECT_TRUE(info.Locked());
  EXPECT_EQ(info.Comment(), "");
  EXPECT_FALSE(info.ArchiveComment());
  EXPECT_TRUE(info.Opened());
}

// Calls Open and Extract directly, because the file has to vanish between them. The unchanged log
// proves that the engine was not even asked to open it.
TEST_F(Extraction, ArchiveGoneSinceListingIsNotOpened) {
  ASSERT_TRUE(Open(Entries({FileEntry("a")})));
  const size_t before = Record().log.size();
  std::filesystem::remove(ArchivePath());
  EXPECT_FALSE(rar.Extract(out, true, nullptr));
  EXPECT_EQ(Record().log.size(), before);
}

// Without folders, a/b comes down to the name b, where a file already lies, so the question is
// asked even for a folder. A skip then becomes an engine call with the folder path, whereas a
// folder with nothing in its way causes no call at all.
TEST_F(Extraction, DirectoryWithoutFoldersAnsweredSkipIsStillSkippedByTheEngine) {
  MakeFile(slashed + "b", "a file where the folder's name lands");
  rar.SetOnReplace([](TRAR*, const TRARReplaceData&, const TRARReplaceData&, TRARReplace& action) { action = rrSkip; });
  Entry folder = FileEntry("a/b", 0, 0);
  folder.flags = RHDF_DIRECTORY;
  ASSERT_TRUE(Run(Entries({folder, FileEntry("a/c.txt")}), false, nullptr, out));
  EXPECT_THAT(Processes(), SameCalls(std::vector<ProcessCall>{{"a/b", RAR_SKIP, slashed, {}},
                                                              ExtractedTo("a/c.txt", slashed + "c.txt")}));
}

// Both states make the extraction fail before the callback is set or a header is read, and the
// archive is closed. They differ in what is told: 12 reaches the error handler, 13 leaves only the
// false result.
TEST_F(Extraction, CommentFailureWhenReopeningFailsAndCloses) {
  for (unsigned state : {12u, 13u}) {
    SCOPED_TRACE(state);
    Pass listing;
    listing.steps = {StepFor(FileEntry("a"))};
    Pass extraction = listing;
    extraction.cmtState = state;
    Script script;
    script.passes = {listing, extraction};
    EXPECT_FALSE(Run(script, true, nullptr, out));
    EXPECT_EQ(errors, (state == 12 ? std::vector<ErrorCall>{{12, roInitArchive}} : std::vector<ErrorCall>{}));
    EXPECT_EQ(Log(), (std::vector<std::string>{"open 1", "close"}));
  }
}

// An extraction starts afresh whatever an earlier moment left in the abort
// flag; otherwise it would return true having extracted nothing.
TEST_F(Extraction, EarlierAbortDoesNotStopTheNextExtraction) {
  struct Case {
    const char* name;
    bool abortWhileIdle;
    int listingCloseResult;
  };
  const Case cases[] = {{"Abort() while idle", true, 0}, {"close error ending the listing", false, ERAR_ECLOSE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pass listing;
    listing.steps = {StepFor(FileEntry("a")), StepFor(FileEntry("b"))};
    listing.closeResult = c.listingCloseResult;
    Pass extraction = listing;
    // The copy took over the listing's close result. It must go back to 0, or the extraction would
    // fail on its own account.
    extraction.closeResult = 0;
    Script script;
    script.passes = {listing, extraction};
    // Open still returns true when closing the listing fails.
    ASSERT_TRUE(Open(script));
    // Abort() has to fall between the listing and the extraction, which Run does not allow, so the
    // offset is set here for Processes().
    listedProcesses = Record().processes.size();
    if (c.abortWhileIdle) rar.Abort();
    errors.clear();
    EXPECT_TRUE(rar.Extract(out, true, nullptr));
    EXPECT_THAT(Processes(), SameCalls(std::vector<ProcessCall>{Extracted("a", slashed), Extracted("b", slashed)}));
    EXPECT_TRUE(errors.empty());
  }
}

// A handler that fails mid-pass: the archive is closed and that failure, not
// a later one, reaches the caller.
TEST_F(Extraction, HandlerFailureClosesTheArchiveAndReachesTheCaller) {
  struct Case {
    const char* name;
    bool replaceFails;
    bool errorFails;
    // A plain function pointer is enough, as the lambdas in the table capture nothing. It changes
    // the extraction pass only.
    void (*arrange)(Pass& extraction);
    std::string failure;
    std::vector<std::string> log;
  };
  const std::string extracted = "process 2 \"" + slashed + "\" null";
  // The logs show where each exception leaves the pass. A throw on a header error comes before the
  // entry is handled, so no process line follows, while one on the close error comes after both
  // entries. In the last case two handlers throw, and the first failure is the one that must
  // arrive.
  const Case cases[] = {
      {"OnReplace", true, false, [](Pass&) {}, "OnReplace failed", {"open 1", "callback", "read", "close"}},
      {"OnError on an engine error",
       false,
       true,
       [](Pass& p) { p.steps[0].processResult = ERAR_BAD_DATA; },
       "OnError failed",
       {"open 1", "callback", "read", extracted, "close"}},
      {"OnError on a header error",
       false,
       true,
       [](Pass& p) { p.steps[0].readResult = ERAR_BAD_DATA; },
       "OnError failed",
       {"open 1", "callback", "read", "close"}},
      {"OnError on a comment error",
       false,
       true,
       [](Pass& p) { p.cmtState = 12; },
       "OnError failed",
       {"open 1", "close"}},
      {"OnError on the close error",
       false,
       true,
       [](Pass& p) { p.closeResult = ERAR_ECLOSE; },
       "OnError failed",
       {"open 1", "callback", "read", extracted, "read", extracted, "read", "close"}},
      {"OnReplace, then OnError on the close error",
       true,
       true,
       [](Pass& p) { p.closeResult = ERAR_ECLOSE; },
       "OnReplace failed",
       {"open 1", "callback", "read", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    // Entry a comes first, so the question, and with it the throw, arises before anything is
    // extracted.
    if (c.replaceFails) MakeFile(slashed + "a", "old");
    Pass listing;
    listing.steps = {StepFor(FileEntry("a")), StepFor(FileEntry("b"))};
    Pass extraction = listing;
    c.arrange(extraction);
    Script script;
    script.passes = {listing, extraction};
    // Handlers of the previous round must be gone before Open, or a throwing one could break the
    // listing. The new ones are set only after it.
    rar.SetOnError(nullptr);
    rar.SetOnReplace(nullptr);
    ASSERT_TRUE(Open(script));
    listed = Record().log.size();
    if (c.replaceFails)
      rar.SetOnReplace([](TRAR*, const TRARReplaceData&, const TRARReplaceData&, TRARReplace&) {
        throw std::runtime_error("OnReplace failed");
      });
    if (c.errorFails) rar.SetOnError([](TRAR*, int32_t, TRAROperation) { throw std::runtime_error("OnError failed"); });
    // Stays empty if nothing is thrown, which then differs from each expected text.
    std::string failure;
    try {
      rar.Extract(out, true, nullptr);
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(Log(), c.log);
    // The exception must not leave a handle open, whichever way the pass ended.
    EXPECT_EQ(Record().openHandles, 0);
  }
}

// The style is passed in, so Windows rules can be checked on another platform. There a backslash
// and a drive colon both end a folder part, as in C:c.txt; in the POSIX style only the slash does,
// and b\c:d.txt is one name.
TEST(ExtractionPaths, WindowsWorkedExamples) {
  using vellumox::WindowsPathStyle;
  EXPECT_EQ(vellumox::withTrailingSeparator("C:\\out", WindowsPathStyle), "C:\\out\\");
  EXPECT_EQ(vellumox::withTrailingSeparator("C:\\out\\", WindowsPathStyle), "C:\\out\\");
  EXPECT_EQ(vellumox::lastNameComponent("a\\b\\c.txt", WindowsPathStyle), "c.txt");
  EXPECT_EQ(vellumox::lastNameComponent("C:c.txt", WindowsPathStyle), "c.txt");
  EXPECT_EQ(vellumox::lastNameComponent("c.txt", WindowsPathStyle), "c.txt");
  EXPECT_EQ(vellumox::lastNameComponent("a/b\\c:d.txt", vellumox::PosixPathStyle), "b\\c:d.txt");
}

}  // namespace
}  // namespace archive_test
