// The Extract button's run against a scripted engine: the checks, the
// question, busy and idle, progress, password, Abort and the outcome.
#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "TextCodec.hpp"
#include "scripted_engine_control.hpp"
#include "window_fixture.hpp"

namespace app_test {
namespace {

using scripted::CallbackCall;
using scripted::Entry;
using scripted::Pass;
using scripted::Script;
using scripted::Step;

// Plays prepared listing and extraction passes to the form, then compares what the user is shown
// with what the engine was asked to do. The engine control supplies the passes and records opens,
// processed entries and callbacks, while the fixture's script object gathers messages, questions
// and opened folders and supplies the answers. A run takes place inside the mouse click, so
// fields, answers and hooks must be set before it. Whatever has to happen during a run is posted
// from the progress bar's signal. The last tests check the notice handler and IsFolderEmpty
// without the fixture.
const QString kMultiVolumeHint =
    "Failed to open file. (This archive may be have multi-volumes, you need to put all volumes in the same folder "
    "before starting extraction.)";

// Packed and unpacked size are set equal, so a test names one size and the progress total follows
// from it: 5 and 3 for the two usual entries give 8.
Entry fileEntry(const std::string& name, uint64_t size) {
  Entry e;
  e.name = name;
  e.nameW = vellumox::ansiToWide(name);
  e.unpSize = size;
  e.packSize = size;
  return e;
}

CallbackCall processed(intptr_t Bytes) { return {UCM_PROCESSDATA, Bytes, {}}; }
CallbackCall passwordAsked() { return {UCM_NEEDPASSWORD, 128, {}}; }

// A listing pass and an extraction pass over the same entries; each entry
// reports its chunks of processed data while it is extracted.
Script listThenExtract(const std::vector<std::pair<Entry, std::vector<CallbackCall>>>& entries) {
  // The order of the two passes matters: the form lists the archive first and extracts second, so
  // passes[0] is the listing and passes[1] the extraction wherever a test edits a script.
  Pass listing, extraction;
  for (const auto& [entry, calls] : entries) {
    Step step;
    step.entry = entry;
    // The step is copied into the listing before its calls are filled in, so listing reports no
    // data. Filling them in first would make the listing pass send progress as well.
    listing.steps.push_back(step);
    step.duringProcess = calls;
    extraction.steps.push_back(step);
  }
  Script script;
  script.passes = {listing, extraction};
  return script;
}

// Starts each test with a visible form bound to the scripted engine and an archive file on disk.
// The output folder is only named, not created, so by default no overwrite question comes up.
class Run : public WindowTest {
 protected:
  Run() : archive(dir.path() / "set.rar"), output(dir.path() / "out") {
    // The form checks that the archive exists before it turns to the engine, so a real file is
    // needed although its content comes from the script.
    writeFile(archive);
    makeForm();
    window().component().SetDllName(SCRIPTED_ENGINE_PATH);
    engine.play(Script{});
    window().show();
  }

  void setFields(const QString& archiveName, const QString& outputName) {
    control<QLineEdit>("RARFileEdit")->setText(archiveName);
    control<QLineEdit>("OutputFolderEdit")->setText(outputName);
  }
  // Loads the script and clicks the button. The click returns when the run is over, so callers can
  // check the outcome on the next line. It plays into the fixture's own engine, so tests that bind
  // another library click the button themselves.
  void extract(const Script& engineScript) {
    engine.play(engineScript);
    QTest::mouseClick(control("ExtractButton"), Qt::LeftButton);
  }
  // Runs Action once, from the event loop, when the bar first moves: that is
  // inside the first progress report, while the run is busy.
  void onFirstProgress(std::function<void()> action) {
    auto* bar = control<QProgressBar>("ProgressBar");
    // The connection outlives the run, so the done flag, kept in the mutable lambda, stops the
    // action from being posted again at later positions or in a later run. The value 0 is skipped
    // because the bar also signals when it is reset.
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [bar, action, done = false](int value) mutable {
      if (done || value == 0) return;
      done = true;
      // Queued, so the action runs when the form next takes events and not inside the signal. That
      // is the path a real click during a run would take.
      QMetaObject::invokeMethod(bar, action, Qt::QueuedConnection);
    });
  }
  std::vector<QString> messageTexts() const {
    std::vector<QString> texts;
    for (const ShownMessage& m : script.messages) texts.push_back(m.text);
    return texts;
  }
  // Counts the extraction passes that were started; opens for listing have another mode and are
  // left out. Zero therefore means the run ended before extraction began.
  size_t extractionOpens() const {
    size_t count = 0;
    for (const auto& open : engine.record().opens) count += open.mode == RAR_OM_EXTRACT;
    return count;
  }

