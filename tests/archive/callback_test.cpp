// The engine callback: volume requests, progress, passwords, and how Abort and
// handler failures answer the engine.
#include <stdexcept>

#include "TextCodec.hpp"
#include "scripted_fixture.hpp"

namespace archive_test {
namespace {

using scripted::CallbackCall;
using scripted::Pass;
using scripted::Script;
using scripted::Step;

// The 64-bit operand carries over into every product, so 5 * GiB gives 5368709120 instead of
// wrapping in a 32-bit type.
constexpr uint64_t GiB = uint64_t{1} << 30;

// A listing pass and an extraction pass over the same entries; the callback
// calls are made while the given pass reads its first header.
Script WithCallbacks(bool DuringExtraction, std::vector<CallbackCall> Calls,
                     std::vector<scripted::Entry> List = {FileEntry("a.txt")}) {
  Pass listing;
  for (const auto& e : List) listing.steps.push_back(StepFor(e));
  // The copy is taken before the calls are attached, so both passes read the same entries and just
  // one of them carries the calls. They hang on the first step, so List needs at least one entry;
  // at(0) throws on an empty one.
  Pass extraction = listing;
  (DuringExtraction ? extraction : listing).steps.at(0).duringRead = std::move(Calls);
  Script script;
  script.passes = {listing, extraction};
  return script;
}

// ListAndExtract sets the baseline between the two passes: errors and ExtractionProcesses() then
// cover the extraction alone. The callback record is not trimmed there, so Only() counts the calls
// of both passes.
class Callback : public ComponentTest {
 protected:
  // Lists, then extracts into a folder of the test (where the extraction pass runs).
  bool ListAndExtract(const Script& Script) {
    // A failed listing returns before the baseline is set: errors then still holds the listing's
    // errors, and listedProcesses is not updated.
    if (!Open(Script)) return false;
    errors.clear();
    // Process calls of both passes go into one record, so its size after the listing is the index
    // where the extraction's calls begin.
    listedProcesses = Record().processes.size();
    return rar.Extract((dir.path() / "out").string(), true, nullptr);
  }
  // Process calls of the extraction pass.
  size_t ExtractionProcesses() const { return Record().processes.size() - listedProcesses; }
  // An ASSERT_ macro needs a void function, so the count is only expected here; with no call
  // recorded, at(0) throws and fails the test instead of reading past the end.
  const scripted::CallbackResult& Only() const {
    EXPECT_EQ(Record().callbacks.size(), 1u);
    return Record().callbacks.at(0);
  }
  size_t listedProcesses = 0;
};

// Each row sends a single volume call with "set.r00" in the buffer, and checks the answer (0 to go
// on, -1 to stop), whether the handler was asked, and what the buffer holds afterwards.
TEST_F(Callback, VolumeRequests) {
  struct Case {
    const char* name;
    bool duringExtraction;
    bool readToEnd;
    bool handler;
    intptr_t kind;
    std::string answer;
    bool cancel;
    int result;
    // Not the same as handler: one that is set still goes unasked in a listing without
    // read-to-end, and for a notice.
    bool handlerCalled;
    // Needed beside buffer to tell a written empty name from no write at all: the empty answer
    // expects "" with this false, the refusal without handler expects "set.r00" with this true.
    bool bufferUnchanged;
    std::string buffer;
  };
  // The row built on this relies on 5000 characters not fitting into RAR_VOLUME_NAME_SIZE. One
  // position is kept for the NUL, hence the minus one in the expected text.
  const std::string longName(5000, 'v');
  const Case cases[] = {
      {"listing without read-to-end: refused unasked", false, false, true, RAR_VOL_ASK, "x.r01", false, -1, false, true,
       "set.r00"},
      {"listing with read-to-end: asked", false, true, true, RAR_VOL_ASK, "x.r01", false, 0, true, false, "x.r01"},
      {"extraction without handler: refused, buffer untouched", true, false, false, RAR_VOL_ASK, "", false, -1, false,
       true, "set.r00"},
      {"empty new name is written and accepted", true, false, true, RAR_VOL_ASK, "", false, 0, true, false, ""},
      {"cancel stops", true, false, true, RAR_VOL_ASK, "x.r01", true, -1, true, false, "x.r01"},
      {"long name cut to the buffer", true, false, true, RAR_VOL_ASK, longName, false, 0, true, false,
       longName.substr(0, RAR_VOLUME_NAME_SIZE - 1)},
      {"notice of a volume change", true, false, true, RAR_VOL_NOTIFY, "x.r01", false, 0, false, true, "set.r00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    if (c.handler)
      rar.SetOnNextVolumeRequired([&](TRAR* sender, const std::string& required, std::string& newName, bool& cancel) {
        EXPECT_EQ(sender, &rar);
        EXPECT_TRUE(newName.empty());
        EXPECT_FALSE(cancel);
        asked.push_back(required);
        newName = c.answer;
        // Cancelling does not hold the name back: the cancel row expects -1 and still finds
        // "x.r01" in the buffer.
        cancel = c.cancel;
      });
    else
      rar.SetOnNextVolumeRequired(nullptr);
    // Has to come before ListAndExtract, since opening the archive already runs the listing.
    rar.SetReadMultiVolumeToEnd(c.readToEnd);
    // The result of the passes is ignored on purpose; what a refusal means for a whole pass is the
    // subject of CancelRefusesTheRequestButDoesNotAbortThePass.
    ListAndExtract(WithCallbacks(c.duringExtraction, {{UCM_CHANGEVOLUME, c.kind, "set.r00"}}));
    const scripted::CallbackResult& r = Only();
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(asked, c.handlerCalled ? std::vector<std::string>{"set.r00"} : std::vector<std::string>{});
    EXPECT_EQ(r.bufferUnchanged, c.bufferUnchanged);
    EXPECT_EQ(r.buffer, c.buffer);
    // Holds for every row, whether the buffer was left alone, rewritten or filled up to its last
    // character.
    EXPECT_TRUE(r.terminated);
    EXPECT_TRUE(r.guardIntact);
  }
}

// Unlike a volume request, a password request without a handler is not refused: it is answered 0
// with an empty password.
TEST_F(Callback, PasswordAnswers) {
  struct Case {
    const char* name;
    bool handler;
    // Size of the buffer including the NUL. "secret" has 6 characters, so 7 holds it whole, 4 cuts
    // it to "sec" and 1 leaves room for the NUL alone.
    intptr_t size;
    std::string password;
    bool cancel;
    int result;
    std::string buffer;
  };
  const Case cases[] = {
      {"no handler: empty password", false, 128, "", false, 0, ""},
      {"password written", true, 128, "secret", false, 0, "secret"},
      {"too long: cut to size less one", true, 4, "secret", false, 0, "sec"},
      {"exactly size less one", true, 7, "secret", false, 0, "secret"},
      {"one-byte buffer holds only the NUL", true, 1, "secret", false, 0, ""},
      {"cancel stops", true, 128, "secret", true, -1, "secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.handler)
      rar.SetOnPasswordRequired([&](TRAR*, bool, const std::string&, std::string& password, bool& cancel) {
        EXPECT_TRUE(password.empty());
        EXPECT_FALSE(cancel);
        password = c.password;
        // As with volumes, cancel changes only the answer to -1; the password is still written.
        cancel = c.cancel;
      });
    else
      rar.SetOnPasswordRequired(nullptr);
    ListAndExtract(WithCallbacks(true, {{UCM_NEEDPASSWORD, c.size, ""}}));
    const scripted::CallbackResult& r = Only();
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.buffer, c.buffer);
    EXPECT_TRUE(r.terminated);
    EXPECT_TRUE(r.guardIntact);
  }
}

// Three requests are made: one in the listing, which gets the archive's path and header set, and
// two in the extraction, which get an entry name and header clear. The name lags by one entry,
// because the request comes while a header is being read and that entry is not known yet.
TEST_F(Callback, PasswordRequestNamesArchiveWhileListingAndEntryWhileExtracting) {
  struct Ask {
    bool header;
    std::string name;
  };
  std::vector<Ask> asks;
  rar.SetOnPasswordRequired([&](TRAR*, bool header, const std::string& name, std::string&, bool&) {
    asks.push_back({header, name});
  });
  Pass listing;
  listing.steps = {StepFor(FileEntry("one")), StepFor(FileEntry("two"))};
  listing.steps[0].duringRead = {{UCM_NEEDPASSWORD, 64, ""}};
  Pass extraction;
  extraction.steps = {StepFor(FileEntry("one")), StepFor(FileEntry("two"))};
  // Only the wide name differs from "one", so the expected bytes c3 a9, UTF-8 for U+00E9, show
  // that the handler's name is taken from nameW.
  extraction.steps[0].entry.nameW = u"\u00e9ins";
  extraction.steps[0].duringRead = {{UCM_NEEDPASSWORD, 64, ""}};  // before any entry was handled
  extraction.steps[1].duringRead = {{UCM_NEEDPASSWORD, 64, ""}};  // names the entry handled before
  Script script;
  script.passes = {listing, extraction};
  ASSERT_TRUE(Open(script));
  // Follows from the listing having been asked for a password while it read a header.
  EXPECT_TRUE(rar.ArchiveInformation().HeaderEncrypted());
  ASSERT_TRUE(rar.Extract((dir.path() / "out").string(), true, nullptr));
  ASSERT_EQ(asks.size(), 3u);
  EXPECT_TRUE(asks[0].header);
  EXPECT_EQ(asks[0].name, ArchivePath());
  EXPECT_FALSE(asks[1].header);
  EXPECT_EQ(asks[1].name, "");
  EXPECT_FALSE(asks[2].header);
  EXPECT_EQ(asks[2].name, "\xc3\xa9ins");
}

// The totals come from both entries, 5 GiB + 10. Each engine call brings the size of one block,
// and the handler receives running sums: 3 GiB, then 3 + 2 = 5 GiB. For "small" the file count
// starts again at 0 while the archive count goes on to 5 GiB + 10.
TEST_F(Callback, ProgressCountsBeyondFourGiB) {
  struct Progress {
    std::u16string name;
    uint64_t archiveTotal, archiveDone, fileTotal, fileDone;
    // Lets EXPECT_EQ compare whole vectors of events, order included.
    bool operator==(const Progress&) const = default;
  };
  std::vector<Progress> seen;
  rar.SetOnProgress([&](TRAR*, const std::u16string& name, uint64_t archiveTotal, uint64_t archiveDone,
                        uint64_t fileTotal, uint64_t fileDone) {
    seen.push_back({name, archiveTotal, archiveDone, fileTotal, fileDone});
  });
  Pass pass;
  pass.steps = {StepFor(FileEntry("big", 5 * GiB)), StepFor(FileEntry("small", 10))};
  Pass extraction = pass;
  // 3 GiB is above 2147483647, so the block size needs a 64-bit intptr_t to arrive as a positive
  // number.
  extraction.steps[0].duringProcess = {{UCM_PROCESSDATA, intptr_t(3 * GiB), ""},
                                       {UCM_PROCESSDATA, intptr_t(2 * GiB), ""}};
  extraction.steps[1].duringProcess = {{UCM_PROCESSDATA, 10, ""}};
  Script script;
  script.passes = {pass, extraction};
  ASSERT_TRUE(ListAndExtract(script));
  const uint64_t total = 5 * GiB + 10;
  EXPECT_EQ(seen, (std::vector<Progress>{{u"big", total, 3 * GiB, 5 * GiB, 3 * GiB},
                                         {u"big", total, 5 * GiB, 5 * GiB, 5 * GiB},
                                         {u"small", total, 5 * GiB + 10, 10, 10}}));
}

// Blocks of 60 and 40 give 60 and 100. A second Extract on the same component must give 60 and 100
// again, not 160 and 200.
TEST_F(Callback, EveryExtractionCountsItsProgressFromZero) {
  std::vector<uint64_t> archiveDone;
  rar.SetOnProgress(
      [&](TRAR*, const std::u16string&, uint64_t, uint64_t done, uint64_t, uint64_t) { archiveDone.push_back(done); });
  Pass listing;
  listing.steps = {StepFor(FileEntry("a", 100))};
  Pass extraction = listing;
  extraction.steps[0].duringProcess = {{UCM_PROCESSDATA, 60, ""}, {UCM_PROCESSDATA, 40, ""}};
  Script script;
  script.passes = {listing, extraction};  // every later open replays the extraction
  ASSERT_TRUE(ListAndExtract(script));
  ASSERT_TRUE(rar.Extract((dir.path() / "out").string(), true, nullptr));
  EXPECT_EQ(archiveDone, (std::vector<uint64_t>{60, 100, 60, 100}));
}

// Cancel refuses the one request; it is no Abort(). The next request is
// answered normally and the pass's result follows the engine's codes.
TEST_F(Callback, CancelRefusesTheRequestButDoesNotAbortThePass) {
  struct Case {
    const char* name;
    bool duringExtraction;
    CallbackCall request;
    int engineCode;  // what the engine returns for the entry after the refusal
  };
  const CallbackCall volume{UCM_CHANGEVOLUME, RAR_VOL_ASK, "set.r00"};
  const CallbackCall password{UCM_NEEDPASSWORD, 64, ""};
  const Case cases[] = {
      {"volume while listing", false, volume, 0},
      {"volume while extracting", true, volume, 0},
      {"password while listing", false, password, 0},
      {"password while extracting", true, password, 0},
      {"password while extracting, engine gives the entry up", true, password, ERAR_BAD_DATA},
  };
  rar.SetReadMultiVolumeToEnd(true);  // so a listing asks the handler too
  rar.SetOnNextVolumeRequired([](TRAR*, const std::string&, std::string&, bool& cancel) { cancel = true; });
  rar.SetOnPasswordRequired([](TRAR*, bool, const std::string&, std::string&, bool& cancel) { cancel = true; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pass listing;
    listing.steps = {StepFor(FileEntry("a")), StepFor(FileEntry("b"))};
    Pass extraction = listing;
    // extraction was copied first, so the changes below touch only the pass under test and the
    // other one runs undisturbed.
    Pass& pass = c.duringExtraction ? extraction : listing;
    pass.steps[0].duringProcess = {c.request};
    pass.steps[0].processResult = c.engineCode;
    // Proves that the refusal does not stick: this call must be answered 0 after the -1. When the
    // engine gives up the first entry, the pass ends there and this call is never made.
    pass.steps[1].duringRead = {{UCM_PROCESSDATA, 10, ""}};  // the next request
    Script script;
    script.passes = {listing, extraction};
    // Played and opened by hand, since ListAndExtract would merge the results of listing and
    // extraction into one and drop the listing's errors.
    engine.Play(script);
    errors.clear();
    const bool listed = rar.OpenArchive(vellumox::ansiToWide(ArchivePath()));
    const size_t listingProcesses = Record().processes.size();
    const bool extracted = rar.Extract((dir.path() / "out").string(), true, nullptr);

    const bool clean = c.engineCode == 0;
    std::vector<int> answers;
    for (const auto& r : Record().callbacks) answers.push_back(r.result);
    EXPECT_EQ(answers, (clean ? std::vector<int>{-1, 0} : std::vector<int>{-1}));
    EXPECT_EQ(c.duringExtraction ? extracted : listed, clean);
    // A listing also raises error events with code 0 for steps that succeed, so only the nonzero
    // ones count as failures.
    std::vector<ErrorCall> failures;
    for (const ErrorCall& e : errors)
      if (e.first != 0) failures.push_back(e);
    const std::vector<ErrorCall> expected =
        clean ? std::vector<ErrorCall>{} : std::vector<ErrorCall>{{c.engineCode, roListFiles}};
    EXPECT_EQ(failures, expected);
    // Both entries are processed after a mere refusal; with ERAR_BAD_DATA for the first, the
    // second is not reached.
    EXPECT_EQ(Record().processes.size() - listingProcesses, clean ? 2u : 1u);
  }
}

// The handler counts before it aborts, so one event together with the answer -1 shows that the
// block was reported first and the stop answered afterwards. Extract returns false although no
// error is raised.
TEST_F(Callback, AbortAnswersStopAfterStillRaisingProgress) {
  int progressEvents = 0;
  rar.SetOnProgress([&](TRAR* sender, const std::u16string&, uint64_t, uint64_t, uint64_t, uint64_t) {
    ++progressEvents;
    sender->Abort();
  });
  Pass pass;
  pass.steps = {StepFor(FileEntry("a")), StepFor(FileEntry("b"))};
  Pass extraction = pass;
  extraction.steps[0].duringProcess = {{UCM_PROCESSDATA, 50, ""}};
  Script script;
  script.passes = {pass, extraction};
  EXPECT_FALSE(ListAndExtract(script));
  EXPECT_EQ(progressEvents, 1);
  EXPECT_EQ(Only().result, -1);
  // The loop ends after the current entry; the engine returned 0 for it, so nothing is reported.
  EXPECT_EQ(ExtractionProcesses(), 1u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Callback, AbortWithEngineErrorReportsItOnce) {
  rar.SetOnProgress(
      [&](TRAR* sender, const std::u16string&, uint64_t, uint64_t, uint64_t, uint64_t) { sender->Abort(); });
  Pass pass;
  pass.steps = {StepFor(FileEntry("a")), StepFor(FileEntry("b"))};
  Pass extraction = pass;
  extraction.steps[0].duringProcess = {{UCM_PROCESSDATA, 50, ""}};
  extraction.steps[0].processResult = ERAR_UNKNOWN;
  Script script;
  script.passes = {pass, extraction};
  EXPECT_FALSE(ListAndExtract(script));
  // 21 is ERAR_UNKNOWN, the code set for "a" above. An extraction reports with roListFiles too;
  // the abort adds no second error of its own.
  EXPECT_EQ(errors, (std::vector<ErrorCall>{{21, roListFiles}}));
  EXPECT_EQ(ExtractionProcesses(), 1u);
}

TEST_F(Callback, OtherMessagesAreAnsweredWithZeroUnlessAborted) {
  ListAndExtract(WithCallbacks(true, {{7, 0, ""}}));
  EXPECT_EQ(Only().result, 0);
  // The second argument is the user data through which the static callback finds its component.
  // Calling it directly checks the answer outside any pass, where Abort() still has to take
  // effect.
  EXPECT_EQ(TRAR::UnrarCallback(7, reinterpret_cast<intptr_t>(&rar), 0, 0), 0);
  rar.Abort();
  EXPECT_EQ(TRAR::UnrarCallback(7, reinterpret_cast<intptr_t>(&rar), 0, 0), -1);
}

// The exception must not travel through the engine's own frames. The callback answers -1 instead,
// the engine returns, the archive is closed, and only then does Extract throw the handler's
// exception to its caller.
TEST_F(Callback, HandlerFailureDuringExtractionIsRethrownAfterClosing) {
  int calls = 0;
  rar.SetOnProgress([&](TRAR*, const std::u16string&, uint64_t, uint64_t, uint64_t, uint64_t) {
    ++calls;
    throw std::runtime_error("progress handler failed");
  });
  Pass pass;
  pass.steps = {StepFor(FileEntry("a")), StepFor(FileEntry("b"))};
  Pass extraction = pass;
  extraction.steps[0].duringProcess = {{UCM_PROCESSDATA, 50, ""}};
  Script script;
  script.passes = {pass, extraction};
  EXPECT_THROW(ListAndExtract(script), std::runtime_error);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Only().result, -1);
  // The last log entry being the close shows that the handle was released before the exception
  // came out.
  EXPECT_EQ(Record().log.back(), "close");
  EXPECT_EQ(ExtractionProcesses(), 1u);
  // The component is usable again afterwards.
  rar.SetOnProgress(nullptr);
  EXPECT_TRUE(rar.Extract((dir.path() / "out").string(), true, nullptr));
}

}  // namespace
}  // namespace archive_test
