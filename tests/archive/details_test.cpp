// The component's additions: failure reasons, notices, entry details, the test
// operation, going on after errors, and volume changes. With an engine that
// lacks the details extension everything keeps its specified behaviour.
#include <filesystem>
#include <fstream>

#include "TextCodec.hpp"
#include "scripted_fixture.hpp"

namespace archive_test {
namespace {

using scripted::CallbackCall;
using scripted::Details;
using scripted::Pass;
using scripted::ProcessCall;
using scripted::Reason;
using scripted::Script;
using scripted::Step;

// The listing pass reads these steps without their failures; every later pass replays them as they are.
Script Steps(std::vector<Step> List) {
  Pass listing;
  listing.steps = List;
  // Only the result codes are reset. Notices, details and scripted callback calls stay in the
  // listing, which is why tests of notices and volume changes see them once per pass.
  for (Step& step : listing.steps) {
    step.readResult = 0;
    step.processResult = 0;
  }
  Pass later;
  // List is moved from only after the listing has taken its copy.
  later.steps = std::move(List);
  Script script;
  script.passes = {listing, later};
  return script;
}

// Without Why the engine fails with the bare code and records no reason for it.
Step Failing(const std::string& Name, int Code, std::optional<Reason> Why = std::nullopt) {
  Step step = StepFor(FileEntry(Name));
  step.processResult = Code;
  step.processReason = std::move(Why);
  return step;
}

// Stale names the record still in place when the header cannot be read. Tests pass the name of the
// entry before, so handling that record shows up as a second "a".
Step DamagedHeader(const std::string& Stale, int Code) {
  Step step = StepFor(FileEntry(Stale));
  step.readResult = Code;
  step.readReason = Reason{RAR_REASON_DAMAGED_HEADER, 0, 0, 0, "", "", "damaged header"};
  return step;
}

// Gives "name:operation" for the calls from index From on, where 0 is skip, 1 test and 2 extract:
// "b.txt:0" means that b.txt was skipped. A From at or past the end gives an empty list.
std::vector<std::string> ProcessedNames(const std::vector<ProcessCall>& Calls, size_t From) {
  std::vector<std::string> names;
  for (size_t i = From; i < Calls.size(); ++i)
    names.push_back(Calls[i].entry + ":" + std::to_string(Calls[i].operation));
  return names;
}

// A component bound to the scripted engine that offers the extension.
class WithDetails : public ComponentTest {
 protected:
  WithDetails() : ComponentTest(SCRIPTED_ENGINE_DETAILS_PATH) {}
  // Lists, forgets the listing's calls and errors, and tests or extracts.
  bool Run(const Script& Script, bool Testing, const std::vector<std::u16string>* FileList = nullptr) {
    // The listing is expected to succeed, so Run suits scripts whose failures come later, as
    // Steps() builds them. Tests of a failing listing call Open themselves.
    EXPECT_TRUE(Open(Script));
    listed = Record().processes.size();
    // A listing raises events with code 0 as well; without this they would mix with the errors of
    // the pass under test.
    errors.clear();
    // A null FileList selects all entries.
    return Testing ? rar.Test(FileList) : rar.Extract((dir.path() / "out").string(), true, FileList);
  }
  std::vector<std::string> Processed() const { return ProcessedNames(Record().processes, listed); }
  size_t listed = 0;
};

// Keeps the base fixture's default engine, for which HasDetails() is false.
class WithoutDetails : public ComponentTest {};

TEST_F(WithoutDetails, ClassicEngineKeepsWorkingAndReasonsFallBackToTheCode) {
  std::vector<TRARFileItem> items;
  rar.SetOnListFile([&](TRAR*, const TRARFileItem& item) { items.push_back(item); });
  scripted::Entry folder = FileEntry("dir", 0, 0);
  folder.flags = RHDF_DIRECTORY;
  scripted::Entry file = FileEntry("dir/a.txt");
  // The value 4 sits at bit 5; 64 KiB shifted left by 4 is 1048576, the 1 << 20 expected below.
  file.flags = 4 << 5;                                     // 1 MiB dictionary bits
  // DOS format: 45 years after 1980, month 6, day 15. The lower 16 bits hold the time and stay
  // zero for midnight.
  file.fileTime = (45u << 25) | (6u << 21) | (15u << 16);  // 2025-06-15 00:00 local
  file.unpVer = 50;
  ASSERT_TRUE(Open(Entries({folder, file})));
  EXPECT_FALSE(rar.HasDetails());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Kind, ekFolder);
  EXPECT_EQ(items[0].DictionaryBytes, 0u);
  EXPECT_EQ(items[1].Kind, ekFile);
  EXPECT_EQ(items[1].DictionaryBytes, 1u << 20);
  EXPECT_EQ(items[1].Format, 5u);
  EXPECT_TRUE(items[1].HasModificationTime);
  // Only the extension can tell where the engine writes, so the name stays empty here rather than
  // being made up from the stored one.
  EXPECT_TRUE(items[1].OutputName.empty());