  ScriptedEngineControl engine{SCRIPTED_ENGINE_PATH};
  std::filesystem::path archive;
  std::filesystem::path output;
  // The usual script: 8 bytes in two entries, with the first entry's 5 bytes reported as 1, 2 and
  // 2, and the second's 3 bytes at once.
  const Script twoFiles = listThenExtract(
      {{fileEntry("a.txt", 5), {processed(1), processed(2), processed(2)}}, {fileEntry("b.txt", 3), {processed(3)}}});
};

TEST_F(Run, MissingArchiveIsReportedBeforeAnythingElse) {
  // An empty name, a name of blanks, a path that does not exist and a path that is a folder are
  // all treated alike.
  for (const QString& name : {QString(), QString(" \t "), qpath(dir.path() / "gone.rar"), qpath(dir.path())}) {
    SCOPED_TRACE(name.toStdString());
    // Messages pile up over runs, so they are cleared for the count of one to apply to this case
    // alone.
    script.messages.clear();
    setFields(name, qpath(output));
    extract(twoFiles);
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, "RAR file do not exists.");
    EXPECT_EQ(script.messages[0].caption, "Error");
    EXPECT_EQ(script.messages[0].icon, vellumox::MessageIcon::Error);
    EXPECT_TRUE(engine.record().opens.empty());
  }
}

// The hint depends on the lower-case letters "part" anywhere in the path: "my.partial.rar" and the
// folder "x.part2" both bring it, while "SET.PART1.rar" does not. The temporary folder's own path
// must therefore not contain these letters, or the plain cases would get the hint too.
TEST_F(Run, ArchiveThatFailsToOpenGetsTheHintWhenItsNameHoldsPart) {
  const std::vector<std::pair<std::filesystem::path, QString>> cases = {
      {dir.path() / "set.rar", "Failed to open file."},       {dir.path() / "set.part1.rar", kMultiVolumeHint},
      {dir.path() / "my.partial.rar", kMultiVolumeHint},      {dir.path() / "x.part2" / "a.rar", kMultiVolumeHint},
      {dir.path() / "SET.PART1.rar", "Failed to open file."},
  };
  // One failing pass is enough, since the run stops at the listing and no second open follows.
  Pass failing;
  failing.openFails = true;
  Script script_;
  script_.passes = {failing};
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path.string());
    writeFile(path);
    script.messages.clear();
    setFields(qpath(path), qpath(output));
    extract(script_);
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, message);
    EXPECT_EQ(script.messages[0].caption, "Error");
    EXPECT_EQ(extractionOpens(), 0u);
  }
}

TEST_F(Run, BlanksAroundBothNamesAreRemovedFirst) {
  // Covers space, tab, line feed and carriage return on both sides. The trimmed names are also
  // written back into the fields, which the two checks after the run rely on.
  setFields(" \t" + qpath(archive) + "  ", "\n " + qpath(output) + " \r");
  extract(twoFiles);
  EXPECT_EQ(control<QLineEdit>("RARFileEdit")->text(), qpath(archive));
  EXPECT_EQ(control<QLineEdit>("OutputFolderEdit")->text(), qpath(output));
  ASSERT_FALSE(engine.record().processes.empty());
  // The engine gets the folder with a slash added at the end, although the field shows it without
  // one.
  EXPECT_EQ(engine.record().processes.back().destPath, output.string() + "/");
}

