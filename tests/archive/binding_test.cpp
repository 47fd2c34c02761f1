// Binding the engine at run time, the version notice, and error reporting.
#include <dlfcn.h>

#include <fstream>
#include <memory>

#include "Notice.hpp"
#include "RAR_DLL.hpp"
#include "TextCodec.hpp"
#include "scripted_fixture.hpp"

namespace archive_test {
namespace {

// Checks how TRAR loads, shares and releases an engine library, what it reports when that fails,
// and how error codes turn into an abort. The tests look at three sides: whether the library is
// resident in the process, what the scripted engine recorded, and which errors or notices were
// raised. The bound entry points and the notice handler are shared by the whole process, so each
// test has to leave them as it found them.
bool IsResident(const char* Path) {
  // RTLD_NOLOAD makes this a pure query: it yields a handle only if the library is already in the
  // process and loads nothing itself.
  void* handle = dlopen(Path, RTLD_NOW | RTLD_NOLOAD);
  // A successful query adds a reference. Without this release the probe itself would keep the
  // library resident and spoil later checks.
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Captures notices for the life of the object.
class NoticeCapture {
 public:
  NoticeCapture()
      : previous_(vellumox::setNoticeHandler([this](const std::string& caption, const std::string& text) {
          notices.push_back({caption, text});
        })) {}
  ~NoticeCapture() { vellumox::setNoticeHandler(previous_); }
  // Declared before previous_, so the list is already built when the constructor installs the
  // handler that fills it.
  std::vector<std::pair<std::string, std::string>> notices;

 private:
  vellumox::NoticeHandler previous_;
};

TEST(Binding, NewComponentHasDefaultsAndLoadsNothing) {
  TRAR rar;
  EXPECT_EQ(rar.DllName(), EXPECTED_ENGINE_FILE);
  EXPECT_EQ(std::string(DefaultDllName), EXPECTED_ENGINE_FILE);
  EXPECT_EQ(TRAR::Version(), "1.2");
  EXPECT_FALSE(rar.ReadMultiVolumeToEnd());
  EXPECT_FALSE(rar.IsDllLoaded());
  EXPECT_FALSE(rar.ArchiveInformation().Opened());
}

TEST(Binding, LoadsByFullPathOrBareNameBesideTheProgramAndReleasesOnDestroy) {
  for (const char* name : {SCRIPTED_ENGINE_PATH, SCRIPTED_ENGINE_FILE}) {
    SCOPED_TRACE(name);
    // Without this check, a library left over from an earlier test would make the later residence
    // checks meaningless. The full path is queried for the bare name as well, which shows that
    // both names lead to the same file.
    ASSERT_FALSE(IsResident(SCRIPTED_ENGINE_PATH));
    {
      TRAR rar;
      rar.SetDllName(name);
      rar.LoadDll();
      EXPECT_TRUE(rar.IsDllLoaded());
      EXPECT_TRUE(DllLoaded);
      EXPECT_TRUE(IsResident(SCRIPTED_ENGINE_PATH));
    }
    EXPECT_FALSE(IsResident(SCRIPTED_ENGINE_PATH));
  }
}

TEST(Binding, MissingEngineIsReportedAsCantOpen) {
  TRAR rar;
  rar.SetDllName("libno-such-engine.so");
  std::vector<ErrorCall> errors;
  rar.SetOnError([&](TRAR*, int32_t code, TRAROperation op) { errors.emplace_back(code, op); });
  EXPECT_FALSE(rar.OpenArchive(u"/nonexistent.rar"));
  EXPECT_FALSE(rar.IsDllLoaded());
  EXPECT_FALSE(rar.ArchiveInformation().Opened());
  // The archive does not exist either, but one single error with roInitArchive shows that the run
  // ended at the engine and did not go on to the file.
  EXPECT_EQ(errors, (std::vector<ErrorCall>{{99, roInitArchive}}));
}

TEST(Binding, EngineMissingAnEntryPointIsReleasedAndLeavesTheBoundOneWorking) {
  ScriptedEngine engine(SCRIPTED_ENGINE_PATH);
  TRAR bound;
  bound.SetDllName(SCRIPTED_ENGINE_PATH);
  bound.LoadDll();
  ASSERT_TRUE(bound.IsDllLoaded());

  // The failing load happens while another component is bound. It must check the new library
  // completely before touching the shared entry points, or the open below would not reach the
  // first engine.
  TRAR rar;
  rar.SetDllName(SCRIPTED_ENGINE_NO_PROCESS_DATA_PATH);
  rar.LoadDll();
  EXPECT_FALSE(rar.IsDllLoaded());
  EXPECT_FALSE(IsResident(SCRIPTED_ENGINE_NO_PROCESS_DATA_PATH));

  // The shared entry points still lead into the engine that is bound.
  vellumox::testing::TempDir dir;
  const std::string archive = (dir.path() / "a.rar").string();
  std::ofstream(archive) << "x";
  engine.Play(Entries({FileEntry("a")}));
  EXPECT_TRUE(bound.OpenArchive(vellumox::ansiToWide(archive)));
  // The open must show up in this engine's record; success alone would not tell which library
  // answered.
  EXPECT_EQ(engine.Record().opens.size(), 1u);
}

TEST(Binding, SecondOpenDoesNotLoadAgain) {
  ScriptedEngine engine(SCRIPTED_ENGINE_PATH);
  vellumox::testing::TempDir dir;
  const std::string archive = (dir.path() / "a.rar").string();
  std::ofstream(archive) << "x";
  TRAR rar;
  rar.SetDllName(SCRIPTED_ENGINE_PATH);
  ASSERT_TRUE(rar.OpenArchive(vellumox::ansiToWide(archive)));
  // A second load would fail on this name, so the open below succeeds only if the engine is kept.
  // The single version query confirms it.
  rar.SetDllName("libno-such-engine.so");  // read only by a load
  ASSERT_TRUE(rar.OpenArchive(vellumox::ansiToWide(archive)));
  EXPECT_EQ(engine.Record().versionQueries, 1);
  EXPECT_EQ(engine.Record().opens.size(), 2u);
}

// The notice names the file that was actually loaded, not the default engine
// name: the reader has to replace that file, and the two differ whenever
// DllName was set (as here).
TEST(Binding, OldEngineRaisesANoticeNamingTheLoadedFileAndStaysInUse) {
  // If both names were equal, the text check below could not tell which one the notice uses.
  ASSERT_STRNE(SCRIPTED_ENGINE_OLD_FILE, DefaultDllName);
  NoticeCapture capture;
  ScriptedEngine engine(SCRIPTED_ENGINE_OLD_PATH);
  vellumox::testing::TempDir dir;
  const std::string archive = (dir.path() / "a.rar").string();
  std::ofstream(archive) << "x";
  TRAR rar;
  rar.SetDllName(SCRIPTED_ENGINE_OLD_PATH);
  engine.Play(Entries({FileEntry("a")}));
  EXPECT_TRUE(rar.OpenArchive(vellumox::ansiToWide(archive)));
  EXPECT_TRUE(rar.IsDllLoaded());
  ASSERT_EQ(capture.notices.size(), 1u);
  EXPECT_EQ(capture.notices[0].first, "error");
  EXPECT_EQ(capture.notices[0].second,
            "please download the newest \"" SCRIPTED_ENGINE_OLD_FILE "\" file. See " EXPECTED_ENGINE_HOMEPAGE);
  EXPECT_EQ(engine.Record().opens.size(), 1u);
}

TEST(Binding, CurrentEngineRaisesNoNotice) {
  NoticeCapture capture;
  ScriptedEngine engine(SCRIPTED_ENGINE_PATH);
  TRAR rar;
  rar.SetDllName(SCRIPTED_ENGINE_PATH);
  rar.LoadDll();
  EXPECT_TRUE(rar.IsDllLoaded());
  EXPECT_TRUE(capture.notices.empty());
}

TEST(Binding, DefaultNoticeGoesToStandardError) {
  // A null handler selects the default output. The earlier handler is kept and put back at the
  // end, as later tests share it.
  const vellumox::NoticeHandler previous = vellumox::setNoticeHandler(nullptr);
  ::testing::internal::CaptureStderr();
  vellumox::showNotice("error", "text");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "error: text\n");
  vellumox::setNoticeHandler(previous);
}

TEST(ReportErrorCodes, AbortingCodesAndForwarding) {
  const int codes[] = {0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 99, -1};
  for (int code : codes) {
    // A new component for each code, because the abort flag set by one code would still be seen
    // when the next is checked.
    TRAR rar;
    std::vector<ErrorCall> errors;
    rar.SetOnError([&](TRAR* sender, int32_t c, TRAROperation op) {
      EXPECT_EQ(sender, &rar);
      errors.emplace_back(c, op);
    });
    rar.ReportError(code, roExtract);
    EXPECT_EQ(errors, (std::vector<ErrorCall>{{code, roExtract}})) << code;
    // The callback answers -1 exactly when the abort flag is set.
    const bool aborts = code == 99 || (code >= 11 && code <= 21 && code != 13);
    EXPECT_EQ(TRAR::UnrarCallback(9, reinterpret_cast<intptr_t>(&rar), 0, 0), aborts ? -1 : 0) << code;
  }
}

// The abort flag must not depend on the handler: code 12 still makes the callback answer -1 when
// nobody listens.
TEST(ReportErrorCodes, WorksWithoutHandler) {
  TRAR rar;
  rar.ReportError(12, roListFiles);
  EXPECT_EQ(TRAR::UnrarCallback(9, reinterpret_cast<intptr_t>(&rar), 0, 0), -1);
}

// No list means no filter. With a list, the whole name must match including case, so neither
// "Docs/readme.txt" nor the shortened "docs/readme" is found.
TEST(NameList, NullListHoldsEveryNameOtherwiseExactMatch) {
  const std::vector<std::u16string> list{u"docs/readme.txt", u"b"};
  EXPECT_TRUE(TRAR::IsNameInList(u"anything", nullptr));
  EXPECT_TRUE(TRAR::IsNameInList(u"docs/readme.txt", &list));
  EXPECT_FALSE(TRAR::IsNameInList(u"Docs/readme.txt", &list));
  EXPECT_FALSE(TRAR::IsNameInList(u"docs/readme", &list));
  EXPECT_FALSE(TRAR::IsNameInList(u"", &list));
}

}  // namespace
}  // namespace archive_test