  Pass failing;
  failing.steps = {Failing("a.txt", ERAR_BAD_DATA)};
  // The archive is not opened again: Extract replays the new script through a pass of its own.
  engine.Play(OnePass(failing));
  TRARReason seen;
  rar.SetOnError([&](TRAR* sender, int32_t, TRAROperation) { seen = sender->LastReason(); });
  EXPECT_FALSE(rar.Extract((dir.path() / "out").string(), true, nullptr));
  // Kind stays NONE because the engine gave no reason, yet Code and Text are filled from the
  // returned code, so a handler can show a message with either engine.
  EXPECT_EQ(seen.Kind, RAR_REASON_NONE);
  EXPECT_EQ(seen.Code, ERAR_BAD_DATA);
  EXPECT_FALSE(seen.Text.empty());
}

TEST_F(WithDetails, EntryDetailsFillTheAdditions) {
  std::vector<TRARFileItem> items;
  rar.SetOnListFile([&](TRAR*, const TRARFileItem& item) { items.push_back(item); });
  Step link = StepFor(FileEntry("sub/link", 0, 0));
  Details d;
  d.kind = RAR_ENTRY_SYMLINK;
  d.linkTarget = "../data/file.txt";
  d.outputName = "sub/link";
  d.format = 5;
  d.volume = 2;
  link.details = d;
  Step big = StepFor(FileEntry("big.bin"));
  Details b;
  b.dictionarySize = uint64_t{1} << 32;  // beyond what the record's bits can say
  b.hashKind = RAR_HASH_BLAKE2SP;
  // The bytes run 0, 9, 18, 27, hence "0009121b" in hex. Each byte gives two digits, 64 in all.
  // The cast wraps the products above 255, so 29 * 9 = 261 becomes 5.
  for (size_t i = 0; i < b.hash.size(); ++i) b.hash[i] = static_cast<uint8_t>(i * 9);
  b.timeFlags = RAR_TIME_MTIME;
  // Also above 4294967295, so a 32-bit time anywhere on the way would show. DOS dates end with
  // 2107.
  b.mtime = 4449513600;  // 2111-01-01, past the DOS range
  b.mtimeNs = 123456789;
  b.outputName = "big.bin";
  big.details = b;
  Step copy = StepFor(FileEntry("copy"));
  // Only the kind is set. With no time flag given, the item must report no modification time,
  // whatever the classic record holds.
  Details c;
  c.kind = RAR_ENTRY_FILECOPY;
  copy.details = c;
  ASSERT_TRUE(Open(Steps({link, big, copy})));
  EXPECT_TRUE(rar.HasDetails());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Kind, ekSymbolicLink);
  EXPECT_EQ(items[0].LinkTarget, "../data/file.txt");
  EXPECT_EQ(items[0].OutputName, "sub/link");
  EXPECT_EQ(items[0].Volume, 2u);
  EXPECT_EQ(items[0].Format, 5u);
  // No hash kind was given for the link, so the text is empty instead of a row of zeros.
  EXPECT_EQ(items[0].Blake2sp, "");
  EXPECT_EQ(items[1].DictionaryBytes, uint64_t{1} << 32);
  EXPECT_EQ(items[1].Blake2sp.size(), 64u);
  EXPECT_EQ(items[1].Blake2sp.substr(0, 8), "0009121b");
  EXPECT_TRUE(items[1].HasModificationTime);
  EXPECT_EQ(items[1].ModificationTime, 4449513600);
  EXPECT_EQ(items[1].ModificationTimeNs, 123456789u);
  EXPECT_EQ(items[2].Kind, ekFileCopy);
  EXPECT_FALSE(items[2].HasModificationTime) << "the engine says it has no time";
}