// The order is observed from inside the message: while it is shown, Abort is enabled, Close is
// disabled, the bar stands at 100 and no folder has been opened yet.
TEST_F(Run, SuccessIsReportedThenTheFolderOpensAndOnlyThenTheWindowIsIdle) {
  setFields(qpath(archive), qpath(output));
  bool busyWhenShown = false;
  int barWhenShown = -1;
  // The states are copied into locals here because they are gone when the click returns: by then
  // the form is idle and the bar is at 0.
  script.onMessage = [&](const ShownMessage&) {
    busyWhenShown = control("AbortButton")->isEnabled() && !control("CloseButton")->isEnabled();
    barWhenShown = control<QProgressBar>("ProgressBar")->value();
    EXPECT_TRUE(script.opened.empty()) << "the folder opened before the message";
  };
  extract(twoFiles);

  ASSERT_EQ(script.messages.size(), 1u);
  EXPECT_EQ(script.messages[0].text, "The extraction is completed.");
  EXPECT_EQ(script.messages[0].caption, "Information");
  EXPECT_EQ(script.messages[0].icon, vellumox::MessageIcon::Information);
  EXPECT_TRUE(busyWhenShown);
  EXPECT_EQ(barWhenShown, 100);
  ASSERT_EQ(script.opened.size(), 1u);
  EXPECT_EQ(script.opened[0], QUrl::fromLocalFile(qpath(output)));
  // Idle again, bar back at 0.
  EXPECT_TRUE(control("CloseButton")->isEnabled());
  EXPECT_FALSE(control("AbortButton")->isEnabled());
  EXPECT_EQ(control<QProgressBar>("ProgressBar")->value(), 0);
  EXPECT_EQ(extractionOpens(), 1u);
}

// The box is read at the end of the run and not at its start, so unchecking it at the first report
// still keeps the folder closed.
TEST_F(Run, UncheckedBoxKeepsTheFolderClosedAlsoWhenUncheckedDuringTheRun) {
  setFields(qpath(archive), qpath(output));
  control<QCheckBox>("OutputFolderCheckBox")->setChecked(false);
  extract(twoFiles);
  EXPECT_EQ(messageTexts(), std::vector<QString>{"The extraction is completed."});
  EXPECT_TRUE(script.opened.empty());

  // The box has to be checked again before the second run, because the click made during that run
  // toggles it.
  control<QCheckBox>("OutputFolderCheckBox")->setChecked(true);
  onFirstProgress([this] { QTest::mouseClick(control("OutputFolderCheckBox"), Qt::LeftButton); });
  extract(twoFiles);
  EXPECT_FALSE(control<QCheckBox>("OutputFolderCheckBox")->isChecked());
  EXPECT_TRUE(script.opened.empty());
}

TEST_F(Run, FailedExtractionIsReportedAndNothingOpens) {
  // A copy is changed, since twoFiles is const and its listing pass is still wanted as it is. Only
  // the first entry's extraction fails, so the archive opens and lists normally.
  Script failing = twoFiles;
  failing.passes[1].steps[0].processResult = ERAR_BAD_DATA;
  setFields(qpath(archive), qpath(output));
  extract(failing);
  ASSERT_EQ(script.messages.size(), 1u);
  EXPECT_EQ(script.messages[0].text, "Failed to extract file.");
  EXPECT_EQ(script.messages[0].caption, "Error");
  EXPECT_EQ(script.messages[0].icon, vellumox::MessageIcon::Error);
  EXPECT_TRUE(script.opened.empty());
  EXPECT_TRUE(control("ExtractButton")->isEnabled());
}

// Positions are rounded half to even: after 5 of 8 bytes the exact value is 62.5, which gives 62,
// just as 12.5 gives 12 but 37.5 gives 38. The closing 0 is the reset to idle.
TEST_F(Run, ProgressFollowsTheBytesDone) {
  // 8 bytes in all, reported as 1, 2, 2, 3: 12.5 rounds to 12, 37.5 to 38.
  std::vector<int> positions;
  auto* bar = control<QProgressBar>("ProgressBar");
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) { positions.push_back(value); });
  setFields(qpath(archive), qpath(output));
  extract(twoFiles);
  EXPECT_EQ(positions, (std::vector<int>{12, 38, 62, 100, 0}));
}

