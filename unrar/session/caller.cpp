/*
 * Passes the engine's questions and reports to the procedures the application registered. The
 * general callback takes precedence, and the older ones are tried only when it is not set. A
 * password, once given, is kept and reused without asking until it is forgotten or replaced by a
 * preset.
 */
#include "session/caller.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "crypto/secrets.hpp"

namespace vellumox::engine {

namespace {
constexpr size_t kPasswordBufferSize = 512;
}

Caller::~Caller() = default;  // the password wipes itself (Secret)

int Caller::call(unsigned msg, intptr_t p1, intptr_t p2) {
  if (!callback_) return 0;
  return callback_(msg, userData_, p1, p2);
}

bool Caller::askForVolume(std::string& name) {
  // Zero-filled and copied to at most one byte short of its size, so the name handed over is
  // terminated; a longer one is cut.
  std::array<char, RAR_VOLUME_NAME_SIZE> buffer{};
  const size_t length = std::min(name.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), name.data(), length);
  if (callback_) {
    if (call(UCM_CHANGEVOLUME, reinterpret_cast<intptr_t>(buffer.data()), RAR_VOL_ASK) == -1) return false;
  } else if (changeVolProc_) {
    // The older procedure answers 0 to stop.
    if (changeVolProc_(buffer.data(), RAR_VOL_ASK) == 0) return false;
  } else {
    // With nobody to ask, the answer is no, whereas notifyVolume() carries on in the same case.
    return false;
  }
  // The procedure may have filled the whole buffer, and assign() below reads up to a terminator.
  buffer.back() = '\0';
  name.assign(buffer.data());
  return true;
}

bool Caller::notifyVolume(const std::string& name) {
  std::array<char, RAR_VOLUME_NAME_SIZE> buffer{};
  const size_t length = std::min(name.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), name.data(), length);
  if (callback_) return call(UCM_CHANGEVOLUME, reinterpret_cast<intptr_t>(buffer.data()), RAR_VOL_NOTIFY) != -1;
  if (changeVolProc_) return changeVolProc_(buffer.data(), RAR_VOL_NOTIFY) != 0;
  return true;
}

bool Caller::progress(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  if (callback_) return call(UCM_PROCESSDATA, reinterpret_cast<intptr_t>(data), static_cast<intptr_t>(size)) != -1;
  // The older procedure counts in int: a larger piece goes in parts.
  for (size_t done = 0; processDataProc_ && done < size;) {
    // For 3,000,000,000 bytes the parts are 2,147,483,647 and then 852,516,353.
    const size_t part = std::min<size_t>(size - done, INT_MAX);
    if (processDataProc_(const_cast<uint8_t*>(data + done), static_cast<int>(part)) == -1) return false;
    done += part;
  }
  return true;
}

Caller::PasswordAnswer Caller::password(std::string& out) {
  if (havePassword_) {
    out = password_.text();
    return PasswordAnswer::Given;
  }
  if (!callback_) return PasswordAnswer::None;
  // The caller's answer lands in a buffer that is wiped however this ends.
  struct AnswerBuffer {
    std::array<char, kPasswordBufferSize> bytes{};
    ~AnswerBuffer() { secureWipe(bytes.data(), bytes.size()); }
  } buffer;
  const int answer = call(UCM_NEEDPASSWORD, reinterpret_cast<intptr_t>(buffer.bytes.data()), buffer.bytes.size());
  buffer.bytes.back() = '\0';
  if (answer == -1) return PasswordAnswer::Refused;
  password_.text().assign(buffer.bytes.data());
  // An empty answer leaves havePassword_ false, so the next need asks again.
  if (password_.text().empty()) return PasswordAnswer::None;
  havePassword_ = true;
  out = password_.text();
  return PasswordAnswer::Given;
}

void Caller::presetPassword(const char* password) {
  // Wiped before the argument is looked at, so a null or empty preset just clears the password
  // held.
  wipePassword();
  if (password && *password) {
    password_.text().assign(password);
    havePassword_ = true;
  }
}

void Caller::forgetPassword() { wipePassword(); }

void Caller::wipePassword() {
  password_.wipe();
  havePassword_ = false;
}

}  // namespace vellumox::engine