// The existing file asked about is where the engine says it writes; a name
// it refuses is not asked about, and is handed to it with the folder so that
// it records the refusal.
TEST_F(WithDetails, ReplaceAsksAboutTheEnginesTarget) {
  struct Case {
    const char* name;
    // An empty string means that the engine refuses the name; a filled one is relative to the
    // destination folder.
    std::optional<std::string> outputName;
    bool restoreFolders;
    bool asked;
    // The path and name in here are optional, and {} stands for an argument that is not passed.
    // With folders the engine gets the folder and builds the name itself; without folders it gets
    // a complete file name and no folder.
    ProcessCall call;
  };
  const std::string out = (dir.path() / "out").string() + "/";
  const Case cases[] = {
      {"the engine's name", "safe/old.txt", true, true, {"x/old.txt", RAR_EXTRACT, out, {}}},
      {"its last component without folders",
       "safe/old.txt",
       false,
       true,
       {"x/old.txt", RAR_EXTRACT, {}, out + "old.txt"}},
      {"refused", "", true, false, {"x/old.txt", RAR_EXTRACT, out, {}}},
      {"refused, without folders", "", false, false, {"x/old.txt", RAR_EXTRACT, out, {}}},
  };
  // A file waits at each place that could be taken for the target, so asking about the wrong one
  // gives a wrong name rather than silence. In the refused rows, no question therefore cannot be
  // put down to there being no file.
  std::filesystem::create_directories(dir.path() / "out" / "x");
  std::filesystem::create_directories(dir.path() / "out" / "safe");
  std::ofstream((dir.path() / "out" / "x" / "old.txt").string()) << "where the stored name points";
  std::ofstream((dir.path() / "out" / "old.txt").string()) << "where the stored name points, flat";
  std::ofstream((dir.path() / "out" / "safe" / "old.txt").string()) << "where the engine writes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    // The answer is left as it was passed in, and the entry is then extracted, as the recorded
    // operation shows.
    rar.SetOnReplace([&](TRAR*, const TRARReplaceData& existing, const TRARReplaceData&, TRARReplace&) {
      asked.push_back(existing.FileName);
    });
    Step step = StepFor(FileEntry("x/old.txt"));
    step.details = Details{};
    step.details->outputName = c.outputName;
    ASSERT_TRUE(Open(Steps({step})));
    listed = Record().processes.size();
    // Run() always restores folders, so Extract is called directly here, with the process count
    // taken by hand before it.
    EXPECT_TRUE(rar.Extract((dir.path() / "out").string(), c.restoreFolders, nullptr));
    EXPECT_EQ(asked, c.asked ? std::vector<std::string>{out + (c.restoreFolders ? "safe/old.txt" : "old.txt")}
                             : std::vector<std::string>{});
    // One call is required before back() is read; otherwise it could be one of the listing's.
    ASSERT_EQ(Record().processes.size(), listed + 1);
    const ProcessCall& call = Record().processes.back();
    EXPECT_EQ(call.operation, c.call.operation);
    EXPECT_EQ(call.destPath, c.call.destPath);
    EXPECT_EQ(call.destName, c.call.destName);
  }
}