// With a total of 0 bytes there is no percentage to compute, and the bar must not move. Since
// QProgressBar signals changes only, both the report of 0 bytes and the reset at the end leave the
// list empty.
TEST_F(Run, EmptyArchiveKeepsTheBarAtZero) {
  std::vector<int> positions;
  auto* bar = control<QProgressBar>("ProgressBar");
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) { positions.push_back(value); });
  setFields(qpath(archive), qpath(output));
  extract(listThenExtract({{fileEntry("empty.txt", 0), {processed(0)}}}));
  EXPECT_TRUE(positions.empty());
  EXPECT_EQ(messageTexts(), std::vector<QString>{"The extraction is completed."});
}

TEST_F(Run, AbortDuringTheRunStopsItAndReportsFailure) {
  setFields(qpath(archive), qpath(output));
  // The click is handled during the report of the first byte, at position 12, while "a.txt" is
  // still being extracted.
  onFirstProgress([this] { QTest::mouseClick(control("AbortButton"), Qt::LeftButton); });
  extract(twoFiles);
  EXPECT_EQ(messageTexts(), std::vector<QString>{"Failed to extract file."});
  EXPECT_EQ(script.messages[0].details, "Stopped before the end; the files already extracted are kept.");
  EXPECT_TRUE(script.opened.empty());
  // The second entry was never handed to the engine.
  for (const auto& process : engine.record().processes) {
    if (process.operation == RAR_EXTRACT) {
      EXPECT_EQ(process.entry, "a.txt");
    }
  }
  EXPECT_TRUE(control("ExtractButton")->isEnabled());
}

// Events are taken at the first report and then once per interval, so a run
// whose reports come faster still sees a click made late in it, at the first
// report due; the bar is drawn then too, and at its last position before the
// outcome is shown.
class LongRun : public Run {
 protected:
  // 97 one-byte reports, then a second entry of 3: the position is the count of bytes done.
  LongRun()
      : longRun(listThenExtract({{fileEntry("long.bin", 97), std::vector<CallbackCall>(97, processed(1))},
                                 {fileEntry("after.txt", 3), {processed(3)}}})) {
    bar = control<QProgressBar>("ProgressBar");
    // The base constructor has already made the form, so the bar exists here. The filter is a
    // member of this class and goes before the form does; Qt drops a destroyed filter object by
    // itself.
    bar->installEventFilter(&paints);
    setFields(qpath(archive), qpath(output));
  }
  // At position At, Action is posted and the run waits out the interval, so
  // that this report takes pending events.
  void atPosition(int At, std::function<void()> action) {
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [this, At, action](int value) {
      if (value != At) return;
      QMetaObject::invokeMethod(bar, action, Qt::QueuedConnection);
      std::this_thread::sleep_for(TExtractForm::kProgressPumpInterval + std::chrono::milliseconds(5));
    });
  }
  // Counts data reports only, since the record holds password requests as well.
  size_t reportsAnswered() const {
    return std::count_if(engine.record().callbacks.begin(), engine.record().callbacks.end(),
                         [](const auto& call) { return call.msg == UCM_PROCESSDATA; });
  }

  // The bar's position at each of its paints.
  struct PaintLog : QObject {
    std::vector<int> positions;
    // Returning false lets the paint go on to the bar. The filter runs before the bar paints, so
    // the value noted is the one about to be drawn.
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) positions.push_back(static_cast<QProgressBar*>(watched)->value());
      return false;
    }
  } paints;
  QProgressBar* bar = nullptr;
  const Script longRun;
};

TEST_F(LongRun, AbortClickedLateInTheRunIsHonoured) {
  atPosition(60, [this] { QTest::mouseClick(control("AbortButton"), Qt::LeftButton); });
  extract(longRun);
  EXPECT_EQ(messageTexts(), std::vector<QString>{"Failed to extract file."});
  EXPECT_EQ(script.messages[0].details, "Stopped before the end; the files already extracted are kept.");
  // Exactly 60 shows that the click took effect in the very report that handled it. One more
  // report would mean that the stop came a step late.
  EXPECT_EQ(reportsAnswered(), 60u);
  for (const auto& process : engine.record().processes) {
    if (process.operation == RAR_EXTRACT) {
      EXPECT_NE(process.entry, "after.txt");
    }
  }
}

