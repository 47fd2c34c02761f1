// Test fixture: a TRAR bound to the scripted engine, an existing archive file
// for it to name, and the OnError calls it made.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "RAR.hpp"
#include "scripted_engine/script.hpp"
#include "support/temp_dir.hpp"

namespace archive_test {

// The scripted engine file, opened a second time by the test so its script
// and record can be reached; the component's own load shares its state.
class ScriptedEngine {
 public:
  explicit ScriptedEngine(const char* Path);
  ~ScriptedEngine();
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  void Play(const scripted::Script& Script) const { load_(&Script); }
  const scripted::Record& Record() const { return *record_(); }

 private:
  void* handle_ = nullptr;
  ScriptedEngineLoadFn load_ = nullptr;
  ScriptedEngineRecordFn record_ = nullptr;
};

using ErrorCall = std::pair<int, TRAROperation>;

scripted::Entry FileEntry(const std::string& Name, uint64_t UnpSize = 100, uint64_t PackSize = 60);
scripted::Step StepFor(const scripted::Entry& Entry);
scripted::Script OnePass(scripted::Pass Pass);
// Every pass replays the same entries.
scripted::Script Entries(const std::vector<scripted::Entry>& List);

class ComponentTest : public ::testing::Test {
 protected:
  explicit ComponentTest(const char* EnginePath = SCRIPTED_ENGINE_PATH);
  void TearDown() override;

  // Plays the script and lists the archive.
  bool Open(const scripted::Script& Script);
  const scripted::Record& Record() const { return engine.Record(); }
  std::string ArchivePath() const { return archive; }

  vellumox::testing::TempDir dir;
  std::string archive;
  ScriptedEngine engine;
  TRAR rar;
  std::vector<ErrorCall> errors;
};

}  // namespace archive_test
