// Passwords leave no trace: the engine never prints them, and the objects that
// held a password or keys overwrite them when they end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "session/caller.hpp"
#include "crypto/cipher.hpp"
#include "support/engine_client.hpp"
#include "sandbox.hpp"
#include "support/corpus.hpp"

namespace {

using namespace vellumox::engine;
using namespace vellumox::testing;

// Short enough to sit inside the string object itself, so the bytes can be
// inspected once the object has ended without touching freed memory.
constexpr char kSecret[] = "Xq7-secret!";

template <typename T>
bool storageHolds(const unsigned char (&storage)[sizeof(T)], std::string_view needle) {
  const std::string_view bytes(reinterpret_cast<const char*>(storage), sizeof storage);
  return bytes.find(needle) != std::string_view::npos;
}

int RAR_CALL givePassword(unsigned msg, intptr_t, intptr_t p1, intptr_t p2) {
  if (msg != UCM_NEEDPASSWORD || p2 < static_cast<intptr_t>(sizeof kSecret)) return -1;
  std::memcpy(reinterpret_cast<char*>(p1), kSecret, sizeof kSecret);
  return 1;
}

TEST(PasswordsWiped, CallerOverwritesItsPasswordWhenItEnds) {
  // The tail of the secret: clearing a string writes only its first byte.
  const std::string_view tail = std::string_view(kSecret).substr(1);
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "answered through the callback" : "given in advance");
    alignas(Caller) unsigned char storage[sizeof(Caller)];
    Caller* caller = std::construct_at(reinterpret_cast<Caller*>(storage));
    std::string out;
    if (asked) {
      caller->setCallback(givePassword, 0);
    } else {
      caller->presetPassword(kSecret);
    }
    ASSERT_EQ(caller->password(out), Caller::PasswordAnswer::Given);
    ASSERT_EQ(out, kSecret);
    ASSERT_TRUE(storageHolds<Caller>(storage, tail)) << "the password is not held inside the object";
    std::destroy_at(caller);
    EXPECT_FALSE(storageHolds<Caller>(storage, tail));
  }
}

TEST(PasswordsWiped, KeysAreZeroWhenTheyEnd) {
  alignas(crypto::Rar5Keys) unsigned char five[sizeof(crypto::Rar5Keys)];
  auto* k5 = std::construct_at(reinterpret_cast<crypto::Rar5Keys*>(five));
  k5->key.fill(0xA5);
  k5->hashKey.fill(0xA5);
  k5->passwordCheck.fill(0xA5);
  std::destroy_at(k5);
  EXPECT_TRUE(std::all_of(std::begin(five), std::end(five), [](unsigned char b) { return b != 0xA5; }));

  alignas(crypto::Rar3Keys) unsigned char three[sizeof(crypto::Rar3Keys)];
  auto* k3 = std::construct_at(reinterpret_cast<crypto::Rar3Keys*>(three));
  k3->key.fill(0xA5);
  k3->iv.fill(0xA5);
  std::destroy_at(k3);
  EXPECT_TRUE(std::all_of(std::begin(three), std::end(three), [](unsigned char b) { return b != 0xA5; }));
}

// Standard output and error of this process sent to a file for the duration.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::filesystem::path& file) {
    std::fflush(nullptr);
    out_ = ::dup(1);
    err_ = ::dup(2);
    FILE* f = std::fopen(file.c_str(), "w");
    ::dup2(::fileno(f), 1);
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  ~CapturedOutput() {
    std::fflush(nullptr);
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    ::close(out_);
    ::close(err_);
  }

 private:
  int out_, err_;
};

TEST(PasswordsNotLogged, NothingTheEnginePrintsCarriesThePassword) {
  Sandbox box;
  TempDir logs;
  const auto log = logs.path() / "output.txt";
  struct Run {
    const char* id;
    std::string password;
  };
  // Right and wrong passwords, entry data and encrypted headers of both generations.
  const Run runs[] = {{"test_read_format_rar5_encrypted", "password"},
                      {"test_read_format_rar5_encrypted_filenames", "password"},
                      {"test_read_format_rar4_encrypted", "password"},
                      {"test_read_format_rar5_encrypted", kSecret},
                      {"test_read_format_rar4_encrypted_filenames", kSecret}};
  {
    CapturedOutput capture(log);
    for (const Run& r : runs) extractAll(corpusCase(r.id).openWith, box.dest() / r.id, always(r.password));
  }
  const std::string printed = readFile(log);
  EXPECT_EQ(printed.find(kSecret), std::string::npos);
  EXPECT_EQ(printed.find("password"), std::string::npos);
}

}  // namespace