TEST_F(LongRun, BarIsDrawnAlongTheRunAndAtItsLastPositionBeforeTheOutcome) {
  // The empty action is deliberate: the call is needed for its wait, which makes the report at 40
  // take events and so lets the pending paint through.
  atPosition(40, [] {});
  std::vector<int> paintedWhenShown;
  // The log is copied when the message appears, because the bar is reset to 0 afterwards and later
  // paints would hide which position was drawn last before the outcome.
  script.onMessage = [&](const ShownMessage&) { paintedWhenShown = paints.positions; };
  extract(longRun);
  EXPECT_EQ(messageTexts(), std::vector<QString>{"The extraction is completed."});
  EXPECT_NE(std::find(paintedWhenShown.begin(), paintedWhenShown.end(), 40), paintedWhenShown.end());
  ASSERT_FALSE(paintedWhenShown.empty());
  EXPECT_EQ(paintedWhenShown.back(), 100);
}

TEST_F(LongRun, AClickAfterTheLastPassCountsBeforeTheOutcome) {
  // Events are taken at position 97; the click comes with the last report,
  // too soon after that pass for another.
  atPosition(97, [] {});
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [this](int value) {
    if (value != 100) return;
    QMetaObject::invokeMethod(
        bar, [this] { QTest::mouseClick(control("OutputFolderCheckBox"), Qt::LeftButton); }, Qt::QueuedConnection);
  });
  extract(longRun);
  EXPECT_EQ(messageTexts(), std::vector<QString>{"The extraction is completed."});
  EXPECT_FALSE(control<QCheckBox>("OutputFolderCheckBox")->isChecked());
  EXPECT_TRUE(script.opened.empty()) << "the folder was opened although unchecked before the outcome";
}

// The window is still visible after the run, so the refused request is not kept and carried out
// once the form is idle.
TEST_F(Run, CloseRequestDuringTheRunIsRefusedAndForgotten) {
  setFields(qpath(archive), qpath(output));
  onFirstProgress([this] { window().close(); });
  extract(twoFiles);
  EXPECT_EQ(messageTexts(), std::vector<QString>{"The extraction is completed."});
  EXPECT_TRUE(window().isVisible());
}

// The names are taken when the run starts. The drop puts "other.rar" and the folder "other/" into
// the fields, yet both the engine's destination and the folder opened at the end are still the
// earlier ones.
TEST_F(Run, DropDuringTheRunChangesTheFieldsButNotTheRun) {
  const auto other = dir.path() / "other.rar";
  writeFile(other);
  setFields(qpath(archive), qpath(output));
  onFirstProgress([this, other] { drop({QUrl::fromLocalFile(qpath(other))}); });
  extract(twoFiles);
  EXPECT_EQ(control<QLineEdit>("RARFileEdit")->text(), qpath(other));
  EXPECT_EQ(control<QLineEdit>("OutputFolderEdit")->text(), qpath(dir.path() / "other") + "/");
  EXPECT_EQ(engine.record().processes.back().destPath, output.string() + "/");
  ASSERT_EQ(script.opened.size(), 1u);
  EXPECT_EQ(script.opened[0], QUrl::fromLocalFile(qpath(output)));
}

