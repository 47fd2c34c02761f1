// The window driving the real engine over real archives from the corpus.
#include <algorithm>

#include <QLineEdit>
#include <QTest>

#include "support/corpus.hpp"
#include "window_fixture.hpp"

namespace app_test {
namespace {

using vellumox::testing::CorpusCase;
using vellumox::testing::corpusCase;

// Adds nothing to the fixture it derives from; the separate type gives these tests their own suite
// name.
class EndToEnd : public WindowTest {};

// Every file the manifest lists landed under Output with its content.
void expectExtracted(const CorpusCase& testCase, const std::filesystem::path& output) {
  for (const auto& entry : testCase.entries) {
    // Only files with a recorded digest are checked; folders, links and files without one are
    // passed over.
    if (entry.type != "file" || !entry.sha256) continue;
    SCOPED_TRACE(entry.path);
    const auto file = output / entry.path;
    // A failed assertion leaves this helper, not the calling test, so a missing file is never
    // hashed and later entries go unchecked.
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(vellumox::testing::sha256OfFile(file), *entry.sha256);
  }
}

TEST_F(EndToEnd, StoredArchiveNamedOnTheCommandLineIsExtractedIntoTheProposedFolder) {
  const CorpusCase& c = corpusCase("test_read_format_rar5_stored");
  const auto archive = dir.path() / "stored.rar";
  // The proposed folder lies beside the archive, so working on a copy keeps the output inside the
  // test's own folder.
  std::filesystem::copy_file(c.openWith, archive);
  makeForm({qpath(archive)});
  // The proposal is the archive's path without its extension, plus a slash: stored.rar gives
  // stored/.
  ASSERT_EQ(control<QLineEdit>("OutputFolderEdit")->text(), qpath(dir.path() / "stored") + "/");

  QTest::mouseClick(control("ExtractButton"), Qt::LeftButton);
  ASSERT_EQ(script.messages.size(), 1u);
  EXPECT_EQ(script.messages[0].text, "The extraction is completed.");
  expectExtracted(c, dir.path() / "stored");
  ASSERT_EQ(script.opened.size(), 1u);
  // cleanPath drops a trailing slash, so the folder compares equal with or without one.
  EXPECT_EQ(QDir::cleanPath(script.opened[0].toLocalFile()), qpath(dir.path() / "stored"));
}

TEST_F(EndToEnd, EncryptedArchiveNeedsThePasswordFromTheWindow) {
  const CorpusCase* encrypted = nullptr;
  for (const CorpusCase& c : vellumox::testing::corpusCases()) {
    if (c.layout != "single" || c.expectedOutcome != "ok" || !c.password || c.feature("encrypted_headers")) continue;
    // One password for the whole archive: the window has a single field.
    const bool onePassword = std::all_of(c.entries.begin(), c.entries.end(),
                                         [&](const auto& e) { return !e.password || e.password == c.password; });
    if (onePassword) {
      encrypted = &c;
      break;
    }
  }
  if (encrypted == nullptr) GTEST_SKIP() << "no single encrypted archive in the corpus";
  SCOPED_TRACE(encrypted->id);
  const auto output = dir.path() / "out";
  makeForm({qpath(encrypted->openWith)});
  // This archive is opened in place in the corpus, so the output is pointed at the test's folder.
  control<QLineEdit>("OutputFolderEdit")->setText(qpath(output));

  QTest::mouseClick(control("ExtractButton"), Qt::LeftButton);
  // Messages from both attempts collect in one list, so the last one tells how the latest click
  // ended.
  EXPECT_EQ(script.messages.back().text, "Failed to extract file.");
  // The engine says why, and the window passes it on.
  EXPECT_TRUE(script.messages.back().details.contains("password")) << script.messages.back().details.toStdString();

  // A fresh folder, so nothing left by the failed attempt can satisfy the check at the end.
  control<QLineEdit>("OutputFolderEdit")->setText(qpath(dir.path() / "again"));
  QTest::mouseClick(control("PasswordCheckBox"), Qt::LeftButton);
  QTest::keyClicks(control("PasswordEdit"), QString::fromStdString(*encrypted->password));
  QTest::mouseClick(control("ExtractButton"), Qt::LeftButton);
  EXPECT_EQ(script.messages.back().text, "The extraction is completed.");
  expectExtracted(*encrypted, dir.path() / "again");
}

}  // namespace
}  // namespace app_test