TEST_F(WithDetails, ReasonIsValidInsideOnErrorAndAfterwards) {
  // 28 is the system error the text describes, and must come out as SystemError. Code is expected
  // to be the engine's result ERAR_EWRITE.
  Reason full{RAR_REASON_DISK_FULL, 0, 28, 0, "a.txt", "", "disk full while writing: No space left on device"};
  TRARReason inHandler;
  rar.SetOnError([&](TRAR* sender, int32_t code, TRAROperation op) {
    errors.emplace_back(code, op);
    // Copied while the handler runs, to be compared later with no regard to what LastReason()
    // holds by then.
    inHandler = sender->LastReason();
  });
  EXPECT_FALSE(Run(Steps({Failing("a.txt", ERAR_EWRITE, full)}), false));
  EXPECT_EQ(errors, (std::vector<ErrorCall>{{ERAR_EWRITE, roListFiles}}));
  EXPECT_EQ(inHandler.Kind, RAR_REASON_DISK_FULL);
  EXPECT_EQ(inHandler.Code, ERAR_EWRITE);
  EXPECT_EQ(inHandler.SystemError, 28);
  EXPECT_EQ(inHandler.Entry, "a.txt");
  EXPECT_EQ(inHandler.Text, "disk full while writing: No space left on device");
  EXPECT_EQ(rar.LastReason().Kind, RAR_REASON_DISK_FULL) << "kept after the handle closed";

  // The next operation starts afresh.
  errors.clear();
  // This run succeeds, so a reason left over from the full disk would show as a Kind other than
  // NONE.
  EXPECT_TRUE(Run(Entries({FileEntry("a.txt")}), false));
  EXPECT_EQ(rar.LastReason().Kind, RAR_REASON_NONE);
  EXPECT_EQ(rar.LastReason().Code, 0);
}

TEST_F(WithDetails, OpenFailuresSayWhy) {
  Pass broken;
  broken.openFails = true;
  broken.openReason = Reason{RAR_REASON_NOT_FIRST_VOLUME, 0, 0, 2, "", "set.part1.rar", "not the first volume"};
  // Open is called directly because Run() expects it to succeed. A failed open is reported with
  // code 99 and roInitArchive, and the reason carries the same code; what tells the causes apart
  // is Kind, with Detail naming the volume.
  EXPECT_FALSE(Open(OnePass(broken)));
  EXPECT_EQ(errors, (std::vector<ErrorCall>{{99, roInitArchive}}));
  EXPECT_EQ(rar.LastReason().Kind, RAR_REASON_NOT_FIRST_VOLUME);
  EXPECT_EQ(rar.LastReason().Code, 99);
  EXPECT_EQ(rar.LastReason().Detail, "set.part1.rar");
}