TEST_F(Run, FolderHoldingFilesIsOverwrittenOnlyAfterYes) {
  writeFile(output / "old.txt");
  setFields(qpath(archive), qpath(output));
  const QString question = "The output folder \"" + qpath(output) + "\" is not empty, do you want to overwrite it?";

  // Answering no ends the run quietly: no extraction, no message, and the button is ready again.
  script.answers = {false};
  extract(twoFiles);
  ASSERT_EQ(script.questions.size(), 1u);
  EXPECT_EQ(script.questions[0], question);
  EXPECT_EQ(script.questionCaptions[0], "Confirm");
  EXPECT_EQ(extractionOpens(), 0u);
  EXPECT_TRUE(script.messages.empty());
  EXPECT_TRUE(control("ExtractButton")->isEnabled());

  script.answers = {true};
  extract(twoFiles);
  // Questions are not cleared between the runs, so 2 means one question for each of them.
  EXPECT_EQ(script.questions.size(), 2u);
  EXPECT_EQ(extractionOpens(), 1u);
  EXPECT_EQ(messageTexts(), std::vector<QString>{"The extraction is completed."});
}

TEST_F(Run, NoQuestionForAnEmptyOrMissingFolder) {
  std::filesystem::create_directories(output);
  // One folder exists but is empty, the other is missing together with its parent. Neither holds
  // anything that could be overwritten.
  for (const auto& folder : {output, dir.path() / "new" / "deeper"}) {
    SCOPED_TRACE(folder.string());
    script.messages.clear();
    setFields(qpath(archive), qpath(folder));
    extract(twoFiles);
    EXPECT_TRUE(script.questions.empty());
    EXPECT_EQ(engine.record().processes.back().destPath, folder.string() + "/");
    EXPECT_EQ(messageTexts(), std::vector<QString>{"The extraction is completed."});
  }
}

TEST_F(Run, EmptyOutputFolderIsRefusedWithAMessage) {
  // A single blank is used because it passes for text until it is trimmed; the check has to come
  // after the trimming.
  setFields(qpath(archive), QString(" "));
  extract(twoFiles);
  EXPECT_EQ(messageTexts(), std::vector<QString>{"Please enter an output folder."});
  EXPECT_EQ(extractionOpens(), 0u);
}

TEST_F(Run, PasswordIsHandedAsTypedOnlyWhileTheBoxIsChecked) {
  Script asking = twoFiles;
  // The request goes in front of the data reports, so the engine asks once for each entry before
  // it reports any byte, which gives two answers per run.
  asking.passes[1].steps[0].duringProcess.insert(asking.passes[1].steps[0].duringProcess.begin(), passwordAsked());
  asking.passes[1].steps[1].duringProcess.insert(asking.passes[1].steps[1].duringProcess.begin(), passwordAsked());
  setFields(qpath(archive), qpath(output));
  // The outer blanks and the non-ASCII letter must arrive unchanged. Unlike the two names, the
  // password is not trimmed.
  control<QLineEdit>("PasswordEdit")->setText(" pass wörd ");

  const auto passwordsGiven = [this] {
    std::vector<std::string> given;
    for (const auto& call : engine.record().callbacks)
      if (call.msg == UCM_NEEDPASSWORD) given.push_back(call.buffer);
    return given;
  };
  extract(asking);
  // With the box unchecked the typed text is held back and both requests are answered with an
  // empty password.
  EXPECT_EQ(passwordsGiven(), (std::vector<std::string>{"", ""}));

  QTest::mouseClick(control("PasswordCheckBox"), Qt::LeftButton);
  extract(asking);
  // Just two entries are expected, so the answers of the first run must be gone from the record
  // when the second script is played.
  EXPECT_EQ(passwordsGiven(), (std::vector<std::string>{" pass wörd ", " pass wörd "}));
}

