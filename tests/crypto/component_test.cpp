// Encrypted archives through the archive component over the real engine: a
// listing with encrypted headers asks for the header password and marks the
// archive, and the password answered there opens and extracts it.
#include <gtest/gtest.h>

#include "RAR.hpp"
#include "support/corpus.hpp"
#include "support/temp_dir.hpp"

namespace vellumox::testing {
namespace {

namespace fs = std::filesystem;

// One call of the password callback, kept so that a test can check afterwards which kind of
// password was asked for, for which name and in which order.
struct PasswordRequest {
  bool headerPassword;
  std::string fileName;
};

// Drives a TRAR whose callbacks write into the vectors beside it. The callbacks capture `this`, so
// the object must stay where it was constructed; a copy or move would leave them writing to the
// old one.
struct Component {
  TRAR rar;
  std::vector<PasswordRequest> requests;
  std::vector<int32_t> errors;

  explicit Component(std::string password) {
    rar.SetDllName(ENGINE_PATH);
    rar.SetOnPasswordRequired(
        [this, password](TRAR*, bool header, const std::string& name, std::string& out, bool& cancel) {
          // Each request gets the same answer and none is cancelled, so an empty `requests` proves
          // that no password was asked for.
          requests.push_back({header, name});
          out = password;
          cancel = false;
        });
    rar.SetOnError([this](TRAR*, int32_t code, TRAROperation) { errors.push_back(code); });
  }
};

std::u16string wide(const fs::path& p) { return p.u16string(); }

class HeaderEncryptedThroughComponent : public ::testing::TestWithParam<std::string> {};

// Opening must ask for the header password first, then give a complete listing. Extraction
// afterwards is judged by the hashes of the files on disk, not by the return value alone.
TEST_P(HeaderEncryptedThroughComponent, AsksForTheHeaderPasswordAndExtracts) {
  const CorpusCase& c = corpusCase(GetParam());
  Component comp(*c.password);
  ASSERT_TRUE(comp.rar.OpenArchive(wide(c.openWith)));
  const TRARArchiveInformation& info = comp.rar.ArchiveInformation();
  EXPECT_TRUE(info.HeaderEncrypted());
  EXPECT_EQ(info.TotalFiles(), static_cast<int32_t>(c.entries.size()));
  ASSERT_FALSE(comp.requests.empty());
  EXPECT_TRUE(comp.requests.front().headerPassword);
  EXPECT_EQ(comp.requests.front().fileName, c.openWith.string());

  TempDir dest;
  EXPECT_TRUE(comp.rar.Extract(dest.path().string(), true, nullptr));
  for (const auto& e : c.entries) {
    SCOPED_TRACE(e.path);
    ASSERT_TRUE(fs::is_regular_file(dest.path() / e.path));
    // The hash is optional in the manifest. Asserting it first turns a missing one into a test
    // failure before the dereference below.
    ASSERT_TRUE(e.sha256);
    EXPECT_EQ(sha256OfFile(dest.path() / e.path), *e.sha256);
  }
  // The component reports every code, success included; none may be a failure.
  for (int32_t code : comp.errors) EXPECT_TRUE(code == ERAR_SUCCESS || code == ERAR_END_ARCHIVE) << code;
}

// The archive must still be marked as header-encrypted although its listing failed, so a caller
// can tell why no entries came back.
TEST_P(HeaderEncryptedThroughComponent, WrongPasswordFailsTheListing) {
  const CorpusCase& c = corpusCase(GetParam());
  Component comp(*c.password + "?");
  EXPECT_FALSE(comp.rar.OpenArchive(wide(c.openWith)));
  EXPECT_TRUE(comp.rar.ArchiveInformation().HeaderEncrypted());
  ASSERT_FALSE(comp.requests.empty());
  EXPECT_TRUE(comp.requests.front().headerPassword);
  // Codes that are not failures can be in the list as well, so a single code in the failure range
  // is enough.
  bool failureReported = false;
  for (int32_t code : comp.errors)
    failureReported = failureReported || (code >= ERAR_NO_MEMORY && code <= ERAR_UNKNOWN);
  EXPECT_TRUE(failureReported);
}

INSTANTIATE_TEST_SUITE_P(Corpus, HeaderEncryptedThroughComponent,
                         ::testing::Values("test_read_format_rar5_encrypted_filenames",
                                           "test_read_format_rar4_solid_encrypted_filenames"),
                         [](const auto& info) { return testNameFor(info.param); });

// Encrypted data only: the listing needs no password; extraction asks for an
// entry's password, not the header password.
TEST(EncryptedDataThroughComponent, AsksForTheEntryPasswordWhileExtracting) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_solid_encrypted");
  Component comp(*c.password);
  ASSERT_TRUE(comp.rar.OpenArchive(wide(c.openWith)));
  EXPECT_FALSE(comp.rar.ArchiveInformation().HeaderEncrypted());
  EXPECT_TRUE(comp.rar.ArchiveInformation().Encryption());
  // This has to be checked before Extract(), which adds requests of its own to the same vector.
  EXPECT_TRUE(comp.requests.empty());
  TempDir dest;
  EXPECT_TRUE(comp.rar.Extract(dest.path().string(), true, nullptr));
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(comp.requests.empty());
  for (const auto& r : comp.requests) EXPECT_FALSE(r.headerPassword);
  for (const auto& e : c.entries) {
    SCOPED_TRACE(e.path);
    ASSERT_TRUE(e.sha256);
    EXPECT_EQ(sha256OfFile(dest.path() / e.path), *e.sha256);
  }
}

}  // namespace
}  // namespace vellumox::testing