// OpenArchive returns false and raises no error event, so LastReason() is the only place where the
// caller learns the cause. Detail holds the path that was asked for.
TEST_F(WithDetails, MissingArchiveAndFolderAreNotReportedButExplained) {
  struct Case {
    const char* name;
    std::string path;
    unsigned kind;
  };
  // A folder with an archive's name: the path exists, so it must be told apart from a missing file
  // by its Kind.
  std::filesystem::create_directory(dir.path() / "folder.rar");
  const Case cases[] = {{"missing", (dir.path() / "gone.rar").string(), RAR_REASON_OPEN_FAILED},
                        {"folder", (dir.path() / "folder.rar").string(), RAR_REASON_NOT_RAR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    EXPECT_FALSE(rar.OpenArchive(vellumox::ansiToWide(c.path)));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(rar.LastReason().Kind, c.kind);
    EXPECT_EQ(rar.LastReason().Detail, c.path);
    EXPECT_FALSE(rar.LastReason().Text.empty());
  }
}

// Needs no fixture, as no engine is ever loaded. The name has to be set before the open, which is
// where loading fails; the cause is given as a missing engine, not as a bad archive.
TEST(Reasons, AnEngineThatCannotBeLoadedIsNamedAsSuch) {
  TRAR rar;
  rar.SetDllName("/nonexistent/engine.so");
  EXPECT_FALSE(rar.OpenArchive(u"whatever.rar"));
  EXPECT_EQ(rar.LastReason().Kind, RAR_REASON_ENGINE_MISSING);
  EXPECT_EQ(rar.LastReason().Code, 99);
}

TEST_F(WithDetails, NoticesArriveInOrderAndAreClearedEachPass) {
  Step refused = StepFor(FileEntry("top_link", 0, 0));
  refused.notices = {Reason{RAR_REASON_LINK_OUTSIDE, 0, 0, 0, "top_link", "../elsewhere", "link leaves the folder"}};
  Step unsafe = StepFor(FileEntry("../x"));
  unsafe.notices = {Reason{RAR_REASON_UNSAFE_NAME, 0, 0, 0, "../x", "", "unsafe name"}};
  std::vector<std::string> raised;
  rar.SetOnNotice([&](TRAR*, const TRARReason& n) { raised.push_back(n.Entry + "=" + n.Detail); });
  // Steps() keeps notices in the listing, so two notices raise four events over the two passes.
  // Notices() holds only the latest pass and so has two.
  EXPECT_TRUE(Run(Steps({refused, StepFor(FileEntry("ok.txt")), unsafe}), false));
  // Raised as they happen, by the listing pass and again by the extraction pass.
  EXPECT_EQ(raised, (std::vector<std::string>{"top_link=../elsewhere", "../x=", "top_link=../elsewhere", "../x="}));
  ASSERT_EQ(rar.Notices().size(), 2u);
  EXPECT_EQ(rar.Notices()[0].Kind, RAR_REASON_LINK_OUTSIDE);
  EXPECT_EQ(rar.Notices()[1].Kind, RAR_REASON_UNSAFE_NAME);
  EXPECT_TRUE(errors.empty()) << "a notice is not a failure";

  // A pass without notices must leave the list empty, not keep the two from before.
  EXPECT_TRUE(Run(Entries({FileEntry("ok.txt")}), false));
  EXPECT_TRUE(rar.Notices().empty());
}

TEST_F(WithDetails, TestDecodesSelectedEntriesWithoutWritingAndReportsWithTestOperation) {
  bool replaceAsked = false;
  rar.SetOnReplace([&](TRAR*, const TRARReplaceData&, const TRARReplaceData&, TRARReplace&) { replaceAsked = true; });
  std::filesystem::create_directories(dir.path() / "out");
  // An extraction would ask whether to replace this file. A test writes nothing, so the question
  // must not come.
  std::ofstream((dir.path() / "out" / "a.txt").string()) << "existing";
  const std::vector<std::u16string> only{u"a.txt", u"c.txt"};
  EXPECT_FALSE(Run(Steps({StepFor(FileEntry("a.txt")), StepFor(FileEntry("b.txt")), Failing("c.txt", ERAR_BAD_DATA)}),
                   true, &only));
  // The unlisted b.txt still gets a call, with operation 0 to step over it; the listed ones are
  // decoded with operation 1.
  EXPECT_EQ(Processed(), (std::vector<std::string>{"a.txt:1", "b.txt:0", "c.txt:1"}));
  for (size_t i = listed; i < Record().processes.size(); ++i) {
    EXPECT_FALSE(Record().processes[i].destPath) << "nothing to write to";
    EXPECT_FALSE(Record().processes[i].destName);
  }
  // Failures of a test carry roTest, where those of an extraction carry roListFiles.
  EXPECT_EQ(errors, (std::vector<ErrorCall>{{ERAR_BAD_DATA, roTest}}));
  EXPECT_FALSE(replaceAsked);
  // Decoding needs the archive opened for extraction, even though nothing is written.
  EXPECT_EQ(Record().opens.back().mode, unsigned{RAR_OM_EXTRACT});
}

TEST_F(WithoutDetails, TestWorksWithTheClassicEngineToo) {
  // Open lists first, so the count taken next leaves out the listing's calls.
  ASSERT_TRUE(Open(Entries({FileEntry("a.txt"), FileEntry("b.txt")})));
  const size_t before = Record().processes.size();
  EXPECT_TRUE(rar.Test(nullptr));
  EXPECT_EQ(ProcessedNames(Record().processes, before), (std::vector<std::string>{"a.txt:1", "b.txt:1"}));
}

// Where a pass stops, or goes on, after failures of each kind.
TEST_F(WithDetails, ContinueAfterErrors) {
  struct Case {
    const char* name;
    bool continuing;
    std::vector<Step> steps;
    std::vector<std::string> processed;
    std::vector<ErrorCall> errors;
  };
  const Case cases[] = {
      {"by default the first data error ends the pass",
       false,
       {StepFor(FileEntry("a")), Failing("b", ERAR_BAD_DATA), StepFor(FileEntry("c"))},
       {"a:2", "b:2"},
       {{ERAR_BAD_DATA, roListFiles}}},
      {"continuing, every later entry is still offered",
       true,
       {Failing("a", ERAR_BAD_DATA), Failing("b", ERAR_ECREATE), StepFor(FileEntry("c"))},
       {"a:2", "b:2", "c:2"},
       {{ERAR_BAD_DATA, roListFiles}, {ERAR_ECREATE, roListFiles}}},
      {"by default a damaged header is handled as with any engine: its stale record once, then the pass ends",
       false,
       {StepFor(FileEntry("a")), DamagedHeader("a", ERAR_BAD_DATA), StepFor(FileEntry("c"))},
       {"a:2", "a:2"},
       {{ERAR_BAD_DATA, roListFiles}}},
      {"continuing past a damaged header: the stale record is not handled",
       true,
       {StepFor(FileEntry("a")), DamagedHeader("a", ERAR_BAD_DATA), StepFor(FileEntry("c"))},
       {"a:2", "c:2"},
       {{ERAR_BAD_DATA, roListFiles}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rar.SetContinueAfterErrors(c.continuing);
    // False in every row: going on after an error does not turn the result into a success.
    EXPECT_FALSE(Run(Steps(c.steps), false));
    EXPECT_EQ(Processed(), c.processed);
    EXPECT_EQ(errors, c.errors);
  }
}

TEST_F(WithDetails, ContinuingKeepsAnsweringTheEngineAfterAnError) {
  rar.SetContinueAfterErrors(true);
  Step next = StepFor(FileEntry("b", 100));
  next.duringProcess = {CallbackCall{UCM_PROCESSDATA, 100, ""}};
  EXPECT_FALSE(Run(Steps({Failing("a", ERAR_BAD_DATA), next}), false));
  // back() needs at least one recorded call, so an empty record ends the test here.
  ASSERT_FALSE(Record().callbacks.empty());
  EXPECT_EQ(Record().callbacks.back().result, 0) << "the failed entry must not stop the next one";
}

// Continuing covers failures only, not a decision to stop. In the first half the cancel comes from
// the question about "b", before it is processed, so only "a:2" is recorded; in the second half
// Abort() is called while the error of "a" is being reported.
TEST_F(WithDetails, ContinuingStillStopsForAbortAndCancel) {
  rar.SetContinueAfterErrors(true);
  std::filesystem::create_directories(dir.path() / "out");
  std::ofstream((dir.path() / "out" / "b").string()) << "existing";
  rar.SetOnReplace([](TRAR*, const TRARReplaceData&, const TRARReplaceData&, TRARReplace& a) { a = rrCancel; });
  EXPECT_FALSE(Run(Steps({Failing("a", ERAR_BAD_DATA), StepFor(FileEntry("b")), StepFor(FileEntry("c"))}), false));
  EXPECT_EQ(Processed(), (std::vector<std::string>{"a:2"}));

  // Takes the cancelling answer away, so that only Abort() can end the second run.
  rar.SetOnReplace(nullptr);
  rar.SetOnError([&](TRAR* sender, int32_t code, TRAROperation op) {
    errors.emplace_back(code, op);
    sender->Abort();
  });
  EXPECT_FALSE(Run(Steps({Failing("a", ERAR_BAD_DATA), StepFor(FileEntry("c"))}), false));
  EXPECT_EQ(Processed(), (std::vector<std::string>{"a:2"}));
}

TEST_F(WithoutDetails, ContinuingNeverGoesPastADamagedHeaderOfAnEngineThatCannotResynchronise) {
  rar.SetContinueAfterErrors(true);
  Pass pass;
  pass.steps = {StepFor(FileEntry("a")), DamagedHeader("a", ERAR_BAD_DATA)};
  pass.steps[1].processResult = ERAR_BAD_DATA;
  pass.endResult = ERAR_BAD_DATA;  // an engine that would fail forever
  // The open uses a script without faults, and the failing pass is played only afterwards, so the
  // damaged header meets the extraction and not the listing.
  ASSERT_TRUE(Open(Entries({FileEntry("a")})));
  engine.Play(OnePass(pass));
  const size_t before = Record().processes.size();
  errors.clear();
  EXPECT_FALSE(rar.Extract((dir.path() / "out").string(), true, nullptr));
  // Without the extension, continuing falls back to the default course: two calls and the end.
  // Since every further read would fail here, going on would never finish.
  EXPECT_EQ(ProcessedNames(Record().processes, before), (std::vector<std::string>{"a:2", "a:2"}))
      << "the damaged header is handled once, as specified, and the pass ends";
}

TEST_F(WithDetails, ListingHandlesADamagedHeaderAsSpecifiedByDefault) {
  // This local list hides the fixture's counter of the same name; Run() is not used here.
  std::vector<std::string> listed;
  rar.SetOnListFile([&](TRAR*, const TRARFileItem& item) { listed.push_back(item.FileName); });
  Pass pass;
  pass.steps = {StepFor(FileEntry("a")), DamagedHeader("a", ERAR_BAD_DATA), StepFor(FileEntry("c"))};
  // OnePass gives the failure to the listing itself, where Steps() would have reset it, so the
  // open has to fail.
  EXPECT_FALSE(Open(OnePass(pass)));
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "a"})) << "the failed header's stale record is listed, and no more";
}