// Exceptions from two places must end in an error message and an idle form: one thrown through the
// component in mid-extraction, one thrown by the question. The folder holds a file so that both
// runs ask.
TEST_F(Run, AFailureEscapingAHandlerIsShownAndTheWindowGoesOn) {
  writeFile(output / "old.txt");
  setFields(qpath(archive), qpath(output));
  script.answers = {true, true};

  // Inside the component, while the archive is open: the handle is closed.
  window().component().SetOnProgress(
      [](TRAR*, const std::u16string&, uint64_t, uint64_t, uint64_t, uint64_t) { throw std::bad_alloc(); });
  extract(twoFiles);
  // Outside it: the question fails before anything starts.
  script.onQuestion = [] { throw std::runtime_error("the question could not be shown"); };
  extract(twoFiles);

  ASSERT_EQ(script.messages.size(), 2u);
  // The first text is the form's own wording for std::bad_alloc; the second is the exception's
  // text passed on as it is.
  EXPECT_EQ(script.messages[0].text, "There is not enough memory to go on.");
  EXPECT_EQ(script.messages[1].text, "the question could not be shown");
  for (const ShownMessage& m : script.messages) {
    EXPECT_EQ(m.caption, "Error");
    EXPECT_EQ(m.icon, vellumox::MessageIcon::Error);
  }
  // Zero open handles shows that the archive was closed although the exception left the extraction
  // halfway.
  EXPECT_EQ(engine.record().openHandles, 0);
  EXPECT_TRUE(control("ExtractButton")->isEnabled());
  EXPECT_FALSE(control("AbortButton")->isEnabled());
  EXPECT_EQ(control<QProgressBar>("ProgressBar")->value(), 0);

  // And the next run works.
  script.onQuestion = nullptr;
  script.messages.clear();
  // A new form is needed because the throwing progress handler is still set on the component of
  // the old one. The new form starts without the engine name and the fields, so they are set
  // again.
  makeForm();
  window().component().SetDllName(SCRIPTED_ENGINE_PATH);
  setFields(qpath(archive), qpath(output));
  script.answers = {true};
  extract(twoFiles);
  EXPECT_EQ(messageTexts(), std::vector<QString>{"The extraction is completed."});
}

// The specified message stays the text; the reason, from an engine that
// offers the details extension, comes under it.
struct ReasonCase {
  const char* name;
  std::function<void(Script&)> prepare;
  const char* text;
  const char* details;
};

// Leaves the system's own text empty; a case that needs it sets it afterwards.
scripted::Reason reason(unsigned kind, const std::string& entry = {}, const std::string& detail = {},
                        unsigned volume = 0) {
  scripted::Reason r;
  r.kind = kind;
  r.entry = entry;
  r.detail = detail;
  r.volume = volume;
  return r;
}

TEST_F(Run, TheReasonComesUnderTheMessage) {
  const std::vector<ReasonCase> cases = {
      {"wrong password",
       [](Script& s) {
         s.passes[1].steps[0].processResult = ERAR_BAD_DATA;
         s.passes[1].steps[0].processReason = reason(RAR_REASON_WRONG_PASSWORD, "a.txt");
       },
       "Failed to extract file.", "\"a.txt\": the password is wrong."},
      {"volume missing while listing",
       [](Script& s) {
         s.passes[0].steps[1].readResult = ERAR_EOPEN;
         // The engine gives the full path, but the user is shown the file name alone:
         // "/dl/set.part2.rar" becomes "set.part2.rar", next to the volume number 2.
         s.passes[0].steps[1].readReason = reason(RAR_REASON_VOLUME_MISSING, "", "/dl/set.part2.rar", 2);
       },
       "Failed to open file.", "Volume 2 (set.part2.rar) is missing. Put all volumes in the same folder."},
      {"volume missing while extracting",
       [](Script& s) {
         s.passes[1].steps[1].processResult = ERAR_EOPEN;
         s.passes[1].steps[1].processReason = reason(RAR_REASON_VOLUME_MISSING, "b.txt", "/dl/set.part2.rar", 2);
       },
       "Failed to extract file.", "Volume 2 (set.part2.rar) is missing. Put all volumes in the same folder."},
      {"disk full, with the system's text",
       [](Script& s) {
         s.passes[1].steps[0].processResult = ERAR_EWRITE;
         scripted::Reason full = reason(RAR_REASON_DISK_FULL, "a.txt");
         // When the engine supplies a text, it is shown after the entry's name with a full stop
         // added, in place of a sentence made from the kind.
         full.text = "disk full while writing: No space left on device";
         s.passes[1].steps[0].processReason = full;
       },
       "Failed to extract file.", "\"a.txt\": disk full while writing: No space left on device."},
      {"link refused, the rest extracted",
       [](Script& s) { s.passes[1].steps[0].notices = {reason(RAR_REASON_LINK_OUTSIDE, "top_link", "../elsewhere")}; },
       "The extraction is completed.",
       "\"top_link\": link not created: it points outside the output folder (to \"../elsewhere\")."},
  };
  window().component().SetDllName(SCRIPTED_ENGINE_DETAILS_PATH);
  // This library keeps its own script and record, so it needs its own control. Playing through the
  // fixture's engine would not reach it.
  ScriptedEngineControl details{SCRIPTED_ENGINE_DETAILS_PATH};
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.name);
    script.messages.clear();
    // Clears whatever an earlier case left there, so that no overwrite question gets in the way.
    std::filesystem::remove_all(output);
    Script played = twoFiles;
    c.prepare(played);
    details.play(played);
    setFields(qpath(archive), qpath(output));
    QTest::mouseClick(control("ExtractButton"), Qt::LeftButton);
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].text, c.text);
    EXPECT_EQ(script.messages[0].details, c.details);
  }
}

