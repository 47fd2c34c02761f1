// Reaches the scripted engine's script and record: the test opens the same
// library file the window's component loads, so both share its state.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "scripted_engine/script.hpp"

namespace app_test {

class ScriptedEngineControl {
 public:
  explicit ScriptedEngineControl(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load the scripted engine: ") + dlerror());
    load_ = reinterpret_cast<ScriptedEngineLoadFn>(dlsym(handle_, "ScriptedEngineLoad"));
    record_ = reinterpret_cast<ScriptedEngineRecordFn>(dlsym(handle_, "ScriptedEngineRecord"));
    if (load_ == nullptr || record_ == nullptr) throw std::runtime_error("the scripted engine lacks its controls");
  }
  ~ScriptedEngineControl() { dlclose(handle_); }
  ScriptedEngineControl(const ScriptedEngineControl&) = delete;
  ScriptedEngineControl& operator=(const ScriptedEngineControl&) = delete;

  // Replaces the script and clears the record.
  void play(const scripted::Script& script) const { load_(&script); }
  const scripted::Record& record() const { return *record_(); }

 private:
  void* handle_;
  ScriptedEngineLoadFn load_ = nullptr;
  ScriptedEngineRecordFn record_ = nullptr;
};

}  // namespace app_test