TEST_F(WithDetails, ListingGoesOnPastADamagedHeaderWhenContinuing) {
  rar.SetContinueAfterErrors(true);
  std::vector<std::string> listed;
  rar.SetOnListFile([&](TRAR*, const TRARFileItem& item) { listed.push_back(item.FileName); });
  Pass pass;
  pass.steps = {StepFor(FileEntry("a")), DamagedHeader("a", ERAR_BAD_DATA), StepFor(FileEntry("c")),
                Failing("d", ERAR_BAD_DATA), StepFor(FileEntry("e"))};
  EXPECT_FALSE(Open(OnePass(pass)));
  // "d" is in the list because its header was read; only processing it failed. The damaged header
  // adds no item, so TotalFiles() is 4.
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "c", "d", "e"}));
  EXPECT_EQ(rar.ArchiveInformation().TotalFiles(), 4);
  // A good entry raises two events with code 0, one for reading and one for processing; the
  // damaged header raises a single one. That makes 2 for "a", 1 for the damage, 2 for "c", 2 for
  // "d" with the second failing, and 2 for "e", nine in all.
  EXPECT_EQ(errors, (std::vector<ErrorCall>{{0, roListFiles},
                                            {0, roListFiles},
                                            {ERAR_BAD_DATA, roListFiles},
                                            {0, roListFiles},
                                            {0, roListFiles},
                                            {0, roListFiles},
                                            {ERAR_BAD_DATA, roListFiles},
                                            {0, roListFiles},
                                            {0, roListFiles}}));
}

TEST_F(WithDetails, VolumeChangesAreRaised) {
  std::vector<std::string> volumes;
  rar.SetOnVolumeChange([&](TRAR*, const std::string& name) { volumes.push_back(name); });
  Step step = StepFor(FileEntry("a"));
  // These are notices, not requests: the volume is already being changed, and they reach this
  // handler in a listing even though read-to-end was not set. Two calls in each of two passes give
  // the four names.
  step.duringProcess = {CallbackCall{UCM_CHANGEVOLUME, RAR_VOL_NOTIFY, "set.part2.rar"},
                        CallbackCall{UCM_CHANGEVOLUME, RAR_VOL_NOTIFY, "set.part3.rar"}};
  EXPECT_TRUE(Run(Steps({step}), false));
  EXPECT_EQ(volumes, (std::vector<std::string>{"set.part2.rar", "set.part3.rar", "set.part2.rar", "set.part3.rar"}))
      << "listing and extraction each open them";
}

}  // namespace
}  // namespace archive_test