TEST_F(Run, TooOldEngineNoticeReachesTheWindowsDialogs) {
  makeForm();
  window().component().SetDllName(SCRIPTED_ENGINE_OLD_PATH);
  setFields(qpath(archive), qpath(output));
  QTest::mouseClick(control("ExtractButton"), Qt::LeftButton);
  // The notice arrives through the form's dialogs and not as a message. Only the start of its text
  // is compared, since the file name after it depends on the build.
  ASSERT_EQ(script.notices.size(), 1u);
  EXPECT_EQ(script.notices[0].first, "error");
  EXPECT_TRUE(script.notices[0].second.startsWith("please download the newest "))
      << script.notices[0].second.toStdString();
}

// Handlers form a chain: the form puts its own in place of the one set here and brings that one
// back when destroyed. The text shown while it is open must reach the dialogs alone, the later one
// the earlier handler alone.
TEST(Notices, GoBackToTheEarlierHandlerWhenTheWindowGoes) {
  std::vector<std::string> earlier;
  vellumox::NoticeHandler previous =
      vellumox::setNoticeHandler([&](const std::string&, const std::string& Text) { earlier.push_back(Text); });
  // Declared outside the block because the form's dialogs write into it and it is read after the
  // form is gone.
  State script;
  {
    TExtractForm form(std::make_unique<ScriptedDialogs>(script), {});
    vellumox::showNotice("error", "while open");
  }
  vellumox::showNotice("error", "after");
  // The handler set above refers to a local vector, so it has to be removed before the test
  // returns.
  vellumox::setNoticeHandler(std::move(previous));
  ASSERT_EQ(script.notices.size(), 1u);
  EXPECT_EQ(script.notices[0].second, "while open");
  EXPECT_EQ(earlier, std::vector<std::string>{"after"});
}

struct FolderCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> prepare;
  bool empty;
};

// A missing folder gives false just like a full one, so false alone does not prove that there is
// something to overwrite. Hidden files and empty subfolders count as entries.
TEST(IsFolderEmpty, EmptyExactlyWhenItHoldsNoEntry) {
  const std::vector<FolderCase> cases = {
      {"empty", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }, true},
      {"one file", [](const std::filesystem::path& p) { writeFile(p / "a"); }, false},
      {"two files",
       [](const std::filesystem::path& p) {
         writeFile(p / "a");
         writeFile(p / "b");
       },
       false},
      {"hidden file", [](const std::filesystem::path& p) { writeFile(p / ".a"); }, false},
      {"empty subfolder", [](const std::filesystem::path& p) { std::filesystem::create_directories(p / "sub"); },
       false},
      {"missing", [](const std::filesystem::path&) {}, false},
  };
  vellumox::testing::TempDir dir;
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir.path() / c.name;
    c.prepare(folder);
    EXPECT_EQ(IsFolderEmpty(qpath(folder)), c.empty);
    // The output field may end in a slash, as it does after a drop, and that must not change the
    // answer.
    EXPECT_EQ(IsFolderEmpty(qpath(folder) + "/"), c.empty);
  }
}

}  // namespace
}  // namespace app_test
