// The caller's side of a session: its callback (or the older per-purpose
// procedures), the password it gave, and progress reporting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/secrets.hpp"
#include "vellumox/rar_interface.h"
#include "volume/volume_set.hpp"

namespace vellumox::engine {

class Caller final : public VolumePrompt {
 public:
  ~Caller() override;

  void setCallback(RARCallbackProc callback, intptr_t userData) {
    callback_ = callback;
    userData_ = userData;
  }
  void setChangeVolProc(RARChangeVolProc proc) { changeVolProc_ = proc; }
  void setProcessDataProc(RARProcessDataProc proc) { processDataProc_ = proc; }

  bool askForVolume(std::string& name) override;
  bool notifyVolume(const std::string& name) override;

  // Hands the caller a piece of unpacked data at once, while it is there to
  // be read: the memory behind it is reused as soon as this returns, so
  // pieces are never merged into one report. False: the caller stopped.
  [[nodiscard]] bool progress(const uint8_t* data, size_t size);

  // The password for this handle: given in advance, answered before, or asked now.
  enum class PasswordAnswer { Given, Refused, None };
  [[nodiscard]] PasswordAnswer password(std::string& out);
  void presetPassword(const char* password);
  // Forgets a password that proved wrong, so the next need asks again.
  void forgetPassword();

 private:
  [[nodiscard]] int call(unsigned msg, intptr_t p1, intptr_t p2);
  void wipePassword();

  RARCallbackProc callback_ = nullptr;
  intptr_t userData_ = 0;
  RARChangeVolProc changeVolProc_ = nullptr;
  RARProcessDataProc processDataProc_ = nullptr;
  Secret password_;
  bool havePassword_ = false;
};

}  // namespace vellumox::engine
