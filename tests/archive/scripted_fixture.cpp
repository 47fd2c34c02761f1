/*
 * Loads the scripted engine so a test can reach its controls, builds the scripts it plays, and
 * checks after each test how the component used it. Entries go into steps, steps into a pass and
 * passes into a script. Open must hand the script over before the component lists the archive.
 */
#include "scripted_fixture.hpp"

#include <dlfcn.h>

#include <fstream>
#include <stdexcept>

#include "TextCodec.hpp"

namespace archive_test {

ScriptedEngine::ScriptedEngine(const char* Path) {
  handle_ = dlopen(Path, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load the scripted engine: ") + dlerror());
  load_ = reinterpret_cast<ScriptedEngineLoadFn>(dlsym(handle_, "ScriptedEngineLoad"));
  record_ = reinterpret_cast<ScriptedEngineRecordFn>(dlsym(handle_, "ScriptedEngineRecord"));
  if (load_ == nullptr || record_ == nullptr) throw std::runtime_error("the scripted engine lacks its controls");
  // An empty script is handed over at once, before the test plays its own.
  Play(scripted::Script{});
}

ScriptedEngine::~ScriptedEngine() { dlclose(handle_); }

scripted::Entry FileEntry(const std::string& Name, uint64_t UnpSize, uint64_t PackSize) {
  scripted::Entry e;
  e.name = Name;
  e.nameW = vellumox::ansiToWide(Name);
  e.unpSize = UnpSize;
  e.packSize = PackSize;
  return e;
}

scripted::Step StepFor(const scripted::Entry& Entry) {
  scripted::Step step;
  step.entry = Entry;
  return step;
}

scripted::Script OnePass(scripted::Pass Pass) {
  scripted::Script script;
  script.passes = {std::move(Pass)};
  return script;
}

scripted::Script Entries(const std::vector<scripted::Entry>& List) {
  scripted::Pass pass;
  for (const auto& e : List) pass.steps.push_back(StepFor(e));
  return OnePass(pass);
}

// The archive path is built from dir, so dir must stay declared before archive in the class.
ComponentTest::ComponentTest(const char* EnginePath) : archive((dir.path() / "set.rar").string()), engine(EnginePath) {
  std::ofstream(archive) << "stand-in archive";
  rar.SetDllName(EnginePath);
  rar.SetOnError([this](TRAR*, int32_t code, TRAROperation op) { errors.emplace_back(code, op); });
}

void ComponentTest::TearDown() {
  // The streamed front() is evaluated only when the check fails, so it is not called on an empty
  // list.
  EXPECT_TRUE(Record().misuse.empty()) << Record().misuse.front();
  EXPECT_EQ(Record().openHandles, 0) << "an archive handle was left open";
}

bool ComponentTest::Open(const scripted::Script& Script) {
  engine.Play(Script);
  return rar.OpenArchive(vellumox::ansiToWide(archive));
}

}  // namespace archive_test
