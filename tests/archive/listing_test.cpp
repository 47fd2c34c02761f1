// OpenArchive: the listing pass, the archive summary and the per-entry items.
#include <fstream>
#include <stdexcept>

#include "TextCodec.hpp"
#include "scripted_fixture.hpp"

namespace archive_test {
namespace {

using scripted::Entry;
using scripted::Pass;
using scripted::Script;
using scripted::Step;

// Replays scripted archives through the component and compares three outcomes: the error
// callbacks, the items handed to the list handler and the archive summary. A test builds passes
// from entries and steps, opens them, then looks at what the engine recorded and at what the
// component reported. Scripted header fields and flags are set directly, so each expected value
// can be traced to one input. Items pile up over the opens within a test, so tests that open
// repeatedly and compare them clear the list first.
constexpr uint64_t GiB = uint64_t{1} << 30;

class Listing : public ComponentTest {
 protected:
  // The handler captures this, so it writes into the fixture of the running test. A test that sets
  // its own handler replaces this one and must fill items itself if it wants to check them.
  Listing() {
    rar.SetOnListFile([this](TRAR*, const TRARFileItem& item) { items.push_back(item); });
  }
  std::vector<TRARFileItem> items;
};

TEST_F(Listing, ReportsEveryHeaderReadAndSkipWithCodeZero) {
  ASSERT_TRUE(Open(Entries({FileEntry("a.txt"), FileEntry("b.txt"), FileEntry("c.txt")})));
  // Three header reads and three skips make six reports. The fourth read, which only finds the end
  // of the archive, is not reported.
  EXPECT_EQ(errors, std::vector<ErrorCall>(6, ErrorCall{0, roListFiles}));
  // The callback is registered once, before the first read. Each entry is then read and skipped
  // with operation 0 and null paths, and the close comes after the read that meets the end.
  EXPECT_EQ(Record().log,
            (std::vector<std::string>{"open 0", "callback", "read", "process 0 null null", "read",
                                      "process 0 null null", "read", "process 0 null null", "read", "close"}));
  ASSERT_EQ(Record().opens.size(), 1u);
  const scripted::OpenCall& open = Record().opens[0];
  EXPECT_EQ(open.arcName, ArchivePath());
  // The archive name travels through the narrow field alone; the wide pointer has to stay null.
  EXPECT_TRUE(open.arcNameWNull);
  EXPECT_FALSE(open.cmtBufNull);
  EXPECT_EQ(open.cmtBufSize, 65536u);
  // The comment state must be zero on entry, so that a value found there after the open can only
  // come from the engine.
  EXPECT_EQ(open.cmtStateIn, 0u);
  EXPECT_EQ(items.size(), 3u);
  EXPECT_TRUE(rar.ArchiveInformation().Opened());
  EXPECT_EQ(rar.ArchiveInformation().FileName(), ArchivePath());
  EXPECT_EQ(rar.ArchiveInformation().TotalFiles(), 3);
}

TEST_F(Listing, EmptyArchiveListsNothing) {
  ASSERT_TRUE(Open(Entries({})));
  // The first read already returns the end of the archive, so there is no header or skip to
  // report.
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(rar.ArchiveInformation().TotalFiles(), 0);
}

TEST_F(Listing, ReadMultiVolumeToEndListsSplitParts) {
  rar.SetReadMultiVolumeToEnd(true);
  ASSERT_TRUE(Open(Entries({FileEntry("a.txt")})));
  // The brace conversion makes both sides unsigned, the type in which the engine records the mode.
  // Without the setting, the log shows mode 0.
  EXPECT_EQ(Record().opens.at(0).mode, unsigned{RAR_OM_LIST_INCSPLIT});
}

TEST_F(Listing, MissingArchiveOrFolderIsNotOpenedAndNothingIsReported) {
  for (const std::string& path : {ArchivePath() + ".missing", dir.path().string()}) {
    errors.clear();
    EXPECT_FALSE(rar.OpenArchive(vellumox::ansiToWide(path))) << path;
    EXPECT_TRUE(errors.empty()) << path;
    // A refused path still counts as opened and still becomes the summary's file name. In these
    // tests it takes an exception from a handler to make Opened() false.
    EXPECT_TRUE(rar.ArchiveInformation().Opened()) << path;
    EXPECT_EQ(rar.ArchiveInformation().FileName(), path);
  }
  // Both paths are turned down before the engine is asked, so it has no open on record.
  EXPECT_TRUE(Record().opens.empty());
}

// One scripted pass and all it should cause: what the open returns, the reported codes in order,
// the engine calls in order and the names listed.
struct FailureCase {
  const char* name;
  Pass pass;
  bool result;
  std::vector<ErrorCall> errors;
  std::vector<std::string> log;
  std::vector<std::string> listed;  // names handed to OnListFile
};

// The other fields keep their defaults: the open succeeds, no comment is present, the reads end
// with ERAR_END_ARCHIVE and the close returns 0.
Pass WithSteps(std::vector<Step> steps) {
  Pass pass;
  pass.steps = std::move(steps);
  return pass;
}

std::vector<FailureCase> FailureCases() {
  std::vector<FailureCase> cases;
  // The engine answers ERAR_BAD_ARCHIVE, yet 99 is the code expected in the report. No handle
  // comes back, so neither a callback registration nor a close may follow.
  Pass openFails;
  openFails.openFails = true;
  cases.push_back({"open fails: code 99", openFails, false, {{99, roInitArchive}}, {"open 0"}, {}});

  // Entry b reports 12 for its read and 0 for its skip, which gives four reports together with the
  // two of entry a. It is also listed, as the engine fills in the header before it returns the
  // error. Entry c is never read.
  Step badRead = StepFor(FileEntry("b"));
  badRead.readResult = ERAR_BAD_DATA;
  cases.push_back({"header read error: still processed and skipped",
                   WithSteps({StepFor(FileEntry("a")), badRead, StepFor(FileEntry("c"))}),
                   false,
                   {{0, roListFiles}, {0, roListFiles}, {12, roListFiles}, {0, roListFiles}},
                   {"open 0", "callback", "read", "process 0 null null", "read", "process 0 null null", "close"},
                   {"a", "b"}});

  // The name is listed although the skip fails, which fixes the order: read, report, list, skip.
  // The handle is closed straight after the error and b is never reached.
  Step badSkip = StepFor(FileEntry("a"));
  badSkip.processResult = ERAR_UNKNOWN;
  cases.push_back({"skip error ends the pass",
                   WithSteps({badSkip, StepFor(FileEntry("b"))}),
                   false,
                   {{0, roListFiles}, {21, roListFiles}},
                   {"open 0", "callback", "read", "process 0 null null", "close"},
                   {"a"}});

  // The listing is complete by the time the close fails, so the open still returns true. The close
  // code is reported under roInitArchive, not roListFiles.
  Pass closeFails = WithSteps({StepFor(FileEntry("a"))});
  closeFails.closeResult = ERAR_ECLOSE;
  cases.push_back({"close error leaves the result",
                   closeFails,
                   true,
                   {{0, roListFiles}, {0, roListFiles}, {17, roInitArchive}},
                   {"open 0", "callback", "read", "process 0 null null", "read", "close"},
                   {"a"}});

  // The comment state is judged before the callback is set or a header is read, hence a log of
  // just open and close. The state itself is the reported code, so 11 gives an error of 11.
  for (unsigned state : {11u, 12u, 14u, 20u}) {
    Pass comment = WithSteps({StepFor(FileEntry("a"))});
    comment.cmtState = state;
    cases.push_back({"comment error is reported",
                     comment,
                     false,
                     {{static_cast<int>(state), roInitArchive}},
                     {"open 0", "close"},
                     {}});
  }
  // These states end the pass at the same point as those above, with the same log, but the error
  // list stays empty.
  for (unsigned state : {13u, 2u}) {
    Pass comment = WithSteps({StepFor(FileEntry("a"))});
    comment.cmtState = state;
    cases.push_back({"other comment state fails silently", comment, false, {}, {"open 0", "close"}, {}});
  }
  return cases;
}

TEST_F(Listing, FailuresReportCodesAndAlwaysCloseTheHandle) {
  for (const FailureCase& c : FailureCases()) {
    SCOPED_TRACE(c.name);
    // All cases run on one component, so leftovers of the case before would otherwise spoil the
    // comparisons.
    errors.clear();
    items.clear();
    EXPECT_EQ(Open(OnePass(c.pass)), c.result);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(Record().log, c.log);
    std::vector<std::string> listed;
    for (const TRARFileItem& item : items) listed.push_back(item.FileName);
    EXPECT_EQ(listed, c.listed);
    EXPECT_TRUE(rar.ArchiveInformation().Opened());
    // The count rises only for an open that succeeds, so zero also fits the case where the open
    // fails.
    EXPECT_EQ(Record().openHandles, 0);
  }
}

// Abort() is looked at only right after the open: later it reaches the engine
// through the callback's answers, and stopping is the engine's decision.
TEST_F(Listing, AbortFromAListHandlerIsLeftToTheEngine) {
  // Abort() is called on the first item already, yet all three are expected in the list.
  rar.SetOnListFile([this](TRAR* sender, const TRARFileItem& item) {
    items.push_back(item);
    sender->Abort();
  });
  Pass pass = WithSteps({StepFor(FileEntry("a")), StepFor(FileEntry("b")), StepFor(FileEntry("c"))});
  // This callback falls into the second read, after the abort, and is answered with -1. The
  // scripted engine stops its callbacks there but still returns the scripted read result 0, so the
  // pass runs on to the end with six zero codes.
  pass.steps[1].duringRead = {{UCM_PROCESSDATA, 10, ""}};
  ASSERT_TRUE(Open(OnePass(pass)));
  EXPECT_EQ(items.size(), 3u);
  ASSERT_EQ(Record().callbacks.size(), 1u);
  EXPECT_EQ(Record().callbacks[0].result, -1);
  EXPECT_EQ(errors, std::vector<ErrorCall>(6, ErrorCall{0, roListFiles}));
}

TEST_F(Listing, ArchiveFlagsSetSummaryBooleans) {
  struct Case {
    unsigned flags;
    bool locked, isSigned, recovery, solid, comment, headerEncrypted;
  };
  // The last row sets bits that must leave every boolean alone. MultiVolume() stays false even
  // with 0x01 set; in SplitEntrySums it is the split flags of the entries that raise it.
  const Case cases[] = {
      {0x04, true, false, false, false, false, false}, {0x20, false, true, false, false, false, false},
      {0x40, false, false, true, false, false, false}, {0x08, false, false, false, true, false, false},
      {0x80, false, false, false, false, false, true}, {0x01 | 0x10 | 0x100, false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Pass pass;
    pass.archiveFlags = c.flags;
    ASSERT_TRUE(Open(OnePass(pass)));
    const TRARArchiveInformation& info = rar.ArchiveInformation();
    EXPECT_EQ(info.Locked(), c.locked);
    EXPECT_EQ(info.Signed(), c.isSigned);
    EXPECT_EQ(info.Recovery(), c.recovery);
    EXPECT_EQ(info.Solid(), c.solid);
    EXPECT_EQ(info.ArchiveComment(), c.comment);
    EXPECT_EQ(info.HeaderEncrypted(), c.headerEncrypted);
    EXPECT_FALSE(info.MultiVolume());
  }
}

TEST_F(Listing, CommentStateDecidesCommentText) {
  Pass withComment;
  // Both state and text are needed: the engine copies the text into the buffer, and the state
  // tells the component that a comment was read.
  withComment.cmtState = RAR_CMT_READ;
  withComment.comment = "made for testing";
  ASSERT_TRUE(Open(OnePass(withComment)));
  EXPECT_EQ(rar.ArchiveInformation().Comment(), "made for testing");
  EXPECT_TRUE(rar.ArchiveInformation().ArchiveComment());

  // A comment flag without a comment read is cleared again by state 0.
  Pass flagOnly;
  flagOnly.archiveFlags = ROADF_COMMENT;
  ASSERT_TRUE(Open(OnePass(flagOnly)));
  EXPECT_EQ(rar.ArchiveInformation().Comment(), "");
  EXPECT_FALSE(rar.ArchiveInformation().ArchiveComment());
}

TEST_F(Listing, SelfExtractingArchiveIsToldByItsExecutableStub) {
  ASSERT_TRUE(Open(Entries({})));
  EXPECT_FALSE(rar.ArchiveInformation().SFX());
  // The temporary stream is destroyed at the end of this statement, so the bytes are on disk
  // before the next open. The script is the same both times, so the changed answer has to come
  // from the file itself.
  std::ofstream(ArchivePath(), std::ios::binary) << "MZ short DOS stub";
  ASSERT_TRUE(Open(Entries({})));
  EXPECT_TRUE(rar.ArchiveInformation().SFX());
}

TEST_F(Listing, HighestUnpackVersionWinsWhicheverOrder) {
  struct Case {
    std::vector<uint32_t> versions;
    uint32_t major, minor;
  };
  // The highest version is split into tens and units: of 15, 36 and 29 the 36 wins and gives 3 and
  // 6. Without entries both parts are 0.
  const Case cases[] = {{{20, 29}, 2, 9}, {{29, 20}, 2, 9}, {{15, 36, 29}, 3, 6}, {{50}, 5, 0}, {{}, 0, 0}};
  for (const Case& c : cases) {
    std::vector<Entry> entries;
    for (uint32_t v : c.versions) {
      entries.push_back(FileEntry("f" + std::to_string(v)));
      entries.back().unpVer = v;
    }
    ASSERT_TRUE(Open(Entries(entries)));
    EXPECT_EQ(rar.ArchiveInformation().ArchiverMajorVersion(), c.major) << ::testing::PrintToString(c.versions);
    EXPECT_EQ(rar.ArchiveInformation().ArchiverMinorVersion(), c.minor) << ::testing::PrintToString(c.versions);
  }
}

// The packed sizes add up to 400 + 5 + 10 + 20 = 435 and the unpacked ones to 1000 + 5 = 1005,
// directories included. The dictionary is the largest among the files: bits 3 give 512 KiB, which
// beats the 256 KiB of bits 2.
TEST_F(Listing, DirectoriesCountInSizesButNotInFilesOrDictionary) {
  Entry file = FileEntry("file", 1000, 400);
  file.flags = 2 << 5;  // 256 KiB dictionary
  Entry dirByBits = FileEntry("dir1", 0, 10);
  dirByBits.flags = RHDF_DIRECTORY;
  Entry dirByAttr = FileEntry("dir2", 0, 20);
  dirByAttr.attr = 0x10;
  Entry notDir = FileEntry("file2", 5, 5);  // folder bit among others is no directory
  notDir.attr = 0x30;
  notDir.flags = 3 << 5;
  ASSERT_TRUE(Open(Entries({file, notDir, dirByBits, dirByAttr})));
  const TRARArchiveInformation& info = rar.ArchiveInformation();
  EXPECT_EQ(info.TotalFiles(), 2);
  EXPECT_EQ(info.DictionarySize(), 512 * 1024);
  EXPECT_EQ(info.CompressedSize(), 435);
  EXPECT_EQ(info.UnCompressedSize(), 1005);
  EXPECT_EQ(items.size(), 4u);
}

TEST_F(Listing, DictionaryBitsGiveSize) {
  // Bits 0 give 64 KiB and bits 6 give 4 MiB. The loop stops before 7, because all three bits set
  // mark a directory.
  for (uint32_t bits = 0; bits < 7; ++bits) {
    Entry e = FileEntry("f");
    e.flags = bits << 5;
    ASSERT_TRUE(Open(Entries({e})));
    EXPECT_EQ(rar.ArchiveInformation().DictionarySize(), int64_t{65536} << bits) << bits;
  }
}

TEST_F(Listing, SplitEntrySums) {
  // Flag 1 means continued from the volume before, flag 2 continued in the next. The sequence 2,
  // 3, 1 is therefore the first, middle and last part of one file.
  auto part = [](uint32_t flags, uint64_t pack) {
    Entry e = FileEntry("big.bin", 9 * GiB, pack);
    e.flags = flags;
    return e;
  };
  struct Case {
    const char* name;
    bool toEnd;
    std::vector<Entry> parts;
    std::vector<uint64_t> listed;  // CompressedSize of each OnListFile
    int64_t total;
  };
  // Read to end, the parts merge into one item of 100 + 200 + 300 = 600; otherwise each is listed
  // alone, and the total is 600 either way. In the second case each part fits 32 bits but their
  // sum of 9 GiB does not.
  const Case cases[] = {
      {"three volumes, read to end", true, {part(2, 100), part(3, 200), part(1, 300)}, {600}, 600},
      {"parts beyond 4 GiB, read to end",
       true,
       {part(2, 3 * GiB), part(3, 3 * GiB), part(1, 3 * GiB)},
       {9 * GiB},
       int64_t(9 * GiB)},
      {"three volumes, each part listed", false, {part(2, 100), part(3, 200), part(1, 300)}, {100, 200, 300}, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    items.clear();
    rar.SetReadMultiVolumeToEnd(c.toEnd);
    ASSERT_TRUE(Open(Entries(c.parts)));
    std::vector<uint64_t> listed;
    for (const auto& item : items) listed.push_back(item.CompressedSize);
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(rar.ArchiveInformation().CompressedSize(), c.total);
    EXPECT_TRUE(rar.ArchiveInformation().MultiVolume());
    EXPECT_EQ(rar.ArchiveInformation().TotalFiles(), static_cast<int32_t>(c.listed.size()));
  }
}

TEST_F(Listing, SizesBeyondFourGiBAreKeptWhole) {
  // The header carries sizes as two 32-bit halves: 4 GiB + 7 arrives as high 1 and low 7. Dropping
  // the high half would leave just 7.
  ASSERT_TRUE(Open(Entries({FileEntry("huge.iso", 5 * GiB, 4 * GiB + 7), FileEntry("small", 10, 10)})));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].UnCompressedSize, 5 * GiB);
  EXPECT_EQ(items[0].CompressedSize, 4 * GiB + 7);
  EXPECT_EQ(rar.ArchiveInformation().UnCompressedSize(), int64_t(5 * GiB + 10));
  EXPECT_EQ(rar.ArchiveInformation().CompressedSize(), int64_t(4 * GiB + 17));
}

TEST_F(Listing, ItemCarriesTheHeaderFields) {
  Entry e = FileEntry("docs/readme.txt", 1234, 567);
  e.nameW = u"docs/r\u00e9adme.txt";
  e.hostOS = RAR_HOST_UNIX;
  e.crc = 0x00ABCDEF;
  // The DOS format counts years from 1980 and seconds in steps of two, so 20 stands for 2000 and 5
  // for ten seconds.
  e.fileTime = (20u << 25) | (2u << 21) | (29u << 16) | (12u << 11) | (30u << 5) | 5u;  // 2000-02-29 12:30:10
  e.unpVer = 29;
  e.method = 0x35;
  e.attr = 0x21;
  e.flags = RHDF_ENCRYPTED | RHDF_SOLID;
  // A comment size alone raises FileComment() in the summary; the item's own comment text stays
  // empty.
  e.cmtSize = 4;
  ASSERT_TRUE(Open(Entries({e})));
  ASSERT_EQ(items.size(), 1u);
  const TRARFileItem& item = items[0];
  EXPECT_EQ(item.FileName, "docs/readme.txt");
  EXPECT_EQ(item.FileNameW, u"docs/r\u00e9adme.txt");
  EXPECT_EQ(item.CompressedSize, 567u);
  EXPECT_EQ(item.UnCompressedSize, 1234u);
  EXPECT_EQ(item.HostOS, u"Unix");
  EXPECT_EQ(item.CRC32, u"ABCDEF");
  EXPECT_EQ(item.Attributes, 0x21u);
  EXPECT_EQ(item.Comment, "");
  // The time is in days since 1899-12-30: 2000-02-29 is day 36585, and 12:30:10 adds 45010 of
  // 86400 seconds.
  EXPECT_DOUBLE_EQ(item.Time, 36585 + (12 * 3600 + 30 * 60 + 10) / 86400.0);
  EXPECT_EQ(item.Method, 0x35u);
  EXPECT_EQ(item.UnpackVersion, 29u);
  EXPECT_TRUE(item.Encrypted);
  const TRARArchiveInformation& info = rar.ArchiveInformation();
  EXPECT_TRUE(info.Encryption());
  EXPECT_TRUE(info.Solid());
  EXPECT_TRUE(info.FileComment());
  EXPECT_EQ(info.HostOS(), u"Unix");
}

TEST_F(Listing, HostNamesAndCrcText) {
  struct Case {
    uint32_t host;
    const char16_t* name;
    uint32_t crc;
    const char16_t* crcText;
  };
  // The CRC is upper-case hex without leading zeros, so 0x0BADF00D loses its first digit and zero
  // is a single "0". Host 5 has no name of its own and becomes "unknown".
  const Case cases[] = {{0, u"DOS", 0, u"0"},
                        {1, u"IBM OS/2", 0xF, u"F"},
                        {2, u"Windows", 0x10, u"10"},
                        {3, u"Unix", 0xFFFFFFFF, u"FFFFFFFF"},
                        {5, u"unknown", 0x0BADF00D, u"BADF00D"}};
  for (const Case& c : cases) {
    items.clear();
    Entry e = FileEntry("f");
    e.hostOS = c.host;
    e.crc = c.crc;
    ASSERT_TRUE(Open(Entries({e})));
    EXPECT_EQ(items.at(0).HostOS, c.name);
    EXPECT_EQ(items.at(0).CRC32, c.crcText);
  }
}

TEST_F(Listing, LastEntryHostWins) {
  Entry dos = FileEntry("a");
  dos.hostOS = RAR_HOST_DOS;
  // The trailing underscore matters: GNU dialects predefine unix as a macro.
  Entry unix_ = FileEntry("b");
  unix_.hostOS = RAR_HOST_UNIX;
  ASSERT_TRUE(Open(Entries({unix_, dos})));
  EXPECT_EQ(rar.ArchiveInformation().HostOS(), u"DOS");
}

TEST_F(Listing, SummaryIsResetByEveryOpen) {
  Pass first;
  first.archiveFlags = ROADF_LOCK | ROADF_SOLID;
  first.steps = {StepFor(FileEntry("a", 50, 40))};
  ASSERT_TRUE(Open(OnePass(first)));
  ASSERT_TRUE(Open(Entries({})));
  // With no entries in the second pass, anything still set here would be left over from the first.
  const TRARArchiveInformation& info = rar.ArchiveInformation();
  EXPECT_FALSE(info.Locked());
  EXPECT_FALSE(info.Solid());
  EXPECT_EQ(info.TotalFiles(), 0);
  EXPECT_EQ(info.UnCompressedSize(), 0);
  EXPECT_TRUE(info.HostOS().empty());
}

TEST_F(Listing, HandlerFailureClosesTheHandleAndLeavesArchiveUnopened) {
  // The exception passes through the component to the caller, but the handle must be closed on the
  // way. The log shows no process call: the entry whose handler threw is not skipped any more.
  rar.SetOnListFile([](TRAR*, const TRARFileItem&) { throw std::runtime_error("listing handler failed"); });
  engine.Play(Entries({FileEntry("a"), FileEntry("b")}));
  EXPECT_THROW(rar.OpenArchive(vellumox::ansiToWide(ArchivePath())), std::runtime_error);
  EXPECT_FALSE(rar.ArchiveInformation().Opened());
  EXPECT_EQ(Record().log, (std::vector<std::string>{"open 0", "callback", "read", "close"}));
  EXPECT_EQ(Record().openHandles, 0);
}

// The handler throws while the engine is calling back. The component answers -1 instead of letting
// the exception run through the engine, and throws it again once the handle is closed.
TEST_F(Listing, FailureInsideTheCallbackReachesTheCallerAfterClosing) {
  rar.SetOnPasswordRequired(
      [](TRAR*, bool, const std::string&, std::string&, bool&) { throw std::runtime_error("password dialog failed"); });
  Step step = StepFor(FileEntry("a"));
  // Two requests are scripted with a 64-byte password buffer each, so that the single recorded
  // callback proves the engine stopped after the first answer.
  step.duringRead = {{UCM_NEEDPASSWORD, 64, ""}, {UCM_NEEDPASSWORD, 64, ""}};
  engine.Play(OnePass(WithSteps({step, StepFor(FileEntry("b"))})));
  EXPECT_THROW(rar.OpenArchive(vellumox::ansiToWide(ArchivePath())), std::runtime_error);
  EXPECT_FALSE(rar.ArchiveInformation().Opened());
  // The callback answered -1 and the engine stopped asking; nothing after that read ran.
  ASSERT_EQ(Record().callbacks.size(), 1u);
  EXPECT_EQ(Record().callbacks[0].result, -1);
  EXPECT_EQ(Record().log, (std::vector<std::string>{"open 0", "callback", "read", "close"}));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace archive_test
